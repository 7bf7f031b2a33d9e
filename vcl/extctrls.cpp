/*
 * Implements the panel, image, timer and tray-icon components over Qt objects. TPanel turns its
 * bevel and border fields into a QFrame style in ApplyFrame, and each setter calls it again.
 * TImage shows its TPicture's bitmap: the picture's OnChange leads into PictureChanged, which
 * matches transparency, resizes under AutoSize and repaints. TTimer and TTrayIcon each own a
 * QTimer or QSystemTrayIcon made after EnsureApplication, and pass its signals to the VCL events
 * through SafeCall, so an exception from a handler goes to Application->HandleException.
 */
#include "vcl/extctrls.h"

#include <QCursor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/winseam.h"

namespace vcl {

// ---- TPanel ------------------------------------------------------------------------
TPanel::TPanel(TComponent* owner) : TQtControl(owner) {
    resize(185, 41);
    setAutoFillBackground(true);
    ApplyFrame();
}

void TPanel::ApplyFrame() {
    // The outer bevel wins when it is set, and the inner one counts only when the outer is bvNone:
    // outer bvNone with inner bvLowered gives a sunken panel. bsSingleBorder overrides both with a
    // plain box.
    TBevelCut cut = outer_ != bvNone ? outer_ : inner_;
    if (border_ == bsSingleBorder) setFrameStyle(QFrame::Box | QFrame::Plain);
    else if (cut == bvNone) setFrameStyle(QFrame::NoFrame);
    else setFrameStyle(QFrame::Panel | (cut == bvRaised ? QFrame::Raised : QFrame::Sunken));
    setLineWidth(1);
    update();
}

void TPanel::SetBevelOuter(TBevelCut v) {
    outer_ = v;
    ApplyFrame();
}
void TPanel::SetBevelInner(TBevelCut v) {
    inner_ = v;
    ApplyFrame();
}
void TPanel::SetBorderStyle(TBorderStyle v) {
    border_ = v;
    ApplyFrame();
}
void TPanel::SetAlignment(TAlignment v) {
    alignment_ = v;
    update();
}

void TPanel::paintEvent(QPaintEvent* e) {
    // The frame is drawn first so the caption lies on top of it, and an empty caption never opens
    // a painter.
    QFrame::paintEvent(e);
    if (caption_.empty()) return;
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    // Only the horizontal placement follows Alignment; the text is always centred vertically, and
    // contentsRect keeps it inside the frame lines.
    int a = alignment_ == taCenter ? Qt::AlignHCenter : alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(contentsRect(), a | Qt::AlignVCenter, sys::ToQ(caption_));
}

// ---- TImage -------------------------------------------------------------------------
TImage::TImage(TComponent* owner) : TQtControl(owner) {
    resize(105, 105);
    // Every change of the picture is routed through PictureChanged.
    picture_.OnChange = [this] { PictureChanged(); };
}

TCanvas* TImage::Canvas() {
    // With no graphic yet, the picture's bitmap is sized to the control and given the control's
    // Transparent before its canvas is handed out.
    if (!picture_.Graphic()) {
        TBitmap* b = picture_.Bitmap();
        b->SetSize(Width(), Height());
        b->SetTransparent(transparent_);
    }
    return picture_.Graphic()->Canvas();
}

void TImage::PictureChanged() {
    if (TBitmap* b = picture_.Graphic()) {
        if (b->Transparent() != transparent_) {
            // The bitmap's own OnChange handler is set aside so that it is not called for a change
            // this method makes itself, and is then restored.
            auto keep = std::move(b->OnChange);
            b->SetTransparent(transparent_);
            b->OnChange = std::move(keep);
        }
    }
    if (autoSize_) AdjustSize();
    update();
}

void TImage::AdjustSize() {
    // Only when AutoSize is on and the picture has a nonzero size; an empty picture keeps the
    // current bounds, and Left and Top stay put.
    if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0)
        TControl::SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
}

void TImage::SetCenter(bool v) {
    center_ = v;
    update();
}
void TImage::SetStretch(bool v) {
    stretch_ = v;
    update();
}
void TImage::SetTransparent(bool v) {
    transparent_ = v;
    PictureChanged();
}

