/*
 * Implements the standard controls as Qt widgets with VCL behaviour. Each class wraps its Qt base,
 * pushes captions and properties into it, and turns Qt signals into VCL events through SafeCall.
 * Changes made in code run under QSignalBlocker or an updating_ or syncing_ flag, so that only a
 * user's action, or the setter itself, fires OnChange or Click, and only once. TMemo, TComboBox
 * and TRadioGroup keep a string list whose OnChanged callback mirrors each edit into the widget.
 */
#include "vcl/stdctrls.h"

#include <QSignalBlocker>
#include <algorithm>

#include "vcl/forms.h"
#include "vcl/winseam.h"

namespace vcl {

// ---- TLabel --------------------------------------------------------------------
TLabel::TLabel(TComponent* owner) : TQtControl(owner) {
    // autoSize_ starts on, so AdjustSize follows the text until it is turned off.
    autoSize_ = true;
    setAutoFillBackground(true);
    setContentsMargins(0, 0, 0, 0);
    ApplyAlignment();
    resize(65, 13);
}

void TLabel::ApplyCaption() {
    // '&' marks an accelerator in the VCL; a doubled one shows itself.
    QString t = sys::ToQ(caption_);
    QString shown;
    for (int i = 0; i < t.size(); ++i) {
        // Example: "Save && E&xit" shows as "Save & Exit", and a lone '&' at the very end is kept
        // as text.
        if (t[i] == '&' && i + 1 < t.size()) ++i;
        shown += t[i];
    }
    setText(shown);
}

void TLabel::AdjustSize() {
    if (!autoSize_) return;
    QSize s = sizeHint();
    // Without wrapping the label takes its natural size; with wrapping the width stays and only
    // the height is fitted to it.
    if (!wordWrap()) TControl::SetBounds(Left(), Top(), s.width(), s.height());
    else TControl::SetBounds(Left(), Top(), Width(), heightForWidth(Width()));
}

void TLabel::SetTransparent(bool v) {
    transparent_ = v;
    setAutoFillBackground(!v);
    setAttribute(Qt::WA_TranslucentBackground, v);
}

void TLabel::SetColor(TColor c) {
    TControl::SetColor(c);
    // Reapplies the fill rule after the base change, so a transparent label stays unfilled after a
    // colour change.
    setAutoFillBackground(!transparent_);
}

void TLabel::SetAlignment(TAlignment v) {
    alignment_ = v;
    ApplyAlignment();
}
void TLabel::SetLayout(TTextLayout v) {
    layout_ = v;
    ApplyAlignment();
}
void TLabel::ApplyAlignment() {
    // The horizontal and vertical flags are combined, e.g. taCenter with tlBottom gives
    // AlignHCenter | AlignBottom.
    Qt::Alignment a = alignment_ == taCenter ? Qt::AlignHCenter : alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
    a |= layout_ == tlCenter ? Qt::AlignVCenter : layout_ == tlBottom ? Qt::AlignBottom : Qt::AlignTop;
    setAlignment(a);
}
void TLabel::SetWordWrap(bool v) {
    setWordWrap(v);
    AdjustSize();
}

// ---- TButton ---------------------------------------------------------------------
TButton::TButton(TComponent* owner) : TQtControl(owner) {
    // Without auto-default, Qt does not make the button default just because it takes focus; only
    // SetDefault does.
    setAutoDefault(false);
    resize(75, 25);
    QObject::connect(this, &QPushButton::clicked, [this] { SafeCall([this] { Click(); }); });
}

void TButton::ApplyCaption() { setText(sys::ToQ(caption_)); }

void TButton::SetDefault(bool v) {
    default_ = v;
    setDefault(v);
}

void TButton::Click() {
    // The form's ModalResult is set before OnClick runs through TControl::Click.
    if (TCustomForm* form = ParentForm()) form->SetModalResult(modalResult_);
    TControl::Click();
}

// ---- TEdit ------------------------------------------------------------------------
TEdit::TEdit(TComponent* owner) : TQtControl(owner) {
    resize(121, 21);
    QObject::connect(this, &QLineEdit::textEdited, [this](const QString&) {
        // An edit that LimitUserText cuts back to the previous text fires no OnChange.
        if (!LimitUserText()) return;
        SafeCall([this] { Change(); });
    });
}

// MaxLength holds back what the user types or pastes, never text set in code
// (Qt's own limit would cut that too): what goes beyond is cut from what was
// just put in, as the Windows edit does.
bool TEdit::LimitUserText() {
    QString now = text();
    // Only an edit that grows the text is cut. Example: with maxLength_ 5, userText_ "abc" and
    // "wxyz" pasted at the end, prefix is 3, suffix 0, inserted 4 and room 5 - 3 = 2, so the text
    // becomes "abcwx" with the cursor at 5.
    if (maxLength_ > 0 && now.size() > maxLength_ && now.size() > userText_.size()) {
        qsizetype prefix = 0, suffix = 0;
        while (prefix < now.size() && prefix < userText_.size() && now[prefix] == userText_[prefix]) ++prefix;
        // The suffix scan stops at the common prefix so the two never overlap; e.g. typing "a"
        // into "aa" gives prefix 2 and suffix 0.
        while (suffix < now.size() - prefix && suffix < userText_.size() - prefix &&
               now[now.size() - 1 - suffix] == userText_[userText_.size() - 1 - suffix])
            ++suffix;
        qsizetype inserted = now.size() - prefix - suffix;
        qsizetype room = std::max<qsizetype>(0, maxLength_ - (now.size() - inserted));
        QString cut = now.left(prefix) + now.mid(prefix, std::min(inserted, room)) + now.right(suffix);
        {
            // Blocking signals keeps setText from re-entering the textEdited handler.
            QSignalBlocker block(this);
            setText(cut);
            setCursorPosition(int(prefix + std::min(inserted, room)));
        }
        now = cut;
    }
    bool changed = now != userText_;
    // userText_ holds the last accepted text, the baseline for measuring the next edit.
    userText_ = now;
    return changed;
}

std::string TEdit::Caption() const { return sys::FromQ(text()); }

void TEdit::SetCaption(const std::string& v) {
    if (v == Caption()) return;
    {
        QSignalBlocker block(this);
        setText(sys::ToQ(v));
    }
    // Text set in code becomes the new baseline even when it is longer than MaxLength.
    userText_ = text();
    Change();
}

// A negative value is stored as 0, which means no limit.
void TEdit::SetMaxLength(int v) { maxLength_ = std::max(0, v); }

void TEdit::Change() {
    if (OnChange) OnChange(this);
}

// ---- TMemo -----------------------------------------------------------------------
TMemo::TMemo(TComponent* owner) : TQtControl(owner) {
    resize(185, 89);
    // Any change to lines_ is pushed into the widget through Sync.
    lines_.OnChanged = [this](char, int) { Sync(); };
    QObject::connect(this, &QPlainTextEdit::textChanged, [this] {
        // syncing_ stops the setPlainText in Sync from being read back into lines_.
        if (syncing_) return;
        syncing_ = true;
        // OnChanged is moved out during Assign so the widget's own text is not written back into
        // it, and is restored afterwards.
        auto keep = std::move(lines_.OnChanged);
        std::vector<std::string> v;
        for (const QString& l : toPlainText().split('\n')) v.push_back(sys::FromQ(l));
        // An empty widget becomes zero lines rather than one empty line.
        if (v.size() == 1 && v[0].empty()) v.clear();
        lines_.Assign(v);
        lines_.OnChanged = std::move(keep);
        syncing_ = false;
        SafeCall([this] { if (OnChange) OnChange(this); });
    });
}

void TMemo::Sync() {
    if (syncing_) return;
    syncing_ = true;
    QStringList l;
    for (const auto& s : lines_.ToVector()) l << sys::ToQ(s);
    setPlainText(l.join('\n'));
    syncing_ = false;
    // For a change made through Lines, OnChange fires once here, after the widget is updated.
    if (OnChange) OnChange(this);
}

std::string TMemo::Caption() const { return lines_.Text(); }
void TMemo::SetCaption(const std::string& text) {
    std::vector<std::string> v;
    std::string cur;
    for (char c : text) {
        if (c == '\r') continue;
        // "a\r\nb\r\n" gives the lines "a" and "b", while "a\n\nb" keeps the empty middle line.
        if (c == '\n') v.push_back(cur), cur.clear();
        else cur += c;
    }
    // The last piece is added only when it is non-empty, so a trailing line break adds no empty
    // line.
    if (!cur.empty()) v.push_back(cur);
    lines_.Assign(v);
}

// ---- TComboBox ---------------------------------------------------------------------
TComboBox::TComboBox(TComponent* owner) : TQtControl(owner) {
    resize(145, 21);
    // The box starts editable; SetStyle turns editing off only for csDropDownList.
    setEditable(true);
    items_.OnChanged = [this](char w, int i) { Sync(w, i); };
    // activated fires only for a user's pick, so SetItemIndex and list changes raise no OnChange.
    QObject::connect(this, qOverload<int>(&QComboBox::activated), [this](int) {
        SafeCall([this] { if (OnChange) OnChange(this); });
    });
    WatchEditor();
}

void TComboBox::WatchEditor() {
    // Qt makes a new line edit whenever the box becomes editable again.
    if (!lineEdit() || lineEdit() == watched_) return;
    watched_ = lineEdit();
    QObject::connect(watched_, &QLineEdit::textEdited, [this](const QString&) {
        SafeCall([this] { if (OnChange) OnChange(this); });
    });
}

void TComboBox::Sync(char what, int index) {
    QSignalBlocker block(this);
    // 'a' appends, 'i' inserts, 's' sets and 'd' deletes at index, and any other code clears the
    // box; afterwards the first item added to an empty box is deselected, because Qt selects it.
    switch (what) {
        case 'a': addItem(sys::ToQ(items_[index])); break;
        case 'i': insertItem(index, sys::ToQ(items_[index])); break;
        case 's': setItemText(index, sys::ToQ(items_[index])); break;
        case 'd': removeItem(index); break;
        default: clear(); break;
    }
    // A new list starts without a selection, as the VCL's.
    if ((what == 'a' || what == 'i') && count() == 1) setCurrentIndex(-1);
}

void TComboBox::SetItemIndex(int index) {
    QSignalBlocker block(this);
    // Indexes out of range, including -1, leave nothing selected.
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

void TComboBox::SetStyle(TComboBoxStyle v) {
    style_ = v;
    QSignalBlocker block(this);
    setEditable(v != csDropDownList);
    WatchEditor();
}

std::string TComboBox::Caption() const { return sys::FromQ(currentText()); }

void TComboBox::SetCaption(const std::string& text) {
    QSignalBlocker block(this);
    // An editable box takes the text as typed; otherwise the matching item is selected, or none
    // when IndexOf finds no match.
    if (isEditable()) setEditText(sys::ToQ(text));
    else setCurrentIndex(items_.IndexOf(text));
}

void TComboBox::showPopup() {
    // OnDropDown runs before the list opens, so a handler can still change the items shown.
    SafeCall([this] { if (OnDropDown) OnDropDown(this); });
    QComboBox::showPopup();
}

// ---- TCheckBox ----------------------------------------------------------------------
TCheckBox::TCheckBox(TComponent* owner) : TQtControl(owner) {
    resize(97, 17);
    QObject::connect(this, &QCheckBox::toggled, [this](bool) {
        // updating_ keeps the toggle made by SetChecked from raising a second Click.
        if (!updating_) SafeCall([this] { Click(); });
    });
}

void TCheckBox::ApplyCaption() { setText(sys::ToQ(caption_)); }

void TCheckBox::SetChecked(bool v) {
    // Setting the current state again fires nothing; otherwise Click runs once, directly.
    if (v == isChecked()) return;
    updating_ = true;
    setChecked(v);
    updating_ = false;
    Click();
}

// ---- TRadioButton -------------------------------------------------------------------
TRadioButton::TRadioButton(TComponent* owner) : TQtControl(owner) {
    resize(113, 17);
    QObject::connect(this, &QRadioButton::toggled, [this](bool on) {
        // Only a button turning on raises Click; the one that exclusivity turns off stays silent.
        if (on && !updating_) SafeCall([this] { Click(); });
    });
}

void TRadioButton::ApplyCaption() { setText(sys::ToQ(caption_)); }

void TRadioButton::SetChecked(bool v) {
    if (v == isChecked()) return;
    updating_ = true;
    if (v) {
        setChecked(true);
    } else {
        // Qt keeps one button of an exclusive set checked; the VCL allows none.
        setAutoExclusive(false);
        setChecked(false);
        setAutoExclusive(true);
    }
    updating_ = false;
    // Unchecking raises no Click.
    if (v) Click();
}

// ---- TGroupBox ------------------------------------------------------------------------
TGroupBox::TGroupBox(TComponent* owner) : TQtControl(owner) { resize(185, 105); }
void TGroupBox::ApplyCaption() { setTitle(sys::ToQ(caption_)); }

// ---- TRadioGroup ----------------------------------------------------------------------
TRadioGroup::TRadioGroup(TComponent* owner) : TQtControl(owner) {
    resize(185, 105);
    // Any change to the items rebuilds the buttons.
    items_.OnChanged = [this](char, int) { Rebuild(); };
}

void TRadioGroup::ApplyCaption() { setTitle(sys::ToQ(caption_)); }

void TRadioGroup::Rebuild() {
    // updating_ makes ButtonClick ignore the Clicks that SetChecked raises while the states are
    // reset.
    updating_ = true;
    while (int(buttons_.size()) > items_.Count()) {
        buttons_.back()->Free();
        buttons_.pop_back();
    }
    while (int(buttons_.size()) < items_.Count()) {
        auto* b = new TGroupButton(this);
        b->SetParent(this);
        b->OnClick = [this, b](TObject*) { ButtonClick(b); };
        buttons_.push_back(b);
    }
    for (int i = 0; i < items_.Count(); ++i) buttons_[size_t(i)]->SetCaption(items_[i]);
    // An index past the shortened list falls back to -1, which unchecks every button.
    if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
    for (int i = 0; i < int(buttons_.size()); ++i) buttons_[size_t(i)]->SetChecked(i == itemIndex_);
    updating_ = false;
    Arrange();
}

void TRadioGroup::Arrange() {
    if (buttons_.empty()) return;
    int cols = std::max(1, columns_);
    // Buttons fill each column top to bottom; e.g. five buttons in two columns give three rows,
    // and button 3 goes to column 1, row 0.
    int rows = (int(buttons_.size()) + cols - 1) / cols;
    // The first row starts below one line of text, which leaves room for the group's title.
    int top = fontMetrics().height() + 2;
    int w = (Width() - 10) / cols;
    int h = std::max(1, (Height() - top - 5) / std::max(1, rows));
    for (int i = 0; i < int(buttons_.size()); ++i) {
        int c = i / rows, r = i % rows;
        buttons_[size_t(i)]->SetBounds(8 + c * w, top + r * h, w - 2, h);
    }
}

void TRadioGroup::Resize() {
    // The buttons are placed before the base resize handling runs.
    Arrange();
    TControl::Resize();
}

void TRadioGroup::SetColumns(int v) {
    // The column count is kept between 1 and 16.
    columns_ = std::clamp(v, 1, 16);
    Arrange();
}

void TRadioGroup::ButtonClick(TRadioButton* button) {
    if (updating_) return;
    auto it = std::find(buttons_.begin(), buttons_.end(), button);
    // A click from a button no longer in the list is ignored.
    if (it == buttons_.end()) return;
    itemIndex_ = int(it - buttons_.begin());
    Click();
}

void TRadioGroup::SetItemIndex(int index) {
    // Any index outside the items is treated as -1.
    if (index < -1 || index >= items_.Count()) index = -1;
    if (index == itemIndex_) return;
    // For -1 the change is made here; for any other index, itemIndex_ is left to ButtonClick,
    // which the checked button's Click reaches.
    if (index == -1) {
        updating_ = true;
        // The current button is unchecked under updating_, so clearing the selection raises no
        // OnClick.
        if (itemIndex_ >= 0) buttons_[size_t(itemIndex_)]->SetChecked(false);
        updating_ = false;
        itemIndex_ = -1;
        return;
    }
    // Checking the button runs the group's OnClick, as a user's choice does.
    buttons_[size_t(index)]->SetChecked(true);
}

}  // namespace vcl
