// Named mutexes: a lock file per name under the runtime folder. Every holder
// keeps a shared flock on it, so the mutex exists exactly while some process
// holds a handle; a crash drops the lock with the process. Creating, opening
// and closing run under one guard lock, which makes "already existed" exact.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/internal.h"
#include "platform/win32.h"

namespace kx::win {
namespace {

struct MutexHandle {
    int fd;
    std::string path;
    std::thread::id owner;  // the thread that owns it; empty when released
    int count = 0;
};

std::mutex g_mu;
std::map<HANDLE, MutexHandle> g_mutexes;

// "" without a private runtime folder: named mutexes then fail (ERROR_ACCESS_DENIED).
std::string mutexFolder() {
    std::string runtime = RuntimeFolder();
    if (runtime.empty()) return runtime;
    std::string dir = runtime + "/mutex";
    detail::MakeFolders(dir, 0700);
    return dir;
}

// Names may hold any text: keep file names safe. The hex form of a name of
// 127 bytes or more would not fit a file name (255 bytes); such names go by
// their SHA-256 instead, so two long names that differ anywhere stay apart.
std::string fileNameFor(const char* name) {
    constexpr size_t kLongestHexName = 126;
    size_t length = std::strlen(name);
    if (length > kLongestHexName) {
        QByteArray digest = QCryptographicHash::hash(QByteArrayView(name, static_cast<qsizetype>(length)),
                                                     QCryptographicHash::Sha256);
        return "h-" + digest.toHex().toStdString();
    }
    std::string out = "m-";
    static const char* hex = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        unsigned char c = *p;  // kernel object names keep their case
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

class Guard {
public:
    explicit Guard(const std::string& dir) {
        fd_ = open((dir + "/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~Guard() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

HANDLE keep(int fd, const std::string& path, bool owned) {
    HANDLE h = detail::NewHandleNumber();
    std::lock_guard lock(g_mu);
    MutexHandle m{fd, path, {}, 0};
    if (owned) {
        m.owner = std::this_thread::get_id();
        m.count = 1;
    }
    g_mutexes[h] = m;
    return h;
}

}  // namespace

HANDLE CreateMutexA(bool initialOwner, const char* name) {
    SetLastError(0);
    if (!name || !*name) {
        // An unnamed mutex is private to the process.
        HANDLE h = keep(-1, std::string(), initialOwner);
        return h;
    }
    std::string dir = mutexFolder();
    if (dir.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    Guard guard(dir);
    if (!guard.ok()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::string path = dir + "/" + fileNameFor(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Nobody else holding it means it did not exist (a crashed holder's file may remain).
    bool existed = flock(fd, LOCK_EX | LOCK_NB) != 0;
    flock(fd, LOCK_SH);
    // An existing mutex is not owned by its second creator.
    HANDLE h = keep(fd, path, initialOwner && !existed);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

HANDLE OpenMutexA(const char* name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string dir = mutexFolder();
    if (dir.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    Guard guard(dir);
    std::string path = dir + "/" + fileNameFor(name);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Left behind by a holder that died: it does not exist any more.
        unlink(path.c_str());
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    flock(fd, LOCK_SH);
    SetLastError(0);
    return keep(fd, path, false);
}

BOOL ReleaseMutex(HANDLE mutex) {
    std::lock_guard lock(g_mu);
    auto it = g_mutexes.find(mutex);
    if (it == g_mutexes.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (it->second.count == 0 || it->second.owner != std::this_thread::get_id()) {
        SetLastError(ERROR_NOT_OWNER);
        return 0;
    }
    if (--it->second.count == 0) it->second.owner = {};
    return 1;
}

BOOL CloseHandle(HANDLE handle) {
    MutexHandle m;
    {
        std::lock_guard lock(g_mu);
        auto it = g_mutexes.find(handle);
        if (it == g_mutexes.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        m = it->second;
        g_mutexes.erase(it);
    }
    if (m.fd < 0) return 1;
    std::string dir = m.path.substr(0, m.path.rfind('/'));
    Guard guard(dir);
    // The last holder takes the file with it.
    if (flock(m.fd, LOCK_EX | LOCK_NB) == 0) unlink(m.path.c_str());
    close(m.fd);
    return 1;
}

}  // namespace kx::win