void TImage::Paint() {
    TBitmap* b = picture_.Graphic();
    // With no bitmap, or an empty one, nothing is drawn over the background.
    if (!b || b->Empty()) return;
    TCanvas* c = TControl::Canvas();
    if (stretch_) {
        c->StretchDraw(Rect(0, 0, Width(), Height()), *b);
    } else {
        // A 105-wide control with a 64-wide bitmap gives x = 41 / 2 = 20. A 200-wide bitmap gives
        // -47, which clips about equally on both sides.
        int x = center_ ? (Width() - b->Width()) / 2 : 0;
        int y = center_ ? (Height() - b->Height()) / 2 : 0;
        c->Draw(x, y, *b);
    }
}

// ---- TTimer --------------------------------------------------------------------------
TTimer::TTimer(TComponent* owner) : TComponent(owner) {
    // The QTimer needs the application object, and EnsureApplication makes it on first use.
    EnsureApplication();
    timer_ = new QTimer();
    timer_->setTimerType(Qt::PreciseTimer);
    // Each timeout reaches OnTimer through SafeCall, so a throwing handler is reported and the
    // timer keeps running.
    QObject::connect(timer_, &QTimer::timeout, [this] {
        SafeCall([this] {
            if (OnTimer) OnTimer(this);
        });
    });
    // With the defaults (Enabled, 1000 ms), a new timer starts counting at once.
    UpdateTimer();
}

TTimer::~TTimer() { delete timer_; }

void TTimer::UpdateTimer() {
    // Stopping first makes every real change restart the countdown from zero. A disabled timer or
    // an Interval of 0 stays stopped.
    timer_->stop();
    if (enabled_ && interval_ != 0) timer_->start(int(interval_));
}

void TTimer::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned ms) {
    if (ms == interval_) return;
    interval_ = ms;
    UpdateTimer();
}

// ---- TTrayIcon ------------------------------------------------------------------------
TTrayIcon::TTrayIcon(TComponent* owner) : TComponent(owner) {
    EnsureApplication();
    icon_ = new QSystemTrayIcon();
    // The cursor position is read when the signal is handled, and it is in global screen
    // coordinates.
    QObject::connect(icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
        SafeCall([this, r] {
            QPoint p = QCursor::pos();
            switch (r) {
                // A left click sends OnMouseDown with the left button first and then OnClick.
                case QSystemTrayIcon::Trigger:
                    if (OnMouseDown) OnMouseDown(this, mbLeft, ssLeft, p.x(), p.y());
                    if (OnClick) OnClick(this);
                    break;
                case QSystemTrayIcon::DoubleClick:
                    if (OnDblClick) OnDblClick(this);
                    break;
                // A right click sends OnMouseDown with the right button, then opens the PopupMenu
                // at the cursor if one is set.
                case QSystemTrayIcon::Context:
                    if (OnMouseDown) OnMouseDown(this, mbRight, ssRight, p.x(), p.y());
                    if (popupMenu_) popupMenu_->Popup(p.x(), p.y());
                    break;
                default: break;
            }
        });
    });
}

TTrayIcon::~TTrayIcon() { delete icon_; }

void TTrayIcon::SetVisible(bool v) {
    visible_ = v;
    icon_->setVisible(v);
}

void TTrayIcon::SetHint(const std::string& text) {
    hint_ = text;
    icon_->setToolTip(sys::ToQ(text));
}

void TTrayIcon::SetIconFile(const std::string& path) { icon_->setIcon(QIcon(QString::fromStdString(path))); }

void TTrayIcon::SetIcon(const TBitmap& bitmap) { icon_->setIcon(QIcon(QPixmap::fromImage(bitmap.Rendered()))); }

void TTrayIcon::ShowBalloonHint(const std::string& title, const std::string& text) {
    // Where the platform cannot show tray messages, the call does nothing.
    if (QSystemTrayIcon::supportsMessages()) icon_->showMessage(sys::ToQ(title), sys::ToQ(text));
}

}  // namespace vcl
