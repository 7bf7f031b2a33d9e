// Routines the skinned controls share: shaping a window to a bitmap, placing
// a control, painting a parent's background under a control.
#pragma once
#include "vcl/controls.h"
#include "vcl/graphics.h"

namespace kx::foundation {

// The window (a form, or a control: child controls have no handle of their
// own here) shows only the bitmap's pixels that differ from colour. The last
// column of every row never belongs to the region.
void SetBitmapWindow(vcl::TControl* window, const vcl::TBitmap& bitmap, vcl::TColor colour);
void ResetWindow(vcl::TControl* window);

void PlaceControl(vcl::TControl* control, vcl::TPoint at);
void PlaceControl(vcl::TControl* control, const vcl::TRect& bounds);

// Paints the control's parent (without its other children) into canvas, at
// the place the control covers. Without a parent: nothing.
void DoTrans(vcl::TCanvas* canvas, vcl::TControl* control);

}  // namespace kx::foundation
