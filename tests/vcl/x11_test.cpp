// Tests that need a real X server: a screenshot of a sample dialog (kept under
// build/artifacts) and a window shaped by a bitmap region.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenu>
#include <QTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"
#include "testutil.h"
#include "uiscript_sample.h"
#include <algorithm>

using namespace vcl;

namespace {
// Returns false when DISPLAY is unset. The platform is forced to xcb before EnsureApplication
// because Qt picks its platform plugin when the application object is made. The final check turns
// the result false whenever the application in use runs on some other platform, so callers skip
// instead of grabbing from a screen that is not X11.
bool UseX11() {
    if (!getenv("DISPLAY")) return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EnsureApplication();
    return QGuiApplication::platformName() == "xcb";
}

// Waits up to 3 s for the native window to be exposed, then keeps pumping until 3.5 s have passed
// since the start. Every call therefore costs about 3.5 s, even when the window shows at once; an
// exposed window alone does not mean its pixels are on the server yet.
void WaitShown(QWidget* w) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000 && !(w->windowHandle() && w->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Let the first paint reach the server.
    while (t.elapsed() < 3500) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Window id 0 grabs from the whole desktop, so r is in global coordinates and the image holds
// whatever is on screen there, including other windows lying on top.
QImage GrabScreen(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}
}  // namespace

TEST(X11, SampleDialogScreenshot) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    // The 420x300 size set below is what the assertion after the grab expects the captured image
    // to measure.
    auto* f = Create<TForm>(nullptr);
    f->SetName("SampleWnd");
    f->SetCaption("Options");
    f->SetBorderStyle(bsDialog);
    f->SetBounds(40, 40, 420, 300);
    // Each control is created with f and then given a parent: the page control and the buttons sit
    // on the form, the rest on the first tab, and the tabs join pc through SetPageControl.
    auto* pc = new TPageControl(f);
    pc->SetParent(f);
    pc->SetBounds(8, 8, 404, 240);
    auto* page = new TTabSheet(f);
    page->SetCaption("Encode");
    page->SetPageControl(pc);
    auto* storage = new TTabSheet(f);
    storage->SetCaption("Storage");
    storage->SetPageControl(pc);
    auto* group = new TRadioGroup(f);
    group->SetParent(page);
    group->SetCaption("Encode format");
    group->SetBounds(8, 8, 200, 110);
    group->SetColumns(2);
    // Six items in two columns make three rows; SetItemIndex(4) is zero-based, so "Mpeg2" is the
    // one selected.
    for (const char* s : {"AVI", "WMV", "RM", "Mpeg1", "Mpeg2", "VCD"}) group->Items()->Add(s);
    group->SetItemIndex(4);
    auto* label = new TLabel(f);
    label->SetParent(page);
    label->SetBounds(220, 12, 60, 16);
    label->SetCaption("Capture:");
    auto* edit = new TEdit(f);
    edit->SetParent(page);
    edit->SetBounds(220, 32, 160, 22);
    edit->SetText("/home/user/Videos");
    auto* combo = new TComboBox(f);
    combo->SetParent(page);
    combo->SetStyle(csDropDownList);
    combo->SetBounds(220, 64, 160, 22);
    combo->Items()->Add("PAL");
    combo->SetItemIndex(0);
    auto* check = new TCheckBox(f);
    check->SetParent(page);
    check->SetBounds(8, 130, 260, 20);
    check->SetCaption("Disable preview when capture");
    check->SetChecked(true);
    auto* bar = new TProgressBar(f);
    bar->SetParent(page);
    bar->SetBounds(8, 160, 370, 16);
    bar->SetPosition(60);
    auto* ok = new TButton(f);
    ok->SetParent(f);
    ok->SetCaption("OK");
    ok->SetBounds(256, 262, 75, 25);
    auto* cancel = new TButton(f);
    cancel->SetParent(f);
    cancel->SetCaption("Cancel");
    cancel->SetBounds(337, 262, 75, 25);
    f->Show();
    WaitShown(f);

