// Controls: TControl and TWinControl with VCL semantics over Qt widgets.
// A concrete control is TQtControl<QtWidget, VclBase>: the widget part is the
// Qt widget, the VCL part keeps the VCL state (Visible and Enabled are the
// control's own flags, Controls is the VCL order, not Qt's stacking order).
#pragma once
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestro/wintypes.h"
#include "vcl/classes.h"
#include "vcl/graphics.h"

namespace vcl {

class TWinControl;
class TCustomForm;
class TPopupMenu;
class TAction;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = unsigned;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16,
                      ssMiddle = 32, ssDouble = 64;
using TMouseEvent = std::function<void(TObject*, TMouseButton, TShiftState, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject*, TShiftState, int X, int Y)>;
using TKeyEvent = std::function<void(TObject*, WORD& Key, TShiftState)>;
using TKeyPressEvent = std::function<void(TObject*, char& Key)>;

using TCursor = int;
constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4,
                  crSizeNESW = -6, crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9,
                  crUpArrow = -10, crHourGlass = -11, crDrag = -12, crNo = -18,
                  crAppStart = -19, crHelp = -20, crHandPoint = -21, crSizeAll = -22;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Messages as the window procedure sees them.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr WPARAM HTCAPTION = 2;

// The largest place and extent of a control: Qt's limit on a widget's size
// (QWIDGETSIZE_MAX). SetBounds keeps Left and Top within -MaxControlCoord ..
// MaxControlCoord and Width and Height within 0 .. MaxControlCoord, so an edge
// (Left + Width) and the sums of a few of them never overflow.
constexpr int MaxControlCoord = 16777215;

// Runs an event handler reached from the event loop: an exception is shown by
// Application->HandleException and goes no further.
void SafeCall(const std::function<void()>& handler);

class TControl : public TComponent {
    VCL_CLASS(TControl, TComponent)
    friend class TWinControl;

public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    QWidget* Widget() const { return widget_; }
    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
    void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
    void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
    void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
    // Places outside -MaxControlCoord..MaxControlCoord and sizes outside
    // 0..MaxControlCoord are brought to the nearest end of that range.
    virtual void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return Bounds(Left(), Top(), Width(), Height()); }
    virtual int ClientWidth() const { return Width(); }
    virtual int ClientHeight() const { return Height(); }
    virtual void SetClientWidth(int v) { SetWidth(v); }
    virtual void SetClientHeight(int v) { SetHeight(v); }
    TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
    TPoint ClientToScreen(TPoint p) const;
    TPoint ScreenToClient(TPoint p) const;

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Showing() const;  // visible with all its parents
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool v);

    // Caption (the VCL's Text of a control); kept as given, in the system's code page.
    virtual std::string Caption() const { return caption_; }
    virtual void SetCaption(const std::string& text);
    std::string Text() const { return Caption(); }
    void SetText(const std::string& text) { SetCaption(text); }
    std::string Hint() const { return hint_; }
    void SetHint(const std::string& text);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v);
    bool ParentShowHint() const { return parentShowHint_; }
    void SetParentShowHint(bool v) { parentShowHint_ = v; }
    bool EffectiveShowHint() const;

    TFont* Font() { return &font_; }
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool v);
    TColor Color() const { return color_; }
    virtual void SetColor(TColor c);
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor c);
    TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu* m) { popupMenu_ = m; }
    TAlign Align() const { return align_; }
    void SetAlign(TAlign a);
    bool AutoSize() const { return autoSize_; }
    virtual void SetAutoSize(bool v);

    virtual void Repaint();  // paints at once
    void Invalidate();
    void Update();
    void BringToFront();
    void SendToBack();
    TCustomForm* ParentForm() const;

    // Sends a message to the control's window procedure.
    LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void WndProc(TMessage& message);
    // As the VCL's: an OnClick of the control's own runs; while OnClick is
    // still the linked action's (ActionClick), the action executes instead.
    virtual void Click();

    // The click handler that linking an action puts in OnClick: it stands for
    // "execute the Sender's action", as the VCL copies the action's OnExecute
    // into OnClick. OnClick set to anything else afterwards takes its place.
    struct ActionClick {
        void operator()(TObject* sender) const;
    };
    bool OnClickIsAction() const;
    virtual void AdjustSize() {}

    TNotifyEvent OnClick, OnDblClick, OnResize;
    TMouseEvent OnMouseDown, OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnMouseEnter, OnMouseLeave;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnEnter, OnExit;

    // ---- fed by the widget (TQtControl) ----
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseEnter();
    virtual void MouseLeave();
    virtual void DblClick();
    virtual void DoEnter();
    virtual void DoExit();
    virtual void Resize();
    // A key from the keyboard: true when the control consumed (or dropped) it.
    virtual bool KeyPressed(QKeyEvent* event);
    // Controls that draw themselves: Paint runs with Canvas on the widget.
    virtual bool PaintsItself() const { return false; }
    virtual void Paint() {}
    TCanvas* Canvas() { return &canvas_; }
    // Controls whose widget reports clicks itself (buttons) do not get one
    // from a mouse release.
    virtual bool ClicksFromWidget() const { return false; }
    virtual void ContextMenu(QContextMenuEvent* event, bool& handled);

    // Bound by TQtControl once the widget exists.
    void BindWidget(QWidget* widget);
    bool pressedInside_ = false;

