// The skinned controls, headless: frames by state, sizes from the bitmaps,
// window regions, clicks, links, the digit display and the track bar.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "foundation/Wqpublic.h"
#include "foundation/Wqtrackbar.h"
#include "platform/win32.h"
#include "skin_support.h"
#include "testutil.h"
#include "vcl/actnlist.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"
#include "vcl/uiscript.h"

using namespace vcl;
using namespace kx::foundation;
using kx::test::At;
using kx::test::FrameColour;
using kx::test::Mouse;
namespace win = kx::win;

namespace {
// Most tests never show the form: Shown renders it offscreen with grab(). Every control is created
// with the form as owner, so freeing the form in TearDown disposes of them. Controls freed earlier
// by a test are gone from the form before that.
struct SkinTest : ::testing::Test {
    void SetUp() override {
        form = Create<TForm>(nullptr);
        form->SetBounds(0, 0, 400, 300);
        form->SetColor(clWhite);
    }
    void TearDown() override { form->Free(); }
    template <class T>
    T* Place(int x = 0, int y = 0) {
        auto* c = new T(form);
        c->SetParent(form);
        c->SetLeft(x);
        c->SetTop(y);
        return c;
    }
    // The strip has frames frames, each frameWidth x 30.
    TwqSkinButton* Button(int frames, int frameWidth, int x = 20, int y = 20) {
        auto* b = Place<TwqSkinButton>(x, y);
        b->SetDivNum(frames);
        b->Skin()->Bitmap()->Assign(kx::test::Strip(frames, frameWidth, 30));
        return b;
    }
    // The colour the form shows at a point of a control.
    TColor Shown(TControl* c, int x, int y) { return At(form->grab().toImage(), c->Left() + x, c->Top() + y); }
    TForm* form = nullptr;
};

// Answers every message box with IDOK and records the call, so no dialog blocks the test. The
// destructor removes the responder again.
struct Boxes {
    Boxes() {
        win::SetMessageBoxResponder([this](const win::MessageBoxCall& c) {
            calls.push_back(c);
            return win::IDOK;
        });
    }
    ~Boxes() { win::SetMessageBoxResponder(nullptr); }
    std::vector<win::MessageBoxCall> calls;
};
}  // namespace

TEST_F(SkinTest, ClassNamesAndPublishedTexts) {
    struct Case {
        TControl* control;
        const char* name;
        bool caption, hint;
    };
    auto* link = Place<TwqLinkButton>();
    for (const Case& c : {Case{Place<TwqSkinButton>(), "TwqSkinButton", false, false},
                          Case{link, "TwqLinkButton", false, false},
                          Case{Place<TwqSkinNumber>(), "TwqSkinNumber", false, true},
                          Case{Place<TwqSkinTrackBar>(), "TwqSkinTrackBar", true, true},
                          Case{new TwqSkinForm(form), "TwqSkinForm", false, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.control->ClassName(), c.name);
        EXPECT_EQ(c.control->Publishes("Caption"), c.caption);
        EXPECT_EQ(c.control->Publishes("Hint"), c.hint);
    }
    // Index 1 of the chain is the link button's immediate base class.
    EXPECT_EQ(link->ClassChain()[1], "TwqSkinButton");
    EXPECT_TRUE(link->InheritsFrom("TwqCustomButton"));
}

// Frame shown per state (normal, hover, pressed, disabled) for each frame count.
TEST_F(SkinTest, FramesByStateFollowTheFrameCount) {
    struct Case {
        int frames;
        int width;  // of the button
        int normal, hover, pressed, disabled;
    } cases[] = {{1, 200, 0, 0, 0, 0}, {2, 100, 0, 1, 0, 0}, {3, 66, 0, 1, 2, 0}, {4, 50, 0, 1, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        auto* b = Place<TwqSkinButton>(10, 10);
        b->SetDivNum(c.frames);
        b->Skin()->Bitmap()->Assign(kx::test::Strip(c.frames, 200 / c.frames, 30));
        EXPECT_EQ(b->Width(), c.width);
        EXPECT_EQ(b->Height(), 30);
        EXPECT_EQ(Shown(b, 5, 5), FrameColour(c.normal));
        Mouse::Enter(b);
        EXPECT_EQ(Shown(b, 5, 5), FrameColour(c.hover));
        Mouse::Press(b, {5, 5});
        EXPECT_EQ(Shown(b, 5, 5), FrameColour(c.pressed));
        Mouse::Release(b, {5, 5});
        EXPECT_EQ(Shown(b, 5, 5), FrameColour(c.hover));
        Mouse::Leave(b);
        EXPECT_EQ(Shown(b, 5, 5), FrameColour(c.normal));
        b->SetEnabled(false);
        EXPECT_EQ(Shown(b, 5, 5), FrameColour(c.disabled));
        // Each case frees its button, so the next case's button at the same spot is the only one
        // drawn there.
        b->Free();
    }
}

TEST_F(SkinTest, FramesStartAtMultiplesOfTheFrameWidth) {
    // 200 wide, four frames: each frame's last column differs from its first.
    TBitmap skin = kx::test::Strip(4, 50, 30);
    // Makes each frame's last column differ from its first. A frame offset by even one column
    // would then show up.
    for (int k = 0; k < 4; ++k) skin.Canvas()->SetPixel(k * 50 + 49, 0, clBlack);
    auto* b = Place<TwqSkinButton>(10, 10);
    b->SetDivNum(4);
    b->Skin()->Bitmap()->Assign(skin);
    b->SetEnabled(false);
    EXPECT_EQ(b->Width(), 50);
    // Disabled with four frames shows frame 3, which starts at strip column 150. Button column 49
    // is strip column 199, the black pixel.
    EXPECT_EQ(Shown(b, 0, 0), FrameColour(3));
    EXPECT_EQ(Shown(b, 49, 0), clBlack);
}

TEST_F(SkinTest, FrameCountOutsideOneToFourIsRefused) {
    auto* b = Button(4, 50);
    // Zero, above four and negative counts are all ignored; the count and the width derived from
    // it stay unchanged.
    for (int n : {0, 5, -1}) {
        b->SetDivNum(n);
        EXPECT_EQ(b->DivNum(), 4);
        EXPECT_EQ(b->Width(), 50);
    }
}

TEST_F(SkinTest, ButtonWithoutSkinIsFiftyByThirtyAndShowsItsName) {
    auto* b = Place<TwqSkinButton>(10, 10);
    b->SetName("StartBM");
    EXPECT_EQ(b->Width(), 50);
    EXPECT_EQ(b->Height(), 30);
    QImage shot = form->grab().toImage();
    int dark = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 60; ++x) dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 5);
}

