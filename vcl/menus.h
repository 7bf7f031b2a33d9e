// Menus: items with VCL behaviour (AutoCheck, radio groups, "-" separators)
// and the pop-up menu.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "vcl/classes.h"

class QMenu;

namespace vcl {

class TMenuItem : public TComponent {
    VCL_CLASS(TMenuItem, TComponent, "Caption", "Hint", "Checked", "Enabled", "Visible",
              "AutoCheck", "RadioItem", "GroupIndex", "OnClick")
public:
    explicit TMenuItem(TComponent* owner);
    ~TMenuItem() override;

    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& v) { caption_ = v; }
    bool IsLine() const { return caption_ == "-"; }
    std::string Hint() const { return hint_; }
    void SetHint(const std::string& v) { hint_ = v; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v) { enabled_ = v; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }
    bool Checked() const { return checked_; }
    void SetChecked(bool v);  // a radio item unchecks the others of its group
    bool AutoCheck() const { return autoCheck_; }
    void SetAutoCheck(bool v) { autoCheck_ = v; }
    bool RadioItem() const { return radioItem_; }
    void SetRadioItem(bool v) { radioItem_ = v; }
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int v) { groupIndex_ = v; }

    // Sub-items (the menu structure, apart from ownership).
    int Count() const { return int(items_.size()); }
    TMenuItem* Items(int index) const;
    TMenuItem* operator[](int index) const { return Items(index); }
    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    void Delete(int index);  // takes the item out (not freed)
    void Remove(TMenuItem* item);
    void Clear();            // frees every sub-item
    int IndexOf(const TMenuItem* item) const;
    TMenuItem* Parent() const { return parent_; }
    int MenuIndex() const { return parent_ ? parent_->IndexOf(this) : -1; }
    TMenuItem* Find(const std::string& caption) const;

    // As a choice of the user: AutoCheck toggles Checked, then OnClick.
    virtual void Click();
    TNotifyEvent OnClick;

private:
    std::string caption_, hint_;
    bool enabled_ = true, visible_ = true, checked_ = false;
    bool autoCheck_ = false, radioItem_ = false;
    int groupIndex_ = 0;
    std::vector<TMenuItem*> items_;
    TMenuItem* parent_ = nullptr;
};

class TMenu : public TComponent {
    VCL_CLASS(TMenu, TComponent, "Items")
public:
    explicit TMenu(TComponent* owner);
    ~TMenu() override;
    TMenuItem* Items() const { return items_; }

private:
    TMenuItem* items_;
};

class TPopupMenu : public TMenu {
    VCL_CLASS(TPopupMenu, TMenu, "AutoPopup", "OnPopup")
public:
    explicit TPopupMenu(TComponent* owner) : TMenu(owner) {}
    // Shows the menu at a screen point and returns after it closed; the chosen
    // item's Click runs then.
    void Popup(int x, int y);
    bool AutoPopup() const { return autoPopup_; }
    void SetAutoPopup(bool v) { autoPopup_ = v; }
    TComponent* PopupComponent() const { return popupComponent_; }
    void SetPopupComponent(TComponent* c) { popupComponent_ = c; }
    TNotifyEvent OnPopup;

    // Replaces the shown menu (tests, scripted runs): gets the menu and the
    // point, returns the chosen item or null.
    static std::function<TMenuItem*(TPopupMenu*, int x, int y)> PopupHook;
    // The Qt menu as Popup shows it (built anew each time).
    QMenu* BuildMenu();

private:
    bool autoPopup_ = true;
    TComponent* popupComponent_ = nullptr;
};

}  // namespace vcl
