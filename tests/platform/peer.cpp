// A helper process for the platform tests. Each mode does one thing another
// process would do and reports on stdout, one line per event.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/win32.h"

using namespace kx::win;

namespace {

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::putchar('\n');
    std::fflush(stdout);
}

uint32_t checksum(const void* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 16777619u;
    return h;
}

// Ends the process when the test closes our stdin (or dies).
void quitOnStdinEnd(QCoreApplication& app) {
    auto* n = new QSocketNotifier(0, QSocketNotifier::Read, &app);
    QObject::connect(n, &QSocketNotifier::activated, &app, [n] {
        char buf[256];
        if (read(0, buf, sizeof buf) <= 0) {
            n->setEnabled(false);
            QCoreApplication::exit(0);
        }
    });
}

HWND waitForWindow(const char* title, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND h = FindWindowA(nullptr, title)) return h;
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// window <class> <title> <reply> [registered message name]
// With KX_PEER_EARLY set, the window is made before the application exists.
int windowMode(int argc, char** argv) {
    LRESULT reply = std::atol(argv[4]);
    UINT registered = argc > 5 ? RegisterWindowMessageA(argv[5]) : 0;
    std::unique_ptr<QCoreApplication> app;
    if (!std::getenv("KX_PEER_EARLY")) app = std::make_unique<QCoreApplication>(argc, argv);
    HWND hwnd = CreateWindowHandle(argv[2], argv[3], [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_COPYDATA) {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
            say("copydata w=%lu dwData=%lu cb=%u sum=%08x", static_cast<unsigned long>(w),
                static_cast<unsigned long>(cds->dwData), cds->cbData, checksum(cds->lpData, cds->cbData));
            return reply;
        }
        if (registered && msg == registered) {
            say("registered w=%lu l=%ld", static_cast<unsigned long>(w), static_cast<long>(l));
            return 7;
        }
        if (msg == WM_USER + 2) {  // a handler that takes w ms
            std::this_thread::sleep_for(std::chrono::milliseconds(w));
            return 2;
        }
        if (msg == WM_USER + 1) {
            say("posted w=%lu l=%ld", static_cast<unsigned long>(w), static_cast<long>(l));
            return 0;
        }
        if (msg == WM_CLOSE) {
            PostQuitMessage(0);
            return 0;
        }
        if (msg < WM_USER) say("system msg=%x l=%lx", msg, static_cast<unsigned long>(l));
        return 0;
    });
    if (!app) {
        PostMessageA(hwnd, WM_USER + 1, 1, 2);  // waits for the application's loop
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    quitOnStdinEnd(*app);
    say("ready %x %x", hwnd, registered);
    return RunMessageLoop();
}

// mutual <my title> <peer title> <go file>: on go, send the peer a message
// whose handler takes a while, and serve the peer's send meanwhile.
int mutualMode(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quitOnStdinEnd(app);
    std::string goFile = argv[4];
    CreateWindowHandle("KxMutual", argv[2], [](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        if (msg != WM_USER + 5) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return static_cast<LRESULT>(w * 2);
    });
    say("ready");
    std::string peerTitle = argv[3];
    QTimer::singleShot(0, &app, [peerTitle, goFile] {
        HWND peer = waitForWindow(peerTitle.c_str(), 5000);
        while (access(goFile.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto t0 = std::chrono::steady_clock::now();
        bool ok = false;
        LRESULT r = SendMessageTimeoutA(peer, WM_USER + 5, 21, 0, 4000, &ok);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        say("result %ld ok %d ms %ld", static_cast<long>(r), ok ? 1 : 0, static_cast<long>(ms));
    });
    return RunMessageLoop();
}

// mutex <name>: create it initially owned; "release" releases and closes it.
int mutexMode(char** argv) {
    HANDLE h = CreateMutexA(true, argv[2]);
    say("created %d existed %d", h != 0, GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "release") {
            BOOL released = ReleaseMutex(h);
            BOOL closed = CloseHandle(h);
            say("released %d closed %d", released, closed);
        }
    }
    return 0;
}

// open-mutex <name>
int openMutexMode(char** argv) {
    HANDLE h = OpenMutexA(argv[2]);
    say("open %d", h != 0);
    if (h) CloseHandle(h);
    return 0;
}

// ini-writer <file> <section> <prefix> <count>
int iniWriterMode(char** argv) {
    int count = std::atoi(argv[5]);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        std::string key = std::string(argv[4]) + std::to_string(i);
        if (!WritePrivateProfileStringA(argv[3], key.c_str(), std::to_string(i * 3).c_str(), argv[2]))
            ++failed;
    }
    say("done %d", failed);
    return failed ? 1 : 0;
}

