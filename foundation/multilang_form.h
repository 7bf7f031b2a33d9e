// MultiLangAutoForm: translates one form from its own section of the language
// file, walking its components by their VCL names and published properties.
#pragma once
#include <string>

#include "kestro/I_MULTILANG.h"

namespace vcl {
class TComponent;
class TControl;
class TWinControl;
class TMenuItem;
}  // namespace vcl

namespace kx::foundation {

// What the walk needs of a header control (class THeaderControl): its
// sections' texts. A header control class implements it beside its VCL base.
class THeaderSectionsAccess {
public:
    virtual ~THeaderSectionsAccess() = default;
    virtual int SectionCount() const = 0;
    virtual std::string SectionText(int index) const = 0;
    virtual void SetSectionText(int index, const std::string& text) = 0;
};

class MultiLangAutoForm : public MultiLangAutoFormBase {
public:
    // Registers with CMultiLang when the host has it, which translates the
    // form at once. section: the form's name, also its section of the file.
    MultiLangAutoForm(vcl::TComponent* form, const char* section);
    // Leaves CMultiLang's list and releases it.
    ~MultiLangAutoForm() override;
    MultiLangAutoForm(const MultiLangAutoForm&) = delete;
    MultiLangAutoForm& operator=(const MultiLangAutoForm&) = delete;

    void Translate() override;

    vcl::TComponent* form;
    const char* section;
    I_MULTILANG* multiLang;

private:
    struct Walk;
};

}  // namespace kx::foundation
