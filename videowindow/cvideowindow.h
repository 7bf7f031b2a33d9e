// CVideoWindow: the preview window of class "VideoWindow" that hosts the
// capture engine's renderer. One per process (the class stays registered).
#pragma once
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "kestro/I_VIDEOWINDOW.h"
#include "vcl/forms.h"

namespace kx::videowindow {

class VideoWindow;

// What the window procedure works with; one video window per process.
struct WindowState {
    HWND window = 0;
    HWND owner = 0;
    I_CAPTURERENDERER* renderer = nullptr;  // as used by the window procedure
    bool fullScreen = false;
    bool closeConfirmed = false;  // the user said Yes: destroying ends the loop
    int32_t screenWidth = 0, screenHeight = 0;
    // The client area in screen coordinates.
    int32_t windowLeft = 0, windowTop = 0, windowWidth = 0, windowHeight = 0;
    // Client coordinates.
    int32_t rendererLeft = 0, rendererTop = 0, rendererWidth = 0, rendererHeight = 0;
};
WindowState& State();

// The widget that draws the renderer's pictures, filling its rectangle. It is
// the renderer's frame sink; mouse and key input go to its message drain (the
// video window) as window messages in its own coordinates.
class RendererView : public QWidget, public I_CAPTUREFRAMESINK {
public:
    explicit RendererView(QWidget* parent);
    ~RendererView() override;

    // Starts or ends the deliveries of a renderer (null ends them).
    void SetSource(I_CAPTURERENDERER* source);
    I_CAPTURERENDERER* Source() const { return source_; }
    void SetMessageDrain(HWND drain) { drain_ = drain; }
    HWND MessageDrain() const { return drain_; }
    // The owner's messages that concern the picture (display changes).
    void NotifyOwnerMessage(HWND drain, UINT message, WPARAM wParam, LPARAM lParam);
    void ClearPicture();
    QImage Picture() const;  // the latest picture (a copy)

    void OnPreviewFrame(const CapturePreviewFrame& frame) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Drain(UINT message, WPARAM wParam, LPARAM lParam);

    I_CAPTURERENDERER* source_ = nullptr;
    HWND drain_ = 0;
    mutable std::mutex lock_;
    QImage picture_;
    std::atomic<bool> updatePending_{false};
};

// The window itself: a form, so its class name is "VideoWindow".
class VideoWindow : public vcl::TForm {
    VCL_CLASS(VideoWindow, TForm)
public:
    VideoWindow();
    void WndProc(vcl::TMessage& message) override;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void DblClick() override;
    void ContextMenu(QContextMenuEvent* event, bool& handled) override;

    RendererView* View() const { return view_; }

private:
    RendererView* view_;
};

}  // namespace kx::videowindow

// Makes a CVideoWindow (its Init included); null when Init fails.
I_QXUNKNOWN* CreateVideoWindow();

namespace kx::videowindow {
// Lets a test make another video window after the last one is gone (the class
// otherwise stays registered for the process). False while a window exists.
bool UnregisterClassForTesting();
}  // namespace kx::videowindow
