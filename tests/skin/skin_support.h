// Bitmaps drawn for the skinned-control tests, and a mouse that sends Qt's events.
#pragma once
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>
#include <initializer_list>
#include <string>

#include "vcl/graphics.h"

namespace kx::test {

constexpr vcl::TColor kMagenta = 0xFF00FF;

// Colour of frame k of a strip: distinct, never magenta.
inline vcl::TColor FrameColour(int k) { return vcl::RGB(40 * k + 20, 200 - 30 * k, 60 + 25 * k); }

// frames side by side, each w x h, filled with FrameColour(k); magenta
// corners (2 x 2) on every frame when corners is set.
inline vcl::TBitmap Strip(int frames, int w, int h, bool corners = false) {
    vcl::TBitmap b;
    b.SetSize(frames * w, h);
    for (int k = 0; k < frames; ++k) {
        b.Canvas()->Brush.Color = FrameColour(k);
        b.Canvas()->FillRect(vcl::Rect(k * w, 0, k * w + w, h));
        if (corners) {
            b.Canvas()->Brush.Color = kMagenta;
            b.Canvas()->FillRect(vcl::Rect(k * w, 0, k * w + 2, 2));
        }
    }
    return b;
}

inline vcl::TBitmap Solid(int w, int h, vcl::TColor c) {
    vcl::TBitmap b;
    b.SetSize(w, h);
    b.Canvas()->Brush.Color = c;
    b.Canvas()->FillRect(vcl::Rect(0, 0, w, h));
    return b;
}

inline vcl::TColor At(const QImage& image, int x, int y) { return vcl::QColorToColor(QColor(image.pixel(x, y))); }

// Sends the mouse's events to one widget, in its own coordinates.
struct Mouse {
    static void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static void Enter(QWidget* w) {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
        QApplication::sendEvent(w, &e);
    }
    static void Leave(QWidget* w) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
    static void Press(QWidget* w, QPoint p) { Send(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    static void Move(QWidget* w, QPoint p, bool held = true) {
        Send(w, QEvent::MouseMove, p, Qt::NoButton, held ? Qt::LeftButton : Qt::NoButton);
    }
    static void Release(QWidget* w, QPoint p) { Send(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
};

}  // namespace kx::test
