/*
 * Checks the class information and ownership that the VCL layer reports: class names, ancestor
 * chains, which properties each class publishes, how an owner lists and frees its components, and
 * how a parent orders its controls. It also shows that a form translator's walk can be written
 * against this API alone. KeyWalk visits the owned components in order. It takes menus apart by
 * name path and visits nested controls before their container, so the form's own keys come last.
 */
#include <gtest/gtest.h>

#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

using namespace vcl;

namespace app {
// A form of the application that declares nothing: its C++ name is its class name.
class TMainWnd : public TForm {
public:
    using TForm::TForm;
};
}  // namespace app

// ClassName drops the namespace, so app::TMainWnd reports TMainWnd. Its chain runs from there down
// to TObject.
TEST(Classes, ChainsAndPublishedPropertiesAsTheTranslatorSeesThem) {
    TForm* form = Create<app::TMainWnd>(nullptr);
    EXPECT_EQ(form->ClassName(), "TMainWnd");
    EXPECT_EQ(form->ClassChain(),
              (std::vector<std::string>{"TMainWnd", "TForm", "TCustomForm", "TScrollingWinControl",
                                        "TWinControl", "TControl", "TComponent", "TObject"}));

    // Each row gives the expected class name, whether the class inherits TWinControl and TControl,
    // and whether it publishes Caption and Hint. TEdit publishes no Caption. TMenuItem publishes
    // both without being a control.
    struct Case {
        TComponent* c;
        const char* name;
        bool winControl, control, caption, hint;
    };
    auto* group = new TRadioGroup(form);
    group->Items()->Add("one");
    auto* popup = new TPopupMenu(form);
    Case cases[] = {
        {form, "TMainWnd", true, true, true, true},
        {new TButton(form), "TButton", true, true, true, true},
        {new TLabel(form), "TLabel", false, true, true, true},
        {new TEdit(form), "TEdit", true, true, false, true},
        {new TComboBox(form), "TComboBox", true, true, false, true},
        {new TCheckBox(form), "TCheckBox", true, true, true, true},
        {new TRadioButton(form), "TRadioButton", true, true, true, true},
        {group, "TRadioGroup", true, true, true, true},
        {group->Buttons(0), "TGroupButton", true, true, true, true},
        {new TGroupBox(form), "TGroupBox", true, true, true, true},
        {new TPanel(form), "TPanel", true, true, true, true},
        {new TImage(form), "TImage", false, true, false, true},
        {new TListView(form), "TListView", true, true, false, true},
        {new TPageControl(form), "TPageControl", true, true, false, true},
        {new TTabSheet(form), "TTabSheet", true, true, true, true},
        {new TProgressBar(form), "TProgressBar", true, true, false, true},
        {new TUpDown(form), "TUpDown", true, true, false, true},
        {new TTimer(form), "TTimer", false, false, false, false},
        {popup, "TPopupMenu", false, false, false, false},
        {new TMenuItem(form), "TMenuItem", false, false, true, true},
    };
    for (const auto& c : cases) {
        // Labels each failure with the class name, so the failing row can be found.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.c->ClassName(), c.name);
        EXPECT_EQ(c.c->InheritsFrom("TWinControl"), c.winControl);
        EXPECT_EQ(c.c->InheritsFrom("TControl"), c.control);
        EXPECT_EQ(c.c->Publishes("Caption"), c.caption);
        EXPECT_EQ(c.c->Publishes("Hint"), c.hint);
    }
    EXPECT_TRUE(popup->InheritsFrom("TMenu"));
    form->Free();
}

