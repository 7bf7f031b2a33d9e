/*
 * Shows the YV12 pictures an encode pipeline hands over in a Qt window. ShowFrame may be called
 * from any thread: it converts each frame, under the store's lock, into the shared RGB32 image and
 * then asks the window for a repaint. The UI thread draws that same image under the same lock.
 * Open must run on the QApplication's thread; it sizes the image and replaces any earlier window.
 * Show and Hide only change visibility. CloseWindow clears target_ before dropping the window, so
 * later frames stop reaching it.
 */
#include "neighbours/preview/output_preview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <cstring>

namespace kx::preview {

namespace {
// Limited-range input overshoots, so results are clamped: Y 255 with neutral chroma gives
// (298*239+128)>>8 = 278, stored as 255.
uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
}  // namespace

// One chroma sample serves a 2x2 block, so each chroma row is read for two luma rows and each
// chroma byte for two pixels. For example, Y 235 with U = V = 128 gives (298*219+128)>>8 = 255 in
// every channel, and Y 16 gives 0.
void Yv12ToRgb32(const uint8_t* yPlane, const uint8_t* uPlane, const uint8_t* vPlane, int32_t width,
                 int32_t height, uint8_t* out, int32_t outStride) {
    const int32_t chromaWidth = width / 2;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* y = yPlane + size_t(row) * size_t(width);
        const uint8_t* u = uPlane + size_t(row / 2) * size_t(chromaWidth);
        const uint8_t* v = vPlane + size_t(row / 2) * size_t(chromaWidth);
        uint8_t* o = out + size_t(row) * size_t(outStride);
        for (int32_t x = 0; x < width; ++x) {
            // Fixed point, 8 fraction bits: 1.164, 1.596, 0.813, 0.391, 2.018.
            const int32_t c = 298 * (int32_t(y[x]) - 16);
            // Chroma is centred on 128, so d and e are signed, from -128 to 127.
            const int32_t d = int32_t(u[x / 2]) - 128;
            const int32_t e = int32_t(v[x / 2]) - 128;
            o[4 * x + 0] = Clamp((c + 516 * d + 128) >> 8);            // B
            o[4 * x + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);  // G
            o[4 * x + 2] = Clamp((c + 409 * e + 128) >> 8);            // R
            o[4 * x + 3] = 0xFF;
        }
    }
}

// ---- PreviewWindow -------------------------------------------------------------
PreviewWindow::PreviewWindow(std::shared_ptr<PictureStore> store, PreviewClosedProc closed)
    : QWidget(nullptr, Qt::Window), store_(std::move(store)), closed_(closed) {
    // paintEvent always covers the whole rect, with black or the picture, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Closing the preview never ends the application, even when it is the last window open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QString::fromLatin1(kWindowTitle));
}

void PreviewWindow::RequestRepaint() {
    // Coalesces requests: while one is queued, further frames add none, because the queued call
    // draws whatever picture is newest then.
    if (repaintPending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before update(), so a frame that arrives during the paint queues
            // a new request.
            repaintPending_ = false;
            update();
        },
        Qt::QueuedConnection);
}

void PreviewWindow::HideQuietly() { hide(); }

void PreviewWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Holding the lock keeps ShowFrame from rewriting the image while it is being drawn.
    std::lock_guard g(store_->lock);
    if (store_->picture.isNull()) p.fillRect(rect(), Qt::black);
    else {
        // Scaled pictures (full screen, another format) are smoothed.
        if (store_->picture.size() != size()) p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), store_->picture);
    }
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    // The user closed it: hidden, and the job learns that its preview is off.
    event->accept();
    hide();
    // Only a close by the user reaches this path; HideQuietly skips the callback.
    if (closed_) closed_();
}

// ---- OutputPreview -----------------------------------------------------------------
OutputPreview::~OutputPreview() { CloseWindow(); }

void OutputPreview::CloseWindow() {
    if (!window_) return;
    PreviewWindow* w = window_;
    // Both pointers are cleared before the window goes, so ShowFrame no longer picks it up.
    window_ = nullptr;
    target_ = nullptr;
    // The window belongs to the UI thread.
    if (QThread::currentThread() == w->thread()) delete w;
    else w->deleteLater();
}

bool OutputPreview::Open(int32_t param1, int32_t param2, int32_t width, int32_t height,
                         PreviewClosedProc closed) {
    // YV12 needs even sides, because chroma is halved in both directions; sizes above kMaxSide are
    // refused.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > kMaxSide || height > kMaxSide) return false;
    // Without a QApplication there is no window to show.
    auto* app = QCoreApplication::instance();
    // Widgets may only be created on the GUI application's own thread, so any other caller is
    // refused.
    if (!app || !app->inherits("QApplication") || QThread::currentThread() != app->thread()) return false;
    // A second Open replaces the earlier window.
    CloseWindow();
    {
        std::lock_guard g(store_->lock);
        store_->picture = QImage(width, height, QImage::Format_RGB32);
        // A null image means the allocation failed.
        if (store_->picture.isNull()) return false;
        store_->picture.fill(Qt::black);
    }
    width_ = width;
    height_ = height;
    window_ = new PreviewWindow(store_, closed);
    window_->resize(width, height);
    // At (0, 0) the window system places the window itself.
    if (param1 || param2) window_->move(param1, param2);
    target_ = window_.data();
    return true;
}

void OutputPreview::Show(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!window_) return;
    // A zero or negative size keeps the current geometry and only shows and raises the window.
    if (width > 0 && height > 0) window_->setGeometry(x, y, width, height);
    window_->show();
    window_->raise();
}

void OutputPreview::Hide() {
    if (window_) window_->HideQuietly();
}

void OutputPreview::ShowFrame(const uint8_t* const* planes) {
    const int32_t w = width_, h = height_;
    // A width of zero means Open has not succeeded yet.
    if (!planes || !planes[0] || !planes[1] || !planes[2] || w <= 0) return;
    {
        std::lock_guard g(store_->lock);
        // The frame is dropped if the image no longer has the size Open recorded.
        if (store_->picture.width() != w || store_->picture.height() != h) return;
        Yv12ToRgb32(planes[0], planes[1], planes[2], w, h, store_->picture.bits(),
                    int32_t(store_->picture.bytesPerLine()));
    }
    // The window is only touched on its own thread; a queued request to a
    // window that is gone by then is dropped by Qt.
    if (PreviewWindow* w = target_.load()) w->RequestRepaint();
}

}  // namespace kx::preview