TEST_F(SkinTest, ClickOnlyFromAReleaseOverThePressedButton) {
    auto* b = Button(3, 40);
    int clicks = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    // Press, release inside: one click (the stand-in's own release click is ignored).
    Mouse::Enter(b);
    Mouse::Press(b, {5, 5});
    Mouse::Release(b, {5, 5});
    EXPECT_EQ(clicks, 1);
    // Press, drag off, release: none; the press is cancelled and the face is normal.
    Mouse::Press(b, {5, 5});
    // Dragging outside the button cancels the press and also drops the hover face: frame 0 is
    // shown, not the hover frame 1.
    Mouse::Move(b, {b->Width() + 5, 5});
    EXPECT_FALSE(b->Pressed());
    EXPECT_EQ(Shown(b, 5, 5), FrameColour(0));
    Mouse::Release(b, {b->Width() + 5, 5});
    EXPECT_EQ(clicks, 1);
    // Code calling Click: nothing.
    b->Click();
    EXPECT_EQ(clicks, 1);
    // Disabled: Qt passes no mouse, and Click would refuse anyway.
    b->SetEnabled(false);
    // These calls bypass Qt's event delivery and go straight to the handlers.
    b->MouseDown(mbLeft, 0, 5, 5);
    b->MouseUp(mbLeft, 0, 5, 5);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SkinTest, ButtonFollowsItsActionAndItsClickRunsIt) {
    auto* action = new TAction(form);
    action->SetCaption("Start");
    action->SetHint("Start|Starts the recording");
    std::vector<TObject*> senders;
    std::vector<TComponent*> clickedBy;
    action->OnExecute = [&](TObject* sender) {
        senders.push_back(sender);
        clickedBy.push_back(action->ActionComponent());
    };
    auto* b = Button(4, 40);
    auto* other = Button(4, 40, 100, 20);
    int ownClicks = 0;
    // This handler is set before linking and is expected never to run.
    b->OnClick = [&](TObject*) { ++ownClicks; };  // replaced by the action's handler
    EXPECT_TRUE(b->Publishes("Action"));

    // Linking copies the action's state.
    b->SetAction(action);
    other->SetAction(action);
    EXPECT_EQ(b->Action(), action);
    ASSERT_EQ(action->ClientCount(), 2);
    EXPECT_EQ(action->Clients(0), b);
    for (TwqSkinButton* x : {b, other}) {
        EXPECT_EQ(x->Caption(), "Start");
        EXPECT_EQ(x->Hint(), "Start|Starts the recording");
        // The tooltip takes the hint's part before '|'. The status tip, checked below, takes the
        // part after it.
        EXPECT_EQ(x->Widget()->toolTip(), "Start");
        EXPECT_TRUE(x->Enabled());
        EXPECT_TRUE(x->Visible());
        EXPECT_TRUE(x->OnClickIsAction());
    }

    // The buttons follow every change of the action.
    action->SetCaption("Stop");
    action->SetHint("Stop|Stops the recording");
    for (TwqSkinButton* x : {b, other}) {
        EXPECT_EQ(x->Caption(), "Stop");
        EXPECT_EQ(x->Hint(), "Stop|Stops the recording");
        EXPECT_EQ(x->Widget()->statusTip(), "Stops the recording");
    }
    action->SetEnabled(false);
    for (TwqSkinButton* x : {b, other}) {
        EXPECT_FALSE(x->Enabled());
        // Four frames, so disabled shows frame 3.
        EXPECT_EQ(Shown(x, 5, 5), FrameColour(3));  // the disabled frame
    }
    // A user's click on the disabled button runs nothing.
    Mouse::Enter(b);
    Mouse::Press(b, {5, 5});
    Mouse::Release(b, {5, 5});
    Mouse::Leave(b);
    EXPECT_TRUE(senders.empty());
    action->SetEnabled(true);
    for (TwqSkinButton* x : {b, other}) EXPECT_TRUE(x->Enabled());
    // The form must be shown for Showing() to be meaningful; Visible alone is not enough.
    form->Show();
    action->SetVisible(false);
    for (TwqSkinButton* x : {b, other}) {
        EXPECT_FALSE(x->Visible());
        EXPECT_FALSE(x->Showing());
    }
    action->SetVisible(true);
    for (TwqSkinButton* x : {b, other}) EXPECT_TRUE(x->Showing());

    // A click (left press and release over the button) runs the action's
    // handler, with the action as Sender and the button as ActionComponent.
    Mouse::Enter(b);
    Mouse::Press(b, {5, 5});
    Mouse::Release(b, {5, 5});
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], action);
    EXPECT_EQ(clickedBy[0], b);
    // ActionComponent is set only while the handler runs and is cleared afterwards.
    EXPECT_EQ(action->ActionComponent(), nullptr);
    EXPECT_EQ(ownClicks, 0);
    // Code calling Click still does nothing: only the mouse clicks these buttons.
    b->Click();
    EXPECT_EQ(senders.size(), 1u);

    // The scripted user clicks as a user does.
    form->SetName("ActionWnd");
    other->SetName("OtherBM");
    kx::test::TempDir dir;
    kx::test::WriteFile(dir / "script.txt", "click ActionWnd.OtherBM\n");
    std::vector<std::string> out;
    uiscript::Options o;
    o.waitMs = 5000;
    o.output = [&out](const std::string& line) { out.push_back(line); };
    uiscript::Start(dir / "script.txt", o);
    QElapsedTimer t;
    t.start();
    while (uiscript::Running() && t.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    uiscript::Stop();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "done");
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(clickedBy[1], other);

    // An OnClick set after linking takes the action's place, as in the VCL.
    b->OnClick = [&](TObject*) { ++ownClicks; };
    Mouse::Press(b, {5, 5});
    Mouse::Release(b, {5, 5});
    EXPECT_EQ(ownClicks, 1);
    EXPECT_EQ(senders.size(), 2u);
}

