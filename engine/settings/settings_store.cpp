// Every call opens and closes its file or key itself: the object holds no
// handle, so several users of one file only meet in the platform's locking.
#include "engine/settings/settings_store.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "kestro/records.h"
#include "platform/win32.h"

namespace kx::engine {
namespace {
using namespace kx::win;

// Largest formatted INI value, terminator included.
constexpr size_t kIniValueSize = 4096;

bool usable(const char* text) { return text != nullptr; }

HKEY openForQuery(const char* path) {
    HKEY key = 0;
    if (!*path) return 0;  // no key: never the root of the hive
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS) return 0;
    return key;
}
}  // namespace

void CSettingsStore::Open(bool useRegistry, const char* path) {
    // A path that does not fit would name another file or key: keep none then,
    // so reads find nothing and writes fail instead of landing elsewhere.
    if (!path || !SetFixedText(path_, path)) std::memset(path_, 0, sizeof path_);
    CutFixedText(section_, "Default");
    useRegistry_ = useRegistry ? 1 : 0;
}

void CSettingsStore::SetSection(const char* section) {
    CutFixedText(section_, section ? std::string_view(section) : std::string_view());
}

bool CSettingsStore::GetInt(const char* key, int32_t* value) {
    if (!usable(key) || !value) return false;
    if (!useRegistry_) {
        *value = static_cast<int32_t>(GetPrivateProfileIntA(section_, key, *value, path_));
        return true;
    }
    HKEY hkey = openForQuery(path_);
    if (!hkey) return false;
    DWORD type = 0;
    uint32_t read = 0;
    DWORD size = sizeof read;
    LONG rc = RegQueryValueExA(hkey, key, &type, reinterpret_cast<BYTE*>(&read), &size);
    RegCloseKey(hkey);
    // Only a number counts: the bytes of a text are no integer.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof read) return false;
    *value = static_cast<int32_t>(read);
    return true;
}

bool CSettingsStore::GetString(const char* key, char* buffer) {
    if (!buffer) return false;
    if (!useRegistry_) {
        if (!usable(key)) {
            buffer[0] = '\0';
            return false;
        }
        GetPrivateProfileStringA(section_, key, kSettingsMissingMarker, buffer, kSettingsTextSize,
                                 path_);
        if (std::strcmp(buffer, kSettingsMissingMarker) == 0) {
            buffer[0] = '\0';
            return false;
        }
        return true;
    }
    if (!usable(key)) return false;
    HKEY hkey = openForQuery(path_);
    if (!hkey) return false;
    // Read aside: a value that does not fit or is no text leaves the caller's buffer alone.
    char local[kSettingsTextSize];
    DWORD type = 0;
    DWORD size = sizeof local;
    LONG rc = RegQueryValueExA(hkey, key, &type, reinterpret_cast<BYTE*>(local), &size);
    RegCloseKey(hkey);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    if (size == 0 || local[size - 1] != '\0') {
        if (size >= sizeof local) return false;
        local[size] = '\0';
    }
    std::memcpy(buffer, local, std::strlen(local) + 1);
    return true;
}

int32_t CSettingsStore::SetInt(const char* key, int32_t value) {
    if (!usable(key)) return useRegistry_ ? ERROR_INVALID_PARAMETER : 0;
    if (!useRegistry_) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", value);
        return WritePrivateProfileStringA(section_, key, text, path_);
    }
    HKEY hkey = 0;
    if (!path_[0]) return ERROR_INVALID_PARAMETER;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path_, &hkey);
    if (rc != ERROR_SUCCESS) return rc;
    uint32_t raw = static_cast<uint32_t>(value);
    rc = RegSetValueExA(hkey, key, REG_DWORD, reinterpret_cast<const BYTE*>(&raw), sizeof raw);
    LONG closed = RegCloseKey(hkey);
    return rc != ERROR_SUCCESS ? rc : closed;
}

int32_t CSettingsStore::SetString(const char* key, const char* text) {
    if (!usable(key) || !text) return useRegistry_ ? ERROR_INVALID_PARAMETER : 0;
    if (!useRegistry_) {
        // Quoted, so blanks at either end survive the reader's trimming. A text
        // too long for its quotes is refused rather than stored cut.
        size_t n = std::strlen(text);
        if (n + 3 > kIniValueSize) return 0;
        char value[kIniValueSize];
        std::snprintf(value, sizeof value, "\"%s\"", text);
        return WritePrivateProfileStringA(section_, key, value, path_);
    }
    HKEY hkey = 0;
    if (!path_[0]) return ERROR_INVALID_PARAMETER;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path_, &hkey);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExA(hkey, key, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1));
    LONG closed = RegCloseKey(hkey);
    return rc != ERROR_SUCCESS ? rc : closed;
}

I_QXUNKNOWN* CreateSettingsStore() { return QxPerQueryFactory<CSettingsStore>(); }

}  // namespace kx::engine
