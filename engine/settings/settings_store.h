// CSettingsStore: a key-value store over an INI section or a registry key.
#pragma once
#include "kestro/I_SETTINGSSTORE.h"

namespace kx::engine {

// Read back from an INI file when a key is missing: a value that holds
// exactly this text reads as missing too.
constexpr const char* kSettingsMissingMarker = "!%$DefaultError$%!";

class CSettingsStore : public QxPerQuery<I_SETTINGSSTORE> {
public:
    bool Init() override { return true; }
    bool GetInt(const char* key, int32_t* value) override;
    bool GetString(const char* key, char* buffer) override;
    int32_t SetInt(const char* key, int32_t value) override;
    int32_t SetString(const char* key, const char* text) override;
    void Open(bool useRegistry, const char* path) override;
    void SetSection(const char* section) override;

    const char* Path() const { return path_; }
    const char* Section() const { return section_; }
    bool UsesRegistry() const { return useRegistry_ != 0; }

private:
    char path_[kSettingsTextSize] = {};
    char section_[kSettingsTextSize] = {};
    uint8_t useRegistry_ = 0;
};

I_QXUNKNOWN* CreateSettingsStore();

}  // namespace kx::engine