TEST_F(SkinTest, ButtonAndActionLetGoOfEachOtherWhenEitherIsFreed) {
    auto* action = new TAction(form);
    action->SetCaption("Snapshot");
    int runs = 0;
    action->OnExecute = [&](TObject*) { ++runs; };
    auto* b = Button(3, 40);
    auto* gone = Button(3, 40, 100, 20);
    b->SetAction(action);
    gone->SetAction(action);
    // The button goes first: the action forgets it.
    gone->Free();
    ASSERT_EQ(action->ClientCount(), 1);
    action->SetCaption("Photo");  // reaches only the button that is left
    EXPECT_EQ(b->Caption(), "Photo");
    // The action goes: the button keeps its state, but neither action nor handler.
    action->Free();
    EXPECT_EQ(b->Action(), nullptr);
    EXPECT_FALSE(b->OnClick);
    EXPECT_EQ(b->Caption(), "Photo");
    Mouse::Enter(b);
    Mouse::Press(b, {5, 5});
    Mouse::Release(b, {5, 5});
    EXPECT_EQ(runs, 0);
    // Unlinking by hand: the same.
    auto* again = new TAction(form);
    again->OnExecute = [&](TObject*) { ++runs; };
    b->SetAction(again);
    // Unlinking by hand clears OnClick just as freeing the action does.
    b->SetAction(nullptr);
    EXPECT_EQ(again->ClientCount(), 0);
    EXPECT_FALSE(b->OnClick);
    // A handler that frees its own action while it runs.
    auto* once = new TAction(form);
    // The action frees itself while it is executing. The button must come out unlinked and with no
    // handler.
    once->OnExecute = [&](TObject*) {
        ++runs;
        once->Free();
    };
    b->SetAction(once);
    Mouse::Press(b, {5, 5});
    Mouse::Release(b, {5, 5});
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(b->Action(), nullptr);
    EXPECT_FALSE(b->OnClick);
}

