// CxReg (units Xregcore, Xregdef): registry-bound string settings.
#pragma once
#include <cstdint>

#include "kestro/I_XREG.h"

namespace kx::foundation {

struct RegSettingEntry {
    uint8_t writeBack;
    char keyPath[kXRegTextSize];
    char valueName[kXRegTextSize];
    char value[kXRegTextSize];
};

class CxReg : public QxPerQuery<I_XREG> {
public:
    ~CxReg() override;
    bool Init() override { return true; }
    bool Test() override;
    bool Alloc(int32_t count) override;
    bool Define(int32_t index, const char* keyPath, const char* valueName,
                const char* defaultText, bool writeBack) override;
    bool GetBool(int32_t index, bool* value) override;
    bool GetInt(int32_t index, int32_t* value) override;
    bool GetLong(int32_t index, int32_t* value) override;
    bool GetString(int32_t index, char* buffer) override;
    bool SetBool(int32_t index, bool value) override;
    bool SetInt(int32_t index, int32_t value) override;
    bool SetString(int32_t index, const char* text) override;

    const RegSettingEntry* Entry(int32_t index) const;

private:
    RegSettingEntry* entry(int32_t index) const;
    // The registry's text of the entry into a kXRegTextSize buffer.
    void read(RegSettingEntry& e, char* buffer);
    void writeBack(RegSettingEntry& e);

    RegSettingEntry* entries_ = nullptr;
    int32_t count_ = 0;
};

// Decimal value of a text: blanks, a sign and the leading digits; 0 without digits.
int32_t XRegTextToInt(const char* text);

I_QXUNKNOWN* CreateXReg();

}  // namespace kx::foundation
