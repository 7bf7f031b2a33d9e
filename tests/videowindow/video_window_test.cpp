// The video window under the offscreen platform: placement and picture,
// full screen, the right click, closing, listeners and the renderer's references.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "videowindow/cvideowindow.h"
#include "kestro/I_VIDEOWINDOW.h"
#include "platform/win32.h"

using namespace kx::videowindow;

namespace {

// A renderer that the test owns; it counts references instead of dying.
struct FakeRenderer : I_CAPTURERENDERER {
    // Starts at 1 for the reference the test hands over. Reaching 0 means the window released the
    // one reference it was given, since nothing here deletes the object.
    std::atomic<int32_t> refs{1};
    // Atomic because Deliver reads it on another thread while the window sets it.
    std::atomic<I_CAPTUREFRAMESINK*> sink{nullptr};
    int32_t width = 320, height = 240;
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    void SetFrameSink(I_CAPTUREFRAMESINK* s) override { sink = s; }
    void GetVideoSize(int32_t* w, int32_t* h) override {
        *w = width;
        *h = height;
    }
    void SetMaxFrameRate(int32_t) override {}
    // The converted image stays alive until OnPreviewFrame returns, since the frame only points at
    // its bits. A picture delivered with no sink set is dropped.
    void Deliver(const QImage& picture) {
        QImage img = picture.convertToFormat(QImage::Format_RGB32);
        CapturePreviewFrame f{img.constBits(), img.width(), img.height(), int32_t(img.bytesPerLine()), 0};
        if (auto* s = sink.load()) s->OnPreviewFrame(f);
    }
};

// Four quadrants of their own colour, so a cut picture shows.
QImage Quadrants(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QRgb c = y < h / 2 ? (x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                               : (x < w / 2 ? qRgb(0, 0, 255) : qRgb(255, 255, 0));
            img.setPixel(x, y, c);
        }
    return img;
}

void Pump(int ms = 50) {
    QElapsedTimer t;
    t.start();
    do QApplication::processEvents(QEventLoop::AllEvents, 10);
    while (t.elapsed() < ms);
}

struct Received {
    UINT msg;
    WPARAM w;
    LPARAM l;
};
// The owner's procedure is a lambda without captures, so it reaches the fixture's log through this
// pointer; it is null outside a test.
std::vector<Received>* g_ownerLog = nullptr;

class VideoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = static_cast<I_VIDEOWINDOW*>(CreateVideoWindow());
        ASSERT_NE(window, nullptr);
        g_ownerLog = &ownerLog;
        // Every message the owner gets is logged, and each one returns 0.
        owner = kx::win::CreateWindowHandle("KxTestOwner", "Owner", [](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (g_ownerLog) g_ownerLog->push_back({m, w, l});
            return 0;
        });
    }
    // The responder is cleared and the class unregistered after the window is gone, so the next
    // test's CreateVideoWindow can succeed. The first test shows that it fails while the class is
    // registered.
    void TearDown() override {
        if (window) window->Release();
        kx::win::DestroyWindowHandle(owner);
        kx::win::SetMessageBoxResponder({});
        g_ownerLog = nullptr;
        EXPECT_TRUE(UnregisterClassForTesting());
        Pump(10);
    }
    VideoWindow* Form() {
        // Finds the form by the window's handle; dynamic_cast gives null when that form is not a
        // VideoWindow.
        return dynamic_cast<VideoWindow*>(vcl::Screen->FindForm(window->GetWindowHandle()));
    }
    int Count(UINT msg) const {
        int n = 0;
        for (auto& r : ownerLog) n += r.msg == msg;
        return n;
    }
    void Mouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, QPoint at) {
        // The event is sent straight to the widget with its local and global positions; the button
        // is also given as the only held button.
        QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, button, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }

    // Renderers outlive the window, which may still hold one at the end.
    FakeRenderer r, r2;
    I_VIDEOWINDOW* window = nullptr;
    HWND owner = 0;
    std::vector<Received> ownerLog;
};

TEST_F(VideoWindowTest, MadeHiddenWithItsClassAndOnlyOncePerProcess) {
    HWND h = window->GetWindowHandle();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(kx::win::FindWindowA("VideoWindow", nullptr), h);
    ASSERT_NE(Form(), nullptr);
    EXPECT_FALSE(Form()->isVisible());
    // Before Attach the window is hidden at 400x400.
    EXPECT_EQ(Form()->size(), QSize(400, 400));
    // The class stays registered: a second window cannot be made.
    EXPECT_EQ(CreateVideoWindow(), nullptr);
    EXPECT_FALSE(UnregisterClassForTesting());
}

