/*
 * Implements VCL-style controls on top of Qt widgets. TControl keeps the VCL state (visibility,
 * enabled, caption, hint, font, colour, alignment, action link) and pushes it to the QWidget given
 * to BindWidget, which must run before any member that touches widget_. TWinControl keeps its
 * children in two lists, graphic then windowed, and lays out the aligned ones. Qt events come in
 * through TQtControl, which calls MouseDown, KeyPressed, Click and the other handlers here. Parent
 * and action links are kept on both sides, and destructors undo them so neither side keeps a freed
 * pointer.
 */
#include "vcl/controls.h"

#include <QApplication>
#include <QCursor>
#include <algorithm>

#include "vcl/actnlist.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/sysutils.h"
#include "vcl/winseam.h"

namespace vcl {

static_assert(MaxControlCoord == QWIDGETSIZE_MAX, "a control's range is Qt's widget size limit");

namespace detail {
// Written by every mouse press and double click in TQtControl before MouseDown runs.
QPoint lastPressGlobal;

// Creates the application before any widget exists. The owner's widget becomes the Qt parent only
// when the owner is a windowed control; other owners give null, so the widget has no Qt parent
// until SetParent.
QWidget* PrepareParent(TComponent* owner) {
    EnsureApplication();
    if (auto* w = dynamic_cast<TWinControl*>(owner)) return w->Widget();
    return nullptr;
}

// Each Qt flag maps to one bit. For example, Ctrl with the left button down gives ssCtrl | ssLeft
// = 4 | 8 = 12. ssDouble is never set here; the double-click handler adds it.
TShiftState Shift(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
    TShiftState s = 0;
    if (m & Qt::ShiftModifier) s |= ssShift;
    if (m & Qt::AltModifier) s |= ssAlt;
    if (m & Qt::ControlModifier) s |= ssCtrl;
    if (b & Qt::LeftButton) s |= ssLeft;
    if (b & Qt::RightButton) s |= ssRight;
    if (b & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

// Any button other than right or middle, including NoButton and extra buttons, becomes mbLeft.
TMouseButton Button(Qt::MouseButton b) {
    return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

// crArrow and any unlisted value fall to the arrow. crDefault never reaches here, because
// SetCursor unsets the cursor for it.
Qt::CursorShape CursorShape(TCursor c) {
    switch (c) {
        case crNone: return Qt::BlankCursor;
        case crCross: return Qt::CrossCursor;
        case crIBeam: return Qt::IBeamCursor;
        case crSizeNESW: return Qt::SizeBDiagCursor;
        case crSizeNS: return Qt::SizeVerCursor;
        case crSizeNWSE: return Qt::SizeFDiagCursor;
        case crSizeWE: return Qt::SizeHorCursor;
        case crUpArrow: return Qt::UpArrowCursor;
        case crHourGlass: return Qt::WaitCursor;
        case crDrag: return Qt::DragMoveCursor;
        case crNo: return Qt::ForbiddenCursor;
        case crAppStart: return Qt::BusyCursor;
        case crHelp: return Qt::WhatsThisCursor;
        case crHandPoint: return Qt::PointingHandCursor;
        case crSizeAll: return Qt::SizeAllCursor;
        default: return Qt::ArrowCursor;
    }
}

// Only the Disabled group changes, so ApplyFont can set the Active and Inactive colours first and
// still keep disabled text grey.
void SetDisabledText(QPalette& palette) {
    const QColor grey = ColorToQColor(clGrayText);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, grey);
}
}  // namespace detail

// ---- TControl ------------------------------------------------------------------
TControl::TControl(TComponent* owner) : TComponent(owner) {
    // Any change through the font's setters makes it the control's own font, so the control stops
    // following its parent. SetParent and SetParentFont move this handler out before Assign so
    // that copying the parent's font does not clear the flag.
    font_.OnChange = [this] {
        parentFont_ = false;
        ApplyFont();
    };
}

// Unlinking first takes this control out of the action's clients_; the parent is then told, so
// neither list keeps a freed pointer.
TControl::~TControl() {
    Unlink();
    if (parent_) parent_->RemoveControl(this);
}

// Linking the same action again does nothing. Null only unlinks. The setters run after action_ is
// set, and OnClick is overwritten even if the control had its own handler.
void TControl::SetAction(TAction* action) {
    if (action == action_) return;
    Unlink();
    if (!action) return;
    action_ = action;
    action->clients_.push_back(this);
    // At run time the VCL's ActionChange copies every property, the click handler too.
    SetCaption(action->Caption());
    SetEnabled(action->Enabled());
    SetHint(action->Hint());
    SetVisible(action->Visible());
    OnClick = ActionClick{};
}

// A handler assigned after linking survives, because OnClick is cleared only while it still holds
// ActionClick.
void TControl::Unlink() {
    if (!action_) return;
    auto& clients = action_->clients_;
    clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
    action_ = nullptr;
    if (OnClickIsAction()) OnClick = nullptr;
}

// target<ActionClick> is non-null only when the stored callable is exactly an ActionClick.
bool TControl::OnClickIsAction() const { return OnClick && OnClick.target<ActionClick>() != nullptr; }

// Holds no state: the action is found through the sender each time. A sender that is not a
// control, or that has no action, does nothing.
void TControl::ActionClick::operator()(TObject* sender) const {
    if (auto* control = dynamic_cast<TControl*>(sender); control && control->action_)
        control->action_->ExecuteFor(control);
}

// Mouse tracking makes Qt send move events with no button down, so OnMouseMove fires on hover too.
void TControl::BindWidget(QWidget* widget) {
    widget_ = widget;
    widget_->setMouseTracking(true);
    // Hidden until placed on a parent (or, for a form, until shown).
    widget_->hide();
}

// Insert and RemoveControl set parent_, so the lists and the link stay in step before the Qt
// widget moves.
void TControl::SetParent(TWinControl* parent) {
    if (parent == parent_) return;
    if (parent_) parent_->RemoveControl(this);
    if (parent) parent->InsertControl(this);
    QRect g = widget_->geometry();
    // The geometry is saved and set again, so Left and Top keep their values under the new parent.
    widget_->setParent(parent ? parent->Widget() : nullptr);
    widget_->setGeometry(g);
    if (parent) {
        if (parentFont_) {
            auto keep = std::move(font_.OnChange);
            font_.Assign(*parent->Font());
            font_.OnChange = std::move(keep);
        }
        // Qt leaves a reparented widget hidden; this restores the control's own Visible flag.
        widget_->setVisible(visible_);
        if (align_ != alNone) parent->Realign();
        if (parent->AutoSize()) parent->AdjustSize();
    }
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }

// Example: SetBounds(10, 20, -5, 30000000) places the control at 10,20 with width 0 and height
// 16777215.
void TControl::SetBounds(int l, int t, int w, int h) {
    QRect old = widget_->geometry();
    // Qt's QRect keeps its right edge as left + width - 1: only places and
    // sizes within Qt's range make that sum without an overflow.
    l = std::clamp(l, -MaxControlCoord, MaxControlCoord);
    t = std::clamp(t, -MaxControlCoord, MaxControlCoord);
    w = std::clamp(w, 0, MaxControlCoord);
    h = std::clamp(h, 0, MaxControlCoord);
    // Unchanged bounds stop here, so no realign or autosize runs.
    if (old == QRect(l, t, w, h)) return;
    widget_->setGeometry(l, t, w, h);
    // Own children need laying out only when the size changes; a plain move leaves them in place.
    if (auto* self = dynamic_cast<TWinControl*>(this); self && old.size() != QSize(w, h)) self->Realign();
    if (parent_) {
        // The parent's Realign may override the bounds just set; for example, an alTop control
        // always gets the parent's client width.
        if (align_ != alNone) RequestParentRealign();
        if (parent_->AutoSize()) parent_->AdjustSize();
    }
}

TPoint TControl::ClientToScreen(TPoint p) const {
    QPoint g = widget_->mapToGlobal(QPoint(p.X, p.Y));
    return {g.x(), g.y()};
}

TPoint TControl::ScreenToClient(TPoint p) const {
    QPoint c = widget_->mapFromGlobal(QPoint(p.X, p.Y));
    return {c.x(), c.y()};
}

bool TControl::Showing() const { return widget_->isVisible(); }

void TControl::SetVisible(bool v) {
    if (v == visible_) return;
    visible_ = v;
    // Without a parent only the flag changes; SetParent applies it when the control is placed.
    if (parent_) {
        widget_->setVisible(v);
        if (align_ != alNone) RequestParentRealign();
        if (parent_->AutoSize()) parent_->AdjustSize();
    }
}

void TControl::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    widget_->setEnabled(v);
    // Repaints so that controls drawing themselves can show the new state.
    Invalidate();
}

void TControl::SetCaption(const std::string& text) {
    if (text == caption_) return;
    caption_ = text;
    ApplyCaption();
    if (autoSize_) AdjustSize();
}

void TControl::SetHint(const std::string& text) {
    hint_ = text;
    // The VCL's "short|long" hint: the short part as tool tip, the long one in a status bar.
    QString t = sys::ToQ(text);
    // Example: "Save|Saves the file" gives the tool tip "Save" and the status tip "Saves the
    // file". Text without a bar is used whole for both.
    int bar = t.indexOf('|');
    widget_->setToolTip(bar < 0 ? t : t.left(bar));
    widget_->setStatusTip(bar < 0 ? t : t.mid(bar + 1));
}

void TControl::SetShowHint(bool v) {
    showHint_ = v;
    // An explicit value stops the control from following its parent's setting.
    parentShowHint_ = false;
}

bool TControl::EffectiveShowHint() const {
    // Walks up the parents until one has parentShowHint_ false or has no parent.
    if (parentShowHint_ && parent_) return parent_->EffectiveShowHint();
    return showHint_;
}

// True copies the parent's font and drops the widget's own font and palette. False only records
// the flag and keeps the current font.
void TControl::SetParentFont(bool v) {
    parentFont_ = v;
    if (v && parent_) {
        auto keep = std::move(font_.OnChange);
        font_.Assign(*parent_->Font());
        font_.OnChange = std::move(keep);
        widget_->setFont(QFont());
        widget_->setPalette(QPalette());
    }
}

void TControl::ApplyFont() {
    widget_->setFont(font_.ToQFont());
    // Starts from the current palette, so the Window and Base colours set by ApplyColor stay.
    QPalette p = widget_->palette();
    QColor c = ColorToQColor(font_.Color());
    // The font's colour is for an enabled control only; a disabled one keeps the grey.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, c);
        p.setColor(group, QPalette::ButtonText, c);
        p.setColor(group, QPalette::Text, c);
    }
    detail::SetDisabledText(p);
    widget_->setPalette(p);
    if (autoSize_) AdjustSize();
}

void TControl::SetColor(TColor c) {
    color_ = c;
    ApplyColor();
}

void TControl::ApplyColor() {
    QPalette p = widget_->palette();
    p.setColor(QPalette::Window, ColorToQColor(color_));
    p.setColor(QPalette::Base, ColorToQColor(color_));
    widget_->setPalette(p);
    // Without auto-fill Qt would not paint the Window colour behind the widget; Base colours
    // text-entry areas.
    widget_->setAutoFillBackground(true);
}

void TControl::SetCursor(TCursor c) {
    cursor_ = c;
    // Unsetting lets the widget show its Qt parent's cursor.
    if (c == crDefault) widget_->unsetCursor();
    else widget_->setCursor(detail::CursorShape(c));
}

void TControl::SetAlign(TAlign a) {
    if (a == align_) return;
    align_ = a;
    // Going back to alNone still realigns the parent; the control keeps its last place.
    RequestParentRealign();
}

void TControl::SetAutoSize(bool v) {
    autoSize_ = v;
    // Turning AutoSize off keeps the current size.
    if (v) AdjustSize();
}

void TControl::RequestParentRealign() {
    if (parent_) parent_->Realign();
}

// Repaint and Update both paint at once; Invalidate only schedules a paint.
void TControl::Repaint() { widget_->repaint(); }
void TControl::Invalidate() { widget_->update(); }
void TControl::Update() { widget_->repaint(); }

namespace {
// Does nothing when c is not in the list, so MoveControl can call it on both lists and only the
// list holding c changes.
template <class V>
void MoveWithin(V& list, TControl* c, bool toEnd) {
    auto it = std::find(list.begin(), list.end(), c);
    if (it == list.end()) return;
    list.erase(it);
    if (toEnd) list.push_back(c);
    else list.insert(list.begin(), c);
}
}  // namespace

// raise changes Qt's stacking. MoveControl changes the VCL order, which sets Controls indices and
// the order Realign places controls of one alignment.
void TControl::BringToFront() {
    widget_->raise();
    if (parent_) parent_->MoveControl(this, true);
}

void TControl::SendToBack() {
    widget_->lower();
    if (parent_) parent_->MoveControl(this, false);
}


// Goes up to the outermost parent; the result is null when that control is not a form.
TCustomForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->parent_) c = c->parent_;
    return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

