/*
 * A panel-based track bar that draws a bar bitmap and moves a child TwqSkinButton along it to show
 * position_ within min_..max_. Setters funnel into UpdateSlider, which repositions the slider,
 * repaints and fires OnChange. Some go through UpdateControl, which first sizes the bar to its
 * bitmaps. Pressing the slider starts a drag that grabs the mouse when visible; a press on the bar
 * itself jumps the position there. Slider move and release events reach the bar in bar coordinates
 * only while the bar holds no grab.
 */
#include "foundation/Wqtrackbar.h"

#include <QShowEvent>
#include <algorithm>
#include <cstdint>

namespace kx::foundation {

TwqSkinTrackBar::TwqSkinTrackBar(vcl::TComponent* owner) : TQtControl(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // A new bar skin resizes the bar and repositions the slider.
    barSkin_.OnChange = [this] { UpdateControl(); };
    // The slider is owned and parented by the bar. Its event coordinates are therefore relative to
    // the bar's client area, and the lambdas below add the slider's Left and Top to convert them.
    slider_ = new TwqSkinButton(this);
    slider_->SetParent(this);
    slider_->OnMouseDown = [this](vcl::TObject*, vcl::TMouseButton b, vcl::TShiftState, int x, int y) {
        SliderMouseDown(b, x, y);
    };
    // While the slider is dragged its moves and release are the bar's (the
    // press keeps the mouse on the slider's widget unless the bar grabbed it).
    slider_->OnMouseMove = [this](vcl::TObject*, vcl::TShiftState s, int x, int y) {
        if (dragging_ && QWidget::mouseGrabber() != this) MouseMove(s, x + slider_->Left(), y + slider_->Top());
    };
    slider_->OnMouseUp = [this](vcl::TObject*, vcl::TMouseButton b, vcl::TShiftState s, int x, int y) {
        if (dragging_ && QWidget::mouseGrabber() != this) MouseUp(b, s, x + slider_->Left(), y + slider_->Top());
    };
    // Sets the initial size (80 x 20 until a bar skin exists) and places the slider.
    UpdateControl();
}

int TwqSkinTrackBar::Length() const { return orientation_ == wqHorizontal ? Width() : Height(); }
int TwqSkinTrackBar::SliderLength() const {
    return orientation_ == wqHorizontal ? slider_->Width() : slider_->Height();
}

int TwqSkinTrackBar::SliderOffset() const {
    const int64_t room = int64_t(Length()) - SliderLength();
    const int64_t range = int64_t(max_) - min_;
    if (room <= 0 || range == 0) return 0;
    // Maps the position linearly onto the free room. With a bar of 200, a slider of 20, range
    // 0..100 and position 50, the offset is 50 * 180 / 100 = 90.
    return int((int64_t(position_) - min_) * room / range);
}

int TwqSkinTrackBar::PositionFromPoint(int x, int y) const {
    const int64_t room = int64_t(Length()) - SliderLength();
    const int64_t range = int64_t(max_) - min_;
    if (room <= 0 || range == 0) return min_;
    const int64_t along = orientation_ == wqHorizontal ? x : y;
    // Inverse of SliderOffset with the slider centred on the point. With the same numbers, x 100
    // gives (100 - 10) * 100 / 180 = 50. Points within half a slider of the start give values
    // below Min; the clamp only keeps the result in int range.
    const int64_t p = (along - SliderLength() / 2) * range / room + min_;
    return int(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
}

void TwqSkinTrackBar::UpdateSlider() {
    int across = orientation_ == wqHorizontal ? (Height() - slider_->Height()) / 2 : (Width() - slider_->Width()) / 2;
    // A slider thicker than the bar would get a negative offset; it is pinned to 0 instead.
    across = std::max(0, across);
    int along = SliderOffset();
    if (orientation_ == wqHorizontal) slider_->SetBounds(along, across, slider_->Width(), slider_->Height());
    else slider_->SetBounds(across, along, slider_->Width(), slider_->Height());
    Invalidate();
    // Fires on every reposition, including those caused by SetMin, SetMax, resizes and skin
    // changes.
    if (OnChange) OnChange(this);
}

void TwqSkinTrackBar::AdjustSize() {
    const vcl::TBitmap* bar = barSkin_.Graphic();
    if (!bar || bar->Empty()) {
        SetBounds(Left(), Top(), 80, 20);
    } else if (orientation_ == wqHorizontal) {
        // The length follows the bar bitmap; the thickness is the larger of the bar and the
        // slider.
        SetBounds(Left(), Top(), bar->Width(), std::max(bar->Height(), slider_->Height()));
    } else {
        SetBounds(Left(), Top(), std::max(bar->Width(), slider_->Width()), bar->Height());
    }
}

void TwqSkinTrackBar::UpdateControl() {
    AdjustSize();
    UpdateSlider();
}

void TwqSkinTrackBar::Resize() {
    TQtControl::Resize();
    // slider_ is null until the constructor creates it, so an earlier resize runs only the base
    // handling.
    if (slider_) UpdateControl();
}

void TwqSkinTrackBar::showEvent(QShowEvent* e) {
    vcl::SafeCall([this] { AdjustSize(); });
    QWidget::showEvent(e);
}

void TwqSkinTrackBar::SetBarSkin(const vcl::TPicture& picture) { barSkin_.Assign(picture); }

void TwqSkinTrackBar::SetSliderSkin(const vcl::TPicture& picture) {
    slider_->SetSkin(picture);
    UpdateControl();
}

void TwqSkinTrackBar::SetSliderDivNum(int n) {
    slider_->SetDivNum(n);
    UpdateControl();
}

void TwqSkinTrackBar::SetMin(int v) {
    min_ = v;
    UpdateSlider();
}
void TwqSkinTrackBar::SetMax(int v) {
    max_ = v;
    UpdateSlider();
}
void TwqSkinTrackBar::SetPosition(int v) {
    position_ = v;
    UpdateSlider();
}

void TwqSkinTrackBar::SetOrientation(TwqBarOrientation v) {
    orientation_ = v;
    UpdateControl();
}

void TwqSkinTrackBar::SliderMouseDown(vcl::TMouseButton button, int x, int y) {
    if (button != vcl::mbLeft) return;
    // Remembers where inside the slider the press landed, so dragging keeps that point under the
    // cursor.
    grabOffset_ = orientation_ == wqHorizontal ? x : y;
    dragging_ = true;
    // A hidden bar takes no grab; its drag then runs only on the slider's forwarded events.
    if (isVisible()) grabMouse();
}

void TwqSkinTrackBar::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    TQtControl::MouseDown(button, shift, x, y);
    // The bounds are ordered with min and max because nothing stops Max from being set below Min.
    SetPosition(std::clamp(PositionFromPoint(x, y), std::min(min_, max_), std::max(min_, max_)));
}

void TwqSkinTrackBar::MouseMove(vcl::TShiftState shift, int x, int y) {
    TQtControl::MouseMove(shift, x, y);
    if (!dragging_) return;
    const int room = std::max(0, Length() - SliderLength());
    // The slider follows the cursor minus the grab offset, clamped to the room. position_ comes
    // separately from PositionFromPoint, which assumes the slider is centred on the cursor. The
    // two agree only when the slider was grabbed at its middle.
    const int along = std::clamp((orientation_ == wqHorizontal ? x : y) - grabOffset_, 0, room);
    if (orientation_ == wqHorizontal) slider_->SetLeft(along);
    else slider_->SetTop(along);
    // Handlers see the position of the previous move: it is stored after them.
    if (OnChange) OnChange(this);
    position_ = std::clamp(PositionFromPoint(x, y), std::min(min_, max_), std::max(min_, max_));
}

void TwqSkinTrackBar::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    TQtControl::MouseUp(button, shift, x, y);
    StopDragging();
}

