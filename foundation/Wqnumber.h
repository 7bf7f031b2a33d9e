// One value of a small range shown from a strip of images: image k shows Min + k.
#pragma once
#include <QWidget>

#include "vcl/controls.h"
#include "vcl/graphics.h"

namespace kx::foundation {

class TwqSkinNumber : public vcl::TQtControl<QWidget, vcl::TCustomControl> {
    VCL_CLASS(TwqSkinNumber, vcl::TCustomControl, "Min", "Max", "Value", "Skin", "Mask", "MaskColor", "Align",
              "Anchors", "Color", "Constraints", "Cursor", "DragCursor", "DragKind", "DragMode", "Enabled",
              "Hint", "ParentColor", "ParentShowHint", "PopupMenu", "ShowHint", "TabOrder", "TabStop",
              "Visible", "OnClick", "OnDblClick", "OnDragDrop", "OnDragOver", "OnEndDrag", "OnEnter", "OnExit",
              "OnMouseDown", "OnMouseMove", "OnMouseUp", "OnStartDrag")
public:
    explicit TwqSkinNumber(vcl::TComponent* owner);

    vcl::TPicture* Skin() { return &skin_; }
    void SetSkin(const vcl::TPicture& picture);
    bool Mask() const { return mask_; }
    void SetMask(bool v);
    vcl::TColor MaskColor() const { return maskColor_; }
    void SetMaskColor(vcl::TColor v);
    int Min() const { return min_; }
    void SetMin(int v);
    int Max() const { return max_; }
    void SetMax(int v);
    int Value() const { return value_; }
    // Ignored outside Min..Max.
    void SetValue(int v);

    // The width of one image; 0 when the skin cannot be cut (no skin, an
    // empty range, images narrower than a pixel): the placeholder shows then.
    int FrameWidth() const;
    void AdjustSize() override;
    void WndProc(vcl::TMessage& message) override;
    void Paint() override;

protected:
    virtual void MaskChanged();
    void showEvent(QShowEvent* event) override;

private:
    void SkinChanged();
    vcl::TPicture skin_;
    bool mask_ = false;
    vcl::TColor maskColor_ = 0xFF00FF;
    int min_ = 0, max_ = 9, value_ = 0;
};

}  // namespace kx::foundation