// Result starts at 0, and the base WndProc leaves it there.
LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
    TMessage m{msg, wParam, lParam, 0};
    WndProc(m);
    return m.Result;
}

void TControl::WndProc(TMessage&) {}

void TControl::Click() {
    if (!OnClick) return;
    // A copy runs: the handler may replace OnClick, or free the action whose
    // ActionClick it is (which clears OnClick), while it runs.
    TNotifyEvent handler = OnClick;
    handler(this);
}

void TControl::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, b, s, x, y);
}
void TControl::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, b, s, x, y);
}
void TControl::MouseMove(TShiftState s, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, s, x, y);
}
void TControl::MouseEnter() {
    if (OnMouseEnter) OnMouseEnter(this);
}
void TControl::MouseLeave() {
    if (OnMouseLeave) OnMouseLeave(this);
}
void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}
void TControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}
void TControl::DoExit() {
    if (OnExit) OnExit(this);
}
void TControl::Resize() {
    if (OnResize) OnResize(this);
}

namespace {
// Letters and digits keep their Qt codes, which match the virtual-key codes. F1..F12 become
// 112..123; for example F5 gives 112 + 4 = 116. Unlisted keys give 0, so OnKeyDown does not run
// for them.
WORD VirtualKey(int qtKey) {
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return WORD(qtKey);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return WORD(112 + qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Backspace: return 8;
        case Qt::Key_Tab: return 9;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 13;
        case Qt::Key_Escape: return 27;
        case Qt::Key_Space: return 32;
        case Qt::Key_PageUp: return 33;
        case Qt::Key_PageDown: return 34;
        case Qt::Key_End: return 35;
        case Qt::Key_Home: return 36;
        case Qt::Key_Left: return 37;
        case Qt::Key_Up: return 38;
        case Qt::Key_Right: return 39;
        case Qt::Key_Down: return 40;
        case Qt::Key_Insert: return 45;
        case Qt::Key_Delete: return 46;
        default: return 0;
    }
}
}  // namespace