void TwqSkinTrackBar::StopDragging() {
    dragging_ = false;
    // Releases only a grab this bar holds, since grabMouse is skipped while the bar is hidden.
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

void TwqSkinTrackBar::WndProc(vcl::TMessage& m) {
    if (m.Msg == 0x0014) {  // WM_ERASEBKGND: the paint covers everything
        m.Result = 1;
        return;
    }
    TQtControl::WndProc(m);
}

void TwqSkinTrackBar::Paint() {
    vcl::TCanvas* c = Canvas();
    const vcl::TBitmap* bar = barSkin_.Graphic();
    if (!bar || bar->Empty()) {
        c->Brush.Color = vcl::clWhite;
        c->Brush.Style = vcl::bsSolid;
        c->FillRect(vcl::Rect(0, 0, Width(), Height()));
        c->Font.SetColor(vcl::clBlack);
        c->Brush.Style = vcl::bsClear;
        c->TextOut((Width() - c->TextWidth("TrackBar")) / 2, 0, "TrackBar");
        return;
    }
    // Composed off-screen: filled with Color, the bar centred across the control, then drawn to
    // the canvas in a single Draw.
    vcl::TBitmap off;
    off.SetSize(Width(), Height());
    off.Canvas()->Brush.Color = Color();
    off.Canvas()->FillRect(vcl::Rect(0, 0, Width(), Height()));
    if (orientation_ == wqHorizontal)
        off.Canvas()->Draw(0, (Height() - bar->Height()) / 2, *bar);
    else
        off.Canvas()->Draw((Width() - bar->Width()) / 2, 0, *bar);
    c->Draw(0, 0, off);
}

}  // namespace kx::foundation
