/*
 * Checks the image list, the tool bar, the speed button and the status bar on top of Qt widgets. A
 * strip bitmap is cut into square images, and tool buttons are placed left to right on a bar
 * aligned to the top. A status bar with AutoHint shows the text after the bar in a control's hint
 * when Qt delivers a status-tip event.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QStatusTipEvent>

#include "vcl/buttons.h"
#include "vcl/forms.h"

using namespace vcl;

// The strip is 48 wide and 16 high, so each Add cuts 48 / 16 = 3 images. Only the middle cell (x
// 16 to 31) is filled red, so image 1 is red. AddMasked starts at index 3, and the unfilled cell
// there is made transparent against clBlack. Index 9 is past the count of 6, so it gives a null
// icon.
TEST(Buttons, ImageListCutsStripsIntoImages) {
    TImageList list(nullptr);
    TBitmap strip;
    strip.SetSize(48, 16);
    strip.Canvas()->Brush.Color = clRed;
    strip.Canvas()->FillRect(Rect(16, 0, 32, 16));
    EXPECT_EQ(list.Add(strip), 0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.AddMasked(strip, clBlack), 3);
    EXPECT_EQ(list.Count(), 6);
    QImage second = list.Icon(1).pixmap(16, 16).toImage();
    EXPECT_EQ(QColor(second.pixel(8, 8)), QColor(255, 0, 0));
    QImage masked = list.Icon(3).pixmap(16, 16).toImage();
    EXPECT_EQ(qAlpha(masked.pixel(8, 8)), 0);
    EXPECT_TRUE(list.Icon(9).isNull());
}

TEST(Buttons, ToolBarLaysOutItsButtonsInOrderAndTheyClick) {
    TForm* form = Create<TForm>(nullptr);
    form->SetBounds(0, 0, 400, 200);
    auto* bar = new TToolBar(form);
    bar->SetParent(form);
    EXPECT_EQ(bar->Width(), 400);  // aligned to the top
    std::vector<TToolButton*> buttons;
    int clicks = 0;
    for (auto style : {tbsDropDown, tbsSeparator, tbsButton}) {
        auto* b = new TToolButton(form);
        b->SetCaption("b");
        b->SetStyle(style);
        b->OnClick = [&](TObject*) { ++clicks; };
        b->SetParent(bar);
        buttons.push_back(b);
    }
    EXPECT_EQ(buttons[0]->Left(), 0);
    EXPECT_EQ(buttons[1]->Left(), buttons[0]->Width());
    // The separator is 8 wide rather than a button's width, so the third button starts at the
    // drop-down button's width plus 8.
    EXPECT_EQ(buttons[2]->Left(), buttons[0]->Width() + 8);
    buttons[2]->click();
    EXPECT_EQ(clicks, 1);

    auto* speed = new TSpeedButton(form);
    speed->SetParent(form);
    speed->SetCaption("Refurbish ");
    speed->OnClick = [&](TObject*) { clicks += 10; };
    speed->click();
    EXPECT_EQ(clicks, 11);
    form->Free();
}

TEST(Buttons, StatusBarShowsTheLongHintOfTheControlUnderTheMouse) {
    TForm* form = Create<TForm>(nullptr);
    auto* status = new TStatusBar(form);
    status->SetParent(form);
    status->SetAutoHint(true);
    status->SetSimpleText("ready");
    auto* b = new TSpeedButton(form);
    b->SetParent(form);
    b->SetHint("Delete|Delete the chosen tasks");
    EXPECT_EQ(b->toolTip(), "Delete");
    QStatusTipEvent tip(b->statusTip());
    QApplication::sendEvent(b, &tip);  // Qt passes it up to the form
    EXPECT_EQ(status->text(), "Delete the chosen tasks");
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(b, &none);
    EXPECT_EQ(status->text(), "ready");
    form->Free();
}
