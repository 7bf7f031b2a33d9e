/*
 * Implements buttons drawn on a Qt widget through a VCL-style control layer. TwqCustomButton
 * tracks hover and press from mouse events and fires Click only on a left release after its own
 * press. It paints off-screen, asking the subclass for the face of the current state.
 * TwqSkinButton draws those faces from a horizontal strip of divNum_ equal frames and shapes its
 * window from frame 0 when masked. TwqLinkButton forwards moves, enters and leaves along a chain
 * of linked buttons and refuses links that would form a loop.
 */
#include "foundation/Wqbutton.h"

#include <QShowEvent>
#include <algorithm>

#include "foundation/Wqpublic.h"
#include "platform/win32.h"
#include "vcl/forms.h"
#include "vcl/services.h"

namespace kx::foundation {

namespace {
constexpr UINT WM_ERASEBKGND = 0x0014;
}

// ---- TwqCustomButton ------------------------------------------------------------
TwqCustomButton::TwqCustomButton(vcl::TComponent* owner) : TQtControl(owner) {
    // The button paints every pixel itself: no erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TwqCustomButton::SetMask(bool v) {
    mask_ = v;
    // Every mask change rebuilds the window shape through the subclass's MaskChanged.
    MaskChanged();
}

void TwqCustomButton::SetMaskColor(vcl::TColor v) {
    maskColor_ = v;
    MaskChanged();
}

void TwqCustomButton::SetEnabled(bool v) {
    TQtControl::SetEnabled(v);
    // Repaints so the disabled face, or the normal one again, appears at once.
    Invalidate();
}

void TwqCustomButton::Click() {
    // The stand-in's own click on release comes before MouseUp and finds the flag off.
    if (!clicking_ || !Enabled()) return;
    // A button on a form sets the form's ModalResult before the click handler runs.
    if (Parent())
        if (vcl::TCustomForm* form = ParentForm()) form->SetModalResult(modalResult_);
    // The control's click: an OnClick of its own, else the linked action's execute handler.
    TQtControl::Click();
}

void TwqCustomButton::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    if (button == vcl::mbLeft) {
        pressed_ = true;
        Invalidate();
    }
    TQtControl::MouseDown(button, shift, x, y);
}

void TwqCustomButton::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    if (button == vcl::mbLeft && pressed_) {
        // clicking_ is on only around this Click call; that is how Click tells a real release from
        // any other call.
        clicking_ = true;
        pressed_ = false;
        Invalidate();
        // The click handler may destroy the button; QPointer detects this, and then no member is
        // touched.
        QPointer<QWidget> alive(this);
        try {
            Click();
        } catch (...) {
            // The flag is also reset when the handler throws, else any later Click would pass its
            // check.
            if (alive) clicking_ = false;
            throw;
        }
        if (!alive) return;
        clicking_ = false;
    }
    TQtControl::MouseUp(button, shift, x, y);
}

void TwqCustomButton::MouseMove(vcl::TShiftState shift, int x, int y) {
    TQtControl::MouseMove(shift, x, y);
    // Leaving the client area cancels the press, so a release outside gives no click, because
    // MouseUp needs pressed_.
    if (x < 0 || x > Width() || y < 0 || y > Height()) {
        // Dragging off the button cancels the press.
        hover_ = false;
        pressed_ = false;
        Invalidate();
    }
}

void TwqCustomButton::MouseEnter() {
    hover_ = true;
    Invalidate();
    TQtControl::MouseEnter();  // OnMouseEnter
}

void TwqCustomButton::MouseLeave() {
    hover_ = false;
    Invalidate();
    TQtControl::MouseLeave();  // OnMouseLeave
    // OnMouseExit fires after the base handler's OnMouseLeave.
    if (OnMouseExit) OnMouseExit(this);
}

void TwqCustomButton::WndProc(vcl::TMessage& m) {
    if (m.Msg == WM_ERASEBKGND) {
        // Result 1 reports the background as erased, so nothing is painted beneath the face.
        m.Result = 1;
        return;
    }
    TQtControl::WndProc(m);
}

void TwqCustomButton::showEvent(QShowEvent* e) {
    vcl::SafeCall([this] { AdjustSize(); });
    QWidget::showEvent(e);
}

void TwqCustomButton::Paint() {
    vcl::TBitmap off;
    // The face is built in a bitmap of the control's size filled with Color and copied in one
    // Draw. The state order is disabled, pressed, hover, normal.
    off.SetSize(Width(), Height());
    off.Canvas()->Brush.Color = Color();
    off.Canvas()->FillRect(vcl::Rect(0, 0, Width(), Height()));
    try {
        if (!Enabled()) PaintButtonDisabled(off);
        else if (pressed_) PaintButtonMouseDown(off);
        else if (hover_) PaintButtonMouseOn(off);
        else PaintButtonNormal(off);
    } catch (...) {
        // A frame that cannot be drawn leaves the face as it is.
    }
    Canvas()->Draw(0, 0, off);
}

// ---- TwqSkinButton ----------------------------------------------------------------
TwqSkinButton::TwqSkinButton(vcl::TComponent* owner) : TwqCustomButton(owner) {
    // Any change to the picture resizes, reshapes and repaints the button.
    skin_.OnChange = [this] { SkinChanged(); };
    // With no picture yet this gives the 50 by 30 fallback.
    AdjustSize();
}

void TwqSkinButton::SetSkin(const vcl::TPicture& picture) {
    skin_.Assign(picture);  // raises OnChange: size and region follow
    Invalidate();
}

void TwqSkinButton::SkinChanged() {
    AdjustSize();
    MaskChanged();
    Invalidate();
}