bool TControl::KeyPressed(QKeyEvent* e) {
    WORD vk = VirtualKey(e->key());
    if (OnKeyDown && vk) {
        OnKeyDown(this, vk, detail::Shift(e->modifiers(), Qt::NoButton));
        // A handler that sets Key to 0 swallows the key, so the Qt widget never sees it.
        if (vk == 0) return true;
    }
    if (OnKeyPress) {
        // Only Backspace, Enter, Escape and single ASCII characters reach OnKeyPress; other keys
        // keep key at 0 and go straight to Qt.
        char key = 0;
        if (e->key() == Qt::Key_Backspace) key = 8;
        else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) key = 13;
        else if (e->key() == Qt::Key_Escape) key = 27;
        else if (e->text().size() == 1 && e->text()[0].unicode() < 0x80) key = char(e->text()[0].unicode());
        if (key) {
            char before = key;
            OnKeyPress(this, key);
            if (key == 0) return true;
            if (key != before) {
                // A handler that swaps the key: deliver the new one instead.
                QKeyEvent swapped(QEvent::KeyPress, key == 8 ? int(Qt::Key_Backspace) : int(Qt::Key_unknown),
                                  e->modifiers(), QString(QChar(key)));
                QCoreApplication::sendEvent(widget_, &swapped);
                return true;
            }
        }
    }
    return false;
}

