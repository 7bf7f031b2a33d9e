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
#include <cstdio>
#include <functional>
#include <map>

#include "foundation/Seinireader.h"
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
using kx::foundation::CSEIniReader;
using kx::test::kMagenta;
namespace win = kx::win;

namespace {
// Returns false without DISPLAY. The platform variable is set before EnsureApplication so that an
// application created there uses xcb. The final check makes each X11 test skip whenever the
// running application's platform is anything other than xcb.
bool UseX11() {
    if (!getenv("DISPLAY")) return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EnsureApplication();
    return QGuiApplication::platformName() == "xcb";
}

// Runs the event loop for the whole interval, whether or not events are pending. Each call may
// block for up to 20 ms, so the pump can run slightly longer than ms.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits up to 5 s for the native window to be exposed, then pumps another 500 ms. A timeout is not
// reported: the screenshot taken afterwards is what fails.
void WaitShown(QWidget* w) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000 && !(w->windowHandle() && w->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    Pump(500);  // the first paint reaches the server
}

// Window 0 is the root window, so the shot holds whatever the server shows in r, in screen
// coordinates. That includes other processes' windows and the backdrop, not only this process's
// widgets.
QImage GrabScreen(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// Alpha is masked off, so magenta counts whatever its alpha. The first hit ends the scan.
bool AnyMagenta(const QImage& shot) {
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) return true;
    return false;
}

// A plain window of one colour, the "window behind".
TForm* Backdrop(const QRect& r, TColor colour) {
    // The window is borderless, so its client area covers r exactly. Every point of r that nothing
    // else covers therefore shows colour.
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
    // The outline strips are 10 pixels wide, so kOutline (5, 100) lies in the left one. The hole
    // spans 200..239 x 120..159, which contains kHole (220, 140).
    TBitmap g = kx::test::Solid(300, 200, clBlue);
    g.Canvas()->Brush.Color = kMagenta;
    g.Canvas()->FillRect(Rect(0, 0, 10, 200));
    g.Canvas()->FillRect(Rect(0, 0, 300, 10));
    g.Canvas()->FillRect(Rect(200, 120, 240, 160));
    return g;
}
// These points are relative to the grabbed area. Both screenshot tests put the skinned form at the
// area's top-left, so the glyph's coordinates and the shot's coordinates coincide.
const QPoint kOutline(5, 100), kHole(220, 140);
}  // namespace