    // The grab starts at the form's client origin mapped to the screen, using the widget's own
    // size, so the shot covers the form and not its frame.
    QImage shot = GrabScreen(QRect(f->mapToGlobal(QPoint(0, 0)), f->size()));
    ASSERT_EQ(shot.size(), QSize(420, 300));
    // KX_BUILD_DIR is a string literal joined at compile time; mkpath also succeeds when the
    // folder already exists.
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    EXPECT_TRUE(shot.save(KX_BUILD_DIR "/artifacts/vcl_sample_dialog.png", "PNG"));
    // The form's face colour at a bare corner, and dark text somewhere on the OK button.
    EXPECT_EQ(QColor(shot.pixel(2, 296)), ColorToQColor(clBtnFace));
    // Scans exactly the OK button's bounds, x 256..330 and y 262..286. One pixel with grey below
    // 80 is enough to count as text.
    bool dark = false;
    for (int y = 262; y < 287; ++y)
        for (int x = 256; x < 331; ++x) dark |= qGray(shot.pixel(x, y)) < 80;
    EXPECT_TRUE(dark);
    // Free is called only after every check, so a failed ASSERT above leaves the form alive.
    f->Free();
}

TEST(X11, WindowShapedByABitmapRegion) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    auto* f = Create<TForm>(nullptr);
    f->SetBorderStyle(bsNone);
    f->SetColor(clRed);
    // The form is borderless, so its client area starts right at 300,300; the grab below uses that
    // rectangle directly instead of mapping it.
    f->SetBounds(300, 300, 60, 40);
    // Left half magenta (cut away), right half solid.
    TBitmap glyph;
    // Columns 0..29 get the fuchsia key colour passed to RegionFromBitmap, and columns 30..59 get
    // white. The pixels at x 10 and x 45 tested below fall one in each half.
    glyph.SetSize(60, 40);
    glyph.Canvas()->Brush.Color = clFuchsia;
    glyph.Canvas()->FillRect(Rect(0, 0, 30, 40));
    glyph.Canvas()->Brush.Color = clWhite;
    glyph.Canvas()->FillRect(Rect(30, 0, 60, 40));
    SetWindowRegion(f, RegionFromBitmap(glyph, clFuchsia));
    f->Show();
    WaitShown(f);
    // The grab holds only what is actually on screen, so the cut-away half shows whatever window
    // or background lies behind.
    QImage shot = GrabScreen(QRect(300, 300, 60, 40));
    ASSERT_EQ(shot.size(), QSize(60, 40));
    EXPECT_EQ(QColor(shot.pixel(45, 20)), QColor(255, 0, 0));  // inside the region: the form
    EXPECT_NE(QColor(shot.pixel(10, 20)), QColor(255, 0, 0));  // cut away: what lies behind
    f->Free();
}

// The scripted user drives a program of its own on the X server, as it drives Kestro.
TEST(X11, ScriptedUserDrivesAProgramAndReportsOnStderr) {
    // Only DISPLAY is checked here because the X work happens in a child process, which is given
    // QT_QPA_PLATFORM=xcb through its environment.
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
    kx::test::TempDir dir;
    // The extra close line ends the child's main form after the sample script, so the process can
    // exit and report a code.
    std::string script = std::string(sample::FullScript()) + "close SampleMain\n";
    kx::test::WriteFile(dir / "script.txt", script);
    // The child receives the script path through KX_UI_SCRIPT; the last argument bounds how long
    // the run may take.
    auto r = kx::test::RunProcess({std::string(KX_BUILD_DIR) + "/tests/kx_vcl_uiscript_sample"},
                                  {"KX_UI_SCRIPT=" + (dir / "script.txt"), "QT_QPA_PLATFORM=xcb"}, 120);
    // Attaches the child's whole stderr to any failure below.
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines;
    // Splits stderr at each newline; text after the last newline is dropped, so a final line
    // without one is never matched.
    size_t start = 0;
    for (size_t nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.err.substr(start, nl - start));
    auto has = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
    // The word anywhere in stderr fails the test, not just in a whole line.
    EXPECT_EQ(r.err.find("failed"), std::string::npos);
    // Each entry must equal a whole line exactly; extra spaces or a changed prefix make it miss.
    for (const char* l : {"ui-script: 4 ok click SampleMain.OptionsBM", "ui-script: 29 ok close SampleMain",
                          "ui-script: done", "ui-script: box Confirm | Delete the file? -> yes",
                          "ui-script: get SampleMain.NameED Text = new name",
                          "ui-script: get SampleMain.DeinterlaceCB Checked = 1", "sample: options closed 1 quality 2",
                          "sample: FormatCB change 1", "sample: ModeRG click 2", "sample: NameED exit new name",
                          "sample: DeleteMI click", "sample: folder /data/video", "sample: ended"})
        EXPECT_TRUE(has(l)) << l;
    // The client area in screen pixels, at the form's size.
    bool rect = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        // rfind with position 0 tests for the prefix. The size check keeps substr in range, and
        // the last 8 characters must be " 460 360", the width and the height.
        return l.rfind("ui-script: rect SampleMain ", 0) == 0 && l.size() > 8 && l.substr(l.size() - 8) == " 460 360";
    });
    EXPECT_TRUE(rect);
    // The change line must appear once, not merely at least once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "sample: FormatCB change 1"), 1);
}

