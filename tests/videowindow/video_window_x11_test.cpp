// The video window on a real X server showing the virtual camera through the
// capture engine's renderer. The screenshot is kept under build/artifacts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <vector>

#include "videowindow/cvideowindow.h"
#include "kestro/I_VIDEOWINDOW.h"
#include "kestro/I_XCAPTURE.h"
#include "kestro/ids.h"
#include "tests/capture/capture_host.h"

using namespace kx::videowindow;

namespace {
bool UseX11() {
    if (!getenv("DISPLAY")) return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    vcl::EnsureApplication();
    return QGuiApplication::platformName() == "xcb";
}

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    do QApplication::processEvents(QEventLoop::AllEvents, 20);
    while (t.elapsed() < ms);
}

TEST(VideoWindowX11, ShowsTheVirtualCamera) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(kx::test::LoadCapturePackages());
    QxPtr<I_XCAPTURE> engine(QxCreate<I_XCAPTURE>(kx::id::CaptureEngine));
    ASSERT_TRUE(engine);
    std::vector<VideoDeviceEntry> videos(size_t(engine->GetVideoDeviceCount()));
    ASSERT_FALSE(videos.empty());
    ASSERT_TRUE(engine->GetVideoDevices(videos.data()));
    ASSERT_STREQ(videos[0].name, kx::capture::kVirtualCameraName);
    ASSERT_TRUE(engine->SelectVideoDevice(&videos[0]));
    // The 320 x 240 format, so the picture reaches the screen unscaled.
    DeviceVideoFormatList* list = engine->GetVideoFormats();
    ASSERT_NE(list, nullptr);
    std::vector<DeviceVideoFormatEntry> formats(size_t(list->GetCount()));
    list->GetAll(formats.data());
    list->Release();
    int32_t chosen = -1;
    for (size_t i = 0; i < formats.size() && chosen < 0; ++i)
        if (formats[i].width == 320 && formats[i].height == 240) chosen = int32_t(i);
    ASSERT_GE(chosen, 0);
    ASSERT_TRUE(engine->SelectVideoFormat(chosen));
    ASSERT_TRUE(engine->BuildGraph());

    auto* window = static_cast<I_VIDEOWINDOW*>(CreateVideoWindow());
    ASSERT_NE(window, nullptr);
    // Where the core puts it for a 640 x 480 main window at 100, 300.
    ASSERT_TRUE(window->Attach(engine->GetVideoWindow(), 0, videos[0].name, 260, 60, 320, 240));
    ASSERT_TRUE(engine->StartPreview());
    auto* form = dynamic_cast<VideoWindow*>(vcl::Screen->FindForm(window->GetWindowHandle()));
    ASSERT_NE(form, nullptr);

    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && form->View()->Picture().isNull()) Pump(50);
    // A few pictures more, then hold the last one on the screen.
    Pump(600);
    ASSERT_TRUE(engine->StopPreview());
    Pump(800);
    QImage picture = form->View()->Picture();
    ASSERT_EQ(picture.size(), QSize(320, 240));

    // The picture's top-left is where the core asked; the frame, if any, goes around it.
    const QPoint at = form->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(at, QPoint(260, 60));
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 320, 240).toImage();
    ASSERT_EQ(shot.size(), QSize(320, 240));
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    EXPECT_TRUE(shot.save(KX_BUILD_DIR "/artifacts/videowindow_virtual_camera.png", "PNG"));

    // The whole picture, pixel for pixel, and not a blank one.
    shot = shot.convertToFormat(QImage::Format_RGB32);
    picture = picture.convertToFormat(QImage::Format_RGB32);
    int differing = 0, bright = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            QRgb a = shot.pixel(x, y), b = picture.pixel(x, y);
            differing += (a & 0xFFFFFF) != (b & 0xFFFFFF);
            bright += qGray(a) > 128;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(bright, 100);

    window->Release();
    engine->CloseDevices();
}
}  // namespace