// reg-writer <subkey> <prefix> <count>
int regWriterMode(char** argv) {
    int count = std::atoi(argv[4]);
    HKEY key = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, argv[2], &key) != ERROR_SUCCESS) return 2;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        std::string name = std::string(argv[3]) + std::to_string(i);
        DWORD v = static_cast<DWORD>(i);
        if (RegSetValueExA(key, name.c_str(), REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS)
            ++failed;
    }
    RegCloseKey(key);
    say("done %d", failed);
    return failed ? 1 : 0;
}

// reg-read <subkey> <value>
int regReadMode(char** argv) {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, argv[2], &key) != ERROR_SUCCESS) {
        say("missing key");
        return 0;
    }
    char buf[256];
    DWORD type = 0, size = sizeof buf;
    LONG rc = RegQueryValueExA(key, argv[3], &type, reinterpret_cast<BYTE*>(buf), &size);
    if (rc != ERROR_SUCCESS)
        say("missing value");
    else
        say("value %s", buf);
    RegCloseKey(key);
    return 0;
}

// no-runtime: what works and what fails without a private runtime folder.
int noRuntimeMode() {
    HWND hwnd = CreateWindowHandle("KxAlone", "Alone", [](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
        return static_cast<LRESULT>(w + 1);
    });
    say("window %d found %d send %ld", hwnd != 0, FindWindowA(nullptr, "Alone") == hwnd,
        static_cast<long>(SendMessageA(hwnd, WM_USER, 41, 0)));
    SetLastError(0);
    UINT id = RegisterWindowMessageA("KxTest Alone");
    say("register %x error %u", id, GetLastError());
    HANDLE m = CreateMutexA(false, "KxAloneMutex");
    say("mutex %d error %u", m != 0, GetLastError());
    say("open %d error %u", OpenMutexA("KxAloneMutex") != 0, GetLastError());
    return 0;
}

// register <name>: the id this process gets for a message name.
int registerMode(char** argv) {
    say("id %x", RegisterWindowMessageA(argv[2]));
    return 0;
}

// record-args <out file> args...: what a started program was given.
int recordArgsMode(int argc, char** argv) {
    std::ofstream out(argv[2], std::ios::trunc);
    for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    // Started under another name by the shell tests: record the arguments.
    const char* recordTo = std::getenv("KX_RECORD_ARGS");
    if (recordTo && *recordTo) {
        // Written aside and renamed, so the test never reads half a record.
        std::string part = std::string(recordTo) + ".part";
        {
            std::ofstream out(part, std::ios::trunc);
            for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
        }
        return std::rename(part.c_str(), recordTo) == 0 ? 0 : 1;
    }
    if (mode == "window" && argc >= 5) return windowMode(argc, argv);
    if (mode == "mutual" && argc >= 5) return mutualMode(argc, argv);
    if (mode == "mutex" && argc >= 3) return mutexMode(argv);
    if (mode == "open-mutex" && argc >= 3) return openMutexMode(argv);
    if (mode == "ini-writer" && argc >= 6) return iniWriterMode(argv);
    if (mode == "reg-writer" && argc >= 5) return regWriterMode(argv);
    if (mode == "reg-read" && argc >= 4) return regReadMode(argv);
    if (mode == "register" && argc >= 3) return registerMode(argv);
    if (mode == "no-runtime") return noRuntimeMode();
    if (mode == "record-args" && argc >= 3) return recordArgsMode(argc, argv);
    std::fprintf(stderr, "usage: kx_platform_peer <mode> ...\n");
    return 2;
}