protected:
    virtual void ApplyCaption() {}
    virtual void ApplyFont();
    virtual void ApplyColor();
    void RequestParentRealign();

    // The VCL's TControl.Action, published by the controls that offer it
    // (using TControl::Action, TControl::SetAction). Linking copies the
    // action's Caption, Enabled, Hint and Visible to the control and puts
    // ActionClick in OnClick; the control then follows the action's changes.
    // Null unlinks: an ActionClick left in OnClick goes too. Either side may
    // be freed first: the other lets go of it.
    TAction* Action() const { return action_; }
    void SetAction(TAction* action);

    QWidget* widget_ = nullptr;
    TWinControl* parent_ = nullptr;
    std::string caption_;
    std::string hint_;
    bool visible_ = true;
    bool enabled_ = true;
    bool showHint_ = false;
    bool parentShowHint_ = true;
    bool parentFont_ = true;
    bool autoSize_ = false;
    TFont font_;
    TColor color_ = clBtnFace;
    TCursor cursor_ = crDefault;
    TPopupMenu* popupMenu_ = nullptr;
    TAlign align_ = alNone;
    TCanvas canvas_;

private:
    friend class TAction;
    void Unlink();
    TAction* action_ = nullptr;
};

class TWinControl : public TControl {
    VCL_CLASS(TWinControl, TControl)
public:
    explicit TWinControl(TComponent* owner) : TControl(owner) {}
    ~TWinControl() override;
    // The VCL's order: controls without a window of their own (labels,
    // images) first, then windowed ones, each in the order they were placed.
    int ControlCount() const { return int(graphic_.size() + windowed_.size()); }
    TControl* Controls(int index) const;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void MoveControl(TControl* control, bool toEnd);  // BringToFront, SendToBack
    void SetFocus();
    bool Focused() const;
    bool CanFocus() const;
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int v) { tabOrder_ = v; }
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool v);
    // Lays out the children with an Align other than alNone, in VCL order.
    void Realign();
    void Resize() override;
    void AdjustSize() override;  // AutoSize: fit the visible children

private:
    std::vector<TControl*> graphic_, windowed_;
    int tabOrder_ = 0;
    bool tabStop_ = true;
};

// A control without a window of its own that draws itself: override Paint
// and use Canvas.
class TGraphicControl : public TControl {
    VCL_CLASS(TGraphicControl, TControl)
public:
    using TControl::TControl;
    bool PaintsItself() const override { return true; }
};

// A windowed control that draws itself: override Paint and use Canvas.
class TCustomControl : public TWinControl {
    VCL_CLASS(TCustomControl, TWinControl)
public:
    using TWinControl::TWinControl;
    bool PaintsItself() const override { return true; }
};

