// The engine's small key-value store over a section of an INI file or a key
// under HKEY_CURRENT_USER (component CSettingsStore, a new object per query).
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

// Buffers handed to GetString hold this many bytes.
constexpr int kSettingsTextSize = 260;

struct I_SETTINGSSTORE : I_QXUNKNOWN {
    // value: in the default, out the value read. INI mode: always true.
    virtual bool GetInt(const char* key, int32_t* value) = 0;
    // buffer: kSettingsTextSize bytes. False when the value is missing.
    virtual bool GetString(const char* key, char* buffer) = 0;
    virtual int32_t SetInt(const char* key, int32_t value) = 0;
    virtual int32_t SetString(const char* key, const char* text) = 0;
    // Switches to a file (useRegistry false) or a key path; the section becomes "Default".
    virtual void Open(bool useRegistry, const char* path) = 0;
    virtual void SetSection(const char* section) = 0;
};
