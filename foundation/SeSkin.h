// Applies a skin folder (its Skin.ini and the bitmaps it names) to one form:
// places the form's controls and loads the skinned controls' bitmaps.
#pragma once
#include <string>

namespace vcl {
class TCustomForm;
}

namespace kx::foundation {

class CSEIniReader;

class CSkinEngine {
public:
    explicit CSkinEngine(vcl::TCustomForm* owner) : owner(owner) {}

    // folder: the skin's folder (a trailing separator is added when missing).
    // False when it holds no Skin.ini (nothing changes). A bad value (a field
    // that is no integer, a rectangle or position a control cannot take, a
    // count whose arithmetic leaves 32 bits) or a bitmap that cannot be loaded raises (EConvertError, EFOpenError,
    // EInvalidGraphic) naming the section, key and file; controls handled
    // before keep their new state, the failing one stays as it was.
    bool LoadSkin(const std::string& folder);

    vcl::TCustomForm* owner;
    std::string skinFolder;

private:
    void ApplySkin(const CSEIniReader& reader);
};

}  // namespace kx::foundation
