/*
 * Runs the application, screen and form layer over Qt. EnsureApplication makes the single
 * QApplication on first need, with a fixed style and palette. Application and Screen are global
 * objects, and Screen's forms_ list is filled by each TCustomForm constructor and emptied by its
 * destructor. A form makes its window handle lazily, and that window procedure passes messages to
 * Perform through SafeCall; Qt's close and context-menu events become WM_CLOSE and WM_CONTEXTMENU,
 * which WndProc turns into Close and popups. ShowModal runs a nested QEventLoop, with the other
 * forms disabled and the form listed in modalForms, until a modal result, the quit message or
 * Terminate ends it.
 */
#include "vcl/forms.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>

#include "platform/cmdline.h"
#include "vcl/menus.h"
#include "vcl/services.h"
#include "vcl/stdctrls.h"
#include "vcl/uiscript.h"
#include "vcl/winseam.h"

namespace vcl {

// Both objects are created during static initialisation, before any QApplication exists, and they
// are not deleted here.
TApplication* const Application = new TApplication;
TScreen* const Screen = new TScreen;

void EnsureApplication() {
    // Only a QApplication can host widgets, so a bare QCoreApplication is rejected. An existing
    // QApplication is reused, so later calls return here at once.
    if (auto* existing = QCoreApplication::instance()) {
        if (!existing->inherits("QApplication"))
            throw EInvalidOperation("The process made a QCoreApplication before the first window");
        return;
    }
    // Qt keeps pointers into argv for the life of the application.
    static std::vector<std::string> args = kx::platform::CommandLine();
    // An empty command line still gets a program name, so argv[0] exists.
    if (args.empty()) args.push_back("kestro");
    static std::vector<char*> argv;
    // These statics are filled only once, because every later call returns at the instance check
    // above.
    for (auto& a : args) argv.push_back(a.data());
    // argv ends with the usual null entry, and argc counts only the real arguments.
    argv.push_back(nullptr);
    static int argc = int(args.size());
    auto* app = new QApplication(argc, argv.data());
    // Closing the last window does not end the program; the program ends through
    // Application->Terminate or the quit message.
    app->setQuitOnLastWindowClosed(false);
    // One fixed look, close to the classic dialogs the forms were laid out for.
    if (auto* style = QStyleFactory::create("Fusion")) app->setStyle(style);
    QPalette pal = app->palette();
    pal.setColor(QPalette::Window, ColorToQColor(clBtnFace));
    pal.setColor(QPalette::Button, ColorToQColor(clBtnFace));
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::ToolTipBase, ColorToQColor(clInfoBk));
    // Disabled controls and menu items read grey, as the classic scheme draws them.
    detail::SetDisabledText(pal);
    app->setPalette(pal);
    // This runs once, after the application and its palette exist.
    uiscript::StartFromEnvironment();
}

// Any exception from the handler, std::exception or not, goes to HandleException with no sender
// and is not passed on into Qt's event dispatch.
void SafeCall(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        Application->HandleException(nullptr);
    }
}

// ---- manual window move ------------------------------------------------------
namespace {
// Drags a window with the mouse after a press on its caption. An application-wide event filter
// sees every mouse move, and the mover deletes itself when the left button is released.
class WindowMover : public QObject {
public:
    WindowMover(QWidget* window, QPoint start) : window_(window), start_(start), origin_(window->pos()) {
        qApp->installEventFilter(this);
    }
    ~WindowMover() override {
        // The filter is removed here only if Finish has not already removed it.
        if (!done_) qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // Events that arrive between Finish and the deferred deletion are ignored.
        if (done_) return false;
        if (e->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(e);
            // The window moves to origin + current - start: origin (100,50), a press at (300,60)
            // and the mouse at (320,75) give (120,65). A move with the left button up ends the
            // drag.
            if (!(me->buttons() & Qt::LeftButton)) Finish();
            else if (window_) window_->move(origin_ + me->globalPosition().toPoint() - start_);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            Finish();
        }
        // Events are never consumed, so the widgets under the mouse still get them.
        return false;
    }
    void Finish() {
        done_ = true;
        qApp->removeEventFilter(this);
        // The mover is deleted later because Finish runs inside its own eventFilter.
        deleteLater();
    }

private:
    // A QPointer becomes null if the window is destroyed during the drag, and the moves are then
    // skipped.
    QPointer<QWidget> window_;
    QPoint start_, origin_;
    bool done_ = false;
};
}  // namespace