namespace detail {
QWidget* PrepareParent(TComponent* owner);  // also makes the QApplication
TShiftState Shift(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons);
TMouseButton Button(Qt::MouseButton b);
Qt::CursorShape CursorShape(TCursor c);
// Text of disabled controls and menu items in the classic grey (clGrayText).
void SetDisabledText(QPalette& palette);
// Where the last mouse button went down, in screen coordinates (a manual
// window move starts from there).
extern QPoint lastPressGlobal;
}  // namespace detail

// The widget side of a control: forwards Qt's events to the VCL part.
template <class QW, class Base>
class TQtControl : public QW, public Base {
public:
    // A top-level control (a form) takes no Qt parent from its owner.
    explicit TQtControl(TComponent* owner, bool topLevel = false)
        : QW(detail::PrepareParent(topLevel ? nullptr : owner)), Base(owner) {
        this->BindWidget(this);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip && !this->EffectiveShowHint()) {
            e->ignore();
            return true;
        }
        return QW::event(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        QW::mousePressEvent(e);
        e->accept();
        if (e->button() == Qt::LeftButton) this->pressedInside_ = true;
        detail::lastPressGlobal = e->globalPosition().toPoint();
        auto p = e->position().toPoint();
        SafeCall([&] {
            this->MouseDown(detail::Button(e->button()), detail::Shift(e->modifiers(), e->buttons()), p.x(), p.y());
        });
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        QW::mouseReleaseEvent(e);
        e->accept();
        auto p = e->position().toPoint();
        bool click = e->button() == Qt::LeftButton && this->pressedInside_ && this->rect().contains(p);
        if (e->button() == Qt::LeftButton) this->pressedInside_ = false;
        QPointer<QObject> alive(this);
        if (click && !this->ClicksFromWidget()) SafeCall([&] { this->Click(); });
        if (!alive) return;
        SafeCall([&] {
            this->MouseUp(detail::Button(e->button()), detail::Shift(e->modifiers(), e->buttons()), p.x(), p.y());
        });
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        QW::mousePressEvent(e);
        e->accept();
        auto p = e->position().toPoint();
        SafeCall([&] { this->DblClick(); });
        SafeCall([&] {
            this->MouseDown(detail::Button(e->button()), detail::Shift(e->modifiers(), e->buttons()) | ssDouble,
                            p.x(), p.y());
        });
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        QW::mouseMoveEvent(e);
        e->accept();
        auto p = e->position().toPoint();
        SafeCall([&] { this->MouseMove(detail::Shift(e->modifiers(), e->buttons()), p.x(), p.y()); });
    }
    void enterEvent(QEnterEvent* e) override {
        QW::enterEvent(e);
        SafeCall([&] { this->MouseEnter(); });
    }
    void leaveEvent(QEvent* e) override {
        QW::leaveEvent(e);
        SafeCall([&] { this->MouseLeave(); });
    }
    void keyPressEvent(QKeyEvent* e) override {
        bool consumed = false;
        SafeCall([&] { consumed = this->KeyPressed(e); });
        if (!consumed) QW::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        QW::focusInEvent(e);
        SafeCall([&] { this->DoEnter(); });
    }
    void focusOutEvent(QFocusEvent* e) override {
        QW::focusOutEvent(e);
        SafeCall([&] { this->DoExit(); });
    }
    void resizeEvent(QResizeEvent* e) override {
        QW::resizeEvent(e);
        SafeCall([&] { this->Resize(); });
    }
    void paintEvent(QPaintEvent* e) override {
        if (!this->PaintsItself()) {
            QW::paintEvent(e);
            return;
        }
        QPainter painter(this);
        this->Canvas()->Attach(&painter);
        this->Canvas()->Font.Assign(*this->Font());
        SafeCall([&] { this->Paint(); });
        this->Canvas()->Attach(nullptr);
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        bool handled = false;
        SafeCall([&] { this->ContextMenu(e, handled); });
        if (handled) e->accept();
        else QW::contextMenuEvent(e);
    }
};

// Window regions: the widget shows (and takes the mouse) only inside the region.
void SetWindowRegion(TControl* control, const QRegion& region);
void ResetWindowRegion(TControl* control);
// Lets the mouse go (the VCL's ReleaseCapture before a manual window move).
void ReleaseCapture();

}  // namespace vcl
