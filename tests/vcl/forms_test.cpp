/*
 * Tests TForm and Application behaviour built on Qt: the order of form events, close actions,
 * modal loops, exception boxes, message routing through WndProc, dragging, border styles, the
 * screen cursor and WM_COPYDATA sent from a second process. FormsTest points the global g_log at
 * its own vector, so TLoggedForm handlers record the event sequence each test compares. Boxes
 * swaps the message box for a recorder that answers OK while it is in scope. Later queues work on
 * the event loop, so a test can act from inside a ShowModal or Run call that would otherwise block
 * it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>
#include <thread>

#include "platform/win32.h"
#include "testutil.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

using namespace vcl;
namespace win = kx::win;

namespace {
// Every message box is recorded and answered OK.
struct Boxes {
    // Installs the recording responder; the destructor removes it, so a Boxes must not outlive its
    // test.
    Boxes() {
        win::SetMessageBoxResponder([this](const win::MessageBoxCall& c) {
            calls.push_back(c);
            return win::IDOK;
        });
    }
    ~Boxes() { win::SetMessageBoxResponder(nullptr); }
    std::vector<win::MessageBoxCall> calls;
};

// Set in SetUp and cleared in TearDown; a TLoggedForm handler that fires outside a test would
// dereference null.
std::vector<std::string>* g_log;

// Logs every form event into g_log; allowClose answers OnCloseQuery and action is written into
// OnClose, so a test steers both between calls.
class TLoggedForm : public TForm {
public:
    explicit TLoggedForm(TComponent* owner) : TForm(owner) {
        SetName("LoggedWnd");
        child = new TButton(this);
        child->SetName("Child");
        child->SetCaption("child");
        child->SetParent(this);
        OnCreate = [this](TObject*) {
            g_log->push_back("create");
            // The throw comes after the log entry, so a failing create still records "create".
            if (throwInCreate) throw Exception("cannot start");
        };
        OnShow = [](TObject*) { g_log->push_back("show"); };
        OnHide = [](TObject*) { g_log->push_back("hide"); };
        OnCloseQuery = [this](TObject*, bool& can) {
            g_log->push_back("closequery");
            can = allowClose;
        };
        OnClose = [this](TObject*, TCloseAction& a) {
            g_log->push_back("close");
            a = action;
        };
        // The children are still there when OnDestroy runs.
        OnDestroy = [this](TObject*) { g_log->push_back("destroy:" + child->Caption() + ":" + std::to_string(ControlCount())); };
    }
    // Static because OnCreate runs inside Create, before a test could set a field on the new
    // instance.
    static inline bool throwInCreate = false;
    bool allowClose = true;
    TCloseAction action = caHide;
    TButton* child;
};

struct FormsTest : ::testing::Test {
    // Tests that end a Run leave Application terminated, so the flag is reset before each test.
    void SetUp() override {
        g_log = &log;
        TLoggedForm::throwInCreate = false;
        Application->ResetTerminated();
    }
    void TearDown() override { g_log = nullptr; }
    std::vector<std::string> log;
};

// Runs f from the event loop once the current loop (a modal one) has started.
void Later(std::function<void()> f, int ms = 0) { QTimer::singleShot(ms, qApp, std::move(f)); }
}  // namespace

// The main form closed by its user while its OnCreate still runs (it may
// show itself and let events in): the run ends without showing it again.
TEST_F(FormsTest, AMainFormClosedWhileItIsMadeEndsTheRun) {
    // A form that shows and closes itself inside its own OnCreate.
    class TClosingForm : public TForm {
    public:
        explicit TClosingForm(TComponent* owner) : TForm(owner) {
            OnCreate = [this](TObject*) {
                Show();
                Close();
            };
        }
    };
    // With no main form set, CreateForm makes this form the main one, so its close in OnCreate
    // terminates the application before Run is called.
    Application->SetMainForm(nullptr);
    TClosingForm* main = nullptr;
    Application->CreateForm(main);
    EXPECT_TRUE(Application->Terminated());
    bool rescued = false;
    // Safety net: if Run did not return at once, this fires after 5 s, marks the failure and stops
    // the loop.
    Later([&] {
        rescued = true;
        Application->Terminate();
    }, 5000);
    Application->Run();
    EXPECT_FALSE(rescued) << "the run went on after the close";
    EXPECT_FALSE(main->Visible());
    // The main form is cleared before Free so Application holds no pointer to the freed form.
    Application->SetMainForm(nullptr);
    main->Free();
}

// Trace: the refused Close logs only "closequery" and the form stays visible; the allowed one logs
// "closequery", "close", then "hide", because action defaults to caHide.
TEST_F(FormsTest, EventOrderWithARefusedClose) {
    auto* f = Create<TLoggedForm>(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"create"}));
    EXPECT_FALSE(f->Visible());
    f->Show();
    EXPECT_TRUE(f->isVisible());
    f->allowClose = false;
    f->Close();
    EXPECT_TRUE(f->Visible());
    f->allowClose = true;
    f->Close();
    EXPECT_FALSE(f->Visible());
    f->Free();
    EXPECT_EQ(log, (std::vector<std::string>{"create", "show", "closequery", "closequery", "close", "hide",
                                             "destroy:child:1"}));
}

// caNone keeps the form shown; caFree defers deletion until pending events run, which the QPointer
// observes turning null.
TEST_F(FormsTest, CloseActionNoneKeepsTheFormAndFreeReleasesIt) {
    auto* f = Create<TLoggedForm>(nullptr);
    f->Show();
    f->action = caNone;
    f->Close();
    EXPECT_TRUE(f->Visible());
    f->action = caFree;
    QPointer<QWidget> alive(f);
    f->Close();
    EXPECT_TRUE(alive);  // freed once the current event is done
    QApplication::processEvents();
    EXPECT_FALSE(alive);
    EXPECT_EQ(log.back(), "destroy:child:1");
}

// The exception from OnCreate is caught and shown once, captioned with the application title; the
// form is still built and usable afterwards.
TEST_F(FormsTest, ExceptionInOnCreateIsShownAndTheFormLives) {
    Boxes boxes;
    Application->SetTitle("Tovana Video Capture");
    TLoggedForm::throwInCreate = true;
    auto* f = Create<TLoggedForm>(nullptr);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, "cannot start.");  // the VCL adds the full stop
    EXPECT_EQ(boxes.calls[0].caption, "Tovana Video Capture");
    EXPECT_EQ(boxes.calls[0].flags, win::MB_OK | win::MB_ICONERROR);
    f->Show();
    EXPECT_TRUE(f->Visible());
    f->Free();
    EXPECT_EQ(log, (std::vector<std::string>{"create", "show", "destroy:child:1"}));
}

// The owner must be disabled while the dialog's modal loop runs and enabled again afterwards.
TEST_F(FormsTest, ShowModalEndsWithTheButtonsModalResultAndCloseGivesCancel) {
    auto* owner = Create<TForm>(nullptr);
    owner->Show();
    auto* dlg = Create<TLoggedForm>(owner);
    auto* ok = new TButton(dlg);
    ok->SetParent(dlg);
    ok->SetModalResult(mrOk);
    int clicks = 0;
    ok->OnClick = [&](TObject*) { ++clicks; };

    bool ownerEnabledInside = true;
    Later([&] {
        // Either the form's own flag or Qt's enabled state being true fails the check.
        ownerEnabledInside = owner->Enabled() || owner->isEnabled();
        ok->click();
    });
    // The button's ModalResult ends the loop only after its OnClick has run, and the dialog is
    // hidden.
    EXPECT_EQ(dlg->ShowModal(), mrOk);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(owner->Enabled());
    EXPECT_FALSE(dlg->Visible());

    Later([&] { dlg->Close(); });
    EXPECT_EQ(dlg->ShowModal(), mrCancel);

    // A refused close keeps the dialog open; the next allowed one ends it.
    Later([&] {
        // Setting ModalResult triggers a close query; refused, the result falls back to mrNone and
        // the loop goes on.
        dlg->allowClose = false;
        dlg->SetModalResult(mrOk);
        Later([&] {
            EXPECT_TRUE(dlg->Visible());
            EXPECT_EQ(dlg->ModalResult(), mrNone);
            dlg->allowClose = true;
            dlg->Perform(win::WM_CLOSE, 0, 0);  // as the window manager's close button
        });
    });
    EXPECT_EQ(dlg->ShowModal(), mrCancel);
    // ShowModal on a form that is already visible throws EInvalidOperation.
    EXPECT_THROW((dlg->Show(), dlg->ShowModal()), EInvalidOperation);
    dlg->Hide();
    owner->Free();  // frees the dialog it owns
    // The dialog now has two controls, its own child and the OK button, hence the count 2.
    EXPECT_EQ(log.back(), "destroy:child:2");
}

// Each throw from a handler gives its own box, with a full stop added and the title as caption,
// and the loop keeps running.
TEST_F(FormsTest, ExceptionInAClickHandlerGivesOneBoxAndTheLoopGoesOn) {
    Boxes boxes;
    Application->SetTitle("App");
    auto* main = Create<TForm>(nullptr);
    Application->SetMainForm(main);
    auto* b = new TButton(main);
    b->SetParent(main);
    int clicks = 0;
    b->OnClick = [&](TObject*) {
        ++clicks;
        throw EConvertError("'x' is not a valid integer value");
    };
    bool afterwards = false;
    Later([&] {
        b->click();
        Later([&] {
            afterwards = true;
            b->click();
            main->Close();  // closing the main form ends the loop
        });
    });
    Application->Run();
    EXPECT_TRUE(afterwards);
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[0].text, "'x' is not a valid integer value.");
    EXPECT_EQ(boxes.calls[0].caption, "App");
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(main->Visible());  // the main form is not hidden, the loop just ends
    main->Free();
    // Freeing the main form resets Application's MainForm to null.
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(FormsTest, QuitMessageEndsTheRunAndAModalDialog) {
    auto* main = Create<TForm>(nullptr);
    Application->SetMainForm(main);
    auto* dlg = Create<TForm>(main);
    int modal = -1;
    Later([&] {
        // Queued before ShowModal starts, so the quit message arrives inside the modal loop; it
        // ends the dialog with mrCancel and then Run.
        Later([] { win::PostQuitMessage(0); });
        modal = dlg->ShowModal();
    });
    Application->Run();
    EXPECT_EQ(modal, mrCancel);
    EXPECT_TRUE(Application->Terminated());
    main->Free();
}

TEST_F(FormsTest, TimerExceptionIsShownAndTheTimerGoesOn) {
    Boxes boxes;
    auto* f = Create<TForm>(nullptr);
    auto* t = new TTimer(f);
    t->SetInterval(1);
    int ticks = 0;
    t->OnTimer = [&](TObject*) {
        // The second tick disables the timer and asks the loop to exit, but still throws, so both
        // ticks produce a box.
        if (++ticks == 2) {
            t->SetEnabled(false);
            QCoreApplication::exit(0);
        }
        throw Exception("tick");
    };
    // If the ticks never reach two, this ends exec with 1 after 10 s and the test fails.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(boxes.calls.size(), 2u);
    f->Free();
}

TEST_F(FormsTest, MinimizeAndRestoreTheMainForm) {
    auto* main = Create<TForm>(nullptr);
    Application->SetMainForm(main);
    main->Show();
    Application->Minimize();
    EXPECT_EQ(main->WindowState(), wsMinimized);
    Application->Restore();
    EXPECT_EQ(main->WindowState(), wsNormal);
    // Only a real form handle can be brought to the front; handle 0 is refused.
    EXPECT_TRUE(SetForegroundWindow(main->Handle()));
    EXPECT_FALSE(SetForegroundWindow(0));
    main->Free();
}

TEST_F(FormsTest, AbortIsSilent) {
    Boxes boxes;
    // Abort raises a silent exception, so SafeCall shows a box only for the second call.
    SafeCall([] { Abort(); });
    SafeCall([] { throw Exception("shown!"); });
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, "shown!");  // ends in punctuation: no full stop added
}

namespace {
class TProcForm : public TForm {
public:
    using TForm::TForm;
    // Records every message; WM_USER + 1 is answered with 42 without reaching the base class.
    void WndProc(TMessage& m) override {
        messages.push_back(m);
        if (m.Msg == win::WM_USER + 1) {
            m.Result = 42;
            return;
        }
        TForm::WndProc(m);
    }
    std::vector<TMessage> messages;
};
}  // namespace

TEST_F(FormsTest, WndProcIsFedBySendsAndByNativeEvents) {
    auto* f = Create<TProcForm>(nullptr);
    f->SetCaption("Proc test window");
    f->SetBounds(100, 50, 200, 100);
    auto* label = new TLabel(f);
    label->SetParent(f);
    f->Show();
    HWND h = f->Handle();
    ASSERT_NE(h, 0u);
    // The form is found by its class name and caption, as a native window would be.
    EXPECT_EQ(win::FindWindowA("TProcForm", "Proc test window"), h);
    EXPECT_EQ(win::SendMessageA(h, win::WM_USER + 1, 0, 0), 42);

    // A right click anywhere on the form: WM_CONTEXTMENU with the screen point.
    QPoint global = label->mapToGlobal(QPoint(3, 4));
    // The event goes to the label, but the form's WndProc receives it.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(3, 4), global);
    QApplication::sendEvent(label, &e);
    ASSERT_FALSE(f->messages.empty());
    const TMessage& cm = f->messages.back();
    EXPECT_EQ(cm.Msg, win::WM_CONTEXTMENU);
    EXPECT_EQ(cm.WParam, h);
    // LParam packs the screen point: x in the low 16 bits, y in the next 16, so a point (250, 130)
    // gives low part 250 and high part 130.
    EXPECT_EQ(cm.LParam & 0xFFFF, global.x());
    EXPECT_EQ((cm.LParam >> 16) & 0xFFFF, global.y());

    // The window manager's close: WM_CLOSE, then the VCL close.
    f->close();
    EXPECT_EQ(f->messages.back().Msg, win::WM_CLOSE);
    EXPECT_FALSE(f->Visible());
    f->Free();
    // After Free the handle is no longer registered, so the lookup finds nothing.
    EXPECT_EQ(win::FindWindowA("TProcForm", "Proc test window"), 0u);
}

TEST_F(FormsTest, BorderlessWindowIsDraggedByAControl) {
    auto* f = Create<TForm>(nullptr);
    f->SetBorderStyle(bsNone);
    f->SetBounds(100, 100, 200, 100);
    auto* label = new TLabel(f);
    label->SetParent(f);
    label->SetBounds(10, 10, 50, 20);
    // ReleaseCapture then WM_NCLBUTTONDOWN with HTCAPTION makes the press behave like a press on a
    // title bar, so the form follows the mouse.
    label->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState, int, int) {
        if (b != mbLeft) return;
        ReleaseCapture();
        f->Perform(WM_NCLBUTTONDOWN, HTCAPTION, 0);
    };
    f->Show();
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QPoint local = label->mapFromGlobal(global);
        QMouseEvent e(type, QPointF(local), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(label, &e);
    };
    QPoint start = label->mapToGlobal(QPoint(5, 5));
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(30, 20), Qt::LeftButton);
    // The move of (30, 20) shifts the form from (100, 100) to (130, 120); after the release,
    // further moves leave it there.
    EXPECT_EQ(f->pos(), QPoint(130, 120));
    send(QEvent::MouseButtonRelease, start + QPoint(30, 20), Qt::NoButton);
    send(QEvent::MouseMove, start + QPoint(60, 60), Qt::NoButton);
    EXPECT_EQ(f->pos(), QPoint(130, 120));
    f->Free();
}

TEST_F(FormsTest, BorderStylesStayOnTopCentringAndClientSize) {
    auto* f = Create<TForm>(nullptr);
    f->SetBorderStyle(bsDialog);
    f->SetFormStyle(fsStayOnTop);
    f->SetPosition(poDesktopCenter);
    f->SetClientWidth(367);
    f->SetClientHeight(52);
    f->Show();
    EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(f->ClientWidth(), 367);
    EXPECT_EQ(f->ClientHeight(), 52);
    // With bsDialog the minimum and maximum sizes are equal, so the frame cannot be resized.
    EXPECT_EQ(f->minimumSize(), f->maximumSize());  // the user cannot resize a dialog frame
    // Centring halves integer widths, so a tolerance of one pixel is allowed.
    EXPECT_NEAR(f->Left() + f->Width() / 2, Screen->Width() / 2, 1);
    f->SetBorderStyle(bsNone);
    EXPECT_TRUE(f->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(f->isVisible());

    // AutoSize fits the visible children.
    f->SetAutoSize(true);
    auto* b = new TButton(f);
    b->SetParent(f);
    b->SetBounds(10, 10, 100, 40);
    // The button's right and bottom edges set the client size: 10 + 100 = 110 and 10 + 40 = 50,
    // with no margin added.
    EXPECT_EQ(f->ClientWidth(), 110);
    EXPECT_EQ(f->ClientHeight(), 50);
    f->Free();
}

TEST_F(FormsTest, ScreenCursorIsOneSettingNotAStack) {
    // The second call replaces the first rather than stacking on it, so one crDefault removes the
    // override completely.
    Screen->SetCursor(crHourGlass);
    Screen->SetCursor(crHandPoint);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    Screen->SetCursor(crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(FormsTest, ApplicationTitleIsNoWindowCaption) {
    Application->SetTitle("Unique app title 7f3a");
    // The title is given to no window, so a lookup by it finds nothing while the form's caption is
    // found.
    EXPECT_EQ(win::FindWindowA(nullptr, "Unique app title 7f3a"), 0u);
    auto* f = Create<TForm>(nullptr);
    f->SetCaption("Form caption 7f3a");
    EXPECT_EQ(win::FindWindowA(nullptr, "Form caption 7f3a"), f->Handle());
    f->Free();
}

namespace {
// Copies what a WM_COPYDATA brings while it is handled, then ends the dialog.
class TReceiverForm : public TForm {
public:
    using TForm::TForm;
    // The COPYDATASTRUCT is only valid during the call, so its fields and payload are copied out
    // here; cbData counts every byte the sender gave.
    void WndProc(TMessage& m) override {
        if (m.Msg == win::WM_COPYDATA) {
            auto* cds = reinterpret_cast<const win::COPYDATASTRUCT*>(m.LParam);
            dwData = cds->dwData;
            payload.assign(static_cast<const char*>(cds->lpData), cds->cbData);
            enabledAtReceipt = Enabled();
            // This value becomes the result of the sender's SendMessage, which the peer prints as
            // "result 99".
            m.Result = 99;
            if (dialog) dialog->SetModalResult(mrOk);
            return;
        }
        TForm::WndProc(m);
    }
    TForm* dialog = nullptr;
    uintptr_t dwData = 0;
    std::string payload;
    bool enabledAtReceipt = true;
};
}  // namespace

TEST_F(FormsTest, CopyDataFromAnotherProcessReachesWndProcDuringAModalDialog) {
    auto* main = Create<TReceiverForm>(nullptr);
    // The process id keeps the window title unique when several test runs share a desktop.
    const std::string title = "VCL copydata receiver " + std::to_string(getpid());
    main->SetCaption(title);
    main->Show();
    main->dialog = Create<TForm>(main);

    kx::test::ProcessResult result;
    // RunProcess waits for the peer, so it runs on its own thread while this one serves the peer's
    // message in the dialog's modal loop.
    std::thread peer([&] {
        result = kx::test::RunProcess(
            {std::string(KX_BUILD_DIR) + "/tests/kx_vcl_copydata_peer", title, "7", "task record"}, {}, 30);
    });
    // The peer's send is served by the dialog's modal loop.
    QTimer guard;
    guard.setSingleShot(true);
    // If the message never comes, the dialog ends with mrAbort after 25 s, so the join below
    // cannot hang on the modal loop.
    QObject::connect(&guard, &QTimer::timeout, [&] { main->dialog->SetModalResult(mrAbort); });
    guard.start(25000);
    int r = main->dialog->ShowModal();
    peer.join();
    EXPECT_EQ(r, mrOk);
    EXPECT_EQ(result.out, "result 99\n");
    EXPECT_EQ(main->dwData, 7u);
    // Eleven characters plus the terminator the peer counted in cbData make 12 bytes.
    EXPECT_EQ(main->payload, std::string("task record", 12));  // with its terminator
    EXPECT_FALSE(main->enabledAtReceipt);  // the owner is disabled while the dialog runs
    EXPECT_TRUE(main->Enabled());
    main->Free();
}
