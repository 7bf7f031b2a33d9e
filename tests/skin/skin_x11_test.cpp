// Skinned controls on a real X server: a screenshot of them (kept under
// build/artifacts) and kxskinview run as its own process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "foundation/Wqpublic.h"
#include "foundation/Wqtrackbar.h"
#include "platform/win32.h"
#include "skin_support.h"
#include "testutil.h"
#include "vcl/forms.h"

using namespace vcl;
using namespace kx::foundation;
using kx::test::At;
using kx::test::FrameColour;
using kx::test::kMagenta;
namespace win = kx::win;

namespace {
bool UseX11() {
    if (!getenv("DISPLAY")) return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EnsureApplication();
    return QGuiApplication::platformName() == "xcb";
}

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void WaitShown(QWidget* w) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000 && !(w->windowHandle() && w->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    Pump(500);  // the first paint reaches the server
}

QImage GrabScreen(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

bool AnyMagenta(const QImage& shot) {
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) return true;
    return false;
}

// A plain window of one colour, the "window behind".
TForm* Backdrop(const QRect& r, TColor colour) {
    auto* f = Create<TForm>(nullptr);
    f->SetBorderStyle(bsNone);
    f->SetColor(colour);
    f->SetBounds(r.x(), r.y(), r.width(), r.height());
    f->Show();
    WaitShown(f);
    return f;
}

// 300 x 200, blue; magenta outline (the left 10 columns and top 10 rows) and a hole.
TBitmap Glyph() {
    TBitmap g = kx::test::Solid(300, 200, clBlue);
    g.Canvas()->Brush.Color = kMagenta;
    g.Canvas()->FillRect(Rect(0, 0, 10, 200));
    g.Canvas()->FillRect(Rect(0, 0, 300, 10));
    g.Canvas()->FillRect(Rect(200, 120, 240, 160));
    return g;
}
const QPoint kOutline(5, 100), kHole(220, 140);
}  // namespace

TEST(SkinX11, SkinnedControlsScreenshot) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    const QRect area(60, 60, 300, 200);
    TForm* behind = Backdrop(area, clAqua);
    auto* f = Create<TForm>(nullptr);
    auto* back = new TwqSkinForm(f);
    back->SetParent(f);
    back->Glyph()->Assign(Glyph());
    auto* button = new TwqSkinButton(f);
    button->SetParent(f);
    button->SetDivNum(3);
    button->Skin()->Bitmap()->Assign(kx::test::Strip(3, 40, 30, true));
    button->SetMask(true);
    PlaceControl(button, Point(20, 20));
    auto* disabled = new TwqSkinButton(f);
    disabled->SetParent(f);
    disabled->SetDivNum(4);
    disabled->Skin()->Bitmap()->Assign(kx::test::Strip(4, 40, 30, true));
    disabled->SetMask(true);
    disabled->SetEnabled(false);
    PlaceControl(disabled, Point(70, 20));
    TwqSkinNumber* digits[2];
    for (int i = 0; i < 2; ++i) {
        digits[i] = new TwqSkinNumber(f);
        digits[i]->SetParent(f);
        digits[i]->Skin()->Bitmap()->Assign(kx::test::Strip(10, 10, 20));
        digits[i]->SetMask(true);
        PlaceControl(digits[i], Point(130 + 12 * i, 25));
    }
    digits[0]->SetValue(4);
    digits[1]->SetValue(2);
    auto* bar = new TwqSkinTrackBar(f);
    bar->SetParent(f);
    bar->SetColor(clBlue);
    bar->SetSliderDivNum(1);
    bar->Slider()->Skin()->Bitmap()->Assign(kx::test::Solid(20, 16, clRed));
    bar->BarSkin()->Bitmap()->Assign(kx::test::Solid(150, 6, clLime));
    bar->SetPosition(50);
    PlaceControl(bar, Point(20, 150));
    f->SetBounds(area.x(), area.y(), f->Width(), f->Height());
    f->Show();
    WaitShown(f);

    QImage shot = GrabScreen(area);
    ASSERT_EQ(shot.size(), area.size());
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    EXPECT_TRUE(shot.save(KX_BUILD_DIR "/artifacts/skinned_controls.png", "PNG"));
    EXPECT_EQ(At(shot, kOutline.x(), kOutline.y()), clAqua);  // the window behind, through the outline
    EXPECT_EQ(At(shot, kHole.x(), kHole.y()), clAqua);        // and through the hole
    EXPECT_EQ(At(shot, 299, 100), clAqua);                    // the last column is never part of the shape
    EXPECT_EQ(At(shot, 150, 100), clBlue);                    // the glyph
    EXPECT_EQ(At(shot, 20, 20), clBlue);                      // the glyph through a button's magenta
    EXPECT_EQ(At(shot, 30, 30), FrameColour(0));
    EXPECT_EQ(At(shot, 80, 30), FrameColour(3));              // disabled frame
    EXPECT_EQ(At(shot, 133, 30), FrameColour(4));
    EXPECT_EQ(At(shot, 145, 30), FrameColour(2));
    EXPECT_EQ(At(shot, 20 + 65 + 5, 150 + 8), clRed);         // slider at (50 * 130 / 100)
    EXPECT_EQ(At(shot, 20 + 10, 150 + 8), clLime);
    EXPECT_FALSE(AnyMagenta(shot));
    f->Free();
    behind->Free();
}

