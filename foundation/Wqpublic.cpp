/*
 * Thin helpers over vcl region and geometry calls. DoTrans renders the parent widget's window
 * background into a control's canvas image, so the control can look see-through.
 */
#include "foundation/Wqpublic.h"

#include <QPainter>
#include <QWidget>

namespace kx::foundation {

void SetBitmapWindow(vcl::TControl* window, const vcl::TBitmap& bitmap, vcl::TColor colour) {
    if (!window) return;
    vcl::SetWindowRegion(window, vcl::RegionFromBitmap(bitmap, colour, true));
}

void ResetWindow(vcl::TControl* window) { vcl::ResetWindowRegion(window); }

void PlaceControl(vcl::TControl* control, vcl::TPoint at) {
    // Moves the control and keeps its current size.
    if (control) control->SetBounds(at.X, at.Y, control->Width(), control->Height());
}

void PlaceControl(vcl::TControl* control, const vcl::TRect& r) {
    if (control) control->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

void DoTrans(vcl::TCanvas* canvas, vcl::TControl* control) {
    if (!canvas || !control || !control->Parent()) return;
    QImage* image = canvas->Image();
    if (!image || image->isNull()) return;
    QWidget* parent = control->Parent()->Widget();
    // The parent's own erase and paint, without its children (this control among them).
    QPainter painter(image);
    // Offsetting by minus the control's position puts the control's top-left at the image origin.
    // For a control at (30, 10), parent point (30, 10) lands at image (0, 0).
    painter.setClipRect(QRect(-control->Left(), -control->Top(), parent->width(), parent->height()));
    parent->render(&painter, QPoint(-control->Left(), -control->Top()), QRegion(parent->rect()),
                   QWidget::DrawWindowBackground);
    painter.end();
    // The image changed outside the canvas's own drawing calls, so listeners are told here.
    if (canvas->OnChange) canvas->OnChange();
}

}  // namespace kx::foundation
