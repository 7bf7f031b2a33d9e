// Forms, the application object and the screen.
#pragma once
#include <QEventLoop>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "vcl/controls.h"

namespace vcl {

// Makes the process's one QApplication from the host's command line (once).
void EnsureApplication();

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
using TBorderIcons = unsigned;
constexpr TBorderIcons biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8;

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4,
                       mrIgnore = 5, mrYes = 6, mrNo = 7, mrAll = 8;

using TCloseEvent = std::function<void(TObject*, TCloseAction&)>;

// Size limits of a form (0: no limit); the form's bounds keep within them.
struct TSizeConstraints {
    int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
};
using TCloseQueryEvent = std::function<void(TObject*, bool& CanClose)>;

class TScrollingWinControl : public TWinControl {
    VCL_CLASS(TScrollingWinControl, TWinControl)
public:
    using TWinControl::TWinControl;
};

// A form: a top-level Qt window with a handle in the Win32 stand-in's window
// table. Make forms with Create<T>(...) (or Application->CreateForm) so that
// OnCreate runs at the end of construction; free them with Free() so that
// OnDestroy runs while the form and its children are whole.
class TCustomForm : public TQtControl<QWidget, TScrollingWinControl> {
    VCL_CLASS(TCustomForm, TScrollingWinControl)
public:
    explicit TCustomForm(TComponent* owner);
    ~TCustomForm() override;

    // Handle in the window table; made on first use (at the latest when the
    // construction ends), with the form's class name and caption.
    HWND Handle();
    bool HandleAllocated() const { return handle_ != 0; }

    void AfterConstruction() override;  // OnCreate
    // A Close went through (not refused, not caNone) at least once.
    bool Closed() const { return closed_; }
    void BeforeDestruction() override;  // OnDestroy

    void SetVisible(bool v) override;
    void Close();
    bool CloseQuery();
    int ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult v);
    bool Modal() const { return modalLoop_ != nullptr; }
    void Release();  // frees the form once the current event is done

    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle v);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons v);
    TFormStyle FormStyle() const { return formStyle_; }
    void SetFormStyle(TFormStyle v);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition v) { position_ = v; }
    TWindowState WindowState() const;
    void SetWindowState(TWindowState v);
    void SetBounds(int left, int top, int width, int height) override;
    void SetClientWidth(int v) override;
    void SetClientHeight(int v) override;
    TControl* ActiveControl() const;
    const TSizeConstraints& Constraints() const { return constraints_; }
    void SetConstraints(const TSizeConstraints& c);

    void WndProc(TMessage& message) override;
    bool PaintsItself() const override { return true; }
    void Paint() override;
    bool KeyPressed(QKeyEvent* event) override;
    void ContextMenu(QContextMenuEvent* event, bool& handled) override;

    TNotifyEvent OnCreate, OnShow, OnHide, OnDestroy, OnPaint, OnActivate;
    TCloseQueryEvent OnCloseQuery;
    TCloseEvent OnClose;

    // Dragging the window by hand (WM_NCLBUTTONDOWN with HTCAPTION): the
    // window follows the mouse until the button is released.
    void BeginMove();
    void BringWindowUp();  // raises the window (where the platform stacks windows)

protected:
    void ApplyCaption() override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void EnsureCreated();
    void ApplyWindowFlags();
    void ApplySizeLimits();
    void CloseModal();
    void DoClose(TCloseAction& action);
    void Center();

    HWND handle_ = 0;
    bool closed_ = false;
    bool created_ = false;
    bool destroyed_ = false;
    TModalResult modalResult_ = mrNone;
    QEventLoop* modalLoop_ = nullptr;
    TFormBorderStyle borderStyle_ = bsSizeable;
    TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
    TFormStyle formStyle_ = fsNormal;
    TPosition position_ = poDesigned;
    bool centred_ = false;
    TSizeConstraints constraints_;
};

class TForm : public TCustomForm {
    VCL_CLASS(TForm, TCustomForm, "Caption", "Hint", "Font", "ShowHint")
public:
    explicit TForm(TComponent* owner) : TCustomForm(owner) {}
};

// Constructs a component and runs its AfterConstruction (OnCreate of a form).
template <class T, class... A>
T* Create(A&&... args) {
    T* object = new T(std::forward<A>(args)...);
    object->AfterConstruction();
    return object;
}

class TApplication : public TComponent {
    VCL_CLASS(TApplication, TComponent)
public:
    TApplication();
    void Initialize() { EnsureApplication(); }
    template <class T>
    void CreateForm(T*& reference) {
        reference = Create<T>(this);
        if (!mainForm_) {
            mainForm_ = reference;
            // Closed while it was made (its OnCreate may show it and let
            // events in): the run ends, as when a main form closes.
            if (reference->Closed()) Terminate();
        }
    }
    TCustomForm* MainForm() const { return mainForm_; }
    void SetMainForm(TCustomForm* form) { mainForm_ = form; }
    // Shows the main form and runs the loop until Terminate (closing the main
    // form terminates).
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    void ResetTerminated() { terminated_ = false; }  // a new run in the same process
    void QuitReceived() { terminated_ = true; }      // the loop met the quit message
    void ProcessMessages();
    void Minimize();
    void Restore();
    // Shows the exception being handled (call from a catch block): EAbort is
    // silent; OnException, when set, takes it instead of the box.
    void HandleException(TObject* sender = nullptr);
    void ShowException(const std::string& message);
    int MessageBox(const std::string& text, const std::string& caption, UINT flags);

    // The application's title: the caption of the boxes the application shows
    // (ShowMessage, MessageDlg's custom boxes, exceptions) and that the
    // packages give theirs. A stored string, never a window's caption.
    std::string Title() const;
    void SetTitle(const std::string& title) { title_ = title; }
    // The task bar text: the Title until set. Kept apart from the Title, as
    // it may be a scrolling message (the main window's marquee) that no box
    // should take a fragment of.
    std::string TaskbarText() const { return taskbarText_.empty() ? Title() : taskbarText_; }
    void SetTaskbarText(const std::string& text) { taskbarText_ = text; }
    HICON Icon() const { return icon_; }
    void SetIcon(HICON icon);
    HWND Handle() const { return handle_; }
    void SetHandle(HWND h) { handle_ = h; }
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v) { showHint_ = v; }
    std::function<void(TObject* sender, const std::exception& e)> OnException;

private:
    TCustomForm* mainForm_ = nullptr;
    bool terminated_ = false;
    std::string title_;
    std::string taskbarText_;
    HICON icon_ = nullptr;
    HWND handle_ = 0;
    bool showHint_ = true;
};

class TScreen : public TComponent {
    VCL_CLASS(TScreen, TComponent)
public:
    TScreen() : TComponent(nullptr) {}
    // One setting, not a stack: crDefault gives the controls their own cursors back.
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor c);
    int Width() const;
    int Height() const;
    int WorkAreaWidth() const;
    int WorkAreaHeight() const;
    int FormCount() const { return int(forms_.size()); }
    TCustomForm* Forms(int index) const { return forms_.at(size_t(index)); }
    TCustomForm* ActiveForm() const;
    TCustomForm* FindForm(HWND handle) const;

private:
    friend class TCustomForm;
    TCursor cursor_ = crDefault;
    std::vector<TCustomForm*> forms_;
};

extern TApplication* const Application;
extern TScreen* const Screen;

// Brings the form with this handle to the front (restoring it when minimised).
bool SetForegroundWindow(HWND handle);
// True where a window manager runs, so that a minimised window goes somewhere
// the user can restore it from; false on a bare X server and offscreen.
bool WindowManagerRunning();

}  // namespace vcl
