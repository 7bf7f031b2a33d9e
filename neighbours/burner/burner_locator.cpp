// ExternalBurnerLocator: finds a burning program of the system.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "neighbours/burner/disc_burn_engine.h"
#include "platform/win32.h"

namespace kx::burner {
namespace {

// Debian's burning programs, in the order we prefer them.
constexpr const char* kKnownPrograms[] = {"brasero", "k3b", "xfburn"};

bool usable(const std::string& path) {
    if (path.empty() || path.size() >= size_t(kBurnTextSize) || path[0] != '/') return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string storedProgram() {
    kx::win::HKEY k = 0;
    if (kx::win::RegOpenKeyExA(kx::win::HKEY_CURRENT_USER, kExternalBurnerKey, &k) !=
        kx::win::ERROR_SUCCESS)
        return {};
    // Roomier than a path may be, so a name that is too long is seen as such.
    char buffer[4096] = {};
    DWORD type = 0, size = sizeof buffer - 1;
    LONG rc = kx::win::RegQueryValueExA(k, kExternalBurnerValue, &type,
                                        reinterpret_cast<BYTE*>(buffer), &size);
    kx::win::RegCloseKey(k);
    return rc == kx::win::ERROR_SUCCESS && type == kx::win::REG_SZ ? std::string(buffer) : "";
}

class ExternalBurnerLocator : public QxPerQuery<I_EXTERNALBURNERLOCATOR> {
public:
    bool Init() override { return true; }
    bool Reserved4() override { return false; }
    bool IsAvailable() override { return !FindExternalBurner().empty(); }
    bool GetProgramPath(char* path) override {
        if (!path) return false;
        std::memset(path, 0, kBurnTextSize);
        std::string found = FindExternalBurner();
        if (found.empty()) return false;
        std::memcpy(path, found.data(), found.size());
        return true;
    }
};

}  // namespace

std::string FindExternalBurner() {
    // A named program that is not usable names none: we do not guess past it.
    if (std::string stored = storedProgram(); !stored.empty()) return usable(stored) ? stored : "";
    if (const char* env = std::getenv(kExternalBurnerEnv); env && *env)
        return usable(env) ? std::string(env) : "";
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const char* name : kKnownPrograms) {
        size_t start = 0;
        while (start <= folders.size()) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            std::string folder = folders.substr(start, end - start);
            // Only absolute folders: a relative one would depend on where we run.
            if (!folder.empty() && folder[0] == '/' && usable(folder + "/" + name)) return folder + "/" + name;
            start = end + 1;
        }
    }
    return {};
}

I_QXUNKNOWN* CreateExternalBurnerLocator() { return QxPerQueryFactory<ExternalBurnerLocator>(); }

}  // namespace kx::burner
