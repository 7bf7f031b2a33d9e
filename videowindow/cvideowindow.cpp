/*
 * Puts the capture engine's preview on screen as one window per process, made of a component, a
 * form and a child widget. The component is made through CreateVideoWindow, and its Init creates
 * the form; only then can Attach place the form, make the renderer the widget's frame source and
 * point the widget's input at the form. The widget takes frames under a lock, possibly from
 * another thread, and queues one repaint at a time. Its mouse and key input reach the form as
 * window messages, where the form's procedure handles close confirmation, dragging, full screen
 * and forwarding right clicks to the owner. The procedure and the component share the single
 * WindowState that State() returns.
 */
#include "videowindow/cvideowindow.h"

#include <QCursor>
#include <algorithm>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace kx::videowindow {

namespace {
constexpr UINT WM_CREATE = 0x0001;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr const char* kCloseQuestion = "Are you sure you want to close this application ?";
constexpr size_t kMaxTitle = 260;  // with its terminator

// Registering the class is what makes a second video window fail.
bool g_classRegistered = false;
// Counts the CVideoWindow objects now alive; UnregisterClassForTesting refuses while it is above
// zero.
int g_liveObjects = 0;

// Unpacks a point packed into an LPARAM, with x in the low 16 bits and y in the high 16. Each half
// goes through int16_t, so negative coordinates survive: 0x0005FFFE gives (-2, 5).
QPoint PointOf(LPARAM l) {
    return QPoint(int16_t(uint32_t(l) & 0xFFFF), int16_t((uint32_t(l) >> 16) & 0xFFFF));
}

// Keeps the previous values when Qt reports no primary screen.
void ReadScreenSize(WindowState& s) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        s.screenWidth = screen->geometry().width();
        s.screenHeight = screen->geometry().height();
    }
}

// The client area (the picture) at (left, top) with that size; the window
// manager's frame goes around it.
void PlaceWindow(VideoWindow* form, int left, int top, int width, int height) {
    form->SetBounds(left, top, width, height);
}
}  // namespace

// A function-local static: every caller shares the one state, created on first use.
WindowState& State() {
    static WindowState state;
    return state;
}

// ---- RendererView -------------------------------------------------------------
RendererView::RendererView(QWidget* parent) : QWidget(parent) {
    // paintEvent paints every pixel, either black or the picture, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // Stays hidden until Attach has a renderer with a picture size.
    hide();
}

RendererView::~RendererView() { SetSource(nullptr); }

void RendererView::SetSource(I_CAPTURERENDERER* source) {
    // Setting the same source again changes nothing, so the renderer's sink is not cleared and
    // then set anew.
    if (source_ == source) return;
    // Returns only when no delivery to us runs any more.
    if (source_) source_->SetFrameSink(nullptr);
    source_ = source;
    if (source_) source_->SetFrameSink(this);
}

void RendererView::NotifyOwnerMessage(HWND, UINT message, WPARAM, LPARAM) {
    // Only display changes matter here, and they just repaint; the drain and the parameters are
    // ignored.
    if (message == kx::vw::WM_DISPLAYCHANGE) update();
}

void RendererView::ClearPicture() {
    std::lock_guard g(lock_);
    // A null image makes paintEvent fill the area with black.
    picture_ = QImage();
    update();
}

QImage RendererView::Picture() const {
    std::lock_guard g(lock_);
    // copy() keeps the caller's image from sharing data that the next frame overwrites.
    return picture_.copy();
}

void RendererView::OnPreviewFrame(const CapturePreviewFrame& frame) {
    // Each row needs width * 4 bytes of 32-bit pixels, so a width of 640 requires a stride of at
    // least 2560.
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width * 4) return;
    {
        std::lock_guard g(lock_);
        // The buffer is only reallocated when the size changes; frames of the same size reuse it.
        if (picture_.width() != frame.width || picture_.height() != frame.height)
            picture_ = QImage(frame.width, frame.height, QImage::Format_RGB32);
        if (picture_.isNull()) return;
        const size_t row = size_t(frame.width) * 4;
        // Copies row by row because the source stride may exceed the row length; any padding past
        // width * 4 bytes is dropped.
        for (int32_t y = 0; y < frame.height; ++y)
            std::memcpy(picture_.scanLine(y), frame.pixels + size_t(y) * size_t(frame.stride), row);
    }
    // One repaint request at a time; the UI thread draws the newest picture.
    if (!updatePending_.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before update(), so a frame that arrives during the repaint queues the
                // next one.
                updatePending_ = false;
                update();
            },
            Qt::QueuedConnection);
}