// Without an auto-popup menu, handled stays false and TQtControl lets the Qt widget handle the
// event.
void TControl::ContextMenu(QContextMenuEvent* e, bool& handled) {
    if (popupMenu_ && popupMenu_->AutoPopup()) {
        handled = true;
        popupMenu_->SetPopupComponent(this);
        popupMenu_->Popup(e->globalPos().x(), e->globalPos().y());
    }
}

// ---- TWinControl -------------------------------------------------------------------
TWinControl::~TWinControl() {
    // Children that Qt frees after this part is gone must not reach back.
    for (auto* c : graphic_) c->parent_ = nullptr;
    // Children are only unhooked here; freeing them is left to their owners or to Qt.
    for (auto* c : windowed_) c->parent_ = nullptr;
    graphic_.clear();
    windowed_.clear();
}

// Graphic children come first. Example: with 2 graphic and 3 windowed children, index 3 gives
// windowed_[1]. Indices outside 0..ControlCount()-1 throw EListError.
TControl* TWinControl::Controls(int index) const {
    if (index < 0 || index >= ControlCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    size_t i = size_t(index);
    return i < graphic_.size() ? graphic_[i] : windowed_[i - graphic_.size()];
}

// The list is chosen by the control's dynamic type, and duplicates are ignored. The control is not
// taken from a previous parent here; SetParent does that first.
void TWinControl::InsertControl(TControl* control) {
    auto& list = dynamic_cast<TWinControl*>(control) ? windowed_ : graphic_;
    if (std::find(list.begin(), list.end(), control) == list.end()) list.push_back(control);
    control->parent_ = this;
}

void TWinControl::RemoveControl(TControl* control) {
    for (auto* list : {&graphic_, &windowed_}) {
        auto it = std::find(list->begin(), list->end(), control);
        if (it != list->end()) list->erase(it);
    }
    // parent_ is cleared only when it still points here.
    if (control->parent_ == this) control->parent_ = nullptr;
}

void TWinControl::MoveControl(TControl* control, bool toEnd) {
    MoveWithin(graphic_, control, toEnd);
    MoveWithin(windowed_, control, toEnd);
}

void TWinControl::SetFocus() {
    widget_->setFocus(Qt::OtherFocusReason);
    // Activating the window makes the focus take effect even when another top-level window is
    // active.
    widget_->activateWindow();
}
bool TWinControl::Focused() const { return widget_->hasFocus(); }
// Qt's isVisible and isEnabled also take the ancestors into account.
bool TWinControl::CanFocus() const { return widget_->isVisible() && widget_->isEnabled(); }
void TWinControl::SetTabStop(bool v) {
    tabStop_ = v;
    // StrongFocus takes focus from both Tab and a click; NoFocus takes neither.
    widget_->setFocusPolicy(v ? Qt::StrongFocus : Qt::NoFocus);
}

// Each alignment has its own pass, in the order top, bottom, left, right, client, and each placed
// control uses up an edge. Example: in a 200x100 client, an alTop of height 20, an alLeft of width
// 50 and an alClient are placed at (0,0,200,20), (0,20,50,80) and (50,20,150,80). Hidden controls
// are skipped.
void TWinControl::Realign() {
    int l = 0, t = 0, r = ClientWidth(), b = ClientHeight();
    // Negative sizes from overlapping controls become 0. Setting the geometry directly skips
    // SetBounds, so placing a child does not ask this control to realign again.
    auto place = [](TControl* c, int x, int y, int w, int h) {
        QRect want(x, y, std::max(0, w), std::max(0, h));
        if (c->Widget()->geometry() != want) {
            c->Widget()->setGeometry(want);
            if (auto* wc = dynamic_cast<TWinControl*>(c)) wc->Realign();
        }
    };
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (int i = 0; i < ControlCount(); ++i) {
            TControl* c = Controls(i);
            if (c->Align() != a || !c->Visible()) continue;
            switch (a) {
                case alTop: place(c, l, t, r - l, c->Height()); t += c->Height(); break;
                case alBottom: b -= c->Height(); place(c, l, b, r - l, c->Height()); break;
                case alLeft: place(c, l, t, c->Width(), b - t); l += c->Width(); break;
                case alRight: r -= c->Width(); place(c, r, t, c->Width(), b - t); break;
                case alClient: place(c, l, t, r - l, b - t); break;
                default: break;
            }
        }
    }
}

