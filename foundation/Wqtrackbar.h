// A bitmap track bar whose slider is a skinned button.
#pragma once
#include <QWidget>

#include "foundation/Wqbutton.h"
#include "vcl/extctrls.h"

namespace kx::foundation {

enum TwqBarOrientation { wqHorizontal, wqVertical };

class TwqSkinTrackBar : public vcl::TQtControl<QWidget, vcl::TCustomPanel> {
    VCL_CLASS(TwqSkinTrackBar, vcl::TCustomPanel, "Orientation", "BarSkin", "SliderSkin", "SliderDivNum",
              "SliderCursor", "Max", "Min", "Position", "OnChange", "Align", "Anchors", "BevelInner",
              "BevelOuter", "Caption", "Color", "Cursor", "Enabled", "Font", "Hint", "ParentColor",
              "ParentShowHint", "PopupMenu", "ShowHint", "TabOrder", "TabStop", "Visible", "OnClick",
              "OnMouseDown", "OnMouseMove", "OnMouseUp", "OnResize")
public:
    explicit TwqSkinTrackBar(vcl::TComponent* owner);

    vcl::TPicture* BarSkin() { return &barSkin_; }
    void SetBarSkin(const vcl::TPicture& picture);
    vcl::TPicture* SliderSkin() { return slider_->Skin(); }
    void SetSliderSkin(const vcl::TPicture& picture);
    int SliderDivNum() const { return slider_->DivNum(); }
    void SetSliderDivNum(int n);
    vcl::TCursor SliderCursor() const { return slider_->Cursor(); }
    void SetSliderCursor(vcl::TCursor c) { slider_->SetCursor(c); }
    TwqSkinButton* Slider() const { return slider_; }

    int Min() const { return min_; }
    void SetMin(int v);
    int Max() const { return max_; }
    void SetMax(int v);
    // Not checked against Min..Max: the slider may stand past the bar.
    int Position() const { return position_; }
    void SetPosition(int v);
    TwqBarOrientation Orientation() const { return orientation_; }
    void SetOrientation(TwqBarOrientation v);
    bool Dragging() const { return dragging_; }

    // Truncating integer maths; a bar without room to move (Max = Min, or a
    // slider as long as the bar) puts the slider at 0 and every point at Min.
    int SliderOffset() const;
    int PositionFromPoint(int x, int y) const;

    void AdjustSize() override;  // the size the bitmaps ask for
    void Resize() override;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void WndProc(vcl::TMessage& message) override;
    bool PaintsItself() const override { return true; }
    void Paint() override;

    vcl::TNotifyEvent OnChange;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int Length() const;        // along the bar
    int SliderLength() const;  // the slider's extent along the bar
    void UpdateSlider();
    void UpdateControl();
    void SliderMouseDown(vcl::TMouseButton button, int x, int y);
    void StopDragging();

    vcl::TPicture barSkin_;
    TwqSkinButton* slider_ = nullptr;
    int min_ = 0, max_ = 100, position_ = 0;
    TwqBarOrientation orientation_ = wqHorizontal;
    bool dragging_ = false;
    int grabOffset_ = 0;
};

}  // namespace kx::foundation