TEST_F(SkinTest, ModalResultClosesAModalForm) {
    auto* dialog = Create<TForm>(nullptr);
    auto* ok = new TwqSkinButton(dialog);
    ok->SetParent(dialog);
    ok->SetModalResult(mrOk);
    int clicks = 0;
    ok->OnClick = [&](TObject*) { ++clicks; };
    // The click is queued with a zero-delay timer so that it runs inside ShowModal's loop. There
    // it runs OnClick once and then ends the loop with mrOk.
    QTimer::singleShot(0, [ok] {
        Mouse::Press(ok, {5, 5});
        Mouse::Release(ok, {5, 5});
    });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_EQ(clicks, 1);
    dialog->Free();
}

TEST_F(SkinTest, RegionRunsLeaveOutTheLastColumn) {
    auto* c = Place<TwqSkinButton>(0, 0);
    // T A A T A A: runs 1-2 and 4; column 5 only ends the run.
    TBitmap row;
    row.SetSize(6, 1);
    const TColor A = clBlue;
    int x = 0;
    for (TColor p : {kx::test::kMagenta, A, A, kx::test::kMagenta, A, A}) row.Canvas()->SetPixel(x++, 0, p);
    // Magenta marks transparent pixels. The last column never joins a run, so the run starting at
    // 4 stops at column 5.
    SetBitmapWindow(c, row, kx::test::kMagenta);
    auto same = [](const QRegion& a, const QRegion& b) { return a.xored(b).isEmpty(); };
    EXPECT_TRUE(same(c->Widget()->mask(), QRegion(1, 0, 2, 1) + QRegion(4, 0, 1, 1)));
    // A solid bitmap: every row but its last column.
    SetBitmapWindow(c, kx::test::Solid(5, 3, A), kx::test::kMagenta);
    EXPECT_TRUE(same(c->Widget()->mask(), QRegion(0, 0, 4, 3)));
    // ResetWindow removes the shape entirely.
    ResetWindow(c);
    EXPECT_TRUE(c->Widget()->mask().isEmpty());
}

TEST_F(SkinTest, MaskedButtonShowsTheFormThroughMagentaAndAllMagentaHidesIt) {
    auto* b = Place<TwqSkinButton>(20, 20);
    b->SetDivNum(3);
    b->Skin()->Bitmap()->Assign(kx::test::Strip(3, 40, 30, true));
    b->SetMask(true);
    EXPECT_EQ(Shown(b, 0, 0), clWhite);             // magenta corner: the form
    EXPECT_EQ(Shown(b, 10, 10), FrameColour(0));    // the frame
    // Column 39 is the last column of the 40-wide frame.
    EXPECT_EQ(Shown(b, 39, 10), clWhite);           // the last column is never shown
    // Only frame 0 shapes the button: hover shows frame 1 inside that shape.
    Mouse::Enter(b);
    EXPECT_EQ(Shown(b, 0, 0), clWhite);
    EXPECT_EQ(Shown(b, 10, 10), FrameColour(1));
    b->SetMask(false);
    // Unmasked, magenta is drawn as an ordinary colour.
    EXPECT_EQ(Shown(b, 0, 0), kx::test::kMagenta);
    // Every pixel magenta: the button disappears.
    b->Skin()->Bitmap()->Assign(kx::test::Solid(90, 30, kx::test::kMagenta));
    b->SetMask(true);
    EXPECT_EQ(Shown(b, 10, 10), clWhite);
    // An empty mask would mean no mask at all in Qt. The all-magenta case therefore yields a
    // non-empty region that still leaves (10, 10) uncovered.
    EXPECT_FALSE(b->Widget()->mask().isEmpty());
}

