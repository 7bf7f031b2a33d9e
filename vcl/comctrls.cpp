/*
 * Wraps Qt widgets as property-style controls: an up-down stepper beside an edit, a progress bar,
 * a track bar, a report-style list view, a tree view and a tabbed page control. List items and
 * tree nodes are wrapper objects, held by unique_ptr in collections whose order follows the Qt
 * items, and each keeps a raw pointer to its Qt item, which the Qt widget deletes. User actions
 * arrive as Qt signals and are passed to the events through SafeCall. Changes made in code are
 * fenced by QSignalBlocker, the updating_ flag or the silent_ flag, so that each such change
 * raises its event once or not at all.
 */
#include "vcl/comctrls.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "vcl/buttons.h"
#include "vcl/stdctrls.h"
#include "vcl/sysutils.h"
#include "vcl/winseam.h"

namespace vcl {

// ---- TUpDown ---------------------------------------------------------------------
TUpDown::TUpDown(TComponent* owner) : TQtControl(owner) {
    // The two arrow buttons stack with no margins or spacing and share the control's full height.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (auto* b : {up_, down_}) {
        // Auto-repeat makes a held arrow emit clicked again and again, so each repeat runs one
        // more Step.
        b->setAutoRepeat(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // With NoFocus the buttons never take keyboard focus when clicked.
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
    }
    QObject::connect(up_, &QToolButton::clicked, [this] { SafeCall([this] { Step(btNext); }); });
    QObject::connect(down_, &QToolButton::clicked, [this] { SafeCall([this] { Step(btPrev); }); });
    resize(16, 24);
}

std::string TUpDown::Format(int v) const {
    // The value is widened to 64 bits before negating, so INT_MIN has a positive counterpart. A
    // comma is then inserted every three digits from the right: 1234567 gives "1234,567" at i=4,
    // then "1,234,567" at i=1. A negative value gets its sign back afterwards, so -1234 becomes
    // "-1,234".
    std::string digits = std::to_string(v < 0 ? -int64_t(v) : int64_t(v));
    if (thousands_)
        for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
    return v < 0 ? "-" + digits : digits;
}

int TUpDown::Position() const {
    // Only a TEdit associate is read. Its text is stripped of commas so that text written by
    // Format parses back, for example "1,234" to 1234. The result is clamped into the range with
    // min and max ordered, so Min 10 and Max 0 still mean 0..10. Text that does not parse falls
    // back to the stored position_.
    if (auto* edit = dynamic_cast<TEdit*>(associate_)) {
        std::string t = edit->Caption();
        t.erase(std::remove(t.begin(), t.end(), ','), t.end());
        int v;
        if (TryStrToInt(Trim(t), v)) return std::clamp(v, std::min(min_, max_), std::max(min_, max_));
    }
    return position_;
}

void TUpDown::SetPosition(int v) {
    // The clamp orders min_ and max_ first, so a reversed range still bounds the value. The
    // clamped value is then written to the edit.
    position_ = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
    WriteAssociate();
}

// A new range leaves the edit's text alone, as the common control does; the
// position is brought inside it the next time it is set or stepped.
void TUpDown::SetMin(int v) {
    min_ = v;
    position_ = std::clamp(position_, std::min(min_, max_), std::max(min_, max_));
}
void TUpDown::SetMax(int v) {
    max_ = v;
    position_ = std::clamp(position_, std::min(min_, max_), std::max(min_, max_));
}
void TUpDown::SetThousands(bool v) {
    thousands_ = v;
    WriteAssociate();
}

// Only a TEdit associate receives text. For any other control, or none, the position is kept
// without being shown.
void TUpDown::WriteAssociate() {
    if (auto* edit = dynamic_cast<TEdit*>(associate_)) edit->SetCaption(Format(position_));
}

void TUpDown::SetAssociate(TWinControl* control) {
    associate_ = control;
    // A null control detaches the associate and leaves the bounds as they are.
    if (!control) return;
    // Stands at the right of its edit, the edit's height.
    SetBounds(control->Left() + control->Width(), control->Top(), Width(), control->Height());
    WriteAssociate();
}


void TUpDown::Step(TUDBtnType direction) {
    // A disabled control neither moves nor raises OnClick.
    if (!enabled_) return;
    // Position() is used rather than position_, so a number typed into the edit is the starting
    // point.
    int pos = Position();
    int lo = std::min(min_, max_), hi = std::max(min_, max_);
    // The sum is done in 64 bits so that stepping near INT_MAX cannot overflow. With 0..10,
    // Increment 3 and position 9, next is 12. That becomes 0 with Wrap set or 10 without. Wrapping
    // jumps to the opposite end and does not carry the remainder.
    int64_t next = int64_t(pos) + (direction == btNext ? increment_ : -increment_);
    if (next > hi) next = wrap_ ? lo : hi;
    if (next < lo) next = wrap_ ? hi : lo;
    SetPosition(int(next));
    if (OnClick) OnClick(this, direction);
}

// ---- TProgressBar ------------------------------------------------------------------
TProgressBar::TProgressBar(TComponent* owner) : TQtControl(owner) {
    // The bar shows no percentage text.
    setTextVisible(false);
    resize(150, 16);
    Apply();
}

void TProgressBar::Apply() {
    // A Max below Min collapses the range to Min..Min. For example, Min 50 and Max 20 give a range
    // of 50..50 and a position of 50. The clamped value is stored, so Position() reports what is
    // shown.
    position_ = std::clamp(position_, min_, std::max(min_, max_));
    setRange(min_, std::max(min_, max_));
    setValue(position_);
}

void TProgressBar::SetMin(int v) {
    min_ = v;
    Apply();
}
void TProgressBar::SetMax(int v) {
    max_ = v;
    Apply();
}
void TProgressBar::SetPosition(int v) {
    position_ = v;
    Apply();
}
void TProgressBar::StepIt() {
    // The remainder past Max carries over from Min. With 0..100, Step 10 and position 95, next is
    // 105, which becomes 5. A result below Min is not wrapped here and is only clamped by Apply.
    int next = position_ + step_;
    if (next > max_) next = min_ + (next - max_);
    position_ = next;
    Apply();
}
void TProgressBar::StepBy(int delta) { SetPosition(position_ + delta); }

// ---- TTrackBar ---------------------------------------------------------------------
TTrackBar::TTrackBar(TComponent* owner) : TQtControl(owner) {
    resize(150, 45);
    setOrientation(Qt::Horizontal);
    setTickPosition(QSlider::TicksBelow);
    setRange(min_, max_);
    setTickInterval(frequency_);
    // This handler sees user moves. During Apply the updating_ flag makes it skip, because Apply
    // raises OnChange itself.
    QObject::connect(this, &QSlider::valueChanged, [this](int v) {
        if (updating_) return;
        position_ = v;
        SafeCall([this] { if (OnChange) OnChange(this); });
    });
}

void TTrackBar::Apply(int position) {
    // Blocking the valueChanged path makes a code change raise OnChange at most once, and only
    // when the clamped position differs. For example, at position 8, SetMax(5) clamps to 5 and
    // raises OnChange. Setting the same value again raises nothing.
    updating_ = true;
    setRange(min_, std::max(min_, max_));
    int p = std::clamp(position, min_, std::max(min_, max_));
    bool changed = p != position_;
    position_ = p;
    setValue(p);
    updating_ = false;
    // This direct call does not go through SafeCall, unlike the user path.
    if (changed && OnChange) OnChange(this);
}

void TTrackBar::SetMin(int v) {
    min_ = v;
    Apply(position_);
}
void TTrackBar::SetMax(int v) {
    max_ = v;
    Apply(position_);
}
void TTrackBar::SetPosition(int v) { Apply(v); }
void TTrackBar::SetFrequency(int v) {
    frequency_ = v;
    setTickInterval(v);
}
void TTrackBar::SetOrientation(TTrackBarOrientation v) {
    orientation_ = v;
    setOrientation(v == trVertical ? Qt::Vertical : Qt::Horizontal);
}

// ---- list view ------------------------------------------------------------------------
std::string TListColumn::Caption() const { return caption_; }
void TListColumn::SetCaption(const std::string& text) {
    caption_ = text;
    // index_ is fixed when the column is made, so the caption always lands in that header section.
    view_->headerItem()->setText(index_, sys::ToQ(text));
}
// The width is read live from the view, so a user's drag is reflected.
int TListColumn::Width() const { return view_->columnWidth(index_); }
void TListColumn::SetWidth(int w) { view_->setColumnWidth(index_, w); }
void TListColumn::SetAutoSize(bool v) {
    autoSize_ = v;
    // Stretch makes the section share the spare width and blocks dragging. Interactive lets the
    // user resize it.
    view_->header()->setSectionResizeMode(index_, v ? QHeaderView::Stretch : QHeaderView::Interactive);
}

TListColumn* TListColumns::Add() {
    // The new column's index is the count before it is added, so indices run 0..n-1 in the order
    // of Add.
    int i = Count();
    columns_.push_back(std::make_unique<TListColumn>(view_, i));
    view_->setColumnCount(i + 1);
    view_->headerItem()->setText(i, QString());
    // Each new column starts with a blank caption and a width of 50.
    view_->setColumnWidth(i, 50);
    return columns_.back().get();
}

TListColumn* TListColumns::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return columns_[size_t(index)].get();
}