void TwqSkinButton::SetDivNum(int n) {
    if (n < 1 || n > 4) return;
    divNum_ = n;
    AdjustSize();
    MaskChanged();
    Invalidate();
}

void TwqSkinButton::SetName(const std::string& name) {
    TwqCustomButton::SetName(name);
    Invalidate();  // the name is the face of a button without a skin
}

// e.g. a 300-pixel strip with divNum_ 3 gives 100-pixel frames; integer division drops any
// remainder.
int TwqSkinButton::FrameWidth() const { return divNum_ > 0 ? skin_.Width() / divNum_ : 0; }

void TwqSkinButton::AdjustSize() {
    // The button is exactly one frame of the strip.
    if (skin_.Width() > 0 && skin_.Height() > 0) SetBounds(Left(), Top(), FrameWidth(), skin_.Height());
    else SetBounds(Left(), Top(), 50, 30);
}

void TwqSkinButton::MaskChanged() {
    if (Mask() && skin_.Graphic()) {
        // Frame 0 shapes the button: one made larger than its frame takes no
        // bitmap of its whole size.
        const bool empty = skin_.Graphic()->Empty();
        // The copy is clipped to both the control and frame 0: a 100x40 frame on a 120x40 button
        // copies 100x40.
        const int w = empty ? Width() : std::min(Width(), FrameWidth());
        const int h = empty ? Height() : std::min(Height(), skin_.Height());
        vcl::TBitmap frame;
        frame.SetSize(w, h);
        frame.Canvas()->CopyRect(vcl::Rect(0, 0, w, h), *skin_.Graphic(), vcl::Rect(0, 0, w, h));
        SetBitmapWindow(this, frame, MaskColor());
    } else {
        ResetWindow(this);
    }
}

void TwqSkinButton::PaintFrame(vcl::TBitmap& canvas, int frame) {
    int w = FrameWidth(), h = skin_.Height();
    // Frame n is columns n*w to n*w+w of the strip; e.g. frame 2 of 100-wide frames spans
    // 200..300.
    canvas.Canvas()->CopyRect(vcl::Rect(0, 0, w, h), *skin_.Graphic(), vcl::Rect(frame * w, 0, frame * w + w, h));
}

void TwqSkinButton::PaintButtonNormal(vcl::TBitmap& canvas) {
    if (divNum_ <= 0) return;
    vcl::TCanvas* c = canvas.Canvas();
    // An empty picture draws a black outline; with no graphic at all, the button's Name is drawn
    // as its face.
    if (vcl::TBitmap* g = skin_.Graphic()) {
        if (g->Empty()) {
            c->Brush.Color = vcl::clBlack;
            c->FrameRect(vcl::Rect(0, 0, Width(), Height()));
        } else {
            PaintFrame(canvas, 0);
        }
        return;
    }
    c->Font.Assign(*Font());
    c->Font.SetColor(vcl::clBlack);
    c->Brush.Style = vcl::bsClear;
    int x = (Width() - c->TextWidth(Name())) / 2;
    int y = (20 - c->TextHeight(Name())) / 2;
    c->TextOut(x, y, Name());
}

void TwqSkinButton::PaintButtonMouseOn(vcl::TBitmap& canvas) {
    // A state beyond the frame count falls back to the normal face: a two-frame strip shows frame
    // 0 when pressed or disabled.
    if (divNum_ >= 2 && skin_.Graphic() && !skin_.Graphic()->Empty()) PaintFrame(canvas, 1);
    else PaintButtonNormal(canvas);
}

void TwqSkinButton::PaintButtonMouseDown(vcl::TBitmap& canvas) {
    // Frame 2 needs at least three frames.
    if (divNum_ >= 3 && skin_.Graphic() && !skin_.Graphic()->Empty()) PaintFrame(canvas, 2);
    else PaintButtonNormal(canvas);
}

void TwqSkinButton::PaintButtonDisabled(vcl::TBitmap& canvas) {
    if (divNum_ == 4 && skin_.Graphic() && !skin_.Graphic()->Empty()) PaintFrame(canvas, 3);
    else PaintButtonNormal(canvas);
}

// ---- TwqLinkButton ---------------------------------------------------------------
void TwqLinkButton::SetButtonToLink(TwqLinkButton* button) {
    // Mirrored moves and hovers follow the chain: a cycle would never end.
    for (TwqLinkButton* b = button; b; b = b->ButtonToLink()) {
        // Walks from the new button along its links; meeting this button means the link would
        // close a cycle, e.g. linking A to B while B already links to A.
        if (b == this) {
            // A refused link also drops any link held before.
            link_ = nullptr;
            HWND owner = 0;
            // The message box is owned by the parent form's window when there is one.
            if (vcl::TCustomForm* f = ParentForm()) owner = f->Handle();
            vcl::MessageBox(owner, kx::win::Utf8ToCp936("ButtonToLink 属性不能循环指定！ "),
                            vcl::Application->Title(), kx::win::MB_OK | kx::win::MB_ICONERROR);
            return;
        }
    }
    link_ = button;
}

void TwqLinkButton::MouseMove(vcl::TShiftState shift, int x, int y) {
    TwqSkinButton::MouseMove(shift, x, y);
    // Forwarding recurses down the chain and ends because SetButtonToLink allows no cycle.
    if (TwqLinkButton* b = ButtonToLink()) b->MouseMove(shift, b->Left() + 10, b->Top() + 10);
}

void TwqLinkButton::MouseEnter() {
    TwqSkinButton::MouseEnter();
    if (TwqLinkButton* b = ButtonToLink()) b->MouseEnter();
}

void TwqLinkButton::MouseLeave() {
    TwqSkinButton::MouseLeave();
    if (TwqLinkButton* b = ButtonToLink()) b->MouseLeave();
}

}  // namespace kx::foundation