TEST_F(VideoWindowTest, AttachShowsTheWholePictureInTheClientArea) {
    // The arguments are the renderer, the owner, the caption and the client rectangle.
    ASSERT_TRUE(window->Attach(&r, owner, "Kestro Virtual Camera", 260, 60, 320, 240));
    VideoWindow* f = Form();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->Caption(), "Kestro Virtual Camera");
    EXPECT_EQ(f->geometry(), QRect(260, 60, 320, 240));
    EXPECT_EQ(f->View()->geometry(), QRect(0, 0, 320, 240));
    EXPECT_TRUE(f->View()->isVisible());
    ASSERT_NE(r.sink.load(), nullptr);

    // Delivered on another thread, as the engine's streaming thread does.
    std::thread([&] { r.Deliver(Quadrants(320, 240)); }).join();
    Pump();
    QImage shot = f->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(320, 240));
    // Points 1 or 2 px in from each corner must keep their quadrant's colour, so the whole picture
    // fills the client without a crop.
    EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(318, 1)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(shot.pixel(1, 238)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shot.pixel(318, 238)), QColor(255, 255, 0));

    // A second Attach gives the first renderer back first.
    ASSERT_TRUE(window->Attach(&r2, owner, "Second", 10, 20, 160, 120));
    // The count falls from 1 to 0 with no AddRef seen, so the window kept the reference r was
    // attached with and gave it back here.
    EXPECT_EQ(r.refs.load(), 0);
    EXPECT_EQ(r.sink.load(), nullptr);
    EXPECT_NE(r2.sink.load(), nullptr);
    EXPECT_EQ(f->geometry(), QRect(10, 20, 160, 120));
    // A picture of another size is scaled into the window.
    r2.Deliver(Quadrants(640, 480));
    Pump();
    shot = f->grab().toImage();
    // The 640x480 picture is scaled into 160x120, so the bottom-right corner is still yellow.
    EXPECT_EQ(QColor(shot.pixel(158, 118)), QColor(255, 255, 0));

    window->Detach();
    EXPECT_EQ(r2.refs.load(), 0);
    EXPECT_EQ(r2.sink.load(), nullptr);
    EXPECT_FALSE(f->isVisible());
}

TEST_F(VideoWindowTest, AttachTakesTheReferenceEvenWhenItFails) {
    // A null caption makes Attach fail, yet the renderer's one reference is still released.
    EXPECT_FALSE(window->Attach(&r, owner, nullptr, 0, 0, 320, 240));
    EXPECT_EQ(r.refs.load(), 0);
    EXPECT_FALSE(window->Attach(nullptr, owner, "t", 0, 0, 320, 240));
    EXPECT_FALSE(Form()->isVisible());

    // A renderer without a picture size: the window shows empty and keeps nothing.
    FakeRenderer none;
    none.width = 0;
    // A zero width lets Attach succeed, but the renderer is given back at once: no sink, a hidden
    // view, and a form shown at the rectangle given.
    EXPECT_TRUE(window->Attach(&none, owner, "Empty", 5, 6, 200, 100));
    EXPECT_EQ(none.refs.load(), 0);
    EXPECT_EQ(none.sink.load(), nullptr);
    EXPECT_TRUE(Form()->isVisible());
    EXPECT_FALSE(Form()->View()->isVisible());
    EXPECT_EQ(Form()->geometry(), QRect(5, 6, 200, 100));
}