void TListColumns::Clear() {
    // Every TListColumn is destroyed, so pointers from Add or Items must not be used after Clear.
    columns_.clear();
    view_->setColumnCount(0);
}

TListItem::TListItem(TListView* view, QTreeWidgetItem* node) : view_(view), node_(node) {
    // Any change to the sub-item strings rewrites all the node's later columns. The arguments of
    // the change notice are ignored.
    subItems_.OnChanged = [this](char, int) { SyncSubItems(); };
}

void TListItem::SetCaption(const std::string& text) {
    caption_ = text;
    node_->setText(0, sys::ToQ(text));
}

void TListItem::SyncSubItems() {
    // The loop covers whichever is longer, the node's columns or the sub-items plus the caption
    // column, so stale text is cleared. For example, with 4 columns and 1 sub-item, column 1 gets
    // the sub-item and columns 2 and 3 are emptied.
    for (int c = 1; c < std::max(node_->columnCount(), subItems_.Count() + 1); ++c)
        node_->setText(c, c - 1 < subItems_.Count() ? sys::ToQ(subItems_[c - 1]) : QString());
}

void TListItem::SetImageIndex(int v) {
    imageIndex_ = v;
    // With no SmallImages list the icon is cleared. ImageIndex is kept anyway, so SetSmallImages
    // can apply it later.
    node_->setIcon(0, view_->SmallImages() ? view_->SmallImages()->Icon(v) : QIcon());
}

