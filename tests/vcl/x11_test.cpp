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
