/*
 * Makes the owning form borderless and uses the glyph bitmap both as the painted background and,
 * through SetBitmapWindow, as the shape of the form's window. Changes to the glyph or the
 * transparent colour go through RegionUpdate. It resizes the control to the glyph, reshapes the
 * form, matches the form's client area to the glyph and repaints.
 */
#include "foundation/Wqform.h"

#include "foundation/Wqpublic.h"

namespace kx::foundation {

TwqSkinForm::TwqSkinForm(vcl::TComponent* owner) : TQtControl(owner) {
    form_ = dynamic_cast<vcl::TCustomForm*>(owner);
    if (form_) form_->SetBorderStyle(vcl::bsNone);
    glyph_.OnChange = [this] { RegionUpdate(); };
    // This placeholder size lasts until a glyph arrives; RegionUpdate then replaces it with the
    // glyph's size.
    SetBounds(0, 0, 200, 100);
}

void TwqSkinForm::SetTransparentColor(vcl::TColor c) {
    transparentColor_ = c;
    RegionUpdate();
}

void TwqSkinForm::SetParent(vcl::TWinControl* parent) {
    TQtControl::SetParent(parent);
    lower();
}

void TwqSkinForm::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    TQtControl::MouseDown(button, shift, x, y);
    if (!form_) return;
    // Dragging the background moves the borderless window.
    vcl::ReleaseCapture();
    form_->Perform(vcl::WM_NCLBUTTONDOWN, vcl::HTCAPTION, 0);
}

void TwqSkinForm::Paint() {
    vcl::TCanvas* c = Canvas();
    if (glyph_.Width() > 0 && glyph_.Height() > 0) {
        c->Draw(0, 0, glyph_);
    } else {
        c->Brush.Color = vcl::clBlack;
        c->FrameRect(vcl::Rect(0, 0, Width(), Height()));
    }
}

void TwqSkinForm::RegionUpdate() {
    if (!glyph_.Empty()) {
        SetBounds(0, 0, glyph_.Width(), glyph_.Height());
        lower();
        // Only a form has a window to shape; elsewhere the control just shows the glyph.
        if (form_) {
            SetBitmapWindow(form_, glyph_, transparentColor_);
            form_->SetClientWidth(Width());
            form_->SetClientHeight(Height());
        }
        if (OnRegionChanged) OnRegionChanged(this);
    }
    // The repaint also runs for an empty glyph. The control then shows the frame, while the last
    // size and window region stay as they were.
    Invalidate();
}

}  // namespace kx::foundation
