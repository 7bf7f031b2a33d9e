// The capture application's boxes on a real X server: the splash is on the
// screen while the main window is built, and pictures of the three boxes are
// kept under build/artifacts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "vcl/services.h"

#include "app/appstate.h"
#include "app/fm_about.h"
#include "app/fm_cent.h"
#include "app/xeye.h"
#include "app_host.h"
#include "fake_core.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "testutil.h"

namespace {
using apptest::TestHost;
using namespace kx::app;

bool UseX11() {
    if (!getenv("DISPLAY")) return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    vcl::EnsureApplication();
    return QGuiApplication::platformName() == "xcb";
}

QImage Grab(QWidget* w) {
    QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(r);
}

void WaitShown(QWidget* w) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000 && !(w->windowHandle() && w->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    w->repaint();
    while (t.elapsed() < 5500) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Keep(const QImage& shot, const char* name) {
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    EXPECT_TRUE(shot.save(QString(KX_BUILD_DIR "/artifacts/") + name, "PNG"));
}

// Pixels of the area that are mostly of one primary colour (text is smoothed).
int CountTinted(const QImage& img, int channel, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!img.valid(x, y)) continue;
            QRgb p = img.pixel(x, y);
            int c[3] = {qRed(p), qGreen(p), qBlue(p)};
            if (c[channel] > 150 && c[(channel + 1) % 3] < 110 && c[(channel + 2) % 3] < 110) ++n;
        }
    return n;
}

// The core sees the main window take it over: by then the splash must be on the screen.
QImage g_splashShot;
QRect g_splashRect;
struct GrabbingCore : NullCore {
    bool SetOwnerWindow(HWND) override {
        for (int i = 0; i < vcl::Screen->FormCount(); ++i) {
            auto* f = vcl::Screen->Forms(i);
            if (f->Name() != "SplashWnd") continue;
            g_splashRect = QRect(f->mapToGlobal(QPoint(0, 0)), f->size());
            g_splashShot = Grab(f);
        }
        return true;
    }
};

struct NoOptions : QxPerQuery<I_XOPT> {
    bool Init() override { return true; }
    bool CreateOptions(I_XCORE*) override { return false; }
    bool ShowOptions() override { return false; }
    bool GetJobSettings(CaptureJob*) override { return false; }
    void DisableAddTask() override {}
    bool SelectPresetAndOk(int32_t, int32_t) override { return false; }
};

struct NoLanguage : QxPerQuery<I_MULTILANG> {
    bool Init() override { return true; }
    bool LoadLanguage(const char*) override { return false; }
    void Refresh() override {}
    void AddClient(MultiLangAutoFormBase*) override {}
    void RemoveClient(MultiLangAutoFormBase*) override {}
    bool Test() override { return true; }
};

TEST(AppX11, TheSplashIsOnTheScreenCentredWhileTheMainWindowIsBuilt) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    kx::test::TempDir dir;
    TestHost::Connect(dir.path());
    // The settings store is the package's own.
    TestHost::fakes = {{kx::id::XReg, [] { return TestHost::CreatePackaged(kx::id::XReg); }},
                       {kx::id::MultiLang, [] { return static_cast<I_QXUNKNOWN*>(new NoLanguage); }},
                       {kx::id::XCore, [] { return static_cast<I_QXUNKNOWN*>(new GrabbingCore); }},
                       {kx::id::XOpt, [] { return static_cast<I_QXUNKNOWN*>(new NoOptions); }}};
    // The main window's warnings (no device on the fake core) are answered, not waited on.
    vcl::Services().messageBox = [](HWND, const std::string&, const std::string&, UINT) { return 1; };
    auto* app = static_cast<I_XEYE*>(TestHost::CreatePackaged(kx::id::XEye));
    ASSERT_NE(app, nullptr);
    // The timer also ticks while the splash waits to be seen; only the shown
    // main window is closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        auto* main = vcl::Application->MainForm();
        if (main && main->Visible()) main->Close();
    });
    closer.start(10);
    EXPECT_TRUE(app->Run());
    app->Release();
    vcl::ResetServices();

    ASSERT_FALSE(g_splashShot.isNull());
    Keep(g_splashShot, "splash.png");
    EXPECT_EQ(g_splashRect.size(), QSize(340, 224));
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(g_splashRect.center().x(), screen.center().x(), 1);
    EXPECT_NEAR(g_splashRect.center().y(), screen.center().y(), 1);
    // No picture file: the blank picture, with the lime "Loading..." at the bottom left.
    EXPECT_EQ(g_splashShot.pixel(170, 112) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(g_splashShot.pixel(300, 20) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_GT(CountTinted(g_splashShot, 1, QRect(40, 204, 80, 16)), 10);
}

TEST(AppX11, PicturesOfTheAboutAndProgressBoxes) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    kx::test::TempDir dir;
    TestHost::Connect(dir.path());

    auto* about = vcl::Create<TAboutWnd>(nullptr);
    about->Show();
    WaitShown(about);
    QImage shot = Grab(about);
    Keep(shot, "about.png");
    EXPECT_EQ(shot.size(), QSize(about->ClientWidth(), about->ClientHeight()));
    EXPECT_GE(shot.width(), 409);
    EXPECT_GE(shot.height(), 276);
    // Blue link text at the right.
    EXPECT_GT(CountTinted(shot, 2, QRect(150, 110, 250, 50)), 20);
    about->Free();

    auto* cent = vcl::Create<TCentWnd>(nullptr);
    cent->SetProgressMessage(kx::win::RegisterWindowMessageA("Update Cent"));
    cent->Show();
    kx::win::SendMessageA(cent->Handle(), kx::win::RegisterWindowMessageA("Update Cent"), 37, 37);
    WaitShown(cent);
    shot = Grab(cent);
    Keep(shot, "cent.png");
    EXPECT_EQ(shot.size(), QSize(367, 52));
    cent->Free();
}

}  // namespace