bool TListItem::Selected() const { return node_->isSelected(); }
void TListItem::SetSelected(bool v) { node_->setSelected(v); }
// The index is looked up in the view each time, which gives -1 when the node is not a top-level
// item.
int TListItem::Index() const { return view_->indexOfTopLevelItem(node_); }
// Deletion goes through the collection, which destroys this object, so nothing may touch the item
// after the call.
void TListItem::Delete() { view_->Items()->Delete(Index()); }

TListItem* TListItems::Add() { return Insert(Count()); }

TListItem* TListItems::Insert(int index) {
    // An out-of-range index is pulled in, so Insert(-5) puts the item first and Insert(99) with 3
    // items appends it.
    index = std::clamp(index, 0, Count());
    auto* node = new QTreeWidgetItem();
    {
        // Signals are blocked so that inserting the node raises no selection events.
        QSignalBlocker block(view_);
        view_->insertTopLevelItem(index, node);
    }
    // The wrapper goes at the same index as the Qt node, keeping items_ in the view's top-level
    // order.
    items_.insert(items_.begin() + index, std::make_unique<TListItem>(view_, node));
    return items_[size_t(index)].get();
}

TListItem* TListItems::Item(int index) const {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[size_t(index)].get();
}

void TListItems::Delete(int index) {
    // Item() throws EListError for a bad index before anything is removed.
    TListItem* item = Item(index);
    auto& last = view_->lastSelected_;
    // Dropping the item from the last-known selection keeps SelectionChanged from later reporting
    // a destroyed item as deselected.
    last.erase(std::remove(last.begin(), last.end(), item), last.end());
    // The Qt node is taken out of the view and deleted before its wrapper is erased. A selection
    // signal raised in between can still map the node through ItemOf.
    delete view_->takeTopLevelItem(index);
    items_.erase(items_.begin() + index);
}

void TListItems::Clear() {
    // The remembered selection is emptied first, and the Qt clear runs with signals blocked, so no
    // deselection events are raised for the items.
    view_->lastSelected_.clear();
    {
        QSignalBlocker block(view_);
        view_->clear();
    }
    items_.clear();
}