// ---- TCustomForm ---------------------------------------------------------------
TCustomForm::TCustomForm(TComponent* owner) : TQtControl(owner, true) {
    // The form is listed in Screen before anything else, so ActiveForm and ShowModal can find it.
    Screen->forms_.push_back(this);
    // OnChange is cleared while the font is reset, so ApplyFont is not called from inside Assign.
    // It is then set again and ApplyFont is called once directly.
    font_.OnChange = nullptr;
    font_.Assign(TFont());
    font_.OnChange = [this] { ApplyFont(); };
    ApplyFont();
    // Qt must not quit on its own when this window closes; Close and Application decide instead.
    setAttribute(Qt::WA_QuitOnClose, false);
    // visible_ starts false because SetVisible compares against it.
    visible_ = false;
    ApplyWindowFlags();
    resize(320, 240);
}

TCustomForm::~TCustomForm() {
    // Destroying a form during its modal loop ends the loop; ShowModal then finds its QPointer
    // null and leaves with mrCancel.
    if (modalLoop_) modalLoop_->quit();
    auto& forms = Screen->forms_;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    // The main form pointer is cleared so Application never keeps a destroyed form.
    if (Application->MainForm() == this) Application->SetMainForm(nullptr);
    if (handle_) sys::DestroyWindowHandle(handle_);
    handle_ = 0;
    // Owned controls go while the window still exists.
    DestroyComponents();
}

// The handle is made on first request. The window procedure holds a QPointer, so a message for a
// destroyed or destroying form returns 0, and so does a handler that throws.
HWND TCustomForm::Handle() {
    if (!handle_) {
        QPointer<QWidget> self(this);
        handle_ = sys::CreateWindowHandle(ClassName().c_str(), caption_.c_str(),
                                          [self](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                              auto* form = dynamic_cast<TCustomForm*>(self.data());
                                              if (!form || form->Destroying()) return 0;
                                              LRESULT r = 0;
                                              SafeCall([&] { r = form->Perform(msg, w, l); });
                                              return r;
                                          });
    }
    return handle_;
}

void TCustomForm::EnsureCreated() {
    // Showing or ShowModal call this, so OnCreate runs at the latest on the first show.
    if (!created_) AfterConstruction();
}

void TCustomForm::AfterConstruction() {
    if (created_) return;
    // created_ is set before OnCreate so the handler cannot start construction again. The handle
    // exists before OnCreate runs, so the handler can use it.
    created_ = true;
    Handle();
    // As the VCL: an exception in OnCreate is shown and the form lives on.
    if (OnCreate) {
        try {
            OnCreate(this);
        } catch (...) {
            Application->HandleException(this);
        }
    }
}

void TCustomForm::BeforeDestruction() {
    // destroyed_ makes this run only once.
    if (destroyed_) return;
    destroyed_ = true;
    if (OnDestroy) {
        try {
            OnDestroy(this);
        } catch (...) {
            Application->HandleException(this);
        }
    }
    if (handle_) {
        // WM_DESTROY is delivered while the handle still exists, and only then is the handle
        // destroyed.
        Perform(kx::win::WM_DESTROY, 0, 0);
        sys::DestroyWindowHandle(handle_);
        handle_ = 0;
    }
}

void TCustomForm::ApplyCaption() {
    setWindowTitle(sys::ToQ(caption_));
    // The native title is updated only if a handle was already made; this call does not create
    // one.
    if (handle_) sys::SetWindowTitle(handle_, caption_.c_str());
}

void TCustomForm::ApplyWindowFlags() {
    // bsNone only adds frameless. bsDialog and the tool styles replace the flags outright. The
    // other styles build the frame from BorderIcons, with a maximize button only for bsSizeable:
    // bsSingle with biSystemMenu and biMaximize gets a close button but no maximize button.
    Qt::WindowFlags f = Qt::Window;
    switch (borderStyle_) {
        case bsNone: f |= Qt::FramelessWindowHint; break;
        case bsDialog: f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
        case bsToolWindow:
        case bsSizeToolWin: f = Qt::Tool; break;
        default:
            f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
            if (borderIcons_ & biSystemMenu) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (borderIcons_ & biMinimize) f |= Qt::WindowMinimizeButtonHint;
            if (borderIcons_ & biMaximize && borderStyle_ == bsSizeable) f |= Qt::WindowMaximizeButtonHint;
            break;
    }
    if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
    // setWindowFlags hides a visible window, so a window that was showing is shown again.
    bool wasVisible = isVisible();
    setWindowFlags(f);
    if (wasVisible) show();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
    borderStyle_ = v;
    // Lifting the limits first lets a form that leaves a fixed style become resizable;
    // ApplySizeLimits fixes the size again where the new style needs it.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    ApplyWindowFlags();
    ApplySizeLimits();
}
void TCustomForm::SetBorderIcons(TBorderIcons v) {
    borderIcons_ = v;
    ApplyWindowFlags();
}
void TCustomForm::SetFormStyle(TFormStyle v) {
    formStyle_ = v;
    ApplyWindowFlags();
}

