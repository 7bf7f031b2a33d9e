// The output preview: YV12 pictures in a Qt window (offscreen), the user's
// close, and the component reached through the host's loader.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/qxhost.h"
#include "kestro/I_OUTPUTPREVIEW.h"
#include "kestro/ids.h"
#include "neighbours/preview/output_preview.h"
#include "testutil.h"

using kx::preview::OutputPreview;

namespace {

// Creates one QApplication on first use and keeps it for the rest of the process. argc and argv
// are static because Qt requires both to stay valid while the application lives.
QApplication* App() {
    static int argc = 1;
    static char name[] = "kx_preview_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Processes events at least once, then keeps going until ms milliseconds have passed.
void Pump(int ms = 50) {
    QElapsedTimer t;
    t.start();
    do QApplication::processEvents(QEventLoop::AllEvents, 10);
    while (t.elapsed() < ms);
}

// A YV12 picture: planes Y, U, V, each half filled with its own colour.
struct Yv12 {
    int w, h;
    std::vector<uint8_t> y, u, v;
    // Chroma planes are a quarter of the luma plane, which assumes an even width and height; 64x48
    // gives 3072 Y bytes and 768 each for U and V.
    Yv12(int width, int height) : w(width), h(height), y(size_t(w * h)), u(size_t(w * h / 4)), v(size_t(w * h / 4)) {}
    // Row r writes a full luma row and chroma row r / 2, so two luma rows share one chroma row.
    // Fill(24, 24, ...) on 64x48 writes luma rows 24..47 and chroma rows 12..23.
    void Fill(int firstRow, int rows, uint8_t yy, uint8_t uu, uint8_t vv) {
        for (int r = firstRow; r < firstRow + rows; ++r) {
            std::fill_n(&y[size_t(r * w)], w, yy);
            std::fill_n(&u[size_t(r / 2 * (w / 2))], w / 2, uu);
            std::fill_n(&v[size_t(r / 2 * (w / 2))], w / 2, vv);
        }
    }
    const uint8_t* planes[3];
    // Returns pointers into this object's vectors, valid while the picture lives and its vectors
    // keep their size.
    const uint8_t* const* Planes() {
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        return planes;
    }
};

// Rows one to six use limited-range values (Y 16..235); the last two use inputs outside that
// range, and each expected channel stays within 0..255.
TEST(OutputPreviewConversion, LimitedRangeColours) {
    struct Case {
        uint8_t y, u, v;
        QRgb rgb;
    } cases[] = {
        {16, 128, 128, qRgb(0, 0, 0)},     {235, 128, 128, qRgb(255, 255, 255)},
        {81, 90, 240, qRgb(255, 0, 0)},    {145, 54, 34, qRgb(0, 255, 1)},
        {41, 240, 110, qRgb(0, 0, 255)},   {126, 128, 128, qRgb(128, 128, 128)},
        {0, 0, 0, qRgb(0, 135, 0)},        {255, 255, 255, qRgb(255, 125, 255)},
    };
    for (const auto& c : cases) {
        uint8_t out[8];
        const uint8_t y[2] = {c.y, c.y};
        // Two pixels wide and one high share one U and V sample, written with an 8-byte stride.
        // Each pixel comes out as blue, green, red and then alpha 0xFF, and both pixels must
        // match.
        kx::preview::Yv12ToRgb32(y, &c.u, &c.v, 2, 1, out, 8);
        EXPECT_EQ(QColor(qRgb(out[2], out[1], out[0])), QColor(c.rgb)) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        EXPECT_EQ(out[3], 0xFF);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(out + 4, out + 8));
    }
}

TEST(OutputPreview, OpenRefusesSizesItCannotShow) {
    App();
    // Zero, negative, odd (63 or 47) and 8192-wide sizes are refused, each leaving no window;
    // 64x48 below is accepted.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 48}, {64, 0}, {-64, 48}, {63, 48}, {64, 47}, {8192, 48}}) {
        OutputPreview p;
        EXPECT_FALSE(p.Open(0, 0, w, h, nullptr)) << w << "x" << h;
        EXPECT_EQ(p.Window(), nullptr);
    }
    OutputPreview p;
    ASSERT_TRUE(p.Open(30, 40, 64, 48, nullptr));
    ASSERT_NE(p.Window(), nullptr);
    EXPECT_FALSE(p.Window()->isVisible());  // until Show
    EXPECT_EQ(p.Window()->size(), QSize(64, 48));
    EXPECT_EQ(p.Window()->windowTitle(), "Output Preview");
}

