// Common controls: up-down, list view (report style), tree view, page control
// with tab sheets, progress bar.
#pragma once
#include <QProgressBar>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "vcl/controls.h"

namespace vcl {

// btNext comes from the up arrow and btPrev from the down arrow.
enum TUDBtnType { btNext, btPrev };
using TUDClickEvent = std::function<void(TObject*, TUDBtnType)>;

// This is an empty base that only places TUpDown in the class hierarchy.
class TCustomUpDown : public TWinControl {
    VCL_CLASS(TCustomUpDown, TWinControl)
public:
    using TWinControl::TWinControl;
};

// Steps Position within Min..Max by Increment (wrapping when Wrap is set) and
// writes it into the associated edit.
class TUpDown : public TQtControl<QWidget, TCustomUpDown> {
    // The quoted names appear to be the published property names registered for the class.
    VCL_CLASS(TUpDown, TCustomUpDown, "Hint", "Min", "Max", "Position", "Increment", "Associate")
public:
    explicit TUpDown(TComponent* owner);
    int Min() const { return min_; }
    int Max() const { return max_; }
    void SetMin(int v);
    void SetMax(int v);
    int Increment() const { return increment_; }
    void SetIncrement(int v) { increment_ = v; }
    // With an edit attached, the position is read back from the edit's text.
    int Position() const;
    void SetPosition(int v);
    bool Wrap() const { return wrap_; }
    void SetWrap(bool v) { wrap_ = v; }
    bool Thousands() const { return thousands_; }
    void SetThousands(bool v);
    TWinControl* Associate() const { return associate_; }
    void SetAssociate(TWinControl* edit);
    // It reads the edit's text, clamps or wraps the result, writes it back and raises OnClick.
    void Step(TUDBtnType direction);  // as a click on an arrow
    TUDClickEvent OnClick;

private:
    void WriteAssociate();
    std::string Format(int v) const;
    // Both buttons are children of this widget.
    QToolButton* up_;
    QToolButton* down_;
    // Min may exceed Max. Each use orders the pair before clamping.
    int min_ = 0, max_ = 100, position_ = 0, increment_ = 1;
    // Thousands is on by default, so the edit shows "1,000" rather than "1000".
    bool wrap_ = false, thousands_ = true;
    // This is a non-owning pointer. It is used only when it is a TEdit.
    TWinControl* associate_ = nullptr;
};

// Position always lies within Min..Max (values outside are clamped).
class TProgressBar : public TQtControl<QProgressBar, TWinControl> {
    VCL_CLASS(TProgressBar, TWinControl, "Hint", "Min", "Max", "Position", "Step")
public:
    explicit TProgressBar(TComponent* owner);
    int Min() const { return min_; }
    int Max() const { return max_; }
    // A Max below Min collapses the shown range to Min..Min.
    void SetMin(int v);
    void SetMax(int v);
    int Position() const { return position_; }
    void SetPosition(int v);
    int Step() const { return step_; }
    void SetStep(int v) { step_ = v; }
    void StepIt();            // wraps past Max to Min, as the common control does
    void StepBy(int delta);   // clamps

private:
    void Apply();
    // A negative step moves back, but it is then clamped at Min rather than wrapped.
    int min_ = 0, max_ = 100, position_ = 0, step_ = 10;
};

enum TTrackBarOrientation { trHorizontal, trVertical };

// OnChange on every change of Position, by the user or in code (a narrowed
// range that moves the position too).
class TTrackBar : public TQtControl<QSlider, TWinControl> {
    VCL_CLASS(TTrackBar, TWinControl, "Hint", "Min", "Max", "Position", "Frequency", "Orientation")
public:
    explicit TTrackBar(TComponent* owner);
    int Min() const { return min_; }
    int Max() const { return max_; }
    void SetMin(int v);
    void SetMax(int v);
    int Position() const { return position_; }
    void SetPosition(int v);
    int Frequency() const { return frequency_; }
    void SetFrequency(int v);
    TTrackBarOrientation Orientation() const { return orientation_; }
    void SetOrientation(TTrackBarOrientation v);
    TNotifyEvent OnChange;

private:
    void Apply(int position);
    // The defaults give an 11-position scale, 0..10, with a tick at each position.
    int min_ = 0, max_ = 10, position_ = 0, frequency_ = 1;
    TTrackBarOrientation orientation_ = trHorizontal;
    // This is true only inside Apply, while the Qt range and value are being set from code.
    bool updating_ = false;
};

// Image lists supply the icons for list items and tree nodes through Icon(index).
class TImageList;

// ---- list view ----------------------------------------------------------------
class TListView;
class TListItem;

// A column is a handle on one header section of its view. Its index is fixed at creation.
class TListColumn {
public:
    TListColumn(TListView* view, int index) : view_(view), index_(index) {}
    std::string Caption() const;
    void SetCaption(const std::string& text);
    int Width() const;
    void SetWidth(int w);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool v);
    int Index() const { return index_; }

private:
    TListView* view_;
    int index_;
    std::string caption_;
    // When true, the column stretches to share the spare width.
    bool autoSize_ = false;
};