void RendererView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The lock is held while drawing, so no delivery can change the picture halfway through.
    std::lock_guard g(lock_);
    if (picture_.isNull()) p.fillRect(rect(), Qt::black);
    else {
        // Scaled pictures (full screen, another format) are smoothed.
        if (picture_.size() != size()) p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), picture_);
    }
}

void RendererView::Drain(UINT message, WPARAM wParam, LPARAM lParam) {
    // Without a drain, the input is dropped.
    if (drain_) kx::win::SendMessageA(drain_, message, wParam, lParam);
}

void RendererView::mousePressEvent(QMouseEvent* e) {
    e->accept();
    vcl::detail::lastPressGlobal = e->globalPosition().toPoint();
    const QPoint p = e->position().toPoint();
    // The view sits at (0, 0) in the form, so its points are also the form's client points.
    if (e->button() == Qt::LeftButton) Drain(kx::vw::WM_LBUTTONDOWN, MK_LBUTTON, kx::vw::MakePointParam(p.x(), p.y()));
    else if (e->button() == Qt::RightButton)
        Drain(kx::vw::WM_RBUTTONDOWN, MK_RBUTTON, kx::vw::MakePointParam(p.x(), p.y()));
}

void RendererView::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        Drain(kx::vw::WM_LBUTTONDBLCLK, MK_LBUTTON, kx::vw::MakePointParam(p.x(), p.y()));
}

void RendererView::keyPressEvent(QKeyEvent* e) {
    e->accept();
    // The Qt key code travels as WPARAM; the form's procedure answers WM_KEYDOWN with 0 and does
    // nothing else.
    Drain(kx::vw::WM_KEYDOWN, WPARAM(e->key()), 0);
}

// ---- the window ------------------------------------------------------------------
VideoWindow::VideoWindow() : TForm(nullptr) {
    SetName("VideoWnd");  // how scripted checks find the preview
    // WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX: a caption, no sizing frame.
    SetBorderStyle(vcl::bsSingle);
    SetBorderIcons(vcl::biSystemMenu | vcl::biMinimize);
    SetColor(vcl::clBlack);
    // A placeholder size until Attach places the window.
    SetBounds(0, 0, 400, 400);
    view_ = new RendererView(this);
}

namespace {
// Going to full screen removes the frame and covers the primary screen, reading its size if it is
// still unknown. Going back restores the frame and the bounds that Attach stored. In both cases
// the owner is told afterwards with MSG_VIDEOWNDSIZED.
void ToggleFullScreen(VideoWindow* form) {
    WindowState& s = State();
    RendererView* view = form->View();
    if (!s.fullScreen) {
        if (s.screenWidth <= 0 || s.screenHeight <= 0) ReadScreenSize(s);
        form->SetBorderStyle(vcl::bsNone);
        PlaceWindow(form, 0, 0, s.screenWidth, s.screenHeight);
        // Without a renderer the view stays hidden, so its geometry is left alone.
        if (s.renderer) view->setGeometry(0, 0, s.screenWidth, s.screenHeight);
        s.fullScreen = true;
        vcl::SetForegroundWindow(s.window);
    } else {
        form->SetBorderStyle(vcl::bsSingle);
        // Nothing here records where the window was before, so it returns to the values Attach
        // stored.
        PlaceWindow(form, s.windowLeft, s.windowTop, s.windowWidth, s.windowHeight);
        if (s.renderer) view->setGeometry(s.rendererLeft, s.rendererTop, s.rendererWidth, s.rendererHeight);
        s.fullScreen = false;
        form->showNormal();
    }
    form->update();
    if (s.owner) kx::win::SendMessageA(s.owner, MSG_VIDEOWNDSIZED, 0, 0);
}
}  // namespace