TEST_F(SkinTest, LinkCyclesAreRefusedWithAMessage) {
    Boxes boxes;
    auto* a = Place<TwqLinkButton>(0, 0);
    auto* b = Place<TwqLinkButton>(60, 0);
    auto* c = Place<TwqLinkButton>(120, 0);
    // Self-link.
    a->SetButtonToLink(a);
    // A self-link is refused: the link stays unset.
    EXPECT_EQ(a->ButtonToLink(), nullptr);
    // A pair.
    a->SetButtonToLink(b);
    b->SetButtonToLink(a);
    EXPECT_EQ(a->ButtonToLink(), b);
    // b -> a would close a -> b -> a, so it is refused and b stays unlinked.
    EXPECT_EQ(b->ButtonToLink(), nullptr);
    // A chain of three closing on itself.
    b->SetButtonToLink(c);
    c->SetButtonToLink(a);
    EXPECT_EQ(c->ButtonToLink(), nullptr);
    ASSERT_EQ(boxes.calls.size(), 3u);
    for (const auto& call : boxes.calls) {
        // The message is compared as CP936 bytes. Each refusal shows an error icon with an OK
        // button only.
        EXPECT_EQ(call.text, win::Utf8ToCp936("ButtonToLink 属性不能循环指定！ "));
        EXPECT_EQ(call.flags & 0xF0, win::MB_ICONERROR);
        EXPECT_EQ(call.flags & 0x0F, win::MB_OK);
    }
    // The chain a -> b -> c ends: moves and hovers pass along it once.
    std::vector<std::pair<int, int>> seen;
    c->OnMouseMove = [&](TObject*, TShiftState, int x, int y) { seen.push_back({x, y}); };
    Mouse::Enter(a);
    EXPECT_TRUE(c->Hovering());
    Mouse::Move(a, {3, 3}, false);
    ASSERT_EQ(seen.size(), 1u);
    // The mirrored move goes to the linked button's (Left + 10, Top + 10).
    EXPECT_EQ(seen[0], std::make_pair(c->Left() + 10, c->Top() + 10));
    Mouse::Leave(a);
    EXPECT_FALSE(c->Hovering());
    // A linked button that goes leaves no dangling link.
    c->Free();
    EXPECT_EQ(b->ButtonToLink(), nullptr);
    // After c is freed, a move over a must not reach it through b.
    Mouse::Move(a, {3, 3}, false);
}

TEST_F(SkinTest, NumberShowsTheImageOfItsValue) {
    auto* n = Place<TwqSkinNumber>(10, 10);
    n->Skin()->Bitmap()->Assign(kx::test::Strip(10, 10, 20));
    EXPECT_EQ(n->Width(), 10);
    // Default range 0..9 gives ten images, so width is 100 / 10 = 10.
    EXPECT_EQ(n->Height(), 20);
    n->SetValue(7);
    EXPECT_EQ(Shown(n, 5, 5), FrameColour(7));
    n->SetValue(10);
    // Values outside Min..Max are refused and the old value stays.
    EXPECT_EQ(n->Value(), 7);
    n->SetValue(-1);
    EXPECT_EQ(n->Value(), 7);
    n->SetMax(5);
    EXPECT_EQ(n->Value(), 5);
    // Lowering Max below the value pulls the value down to 5. Six images now share the strip: 100
    // / 6 = 16.
    EXPECT_EQ(n->Width(), 100 / 6);
    n->SetMin(6);
    EXPECT_EQ(n->Value(), 6);
}

