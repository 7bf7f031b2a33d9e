// Controls of the burn dialog that the VCL stand-in does not have: the gauge
// TCGauge and the cool bar that holds the tool bar; and the dialog's pictures.
#pragma once
#include <QFrame>
#include <string>

#include "vcl/buttons.h"
#include "vcl/controls.h"

namespace kx::dravik {

// A horizontal bar filled to Progress between MinValue and MaxValue, with the
// percent in its middle.
class TCGauge : public vcl::TQtControl<QWidget, vcl::TGraphicControl> {
    VCL_CLASS(TCGauge, TGraphicControl, "Hint", "Font", "Progress", "ForeColor")
public:
    explicit TCGauge(vcl::TComponent* owner);
    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    void SetMinValue(int v);
    void SetMaxValue(int v);
    int Progress() const { return progress_; }
    void SetProgress(int v);  // clamped to MinValue..MaxValue
    int PercentDone() const;
    vcl::TColor ForeColor() const { return fore_; }
    void SetForeColor(vcl::TColor c);
    vcl::TColor BackColor() const { return back_; }
    void SetBackColor(vcl::TColor c);
    void Paint() override;

private:
    int min_ = 0, max_ = 100, progress_ = 0;
    vcl::TColor fore_ = vcl::clBlack, back_ = vcl::clWhite;
};

// The band at the top of the dialog that holds its tool bar.
class TCoolBarHolder : public vcl::TQtControl<QFrame, vcl::TWinControl> {
    VCL_CLASS(TCoolBar, TWinControl, "Hint", "Font")
public:
    explicit TCoolBarHolder(vcl::TComponent* owner);
    // Places the band's control over its whole width and takes its height.
    void Hold(vcl::TControl* band);
    void Resize() override;

private:
    vcl::TControl* band_ = nullptr;
};

// The pictures, drawn here: 24 x 24 tool bar pictures (add, delete, close,
// stop, clear, start), 48 x 48 disc pictures 0..7 on fuchsia, 16 x 16 menu
// pictures (VCD, SVCD, DVD) and the list's film picture, and the side strip.
void FillToolBarImages(vcl::TImageList* list);
void FillDiscImages(vcl::TImageList* list);
void FillMenuImages(vcl::TImageList* list);
void FillViewImages(vcl::TImageList* list);
vcl::TBitmap DiscPicture(int index);
vcl::TBitmap SideStrip(int height);

}  // namespace kx::dravik
