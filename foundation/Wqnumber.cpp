/*
 * Shows value_ by cutting one frame out of a horizontal skin strip of Max - Min + 1 equal frames.
 * When Mask is on, it also shapes its window to that frame's pixels that differ from MaskColor.
 * The range setters clamp the value and, like skin changes, go through SkinChanged. SkinChanged
 * resizes the control to one frame, re-masks if needed and repaints.
 */
#include "foundation/Wqnumber.h"

#include <QShowEvent>
#include <algorithm>

#include "foundation/Wqpublic.h"

namespace kx::foundation {

TwqSkinNumber::TwqSkinNumber(vcl::TComponent* owner) : TQtControl(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    skin_.OnChange = [this] { SkinChanged(); };
    AdjustSize();
}

void TwqSkinNumber::SetSkin(const vcl::TPicture& picture) {
    skin_.Assign(picture);
    Invalidate();
}

void TwqSkinNumber::SetMask(bool v) {
    mask_ = v;
    MaskChanged();
}

void TwqSkinNumber::SetMaskColor(vcl::TColor v) {
    maskColor_ = v;
    MaskChanged();
}

void TwqSkinNumber::SetMin(int v) {
    min_ = v;
    // Raising Min above the value pulls the value up with it, and SetMax pulls it down. If Min
    // ends up above Max, the value sits past Max and FrameWidth returns 0.
    if (value_ < v) value_ = v;
    SkinChanged();
}

void TwqSkinNumber::SetMax(int v) {
    max_ = v;
    if (value_ > v) value_ = v;
    SkinChanged();
}

void TwqSkinNumber::SetValue(int v) {
    if (v < min_ || v > max_) return;
    value_ = v;
    SkinChanged();
}

int TwqSkinNumber::FrameWidth() const {
    // 64-bit so that Max - Min + 1 cannot overflow. For example, Min 0, Max 10 and a 225-pixel
    // strip give 11 frames and 225 / 11 = 20 pixels per frame.
    const int64_t count = int64_t(max_) - min_ + 1;
    if (count < 1 || !skin_.Graphic() || skin_.Graphic()->Empty()) return 0;
    return int(skin_.Width() / count);
}

void TwqSkinNumber::AdjustSize() {
    int w = FrameWidth();
    if (w > 0) SetBounds(Left(), Top(), w, skin_.Height());
    else SetBounds(Left(), Top(), 24, 40);
}

void TwqSkinNumber::SkinChanged() {
    AdjustSize();
    if (mask_) MaskChanged();
    Invalidate();
}

void TwqSkinNumber::MaskChanged() {
    int w = FrameWidth();
    if (mask_ && w > 0) {
        // The image's pixels shape the control: a control made larger than
        // its image (a skin's Rect) takes no bitmap of its whole size.
        const int iw = std::min(Width(), w), ih = std::min(Height(), skin_.Height());
        vcl::TBitmap image;
        image.SetSize(iw, ih);
        // Frame k starts at k * w. With Min 0, w 20 and value 3, the copy takes columns 60 to 80
        // of the strip.
        int x = (value_ - min_) * w;
        image.Canvas()->CopyRect(vcl::Rect(0, 0, iw, ih), *skin_.Graphic(), vcl::Rect(x, 0, x + iw, ih));
        SetBitmapWindow(this, image, maskColor_);
    } else {
        // Mask off or no usable frame: the window goes back to its full rectangle.
        ResetWindow(this);
    }
}

void TwqSkinNumber::WndProc(vcl::TMessage& m) {
    if (m.Msg == 0x0014) {  // WM_ERASEBKGND: the paint covers everything
        m.Result = 1;
        return;
    }
    TQtControl::WndProc(m);
}

void TwqSkinNumber::showEvent(QShowEvent* e) {
    // The size is recomputed on every show, before the widget's own show handling.
    vcl::SafeCall([this] { AdjustSize(); });
    QWidget::showEvent(e);
}

void TwqSkinNumber::Paint() {
    vcl::TCanvas* c = Canvas();
    int w = FrameWidth();
    if (w <= 0) {
        c->Brush.Color = vcl::clWhite;
        c->Brush.Style = vcl::bsSolid;
        c->FillRect(vcl::Rect(0, 0, Width(), Height()));
        c->Font.SetColor(vcl::clBlack);
        c->Brush.Style = vcl::bsClear;
        // The placeholder text is centred horizontally on the white fill.
        c->TextOut((Width() - c->TextWidth("Num")) / 2, 0, "Num");
        return;
    }
    int x = (value_ - min_) * w;
    c->CopyRect(vcl::Rect(0, 0, w, skin_.Height()), *skin_.Graphic(), vcl::Rect(x, 0, x + w, skin_.Height()));
}

}  // namespace kx::foundation