TListView::TListView(TComponent* owner) : TQtControl(owner), columns_(this), items_(this) {
    resize(250, 150);
    // No expand decoration and no expanding, so the tree widget behaves as a flat report list.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setColumnCount(0);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setSectionsClickable(true);
    // The last column does not stretch by default, so only columns with AutoSize take spare width.
    header()->setStretchLastSection(false);
    QObject::connect(this, &QTreeWidget::itemSelectionChanged, [this] { SafeCall([this] { SelectionChanged(); }); });
    QObject::connect(header(), &QHeaderView::sectionClicked, [this](int section) {
        SafeCall([this, section] {
            // Header sections beyond the TListColumn collection raise no OnColumnClick.
            if (OnColumnClick && section < columns_.Count()) OnColumnClick(this, columns_.Items(section));
        });
    });
}

TListView::~TListView() {
    // Every connection from the view's own signals is cut first, so teardown of the Qt items
    // cannot call SelectionChanged. The item wrappers are then dropped while their nodes still
    // exist.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    items_.items_.clear();
}

TListItem* TListView::ItemOf(QTreeWidgetItem* node) const {
    // This is a linear search. A node with no wrapper gives null.
    for (const auto& i : items_.items_)
        if (i->Node() == node) return i.get();
    return nullptr;
}

void TListView::SelectionChanged() {
    std::vector<TListItem*> now;
    for (auto* n : selectedItems())
        if (auto* i = ItemOf(n)) now.push_back(i);
    // The new set is stored before any event fires, so a handler that changes the selection again
    // is compared against it. Deselections are reported before selections. For example, old {A}
    // and new {B} give A ctState with false, then B ctState with true.
    auto old = lastSelected_;
    lastSelected_ = now;
    for (auto* i : old)
        if (std::find(now.begin(), now.end(), i) == now.end()) {
            if (OnChange) OnChange(this, i, ctState);
            if (OnSelectItem) OnSelectItem(this, i, false);
        }
    for (auto* i : now)
        if (std::find(old.begin(), old.end(), i) == old.end()) {
            if (OnChange) OnChange(this, i, ctState);
            if (OnSelectItem) OnSelectItem(this, i, true);
        }
}

void TListView::SetGridLines(bool v) {
    gridLines_ = v;
    // Each cell gets a right and a bottom border. Turning the lines off empties the widget's whole
    // style sheet.
    setStyleSheet(v ? "QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }" : "");
}

void TListView::SetSmallImages(TImageList* list) {
    smallImages_ = list;
    // Every item's stored ImageIndex is re-applied so the icons follow the new list, or are
    // cleared when the list is null.
    for (const auto& i : items_.items_) i->SetImageIndex(i->ImageIndex());
}