namespace {
// Text pixels of an area, by colour: near black (enabled text) and the classic
// grey of disabled text (smoothed edges fall in neither).
struct TextInk {
    // Counts of pixels that look like enabled text (black) and like disabled text (grey).
    int black = 0, grey = 0;
};
// Both bounds are inclusive. QRect(14, 14, 72, 18) has right() 85 and bottom() 31, so it covers x
// 14..85 and y 14..31. Points outside the image are skipped, so the menu rectangles may reach past
// the shot's edge.
TextInk InkIn(const QImage& img, QRect area) {
    TextInk ink;
    const QColor want = ColorToQColor(clGrayText);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!img.valid(x, y)) continue;
            QColor c(img.pixel(x, y));
            // Near black means each channel is below 50.
            if (c.red() < 50 && c.green() < 50 && c.blue() < 50) ++ink.black;
            // Grey means each channel lies within 11 of clGrayText as converted by ColorToQColor.
            if (std::abs(c.red() - want.red()) < 12 && std::abs(c.green() - want.green()) < 12 &&
                std::abs(c.blue() - want.blue()) < 12)
                ++ink.grey;
        }
    return ink;
}
}  // namespace

// Disabled buttons and menu items read grey, also where the form sets its font's colour.
TEST(X11, DisabledButtonAndMenuItemTextIsGrey) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    auto* f = Create<TForm>(nullptr);
    f->SetBorderStyle(bsNone);
    f->SetBounds(60, 60, 200, 80);
    // An explicit black font colour is what the disabled controls must not inherit.
    f->Font()->SetColor(clBlack);
    auto* on = new TButton(f);
    on->SetParent(f);
    on->SetCaption("Apply");
    on->SetBounds(10, 10, 80, 26);
    auto* off = new TButton(f);
    off->SetParent(f);
    off->SetCaption("Apply");
    off->SetBounds(100, 10, 80, 26);
    off->SetEnabled(false);
    auto* check = new TCheckBox(f);
    check->SetParent(f);
    check->SetCaption("Enabled DirectAC3");
    check->SetBounds(10, 44, 180, 20);
    check->SetEnabled(false);
    f->Show();
    WaitShown(f);
    QImage shot = GrabScreen(QRect(f->mapToGlobal(QPoint(0, 0)), f->size()));
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    shot.save(KX_BUILD_DIR "/artifacts/vcl_disabled_controls.png", "PNG");
    // Each button area is its bounds inset by 4 px, leaving out the bevel. The check box area
    // starts 20 px in from the control's left edge.
    TextInk enabledInk = InkIn(shot, QRect(14, 14, 72, 18));
    TextInk disabledInk = InkIn(shot, QRect(104, 14, 72, 18));
    TextInk checkInk = InkIn(shot, QRect(30, 44, 160, 20));
    EXPECT_GT(enabledInk.black, 10);
    EXPECT_EQ(disabledInk.black, 0);
    EXPECT_GT(disabledInk.grey, 10);
    EXPECT_EQ(checkInk.black, 0);
    EXPECT_GT(checkInk.grey, 10);

    // The menu as it pops up, grabbed while it shows.
    auto* menu = new TPopupMenu(f);
    auto* play = new TMenuItem(menu);
    play->SetName("PlayMenu");
    play->SetCaption("Play");
    play->SetEnabled(false);
    menu->Items()->Add(play);
    auto* exit = new TMenuItem(menu);
    exit->SetName("Exit1");
    exit->SetCaption("Exit");
    menu->Items()->Add(exit);
    QImage menuShot;
    QRect playRect, exitRect;
    // Fires 300 ms in, while Popup is still running. It pumps 700 ms so the menu is drawn, then
    // records each item's rectangle inset by 2 px in menu coordinates, the same coordinates as the
    // grab. Items are matched by the names set through SetName. Closing the menu is what lets
    // Popup return. If no QMenu is the active popup, nothing is grabbed and the assertion after
    // Popup fails.
    QTimer::singleShot(300, [&] {
        auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!shown) return;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 700) QApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QAction* a : shown->actions()) {
            QRect r = shown->actionGeometry(a).adjusted(2, 2, -2, -2);
            if (a->objectName() == "PlayMenu") playRect = r;
            if (a->objectName() == "Exit1") exitRect = r;
        }
        menuShot = GrabScreen(QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size()));
        shown->close();
    });
    // The assertion right after relies on Popup not returning until the menu has closed.
    menu->Popup(300, 300);
    ASSERT_FALSE(menuShot.isNull()) << "the menu did not pop up";
    menuShot.save(KX_BUILD_DIR "/artifacts/vcl_disabled_menu.png", "PNG");
    TextInk playInk = InkIn(menuShot, playRect);
    TextInk exitInk = InkIn(menuShot, exitRect);
    EXPECT_GT(exitInk.black, 5);
    EXPECT_EQ(playInk.black, 0);
    EXPECT_GT(playInk.grey, 5);
    f->Free();
}