void TWinControl::Resize() {
    // Children are laid out before OnResize runs, so the handler sees their new places.
    Realign();
    TControl::Resize();
}

// Fits the right and bottom edges of the visible children, so their left and top offsets stay as
// margins. Example: one child at 10,5 sized 40x20 gives a 50x25 client area. With no visible
// child, or a zero extent, the size is unchanged.
void TWinControl::AdjustSize() {
    if (!autoSize_) return;
    int w = 0, h = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (!c->Visible()) continue;
        w = std::max(w, c->Left() + c->Width());
        h = std::max(h, c->Top() + c->Height());
    }
    if (w > 0 && h > 0) {
        SetClientWidth(w);
        SetClientHeight(h);
    }
}

// ---- regions ------------------------------------------------------------------------
void SetWindowRegion(TControl* control, const QRegion& region) {
    // A null control is ignored.
    if (!control) return;
    // Qt takes an empty mask as "no mask"; a region outside the widget hides it all.
    control->Widget()->setMask(region.isEmpty() ? QRegion(-2, -2, 1, 1) : region);
}

void ResetWindowRegion(TControl* control) {
    // Clearing the mask shows the whole widget again.
    if (control) control->Widget()->clearMask();
}

void ReleaseCapture() {
    // When no widget holds the mouse, nothing happens.
    if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
}

}  // namespace vcl
