/*
 * Drives the standard controls both from code and through simulated user input, and checks the
 * VCL's event rules on Qt widgets. It covers which changes raise OnChange or OnClick, how key
 * presses are filtered, how ranges clamp, and how menus, pages, alignment and bounds behave.
 * ControlsTest makes a 300x200 form for each test and places controls with the form as both owner
 * and parent. It sends key events straight to a widget, and it frees the form at the end, which
 * frees what the form owns.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTabBar>
#include <chrono>
#include <thread>

#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

using namespace vcl;

namespace {
struct ControlsTest : ::testing::Test {
    void SetUp() override {
        form = Create<TForm>(nullptr);
        form->SetBounds(0, 0, 300, 200);
    }
    void TearDown() override { form->Free(); }
    // sendEvent delivers the press at once, so its effects can be checked on return. text is what
    // the widget would insert, and it is empty for navigation keys.
    void Key(QWidget* w, int key, const QString& text) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &e);
    }
    template <class T>
    T* Place() {
        auto* c = new T(form);
        c->SetParent(form);
        return c;
    }
    TForm* form = nullptr;
};
}  // namespace

// Items a, b and c. Code sets index 1, and then caption "c" selects index 2. Deleting item 0
// raises nothing either, so changes stays 0.
TEST_F(ControlsTest, ComboBoxChangesOnlyForTheUser) {
    auto* cb = Place<TComboBox>();
    cb->SetStyle(csDropDownList);
    int changes = 0;
    cb->OnChange = [&](TObject*) { ++changes; };
    cb->Items()->Add("a");
    cb->Items()->Add("b");
    cb->Items()->Add("c");
    EXPECT_EQ(cb->ItemIndex(), -1);
    cb->SetItemIndex(1);
    cb->SetCaption("c");
    EXPECT_EQ(cb->ItemIndex(), 2);
    cb->Items()->Delete(0);
    EXPECT_EQ(changes, 0);
    // The user steps with the keyboard: one OnChange per choice.
    cb->SetItemIndex(0);
    Key(cb, Qt::Key_Down, {});
    EXPECT_EQ(cb->ItemIndex(), 1);
    EXPECT_EQ(changes, 1);

    // The editable style takes its text from the line edit. The caption set in code raises
    // nothing. The typed x is appended to give "codex" and raises OnChange once.
    auto* editable = Place<TComboBox>();
    editable->SetStyle(csDropDown);
    editable->SetStyle(csDropDown);
    int edits = 0;
    editable->OnChange = [&](TObject*) { ++edits; };
    editable->SetCaption("code");
    EXPECT_EQ(edits, 0);
    Key(editable->lineEdit(), Qt::Key_X, "x");
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(editable->Caption(), "codex");
}

// The filter zeroes every key except digits and backspace (8). From "12", the x is dropped, the 3
// gives "123" and the backspace gives "12" again; each change logs the text.
TEST_F(ControlsTest, EditChangesOnAnyChangeAndKeyPressCanDropKeys) {
    auto* ed = Place<TEdit>();
    std::vector<std::string> seen;
    ed->OnChange = [&](TObject*) { seen.push_back(ed->Text()); };
    ed->SetText("12");
    ed->SetText("12");  // no change, no event
    EXPECT_EQ(seen, (std::vector<std::string>{"12"}));
    // Only digits and backspace pass, as the time edits of the options dialog want.
    ed->OnKeyPress = [](TObject*, char& key) {
        if (!((key >= '0' && key <= '9') || key == 8)) key = 0;
    };
    ed->setCursorPosition(2);
    Key(ed, Qt::Key_X, "x");
    Key(ed, Qt::Key_3, "3");
    Key(ed, Qt::Key_Backspace, QString(QChar(8)));
    EXPECT_EQ(seen, (std::vector<std::string>{"12", "123", "12"}));
    // A handler may swap the key.
    ed->OnKeyPress = [](TObject*, char& key) {
        if (key == 'a') key = 'b';
    };
    Key(ed, Qt::Key_A, "a");
    EXPECT_EQ(ed->Text(), "12b");

    // With MaxLength 4 the 4 gets in to make "12b4" and the 5 is held back. Because ReadOnly is
    // set first, the 6 stays out after MaxLength 0.
    ed->SetMaxLength(4);
    ed->OnKeyPress = nullptr;
    Key(ed, Qt::Key_4, "4");
    Key(ed, Qt::Key_5, "5");
    EXPECT_EQ(ed->Text(), "12b4");
    ed->SetReadOnly(true);
    ed->SetMaxLength(0);
    Key(ed, Qt::Key_6, "6");
    EXPECT_EQ(ed->Text(), "12b4");
    ed->SetTag(1);
    EXPECT_EQ(ed->Tag(), 1);
}

// Focus events come from Qt, so the form must be shown and active and the events processed. The
// log must show a's exit before b's enter.
TEST_F(ControlsTest, EditEnterAndExitFollowTheFocus) {
    form->Show();
    auto* a = Place<TEdit>();
    auto* b = Place<TEdit>();
    std::vector<std::string> log;
    a->OnEnter = [&](TObject*) { log.push_back("enter a"); };
    a->OnExit = [&](TObject*) { log.push_back("exit a"); };
    b->OnEnter = [&](TObject*) { log.push_back("enter b"); };
    QApplication::setActiveWindow(form);
    QApplication::processEvents();
    a->SetFocus();
    b->SetFocus();
    QApplication::processEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a", "enter b"}));
}

// SetChecked raises OnClick only on a real change, so true, true, false gives 2 clicks. The user's
// click checks the box and makes 3.
TEST_F(ControlsTest, CheckAndRadioClickAlsoOnChangesInCode) {
    auto* box = Place<TCheckBox>();
    int boxClicks = 0;
    box->OnClick = [&](TObject*) { ++boxClicks; };
    box->SetChecked(true);
    box->SetChecked(true);
    box->SetChecked(false);
    EXPECT_EQ(boxClicks, 2);
    box->click();  // the user
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(boxClicks, 3);

    auto* panel = Place<TPanel>();
    auto* r1 = new TRadioButton(form);
    auto* r2 = new TRadioButton(form);
    r1->SetParent(panel);
    r2->SetParent(panel);
    std::vector<std::string> clicks;
    r1->OnClick = [&](TObject*) { clicks.push_back("r1"); };
    r2->OnClick = [&](TObject*) { clicks.push_back("r2"); };
    r1->SetChecked(true);
    r2->SetChecked(true);  // unchecks r1 without a click for it
    EXPECT_FALSE(r1->Checked());
    r2->SetChecked(false);  // none checked is allowed; unchecking clicks nothing
    EXPECT_FALSE(r2->Checked());
    r1->click();
    r1->click();  // already checked: no change, no click
    EXPECT_EQ(clicks, (std::vector<std::string>{"r1", "r2", "r1"}));

    // SetItemIndex in code raises OnClick once. A click on button 0 sets ItemIndex to 0 and raises
    // it again. Index -1 unchecks every button without a click.
    auto* group = Place<TRadioGroup>();
    for (const char* s : {"AVI", "WMV", "DVD"}) group->Items()->Add(s);
    int groupClicks = 0;
    group->OnClick = [&](TObject*) { ++groupClicks; };
    group->SetItemIndex(2);
    EXPECT_EQ(groupClicks, 1);
    EXPECT_TRUE(group->Buttons(2)->Checked());
    group->Buttons(0)->click();
    EXPECT_EQ(group->ItemIndex(), 0);
    EXPECT_EQ(groupClicks, 2);
    group->SetItemIndex(-1);
    EXPECT_EQ(groupClicks, 2);
    EXPECT_FALSE(group->Buttons(0)->Checked());
}

TEST_F(ControlsTest, ExceptionInCodeDrivenHandlerReachesTheCaller) {
    auto* box = Place<TCheckBox>();
    box->OnClick = [](TObject*) { throw Exception("from the handler"); };
    EXPECT_THROW(box->SetChecked(true), Exception);
}

// With interval 0 the timer is enabled but not running, and toggling Enabled does not start it.
// Enabling an enabled timer, or setting the same interval, keeps the running countdown, so 100 ms
// later less than 9950 ms remain. Only disable and enable starts it again near 10000.
TEST_F(ControlsTest, TimerWithIntervalZeroStaysStoppedAndEnablingTwiceDoesNotRestart) {
    auto* t = new TTimer(form);
    int ticks = 0;
    t->OnTimer = [&](TObject*) { ++ticks; };
    t->SetInterval(0);
    EXPECT_TRUE(t->Enabled());
    EXPECT_FALSE(t->Running());
    t->SetEnabled(false);
    t->SetEnabled(true);
    EXPECT_FALSE(t->Running());
    QApplication::processEvents();
    EXPECT_EQ(ticks, 0);

    t->SetInterval(10000);
    EXPECT_TRUE(t->Running());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t->SetEnabled(true);
    t->SetInterval(10000);
    EXPECT_LT(t->RemainingTime(), 9950);  // still counting from the first start
    t->SetEnabled(false);
    t->SetEnabled(true);
    EXPECT_GT(t->RemainingTime(), 9950);  // disable and enable restarts
}

// The 1 ms timer disables itself on its third tick. The loop pumps events until then, and the 10 s
// deadline makes a stuck timer fail the test instead of hanging it.
TEST_F(ControlsTest, TimerRunsItsHandler) {
    auto* t = new TTimer(form);
    t->SetInterval(1);
    int ticks = 0;
    t->OnTimer = [&](TObject*) {
        if (++ticks == 3) t->SetEnabled(false);
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t->Enabled() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(ticks, 3);
}

// Position is clamped to Min..Max, which defaults to 0..100: 150 becomes 100 and -5 becomes 0.
// Lowering Max to 50 pulls 80 down to 50, and raising Min to 60 lifts it to 60. StepBy 10 from 95
// stops at 100.
TEST_F(ControlsTest, ProgressBarClamps) {
    auto* pb = Place<TProgressBar>();
    pb->SetPosition(150);
    EXPECT_EQ(pb->Position(), 100);
    EXPECT_EQ(pb->value(), 100);
    pb->SetPosition(-5);
    EXPECT_EQ(pb->Position(), 0);
    pb->SetPosition(80);
    pb->SetMax(50);
    EXPECT_EQ(pb->Position(), 50);
    pb->SetMin(60);
    EXPECT_EQ(pb->Position(), 60);
    pb->SetMin(0);
    pb->SetMax(100);
    pb->SetPosition(95);
    pb->StepBy(10);
    EXPECT_EQ(pb->Position(), 100);
}

// Associating the edit writes the position 0 into it. Stepping down at Min stays at 0. Without
// Wrap, 22 plus two steps stops at 23; with Wrap, one more step goes to Min. With Thousands, 1234
// shows as 1,234.
TEST_F(ControlsTest, UpDownStepsWithinItsRangeAndWritesItsEdit) {
    auto* ed = Place<TEdit>();
    auto* ud = Place<TUpDown>();
    ud->SetMin(0);
    ud->SetMax(23);
    ud->SetThousands(false);
    ud->SetAssociate(ed);
    EXPECT_EQ(ed->Text(), "0");
    ud->Step(btPrev);
    EXPECT_EQ(ud->Position(), 0);
    ud->SetPosition(22);
    ud->Step(btNext);
    ud->Step(btNext);
    EXPECT_EQ(ed->Text(), "23");
    ud->SetWrap(true);
    ud->Step(btNext);
    EXPECT_EQ(ed->Text(), "0");
    ed->SetText("17");  // the position follows the edit
    EXPECT_EQ(ud->Position(), 17);
    ud->SetMax(5000);
    ud->SetThousands(true);
    ud->SetPosition(1234);
    EXPECT_EQ(ed->Text(), "1,234");
}

// Text set in code keeps all 5 characters. After clearing, the typed 1 and the paste of 98765
// leave room for 2 more, giving "198", and the 4 then changes nothing. The clear, the 1 and the
// paste make 3 changes.
TEST_F(ControlsTest, MaxLengthHoldsBackTheUserOnly) {
    auto* ed = Place<TEdit>();
    ed->SetMaxLength(3);
    ed->SetText("12345");  // text set in code stays whole
    EXPECT_EQ(ed->Text(), "12345");
    int changes = 0;
    ed->OnChange = [&](TObject*) { ++changes; };
    ed->SetText("");
    Key(ed, Qt::Key_1, "1");
    ed->insert("98765");  // a paste: what fits
    EXPECT_EQ(ed->Text(), "198");
    Key(ed, Qt::Key_4, "4");  // full: the key changes nothing
    EXPECT_EQ(ed->Text(), "198");
    EXPECT_EQ(changes, 3);
}

// Narrowing the range clamps Position to 320 but leaves the edit showing 999. A later SetPosition
// clamps 1013 to 320 and does write it into the edit.
TEST_F(ControlsTest, UpDownRangeLeavesTheEditsText) {
    auto* ed = Place<TEdit>();
    auto* ud = Place<TUpDown>();
    ud->SetThousands(false);
    ud->SetMax(960);
    ud->SetMin(176);
    ud->SetPosition(512);
    ud->SetAssociate(ed);
    ed->SetText("999");  // typed beyond the range; the exit rule of the form decides
    ud->SetMax(320);
    ud->SetMin(160);
    EXPECT_EQ(ed->Text(), "999");
    EXPECT_EQ(ud->Position(), 320);
    ud->SetPosition(1013);
    EXPECT_EQ(ed->Text(), "320");
}

// Column captions are mirrored in Qt's header, and the sub-items fill columns 1 and 2 of the row.
// OnChange counts only ctState, which SetItemIndex raises once. Deleting the selected row clears
// Selected, and Item out of range throws EListError.
TEST_F(ControlsTest, ListViewInReportStyle) {
    auto* lv = Place<TListView>();
    for (const char* c : {"Name", "Free space( MB )", "Total size( MB )"}) lv->Columns()->Add()->SetCaption(c);
    ASSERT_EQ(lv->Columns()->Count(), 3);
    EXPECT_EQ(lv->Columns()->Items(1)->Caption(), "Free space( MB )");
    EXPECT_EQ(lv->headerItem()->text(2), "Total size( MB )");
    int changes = 0;
    lv->OnChange = [&](TObject*, TListItem*, TItemChange c) { changes += c == ctState; };
    for (int i = 0; i < 3; ++i) {
        TListItem* it = lv->Items()->Add();
        it->SetCaption("C" + std::to_string(i));
        it->SubItems()->Add(std::to_string(i * 10));
        it->SubItems()->Add(std::to_string(i * 100));
    }
    EXPECT_EQ(lv->Items()->Count(), 3);
    EXPECT_EQ(lv->topLevelItem(2)->text(2), "200");
    EXPECT_EQ(lv->Selected(), nullptr);
    lv->SetItemIndex(1);
    EXPECT_EQ(lv->Selected(), lv->Items()->Item(1));
    EXPECT_EQ(changes, 1);
    // Rows exchanged through their properties, as a column sort does.
    TListItem* a = lv->Items()->Item(0);
    a->SetCaption("Z");
    a->SubItems()->SetStrings(1, "9");
    EXPECT_EQ(lv->topLevelItem(0)->text(0), "Z");
    EXPECT_EQ(lv->topLevelItem(0)->text(2), "9");
    lv->Items()->Delete(1);
    EXPECT_EQ(lv->Items()->Count(), 2);
    EXPECT_EQ(lv->Selected(), nullptr);
    EXPECT_THROW(lv->Items()->Item(5), EListError);
    lv->Clear();
    EXPECT_EQ(lv->topLevelItemCount(), 0);
}

// Hiding tab 0 shifts tab indices but not page indices, so page 1 has TabIndex 0 and PageIndex 1.
// Activating a page in code raises nothing. Setting the tab bar's index raises OnChange once.
// Freeing a page takes it out of the control.
TEST_F(ControlsTest, PageControlHidesTabsAndRaisesChangeOnlyForTheUser) {
    auto* pc = Place<TPageControl>();
    TTabSheet* pages[3];
    for (int i = 0; i < 3; ++i) {
        pages[i] = new TTabSheet(form);
        pages[i]->SetCaption("P" + std::to_string(i));
        pages[i]->SetPageControl(pc);
    }
    int changes = 0;
    pc->OnChange = [&](TObject*) { ++changes; };
    EXPECT_EQ(pc->PageCount(), 3);
    EXPECT_EQ(pc->tabText(1), "P1");
    pages[0]->SetTabVisible(false);
    EXPECT_FALSE(pc->isTabVisible(0));
    EXPECT_EQ(pages[1]->TabIndex(), 0);
    EXPECT_EQ(pages[1]->PageIndex(), 1);
    pc->SetActivePage(pages[2]);
    EXPECT_EQ(pc->ActivePage(), pages[2]);
    EXPECT_EQ(changes, 0);
    pc->tabBar()->setCurrentIndex(1);  // as the user's tab click
    EXPECT_EQ(pc->ActivePageIndex(), 1);
    EXPECT_EQ(changes, 1);
    // A control on a page has the page as parent.
    auto* b = new TButton(form);
    b->SetParent(pages[1]);
    EXPECT_EQ(pages[1]->ControlCount(), 1);
    pages[2]->Free();
    EXPECT_EQ(pc->PageCount(), 2);
}

// Auto-check radio items keep one checked, so checking ch2 unchecks ch1. PopupHook takes the place
// of the real popup: it receives the coordinates and returns the item to click. That item's
// OnClick and auto-check then run, and a disabled item does nothing. The hook is static, so it is
// reset to null before the test goes on.
TEST_F(ControlsTest, PopupMenuItemsBehaveAsTheVcl) {
    auto* menu = new TPopupMenu(form);
    auto add = [&](TMenuItem* parent, const char* name, const char* caption) {
        auto* i = new TMenuItem(form);
        i->SetName(name);
        i->SetCaption(caption);
        parent->Add(i);
        return i;
    };
    TMenuItem* about = add(menu->Items(), "About1", "About");
    add(menu->Items(), "N1", "-");
    TMenuItem* full = add(menu->Items(), "FullScreen1", "Full Screen");
    TMenuItem* hidden = add(menu->Items(), "Hidden1", "Hidden");
    hidden->SetVisible(false);
    TMenuItem* channels = add(menu->Items(), "ChannellistMenu", "Channel list");
    std::vector<TMenuItem*> ch;
    for (int i = 0; i < 3; ++i) {
        TMenuItem* c = new TMenuItem(channels);
        c->SetAutoCheck(true);
        c->SetRadioItem(true);
        c->SetTag(i);
        c->SetCaption("ch" + std::to_string(i));
        channels->Add(c);
        ch.push_back(c);
    }
    ch[1]->SetChecked(true);
    ch[2]->SetChecked(true);
    EXPECT_FALSE(ch[1]->Checked());

    int aboutClicks = 0;
    about->OnClick = [&](TObject*) { ++aboutClicks; };
    intptr_t tuned = -1;
    for (auto* c : ch) c->OnClick = [&](TObject* s) { tuned = static_cast<TMenuItem*>(s)->Tag(); };
    full->SetAutoCheck(false);

    // A scripted choice goes through Click after the menu has closed.
    TMenuItem* choose = ch[0];
    std::pair<int, int> where;
    TPopupMenu::PopupHook = [&](TPopupMenu*, int x, int y) {
        where = {x, y};
        return choose;
    };
    menu->Popup(40, 50);
    EXPECT_EQ(where, std::make_pair(40, 50));
    EXPECT_EQ(tuned, 0);
    EXPECT_TRUE(ch[0]->Checked());
    EXPECT_FALSE(ch[2]->Checked());
    choose = about;
    about->SetEnabled(false);
    menu->Popup(0, 0);
    EXPECT_EQ(aboutClicks, 0);  // a disabled item does nothing
    TPopupMenu::PopupHook = nullptr;

    // What Qt shows: the separator, no hidden item, a sub-menu of radio items.
    std::unique_ptr<QMenu> q(menu->BuildMenu());
    auto acts = q->actions();
    ASSERT_EQ(acts.size(), 4);
    EXPECT_TRUE(acts[1]->isSeparator());
    EXPECT_FALSE(acts[0]->isEnabled());
    ASSERT_NE(acts[3]->menu(), nullptr);
    EXPECT_TRUE(acts[3]->menu()->actions()[0]->isChecked());
    EXPECT_NE(acts[3]->menu()->actions()[0]->actionGroup(), nullptr);

    // Freeing an item takes it out of its parent; Clear frees the sub-items.
    hidden->Free();
    // Five items less Hidden leave four.
    EXPECT_EQ(menu->Items()->Count(), 4);
    channels->Clear();
    EXPECT_EQ(channels->Count(), 0);
}

// Caption keeps the & while the shown text drops it. AutoSize widens the label for a longer
// caption. Once AutoSize is off, the width of 10 holds.
TEST_F(ControlsTest, LabelAutoSizesAndHidesAccelerators) {
    auto* l = Place<TLabel>();
    l->SetCaption("&Save");
    EXPECT_EQ(l->text(), "Save");
    EXPECT_EQ(l->Caption(), "&Save");
    int w = l->Width();
    l->SetCaption("&Save everything now");
    EXPECT_GT(l->Width(), w);
    l->SetAutoSize(false);
    l->SetWidth(10);
    l->SetCaption("longer and longer");
    EXPECT_EQ(l->Width(), 10);
}

// On the 300x200 form, the top panel takes the full width and is 30 high. The right panel is 50
// wide at x 250, below the top panel. The client panel fills the rest, 250 by 170. At 400 wide the
// client becomes 350, and hiding the right panel gives it all 400.
TEST_F(ControlsTest, AlignLaysOutChildrenInVclOrder) {
    auto* top = Place<TPanel>();
    top->SetHeight(30);
    top->SetAlign(alTop);
    auto* client = Place<TPanel>();
    client->SetAlign(alClient);
    auto* right = Place<TPanel>();
    right->SetWidth(50);
    right->SetAlign(alRight);
    EXPECT_EQ(top->BoundsRect().Right, 300);
    EXPECT_EQ(right->Left(), 250);
    EXPECT_EQ(right->Top(), 30);
    EXPECT_EQ(client->Width(), 250);
    EXPECT_EQ(client->Height(), 170);
    form->SetBounds(0, 0, 400, 300);
    EXPECT_EQ(client->Width(), 350);
    right->Hide();
    EXPECT_EQ(client->Width(), 400);
}

// Captions are held as code-page bytes. The widget shows the converted QString, and text the user
// enters is converted back into bytes.
TEST_F(ControlsTest, TextsStayInTheSystemCodePageAndShowAsUnicode) {
    const std::string wenjian = "\xCE\xC4\xBC\xFE";  // "文件" in code page 936
    auto* b = Place<TButton>();
    b->SetCaption(wenjian);
    EXPECT_EQ(b->text(), QString::fromUtf8("文件"));
    EXPECT_EQ(b->Caption(), wenjian);
    form->SetCaption(wenjian);
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("文件"));
    auto* ed = Place<TEdit>();
    ed->setText(QString::fromUtf8("文件"));  // as typed by the user
    EXPECT_EQ(ed->Text(), wenjian);
}

// Every real change of position raises OnChange, whether from code or from the user. The second
// 100 and Min 1 raise nothing. Max 99 pulls the position to 99, the user sets 40, and 500 is
// clamped to 99.
TEST_F(ControlsTest, TrackBarChangesOnEveryPositionChange) {
    auto* tb = Place<TTrackBar>();
    std::vector<int> seen;
    tb->OnChange = [&](TObject*) { seen.push_back(tb->Position()); };
    tb->SetMax(100);
    tb->SetPosition(100);
    tb->SetPosition(100);
    tb->SetMin(1);
    tb->SetMax(99);  // the range narrows: the position follows
    tb->setValue(40);  // the user
    tb->SetPosition(500);
    EXPECT_EQ(seen, (std::vector<int>{100, 99, 40, 99}));
    EXPECT_EQ(tb->value(), 99);
}

// Return and Escape pressed in the edit reach the form, which clicks the Default and Cancel
// buttons. The disabled Default button is skipped, so "ok" appears once.
TEST_F(ControlsTest, ReturnAndEscapeClickTheDefaultAndCancelButtons) {
    auto* ed = Place<TEdit>();
    auto* ok = Place<TButton>();
    auto* cancel = Place<TButton>();
    auto* box = Place<TGroupBox>();
    box->SetCaption("Storage directory");
    EXPECT_EQ(box->title(), "Storage directory");
    ok->SetDefault(true);
    cancel->SetCancel(true);
    std::string log;
    ok->OnClick = [&](TObject*) { log += "ok "; };
    cancel->OnClick = [&](TObject*) { log += "cancel "; };
    Key(ed, Qt::Key_Return, "\r");  // the edit lets it go; the form clicks the default button
    Key(ed, Qt::Key_Escape, QString(QChar(27)));
    ok->SetEnabled(false);
    Key(ed, Qt::Key_Return, "\r");  // a disabled default button is not clicked
    EXPECT_EQ(log, "ok cancel ");
}

TEST_F(ControlsTest, BoundsStayWithinWhatAWidgetCanTake) {
    // Qt keeps a widget's right edge as left + width - 1: the extremes of int
    // are brought into Qt's range, so no edge overflows.
    auto* p = Place<TPanel>();
    // Both coordinates are clamped to plus or minus MaxControlCoord, and a negative height becomes
    // 0. Right is Left + Width, which gives 2 * MaxControlCoord at the extreme and 5 + 7 = 12 for
    // an ordinary rectangle.
    p->SetBounds(INT32_MAX, INT32_MIN, INT32_MAX, -5);
    EXPECT_EQ(p->Left(), MaxControlCoord);
    EXPECT_EQ(p->Top(), -MaxControlCoord);
    EXPECT_EQ(p->Width(), MaxControlCoord);
    EXPECT_EQ(p->Height(), 0);
    EXPECT_EQ(p->BoundsRect().Right, 2 * MaxControlCoord);
    p->SetBounds(INT32_MIN, INT32_MAX, 10, INT32_MIN);
    EXPECT_EQ(p->Left(), -MaxControlCoord);
    EXPECT_EQ(p->Top(), MaxControlCoord);
    EXPECT_EQ(p->Width(), 10);
    EXPECT_EQ(p->Height(), 0);
    p->SetBounds(5, 6, 7, 8);
    EXPECT_EQ(p->BoundsRect().Right, 12);
    EXPECT_EQ(p->BoundsRect().Bottom, 14);
}