TEST(SkinX11, SkinnedControlsScreenshot) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    // The area is the glyph's 300 x 200, so the shot covers exactly the skinned form.
    const QRect area(60, 60, 300, 200);
    // Aqua behind the form makes every pixel that the form's region leaves out show as aqua.
    TForm* behind = Backdrop(area, clAqua);
    auto* f = Create<TForm>(nullptr);
    // The skin form sizes its owner's client area from the glyph and shapes the window. The glyph
    // must be assigned before the form is shown and grabbed.
    auto* back = new TwqSkinForm(f);
    back->SetParent(f);
    back->Glyph()->Assign(Glyph());
    auto* button = new TwqSkinButton(f);
    button->SetParent(f);
    button->SetDivNum(3);
    // The strip holds three 40 x 30 frames with magenta 2 x 2 corners. With the mask set, those
    // corners show the glyph beneath, which is why (20, 20) reads blue.
    button->Skin()->Bitmap()->Assign(kx::test::Strip(3, 40, 30, true));
    button->SetMask(true);
    PlaceControl(button, Point(20, 20));
    auto* disabled = new TwqSkinButton(f);
    disabled->SetParent(f);
    disabled->SetDivNum(4);
    disabled->Skin()->Bitmap()->Assign(kx::test::Strip(4, 40, 30, true));
    disabled->SetMask(true);
    // Four frames and disabled, so the disabled frame 3 is shown. That is what (80, 30) checks.
    disabled->SetEnabled(false);
    PlaceControl(disabled, Point(70, 20));
    TwqSkinNumber* digits[2];
    for (int i = 0; i < 2; ++i) {
        digits[i] = new TwqSkinNumber(f);
        digits[i]->SetParent(f);
        // The strip holds ten 10 x 20 images. The two digits sit at x 130 and 142, and the checks
        // at x 133 and 145 fall inside each one.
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
    // The bar is 150 wide and the slider 20, leaving 130 of travel. Position 50 of 0..100 gives
    // slider left 50 * 130 / 100 = 65, and the check at 20 + 65 + 5 lands inside the slider. The
    // 6-high bar is centred in the 16-high control, covering rows 5..10, so row 8 at x 30 shows
    // lime.
    bar->BarSkin()->Bitmap()->Assign(kx::test::Solid(150, 6, clLime));
    bar->SetPosition(50);
    PlaceControl(bar, Point(20, 150));
    // Keeps the size the skin form gave the form and only moves it to the area's origin.
    f->SetBounds(area.x(), area.y(), f->Width(), f->Height());
    f->Show();
    WaitShown(f);

    QImage shot = GrabScreen(area);
    ASSERT_EQ(shot.size(), area.size());
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    EXPECT_TRUE(shot.save(KX_BUILD_DIR "/artifacts/skinned_controls.png", "PNG"));
    EXPECT_EQ(At(shot, kOutline.x(), kOutline.y()), clAqua);  // the window behind, through the outline
    EXPECT_EQ(At(shot, kHole.x(), kHole.y()), clAqua);        // and through the hole
    // Region runs never include a bitmap's last column, so column 299 of the 300-wide glyph is
    // outside the window.
    EXPECT_EQ(At(shot, 299, 100), clAqua);                    // the last column is never part of the shape
    EXPECT_EQ(At(shot, 150, 100), clBlue);                    // the glyph
    EXPECT_EQ(At(shot, 20, 20), clBlue);                      // the glyph through a button's magenta
    EXPECT_EQ(At(shot, 30, 30), FrameColour(0));
    EXPECT_EQ(At(shot, 80, 30), FrameColour(3));              // disabled frame
    EXPECT_EQ(At(shot, 133, 30), FrameColour(4));
    EXPECT_EQ(At(shot, 145, 30), FrameColour(2));
    EXPECT_EQ(At(shot, 20 + 65 + 5, 150 + 8), clRed);         // slider at (50 * 130 / 100)
    EXPECT_EQ(At(shot, 20 + 10, 150 + 8), clLime);
    // Every magenta pixel of the glyph and of the masked strips must be cut out of a window, so
    // none reaches the screen.
    EXPECT_FALSE(AnyMagenta(shot));
    f->Free();
    behind->Free();
}

namespace {
// The temporary directory is declared first so it exists before the path members that use it are
// initialised. The same bitmaps the in-process test builds are written out for the viewer process
// to load.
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

// Output is accumulated because "ready\n" may arrive split across reads. The wait ends false after
// 30 s or as soon as the process is no longer running.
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

// Finds the viewer's window by class name through the win layer and sends WM_CLOSE with a 5 s
// timeout. Returns false if no such window exists or the process does not finish within 30 s.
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
    // The arguments rebuild the in-process layout at the area's origin. The differences are a
    // three-frame disabled button and the digit values 7 and 12.
    viewer.start(QString::fromStdString(Viewer()),
                 {"--at", "400,300", "--form", QString::fromStdString(files.glyph), "--button",
                  QString::fromStdString(files.button + ",3,20,20"), "--button",
                  QString::fromStdString(files.button + ",3,70,20,disabled"), "--number",
                  QString::fromStdString(files.digits + ",10,7,130,25"), "--number",
                  QString::fromStdString(files.digits + ",10,12,142,25"), "--trackbar",
                  QString::fromStdString(files.bar + "," + files.slider + ",1,20,150,0,100,50")});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    // On failure the viewer's stderr is attached to the message.
    ASSERT_TRUE(WaitReady(viewer)) << viewer.readAllStandardError().toStdString();
    // The viewer reports ready before its paint necessarily reaches the server, so a short pump
    // follows.
    Pump(200);
    QImage shot = GrabScreen(area);
    EXPECT_EQ(At(shot, kOutline.x(), kOutline.y()), clAqua);
    EXPECT_EQ(At(shot, kHole.x(), kHole.y()), clAqua);
    EXPECT_EQ(At(shot, 150, 100), clBlue);
    EXPECT_EQ(At(shot, 20, 20), clBlue);  // through the button's magenta corner
    EXPECT_EQ(At(shot, 30, 30), FrameColour(0));
    // (71, 21) is inside the disabled button's magenta corner, which must show the glyph.
    EXPECT_EQ(At(shot, 71, 21), clBlue);
    EXPECT_EQ(At(shot, 90, 30), FrameColour(0));  // three frames: disabled shows the normal one
    EXPECT_EQ(At(shot, 133, 30), FrameColour(7));
    EXPECT_EQ(At(shot, 145, 30), FrameColour(0));  // 12 is outside 0..9: stays 0
    EXPECT_EQ(At(shot, 20 + 65 + 5, 150 + 8), clRed);
    QSize screen = QGuiApplication::primaryScreen()->size();
    // Checks the whole screen, so no window the viewer shows may leave any magenta visible.
    EXPECT_FALSE(AnyMagenta(GrabScreen(QRect(QPoint(0, 0), screen))));
    ASSERT_TRUE(CloseViewer(viewer));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    behind->Free();
}

