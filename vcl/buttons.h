// Image lists, speed buttons, tool bars with tool buttons, and the status bar.
#pragma once
#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <vector>

#include "vcl/controls.h"

namespace vcl {

class TPopupMenu;

// Images of one size, cut from the bitmaps added.
class TImageList : public TComponent {
    VCL_CLASS(TImageList, TComponent, "Width", "Height")
public:
    explicit TImageList(TComponent* owner);
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetWidth(int v) { width_ = v; }
    void SetHeight(int v) { height_ = v; }
    // A bitmap wider than Width gives several images, left to right. Returns the first index.
    int Add(const TBitmap& image);
    // As Add, with pixels of the mask colour left out.
    int AddMasked(const TBitmap& image, TColor maskColor);
    int Count() const { return int(images_.size()); }
    void Clear() { images_.clear(); }
    QIcon Icon(int index) const;  // empty for an index out of range

private:
    int width_ = 16, height_ = 16;
    std::vector<QImage> images_;
};

// A flat button that draws no focus; clicks as a button does.
class TSpeedButton : public TQtControl<QToolButton, TGraphicControl> {
    VCL_CLASS(TSpeedButton, TGraphicControl, "Caption", "Hint", "Font", "Flat", "Glyph")
public:
    explicit TSpeedButton(TComponent* owner);
    bool PaintsItself() const override { return false; }
    bool ClicksFromWidget() const override { return true; }
    bool Flat() const { return autoRaise(); }
    void SetFlat(bool v) { setAutoRaise(v); }
    TBitmap* Glyph() { return &glyph_; }

protected:
    void ApplyCaption() override;

private:
    TBitmap glyph_;
};

enum TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

class TToolBar;

class TToolButton : public TQtControl<QToolButton, TGraphicControl> {
    VCL_CLASS(TToolButton, TGraphicControl, "Caption", "Hint", "ImageIndex", "Style", "DropdownMenu")
public:
    explicit TToolButton(TComponent* owner);
    bool PaintsItself() const override { return false; }
    bool ClicksFromWidget() const override { return true; }
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int v);
    TToolButtonStyle Style() const { return style_; }
    void SetStyle(TToolButtonStyle v);
    TPopupMenu* DropdownMenu() const { return dropdownMenu_; }
    void SetDropdownMenu(TPopupMenu* m) { dropdownMenu_ = m; }
    void SetParent(TWinControl* parent) override;
    void UpdateLook();

protected:
    void ApplyCaption() override { UpdateLook(); }

private:
    TToolBar* ToolBar() const;
    int imageIndex_ = -1;
    TToolButtonStyle style_ = tbsButton;
    TPopupMenu* dropdownMenu_ = nullptr;
};

class TToolWindow : public TWinControl {
    VCL_CLASS(TToolWindow, TWinControl)
public:
    using TWinControl::TWinControl;
};

// Lays its tool buttons out left to right in the order they were placed.
class TToolBar : public TQtControl<QWidget, TToolWindow> {
    VCL_CLASS(TToolBar, TToolWindow, "Caption", "Hint", "Images", "ShowCaptions", "ButtonWidth", "ButtonHeight")
public:
    explicit TToolBar(TComponent* owner);
    TImageList* Images() const { return images_; }
    void SetImages(TImageList* list);
    bool ShowCaptions() const { return showCaptions_; }
    void SetShowCaptions(bool v);
    int ButtonWidth() const { return buttonWidth_; }
    int ButtonHeight() const { return buttonHeight_; }
    void SetButtonWidth(int v);
    void SetButtonHeight(int v);
    void Arrange();

private:
    TImageList* images_ = nullptr;
    bool showCaptions_ = false;
    int buttonWidth_ = 23, buttonHeight_ = 22;
};

// Shows SimpleText; with AutoHint the hint of the control under the mouse.
class TStatusBar : public TQtControl<QLabel, TWinControl> {
    VCL_CLASS(TStatusBar, TWinControl, "Hint", "SimplePanel", "SimpleText", "AutoHint")
public:
    explicit TStatusBar(TComponent* owner);
    std::string SimpleText() const { return simpleText_; }
    void SetSimpleText(const std::string& text);
    bool AutoHint() const { return autoHint_; }
    void SetAutoHint(bool v) { autoHint_ = v; }
    void SetParent(TWinControl* parent) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string simpleText_;
    bool autoHint_ = false;
};

}  // namespace vcl
