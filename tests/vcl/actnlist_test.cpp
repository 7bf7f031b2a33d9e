// Actions: linking copies the action's state, linked controls follow its
// changes as the VCL's action links do, a click runs OnExecute in place of
// OnClick, and either side may be freed first.
#include <gtest/gtest.h>

#include <stdexcept>

#include "vcl/actnlist.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

using namespace vcl;

namespace {
// A button that publishes Action, as the VCL's TButton does.
class TActionButton : public TButton {
public:
    using TButton::TButton;
    using TControl::Action;
    using TControl::SetAction;
};

struct ActionTest : ::testing::Test {
    void SetUp() override {
        form = Create<TForm>(nullptr);
        form->SetBounds(0, 0, 300, 200);
    }
    void TearDown() override { form->Free(); }
    TActionButton* Button(const char* caption = "") {
        auto* b = new TActionButton(form);
        b->SetParent(form);
        b->SetCaption(caption);
        return b;
    }
    TForm* form = nullptr;
};
}  // namespace

TEST_F(ActionTest, AnActionAloneExecutesWhenEnabledAndHandled) {
    auto* a = new TAction(form);
    EXPECT_EQ(a->ClassName(), "TAction");
    EXPECT_TRUE(a->Publishes("Caption"));
    EXPECT_TRUE(a->Publishes("OnExecute"));
    EXPECT_TRUE(a->Enabled());
    EXPECT_TRUE(a->Visible());
    EXPECT_EQ(a->Caption(), "");
    EXPECT_EQ(a->Hint(), "");
    EXPECT_FALSE(a->Execute());  // no handler
    std::vector<TObject*> senders;
    a->OnExecute = [&](TObject* s) {
        senders.push_back(s);
        EXPECT_EQ(a->ActionComponent(), nullptr);  // not run by a control
    };
    EXPECT_TRUE(a->Execute());
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], a);
    a->SetEnabled(false);
    EXPECT_FALSE(a->Execute());
    EXPECT_EQ(senders.size(), 1u);
}

TEST_F(ActionTest, LinkingCopiesTheActionsStateAndTheControlsFollowIt) {
    auto* a = new TAction(form);
    a->SetCaption("Burn");
    a->SetHint("Burn|Burns the recording");
    auto* b = Button("own caption");
    b->SetHint("own hint");
    b->SetEnabled(false);
    b->SetVisible(false);
    auto* c = Button();
    b->SetAction(a);
    c->SetAction(a);
    EXPECT_EQ(b->Action(), a);
    for (TActionButton* x : {b, c}) {
        EXPECT_EQ(x->Caption(), "Burn");
        EXPECT_EQ(x->text().toStdString(), "Burn");
        EXPECT_EQ(x->Hint(), "Burn|Burns the recording");
        EXPECT_TRUE(x->Enabled());
        EXPECT_TRUE(x->Visible());
    }
    a->SetCaption("Write");
    a->SetHint("Write");
    a->SetEnabled(false);
    a->SetVisible(false);
    for (TActionButton* x : {b, c}) {
        EXPECT_EQ(x->Caption(), "Write");
        EXPECT_EQ(x->Hint(), "Write");
        EXPECT_FALSE(x->Enabled());
        EXPECT_FALSE(x->isEnabled());
        EXPECT_FALSE(x->Visible());
    }
    a->SetEnabled(true);
    a->SetVisible(true);
    EXPECT_TRUE(b->Enabled() && c->Enabled() && b->Visible() && c->Visible());
}

TEST_F(ActionTest, AControlSetApartInCodeKeepsItsOwnValueAsInTheVcl) {
    auto* a = new TAction(form);
    a->SetCaption("Start");
    auto* b = Button();
    auto* c = Button();
    b->SetAction(a);
    c->SetAction(a);
    c->SetCaption("Mine");
    c->SetEnabled(false);
    a->SetCaption("Stop");
    EXPECT_EQ(b->Caption(), "Stop");
    EXPECT_EQ(c->Caption(), "Mine");
    // Enabled: c already shows false, the action's new value; from then on it follows again.
    a->SetEnabled(false);
    a->SetEnabled(true);
    EXPECT_TRUE(b->Enabled());
    EXPECT_TRUE(c->Enabled());
}