void TListView::SetMultiSelect(bool v) {
    // ExtendedSelection allows several rows to be selected with Ctrl and Shift. Otherwise one row
    // at most is selected.
    setSelectionMode(v ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

TListItem* TListView::Selected() const {
    // The first selected item in list order is returned, not the one selected first.
    for (const auto& i : items_.items_)
        if (i->Selected()) return i.get();
    return nullptr;
}

void TListView::SetSelected(TListItem* item) {
    // Signals are not blocked here, so selecting in code raises OnChange and OnSelectItem as a
    // user click would.
    clearSelection();
    if (item) item->SetSelected(true);
}

int TListView::ItemIndex() const {
    TListItem* s = Selected();
    return s ? s->Index() : -1;
}

void TListView::SetItemIndex(int index) {
    // An out-of-range index, -1 included, clears the selection.
    if (index >= 0 && index < items_.Count()) SetSelected(items_.Item(index));
    else SetSelected(nullptr);
}

// ---- tree view ------------------------------------------------------------------
TTreeNode::TTreeNode(TTreeView* view, TTreeNode* parent, QTreeWidgetItem* item)
    : view_(view), parent_(parent), item_(item) {}

// Only the child wrappers are released. The Qt items are deleted by Qt, never by the wrappers.
TTreeNode::~TTreeNode() { children_.clear(); }

void TTreeNode::SetText(const std::string& text) {
    text_ = text;
    item_->setText(0, sys::ToQ(text));
}

void TTreeNode::SetImageIndex(int v) {
    imageIndex_ = v;
    // With no Images list the icon is cleared, while the index is kept for a later SetImages.
    item_->setIcon(0, view_->Images() ? view_->Images()->Icon(v) : QIcon());
}

TTreeNode* TTreeNode::Item(int index) const {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return children_[size_t(index)].get();
}

bool TTreeNode::Selected() const { return item_->isSelected(); }
void TTreeNode::SetSelected(bool v) {
    // With signals blocked, selecting in code raises nothing on the view. When selecting, the node
    // is made the current item first.
    QSignalBlocker block(view_);
    if (v) view_->setCurrentItem(item_);
    item_->setSelected(v);
}
void TTreeNode::Expand() { item_->setExpanded(true); }
void TTreeNode::Delete() { view_->Items()->Delete(this); }

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const std::string& text) {
    // The Qt item is attached under the parent's item or at the top level, in step with the
    // wrapper list below. Both append at the end.
    auto* item = new QTreeWidgetItem();
    {
        QSignalBlocker block(view_);
        if (parent)
            parent->item_->addChild(item);
        else
            view_->addTopLevelItem(item);
    }
    auto node = std::make_unique<TTreeNode>(view_, parent, item);
    // SetText runs after the item is attached, so the caption reaches the live Qt item.
    node->SetText(text);
    auto& list = parent ? parent->children_ : top_;
    list.push_back(std::move(node));
    return list.back().get();
}

int TTreeNodes::Count() const {
    std::function<int(const std::vector<std::unique_ptr<TTreeNode>>&)> count =
        [&](const std::vector<std::unique_ptr<TTreeNode>>& list) {
            // The count is recursive. Two top nodes, one of which has 3 children, give 5.
            int n = int(list.size());
            for (const auto& c : list) n += count(c->children_);
            return n;
        };
    return count(top_);
}

TTreeNode* TTreeNodes::Top(int index) const {
    if (index < 0 || index >= TopCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return top_[size_t(index)].get();
}

void TTreeNodes::Delete(TTreeNode* node) {
    // A null node is ignored, and so is a node not found in its parent's list.
    if (!node) return;
    auto& list = node->parent_ ? node->parent_->children_ : top_;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == node) {
            QSignalBlocker block(view_);
            QTreeWidgetItem* item = node->item_;
            // The wrapper is moved out before the erase, so it lives until the Qt item is deleted.
            // Its child wrappers go at return, after the Qt item has taken the child items with
            // it.
            std::unique_ptr<TTreeNode> gone = std::move(*it);
            list.erase(it);
            delete item;  // Qt drops the children's items with it
            return;
        }
}

void TTreeNodes::Clear() {
    {
        QSignalBlocker block(view_);
        // The widget's items go first with signals blocked, then the wrapper tree that pointed at
        // them.
        view_->clear();
    }
    top_.clear();
}

TTreeView::TTreeView(TComponent* owner) : TQtControl(owner), items_(this) {
    resize(121, 97);
    // One column, no header: a plain tree of captions.
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Only a click on an item is connected.
    QObject::connect(this, &QTreeWidget::itemClicked, [this](QTreeWidgetItem*, int) { SafeCall([this] { Click(); }); });
}

TTreeView::~TTreeView() {
    // All connections from the view's signals are cut before the node wrappers are released.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    items_.top_.clear();
}

void TTreeView::SetImages(TImageList* list) {
    images_ = list;
    std::function<void(const std::vector<std::unique_ptr<TTreeNode>>&)> apply =
        [&](const std::vector<std::unique_ptr<TTreeNode>>& nodes) {
            for (const auto& n : nodes) {
                n->SetImageIndex(n->ImageIndex());
                apply(n->children_);
            }
        };
    apply(items_.top_);
}

TTreeNode* TTreeView::NodeOf(QTreeWidgetItem* item) const {
    std::function<TTreeNode*(const std::vector<std::unique_ptr<TTreeNode>>&)> find =
        [&](const std::vector<std::unique_ptr<TTreeNode>>& nodes) -> TTreeNode* {
        for (const auto& n : nodes) {
            if (n->Node() == item) return n.get();
            if (TTreeNode* c = find(n->children_)) return c;
        }
        return nullptr;
    };
    return item ? find(items_.top_) : nullptr;
}

TTreeNode* TTreeView::Selected() const {
    auto sel = selectedItems();
    // In single selection, the first selected item is the only one.
    return sel.isEmpty() ? nullptr : NodeOf(sel.front());
}

void TTreeView::SetSelected(TTreeNode* node) {
    {
        // Clearing is done with signals blocked, and the node selects itself under its own
        // blocker, so no signal is raised.
        QSignalBlocker block(this);
        clearSelection();
    }
    if (node) node->SetSelected(true);
}

void TTreeView::Click() {
    if (OnClick) OnClick(this);
}

// ---- page control -------------------------------------------------------------------
TTabSheet::TTabSheet(TComponent* owner) : TQtControl(owner) {}

TTabSheet::~TTabSheet() {
    // The sheet leaves its page control so that pages_ holds no pointer to a destroyed sheet.
    if (pageControl_) pageControl_->RemovePage(this);
}

void TTabSheet::SetParent(TWinControl* parent) {
    // Parenting to a page control is turned into becoming one of its pages. Any other parent first
    // takes the sheet off its page control.
    if (auto* pc = dynamic_cast<TPageControl*>(parent)) {
        SetPageControl(pc);
        return;
    }
    if (pageControl_) pageControl_->RemovePage(this);
    TControl::SetParent(parent);
}

void TTabSheet::SetPageControl(TPageControl* control) {
    // Setting the same page control again does nothing. Otherwise the sheet leaves its old page
    // control and its old parent. A null control leaves it parentless.
    if (control == pageControl_) return;
    if (pageControl_) pageControl_->RemovePage(this);
    if (parent_) parent_->RemoveControl(this);
    if (!control) return;
    // The sheet becomes a child control before its tab is added.
    control->InsertControl(this);
    control->InsertPage(this);
}

void TTabSheet::ApplyCaption() {
    if (pageControl_) {
        int i = pageControl_->indexOf(this);
        // A sheet with no page control keeps its caption until it is inserted, where InsertPage
        // uses it.
        if (i >= 0) pageControl_->setTabText(i, sys::ToQ(caption_));
    }
}

void TTabSheet::SetTabVisible(bool v) {
    tabVisible_ = v;
    if (pageControl_) {
        int i = pageControl_->indexOf(this);
        // The page control may move to another page; that is no user's choice.
        pageControl_->silent_ = true;
        if (i >= 0) pageControl_->setTabVisible(i, v);
        pageControl_->silent_ = false;
    }
}

int TTabSheet::PageIndex() const {
    if (!pageControl_) return -1;
    auto& p = pageControl_->pages_;
    // The position counts hidden pages too.
    return int(std::find(p.begin(), p.end(), this) - p.begin());
}

int TTabSheet::TabIndex() const {
    // Hidden tabs are skipped in the count. With A visible, B hidden and C visible, C gives 1 and
    // B gives -1.
    if (!pageControl_ || !tabVisible_) return -1;
    int n = 0;
    for (auto* p : pageControl_->pages_) {
        if (p == this) return n;
        if (p->tabVisible_) ++n;
    }
    return -1;
}

TPageControl::TPageControl(TComponent* owner) : TQtControl(owner) {
    resize(289, 193);
    // Tab changes raise OnChange only when they are not made in code, which sets silent_.
    QObject::connect(this, &QTabWidget::currentChanged, [this](int) {
        if (!silent_) SafeCall([this] { if (OnChange) OnChange(this); });
    });
}

TPageControl::~TPageControl() {
    // The remaining pages are unlinked, not deleted, so their own SetParent or destructor will not
    // call back into this control.
    silent_ = true;
    for (auto* p : pages_) p->pageControl_ = nullptr;
    pages_.clear();
}

void TPageControl::InsertPage(TTabSheet* page) {
    // Adding a tab can change the current page. Because of silent_, that raises no OnChange.
    silent_ = true;
    pages_.push_back(page);
    page->pageControl_ = this;
    // The page is appended at the end, and its tab visibility comes from the sheet's TabVisible.
    addTab(page, sys::ToQ(page->Caption()));
    setTabVisible(indexOf(page), page->TabVisible());
    // Only the current page shows; the others would lie over it.
    page->setVisible(currentWidget() == page);
    silent_ = false;
}

void TPageControl::RemovePage(TTabSheet* page) {
    silent_ = true;
    int i = indexOf(page);
    // removeTab only detaches the widget from the tab bar. The sheet is kept and unlinked from
    // this control.
    if (i >= 0) removeTab(i);
    pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
    page->pageControl_ = nullptr;
    silent_ = false;
}

TTabSheet* TPageControl::ActivePage() const {
    // This gives null when the current widget is not one of the registered pages.
    for (auto* p : pages_)
        if (currentWidget() == p) return p;
    return nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
    silent_ = true;
    // A null page, or one belonging to another page control, is ignored.
    if (page && page->PageControl() == this) setCurrentWidget(page);
    silent_ = false;
}

int TPageControl::ActivePageIndex() const {
    TTabSheet* p = ActivePage();
    return p ? p->PageIndex() : -1;
}

void TPageControl::SetActivePageIndex(int index) {
    // An out-of-range index is ignored and the active page stays as it was.
    if (index >= 0 && index < PageCount()) SetActivePage(pages_[size_t(index)]);
}

}  // namespace vcl
