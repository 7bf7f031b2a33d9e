// Buttons drawn from a strip of bitmaps: normal, mouse over, pressed, disabled.
#pragma once
#include <QPointer>
#include <QWidget>

#include "vcl/actnlist.h"
#include "vcl/controls.h"
#include "vcl/graphics.h"

namespace kx::foundation {

class TwqCustomButton : public vcl::TQtControl<QWidget, vcl::TCustomControl> {
    VCL_CLASS(TwqCustomButton, vcl::TCustomControl, "Anchors", "ParentColor")
public:
    explicit TwqCustomButton(vcl::TComponent* owner);

    bool Mask() const { return mask_; }
    void SetMask(bool v);
    vcl::TColor MaskColor() const { return maskColor_; }
    void SetMaskColor(vcl::TColor v);
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int v) { modalResult_ = v; }
    bool Hovering() const { return hover_; }
    bool Pressed() const { return pressed_; }

    void SetEnabled(bool v) override;
    // Acts only for a left-button release over the pressed button.
    void Click() override;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseEnter() override;
    void MouseLeave() override;
    void WndProc(vcl::TMessage& message) override;
    void Paint() override;

    vcl::TNotifyEvent OnMouseExit;

protected:
    virtual void MaskChanged() {}
    virtual void PaintButtonNormal(vcl::TBitmap&) {}
    virtual void PaintButtonMouseOn(vcl::TBitmap&) {}
    virtual void PaintButtonMouseDown(vcl::TBitmap&) {}
    virtual void PaintButtonDisabled(vcl::TBitmap&) {}
    // Sizes settle before the first show, never inside a paint.
    void showEvent(QShowEvent* event) override;

private:
    bool hover_ = false;
    bool clicking_ = false;
    bool pressed_ = false;
    bool mask_ = false;
    vcl::TColor maskColor_ = 0xFF00FF;
    int modalResult_ = 0;
};

class TwqSkinButton : public TwqCustomButton {
    VCL_CLASS(TwqSkinButton, TwqCustomButton, "Skin", "DivNum", "Action", "Enabled", "Mask", "MaskColor",
              "ModalResult", "ParentShowHint", "ShowHint", "OnClick", "OnMouseMove", "OnMouseDown",
              "OnMouseUp", "OnMouseEnter", "OnMouseExit")
public:
    explicit TwqSkinButton(vcl::TComponent* owner);

    // The published Action (vcl/actnlist.h): the button takes the action's
    // Caption, Enabled, Hint and Visible and follows them; its click runs the
    // action's OnExecute (an OnClick set after linking runs instead).
    using vcl::TControl::Action;
    using vcl::TControl::SetAction;

    vcl::TPicture* Skin() { return &skin_; }
    void SetSkin(const vcl::TPicture& picture);
    int DivNum() const { return divNum_; }
    // 1 to 4 frames; anything else is refused and the old count stays.
    void SetDivNum(int n);
    void SetName(const std::string& name) override;
    void AdjustSize() override;
    int FrameWidth() const;

protected:
    void MaskChanged() override;
    void PaintButtonNormal(vcl::TBitmap& canvas) override;
    void PaintButtonMouseOn(vcl::TBitmap& canvas) override;
    void PaintButtonMouseDown(vcl::TBitmap& canvas) override;
    void PaintButtonDisabled(vcl::TBitmap& canvas) override;

private:
    void SkinChanged();
    void PaintFrame(vcl::TBitmap& canvas, int frame);
    vcl::TPicture skin_;
    int divNum_ = 3;
};

// Mirrors its mouse hover on another link button.
class TwqLinkButton : public TwqSkinButton {
    VCL_CLASS(TwqLinkButton, TwqSkinButton, "ButtonToLink")
public:
    using TwqSkinButton::TwqSkinButton;

    TwqLinkButton* ButtonToLink() const { return link_.data(); }
    // A link that would close a cycle (itself, a pair, a longer chain) is
    // refused with a message and leaves no link.
    void SetButtonToLink(TwqLinkButton* button);

    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseEnter() override;
    void MouseLeave() override;

private:
    QPointer<TwqLinkButton> link_;  // cleared when that button goes
};

}  // namespace kx::foundation