// The columns own their TListColumn objects, in header order.
class TListColumns {
public:
    explicit TListColumns(TListView* view) : view_(view) {}
    TListColumn* Add();
    int Count() const { return int(columns_.size()); }
    TListColumn* Items(int index) const;
    TListColumn* operator[](int index) const { return Items(index); }
    void Clear();

private:
    TListView* view_;
    std::vector<std::unique_ptr<TListColumn>> columns_;
};

// An item wraps one top-level QTreeWidgetItem of its view. Column 0 shows the caption and icon,
// and the later columns show the sub-items.
class TListItem {
public:
    TListItem(TListView* view, QTreeWidgetItem* node);
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& text);
    TStrings* SubItems() { return &subItems_; }
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int v);
    bool Selected() const;
    void SetSelected(bool v);
    void* Data() const { return data_; }
    void SetData(void* d) { data_ = d; }
    int Index() const;
    void Delete();
    TListView* ListView() const { return view_; }
    QTreeWidgetItem* Node() const { return node_; }

private:
    void SyncSubItems();
    TListView* view_;
    // The view deletes this node, through TListItems::Delete or Clear.
    QTreeWidgetItem* node_;
    std::string caption_;
    // Entry i appears in column i+1, and any change rewrites those columns.
    TStrings subItems_;
    int imageIndex_ = -1;
    // This is an opaque pointer for the caller. The item never frees it.
    void* data_ = nullptr;
};

// The items own their TListItem wrappers, in the same order as the view's top-level items.
class TListItems {
public:
    explicit TListItems(TListView* view) : view_(view) {}
    TListItem* Add();
    TListItem* Insert(int index);
    int Count() const { return int(items_.size()); }
    TListItem* Item(int index) const;
    TListItem* operator[](int index) const { return Item(index); }
    void Delete(int index);
    void Clear();
    // These are no-ops. Each change is applied to the view at once.
    void BeginUpdate() {}
    void EndUpdate() {}

private:
    friend class TListItem;
    friend class TListView;
    TListView* view_;
    std::vector<std::unique_ptr<TListItem>> items_;
};

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
// Of these, the list view raises only ctState, when an item's selection changes.
enum TItemChange { ctText, ctImage, ctState };
using TLVChangeEvent = std::function<void(TObject*, TListItem*, TItemChange)>;
using TLVColumnClickEvent = std::function<void(TObject*, TListColumn*)>;
using TLVSelectItemEvent = std::function<void(TObject*, TListItem*, bool selected)>;

class TCustomListView : public TWinControl {
    VCL_CLASS(TCustomListView, TWinControl)
public:
    using TWinControl::TWinControl;
};

