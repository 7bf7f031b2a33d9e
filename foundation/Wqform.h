// The background of a skinned form: draws the glyph and shapes the form's
// window to the glyph's pixels that differ from the transparent colour.
#pragma once
#include <QWidget>

#include "vcl/controls.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"

namespace kx::foundation {

class TwqSkinForm : public vcl::TQtControl<QWidget, vcl::TGraphicControl> {
    VCL_CLASS(TwqSkinForm, vcl::TGraphicControl, "Glyph", "TransparentColor", "OnRegionChanged", "PopupMenu",
              "Cursor", "OnClick", "OnDblClick", "OnMouseDown", "OnMouseMove", "OnMouseUp", "OnDragDrop",
              "OnDragOver", "OnEndDrag", "OnStartDrag")
public:
    // Belongs on a form (its owner), which it makes borderless.
    explicit TwqSkinForm(vcl::TComponent* owner);

    vcl::TCustomForm* Form() const { return form_; }
    vcl::TBitmap* Glyph() { return &glyph_; }
    void SetGlyph(const vcl::TBitmap& bitmap) { glyph_.Assign(bitmap); }
    vcl::TColor TransparentColor() const { return transparentColor_; }
    void SetTransparentColor(vcl::TColor c);

    // Stays below its siblings, as a graphic control under windowed ones.
    void SetParent(vcl::TWinControl* parent) override;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void Paint() override;

    vcl::TNotifyEvent OnRegionChanged;

private:
    void RegionUpdate();
    vcl::TCustomForm* form_ = nullptr;
    vcl::TBitmap glyph_;
    vcl::TColor transparentColor_ = 0xFF00FF;
};

}  // namespace kx::foundation
