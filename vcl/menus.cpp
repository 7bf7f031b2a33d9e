/*
 * Keeps a VCL-style menu tree in which each item lists its sub-items and knows its parent, apart
 * from component ownership, and turns that tree into Qt menus on demand. Fill walks the tree
 * recursively into a QMenu and records which leaf action stands for which item. Popup shows that
 * menu, or asks PopupHook instead, and runs the chosen item's Click only after the menu is gone.
 */
#include "vcl/menus.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <algorithm>
#include <map>

#include "vcl/controls.h"
#include "vcl/forms.h"
#include "vcl/sysutils.h"
#include "vcl/winseam.h"

namespace vcl {

// Empty unless set; Popup tests it before showing anything.
std::function<TMenuItem*(TPopupMenu*, int, int)> TPopupMenu::PopupHook;

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
    // Sub-items that others own stay alive; they only leave this item.
    for (auto* i : items_) i->parent_ = nullptr;
    items_.clear();
    // The children were detached first, so a child destroyed later does not reach back into this
    // freed item.
    if (parent_) parent_->Remove(this);
}

TMenuItem* TMenuItem::Items(int index) const {
    // Delete relies on this throw to leave the list untouched when given a bad index.
    if (index < 0 || index >= Count()) throw EListError("Menu index out of range");
    return items_[size_t(index)];
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
    if (!item) return;
    // An item belongs to at most one parent; Delete or Remove must come first to move it.
    if (item->parent_) throw EInvalidOperation("Menu inserted twice");
    // Positions out of range are pulled to the ends, e.g. Insert(99, x) on three items puts x at
    // index 3.
    index = std::clamp(index, 0, Count());
    items_.insert(items_.begin() + index, item);
    item->parent_ = this;
}

void TMenuItem::Delete(int index) {
    TMenuItem* item = Items(index);
    items_.erase(items_.begin() + index);
    item->parent_ = nullptr;
}

void TMenuItem::Remove(TMenuItem* item) {
    int i = IndexOf(item);
    if (i >= 0) Delete(i);
}

void TMenuItem::Clear() {
    while (!items_.empty()) {
        TMenuItem* item = items_.back();
        items_.pop_back();
        // parent_ is cleared before Free, so the item's destructor does not call Remove on this
        // list while it is being emptied.
        item->parent_ = nullptr;
        item->Free();
    }
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : int(it - items_.begin());
}

TMenuItem* TMenuItem::Find(const std::string& caption) const {
    for (auto* i : items_)
        if (i->caption_ == caption) return i;
    return nullptr;
}

void TMenuItem::SetChecked(bool v) {
    if (v == checked_) return;
    checked_ = v;
    // Only siblings under the same parent with the same GroupIndex are unchecked, and checked_ is
    // set directly so no further SetChecked runs.
    if (v && radioItem_ && parent_)
        for (auto* s : parent_->items_)
            if (s != this && s->radioItem_ && s->groupIndex_ == groupIndex_) s->checked_ = false;
}

void TMenuItem::Click() {
    if (!enabled_) return;
    // The toggle comes before OnClick, so the handler already sees the new Checked state.
    if (autoCheck_) SetChecked(!checked_);
    if (OnClick) OnClick(this);
}

TMenu::TMenu(TComponent* owner) : TComponent(owner) {
    // The root item has no owner; the destructor deletes it, which detaches its sub-items without
    // freeing them.
    items_ = new TMenuItem(nullptr);
}

TMenu::~TMenu() { delete items_; }

namespace {
void Fill(QMenu* menu, TMenuItem* parent, std::vector<std::pair<QAction*, TMenuItem*>>& map) {
    std::map<int, QActionGroup*> groups;
    for (int i = 0; i < parent->Count(); ++i) {
        TMenuItem* item = parent->Items(i);
        // A hidden item is left out together with its whole sub-tree, and "-" captions become
        // separators.
        if (!item->Visible()) continue;
        if (item->IsLine()) {
            menu->addSeparator();
            continue;
        }
        QAction* a;
        if (item->Count() > 0) {
            QMenu* sub = menu->addMenu(sys::ToQ(item->Caption()));
            Fill(sub, item, map);
            a = sub->menuAction();
        } else {
            a = menu->addAction(sys::ToQ(item->Caption()));
            // Only leaf actions enter the map, so picking a submenu title never resolves to an
            // item.
            map.emplace_back(a, item);
        }
        a->setObjectName(QString::fromStdString(item->Name()));  // a scripted user finds items by Name
        a->setEnabled(item->Enabled());
        a->setStatusTip(sys::ToQ(item->Hint()));
        if (item->Checked() || item->AutoCheck() || item->RadioItem()) {
            a->setCheckable(true);
            a->setChecked(item->Checked());
        }
        if (item->RadioItem()) {
            // Each GroupIndex gets one exclusive group within this menu level, parented to the
            // QMenu so it goes with it.
            auto*& g = groups[item->GroupIndex()];
            if (!g) g = new QActionGroup(menu);
            g->addAction(a);
        }
    }
}
}  // namespace

QMenu* TPopupMenu::BuildMenu() {
    EnsureApplication();
    auto* menu = new QMenu();
    std::vector<std::pair<QAction*, TMenuItem*>> map;
    // The map is discarded here; the QMenu has no parent, so the caller must delete it.
    Fill(menu, Items(), map);
    return menu;
}

void TPopupMenu::Popup(int x, int y) {
    if (OnPopup) OnPopup(this);
    TMenuItem* chosen = nullptr;
    if (PopupHook) {
        chosen = PopupHook(this, x, y);
    } else {
        EnsureApplication();
        QMenu menu;
        std::vector<std::pair<QAction*, TMenuItem*>> map;
        Fill(&menu, Items(), map);
        // exec returns null when the user dismisses the menu, which leaves chosen null.
        QAction* a = menu.exec(QPoint(x, y));
        for (auto& [action, item] : map)
            if (action == a) chosen = item;
    }
    // Runs after the menu has closed, as the VCL's command message does.
    if (chosen) chosen->Click();
}

}  // namespace vcl