TEST_F(VideoWindowTest, DoubleClickTogglesFullScreenAndTellsTheOwner) {
    ASSERT_TRUE(window->Attach(&r, owner, "Cam", 260, 60, 320, 240));
    VideoWindow* f = Form();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    // The user's double click on the picture.
    Mouse(f->View(), QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(30, 40));
    // Full screen covers the primary screen from 0,0, with no border.
    EXPECT_EQ(f->geometry(), QRect(0, 0, screen.width(), screen.height()));
    EXPECT_EQ(f->View()->geometry(), QRect(0, 0, screen.width(), screen.height()));
    EXPECT_EQ(f->BorderStyle(), vcl::bsNone);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(Count(MSG_VIDEOWNDSIZED), 1);

    // The main window's menu sends a double click to the handle.
    kx::win::SendMessageA(window->GetWindowHandle(), kx::vw::WM_LBUTTONDBLCLK, 0, 0);
    EXPECT_EQ(f->geometry(), QRect(260, 60, 320, 240));
    EXPECT_EQ(f->View()->geometry(), QRect(0, 0, 320, 240));
    EXPECT_EQ(f->BorderStyle(), vcl::bsSingle);
    EXPECT_TRUE(f->isVisible());
    ASSERT_EQ(Count(MSG_VIDEOWNDSIZED), 2);
    for (auto& m : ownerLog) {
        if (m.msg == MSG_VIDEOWNDSIZED) {
            // OR-ing the two parameters checks that both were zero in each of the two messages.
            EXPECT_EQ(m.w | WPARAM(m.l), 0u);
        }
    }

    // A new Attach starts out of full screen.
    kx::win::SendMessageA(window->GetWindowHandle(), kx::vw::WM_LBUTTONDBLCLK, 0, 0);
    // Attach is called while in full screen; the window comes out at the new rectangle with its
    // border.
    ASSERT_TRUE(window->Attach(&r2, owner, "Cam", 100, 50, 320, 240));
    EXPECT_EQ(f->geometry(), QRect(100, 50, 320, 240));
    EXPECT_EQ(f->BorderStyle(), vcl::bsSingle);
}

TEST_F(VideoWindowTest, RightClickSendsTheScreenPointToTheOwner) {
    ASSERT_TRUE(window->Attach(&r, owner, "Cam", 260, 60, 320, 240));
    VideoWindow* f = Form();
    // Press and release together produce one context message; the window sits at 260,60, so the
    // client point 10,20 goes out as screen point 270,80.
    Mouse(f->View(), QEvent::MouseButtonPress, Qt::RightButton, QPoint(10, 20));
    Mouse(f->View(), QEvent::MouseButtonRelease, Qt::RightButton, QPoint(10, 20));
    ASSERT_EQ(Count(kx::win::WM_CONTEXTMENU), 1);
    const Received& m = ownerLog.back();
    EXPECT_EQ(m.msg, kx::win::WM_CONTEXTMENU);
    EXPECT_EQ(m.w, WPARAM(2));  // MK_RBUTTON, as the press carried it
    EXPECT_EQ(m.l, kx::vw::MakePointParam(270, 80));

    // In full screen the client is the screen.
    kx::win::SendMessageA(window->GetWindowHandle(), kx::vw::WM_LBUTTONDBLCLK, 0, 0);
    // The second double click put the window in full screen, so the point passes through
    // unchanged, and so does wParam 7.
    kx::win::SendMessageA(window->GetWindowHandle(), kx::vw::WM_RBUTTONDOWN, 7, kx::vw::MakePointParam(10, 20));
    EXPECT_EQ(ownerLog.back().msg, kx::win::WM_CONTEXTMENU);
    EXPECT_EQ(ownerLog.back().w, WPARAM(7));
    EXPECT_EQ(ownerLog.back().l, kx::vw::MakePointParam(10, 20));
    // Negative client points stay negative on the way.
    kx::win::SendMessageA(window->GetWindowHandle(), kx::vw::WM_LBUTTONDBLCLK, 0, 0);
    kx::win::SendMessageA(window->GetWindowHandle(), kx::vw::WM_RBUTTONDOWN, 0, kx::vw::MakePointParam(-5, -30));
    // Back in the window at 260,60, the client point -5,-30 goes out as 255,30.
    EXPECT_EQ(ownerLog.back().l, kx::vw::MakePointParam(255, 30));
}

TEST_F(VideoWindowTest, CloseAsksAndNoKeepsTheWindow) {
    std::vector<kx::win::MessageBoxCall> asked;
    kx::win::SetMessageBoxResponder([&](const kx::win::MessageBoxCall& c) {
        asked.push_back(c);
        return kx::win::IDNO;
    });
    // A 300-character title comes back in the question's caption as its first 259 characters.
    const std::string longTitle(300, 'T');
    ASSERT_TRUE(window->Attach(&r, owner, longTitle.c_str(), 260, 60, 320, 240));
    VideoWindow* f = Form();
    HWND h = window->GetWindowHandle();
    f->close();  // the window manager's close button
    Pump();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].owner, h);
    EXPECT_EQ(asked[0].text, "Are you sure you want to close this application ?");
    EXPECT_EQ(asked[0].caption, std::string(259, 'T'));
    EXPECT_EQ(asked[0].flags, kx::win::MB_YESNO | kx::win::MB_ICONQUESTION | kx::win::MB_TASKMODAL);
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(kx::win::IsWindow(h));
    EXPECT_EQ(window->GetWindowHandle(), h);
}