void VideoWindow::WndProc(vcl::TMessage& m) {
    auto& s = State();
    switch (m.Msg) {
        case WM_CREATE:
        // These are answered with 0 and never reach TForm's procedure.
        case kx::vw::WM_KEYDOWN: m.Result = 0; return;
        case kx::win::WM_DESTROY:
            // Only the user's confirmed close ends the application; a window that
            // goes with its object leaves the loop running.
            if (s.closeConfirmed) kx::win::PostQuitMessage(0);
            // From now on GetWindowHandle returns 0.
            s.window = 0;
            m.Result = 0;
            return;
        case kx::win::WM_CLOSE: {
            std::string title = Caption();
            // Keeps at most 259 bytes, so the title fits kMaxTitle together with its terminator.
            if (title.size() >= kMaxTitle) title.resize(kMaxTitle - 1);
            int answer = kx::win::MessageBoxA(Handle(), kCloseQuestion, title.c_str(),
                                              kx::win::MB_YESNO | kx::win::MB_ICONQUESTION | kx::win::MB_TASKMODAL);
            if (answer == kx::win::IDYES) {
                s.closeConfirmed = true;
                Release();  // destroyed once this message is done
            }
            // On No the window simply stays open.
            m.Result = 0;
            return;
        }
        case kx::vw::WM_LBUTTONDOWN:
            // A left press brings the owner to the front first.
            if (s.owner) vcl::SetForegroundWindow(s.owner);
            if (!s.fullScreen) {
                // Releases any Qt mouse grab and then sends a caption press, so the window manager
                // moves the window as if its caption were dragged; there is no dragging in full
                // screen.
                if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
                kx::win::SendMessageA(Handle(), kx::vw::WM_NCLBUTTONDOWN, kx::vw::HTCAPTION, 0);
            }
            m.Result = 0;
            return;
        case kx::vw::WM_LBUTTONDBLCLK:
            ToggleFullScreen(this);
            m.Result = 0;
            return;
        case kx::vw::WM_RBUTTONDOWN: {
            // The picture fills the client area from (0, 0), so the renderer's point
            // is the client point, with or without a caption above it.
            const QPoint screen = mapToGlobal(PointOf(m.LParam));
            if (s.owner)
                kx::win::SendMessageA(s.owner, kx::win::WM_CONTEXTMENU, m.WParam,
                                      kx::vw::MakePointParam(screen.x(), screen.y()));
            m.Result = 0;
            return;
        }
        default: TForm::WndProc(m); return;
    }
}

// Presses on the form outside the view, or while the view is hidden, become the same messages the
// view sends. The second press of a double click is skipped.
void VideoWindow::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    TForm::MouseDown(button, shift, x, y);
    if (shift & vcl::ssDouble) return;  // DblClick has it
    if (button == vcl::mbLeft) Perform(kx::vw::WM_LBUTTONDOWN, MK_LBUTTON, kx::vw::MakePointParam(x, y));
    else if (button == vcl::mbRight) Perform(kx::vw::WM_RBUTTONDOWN, MK_RBUTTON, kx::vw::MakePointParam(x, y));
}

void VideoWindow::DblClick() {
    TForm::DblClick();
    // DblClick carries no position, so the point comes from the cursor.
    const QPoint p = mapFromGlobal(QCursor::pos());
    Perform(kx::vw::WM_LBUTTONDBLCLK, MK_LBUTTON, kx::vw::MakePointParam(p.x(), p.y()));
}

void VideoWindow::ContextMenu(QContextMenuEvent*, bool& handled) {
    handled = true;  // the right button's press already reached the owner
}

