// Errors, folders, clock, disk space, sound volume and the shared file helpers.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/win32.h"

namespace kx::win {
namespace {
// One code per thread, so each thread sees only the last error it set itself.
thread_local DWORD t_lastError = 0;
std::mutex g_sleepMutex;
// When set, Sleep hands its wait to this hook instead of waiting; g_sleepMutex guards both setting
// and reading it.
std::function<void(DWORD)> g_sleepHook;
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A value is used only when it is an absolute path; with HOME unset or empty too, the folder
    // becomes "/tmp/.config/kestro".
    if (xdg && *xdg == '/') return std::string(xdg) + "/kestro";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/kestro";
}

namespace {
// A folder we may keep session files in: made by us, ours, a folder and not a
// link. Anyone else's could be read or replaced by them.
bool privateFolder(const std::string& path) {
    // The mkdir result is ignored because an existing folder is fine; lstat, not stat, is used so
    // a link fails S_ISDIR and is refused. Only the last refused path is remembered, so the
    // warning is not repeated for the same path twice in a row.
    mkdir(path.c_str(), 0700);
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        static std::mutex reportedMu;
        static std::string reported;
        std::lock_guard lock(reportedMu);
        if (reported != path) {
            reported = path;
            std::fprintf(stderr,
                         "kxplatform: the runtime folder %s is not a private folder of this user; "
                         "windows, messages and named mutexes of other processes cannot be reached\n",
                         path.c_str());
        }
        return false;
    }
    // Group and other bits are stripped, e.g. 0755 becomes 0700.
    if (st.st_mode & 077) chmod(path.c_str(), 0700);
    return true;
}
}  // namespace

// Returns an empty string when the folder cannot be made private; an XDG base is not itself
// checked, only its "kestro" subfolder.
std::string RuntimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        // No session folder: a private folder of our own in /tmp.
        base = "/tmp/kestro-runtime-" + std::to_string(getuid());
        if (!privateFolder(base)) return std::string();
    }
    std::string folder = base + "/kestro";
    return privateFolder(folder) ? folder : std::string();
}

DWORD GetTickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Milliseconds of the steady clock, cut to what fits in DWORD, so the count wraps around and
    // callers should compare differences, not absolute values.
    return static_cast<DWORD>(static_cast<uint64_t>(ms));
}

void SetSleepHook(std::function<void(DWORD)> hook) {
    std::lock_guard lock(g_sleepMutex);
    g_sleepHook = std::move(hook);
}