void TCustomForm::SetBounds(int l, int t, int w, int h) {
    const TSizeConstraints& c = constraints_;
    // A Max of 0 means no limit, while a Min always applies, and it comes second, so it wins over
    // Max. With MaxWidth 400 and MinWidth 200, a request of 500 gives 400 and a request of 100
    // gives 200.
    if (c.MaxWidth > 0) w = std::min(w, c.MaxWidth);
    if (c.MaxHeight > 0) h = std::min(h, c.MaxHeight);
    w = std::max(w, c.MinWidth);
    h = std::max(h, c.MinHeight);
    // A fixed size from ApplySizeLimits would block the resize, so it is lifted here and set again
    // afterwards.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    TControl::SetBounds(l, t, w, h);
    ApplySizeLimits();
}

void TCustomForm::SetConstraints(const TSizeConstraints& c) {
    constraints_ = c;
    // The current bounds pass through SetBounds again, so the new constraints apply at once.
    SetBounds(Left(), Top(), Width(), Height());
}

// Called after each change of bounds or style made by the program, so the fixed size always
// follows the current Width and Height.
void TCustomForm::ApplySizeLimits() {
    // Fixed borders: the user cannot resize; the program still can.
    if (borderStyle_ != bsSizeable && borderStyle_ != bsSizeToolWin) setFixedSize(Width(), Height());
}

// The client size is set as the whole width or height through SetBounds, so the constraints apply
// to it.
void TCustomForm::SetClientWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
void TCustomForm::SetClientHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

TWindowState TCustomForm::WindowState() const {
    if (isMinimized()) return wsMinimized;
    if (isMaximized()) return wsMaximized;
    return wsNormal;
}

void TCustomForm::SetWindowState(TWindowState v) {
    // Other window-state bits are kept; only minimized and maximized are replaced.
    Qt::WindowStates s = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (v == wsMinimized) s |= Qt::WindowMinimized;
    if (v == wsMaximized) s |= Qt::WindowMaximized;
    setWindowState(s);
}

void TCustomForm::Center() {
    // A form is centred only once in its life, so later shows keep the place it was moved to.
    if (centred_) return;
    centred_ = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // poDesktopCenter centres on the virtual desktop. Otherwise the primary screen's work area is
    // used: a 1920x1040 area at (0,0) puts a 320x240 form at (800,400).
    QRect area = position_ == poDesktopCenter ? screen->virtualGeometry() : screen->availableGeometry();
    move(area.x() + (area.width() - Width()) / 2, area.y() + (area.height() - Height()) / 2);
}

void TCustomForm::SetVisible(bool v) {
    // A show request on a form that is already visible still raises it.
    if (v) EnsureCreated();
    if (v == visible_) {
        if (v) BringWindowUp();
        return;
    }
    visible_ = v;
    if (v) {
        if (position_ == poScreenCenter || position_ == poDesktopCenter) Center();
        // OnShow runs before the window appears, and OnHide runs before it goes.
        if (OnShow) OnShow(this);
        if (!visible_) return;  // OnShow hid it again
        show();
        BringWindowUp();
    } else {
        if (OnHide) OnHide(this);
        hide();
    }
}

namespace {
// The forms running a modal loop, innermost last.
std::vector<QPointer<TCustomForm>> modalForms;
}  // namespace

void TCustomForm::BringWindowUp() {
    // The offscreen platform has no stacking order to change.
    if (QGuiApplication::platformName() == "offscreen") return;
    // The form is raised first, and then every visible modal dialog is raised over it in order,
    // innermost last, so the innermost ends on top and gets activation.
    raise();
    // A window that comes up while a modal dialog runs (a refresh shows it
    // again) must not bury the dialog: it would wait unseen.
    if (modalLoop_) return;
    for (auto& f : modalForms)
        if (f && f != this && f->isVisible()) f->raise();
    if (!modalForms.empty() && modalForms.back() && modalForms.back()->isVisible())
        modalForms.back()->activateWindow();
}

