// CxReg: a table of string settings, each bound to a registry value under
// HKEY_CURRENT_USER (a new object per query).
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

// Buffers handed to GetString hold this many bytes.
constexpr int kXRegTextSize = 260;

struct I_XREG : I_QXUNKNOWN {
    virtual bool Test() = 0;
    virtual bool Alloc(int32_t count) = 0;
    // Binds entry `index` to keyPath\valueName; the registry's text wins over
    // the default, which is written when the value is missing.
    virtual bool Define(int32_t index, const char* keyPath, const char* valueName,
                        const char* defaultText, bool writeBack) = 0;
    // Reads always go to the registry.
    virtual bool GetBool(int32_t index, bool* value) = 0;
    virtual bool GetInt(int32_t index, int32_t* value) = 0;
    virtual bool GetLong(int32_t index, int32_t* value) = 0;
    virtual bool GetString(int32_t index, char* buffer) = 0;
    // Sets change the table, and the registry when the entry writes back.
    virtual bool SetBool(int32_t index, bool value) = 0;
    virtual bool SetInt(int32_t index, int32_t value) = 0;
    virtual bool SetString(int32_t index, const char* text) = 0;
};