// A QTreeWidget is used as a flat, single-level report list.
class TListView : public TQtControl<QTreeWidget, TCustomListView> {
    VCL_CLASS(TListView, TCustomListView, "Hint", "Font", "Columns", "Items", "ViewStyle")
public:
    explicit TListView(TComponent* owner);
    ~TListView() override;
    TListColumns* Columns() { return &columns_; }
    TListItems* Items() { return &items_; }
    TViewStyle ViewStyle() const { return viewStyle_; }
    // ViewStyle, RowSelect and ReadOnly are stored and returned. None of them changes the Qt
    // widget here.
    void SetViewStyle(TViewStyle v) { viewStyle_ = v; }
    bool GridLines() const { return gridLines_; }
    void SetGridLines(bool v);
    bool RowSelect() const { return rowSelect_; }
    void SetRowSelect(bool v) { rowSelect_ = v; }
    // This reads the Qt selection mode, so it always matches what SetMultiSelect applied.
    bool MultiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }
    void SetMultiSelect(bool v);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    // Pictures of the items' ImageIndex, in the first column.
    TImageList* SmallImages() const { return smallImages_; }
    void SetSmallImages(TImageList* list);
    TListItem* Selected() const;  // the first selected item
    void SetSelected(TListItem* item);
    // Rows are counted in the Qt selection, including any that have no wrapper.
    int SelCount() const { return int(selectedItems().size()); }
    int ItemIndex() const;
    void SetItemIndex(int index);
    void Clear() { items_.Clear(); }
    TLVChangeEvent OnChange;
    TLVColumnClickEvent OnColumnClick;
    TLVSelectItemEvent OnSelectItem;
    // This maps a Qt node back to its wrapper, or to null.
    TListItem* ItemOf(QTreeWidgetItem* node) const;

private:
    friend class TListColumn;
    friend class TListItem;
    friend class TListItems;
    void SelectionChanged();
    TListColumns columns_;
    TListItems items_;
    TViewStyle viewStyle_ = vsReport;
    bool gridLines_ = false, rowSelect_ = false, readOnly_ = false;
    TImageList* smallImages_ = nullptr;
    // These are the items selected at the last selection change, compared with the new set to work
    // out which events to raise.
    std::vector<TListItem*> lastSelected_;
    bool silent_ = false;
};

// ---- tree view ------------------------------------------------------------------
class TTreeView;

// A node: caption, picture (ImageIndex from the view's Images) and children.
class TTreeNode {
public:
    // The parent is null for a top-level node. The Qt item is already attached when the wrapper is
    // made.
    TTreeNode(TTreeView* view, TTreeNode* parent, QTreeWidgetItem* item);
    ~TTreeNode();
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;
    std::string Text() const { return text_; }
    void SetText(const std::string& text);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int v);
    TTreeNode* Parent() const { return parent_; }
    int Count() const { return int(children_.size()); }
    TTreeNode* Item(int index) const;
    bool Selected() const;
    void SetSelected(bool v);
    void Expand();
    // Deletion goes through the view's TTreeNodes, which destroy this node and its children. The
    // pointer is then invalid.
    void Delete();
    QTreeWidgetItem* Node() const { return item_; }

private:
    friend class TTreeNodes;
    friend class TTreeView;
    TTreeView* view_;
    TTreeNode* parent_;
    QTreeWidgetItem* item_;
    std::string text_;
    int imageIndex_ = -1;
    // Children are owned here in display order, and they are destroyed along with this node.
    std::vector<std::unique_ptr<TTreeNode>> children_;
};

// These own the top-level nodes, and through them every node in the tree.
class TTreeNodes {
public:
    explicit TTreeNodes(TTreeView* view) : view_(view) {}
    // A node at the top level (parent null) or under parent, at the end.
    TTreeNode* AddChild(TTreeNode* parent, const std::string& text);
    // The new node goes after the sibling's last sibling. A null sibling makes it a top-level
    // node.
    TTreeNode* Add(TTreeNode* sibling, const std::string& text) {
        return AddChild(sibling ? sibling->Parent() : nullptr, text);
    }
    int Count() const;  // all nodes, children included
    int TopCount() const { return int(top_.size()); }
    TTreeNode* Top(int index) const;
    TTreeNode* GetFirstNode() const { return top_.empty() ? nullptr : top_.front().get(); }
    void Delete(TTreeNode* node);
    void Clear();
    // These are no-ops. Each change is applied to the tree at once.
    void BeginUpdate() {}
    void EndUpdate() {}

private:
    friend class TTreeView;
    TTreeView* view_;
    // These are the top-level nodes in display order.
    std::vector<std::unique_ptr<TTreeNode>> top_;
};

