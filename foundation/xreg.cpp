/*
 * Keeps a table of string settings, each bound to a value under a key of HKEY_CURRENT_USER. Alloc
 * sizes the table. Define fills an entry and settles it with the registry: a stored text wins over
 * the default, and a missing value is written from the default. The getters read the registry on
 * each call and put the table's value back when the value is gone. The setters change the table
 * and write to the registry only for entries defined with writeBack. Indexes outside the allocated
 * count fail every call.
 */
#include "foundation/xreg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "kestro/records.h"
#include "platform/win32.h"

namespace kx::foundation {
namespace {
using namespace kx::win;

HKEY openKey(const char* path) {
    HKEY key = 0;
    // An empty path opens nothing, so no value is read from or written to the hive's root.
    if (!*path) return 0;  // never the root of the hive
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS) return 0;
    return key;
}

// The value's text, cut to the field's width. False when the value is missing
// or holds no text (a number, say): both count as missing.
bool queryText(HKEY key, const char* name, char (&out)[kXRegTextSize]) {
    DWORD type = 0;
    DWORD size = 0;
    // The first query only learns the type and size. Values of any type other than REG_SZ count as
    // missing.
    if (RegQueryValueExA(key, name, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::string data(size, '\0');
    if (size && RegQueryValueExA(key, name, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
                    ERROR_SUCCESS)
        return false;
    // Cuts at the first NUL, or at the reported size when the data has none.
    data.resize(strnlen(data.data(), std::min<size_t>(size, data.size())));
    CutFixedText(out, data);
    return true;
}

void setText(HKEY key, const char* name, const char* text) {
    // The size includes the terminator. The result is not checked.
    RegSetValueExA(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(std::strlen(text) + 1));
}
}  // namespace

int32_t XRegTextToInt(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    // Example: "  -42x" skips the blanks, takes the sign and yields -42.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Clamping at 2^31 lets "-2147483648" reach INT32_MIN, while larger positive texts end as
        // INT32_MAX.
        if (v > 0x80000000LL) v = 0x80000000LL;  // saturate far out of range
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

CxReg::~CxReg() { delete[] entries_; }

bool CxReg::Test() {
    MessageBoxA(0, "CxReg::test", "RoZazarez", MB_ICONINFORMATION | MB_TASKMODAL);
    return true;
}

bool CxReg::Alloc(int32_t count) {
    if (count < 0) return false;
    // A count of 0 still allocates one zeroed entry, but count_ stays 0, so entry() refuses every
    // index. On allocation failure the old table is kept.
    auto* table = new (std::nothrow) RegSettingEntry[static_cast<size_t>(count) ? count : 1]();
    if (!table) return false;
    delete[] entries_;
    entries_ = table;
    count_ = count;
    return true;
}

RegSettingEntry* CxReg::entry(int32_t index) const {
    if (!entries_ || index < 0 || index >= count_) return nullptr;
    return &entries_[index];
}

const RegSettingEntry* CxReg::Entry(int32_t index) const { return entry(index); }

bool CxReg::Define(int32_t index, const char* keyPath, const char* valueName,
                   const char* defaultText, bool writeBack) {
    RegSettingEntry* e = entry(index);
    if (!e || !keyPath || !valueName || !defaultText) return false;
    // Clears the whole entry before the cut copies fill it.
    std::memset(e, 0, sizeof *e);
    e->writeBack = writeBack ? 1 : 0;
    CutFixedText(e->keyPath, keyPath);
    CutFixedText(e->valueName, valueName);
    CutFixedText(e->value, defaultText);
    HKEY key = openKey(e->keyPath);
    // The entry keeps its default in the table even though false is returned.
    if (!key) return false;  // the setting could never be kept
    char stored[kXRegTextSize];
    if (queryText(key, e->valueName, stored))
        std::memcpy(e->value, stored, sizeof stored);
    else
        setText(key, e->valueName, e->value);
    RegCloseKey(key);
    return true;
}

void CxReg::read(RegSettingEntry& e, char* buffer) {
    buffer[0] = '\0';
    HKEY key = openKey(e.keyPath);
    if (!key) return;
    char stored[kXRegTextSize];
    if (queryText(key, e.valueName, stored)) {
        // buffer must hold kXRegTextSize bytes. If the key cannot be opened, it is left empty.
        std::memcpy(buffer, stored, std::strlen(stored) + 1);
    } else {
        // Gone (or no text): put the table's value back and answer with it.
        setText(key, e.valueName, e.value);
        std::memcpy(buffer, e.value, std::strlen(e.value) + 1);
    }
    RegCloseKey(key);
}

void CxReg::writeBack(RegSettingEntry& e) {
    if (!e.writeBack) return;
    HKEY key = openKey(e.keyPath);
    if (!key) return;
    setText(key, e.valueName, e.value);
    RegCloseKey(key);
}

bool CxReg::GetString(int32_t index, char* buffer) {
    RegSettingEntry* e = entry(index);
    if (!e || !buffer) return false;
    read(*e, buffer);
    return true;
}

bool CxReg::GetInt(int32_t index, int32_t* value) {
    RegSettingEntry* e = entry(index);
    if (!e || !value) return false;
    char text[kXRegTextSize];
    read(*e, text);
    *value = XRegTextToInt(text);
    return true;
}

bool CxReg::GetLong(int32_t index, int32_t* value) { return GetInt(index, value); }

bool CxReg::GetBool(int32_t index, bool* value) {
    int32_t v = 0;
    if (!value || !GetInt(index, &v)) return false;
    *value = v == 1;
    return true;
}

bool CxReg::SetString(int32_t index, const char* text) {
    RegSettingEntry* e = entry(index);
    if (!e || !text) return false;
    // Without writeBack only the table changes. Later reads still answer with the registry's text
    // while that value exists.
    CutFixedText(e->value, text);
    writeBack(*e);
    return true;
}

bool CxReg::SetInt(int32_t index, int32_t value) {
    char text[16];
    // 16 bytes hold the longest int32 text, "-2147483648".
    std::snprintf(text, sizeof text, "%d", value);
    return SetString(index, text);
}

bool CxReg::SetBool(int32_t index, bool value) { return SetString(index, value ? "1" : "0"); }

I_QXUNKNOWN* CreateXReg() { return QxPerQueryFactory<CxReg>(); }

}  // namespace kx::foundation