// A font this system lacks ("Impact" on Debian) falls back to a sans-serif
// family that writes Latin, never to a symbol font.
TEST(X11, MissingFontFallsBackToASans) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    auto* f = Create<TForm>(nullptr);
    auto* title = new TLabel(f);
    title->SetParent(f);
    title->SetCaption("Tovana Capture");
    // Covers a family named in the test's own comment as absent on Debian, a name that does not
    // exist, and two other requested families.
    for (const char* name : {"Impact", "No Such Font 1234", "MS Sans Serif", "Tahoma"}) {
        SCOPED_TRACE(name);
        title->Font()->SetName(name);
        title->Font()->SetSize(20);
        // QFontInfo reports the family actually matched for the widget's font, not the name that
        // was asked for.
        QFontInfo info(title->Widget()->font());
        EXPECT_TRUE(QFontDatabase::hasFamily(info.family())) << info.family().toStdString();
        EXPECT_TRUE(QFontDatabase::writingSystems(info.family()).contains(QFontDatabase::Latin))
            << info.family().toStdString();
        // A family name containing "Math" counts as the symbol font the test rules out.
        EXPECT_FALSE(info.family().contains("Math")) << info.family().toStdString();
    }
    // A family the system has stays as it is.
    title->Font()->SetName("DejaVu Serif");
    // This holds only on a system where DejaVu Serif is installed.
    EXPECT_EQ(QFontInfo(title->Widget()->font()).family(), "DejaVu Serif");
    f->Free();
}

// A window that a refresh shows again while a modal dialog runs stays below it.
TEST(X11, ModalDialogStaysAboveTheWindowThatRefreshes) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    auto* owner = Create<TForm>(nullptr);
    owner->SetBorderStyle(bsNone);
    // The point checked later, 250,210, lies inside both this form and the dialog, which spans
    // 150..349 by 150..269.
    owner->SetBounds(100, 100, 400, 300);
    owner->Show();
    WaitShown(owner);
    auto* dialog = Create<TForm>(nullptr);
    dialog->SetBorderStyle(bsNone);
    dialog->SetBounds(150, 150, 200, 120);
    QWidget* onTop = nullptr;
    // Runs inside ShowModal's loop. Each WaitShown costs about 3.5 s, so the test takes several
    // seconds. Setting the modal result is what makes ShowModal return mrOk.
    QTimer::singleShot(300, [&] {
        WaitShown(dialog);
        owner->Hide();  // the main window's refresh hides and shows it
        owner->Show();
        WaitShown(owner);
        // topLevelAt gives the top-level widget that is topmost at that point; after the owner is
        // shown again, it must still be the dialog.
        onTop = QApplication::topLevelAt(QPoint(250, 210));
        dialog->SetModalResult(mrOk);
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_EQ(onTop, static_cast<QWidget*>(dialog));
    dialog->Free();
    owner->Free();
}
