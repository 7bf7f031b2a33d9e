// kxsend: sends a window of another process WM_COPYDATA or a message, as the
// agent and the other programs around Kestro do, or listens as such a window.
//
//   kxsend [--wait-mutex NAME] [--timeout S] [--title T] [--class C] SEND
//     SEND: --copydata FILE [--wparam target|N]
//         | --message N|NAME [--wparam target|N] [--lparam N]
//   kxsend --listen --title T [--class C] [--answer N] [--dump DIR]
//
// Exit codes: 0 sent, 1 bad command line or file, 2 no such window, 3 no such
// mutex in time, 4 the send got no answer.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

using namespace kx::win;

namespace {

// readFile stops once the data grows past this, so a file of exactly 64 MiB is sent and one byte
// more is refused.
constexpr size_t kMaxCopyData = 64u << 20;  // what the transport carries

// Every command-line error leaves through here with exit code 1.
int usage(const char* why) {
    std::fprintf(stderr,
                 "kxsend: %s\n"
                 "usage: kxsend [--wait-mutex NAME] [--timeout S] [--title T] [--class C] SEND\n"
                 "  SEND: --copydata FILE [--wparam target|N]\n"
                 "      | --message N|NAME [--wparam target|N] [--lparam N]\n"
                 "       kxsend --listen --title T [--class C] [--answer N] [--dump DIR]\n",
                 why);
    return 1;
}

// Decimal or 0x hex, optionally negative; the whole text must be the number.
std::optional<long long> parseNumber(const std::string& text, bool allowNegative) {
    std::string s = text;
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        if (!allowNegative) return std::nullopt;
        negative = true;
        s.erase(0, 1);
    }
    int base = 10;
    // A bare "0x" stays decimal and then fails the digit check. "0x1F" gives 31 and "-0x10" gives
    // -16.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.erase(0, 2);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (base == 10 ? !std::isdigit(static_cast<unsigned char>(c)) : !std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    // The digits are already checked, so only overflow past 64 bits can fail here. errno is
    // cleared first so a stale ERANGE is not read.
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), nullptr, base);
    if (errno == ERANGE) return std::nullopt;
    if (negative) {
        // The magnitude may reach 2^63, so the most negative long long, -9223372036854775808,
        // still parses; anything past it is refused.
        if (v > 0x8000000000000000ull) return std::nullopt;
        return static_cast<long long>(0 - v);
    }
    return static_cast<long long>(v);
}