class TCustomTreeView : public TWinControl {
    VCL_CLASS(TCustomTreeView, TWinControl)
public:
    using TWinControl::TWinControl;
};

// OnClick when the user clicks the control (a node or the empty area), or Click() in code.
class TTreeView : public TQtControl<QTreeWidget, TCustomTreeView> {
    VCL_CLASS(TTreeView, TCustomTreeView, "Hint", "Font", "Items", "Images")
public:
    explicit TTreeView(TComponent* owner);
    ~TTreeView() override;
    TTreeNodes* Items() { return &items_; }
    TImageList* Images() const { return images_; }
    void SetImages(TImageList* list);
    TTreeNode* Selected() const;
    void SetSelected(TTreeNode* node);
    TTreeNode* NodeOf(QTreeWidgetItem* item) const;
    void Click();
    TNotifyEvent OnClick;

private:
    friend class TTreeNode;
    TTreeNodes items_;
    TImageList* images_ = nullptr;
};

// ---- page control ---------------------------------------------------------------
class TPageControl;

// A sheet is a page widget that shows in a page control as one tab.
class TTabSheet : public TQtControl<QWidget, TWinControl> {
    VCL_CLASS(TTabSheet, TWinControl, "Caption", "Hint", "Font", "PageControl", "TabVisible")
    friend class TPageControl;

public:
    explicit TTabSheet(TComponent* owner);
    ~TTabSheet() override;
    TPageControl* PageControl() const { return pageControl_; }
    void SetPageControl(TPageControl* control);
    void SetParent(TWinControl* parent) override;
    bool TabVisible() const { return tabVisible_; }
    void SetTabVisible(bool v);
    int PageIndex() const;
    int TabIndex() const;  // among the visible tabs; -1 when hidden

protected:
    void ApplyCaption() override;

private:
    // This is a non-owning link, kept in step with the page control's pages_ by InsertPage and
    // RemovePage.
    TPageControl* pageControl_ = nullptr;
    // A hidden tab keeps its page in pages_ and in PageIndex, but not in TabIndex.
    bool tabVisible_ = true;
};

// This is an empty base that only places TPageControl in the class hierarchy.
class TCustomTabControl : public TWinControl {
    VCL_CLASS(TCustomTabControl, TWinControl)
public:
    using TWinControl::TWinControl;
};

// OnChange when the user picks a tab; ActivePage set in code raises nothing.
class TPageControl : public TQtControl<QTabWidget, TCustomTabControl> {
    VCL_CLASS(TPageControl, TCustomTabControl, "Hint", "Font", "ActivePage")
public:
    explicit TPageControl(TComponent* owner);
    ~TPageControl() override;
    int PageCount() const { return int(pages_.size()); }
    // This uses at(), so an out-of-range index throws std::out_of_range rather than EListError.
    TTabSheet* Pages(int index) const { return pages_.at(size_t(index)); }
    TTabSheet* ActivePage() const;
    void SetActivePage(TTabSheet* page);
    int ActivePageIndex() const;
    void SetActivePageIndex(int index);
    TNotifyEvent OnChange;

private:
    friend class TTabSheet;
    void InsertPage(TTabSheet* page);
    void RemovePage(TTabSheet* page);
    // The pages are listed in insertion order, hidden ones included, and are not owned.
    std::vector<TTabSheet*> pages_;
    // While this is true, tab changes caused by code raise no OnChange.
    bool silent_ = false;
};

}  // namespace vcl
