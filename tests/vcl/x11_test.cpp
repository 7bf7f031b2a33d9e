// Tests that need a real X server: a screenshot of a sample dialog (kept under
// build/artifacts) and a window shaped by a bitmap region.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"
#include "testutil.h"
#include "uiscript_sample.h"
#include <algorithm>

using namespace vcl;

namespace {
bool UseX11() {
    if (!getenv("DISPLAY")) return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EnsureApplication();
    return QGuiApplication::platformName() == "xcb";
}

void WaitShown(QWidget* w) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000 && !(w->windowHandle() && w->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Let the first paint reach the server.
    while (t.elapsed() < 3500) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QImage GrabScreen(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}
}  // namespace

TEST(X11, SampleDialogScreenshot) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    auto* f = Create<TForm>(nullptr);
    f->SetName("SampleWnd");
    f->SetCaption("Options");
    f->SetBorderStyle(bsDialog);
    f->SetBounds(40, 40, 420, 300);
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

    QImage shot = GrabScreen(QRect(f->mapToGlobal(QPoint(0, 0)), f->size()));
    ASSERT_EQ(shot.size(), QSize(420, 300));
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    EXPECT_TRUE(shot.save(KX_BUILD_DIR "/artifacts/vcl_sample_dialog.png", "PNG"));
    // The form's face colour at a bare corner, and dark text somewhere on the OK button.
    EXPECT_EQ(QColor(shot.pixel(2, 296)), ColorToQColor(clBtnFace));
    bool dark = false;
    for (int y = 262; y < 287; ++y)
        for (int x = 256; x < 331; ++x) dark |= qGray(shot.pixel(x, y)) < 80;
    EXPECT_TRUE(dark);
    f->Free();
}

TEST(X11, WindowShapedByABitmapRegion) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    auto* f = Create<TForm>(nullptr);
    f->SetBorderStyle(bsNone);
    f->SetColor(clRed);
    f->SetBounds(300, 300, 60, 40);
    // Left half magenta (cut away), right half solid.
    TBitmap glyph;
    glyph.SetSize(60, 40);
    glyph.Canvas()->Brush.Color = clFuchsia;
    glyph.Canvas()->FillRect(Rect(0, 0, 30, 40));
    glyph.Canvas()->Brush.Color = clWhite;
    glyph.Canvas()->FillRect(Rect(30, 0, 60, 40));
    SetWindowRegion(f, RegionFromBitmap(glyph, clFuchsia));
    f->Show();
    WaitShown(f);
    QImage shot = GrabScreen(QRect(300, 300, 60, 40));
    ASSERT_EQ(shot.size(), QSize(60, 40));
    EXPECT_EQ(QColor(shot.pixel(45, 20)), QColor(255, 0, 0));  // inside the region: the form
    EXPECT_NE(QColor(shot.pixel(10, 20)), QColor(255, 0, 0));  // cut away: what lies behind
    f->Free();
}

// The scripted user drives a program of its own on the X server, as it drives Kestro.
TEST(X11, ScriptedUserDrivesAProgramAndReportsOnStderr) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
    kx::test::TempDir dir;
    std::string script = std::string(sample::FullScript()) + "close SampleMain\n";
    kx::test::WriteFile(dir / "script.txt", script);
    auto r = kx::test::RunProcess({std::string(KX_BUILD_DIR) + "/tests/kx_vcl_uiscript_sample"},
                                  {"KX_UI_SCRIPT=" + (dir / "script.txt"), "QT_QPA_PLATFORM=xcb"}, 120);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.err.substr(start, nl - start));
    auto has = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
    EXPECT_EQ(r.err.find("failed"), std::string::npos);
    for (const char* l : {"ui-script: 4 ok click SampleMain.OptionsBM", "ui-script: 29 ok close SampleMain",
                          "ui-script: done", "ui-script: box Confirm | Delete the file? -> yes",
                          "ui-script: get SampleMain.NameED Text = new name",
                          "ui-script: get SampleMain.DeinterlaceCB Checked = 1", "sample: options closed 1 quality 2",
                          "sample: FormatCB change 1", "sample: ModeRG click 2", "sample: NameED exit new name",
                          "sample: DeleteMI click", "sample: folder /data/video", "sample: ended"})
        EXPECT_TRUE(has(l)) << l;
    // The client area in screen pixels, at the form's size.
    bool rect = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("ui-script: rect SampleMain ", 0) == 0 && l.size() > 8 && l.substr(l.size() - 8) == " 460 360";
    });
    EXPECT_TRUE(rect);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "sample: FormatCB change 1"), 1);
}
