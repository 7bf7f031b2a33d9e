// Modules (dlopen), the shell (xdg-open and posix_spawn, never a shell) and
// message boxes (QMessageBox, or a responder that tests install).
#include <dirent.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/internal.h"
#include "platform/win32.h"

// environ is passed to both spawn calls, so every child inherits this process's environment as it
// stands, including PATH and any KX_XDG_OPEN set at run time.
extern char** environ;

namespace kx::win {
namespace {
// g_moduleMu guards g_modules: each successful LoadLibraryA adds one to the count for the handle
// dlopen returned, and FreeLibrary takes one away and erases the entry at zero, so GetProcAddress
// and FreeLibrary turn away any handle not in the map.
std::mutex g_moduleMu;
std::map<HANDLE, int> g_modules;  // dlopen handle -> LoadLibrary count

std::mutex g_boxMu;
// When set, MessageBoxA hands every call to it instead of showing anything; it is copied out under
// g_boxMu so it runs without the lock held.
MessageBoxResponder g_responder;

// True for anything stat succeeds on, directories included; a failed stat leaves *directory
// untouched.
bool isFile(const std::string& path, bool* directory = nullptr) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return false;
    if (directory) *directory = S_ISDIR(st.st_mode);
    return true;
}

// A name in a folder, ignoring letter case when no exact match exists.
std::string findInFolder(const std::string& folder, const std::string& name) {
    std::string exact = folder + "/" + name;
    // The exact name is tried first so the usual case needs no folder scan; otherwise the first
    // case-insensitive match in readdir order wins, and an unreadable folder or no match gives an
    // empty string.
    if (access(exact.c_str(), F_OK) == 0) return exact;
    DIR* d = opendir(folder.c_str());
    if (!d) return std::string();
    std::string found;
    while (dirent* e = readdir(d)) {
        if (detail::IEquals(e->d_name, name)) {
            found = folder + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

bool endsWithI(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    // Example: s "Tool.EXE", tail ".exe": n is 4, so ".EXE" is compared with ".exe" and matches; a
    // string shorter than the tail is false without taking a substring.
    return s.size() >= n && detail::IEquals(std::string_view(s).substr(s.size() - n), tail);
}

// A detached thread waits for the child so it does not linger as a zombie; waitpid is retried only
// when interrupted with EINTR.
void reapLater(pid_t pid) {
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Starts program with args (no shell); the child's pid, or 0.
pid_t spawnChild(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                 bool searchPath) {
    // argv[0] is the program as given, then args; cargv points into argv's strings, so argv must
    // outlive the spawn call, and the list ends with nullptr as exec requires.
    std::vector<std::string> argv;
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes into dir before exec; the parent's current folder is not touched.
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    // posix_spawnp looks a slash-free name up on PATH; posix_spawn needs a path. Both report
    // failure as rc rather than errno, and any nonzero rc becomes pid 0.
    int rc = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, cargv.data(), environ)
                        : posix_spawn(&pid, program.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

bool spawn(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
           bool searchPath) {
    // The child is reaped in the background, so the caller learns only whether it started, never
    // how it ended.
    const pid_t pid = spawnChild(program, args, dir, searchPath);
    if (pid == 0) return false;
    reapLater(pid);
    return true;
}

// A desktop with no program for the target makes xdg-open fail within
// moments; one that found a program may go on running it (a plain desktop runs
// it in the foreground), so the opener is not waited for past this.
constexpr auto kOpenerVerdict = std::chrono::milliseconds(1500);

enum class Opened { Yes, NoProgram, NotStarted };

Opened openWithDesktop(const std::string& target) {
    const char* opener = std::getenv("KX_XDG_OPEN");  // tests put a recorder here
    std::string program = opener && *opener ? opener : "xdg-open";
    // PATH is searched only when the opener has no slash, so KX_XDG_OPEN may be a bare name or a
    // full path.
    const pid_t pid = spawnChild(program, {target}, std::string(), program.find('/') == std::string::npos);
    if (pid == 0) return Opened::NotStarted;
    const auto until = std::chrono::steady_clock::now() + kOpenerVerdict;
    // Polls every 10 ms for up to 1500 ms: an opener exiting with status 3 after 200 ms gives
    // NoProgram, while one still running at 1500 ms, or a waitpid error other than EINTR, ends the
    // wait and counts as Yes.
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Opened::Yes : Opened::NoProgram;
        if ((r < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reapLater(pid);
    return Opened::Yes;
}

intptr_t openCode(Opened o) {
    constexpr intptr_t kStarted = 42, kAccessDenied = 5, kNoAssociation = 31;
    // Values above 32 mean success in ShellExecute's convention: Yes gives 42, NoProgram 31,
    // NotStarted 5.
    return o == Opened::Yes ? kStarted : o == Opened::NoProgram ? kNoAssociation : kAccessDenied;
}

bool looksLikeUrl(const std::string& s) {
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon < 2) return false;  // "C:" is a drive, not a scheme
    for (size_t i = 0; i < colon; ++i) {
        char c = s[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return std::isalpha(static_cast<unsigned char>(s[0])) != 0;
}

// A bare program name ("kestro.exe") is looked for beside the caller, in our
// folder and on the PATH; the ".exe" ending may be dropped on this platform.
std::string resolveBareName(const std::string& name, const std::string& directory) {
    // "kestro.exe" is tried as itself, then as "kestro", in each folder in order: directory,
    // current folder, program folder, then PATH entries; the first folder holding either name
    // wins.
    std::vector<std::string> names{name};
    if (endsWithI(name, ".exe")) names.push_back(name.substr(0, name.size() - 4));
    std::vector<std::string> folders;
    if (!directory.empty()) folders.push_back(directory);
    char cwd[4096];
    // If getcwd fails (for instance a path longer than 4096 bytes), the current folder is simply
    // left out of the search.
    if (getcwd(cwd, sizeof cwd)) folders.push_back(cwd);
    folders.push_back(detail::ProgramFolder());
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        for (std::string dir; std::getline(ss, dir, ':');)
            if (!dir.empty()) folders.push_back(dir);
    }
    for (const auto& folder : folders)
        for (const auto& n : names) {
            std::string found = findInFolder(folder, n);
            if (!found.empty()) return found;
        }
    return std::string();
}

int runBox(const MessageBoxCall& call) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(Cp936ToUtf8(call.caption)));
    box.setText(QString::fromStdString(Cp936ToUtf8(call.text)));
    box.setWindowModality(Qt::ApplicationModal);
    // Bits 0xF0 pick the icon and bits 0xF the buttons; an unlisted icon value shows none, and an
    // unlisted button value gives a lone OK.
    switch (call.flags & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    switch (call.flags & 0xF) {
        case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case 3: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
        case 5: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    // exec blocks until the box closes; any result not listed falls back to IDOK for an MB_OK box
    // and IDCANCEL otherwise.
    switch (box.exec()) {
        case QMessageBox::Ok: return IDOK;
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        case QMessageBox::Retry: return 4;  // IDRETRY
        case QMessageBox::Cancel: return IDCANCEL;
        default: return (call.flags & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
}

// The folder this library was loaded from: lib/ beside the programs.
std::string ownLibraryFolder() {
    Dl_info info{};
    // dladdr on LoadLibraryA's own address yields the path of the shared object holding this code;
    // a failed lookup or a path without a slash gives an empty string.
    if (!dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool guiRunning() {
    auto* app = QCoreApplication::instance();
    // A plain QCoreApplication does not count, since QMessageBox needs a widget application.
    return app && app->inherits("QApplication");
}

}  // namespace

// ---- modules -------------------------------------------------------------------

HANDLE LoadLibraryA(const char* name) {
    // A null or empty name fails with ERROR_INVALID_PARAMETER and a zero handle.
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';
    size_t slash = n.rfind('/');
    std::string leaf = slash == std::string::npos ? n : n.substr(slash + 1);
    // Example: "plugins\\Codec.DLL" becomes folder "plugins" and leaf "Codec.so"; "zlib" becomes
    // "zlib.so"; a leaf with any other dot, such as "x.so.1", is kept as it is.
    if (endsWithI(leaf, ".dll"))
        leaf = leaf.substr(0, leaf.size() - 4) + ".so";
    else if (leaf.find('.') == std::string::npos)
        leaf += ".so";  // Windows appends ".DLL" to a bare stem
    std::vector<std::string> candidates;
    std::vector<std::string> leaves{leaf, detail::Lower(leaf)};
    if (slash != std::string::npos) {
        std::string folder = n.substr(0, slash);
        // A name with a folder is looked for only there; "/x.dll" leaves an empty folder, which is
        // read as "/".
        for (const auto& l : leaves) candidates.push_back(findInFolder(folder.empty() ? "/" : folder, l));
    } else {
        std::string prog = detail::ProgramFolder();
        for (const auto& folder : {prog, prog + "/lib"})
            for (const auto& l : leaves) candidates.push_back(findInFolder(folder, l));
        // The system's own search matches names exactly: try the lower-case
        // name too.
        for (const auto& l : leaves) candidates.push_back(l);
        // Last, our libraries' folder by name: the loader's RUNPATH applies to
        // the caller of dlopen, which an interposed dlopen (a sanitizer's) replaces.
        if (std::string own = ownLibraryFolder(); !own.empty())
            for (const auto& l : leaves) candidates.push_back(findInFolder(own, l));
    }
    // The first candidate dlopen accepts wins; empty entries are findInFolder misses. RTLD_NOW
    // makes unresolved symbols fail the load here, and RTLD_LOCAL keeps the library's symbols out
    // of later lookups.
    for (const auto& c : candidates) {
        if (c.empty()) continue;
        if (void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            std::lock_guard lock(g_moduleMu);
            ++g_modules[reinterpret_cast<HANDLE>(h)];
            return reinterpret_cast<HANDLE>(h);
        }
    }
    // The same error is set when a file was found but dlopen refused it.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}

void* GetProcAddress(HANDLE module, const char* name) {
    {
        std::lock_guard lock(g_moduleMu);
        // The handle check runs under the lock, but dlsym runs after it is released.
        if (!g_modules.count(module)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    if (!name) return nullptr;
    void* p = dlsym(reinterpret_cast<void*>(module), name);
    if (!p) SetLastError(127);  // ERROR_PROC_NOT_FOUND
    return p;
}

BOOL FreeLibrary(HANDLE module) {
    {
        std::lock_guard lock(g_moduleMu);
        auto it = g_modules.find(module);
        if (it == g_modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // The count drops before dlclose, and each FreeLibrary calls dlclose once, pairing with
        // the one dlopen per LoadLibraryA; the result is nonzero only if dlclose succeeds.
        if (--it->second == 0) g_modules.erase(it);
    }
    return dlclose(reinterpret_cast<void*>(module)) == 0;
}

// ---- shell ---------------------------------------------------------------------

intptr_t ShellExecuteA(HWND, const char* verb, const char* file, const char* params,
                       const char* directory, int) {
    // 2 when the file is missing or cannot be resolved, 5 when a start fails, 31 for an
    // unsupported verb or an opener that found no program.
    constexpr intptr_t kStarted = 42, kNotFound = 2, kAccessDenied = 5, kNoAssociation = 31;
    if (!file || !*file) return kNotFound;
    std::string v = verb ? detail::Lower(verb) : std::string();
    // A null or empty verb acts as "open"; any other verb besides "explore" is refused.
    if (!v.empty() && v != "open" && v != "explore") return kNoAssociation;
    std::string target(file);
    // URLs go straight to the desktop opener, before backslashes are converted.
    if (looksLikeUrl(target)) return openCode(openWithDesktop(target));
    for (char& c : target)
        if (c == '\\') c = '/';
    std::string dir = directory ? directory : "";
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (target.find('/') == std::string::npos) {
        target = resolveBareName(target, dir);
        if (target.empty()) return kNotFound;
    }
    bool isDir = false;
    if (!isFile(target, &isDir)) return kNotFound;
    // Directories, the "explore" verb and files without execute permission go to the desktop
    // opener; only executable files are run directly.
    if (isDir || v == "explore" || access(target.c_str(), X_OK) != 0)
        return openCode(openWithDesktop(target));
    // params are split into separate arguments and passed without any shell.
    std::vector<std::string> args = detail::SplitCommandLine(params ? params : "");
    // A missing working folder is dropped, so the child starts in the current folder instead of
    // the spawn failing.
    if (!dir.empty() && !isFile(dir)) dir.clear();
    return spawn(target, args, dir, false) ? kStarted : kAccessDenied;
}

// Unlike ShellExecuteA there is no name search or desktop fallback: path must be an existing,
// executable, non-directory file.
bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
    bool isDir = false;
    if (path.empty() || !isFile(path, &isDir) || isDir || access(path.c_str(), X_OK) != 0)
        return false;
    return spawn(path, args, std::string(), false);
}

// ---- message boxes ----------------------------------------------------------------

void SetMessageBoxResponder(MessageBoxResponder responder) {
    std::lock_guard lock(g_boxMu);
    // An empty responder clears it, sending MessageBoxA back to Qt or stderr.
    g_responder = std::move(responder);
}

bool MessageBoxAvailable() {
    {
        std::lock_guard lock(g_boxMu);
        if (g_responder) return true;
    }
    return guiRunning();
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT flags) {
    // Null text or caption become empty strings, so runBox and the stderr print never see null.
    MessageBoxCall call{owner, text ? text : "", caption ? caption : "", flags};
    MessageBoxResponder responder;
    {
        std::lock_guard lock(g_boxMu);
        responder = g_responder;
    }
    if (responder) return responder(call);
    if (guiRunning()) {
        auto* app = QCoreApplication::instance();
        // Off the GUI thread the box is queued to the application's thread and this thread blocks
        // until it closes, which keeps the captured answer and call alive; answer stays IDCANCEL
        // if the queued call never runs.
        if (QThread::currentThread() == app->thread()) return runBox(call);
        int answer = IDCANCEL;
        QMetaObject::invokeMethod(app, [&] { answer = runBox(call); }, Qt::BlockingQueuedConnection);
        return answer;
    }
    // No screen and nobody to ask: say it on stderr and take the cautious answer.
    std::fprintf(stderr, "%s: %s\n", Cp936ToUtf8(call.caption).c_str(), Cp936ToUtf8(call.text).c_str());
    // Example: MB_YESNO answers IDNO; MB_OKCANCEL and every other button value answers IDCANCEL.
    switch (flags & 0xF) {
        case MB_OK: return IDOK;
        case MB_YESNO: return IDNO;
        default: return IDCANCEL;
    }
}

void ShowFatalError(const char* caption, const char* text) {
    const char* c = caption ? caption : "";
    const char* t = text ? text : "";
    // Printed and flushed first so the message survives even if no box can be shown or the process
    // ends soon after.
    std::fprintf(stderr, "%s: %s\n", c, t);
    std::fflush(stderr);
    // The check stops MessageBoxA's own stderr fallback from printing the same message a second
    // time.
    if (MessageBoxAvailable()) MessageBoxA(0, t, c, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

}  // namespace kx::win
