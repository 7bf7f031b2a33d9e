// The walk reads and writes texts as the file holds them (code page 936); a
// line break travels as backslash-n, so every value stays on one line.
#include "foundation/multilang_form.h"

#include <cstdint>
#include <string>

#include "foundation/qxtext.h"
#include "kestro/ids.h"
#include "vcl/comctrls.h"
#include "vcl/controls.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "vcl/menus.h"

namespace kx::foundation {

// Walks a form's components and controls against the store's current section, using keys such as
// name + ".Caption". For each key it either applies the stored text to the property or, if the key
// is absent, seeds the key from the property. A first run therefore writes out every text the walk
// reaches.
struct MultiLangAutoForm::Walk {
    I_SETTINGSSTORE* store;

    bool lookup(const std::string& key, std::string& value) const {
        char buffer[kSettingsTextSize];
        if (!store->GetString(key.c_str(), buffer)) return false;
        value = QxUnescapeLineBreaks(buffer);
        return true;
    }
    void write(const std::string& key, const std::string& value, bool evenEmpty) const {
        // By default an empty property leaves no key, so it is looked up again on the next run.
        if (value.empty() && !evenEmpty) return;
        store->SetString(key.c_str(), QxEscapeLineBreaks(value).c_str());
    }
    // A text property: found, the file's value is applied; else the current one is kept in the file.
    template <class Get, class Set>
    void text(const std::string& key, Get get, Set set, bool writeEmpty = false) const {
        std::string value;
        if (lookup(key, value))
            set(value);
        else
            write(key, get(), writeEmpty);
    }
    // -1 is never a value of the file: it stands for a missing key.
    template <class Get, class Set>
    void number(const std::string& key, Get get, Set set) const {
        int32_t value = -1;
        store->GetInt(key.c_str(), &value);
        // A stored -1 reads as missing and is overwritten with the current value.
        if (value != -1)
            set(value);
        else
            store->SetInt(key.c_str(), get());
    }

    void component(vcl::TComponent* c) const {
        const std::string& name = c->Name();
        if (c->InheritsFrom("TForm")) {
            if (auto* form = dynamic_cast<vcl::TControl*>(c)) {
                // Stops the form from following a parent font, so the font from the file stays
                // applied.
                form->SetParentFont(false);
                vcl::TFont* font = form->Font();
                text(name + ".FontName", [&] { return font->Name(); },
                     [&](const std::string& v) { font->SetName(v); });
                number(name + ".FontSize", [&] { return font->Size(); },
                       [&](int32_t v) { font->SetSize(v); });
                number(name + ".FontCharset", [&] { return font->Charset(); },
                       [&](int32_t v) { font->SetCharset(v); });
            }
        } else if (c->InheritsFrom("TListView")) {
            if (auto* view = dynamic_cast<vcl::TListView*>(c)) {
                vcl::TListColumns* columns = view->Columns();
                for (int i = 0; i < columns->Count(); ++i) {
                    vcl::TListColumn* column = columns->Items(i);
                    // Keys are indexed by column position, for example
                    // List1.Columns.Items[0].Caption.
                    text(name + ".Columns.Items[" + std::to_string(i) + "]" + ".Caption",
                         [&] { return column->Caption(); },
                         [&](const std::string& v) { column->SetCaption(v); });
                }
            }
        } else if (c->InheritsFrom("THeaderControl")) {
            if (auto* header = dynamic_cast<THeaderSectionsAccess*>(c)) {
                for (int i = 0; i < header->SectionCount(); ++i)
                    text(name + ".Sections.Items[" + std::to_string(i) + "]" + ".Text",
                         [&] { return header->SectionText(i); },
                         [&](const std::string& v) { header->SetSectionText(i, v); });
            }
        } else if (c->InheritsFrom("TOpenDialog")) {
            if (auto* dialog = dynamic_cast<vcl::TOpenDialog*>(c))
                text(name + ".Title", [&] { return dialog->Title(); },
                     [&](const std::string& v) { dialog->SetTitle(v); });
        }
        auto* control = dynamic_cast<vcl::TControl*>(c);
        // The type-specific branches above fall through to here, so those components also get Hint
        // and Caption keys.
        if (!control || !c->InheritsFrom("TControl") || name.empty()) return;
        // Unnamed components would all share one key: they get neither lookup.
        if (c->Publishes("Hint"))
            text(name + ".Hint", [&] { return control->Hint(); },
                 [&](const std::string& v) { control->SetHint(v); });
        if (c->Publishes("Caption"))
            text(name + ".Caption", [&] { return control->Caption(); },
                 [&](const std::string& v) { control->SetCaption(v); });
    }

    void children(vcl::TWinControl* parent) const {
        for (int i = 0; i < parent->ControlCount(); ++i) {
            vcl::TControl* child = parent->Controls(i);
            // A container's children are handled before the container itself.
            if (child->InheritsFrom("TWinControl"))
                if (auto* w = dynamic_cast<vcl::TWinControl*>(child)) children(w);
            // A control reached here and again through the form's Components list is visited
            // twice. The second visit finds the key that the first may have written.
            component(child);
        }
    }

    void menu(vcl::TMenuItem* item, const std::string& prefix, bool root) const {
        // This matches only an exact prefix, so it skips a whole menu component of that name. An
        // item of that name under another menu gets a dotted key and is still walked.
        if (prefix == "OpenMediaMenu") return;  // filled at run time with file names
        // Keys nest by item name: menu MainMenu, item FileItem, subitem OpenItem gives
        // MainMenu.FileItem.OpenItem.
        std::string key = root ? prefix : prefix + "." + item->Name();
        for (int i = 0; i < item->Count(); ++i) menu(item->Items(i), key, false);
        // Children are walked first; root items and separators get no key of their own.
        if (root || item->Caption() == "-") return;
        text(key, [&] { return item->Caption(); },
             [&](const std::string& v) { item->SetCaption(v); }, true);
        text(key + ".Hint", [&] { return item->Hint(); },
             [&](const std::string& v) { item->SetHint(v); }, true);
    }

    void run(vcl::TComponent* form) const {
        for (int i = 0; i < form->ComponentCount(); ++i) {
            vcl::TComponent* c = form->Components(i);
            // Menus are walked only through their items, never as ordinary components.
            if (c->InheritsFrom("TMenu")) {
                if (auto* m = dynamic_cast<vcl::TMenu*>(c)) menu(m->Items(), m->Name(), true);
                continue;
            }
            if (c->InheritsFrom("TWinControl"))
                if (auto* w = dynamic_cast<vcl::TWinControl*>(c)) children(w);
            component(c);
        }
        // The form itself goes last, for its font, hint and caption.
        component(form);
    }
};

// A null section becomes the empty string.
MultiLangAutoForm::MultiLangAutoForm(vcl::TComponent* form_, const char* section_)
    : form(form_), section(section_ ? section_ : ""), multiLang(nullptr) {
    multiLang = QxCreate<I_MULTILANG>(kx::id::MultiLang);
    // Registers as a client only when the service was created; the destructor undoes both steps in
    // reverse.
    if (multiLang) multiLang->AddClient(this);
}

MultiLangAutoForm::~MultiLangAutoForm() {
    if (!multiLang) return;
    multiLang->RemoveClient(this);
    multiLang->Release();
}

void MultiLangAutoForm::Translate() {
    // Without a store or a form, Translate returns and touches nothing.
    if (!store || !form) return;
    // The section is chosen before the walk, so every key read or written belongs to it.
    store->SetSection(section);
    Walk{store}.run(form);
}

}  // namespace kx::foundation