TEST(Classes, OwnerFreesWhatItOwnsAndListsNamesInOrder) {
    TForm* form = Create<TForm>(nullptr);
    auto* a = new TButton(form);
    a->SetName("OkBtn");
    auto* panel = new TPanel(form);
    panel->SetName("Panel1");
    panel->SetParent(form);
    auto* inside = new TButton(form);  // owned by the form, placed on the panel
    inside->SetName("Inner");
    inside->SetParent(panel);
    auto* timer = new TTimer(form);
    timer->SetName("MsgTM");
    // Components keeps creation order whatever the parent is: OkBtn, Panel1, Inner, MsgTM, which
    // puts the timer at index 3. FindComponent finds "okbtn" as OkBtn, so the lookup ignores case.
    ASSERT_EQ(form->ComponentCount(), 4);
    EXPECT_EQ(form->Components(0), a);
    EXPECT_EQ(form->Components(3), timer);
    EXPECT_EQ(form->FindComponent("okbtn"), a);

    FreeAndNil(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(form->ComponentCount(), 3);
    // Freeing the panel takes the control on it out of the form's lists too.
    panel->Free();
    // The count drops from 3 to 1: the panel and Inner both leave the list.
    EXPECT_EQ(form->ComponentCount(), 1);
    EXPECT_EQ(form->Components(0), timer);
    form->Free();
}

// The buttons and labels are placed in the order b1, l1, b2, l2 and come back as l1, l2, b1, b2:
// labels first, then buttons, each in placement order.
TEST(Classes, ControlsListGraphicControlsFirstThenWindowedInPlacementOrder) {
    TForm* form = Create<TForm>(nullptr);
    auto* b1 = new TButton(form);
    auto* l1 = new TLabel(form);
    auto* b2 = new TButton(form);
    auto* l2 = new TLabel(form);
    for (TControl* c : std::vector<TControl*>{b1, l1, b2, l2}) c->SetParent(form);
    ASSERT_EQ(form->ControlCount(), 4);
    EXPECT_EQ(form->Controls(0), l1);
    EXPECT_EQ(form->Controls(1), l2);
    EXPECT_EQ(form->Controls(2), b1);
    EXPECT_EQ(form->Controls(3), b2);
    b2->raise();  // Qt's stacking order does not change the list
    EXPECT_EQ(form->Controls(3), b2);
    // Unlike raise, BringToFront moves b1 to the end of the windowed group, which is index 3.
    b1->BringToFront();
    EXPECT_EQ(form->Controls(3), b1);
    b1->SetParent(nullptr);
    EXPECT_EQ(form->ControlCount(), 3);
    EXPECT_EQ(b1->Parent(), nullptr);
    form->Free();
}

namespace {
// The walk a form translator makes, written only against the VCL layer's API:
// it collects the keys it would look up, with the current values.
struct KeyWalk {
    // Pairs of translation key and current text, in visit order. The test compares the whole
    // sequence, so the order matters.
    std::vector<std::pair<std::string, std::string>> keys;
    // The root adds no name segment. Sub-items are walked before the item's own keys, so Exit1
    // comes before File1. A separator gets no keys, but its sub-items are still walked.
    void Menu(TMenuItem* item, const std::string& prefix, bool root) {
        std::string key = root ? prefix : prefix + "." + item->Name();
        for (int i = 0; i < item->Count(); ++i) Menu(item->Items(i), key, false);
        if (!root && !item->IsLine()) {
            keys.emplace_back(key, item->Caption());
            keys.emplace_back(key + ".Hint", item->Hint());
        }
    }
    void Children(TWinControl* w) {
        for (int i = 0; i < w->ControlCount(); ++i) {
            TControl* c = w->Controls(i);
            if (auto* cw = dynamic_cast<TWinControl*>(c)) Children(cw);
            Component(c);
        }
    }
    // Gives the list view's column captions first, then Hint for any control that publishes it,
    // then Caption only for a named component. Components that are not controls add nothing.
    void Component(TComponent* c) {
        auto* control = dynamic_cast<TControl*>(c);
        if (auto* lv = dynamic_cast<TListView*>(c))
            for (int i = 0; i < lv->Columns()->Count(); ++i)
                keys.emplace_back(c->Name() + ".Columns.Items[" + std::to_string(i) + "].Caption",
                                  lv->Columns()->Items(i)->Caption());
        if (control && c->Publishes("Hint")) keys.emplace_back(c->Name() + ".Hint", control->Hint());
        if (control && c->Publishes("Caption") && !c->Name().empty())
            keys.emplace_back(c->Name() + ".Caption", control->Caption());
    }
    // Menus are handled by Menu alone, with the menu's name as prefix. Each other component has
    // its children walked first and then its own keys added.
    void Form(TForm* f) {
        for (int i = 0; i < f->ComponentCount(); ++i) {
            TComponent* c = f->Components(i);
            if (auto* m = dynamic_cast<TMenu*>(c)) {
                Menu(m->Items(), m->Name(), true);
                continue;
            }
            if (auto* w = dynamic_cast<TWinControl*>(c)) Children(w);
            Component(c);
        }
        Component(f);
    }
};
}  // namespace

TEST(Classes, TheApiCarriesAFormTranslatorsWalk) {
    TForm* form = Create<TForm>(nullptr);
    form->SetName("Burn");
    form->SetCaption("Burn disc");
    auto* ok = new TButton(form);
    ok->SetName("OkBtn");
    ok->SetCaption("OK");
    ok->SetParent(form);
    auto* lv = new TListView(form);
    lv->SetName("LV1");
    lv->SetParent(form);
    for (const char* c : {"A", "B"}) lv->Columns()->Add()->SetCaption(c);
    auto* menu = new TPopupMenu(form);
    menu->SetName("MainMenu1");
    auto* file = new TMenuItem(form);
    file->SetName("File1");
    file->SetCaption("File");
    menu->Items()->Add(file);
    auto* line = new TMenuItem(form);
    line->SetName("N1");
    line->SetCaption("-");
    file->Add(line);
    auto* exit = new TMenuItem(form);
    exit->SetName("Exit1");
    exit->SetCaption("Exit");
    file->Add(exit);
    auto* timer = new TTimer(form);
    timer->SetName("Timer1");

    // The expected order follows Components. OkBtn comes first, then LV1, which has no Caption
    // key. The menu follows with N1 skipped. Timer1 and the menu items, which are owned by the
    // form but are not controls, add nothing. The form comes last.
    KeyWalk walk;
    walk.Form(form);
    std::vector<std::pair<std::string, std::string>> want = {
        {"OkBtn.Hint", ""},
        {"OkBtn.Caption", "OK"},
        {"LV1.Columns.Items[0].Caption", "A"},
        {"LV1.Columns.Items[1].Caption", "B"},
        {"LV1.Hint", ""},
        {"MainMenu1.File1.Exit1", "Exit"},
        {"MainMenu1.File1.Exit1.Hint", ""},
        {"MainMenu1.File1", "File"},
        {"MainMenu1.File1.Hint", ""},
        {"Burn.Hint", ""},
        {"Burn.Caption", "Burn disc"},
    };
    EXPECT_EQ(walk.keys, want);
    form->Free();
}