TEST_F(SkinTest, NumberWithoutAUsableStripShowsItsPlaceholder) {
    struct Case {
        const char* what;
        int min, max, stripWidth;
    } cases[] = {{"no skin", 0, 9, 0}, {"max below min", 5, 3, 100}, {"range wider than the strip", 0, 199, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* n = Place<TwqSkinNumber>(10, 10);
        n->SetMask(true);
        if (c.stripWidth) n->Skin()->Bitmap()->Assign(kx::test::Strip(1, c.stripWidth, 20));
        n->SetMin(c.min);
        n->SetMax(c.max);
        EXPECT_EQ(n->FrameWidth(), 0);
        EXPECT_EQ(n->Width(), 24);
        EXPECT_EQ(n->Height(), 40);
        // Even with Mask set, the placeholder leaves the form's white at (1, 39) and no shape is
        // set.
        EXPECT_EQ(Shown(n, 1, 39), clWhite);
        EXPECT_TRUE(n->Widget()->mask().isEmpty());
        n->Free();
    }
}

TEST_F(SkinTest, MaskedNumberTakesTheShapeOfItsCurrentImage) {
    auto* n = Place<TwqSkinNumber>(10, 10);
    TBitmap strip = kx::test::Strip(3, 10, 20);
    strip.Canvas()->Brush.Color = kx::test::kMagenta;
    strip.Canvas()->FillRect(Rect(10, 0, 15, 20));  // image 1: left half cut away
    // Max is set before the strip is assigned, so three images of 10 columns divide it.
    n->SetMax(2);
    n->Skin()->Bitmap()->Assign(strip);
    n->SetMask(true);
    EXPECT_EQ(Shown(n, 2, 5), FrameColour(0));
    n->SetValue(1);
    // Image 1's columns 10..14 of the strip are magenta, so its left half shows the form.
    EXPECT_EQ(Shown(n, 2, 5), clWhite);
    EXPECT_EQ(Shown(n, 7, 5), FrameColour(1));
    // Made as large as a control can be (a skin's Rect), it keeps the shape of
    // its image; nothing of its whole size is allocated. A button does the same.
    n->SetBounds(0, 0, MaxControlCoord, MaxControlCoord);
    n->SetMask(true);
    // Image 1 keeps columns 5..9, less its last column: 5..8, width 4.
    EXPECT_EQ(n->Widget()->mask().boundingRect(), QRect(5, 0, 4, 20));
    auto* b = Button(3, 40);
    b->SetMask(true);
    b->SetBounds(0, 0, MaxControlCoord, MaxControlCoord);
    b->SetMaskColor(kx::test::kMagenta);
    // The button keeps its 40-wide frame minus the last column, so the region is 39 wide.
    EXPECT_EQ(b->Widget()->mask().boundingRect(), QRect(0, 0, 39, 30));
}

namespace {
// A horizontal bar 200 x 10 with a slider 20 x 16.
TwqSkinTrackBar* Bar(SkinTest& t, int min, int max) {
    // Slider 20 x 16 and bar 200 x 10: the control is 200 x 16 and the slider travels 180.
    auto* bar = t.Place<TwqSkinTrackBar>(0, 100);
    bar->SetSliderDivNum(1);
    TPicture slider;
    slider.Bitmap()->Assign(kx::test::Solid(20, 16, clRed));
    bar->SetSliderSkin(slider);
    bar->BarSkin()->Bitmap()->Assign(kx::test::Solid(200, 10, clGreen));
    bar->SetMin(min);
    bar->SetMax(max);
    return bar;
}
}  // namespace

TEST_F(SkinTest, TrackBarPlacesTheSliderAndTakesClicks) {
    auto* bar = Bar(*this, 0, 100);
    EXPECT_EQ(bar->Width(), 200);
    EXPECT_EQ(bar->Height(), 16);
    bar->SetPosition(50);
    // 50 * 180 / 100 = 90.
    EXPECT_EQ(bar->Slider()->Left(), 90);
    // Clicks on the bar, away from the slider's middle: truncating maths, limited to Min.
    for (auto [x, want] : {std::pair{100, 50}, {110, 55}, {0, 0}, {199, 100}}) {
        bar->SetPosition(100);
        Mouse::Press(bar, {x, 2});
        Mouse::Release(bar, {x, 2});
        EXPECT_EQ(bar->Position(), want) << "x " << x;
    }
    // Not validated: the slider may stand past the bar.
    bar->SetPosition(150);
    EXPECT_EQ(bar->Position(), 150);
    // 150 * 180 / 100 = 270, past the 200-wide bar.
    EXPECT_EQ(bar->Slider()->Left(), 270);
    // The bar is drawn centred across; the slider in the middle.
    bar->SetPosition(0);
    QImage shot = form->grab().toImage();
    // The 10-high bar is centred in 16 rows, covering rows 3..12. Rows 2 and 13 show the control's
    // own colour.
    EXPECT_EQ(At(shot, 100, 100 + 2), ColorToRGB(bar->Color()));
    EXPECT_EQ(At(shot, 100, 100 + 3), clGreen);
    EXPECT_EQ(At(shot, 100, 100 + 12), clGreen);
    EXPECT_EQ(At(shot, 100, 100 + 13), ColorToRGB(bar->Color()));
    EXPECT_EQ(At(shot, 5, 105), clRed);
}

TEST_F(SkinTest, DraggingTheSliderLimitsThePositionAndReportsThePreviousOne) {
    auto* bar = Bar(*this, 10, 20);
    bar->SetPosition(15);
    // (15 - 10) * 180 / 10 = 90.
    ASSERT_EQ(bar->Slider()->Left(), 90);
    std::vector<int> seen;
    bar->OnChange = [&](TObject*) { seen.push_back(bar->Position()); };
    Mouse::Press(bar->Slider(), {5, 5});
    EXPECT_TRUE(bar->Dragging());
    Mouse::Move(bar, {150, 5});   // (150 - 10) * 10 / 180 + 10 = 17
    // The slider follows the pointer less the 5-pixel offset of the press: 150 - 5 = 145.
    EXPECT_EQ(bar->Slider()->Left(), 145);
    Mouse::Move(bar, {-40, 5});   // (-40 - 10) * 10 / 180 + 10 = 8, limited to 10
    // The slider stops at 0 rather than following the pointer to -45.
    EXPECT_EQ(bar->Slider()->Left(), 0);
    EXPECT_EQ(bar->Position(), 10);
    Mouse::Release(bar, {-40, 5});
    EXPECT_FALSE(bar->Dragging());
    // Each OnChange saw the position of the move before it.
    EXPECT_EQ(seen, (std::vector<int>{15, 17}));
    // A move with no button held after the release no longer drags.
    Mouse::Move(bar, {150, 5}, false);
    EXPECT_EQ(bar->Position(), 10);
}

TEST_F(SkinTest, TrackBarWithoutRoomPutsTheSliderAtZeroAndEveryPointAtMin) {
    struct Case {
        const char* what;
        int min, max, barWidth;
    } cases[] = {{"max equals min", 5, 5, 200}, {"slider as long as the bar", 0, 100, 20},
                 {"slider longer than the bar", 0, 100, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* bar = Bar(*this, c.min, c.max);
        bar->BarSkin()->Bitmap()->Assign(kx::test::Solid(c.barWidth, 10, clGreen));
        bar->SetPosition(c.max);
        EXPECT_EQ(bar->Slider()->Left(), 0);
        EXPECT_EQ(bar->PositionFromPoint(7, 3), c.min);
        Mouse::Press(bar, {7, 3});
        Mouse::Release(bar, {7, 3});
        EXPECT_EQ(bar->Position(), c.min);
        bar->Free();
    }
}

TEST_F(SkinTest, VerticalTrackBarIsAsWideAsItsSlider) {
    auto* bar = Place<TwqSkinTrackBar>(300, 10);
    bar->SetOrientation(wqVertical);
    bar->SetSliderDivNum(1);
    TPicture slider;
    slider.Bitmap()->Assign(kx::test::Solid(16, 16, clRed));
    bar->SetSliderSkin(slider);
    bar->BarSkin()->Bitmap()->Assign(kx::test::Solid(10, 150, clGreen));
    EXPECT_EQ(bar->Width(), 16);
    EXPECT_EQ(bar->Height(), 150);
    bar->SetPosition(100);
    // Default Max is 100, so position 100 puts the slider at 150 - 16 = 134.
    EXPECT_EQ(bar->Slider()->Top(), 134);
    QImage shot = form->grab().toImage();
    // The 10-wide bar is centred in 16 columns, covering columns 3..12.
    EXPECT_EQ(At(shot, 300 + 2, 10 + 20), ColorToRGB(bar->Color()));
    EXPECT_EQ(At(shot, 300 + 3, 10 + 20), clGreen);
    EXPECT_EQ(At(shot, 300 + 12, 10 + 20), clGreen);
    EXPECT_EQ(At(shot, 300 + 13, 10 + 20), ColorToRGB(bar->Color()));
    // A bar without a bitmap: the placeholder size.
    auto* plain = Place<TwqSkinTrackBar>(0, 0);
    EXPECT_EQ(plain->Width(), 80);
    EXPECT_EQ(plain->Height(), 20);
}

TEST_F(SkinTest, SkinFormShapesItsFormAndSizesItsClientArea) {
    auto* f = Create<TForm>(nullptr);
    auto* back = new TwqSkinForm(f);
    back->SetParent(f);
    auto* label = new TLabel(f);
    label->SetParent(f);
    // Placing the skin form on a form removes that form's border at once. Before a glyph is
    // assigned the skin form is 200 x 100.
    EXPECT_EQ(f->BorderStyle(), bsNone);
    EXPECT_EQ(back->Width(), 200);
    EXPECT_EQ(back->Height(), 100);
    int changed = 0;
    back->OnRegionChanged = [&](TObject*) { ++changed; };
    TBitmap glyph = kx::test::Solid(400, 300, clBlue);
    glyph.Canvas()->Brush.Color = kx::test::kMagenta;
    glyph.Canvas()->FillRect(Rect(100, 100, 150, 150));  // a hole
    back->Glyph()->Assign(glyph);
    // One glyph assignment raises one region change.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(f->ClientWidth(), 400);
    EXPECT_EQ(f->ClientHeight(), 300);
    EXPECT_EQ(back->Left(), 0);
    EXPECT_EQ(back->Width(), 400);
    QRegion shape = f->Widget()->mask();
    EXPECT_TRUE(shape.contains(QPoint(10, 10)));
    EXPECT_FALSE(shape.contains(QPoint(120, 120)));
    // The hole and the glyph's last column, 399, are outside the form's shape.
    EXPECT_FALSE(shape.contains(QPoint(399, 10)));
    // The background stays under the form's other controls.
    EXPECT_LT(f->Widget()->children().indexOf(back), f->Widget()->children().indexOf(label));
    f->Free();
}

TEST_F(SkinTest, SkinFormOwnedByAnythingButAFormShapesNothing) {
    auto* panel = Place<TPanel>(0, 0);
    auto* back = new TwqSkinForm(panel);
    back->SetParent(panel);
    back->Glyph()->Assign(kx::test::Solid(60, 40, kx::test::kMagenta));
    EXPECT_EQ(back->Form(), nullptr);
    EXPECT_TRUE(form->Widget()->mask().isEmpty());
    EXPECT_TRUE(panel->Widget()->mask().isEmpty());
    // With a panel as owner, the skin form still sizes itself to its glyph but shapes no window.
    EXPECT_EQ(back->Width(), 60);
}

TEST_F(SkinTest, PlaceControlTakesAPointOrARectangle) {
    auto* b = Place<TwqSkinButton>();
    PlaceControl(b, Point(7, 9));
    EXPECT_EQ(b->BoundsRect().Left, 7);
    EXPECT_EQ(b->BoundsRect().Top, 9);
    // Placing at a point keeps the unskinned size of 50.
    EXPECT_EQ(b->Width(), 50);
    PlaceControl(b, Rect(10, 20, 110, 45));
    EXPECT_EQ(b->Left(), 10);
    EXPECT_EQ(b->Top(), 20);
    // A rectangle sets position and size from its corners: 110 - 10 = 100 and 45 - 20 = 25.
    EXPECT_EQ(b->Width(), 100);
    EXPECT_EQ(b->Height(), 25);
}

TEST_F(SkinTest, DoTransPaintsTheParentUnderTheControl) {
    form->SetColor(clYellow);
    auto* b = Place<TwqSkinButton>(30, 40);
    TBitmap canvas = kx::test::Solid(50, 30, clBlack);
    DoTrans(canvas.Canvas(), b);
    // The form's yellow under the button is painted onto the canvas.
    EXPECT_EQ(canvas.Canvas()->Pixels(10, 10), clYellow);
    TwqSkinButton orphan(nullptr);
    TBitmap untouched = kx::test::Solid(5, 5, clBlack);
    // With no parent there is nothing to paint, so the canvas keeps its black.
    DoTrans(untouched.Canvas(), &orphan);
    EXPECT_EQ(untouched.Canvas()->Pixels(1, 1), clBlack);
}

TEST_F(SkinTest, DraggingTheBackgroundMovesTheWindow) {
    auto* f = Create<TForm>(nullptr);
    auto* back = new TwqSkinForm(f);
    back->SetParent(f);
    back->Glyph()->Assign(kx::test::Solid(120, 80, clBlue));
    f->SetBounds(100, 100, f->Width(), f->Height());
    f->Show();
    // Events carry both local and global positions, and the window is moved by the global delta.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(back->mapFromGlobal(global)), QPointF(global), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(back, &e);
    };
    QPoint start = back->mapToGlobal(QPoint(10, 10));
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(25, 15), Qt::LeftButton);
    // Moving 25 right and 15 down from the press moves the form from (100, 100) by the same
    // amount.
    EXPECT_EQ(f->pos(), QPoint(125, 115));
    send(QEvent::MouseButtonRelease, start + QPoint(25, 15), Qt::NoButton);
    f->Free();
}