TEST(SkinX11, ViewerNamesAFileItCannotLoad) {
    // Only DISPLAY is checked: the viewer runs as a child with xcb set in its environment, and
    // this process needs no X application of its own.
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
        // Puts the viewer's stderr into any failure message of this case.
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos);
    }
}

// ---- the default skin in kxskinview ------------------------------------------------
namespace {
// The trailing slash lets file names be appended directly.
const std::string kSkin0 = KX_BIN_DIR "/Skins/0/";

// Conversion to RGB32 makes pixel() return 0xFFRRGGBB for every source format, so comparisons with
// the shot only need alpha masked.
QImage ReadBmp(const std::string& path) {
    return QImage(QString::fromStdString(path), "BMP").convertToFormat(QImage::Format_RGB32);
}

bool Magenta(QRgb p) { return (p & 0xFFFFFF) == 0xFF00FF; }

// What the form must show, from Skin.ini and the bitmaps alone: the
// background inside its outline, and on it each visible control's frame
// inside that frame's shape.
QImage Expected(const std::string& skin, int kind, const std::map<std::string, int>& values, QRgb behind) {
    // Kinds 2 and 3 pick their own backgrounds. Any other kind, including the 9 used below, falls
    // back to Cambg.bmp.
    const char* file = kind == 2 ? "DVbg.bmp" : kind == 3 ? "TVbg.bmp" : "Cambg.bmp";
    QImage bg = ReadBmp(skin + file);
    QImage out(bg.size(), QImage::Format_RGB32);
    // Pixels outside every shape keep the colour of the window behind.
    out.fill(behind);
    // Mirrors the region rule: a pixel is in shape unless it is magenta or in its frame's last
    // column. For a 40-wide frame at left 80, x = 119 gives 39 < 39, which is false, so the pixel
    // is left out.
    auto inShape = [](const QImage& img, int x, int y, int left, int width) {
        return x - left < width - 1 && !Magenta(img.pixel(x, y));
    };
    for (int y = 0; y < bg.height(); ++y)
        for (int x = 0; x < bg.width(); ++x)
            if (inShape(bg, x, y, 0, bg.width())) out.setPixel(x, y, bg.pixel(x, y));
    CSEIniReader ini(skin + "Skin.ini");
    auto control = [&](const std::string& name, int frame) {
        std::string strip;
        // The entry's return value is used as the frame count of the strip whose file name it
        // fills in.
        int frames = ini.ReadSkinEntry("MainWnd", name + "Skin", strip);
        QImage img = ReadBmp(skin + strip);
        vcl::TPoint at = ini.ReadPoint("MainWnd", name + "Pos", vcl::Point(0, 0));
        const int w = img.width() / frames;
        for (int j = 0; j < img.height(); ++j)
            for (int i = 0; i < w; ++i) {
                const int x = at.X + i, y = at.Y + j;
                // Control pixels beyond the form, or outside the background's shape, are skipped.
                // The window's region comes from the background alone, so those pixels show what
                // is behind.
                if (x < 0 || y < 0 || x >= bg.width() || y >= bg.height() || !inShape(bg, x, y, 0, bg.width())) continue;
                // The last-column rule is applied per frame, using the frame's own left edge frame
                // * w. Out-of-shape control pixels leave the background pixel in place.
                if (inShape(img, frame * w + i, j, frame * w, w)) out.setPixel(x, y, img.pixel(frame * w + i, j));
            }
    };
    // Every button is expected in frame 0, its normal state. Kinds 3 and 2 add their own button
    // sets below.
    for (const char* n : {"WebBM", "HelpBM", "MinBM", "CloseBM", "StartBM", "StopBM", "SnapshotBM", "OpenDirBM", "BurnBM",
                          "OptionBM"})
        control(n, 0);
    if (kind == 3)
        for (const char* n : {"C0BM", "C1BM", "C2BM", "C3BM", "C4BM", "C5BM", "C6BM", "C7BM", "C8BM", "C9BM", "CSBM",
                              "CSetBM", "CPreBM", "CNextBM"})
            control(n, 0);
    if (kind == 2)
        for (const char* n : {"DPlayBM", "DForwardBM", "DBackwardBM"}) control(n, 0);
    std::vector<std::string> digits = {"HourNum1", "HourNum2", "ListChara1", "MinNum1", "MinNum2",
                                       "ListChara2", "SecNum1", "SecNum2", "VolNum"};
    if (kind == 2)
        for (const char* n : {"DHour1Num", "DHour2Num", "DListChara1", "DMin1Num", "DMin2Num", "DListChara2",
                              "DSec1Num", "DSec2Num"})
            digits.push_back(n);
    for (const std::string& n : digits) {
        // Defaults: ListChara images show 10, VolNum shows 7, and every other digit shows 0. The
        // values map overrides them, and the value is used directly as the frame index; for
        // example HourNum1 = 1 selects frame 1 of its strip.
        int v = n.find("ListChara") != std::string::npos ? 10 : n == "VolNum" ? 7 : 0;
        if (auto it = values.find(n); it != values.end()) v = it->second;
        control(n, v);
    }
    return out;
}

// Close returns -1 if the window is missing or the process did not end, -2 if it did not exit
// normally, and otherwise its exit code. stderr is read only after exit, so it holds everything
// the viewer wrote there.
struct RunningViewer {
    QProcess process;
    QByteArray err;
    bool Start(const QStringList& args) {
        process.start(QString::fromStdString(KX_BIN_DIR "/tools/kxskinview"), args);
        return process.waitForStarted(10000) && WaitReady(process);
    }
    int Close() {
        if (!CloseViewer(process)) return -1;
        err = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
};
}  // namespace

TEST(SkinX11, DefaultSkinShowsWhatSkinIniAndTheBitmapsSay) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    struct Case {
        int kind;
        const char* artifact;
        std::map<std::string, int> values;
    } cases[] = {{1, "skin0_camera.png", {{"HourNum1", 1}, {"MinNum1", 5}, {"SecNum2", 9}, {"VolNum", 14}}},
                 {2, "skin0_dv.png", {{"DHour2Num", 3}, {"DSec1Num", 4}, {"DMin2Num", 8}, {"VolNum", 0}}},
                 {3, "skin0_tv.png", {{"HourNum2", 2}, {"MinNum2", 6}, {"SecNum1", 7}}},
                 {9, nullptr, {{"SecNum1", 3}}}};
    const QRect area(40, 40, 480, 300);
    TForm* behind = Backdrop(area, clAqua);
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QStringList args{"--at", "40,40", "--skin", QString::fromStdString(kSkin0), "--kind", QString::number(c.kind)};
        for (const auto& [name, v] : c.values) args << "--value" << QString::fromStdString(name + "=" + std::to_string(v));
        RunningViewer viewer;
        ASSERT_TRUE(viewer.Start(args)) << viewer.process.readAllStandardError().toStdString();
        Pump(200);
        QImage shot = GrabScreen(area);
        if (c.artifact) {
            EXPECT_TRUE(shot.save(QString(KX_BUILD_DIR "/artifacts/") + c.artifact, "PNG"));
        }
        // Aqua expressed as RGB, the same colour as the backdrop.
        QImage want = Expected(kSkin0, c.kind, c.values, QColor(0, 255, 255).rgb());
        ASSERT_EQ(shot.size(), want.size());
        int wrong = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if ((shot.pixel(x, y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF) && wrong++ == 0) first = QPoint(x, y);
        EXPECT_EQ(wrong, 0) << "first at " << first.x() << "," << first.y();
        EXPECT_EQ(viewer.Close(), 0);
        // The default skin must load without the viewer writing anything to stderr.
        EXPECT_TRUE(viewer.err.isEmpty()) << viewer.err.toStdString();
    }
    behind->Free();
}