// Counts calls of the close callback passed to Open.
int g_closed = 0;
void Closed() { ++g_closed; }

TEST(OutputPreview, ShowsPicturesFromAnyThreadAndReportsTheUsersClose) {
    App();
    OutputPreview p;
    ASSERT_TRUE(p.Open(0, 0, 64, 48, Closed));
    // An all-zero rectangle shows the window without placing it, unlike the call with a rectangle
    // further down.
    p.Show(0, 0, 0, 0);
    ASSERT_TRUE(p.Window()->isVisible());
    Yv12 pic(64, 48);
    pic.Fill(0, 24, 235, 128, 128);  // white over
    pic.Fill(24, 24, 81, 90, 240);   // red
    // ShowFrame runs on another thread and the thread is joined before the pump, so the pump
    // handles whatever the call left for the window.
    std::thread([&] { p.ShowFrame(pic.Planes()); }).join();
    Pump();
    QImage shot = p.Window()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(64, 48));
    // Rows 0..23 are white and rows 24..47 red; each half is checked at both ends.
    EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(shot.pixel(63, 23)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(shot.pixel(0, 24)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(63, 47)), QColor(255, 0, 0));

    // Show with a rectangle places it; the picture is scaled to the window.
    p.Show(10, 20, 128, 96);
    EXPECT_EQ(p.Window()->geometry(), QRect(10, 20, 128, 96));
    shot = p.Window()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(127, 95)), QColor(255, 0, 0));

    // Hidden by the program: quietly.
    g_closed = 0;
    p.Hide();
    EXPECT_FALSE(p.Window()->isVisible());
    EXPECT_EQ(g_closed, 0);
    // Closed by the user: hidden, and the callback runs once.
    p.Show(0, 0, 0, 0);
    // A close through the widget counts as the user's close: the callback runs, and the window
    // stays for the next Show.
    p.Window()->close();
    EXPECT_FALSE(p.Window()->isVisible());
    EXPECT_EQ(g_closed, 1);
    ASSERT_NE(p.Window(), nullptr);  // still there for the next Show
    p.Show(0, 0, 0, 0);
    EXPECT_TRUE(p.Window()->isVisible());
}

TEST(OutputPreview, ReopenAndReleaseWhilePicturesArrive) {
    App();
    // Kept on the heap because it ends with Release instead of going out of scope.
    auto* p = new OutputPreview;
    ASSERT_TRUE(p->Open(0, 0, 32, 32, nullptr));
    p->Show(0, 0, 0, 0);
    Yv12 small(32, 32);
    small.Fill(0, 32, 16, 128, 128);
    p->ShowFrame(small.Planes());
    // A second Open replaces the window and the size; pictures of the old size are not asked for.
    ASSERT_TRUE(p->Open(0, 0, 16, 8, nullptr));
    Yv12 tiny(16, 8);
    tiny.Fill(0, 8, 235, 128, 128);
    p->ShowFrame(tiny.Planes());
    p->Show(0, 0, 0, 0);
    Pump();
    // 15,7 is the bottom-right pixel of the 16x8 picture, which is all white.
    EXPECT_EQ(QColor(p->Window()->grab().toImage().pixel(15, 7)), QColor(255, 255, 255));
    // The frame is shown and the object released before any pump, so the final Pump runs while
    // that repaint is still waiting.
    p->ShowFrame(tiny.Planes());  // a repaint request pending when it goes
    p->Release();
    Pump();
}

TEST(OutputPreview, OfferedByItsPackage) {
    App();
    // Static, so the folder outlives the test while the loaded package may still use it. The
    // package and the lib folder are linked into it, and the host is pointed there before loading.
    static kx::test::TempDir folder;
    for (const char* name : {"KxOutputPreview.so", "lib"})
        std::filesystem::create_symlink(std::string(KX_BIN_DIR) + "/" + name, folder / name);
    kx::host::SetHostFolderForTesting(folder.path());
    ASSERT_TRUE(kx::host::LoadPackages());
    QxPtr<I_OUTPUTPREVIEW> p(static_cast<I_OUTPUTPREVIEW*>(kx::host::CreateComponent(kx::id::OutputPreview)));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->Open(0, 0, 352, 288, nullptr));
    p->Show(0, 0, 0, 0);
    p->Hide();
}

}  // namespace
