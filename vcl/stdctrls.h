// Standard controls: labels, buttons, edits, combo boxes, check and radio
// buttons, group boxes, radio groups and memos.
#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "vcl/controls.h"

namespace vcl {

enum TTextLayout { tlTop, tlCenter, tlBottom };

class TCustomLabel : public TGraphicControl {
    VCL_CLASS(TCustomLabel, TGraphicControl)
public:
    using TGraphicControl::TGraphicControl;
    bool PaintsItself() const override { return false; }  // QLabel draws the text
};

class TLabel : public TQtControl<QLabel, TCustomLabel> {
    VCL_CLASS(TLabel, TCustomLabel, "Caption", "Hint", "Font", "Transparent")
public:
    explicit TLabel(TComponent* owner);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment v);
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout v);
    bool WordWrap() const { return wordWrap(); }
    void SetWordWrap(bool v);
    void AdjustSize() override;
    void SetColor(TColor c) override;

protected:
    void ApplyCaption() override;
    void ApplyAlignment();

private:
    bool transparent_ = false;
    TAlignment alignment_ = taLeftJustify;
    TTextLayout layout_ = tlTop;
};

class TButtonControl : public TWinControl {
    VCL_CLASS(TButtonControl, TWinControl)
public:
    using TWinControl::TWinControl;
    bool ClicksFromWidget() const override { return true; }
};

// Click sets the parent form's ModalResult to the button's, then runs OnClick.
class TButton : public TQtControl<QPushButton, TButtonControl> {
    VCL_CLASS(TButton, TButtonControl, "Caption", "Hint", "Font", "ModalResult", "Default", "Cancel")
public:
    explicit TButton(TComponent* owner);
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int v) { modalResult_ = v; }
    bool Default() const { return default_; }
    void SetDefault(bool v);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool v) { cancel_ = v; }
    void Click() override;

protected:
    void ApplyCaption() override;

private:
    int modalResult_ = 0;
    bool default_ = false;
    bool cancel_ = false;
};

class TCustomEdit : public TWinControl {
    VCL_CLASS(TCustomEdit, TWinControl)
public:
    using TWinControl::TWinControl;
};

// OnChange on every change of the text, by the user or in code.
class TEdit : public TQtControl<QLineEdit, TCustomEdit> {
    VCL_CLASS(TEdit, TCustomEdit, "Text", "Hint", "Font", "MaxLength", "ReadOnly")
public:
    explicit TEdit(TComponent* owner);
    std::string Caption() const override;
    void SetCaption(const std::string& text) override;
    int MaxLength() const { return maxLength_; }
    // 0: no limit. Limits what the user types or pastes, not text set in code.
    void SetMaxLength(int v);
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool v) { setReadOnly(v); }
    void SelectAll() { selectAll(); }
    void Clear() { SetCaption(""); }
    TNotifyEvent OnChange;
    virtual void Change();

private:
    bool LimitUserText();  // false when the user's edit left the text as it was
    int maxLength_ = 0;
    QString userText_;
};

class TMemo : public TQtControl<QPlainTextEdit, TCustomEdit> {
    VCL_CLASS(TMemo, TCustomEdit, "Hint", "Font", "Lines", "ReadOnly")
public:
    explicit TMemo(TComponent* owner);
    TStrings* Lines() { return &lines_; }
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool v) { setReadOnly(v); }
    std::string Caption() const override;
    void SetCaption(const std::string& text) override;
    TNotifyEvent OnChange;

private:
    void Sync();
    TStrings lines_;
    bool syncing_ = false;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TCustomComboBox : public TWinControl {
    VCL_CLASS(TCustomComboBox, TWinControl)
public:
    using TWinControl::TWinControl;
};

// OnChange only for a change the user makes; ItemIndex and Text set in code
// raise nothing.
class TComboBox : public TQtControl<QComboBox, TCustomComboBox> {
    VCL_CLASS(TComboBox, TCustomComboBox, "Text", "Hint", "Font", "Items", "ItemIndex", "Style")
public:
    explicit TComboBox(TComponent* owner);
    TStrings* Items() { return &items_; }
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);
    TComboBoxStyle Style() const { return style_; }
    void SetStyle(TComboBoxStyle v);
    std::string Caption() const override;
    void SetCaption(const std::string& text) override;
    void Clear() { items_.Clear(); }
    TNotifyEvent OnChange, OnDropDown;

protected:
    void showPopup() override;

private:
    void Sync(char what, int index);
    void WatchEditor();
    TStrings items_;
    TComboBoxStyle style_ = csDropDown;
    QLineEdit* watched_ = nullptr;
};

class TCustomCheckBox : public TButtonControl {
    VCL_CLASS(TCustomCheckBox, TButtonControl)
public:
    using TButtonControl::TButtonControl;
};

// OnClick on every change of Checked, also one made in code.
class TCheckBox : public TQtControl<QCheckBox, TCustomCheckBox> {
    VCL_CLASS(TCheckBox, TCustomCheckBox, "Caption", "Hint", "Font", "Checked")
public:
    explicit TCheckBox(TComponent* owner);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool v);

protected:
    void ApplyCaption() override;

private:
    bool updating_ = false;
};

// OnClick when it becomes checked, by the user or in code; checking one
// unchecks its siblings on the same parent.
class TRadioButton : public TQtControl<QRadioButton, TButtonControl> {
    VCL_CLASS(TRadioButton, TButtonControl, "Caption", "Hint", "Font", "Checked")
public:
    explicit TRadioButton(TComponent* owner);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool v);

protected:
    void ApplyCaption() override;

private:
    bool updating_ = false;
};

class TCustomGroupBox : public TCustomControl {
    VCL_CLASS(TCustomGroupBox, TCustomControl)
public:
    using TCustomControl::TCustomControl;
    bool PaintsItself() const override { return false; }
};

class TGroupBox : public TQtControl<QGroupBox, TCustomGroupBox> {
    VCL_CLASS(TGroupBox, TCustomGroupBox, "Caption", "Hint", "Font")
public:
    explicit TGroupBox(TComponent* owner);

protected:
    void ApplyCaption() override;
};

// One button of a radio group (owned and parented by the group, no name).
class TGroupButton : public TRadioButton {
    VCL_CLASS(TGroupButton, TRadioButton)
public:
    using TRadioButton::TRadioButton;
};

class TCustomRadioGroup : public TCustomGroupBox {
    VCL_CLASS(TCustomRadioGroup, TCustomGroupBox)
public:
    using TCustomGroupBox::TCustomGroupBox;
};

// OnClick when ItemIndex changes, by the user or in code (not for -1).
class TRadioGroup : public TQtControl<QGroupBox, TCustomRadioGroup> {
    VCL_CLASS(TRadioGroup, TCustomRadioGroup, "Caption", "Hint", "Font", "Items", "ItemIndex", "Columns")
public:
    explicit TRadioGroup(TComponent* owner);
    TStrings* Items() { return &items_; }
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    int Columns() const { return columns_; }
    void SetColumns(int v);
    TRadioButton* Buttons(int index) const { return buttons_.at(size_t(index)); }
    void Resize() override;

protected:
    void ApplyCaption() override;

private:
    void Rebuild();
    void Arrange();
    void ButtonClick(TRadioButton* button);
    TStrings items_;
    std::vector<TGroupButton*> buttons_;
    int itemIndex_ = -1;
    int columns_ = 1;
    bool updating_ = false;
};

}  // namespace vcl
