// Panels, images, timers and the notification-area icon.
#pragma once
#include <QFrame>
#include <QSystemTrayIcon>
#include <QTimer>

#include "vcl/controls.h"

namespace vcl {

enum TBevelCut { bvNone, bvLowered, bvRaised };
enum TBorderStyle { bsNoneBorder, bsSingleBorder };

class TCustomPanel : public TCustomControl {
    VCL_CLASS(TCustomPanel, TCustomControl)
public:
    using TCustomControl::TCustomControl;
    bool PaintsItself() const override { return false; }
};

// Shows its caption centred over its colour, inside its bevels.
class TPanel : public TQtControl<QFrame, TCustomPanel> {
    VCL_CLASS(TPanel, TCustomPanel, "Caption", "Hint", "Font", "BevelInner", "BevelOuter")
public:
    explicit TPanel(TComponent* owner);
    TBevelCut BevelOuter() const { return outer_; }
    void SetBevelOuter(TBevelCut v);
    TBevelCut BevelInner() const { return inner_; }
    void SetBevelInner(TBevelCut v);
    TBorderStyle BorderStyle() const { return border_; }
    void SetBorderStyle(TBorderStyle v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment v);

protected:
    void ApplyCaption() override { update(); }
    void paintEvent(QPaintEvent* e) override;

private:
    void ApplyFrame();
    TBevelCut outer_ = bvRaised, inner_ = bvNone;
    TBorderStyle border_ = bsNoneBorder;
    TAlignment alignment_ = taCenter;
};

// Shows Picture; Canvas draws on the picture's bitmap (made at the control's
// size when there is none). Transparent uses the bitmap's bottom-left pixel.
class TImage : public TQtControl<QWidget, TGraphicControl> {
    VCL_CLASS(TImage, TGraphicControl, "Hint", "Picture", "Center", "Stretch", "Transparent", "AutoSize")
public:
    explicit TImage(TComponent* owner);
    TPicture* Picture() { return &picture_; }
    TCanvas* Canvas();
    bool Center() const { return center_; }
    void SetCenter(bool v);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool v);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool v);
    bool PaintsItself() const override { return true; }
    void Paint() override;
    void AdjustSize() override;

private:
    void PictureChanged();
    TPicture picture_;
    bool center_ = false, stretch_ = false, transparent_ = false;
};

// Runs OnTimer every Interval ms while Enabled; an Interval of 0 never runs.
// Setting Enabled or Interval to the value it has changes nothing (no restart).
class TTimer : public TComponent {
    VCL_CLASS(TTimer, TComponent, "Enabled", "Interval", "OnTimer")
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned ms);
    bool Running() const { return timer_->isActive(); }
    int RemainingTime() const { return timer_->remainingTime(); }  // ms to the next OnTimer, -1 stopped
    TNotifyEvent OnTimer;

private:
    void UpdateTimer();
    QTimer* timer_;
    bool enabled_ = true;
    unsigned interval_ = 1000;
};

class TPopupMenu;

// An icon in the notification area.
class TTrayIcon : public TComponent {
    VCL_CLASS(TTrayIcon, TComponent, "Hint", "Visible", "PopupMenu")
public:
    explicit TTrayIcon(TComponent* owner);
    ~TTrayIcon() override;
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    std::string Hint() const { return hint_; }
    void SetHint(const std::string& text);
    void SetIconFile(const std::string& path);
    void SetIcon(const TBitmap& bitmap);
    TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu* m) { popupMenu_ = m; }
    void ShowBalloonHint(const std::string& title, const std::string& text);
    TNotifyEvent OnClick, OnDblClick;
    TMouseEvent OnMouseDown;
    QSystemTrayIcon* Native() const { return icon_; }

private:
    QSystemTrayIcon* icon_;
    bool visible_ = false;
    std::string hint_;
    TPopupMenu* popupMenu_ = nullptr;
};

}  // namespace vcl
