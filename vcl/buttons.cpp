/*
 * Builds Qt widgets for image lists, speed buttons, tool bars with their buttons, and the status
 * bar. A tool button finds its bar through its parent. The bar's Arrange refreshes each visible
 * button's look and lays the buttons out left to right, and every bar setter calls Arrange again.
 * Button clicks arrive through Qt's clicked signal and are passed to Click via SafeCall. The
 * status bar watches its form's window for status-tip events.
 */
#include "vcl/buttons.h"

#include <QPainter>
#include <QPixmap>
#include <QStatusTipEvent>

#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/winseam.h"

namespace vcl {

// ---- TImageList ------------------------------------------------------------------
TImageList::TImageList(TComponent* owner) : TComponent(owner) { EnsureApplication(); }

// Returns the count before adding, which is the index of the first new image; an empty bitmap adds
// nothing and returns -1. The bitmap is cut into Width-wide slices. With Width 16 and a 40-pixel
// bitmap, x = 0 and 16 fit, but x = 32 would need 48, so 2 images are added and the last 8 columns
// are dropped. The x == 0 test always takes at least one slice.
int TImageList::Add(const TBitmap& image) {
    int first = Count();
    if (image.Empty()) return -1;
    QImage img = image.Rendered();
    for (int x = 0; x + width_ <= img.width() || x == 0; x += width_) {
        images_.push_back(img.copy(x, 0, width_, height_));
        // With a width of zero or less, x += width_ would never advance, so only the single slice
        // is taken.
        if (width_ <= 0) break;
    }
    return first;
}

int TImageList::AddMasked(const TBitmap& image, TColor maskColor) {
    // Works on a copy, so the caller's bitmap keeps its transparency settings.
    TBitmap b(image);
    b.SetTransparentColor(maskColor);
    b.SetTransparent(true);
    return Add(b);
}

QIcon TImageList::Icon(int index) const {
    // An out-of-range index, including the default -1, gives a null icon, which UpdateLook treats
    // as a text-only button.
    if (index < 0 || index >= Count()) return {};
    return QIcon(QPixmap::fromImage(images_[size_t(index)]));
}

// ---- TSpeedButton ---------------------------------------------------------------------
TSpeedButton::TSpeedButton(TComponent* owner) : TQtControl(owner) {
    resize(23, 22);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Re-renders the icon whenever the glyph changes; an empty glyph clears it.
    glyph_.OnChange = [this] {
        setIcon(glyph_.Empty() ? QIcon() : QIcon(QPixmap::fromImage(glyph_.Rendered())));
    };
    QObject::connect(this, &QToolButton::clicked, [this] { SafeCall([this] { Click(); }); });
}

void TSpeedButton::ApplyCaption() { setText(sys::ToQ(caption_)); }

// ---- TToolButton -----------------------------------------------------------------------
TToolButton::TToolButton(TComponent* owner) : TQtControl(owner) {
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    resize(23, 22);
    QObject::connect(this, &QToolButton::clicked, [this] { SafeCall([this] { Click(); }); });
}

TToolBar* TToolButton::ToolBar() const { return dynamic_cast<TToolBar*>(parent_); }

void TToolButton::SetParent(TWinControl* parent) {
    TControl::SetParent(parent);
    if (TToolBar* bar = ToolBar()) bar->Arrange();
}

void TToolButton::SetImageIndex(int v) {
    imageIndex_ = v;
    UpdateLook();
}

void TToolButton::SetStyle(TToolButtonStyle v) {
    style_ = v;
    UpdateLook();
    if (TToolBar* bar = ToolBar()) bar->Arrange();
}

// Picks the style from the icon: no icon gives text only, an icon with ShowCaptions gives text
// under the icon, and otherwise the icon alone. A button outside a bar acts as if captions were
// shown. Separators and dividers are always disabled.
void TToolButton::UpdateLook() {
    TToolBar* bar = ToolBar();
    setText(sys::ToQ(caption_));
    QIcon icon = bar && bar->Images() ? bar->Images()->Icon(imageIndex_) : QIcon();
    setIcon(icon);
    bool captions = bar ? bar->ShowCaptions() : true;
    setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly
                       : captions    ? Qt::ToolButtonTextUnderIcon
                                     : Qt::ToolButtonIconOnly);
    setCheckable(style_ == tbsCheck);
    // A drop-down button shows its arrow; its OnClick decides what to pop up.
    setPopupMode(style_ == tbsDropDown ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
    setEnabled(enabled_ && style_ != tbsSeparator && style_ != tbsDivider);
}

// ---- TToolBar --------------------------------------------------------------------------
TToolBar::TToolBar(TComponent* owner) : TQtControl(owner) {
    resize(150, 29);
    align_ = alTop;
}

void TToolBar::SetImages(TImageList* list) {
    images_ = list;
    Arrange();
}
void TToolBar::SetShowCaptions(bool v) {
    showCaptions_ = v;
    Arrange();
}
void TToolBar::SetButtonWidth(int v) {
    buttonWidth_ = v;
    Arrange();
}
void TToolBar::SetButtonHeight(int v) {
    buttonHeight_ = v;
    Arrange();
}

// Hidden buttons and children that are not tool buttons take no space. A gap is 8 pixels wide, and
// any other button is at least ButtonWidth. With ButtonWidth 23 and a size hint of 40, the button
// gets 40 pixels, and the next one starts at x = 40.
void TToolBar::Arrange() {
    int x = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        auto* b = dynamic_cast<TToolButton*>(Controls(i));
        if (!b || !b->Visible()) continue;
        b->UpdateLook();
        bool gap = b->Style() == tbsSeparator || b->Style() == tbsDivider;
        int w = gap ? 8 : std::max(buttonWidth_, b->sizeHint().width());
        b->SetBounds(x, 2, w, buttonHeight_);
        x += w;
    }
}

// ---- TStatusBar -------------------------------------------------------------------------
TStatusBar::TStatusBar(TComponent* owner) : TQtControl(owner) {
    resize(150, 19);
    align_ = alBottom;
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setIndent(4);
}

void TStatusBar::SetSimpleText(const std::string& text) {
    simpleText_ = text;
    setText(sys::ToQ(text));
}

// The filter goes on the new parent's top-level window, so status tips from anywhere on the form
// reach this bar.
void TStatusBar::SetParent(TWinControl* parent) {
    if (parent_) parent_->Widget()->removeEventFilter(this);
    TControl::SetParent(parent);
    // The hints of controls under the mouse come up to the form as status tips.
    if (parent) parent->Widget()->window()->installEventFilter(this);
}

// An empty tip, which comes when the mouse leaves a hinted control, restores SimpleText. The event
// is still passed on to QLabel.
bool TStatusBar::eventFilter(QObject* watched, QEvent* e) {
    if (autoHint_ && e->type() == QEvent::StatusTip)
        setText(static_cast<QStatusTipEvent*>(e)->tip().isEmpty() ? sys::ToQ(simpleText_)
                                                                  : static_cast<QStatusTipEvent*>(e)->tip());
    return QLabel::eventFilter(watched, e);
}

}  // namespace vcl