TEST(SkinX11, ABrokenSkinIsReportedAndTheFormStillShows) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> harm;
        const char* said;
    } cases[] = {
        {"missing bitmap", [](const std::string& d) { std::remove((d + "/start.bmp").c_str()); }, "StartBMSkin"},
        {"name outside the folder",
         [](const std::string& d) {
             // The copy goes to the skin folder's parent, so the file exists but the name now
             // escapes the folder. The viewer must still report the entry.
             kx::test::CopyFile(d + "/start.bmp", d + "/../start.bmp");
             std::string ini = kx::test::ReadFile(d + "/Skin.ini");
             // 21 is the length of "StartBMSkin=start.bmp", so the whole entry is replaced.
             ini.replace(ini.find("StartBMSkin=start.bmp"), 21, "StartBMSkin=../start.bmp");
             kx::test::WriteFile(d + "/Skin.ini", ini);
         },
         "StartBMSkin"},
        {"truncated bitmap",
         [](const std::string& d) {
             std::string bmp = kx::test::ReadFile(d + "/stop.bmp");
             // Keeps the first half of the file's bytes.
             kx::test::WriteFile(d + "/stop.bmp", bmp.substr(0, bmp.size() / 2));
         },
         "StopBMSkin"},
        {"no Skin.ini", [](const std::string& d) { std::remove((d + "/Skin.ini").c_str()); }, "Skin.ini"},
        {"not a number",
         [](const std::string& d) {
             std::string ini = kx::test::ReadFile(d + "/Skin.ini");
             // Replaces the 10-character key prefix so the value now begins with x and no longer
             // reads as a number.
             ini.replace(ini.find("StopBMPos="), 10, "StopBMPos=x");
             kx::test::WriteFile(d + "/Skin.ini", ini);
         },
         "StopBMPos"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh copy of the default skin, so damage from one case never carries
        // into the next.
        kx::test::TempDir dir;
        const std::string skin = dir / "skin";
        QDir().mkpath(QString::fromStdString(skin));
        for (const QString& f : QDir(QString::fromStdString(kSkin0)).entryList(QDir::Files))
            kx::test::CopyFile(kSkin0 + f.toStdString(), skin + "/" + f.toStdString());
        c.harm(skin);
        RunningViewer viewer;
        ASSERT_TRUE(viewer.Start({"--at", "40,40", "--skin", QString::fromStdString(skin), "--kind", "3"}))
            << viewer.process.readAllStandardError().toStdString();
        // The form must still appear despite the broken skin. The report goes to stderr and the
        // exit code stays 0.
        EXPECT_TRUE(win::FindWindowA("TSkinViewWnd", nullptr));
        EXPECT_EQ(viewer.Close(), 0);
        EXPECT_NE(viewer.err.indexOf(c.said), -1) << viewer.err.toStdString();
    }
}