// Runs the loop until the quit message or the time is up (result 99).
int RunLoopFor(int ms) {
    // The timer ends the loop with 99. A quit the code itself causes returns 0 first, as the
    // confirmed close shows.
    QTimer::singleShot(ms, [] { QCoreApplication::exit(99); });
    return QCoreApplication::exec();
}

TEST_F(VideoWindowTest, OnlyTheConfirmedCloseEndsTheApplication) {
    // Destroying the window with its object leaves the loop running.
    window->Release();
    window = nullptr;
    EXPECT_EQ(RunLoopFor(200), 99);
    ASSERT_TRUE(UnregisterClassForTesting());
    window = static_cast<I_VIDEOWINDOW*>(CreateVideoWindow());
    ASSERT_NE(window, nullptr);

    kx::win::SetMessageBoxResponder([](const kx::win::MessageBoxCall&) { return kx::win::IDYES; });
    ASSERT_TRUE(window->Attach(&r, owner, "Cam", 260, 60, 320, 240));
    HWND h = window->GetWindowHandle();
    // With the responder answering yes, the posted close must end the loop within 3 s with code 0.
    kx::win::PostMessageA(h, kx::win::WM_CLOSE, 0, 0);
    EXPECT_EQ(RunLoopFor(3000), 0);
    EXPECT_FALSE(kx::win::IsWindow(h));
    EXPECT_EQ(window->GetWindowHandle(), 0u);
    // The destroyed window no longer draws for the renderer; its object still holds it.
    EXPECT_EQ(r.sink.load(), nullptr);
    // The destroyed window gave up its sink, but the count still shows the reference held by the
    // window object until Release.
    EXPECT_EQ(r.refs.load(), 1);
    window->Release();
    window = nullptr;
    EXPECT_EQ(r.refs.load(), 0);
}

// Sized past the 260 listeners added, so index 256 can be checked.
int g_calls[300];
std::vector<int>* g_order = nullptr;
void Listener(UINT msg, WPARAM w, LPARAM l, void* user) {
    int i = int(reinterpret_cast<intptr_t>(user));
    // Only the exact forwarded message counts as a call; every call, whatever its message, is
    // logged in order.
    if (msg == 0x1234 && w == 5 && l == -6) ++g_calls[i];
    if (g_order) g_order->push_back(i);
}

TEST_F(VideoWindowTest, ListenersGetForwardedMessagesInOrderUpTo256) {
    std::vector<int> order;
    g_order = &order;
    std::fill(std::begin(g_calls), std::end(g_calls), 0);
    // 260 listeners are added, but only the first 256, indices 0..255, are kept.
    for (int i = 0; i < 260; ++i) window->AddListener(Listener, reinterpret_cast<void*>(intptr_t(i)));
    // Listener 3 is still called once below, so removing by this value leaves it in place.
    window->RemoveListener(reinterpret_cast<void*>(intptr_t(3)));  // does nothing
    window->ForwardMessage(0x1234, 5, -6);
    ASSERT_EQ(order.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(order[size_t(i)], i);
        EXPECT_EQ(g_calls[i], 1);
    }
    EXPECT_EQ(g_calls[256], 0);
    // Detach forgets them.
    window->Detach();
    order.clear();
    window->ForwardMessage(0x1234, 5, -6);
    EXPECT_TRUE(order.empty());
    g_order = nullptr;
}

TEST_F(VideoWindowTest, KeysAndLeftPressesDoNotChangeTheWindow) {
    ASSERT_TRUE(window->Attach(&r, owner, "Cam", 260, 60, 320, 240));
    HWND h = window->GetWindowHandle();
    // 0x1B is the Escape key; the key and the left press both return 0, and neither moves the
    // window nor sends anything to the owner.
    EXPECT_EQ(kx::win::SendMessageA(h, kx::vw::WM_KEYDOWN, 0x1B, 0), 0);
    EXPECT_EQ(kx::win::SendMessageA(h, kx::vw::WM_LBUTTONDOWN, 1, kx::vw::MakePointParam(5, 5)), 0);
    EXPECT_EQ(Form()->geometry(), QRect(260, 60, 320, 240));
    EXPECT_TRUE(ownerLog.empty());
}

}  // namespace
