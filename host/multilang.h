// CMultiLang: translates the program from one language file, through the
// engine's settings store in its INI mode.
#pragma once
#include <cstdint>

#include "kestro/I_MULTILANG.h"

namespace kx::host {

class CMultiLang : public QxShared<I_MULTILANG, CMultiLang> {
public:
    ~CMultiLang() override;
    bool Init() override;
    bool LoadLanguage(const char* path) override;
    void Refresh() override;
    void AddClient(MultiLangAutoFormBase* client) override;
    void RemoveClient(MultiLangAutoFormBase* client) override;
    bool Test() override;

    // Fills every text of the host's chain from the section "Strings"; texts
    // the file lacks are written into it with their current wording.
    void ApplyStrings();

    MultiLangAutoFormBase* FirstClient() const { return clients_; }
    bool LanguageLoaded() const { return loaded_; }

private:
    uint32_t unused_ = 0;
    I_SETTINGSSTORE* store_ = nullptr;
    MultiLangAutoFormBase* clients_ = nullptr;
    // Until a file is loaded nothing is read or written: the store would
    // otherwise name no file, or one the caller never chose.
    bool loaded_ = false;
};

}  // namespace kx::host