namespace {
struct Files {
    kx::test::TempDir dir;
    std::string glyph = dir / "glyph.bmp", button = dir / "button.bmp", digits = dir / "digits.bmp",
                bar = dir / "bar.bmp", slider = dir / "slider.bmp";
    Files() {
        Glyph().SaveToFile(glyph);
        kx::test::Strip(3, 40, 30, true).SaveToFile(button);
        kx::test::Strip(10, 10, 20).SaveToFile(digits);
        kx::test::Solid(150, 6, clLime).SaveToFile(bar);
        kx::test::Solid(20, 16, clRed).SaveToFile(slider);
    }
};

std::string Viewer() { return KX_BIN_DIR "/tools/kxskinview"; }

bool WaitReady(QProcess& p) {
    QElapsedTimer t;
    t.start();
    QByteArray out;
    while (t.elapsed() < 30000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
        if (out.contains("ready\n")) return true;
    }
    return false;
}

bool CloseViewer(QProcess& p) {
    HWND h = win::FindWindowA("TSkinViewWnd", nullptr);
    if (!h) return false;
    win::SendMessageTimeoutA(h, win::WM_CLOSE, 0, 0, 5000);
    return p.waitForFinished(30000);
}
}  // namespace

TEST(SkinX11, ViewerShowsTheShapedFormAndEndsWhenClosed) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    Files files;
    const QRect area(400, 300, 300, 200);
    TForm* behind = Backdrop(area, clAqua);
    QProcess viewer;
    viewer.start(QString::fromStdString(Viewer()),
                 {"--at", "400,300", "--form", QString::fromStdString(files.glyph), "--button",
                  QString::fromStdString(files.button + ",3,20,20"), "--button",
                  QString::fromStdString(files.button + ",3,70,20,disabled"), "--number",
                  QString::fromStdString(files.digits + ",10,7,130,25"), "--number",
                  QString::fromStdString(files.digits + ",10,12,142,25"), "--trackbar",
                  QString::fromStdString(files.bar + "," + files.slider + ",1,20,150,0,100,50")});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    ASSERT_TRUE(WaitReady(viewer)) << viewer.readAllStandardError().toStdString();
    Pump(200);
    QImage shot = GrabScreen(area);
    EXPECT_EQ(At(shot, kOutline.x(), kOutline.y()), clAqua);
    EXPECT_EQ(At(shot, kHole.x(), kHole.y()), clAqua);
    EXPECT_EQ(At(shot, 150, 100), clBlue);
    EXPECT_EQ(At(shot, 20, 20), clBlue);  // through the button's magenta corner
    EXPECT_EQ(At(shot, 30, 30), FrameColour(0));
    EXPECT_EQ(At(shot, 71, 21), clBlue);
    EXPECT_EQ(At(shot, 90, 30), FrameColour(0));  // three frames: disabled shows the normal one
    EXPECT_EQ(At(shot, 133, 30), FrameColour(7));
    EXPECT_EQ(At(shot, 145, 30), FrameColour(0));  // 12 is outside 0..9: stays 0
    EXPECT_EQ(At(shot, 20 + 65 + 5, 150 + 8), clRed);
    QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_FALSE(AnyMagenta(GrabScreen(QRect(QPoint(0, 0), screen))));
    ASSERT_TRUE(CloseViewer(viewer));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    behind->Free();
}

TEST(SkinX11, ViewerNamesAFileItCannotLoad) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
    Files files;
    kx::test::WriteFile(files.dir / "text.bmp", "not a bitmap at all");
    struct Case {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {{{"--form", files.dir / "missing.bmp"}, "missing.bmp"},
                 {{"--form", files.dir / "text.bmp"}, "text.bmp"},
                 {{"--form", files.glyph, "--button", files.dir / "gone.bmp,3,0,0"}, "gone.bmp"}};
    for (const Case& c : cases) {
        std::vector<std::string> argv{Viewer()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = kx::test::RunProcess(argv, {"QT_QPA_PLATFORM=xcb"}, 60);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos);
    }
}