bool TCustomForm::CloseQuery() {
    // A handler must set canClose to false to refuse; with no handler the form can close.
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

void TCustomForm::DoClose(TCloseAction& action) {
    if (OnClose) OnClose(this, action);
}

void TCustomForm::Close() {
    // A modal form only gets mrCancel here; the modal loop then runs CloseQuery and OnClose
    // through CloseModal.
    if (modalLoop_) {
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery()) return;
    // caHide is the default action, and caNone cancels the close. Closing the main form terminates
    // the application whatever the other action, and caFree releases the form.
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone) return;
    closed_ = true;
    if (Application->MainForm() == this) Application->Terminate();
    else if (action == caHide) Hide();
    else if (action == caMinimize) SetWindowState(wsMinimized);
    else Release();
}

void TCustomForm::SetModalResult(TModalResult v) {
    modalResult_ = v;
    // Setting mrNone never ends the loop.
    if (modalLoop_ && v != mrNone) modalLoop_->quit();
}

void TCustomForm::CloseModal() {
    // If CloseQuery refuses or OnClose answers caNone, modalResult_ goes back to mrNone and the
    // dialog stays open. caFree frees the form later, after the loop.
    TCloseAction action = caNone;
    if (CloseQuery()) {
        action = caHide;
        DoClose(action);
    }
    if (action == caNone) modalResult_ = mrNone;
    else if (action == caFree) Release();
}

int TCustomForm::ShowModal() {
    // ShowModal cannot be used on a visible or disabled form, or on a form whose modal loop is
    // already running.
    if (visible_ || !enabled_ || modalLoop_)
        throw EInvalidOperation("Cannot make a visible window modal");
    EnsureCreated();
    // The other windows of the program (the owners among them) take no input meanwhile.
    std::vector<QPointer<QWidget>> disabled;
    // Each other visible, enabled form is disabled and remembered. QPointers skip any form freed
    // while the dialog runs when they are enabled again.
    for (TCustomForm* f : Screen->forms_) {
        if (f != this && f->Visible() && f->Enabled()) {
            f->SetEnabled(false);
            disabled.emplace_back(f);
        }
    }
    QPointer<QWidget> self(this);
    QEventLoop loop;
    modalLoop_ = &loop;
    modalForms.emplace_back(this);
    // This guard takes the form, and any dead entries, off modalForms on every way out, exceptions
    // included.
    struct Unlist {
        TCustomForm* form;
        ~Unlist() {
            std::erase_if(modalForms, [this](const QPointer<TCustomForm>& f) { return !f || f == form; });
        }
    } unlist{this};
    modalResult_ = mrNone;
    // mrCancel is returned if the form is destroyed during the loop.
    TModalResult result = mrCancel;
    try {
        Show();
        // Example: an OK button sets mrOk and quits the loop, then CloseModal runs; if
        // OnCloseQuery refuses, the result returns to mrNone and exec runs again. Terminate forces
        // mrCancel and ends the loop.
        for (;;) {
            if (modalResult_ == mrNone && !Application->Terminated()) {
                loop.exec();
                // Ended from outside without a result: the quit message (PostQuitMessage).
                if (self && modalResult_ == mrNone) Application->QuitReceived();
            }
            if (!self) break;
            if (Application->Terminated()) modalResult_ = mrCancel;
            if (modalResult_ != mrNone) {
                CloseModal();
                // The loop ends when the close is accepted, or when the application is terminating
                // even if the close was refused.
                if (modalResult_ != mrNone || Application->Terminated()) break;
            }
        }
    } catch (...) {
        // On an exception the modal state is cleared and the other forms are enabled again before
        // it is rethrown.
        if (self) modalLoop_ = nullptr;
        for (auto& w : disabled)
            if (auto* f = dynamic_cast<TCustomForm*>(w.data())) f->SetEnabled(true);
        throw;
    }
    if (self) {
        modalLoop_ = nullptr;
        result = modalResult_;
        // Only a form that still exists is hidden and gives its result.
        Hide();
    }
    for (auto& w : disabled)
        if (auto* f = dynamic_cast<TCustomForm*>(w.data())) f->SetEnabled(true);
    return result;
}

void TCustomForm::Release() {
    QPointer<QWidget> self(this);
    // A zero-delay timer frees the form after the current handler returns, never inside it, and it
    // skips a form that is already gone.
    QTimer::singleShot(0, [self] {
        if (auto* f = dynamic_cast<TCustomForm*>(self.data())) f->Free();
    });
}