// ---- the component --------------------------------------------------------------
namespace {
// The component behind I_VIDEOWINDOW; only one per process gets past Init.
class CVideoWindow : public QxPerQuery<I_VIDEOWINDOW> {
public:
    CVideoWindow() { ++g_liveObjects; }
    ~CVideoWindow() override;
    bool Init() override;
    bool Attach(I_CAPTURERENDERER* renderer, HWND owner, const char* title, int32_t x, int32_t y,
                int32_t width, int32_t height) override;
    void Detach() override;
    void ForwardMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void AddListener(VideoWindowListener listener, void* user) override;
    void RemoveListener(void*) override {}
    HWND GetWindowHandle() override { return form_ ? State().window : 0; }

private:
    uint32_t unused_ = 0;
    I_CAPTURERENDERER* renderer_ = nullptr;
    // The view's drain before Attach; Detach puts it back.
    HWND savedDrain_ = 0;
    // Up to kVideoWindowMaxListeners entries, called in the order they were added. RemoveListener
    // does nothing, and Detach empties the table.
    VideoWindowListener listeners_[kVideoWindowMaxListeners] = {};
    void* listenerValues_[kVideoWindowMaxListeners] = {};
    uint32_t listenerCount_ = 0;
    // Becomes null once the form is destroyed, for example after a confirmed close, which is why
    // each method checks it.
    QPointer<VideoWindow> form_;
    bool ownsWindow_ = false;
};

// Detach releases any renderer first. An owning object then frees the form and resets the shared
// state, while the class stays registered.
CVideoWindow::~CVideoWindow() {
    Detach();
    if (ownsWindow_) {
        if (form_) form_->Free();
        State() = WindowState{};
    }
    --g_liveObjects;
}

bool CVideoWindow::Init() {
    (void)unused_;
    // The flag is set before the form is made, so after the first Init even a failed one blocks
    // later ones.
    if (g_classRegistered) return false;
    try {
        vcl::EnsureApplication();
    } catch (...) {
        return false;
    }
    g_classRegistered = true;
    State() = WindowState{};
    form_ = vcl::Create<VideoWindow>();
    ownsWindow_ = true;
    State().window = form_->Handle();
    // Succeeds only when the form got a handle.
    return State().window != 0;
}

bool CVideoWindow::Attach(I_CAPTURERENDERER* renderer, HWND owner, const char* title, int32_t x, int32_t y,
                          int32_t width, int32_t height) {
    // The caller's reference is ours in every case.
    if (!renderer || !title || !form_) {
        if (renderer) renderer->Release();
        return false;
    }
    // Drops any earlier renderer and also every listener, so listeners must be added after Attach.
    Detach();
    WindowState& s = State();
    renderer_ = renderer;
    s.renderer = renderer;
    s.owner = owner;
    // Restores the frame if the window was left in full screen.
    if (s.fullScreen) form_->SetBorderStyle(vcl::bsSingle);
    s.fullScreen = false;
    ReadScreenSize(s);

    s.windowLeft = x;
    s.windowTop = y;
    // Negative sizes become 0.
    s.windowWidth = std::max(0, width);
    s.windowHeight = std::max(0, height);
    PlaceWindow(form_, s.windowLeft, s.windowTop, s.windowWidth, s.windowHeight);
    form_->SetCaption(title);
    form_->Show();
    form_->update();
    s.rendererLeft = 0;
    s.rendererTop = 0;
    s.rendererWidth = s.windowWidth;
    s.rendererHeight = s.windowHeight;

    // A renderer without a picture size cannot show anything: the window stays empty.
    int32_t videoWidth = 0, videoHeight = 0;
    // The sizes start at 0, so a call that writes nothing counts as no picture size.
    renderer->GetVideoSize(&videoWidth, &videoHeight);
    if (videoWidth <= 0 || videoHeight <= 0) {
        renderer_ = nullptr;
        s.renderer = nullptr;
        renderer->Release();
        return true;
    }

    RendererView* view = form_->View();
    view->setGeometry(s.rendererLeft, s.rendererTop, s.rendererWidth, s.rendererHeight);
    // The old drain is saved before the view's input is pointed at the window.
    savedDrain_ = view->MessageDrain();
    view->SetMessageDrain(s.window);
    form_->Show();
    // Deliveries can start from here on, after the view has its geometry and drain.
    view->SetSource(renderer);
    view->show();
    return true;
}

void CVideoWindow::Detach() {
    if (renderer_) {
        if (form_) {
            RendererView* view = form_->View();
            // The sink is cleared before the reference is released, so no delivery arrives after
            // the release.
            view->SetSource(nullptr);
            view->hide();
            view->SetMessageDrain(savedDrain_);
            view->ClearPicture();
        }
        renderer_->Release();
        renderer_ = nullptr;
        State().renderer = nullptr;
    }
    // The form is hidden even when no renderer was attached.
    if (form_) form_->Hide();
    listenerCount_ = 0;
}

void CVideoWindow::ForwardMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Owner messages reach the view only while a renderer is attached.
    if (renderer_ && form_) form_->View()->NotifyOwnerMessage(savedDrain_, message, wParam, lParam);
    for (uint32_t i = 0; i < listenerCount_; ++i)
        if (listeners_[i]) listeners_[i](message, wParam, lParam, listenerValues_[i]);
}

void CVideoWindow::AddListener(VideoWindowListener listener, void* user) {
    if (listenerCount_ >= kVideoWindowMaxListeners) return;  // the table is full
    listeners_[listenerCount_] = listener;
    listenerValues_[listenerCount_] = user;
    ++listenerCount_;
}
}  // namespace

// Only clears the flag, so the next Init can make a new window.
bool UnregisterClassForTesting() {
    if (g_liveObjects > 0) return false;
    g_classRegistered = false;
    return true;
}

}  // namespace kx::videowindow

// Creates the component through QxPerQueryFactory.
I_QXUNKNOWN* CreateVideoWindow() { return QxPerQueryFactory<kx::videowindow::CVideoWindow>(); }