TEST_F(ActionTest, AClickRunsTheActionInPlaceOfOnClick) {
    auto* a = new TAction(form);
    std::vector<TComponent*> by;
    a->OnExecute = [&](TObject* s) {
        EXPECT_EQ(s, a);
        by.push_back(a->ActionComponent());
    };
    auto* b = Button();
    int own = 0;
    b->OnClick = [&](TObject*) { ++own; };
    b->SetModalResult(mrOk);
    b->SetAction(a);
    EXPECT_TRUE(b->OnClickIsAction());
    b->click();  // as the user's click: Qt's clicked signal
    ASSERT_EQ(by.size(), 1u);
    EXPECT_EQ(by[0], b);
    EXPECT_EQ(a->ActionComponent(), nullptr);
    EXPECT_EQ(own, 0);
    EXPECT_EQ(form->ModalResult(), mrOk);  // the button's own click still sets it first
    // OnClick stands for the action: called by hand it runs it too.
    b->OnClick(b);
    EXPECT_EQ(by.size(), 2u);
    // A disabled action does not run, even from a control that was enabled apart.
    a->SetEnabled(false);
    b->SetEnabled(true);
    b->click();
    EXPECT_EQ(by.size(), 2u);
    a->SetEnabled(true);
    // Another action: its handler; an OnClick set afterwards: that one.
    auto* other = new TAction(form);
    int others = 0;
    other->OnExecute = [&](TObject*) { ++others; };
    b->SetAction(other);
    EXPECT_EQ(a->ClientCount(), 0);
    b->click();
    EXPECT_EQ(others, 1);
    b->OnClick = [&](TObject*) { ++own; };
    EXPECT_FALSE(b->OnClickIsAction());
    b->click();
    EXPECT_EQ(own, 1);
    EXPECT_EQ(others, 1);
    // Unlinking keeps an OnClick of the control's own.
    b->SetAction(nullptr);
    b->click();
    EXPECT_EQ(own, 2);
}

TEST_F(ActionTest, AnErrorOfTheHandlerReachesTheCallerAndTheActionRecovers) {
    auto* a = new TAction(form);
    auto* b = Button();
    b->SetAction(a);
    a->OnExecute = [](TObject*) { throw EAbort("stop"); };
    EXPECT_THROW(b->Click(), EAbort);
    EXPECT_EQ(a->ActionComponent(), nullptr);
    int runs = 0;
    a->OnExecute = [&](TObject*) { ++runs; };
    b->Click();
    EXPECT_EQ(runs, 1);
}

TEST_F(ActionTest, EitherSideMayGoFirst) {
    auto* a = new TAction(form);
    auto* b = Button();
    auto* c = Button();
    b->SetAction(a);
    c->SetAction(a);
    c->Free();
    ASSERT_EQ(a->ClientCount(), 1);
    EXPECT_EQ(a->Clients(0), b);
    a->SetCaption("after");  // reaches b only
    EXPECT_EQ(b->Caption(), "after");
    a->Free();
    EXPECT_EQ(b->Action(), nullptr);
    EXPECT_FALSE(b->OnClick);
    b->click();  // nothing to run, nothing dangling

    // An action owned by its control goes with it, and the other way round.
    auto* owner = Button();
    auto* owned = new TAction(owner);
    owner->SetAction(owned);
    auto* d = Button();
    d->SetAction(owned);
    owner->Free();
    EXPECT_EQ(d->Action(), nullptr);
    auto* holder = new TAction(form);
    auto* held = new TActionButton(holder);
    held->SetParent(form);
    held->SetAction(holder);
    holder->Free();  // frees the button too

    // A form freed with its actions and linked controls, in its own order.
    auto* f = Create<TForm>(nullptr);
    auto* early = new TActionButton(f);
    early->SetParent(f);
    auto* act = new TAction(f);
    auto* late = new TActionButton(f);
    late->SetParent(f);
    early->SetAction(act);
    late->SetAction(act);
    f->Free();
}