bool readFile(const std::string& path, std::string& out, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read cut short by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
        if (out.size() > kMaxCopyData) {
            why = "larger than 64 MiB";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

// ---- listener --------------------------------------------------------------------
int g_signalPipe[2] = {-1, -1};

// Runs as a signal handler, so it only writes one byte to the pipe, since only async-signal-safe
// calls belong here. The listener's event loop sees the byte and exits.
void onSignal(int) {
    char c = 1;
    if (write(g_signalPipe[1], &c, 1) < 0) {
    }
}

// Each report line is flushed at once, so a process reading stdout through a pipe sees it without
// waiting for a buffer to fill.
void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::putchar('\n');
    std::fflush(stdout);
}

bool writeDump(const std::string& path, const void* data, size_t size) {
    // The dump is readable by its owner alone and replaces any earlier file of the same name.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    // write may take fewer bytes than asked. The loop continues from where it stopped, retries on
    // EINTR and treats a zero write as failure.
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    // A failing close counts as a failed dump, since delayed write errors can surface there.
    return close(fd) == 0;
}

int listen(int argc, char** argv, const std::string& title, const std::string& cls, LRESULT answer,
           const std::string& dumpDir) {
    QCoreApplication app(argc, argv);
    // Without the pipe, no handlers are set and SIGTERM and SIGINT keep their default action.
    if (pipe2(g_signalPipe, O_CLOEXEC) == 0) {
        signal(SIGTERM, onSignal);
        signal(SIGINT, onSignal);
        auto* n = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        // The notifier fires on the pipe's read end inside the Qt event loop, outside the signal
        // handler.
        QObject::connect(n, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    }
    // Numbers the copies from 1, naming the dumps 1.bin, 2.bin and so on.
    int copies = 0;
    HWND self = CreateWindowHandle(cls.c_str(), title.c_str(), [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_COPYDATA) {
            auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            // A null COPYDATASTRUCT counts as an empty copy.
            size_t size = cds ? cds->cbData : 0;
            const void* data = cds ? cds->lpData : nullptr;
            ++copies;
            // The file is whole before the line announces it.
            if (!dumpDir.empty()) {
                std::string path = dumpDir + "/" + std::to_string(copies) + ".bin";
                // For an empty copy, an empty literal is passed instead of the data and an empty
                // file results.
                if (!writeDump(path, size ? data : "", size))
                    std::fprintf(stderr, "kxsend: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            }
            // Reports the size and wParam, e.g. "copydata 12 0", only after the dump has been
            // written.
            line("copydata %zu %llu", size, static_cast<unsigned long long>(w));
        } else {
            line("message 0x%x %llu %lld", msg, static_cast<unsigned long long>(w), static_cast<long long>(l));
            // WM_CLOSE also ends the message loop, after its line is printed.
            if (msg == WM_CLOSE) PostQuitMessage(0);
        }
        // Every message, whether a copy or not, gets the same answer: 1 unless --answer gave
        // another.
        return answer;
    });
    if (!self) {
        std::fprintf(stderr, "kxsend: cannot make the window\n");
        return 1;
    }
    // Printed once the window exists, so a test can wait for this line before sending.
    line("ready %lu", static_cast<unsigned long>(self));
    int rc = RunMessageLoop();
    DestroyWindowHandle(self);
    // A negative loop result becomes exit code 1.
    return rc < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mutexName, title, cls, copyFile, message, dumpDir;
    bool haveTitle = false, haveClass = false, haveMutex = false, listenMode = false;
    bool haveCopy = false, haveMessage = false, wparamTarget = false;
    std::optional<long long> wparam, lparam, answer;
    double timeout = 10;
    // Arguments are read in one pass. Each option's value is the next argument, whatever it looks
    // like.
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--listen") {
            listenMode = true;
        } else if (a == "--wait-mutex") {
            if (!value(mutexName)) return usage("--wait-mutex needs a name");
            haveMutex = true;
        } else if (a == "--timeout") {
            if (!value(v)) return usage("--timeout needs seconds");
            char* end = nullptr;
            // The whole text must be a finite number of seconds from 0 to 86400: "1.5" waits 1.5
            // s, while "5s" is refused.
            timeout = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end || !std::isfinite(timeout) || timeout < 0 || timeout > 86400)
                return usage("--timeout takes seconds from 0 to 86400");
        } else if (a == "--title") {
            if (!value(title)) return usage("--title needs a text");
            haveTitle = true;
        } else if (a == "--class") {
            if (!value(cls)) return usage("--class needs a name");
            haveClass = true;
        } else if (a == "--copydata") {
            if (!value(copyFile)) return usage("--copydata needs a file");
            haveCopy = true;
        } else if (a == "--message") {
            if (!value(message) || message.empty()) return usage("--message needs a number or a name");
            haveMessage = true;
        } else if (a == "--wparam") {
            if (!value(v)) return usage("--wparam needs target or a number");
            // target means the found window's own handle, which is known only after the search.
            if (v == "target") wparamTarget = true;
            else if (!(wparam = parseNumber(v, false))) return usage("--wparam takes target or a number");
        } else if (a == "--lparam") {
            if (!value(v) || !(lparam = parseNumber(v, true))) return usage("--lparam takes a number");
        } else if (a == "--answer") {
            if (!value(v) || !(answer = parseNumber(v, true))) return usage("--answer takes a number");
        } else if (a == "--dump") {
            if (!value(dumpDir) || dumpDir.empty()) return usage("--dump needs a folder");
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }

    if (listenMode) {
        if (!haveTitle) return usage("--listen needs --title");
        if (haveCopy || haveMessage || haveMutex || wparam || wparamTarget || lparam)
            return usage("--listen takes only --title, --class, --answer and --dump");
        // The dump folder is checked up front, so a listener that cannot write into it never
        // announces ready.
        if (!dumpDir.empty() && access(dumpDir.c_str(), W_OK) != 0)
            return usage(("cannot write into " + dumpDir).c_str());
        return listen(argc, argv, title, haveClass ? cls : "kxsend", answer.value_or(1), dumpDir);
    }
    if (answer || !dumpDir.empty()) return usage("--answer and --dump belong to --listen");
    // Exactly one of the two sends is needed; both or neither is refused.
    if (haveCopy == haveMessage) return usage("give one of --copydata and --message");
    if (!haveTitle && !haveClass) return usage("give --title or --class (or both)");
    if (haveCopy && lparam) return usage("--lparam does not go with --copydata");

    std::string payload;
    if (haveCopy) {
        std::string why;
        if (!readFile(copyFile, payload, why)) {
            std::fprintf(stderr, "kxsend: cannot read %s: %s\n", copyFile.c_str(), why.c_str());
            return 1;
        }
    }
    UINT msg = WM_COPYDATA;
    if (haveMessage) {
        // A number is taken as the message itself. Any other text is registered as a named
        // message, so both ends that register the same name get the same id.
        auto n = parseNumber(message, false);
        if (n) {
            // A message is 32 bits, so 0x100000000 is refused.
            if (*n > 0xFFFFFFFFll) return usage("--message takes a 32-bit number");
            msg = UINT(*n);
        } else {
            msg = RegisterWindowMessageA(message.c_str());
            if (!msg) {
                std::fprintf(stderr, "kxsend: cannot register the message %s\n", message.c_str());
                return 1;
            }
        }
        // Its lParam would be taken for a pointer.
        if (msg == WM_COPYDATA) return usage("send WM_COPYDATA with --copydata");
    }

    using Clock = std::chrono::steady_clock;
    // One deadline covers the mutex wait and the window search together: with --timeout 10, a
    // mutex found after 8 s leaves 2 s to find the window.
    auto deadline = Clock::now() + std::chrono::microseconds(static_cast<long long>(timeout * 1e6));
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    if (haveMutex) {
        for (;;) {
            // The mutex is only checked for: it is opened and closed again at once, never held.
            if (HANDLE m = OpenMutexA(mutexName.c_str())) {
                CloseHandle(m);
                break;
            }
            if (Clock::now() >= deadline) {
                std::fprintf(stderr, "kxsend: no mutex %s\n", mutexName.c_str());
                return 3;
            }
            pause();
        }
    }
    HWND target = 0;
    for (;;) {
        // A missing class or title is passed as null, so the search matches on the other one
        // alone.
        target = FindWindowA(haveClass ? cls.c_str() : nullptr, haveTitle ? title.c_str() : nullptr);
        // The window is looked for at least once, even with --timeout 0.
        if (target || Clock::now() >= deadline) break;
        pause();
    }
    if (!target) {
        std::fprintf(stderr, "kxsend: no such window\n");
        return 2;
    }

    WPARAM w = wparamTarget ? WPARAM(target) : WPARAM(wparam.value_or(0));
    // Carries the payload's size and, for a non-empty file, its bytes; dwData stays 0. The
    // structure lives on this stack through the send below.
    COPYDATASTRUCT cds{0, DWORD(payload.size()), payload.empty() ? nullptr : payload.data()};
    LPARAM l = haveCopy ? reinterpret_cast<LPARAM>(&cds) : LPARAM(lparam.value_or(0));
    // The answer gets its own S seconds; at least one, so a short wait for the
    // window does not cut a send short.
    UINT waitMs = UINT(std::max(1000.0, std::min(timeout * 1000.0, 4.0e9)));
    bool ok = false;
    // The error code is cleared first so a failure reads this send's code, not an earlier one's.
    SetLastError(0);
    LRESULT result = SendMessageTimeoutA(target, msg, w, l, waitMs, &ok);
    // A failed send is sorted by its error code. A vanished window gives 2, a refused
    // pointer-carrying message gives 1, and anything else, such as the wait running out, gives 4.
    if (!ok) {
        if (GetLastError() == DWORD(ERROR_INVALID_WINDOW_HANDLE)) {
            std::fprintf(stderr, "kxsend: the window went away\n");
            return 2;
        }
        if (GetLastError() == DWORD(ERROR_INVALID_PARAMETER)) {
            std::fprintf(stderr, "kxsend: message 0x%X is refused between processes: its lParam would be a pointer\n",
                         unsigned(msg));
            return 1;
        }
        std::fprintf(stderr, "kxsend: the send got no answer\n");
        return 4;
    }
    // The window's answer is printed in decimal on its own line.
    std::printf("%lld\n", static_cast<long long>(result));
    std::fflush(stdout);
    return 0;
}