// The hook is copied under the lock and called after releasing it, so a hook that calls
// SetSleepHook does not block on the non-recursive mutex.
void Sleep(DWORD ms) {
    std::function<void(DWORD)> hook;
    {
        std::lock_guard lock(g_sleepMutex);
        hook = g_sleepHook;
    }
    if (hook) {
        hook(ms);
        return;
    }
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        // The UI thread keeps its event loop (and so cross-process sends) going.
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(ms), &loop, &QEventLoop::quit);
        loop.exec();
        return;
    }
    // Any other thread just blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BOOL GetDiskFreeSpaceExA(const char* path, uint64_t* freeToCaller, uint64_t* total,
                         uint64_t* totalFree) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string p(path);
    // Backslashes become slashes, so "a\b" is looked up as "a/b".
    for (char& c : p)
        if (c == '\\') c = '/';
    struct statvfs st{};
    if (statvfs(p.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Block counts are in units of f_frsize, or f_bsize when that is zero: 1000 available blocks
    // of 4096 bytes give 4,096,000 free bytes.
    uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (freeToCaller) *freeToCaller = uint64_t(st.f_bavail) * unit;
    if (total) *total = uint64_t(st.f_blocks) * unit;
    if (totalFree) *totalFree = uint64_t(st.f_bfree) * unit;
    return 1;
}

namespace detail {

// Makes each prefix in turn: for "/a/b/c" the search starts one past the last slash, giving "/a",
// "/a/b", then "/a/b/c". EEXIST is accepted at each step, so the final stat checks that the whole
// path is really a folder.
bool MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = path.find('/', pos + 1);
        cur = path.substr(0, next);
        if (!cur.empty() && cur != "/") {
            if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
        pos = next;
    }
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads from the current offset to end of file in 64 KiB pieces, restarting reads cut short by a
// signal; out is cleared first, so a failure leaves only what was read so far.
static bool readFd(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = readFd(fd, out);
    close(fd);
    return ok;
}

static bool writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool sync) {
    // The pid in the temporary name, e.g. "conf.kxtmp1234", keeps two processes writing the same
    // file from sharing one temporary file.
    std::string tmp = path + ".kxtmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The mode given to open is reduced by the umask; fchmod sets it exactly.
    fchmod(fd, mode);
    bool ok = writeAll(fd, data) && (!sync || fdatasync(fd) == 0);
    // close can report a write error that surfaced late, so its result counts toward success.
    ok = close(fd) == 0 && ok;
    // rename replaces the target in one step, so readers see either the old or the new content; on
    // any failure the temporary file is removed.
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

// flock locks the open file, not the name. If the file at path_ was replaced while this call
// waited for the lock, the inode check fails and the new file is opened and locked instead, for up
// to 100 tries. fd_ is set only when the lock is held on the file that path_ currently names and
// its content was read.
LockedFile::LockedFile(const std::string& path, bool create) {
    // A link is followed so the file it names is replaced, not the link.
    path_ = WriteTarget(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat before{};
        existed_ = stat(path_.c_str(), &before) == 0;
        int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
        if (fd < 0) return;
        if (flock(fd, LOCK_EX) != 0) {
            close(fd);
            return;
        }
        struct stat held{}, now{};
        if (fstat(fd, &held) == 0 && stat(path_.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            if (!readFd(fd, content_)) {
                close(fd);
                return;
            }
            // The file did not exist at the stat but had content once locked, so another process
            // made it in between.
            if (!existed_ && held.st_size > 0) existed_ = true;
            fd_ = fd;
            return;
        }
        close(fd);  // replaced while we waited: lock the new file
    }
}

// Closing the descriptor also releases the flock.
LockedFile::~LockedFile() {
    if (fd_ >= 0) close(fd_);
}

// A writer killed between writing its temporary file and the rename leaves
// "<file>.kxtmp<pid>" behind; the next writer removes those of dead processes.
static void removeStaleTemps(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".kxtmp";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits = name.substr(prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
        if (pid <= 0 || pid == getpid()) continue;
        if (kill(pid, 0) != 0 && errno == ESRCH) unlink((dir + "/" + std::string(name)).c_str());
    }
    closedir(d);
}

// The new file is renamed over the path while the lock on the old inode is still held; processes
// waiting in the constructor then see a changed inode and lock the new file. The current mode bits
// are kept, or 0644 when fstat fails.
bool LockedFile::Replace(std::string_view data) {
    if (fd_ < 0) return false;
    removeStaleTemps(path_);
    struct stat st{};
    mode_t mode = fstat(fd_, &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (!WriteFileAtomic(path_, data, mode)) return false;
    content_.assign(data);
    return true;
}

// Folds only ASCII letters; bytes outside A to Z, including those of 128 and above, must match
// exactly.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
}

// Only spaces and tabs are removed; newlines stay.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Falls back to "." when /proc/self/exe cannot be read.
std::string ProgramFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

// Backslashes are special only before a quote: `"a b" c\"d` splits into `a b` and `c"d`, and `\\"x
// y"` gives `\x y`, because 2n backslashes before a quote give n and leave the quote to toggle
// quoting. `""` yields an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
            } else if (line[i] == '"') {
                quoted = !quoted;
                ++i;
            } else {
                arg.push_back(line[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// Numbers come out 0x1000, 0x1004, 0x1008 and so on; the atomic add keeps them distinct across
// threads.
uintptr_t NewHandleNumber() {
    static std::atomic<uintptr_t> next{0x1000};
    return next.fetch_add(4);
}

}  // namespace detail
}  // namespace kx::win