TControl* TCustomForm::ActiveControl() const {
    // The focus is walked up to the nearest TControl, so focus on a plain Qt child still reports
    // the control that holds it.
    for (QWidget* w = focusWidget(); w; w = w->parentWidget())
        if (auto* c = dynamic_cast<TControl*>(w)) return c;
    return nullptr;
}

void TCustomForm::WndProc(TMessage& m) {
    switch (m.Msg) {
        case kx::win::WM_CLOSE: Close(); break;
        case WM_NCLBUTTONDOWN:
            // A press on the caption starts the manual window move.
            if (m.WParam == HTCAPTION) BeginMove();
            break;
        case kx::win::WM_CONTEXTMENU:
            if (popupMenu_ && popupMenu_->AutoPopup())
                popupMenu_->Popup(int16_t(m.LParam & 0xFFFF), int16_t((m.LParam >> 16) & 0xFFFF));
            break;
        default: break;
    }
}

void TCustomForm::BeginMove() { new WindowMover(this, detail::lastPressGlobal); }

void TCustomForm::Paint() {
    // The background is filled with Color before OnPaint, so OnPaint draws on a cleared form.
    canvas_.Brush.Color = color_;
    canvas_.Brush.Style = bsSolid;
    canvas_.FillRect(Rect(0, 0, width(), height()));
    if (OnPaint) OnPaint(this);
}

namespace {
// Depth-first search in control order that returns the first visible, enabled button that is
// Default when wantDefault is set and Cancel otherwise. Controls inside a button are not searched.
TButton* FindButton(TWinControl* root, bool wantDefault) {
    for (int i = 0; i < root->ControlCount(); ++i) {
        TControl* c = root->Controls(i);
        if (auto* b = dynamic_cast<TButton*>(c)) {
            if ((wantDefault ? b->Default() : b->Cancel()) && b->Visible() && b->Enabled()) return b;
        } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
            if (auto* found = FindButton(w, wantDefault)) return found;
        }
    }
    return nullptr;
}
}  // namespace

bool TCustomForm::KeyPressed(QKeyEvent* e) {
    // The focused control's own key handling comes first. Only keys it leaves unhandled reach the
    // Enter and Escape lookup: Enter clicks the Default button and Escape clicks the Cancel
    // button.
    if (TControl::KeyPressed(e)) return true;
    bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter || e->key() == Qt::Key_Escape) {
        if (TButton* b = FindButton(this, enter)) {
            b->Click();
            return true;
        }
    }
    return false;
}

void TCustomForm::ContextMenu(QContextMenuEvent* e, bool& handled) {
    // The event is always consumed and becomes WM_CONTEXTMENU, with the global position packed as
    // low and high 16-bit words.
    handled = true;
    QPoint g = e->globalPos();
    LPARAM lp = LPARAM(uint32_t(uint16_t(g.x())) | uint32_t(uint16_t(g.y())) << 16);
    Perform(kx::win::WM_CONTEXTMENU, Handle(), lp);
}

void TCustomForm::closeEvent(QCloseEvent* e) {
    // The window manager's close button: WM_CLOSE through the window procedure.
    e->ignore();
    // The Qt close is ignored so that the window stays unless Close, through WM_CLOSE, decides
    // otherwise.
    SafeCall([&] { Perform(kx::win::WM_CLOSE, 0, 0); });
}

void TCustomForm::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // OnActivate fires only when the form becomes active, never when it loses activation.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && OnActivate)
        SafeCall([&] { OnActivate(this); });
}

bool SetForegroundWindow(HWND handle) {
    // An unknown handle gives false. A minimized form is restored before it is raised.
    TCustomForm* f = Screen->FindForm(handle);
    if (!f) return false;
    if (f->isMinimized()) f->showNormal();
    f->BringWindowUp();
    f->activateWindow();
    return true;
}

bool WindowManagerRunning() {
    const QString platform = QGuiApplication::platformName();
    // The offscreen and minimal platforms count as having no window manager. Platforms other than
    // X11 are taken to have one.
    if (platform == "offscreen" || platform == "minimal") return false;
    if (platform != "xcb") return true;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    // A window manager after the EWMH names its window on the root window.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
    if (!atom) return false;
    const xcb_atom_t name = atom->atom;
    free(atom);
    if (name == XCB_ATOM_NONE) return false;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_property_reply_t* prop =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, name, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!prop) return false;
    // The property must hold at least one 4-byte window id to count as present.
    const bool present = xcb_get_property_value_length(prop) >= 4;
    free(prop);
    return present;
}

