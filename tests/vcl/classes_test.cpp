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

TEST(Classes, ChainsAndPublishedPropertiesAsTheTranslatorSeesThem) {
    TForm* form = Create<app::TMainWnd>(nullptr);
    EXPECT_EQ(form->ClassName(), "TMainWnd");
    EXPECT_EQ(form->ClassChain(),
              (std::vector<std::string>{"TMainWnd", "TForm", "TCustomForm", "TScrollingWinControl",
                                        "TWinControl", "TControl", "TComponent", "TObject"}));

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
    ASSERT_EQ(form->ComponentCount(), 4);
    EXPECT_EQ(form->Components(0), a);
    EXPECT_EQ(form->Components(3), timer);
    EXPECT_EQ(form->FindComponent("okbtn"), a);

    FreeAndNil(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(form->ComponentCount(), 3);
    // Freeing the panel takes the control on it out of the form's lists too.
    panel->Free();
    EXPECT_EQ(form->ComponentCount(), 1);
    EXPECT_EQ(form->Components(0), timer);
    form->Free();
}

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
    b1->BringToFront();
    EXPECT_EQ(form->Controls(3), b1);
    b1->SetParent(nullptr);
    EXPECT_EQ(form->ControlCount(), 3);
    EXPECT_EQ(b1->Parent(), nullptr);
    form->Free();
}