// ---- TApplication --------------------------------------------------------------
TApplication::TApplication() : TComponent(nullptr) {}

std::string TApplication::Title() const {
    if (!title_.empty()) return title_;
    const auto& cl = kx::platform::CommandLine();
    if (cl.empty()) return "Kestro";
    // Without a set title, the base name of argv[0] is used, so "/opt/app/viewer" gives "viewer".
    std::string name = cl[0];
    if (auto p = name.rfind('/'); p != std::string::npos) name = name.substr(p + 1);
    return name;
}

void TApplication::SetIcon(HICON icon) {
    icon_ = icon;
    // The window icon needs the application object, and only an icon that carries a file sets it.
    EnsureApplication();
    if (icon && icon->file) QApplication::setWindowIcon(QIcon(QString::fromStdString(icon->file)));
}

void TApplication::Run() {
    EnsureApplication();
    // A main form closed before the loop (while it was set up) stays closed.
    if (mainForm_ && !terminated_) mainForm_->Show();
    // The loop ends with Terminate or with the quit message (PostQuitMessage).
    if (!terminated_ && mainForm_) QApplication::exec();
    // After the loop ends, Terminated reports true for any modal loop still unwinding.
    terminated_ = true;
}

void TApplication::Terminate() {
    terminated_ = true;
    if (qApp) QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
    if (qApp) QCoreApplication::processEvents();
}

void TApplication::Minimize() {
    if (mainForm_) mainForm_->SetWindowState(wsMinimized);
}

void TApplication::Restore() {
    if (mainForm_ && mainForm_->WindowState() == wsMinimized) mainForm_->SetWindowState(wsNormal);
}

void TApplication::HandleException(TObject* sender) {
    // Meant for catch blocks; with no current exception it does nothing. EAbort is silent, a
    // std::exception goes to OnException or a box, and anything else shows a generic message.
    auto ex = std::current_exception();
    if (!ex) return;
    try {
        std::rethrow_exception(ex);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        if (OnException) OnException(sender, e);
        else ShowException(e.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
}

void TApplication::ShowException(const std::string& message) {
    std::string msg = message;
    // As the VCL: a message that does not end in punctuation gets a full stop.
    if (!msg.empty() && static_cast<unsigned char>(msg.back()) > '.') msg += '.';
    MessageBox(msg, Title(), kx::win::MB_OK | kx::win::MB_ICONERROR);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
    HWND owner = handle_;
    // The box is owned by the active form, else by the main form, else by the application's own
    // handle; asking a form for Handle makes one if it has none.
    if (TCustomForm* f = Screen->ActiveForm()) owner = f->Handle();
    else if (mainForm_) owner = mainForm_->Handle();
    return vcl::MessageBox(owner, text, caption, flags);
}

// ---- TScreen ---------------------------------------------------------------------
void TScreen::SetCursor(TCursor c) {
    // Setting the cursor already in use does nothing. crDefault pops every override. Between two
    // non-default cursors the existing override is changed rather than a second one pushed.
    if (c == cursor_) return;
    EnsureApplication();
    bool had = cursor_ != crDefault;
    cursor_ = c;
    if (c == crDefault) {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    } else {
        QCursor cur(detail::CursorShape(c));
        if (had) QGuiApplication::changeOverrideCursor(cur);
        else QGuiApplication::setOverrideCursor(cur);
    }
}

int TScreen::Width() const {
    EnsureApplication();
    auto* s = QGuiApplication::primaryScreen();
    // Sizes come from the primary screen only, and are 0 when there is none. The work area
    // excludes desktop panels.
    return s ? s->geometry().width() : 0;
}
int TScreen::Height() const {
    EnsureApplication();
    auto* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}
int TScreen::WorkAreaWidth() const {
    EnsureApplication();
    auto* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry().width() : 0;
}
int TScreen::WorkAreaHeight() const {
    EnsureApplication();
    auto* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry().height() : 0;
}

TCustomForm* TScreen::ActiveForm() const {
    // A window that is not one of the forms, or no active window at all, gives null.
    QWidget* w = QApplication::activeWindow();
    for (auto* f : forms_)
        if (f == w) return f;
    return nullptr;
}

TCustomForm* TScreen::FindForm(HWND handle) const {
    for (auto* f : forms_)
        if (handle && f->HandleAllocated() && f->Handle() == handle) return f;
    return nullptr;
}

}  // namespace vcl
