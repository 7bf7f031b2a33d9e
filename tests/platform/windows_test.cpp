// Windows and messages, in one process and between processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "child.h"
#include "platform/win32.h"
#include "testutil.h"

using namespace kx::win;
using kx::test::Child;
using kx::test::PeerProgram;

namespace {

QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "kx_platform_windows_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

struct Ready {
    HWND hwnd = 0;
    UINT registered = 0;
};

Ready ReadReady(Child& c) {
    auto line = c.ReadUntil("ready");
    Ready r;
    if (line) std::sscanf(line->c_str(), "ready %x %x", &r.hwnd, &r.registered);
    return r;
}

uint32_t Checksum(const void* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 16777619u;
    return h;
}

// The frame another process writes to a window's owner (see docs/platform.md).
struct Frame {
    uint32_t magic = 0x3157584B;
    uint32_t kind = 1;  // send 1, post 2, reply 3
    uint32_t hwnd = 0;
    uint32_t msg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    uint64_t dwData = 0;
    uint32_t cbData = 0;
    uint32_t flags = 0;  // 1: bytes follow for WM_COPYDATA; in a reply 2: found, 4: refused
};
static_assert(sizeof(Frame) == 48);

// A raw connection to the listening socket of process pid; -1 when none.
int ConnectTo(pid_t pid) {
    std::string path = RuntimeFolder() + "/windows/" + std::to_string(pid) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Writes a frame (and bytes) as another process could; the reply, if one comes.
std::optional<Frame> Exchange(pid_t pid, const Frame& f, const std::string& bytes = {}) {
    int fd = ConnectTo(pid);
    if (fd < 0) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(&f), sizeof f);
    out += bytes;
    std::optional<Frame> reply;
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
        Frame r;
        size_t got = 0;
        pollfd p{fd, POLLIN, 0};
        while (got < sizeof r && poll(&p, 1, 10000) > 0) {
            ssize_t n = recv(fd, reinterpret_cast<char*>(&r) + got, sizeof r - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == sizeof r) reply = r;
    }
    close(fd);
    return reply;
}

long long MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

TEST(WindowsAcrossProcesses, FoundByTitleTakesCopiedDataAndAnswers) {
    Child peer({PeerProgram(), "window", "KxTestWnd", "Peer Window A", "1234"});
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);

    // By title, by class in another letter case, by both; hidden windows count.
    EXPECT_EQ(FindWindowA(nullptr, "Peer Window A"), ready.hwnd);
    EXPECT_EQ(FindWindowA("kxtestwnd", nullptr), ready.hwnd);
    EXPECT_EQ(FindWindowA("KxTestWnd", "peer window a"), ready.hwnd);
    EXPECT_EQ(FindWindowA("OtherClass", "Peer Window A"), 0u);
    EXPECT_TRUE(IsWindow(ready.hwnd));

    // The bytes follow i * 7 + 3, cut to 8 bits: for example, byte 40 is 283, which is stored as
    // 27. A shift or a dropped byte changes the checksum below.
    uint8_t record[304];
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
    // The fields are dwData = 9, cbData = 304 and lpData = record. Only these 304 bytes cross to
    // the peer, never the pointer itself.
    COPYDATASTRUCT cds{9, sizeof record, record};
    // The peer answers with the number it was started with, here 1234, so this value proves the
    // reply came back from its handler.
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_COPYDATA, 0x55, reinterpret_cast<LPARAM>(&cds)), 1234);
    char expected[96];
    // w is printed in decimal, so the 0x55 passed above shows up as 85. The sum is computed over
    // the same bytes locally, so a match means the copy arrived intact.
    std::snprintf(expected, sizeof expected, "copydata w=85 dwData=9 cb=304 sum=%08x",
                  Checksum(record, sizeof record));
    EXPECT_EQ(peer.ReadLine().value_or("<nothing>"), expected);

    // A posted message arrives through the peer's event loop.
    EXPECT_TRUE(PostMessageA(ready.hwnd, WM_USER + 1, 3, -4));
    EXPECT_EQ(peer.ReadLine().value_or("<nothing>"), "posted w=3 l=-4");

    // WM_CLOSE ends the peer, and its window leaves every table.
    SendMessageA(ready.hwnd, WM_CLOSE, 0, 0);
    // Wait gives the peer's exit code; 0 means WM_CLOSE ended it normally rather than by a crash.
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_FALSE(IsWindow(ready.hwnd));
    EXPECT_EQ(FindWindowA(nullptr, "Peer Window A"), 0u);
}

TEST(WindowsAcrossProcesses, WindowMadeBeforeTheApplicationIsServedByItsLoop) {
    // The variable is set only while the child is started, so it is inherited by this peer alone
    // and not by the children of later tests.
    setenv("KX_PEER_EARLY", "1", 1);
    Child peer({PeerProgram(), "window", "KxEarly", "Early", "77"});
    unsetenv("KX_PEER_EARLY");
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    // The peer posted this message before its loop existed. It must still arrive, and it arrives
    // before anything sent here.
    EXPECT_EQ(peer.ReadLine().value_or("<nothing>"), "posted w=1 l=2");  // held until the loop ran
    char data[] = "abc";
    COPYDATASTRUCT cds{1, 3, data};
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 77);
}

TEST(WindowsAcrossProcesses, RegisteredBroadcastReachesTwoProcesses) {
    // The two peers register the same message name in different letter case.
    Child a({PeerProgram(), "window", "KxBroadcast", "Broadcast A", "0", "KxTest Ping"});
    Child b({PeerProgram(), "window", "KxBroadcast", "Broadcast B", "0", "kxtest ping"});
    Ready ra = ReadReady(a), rb = ReadReady(b);
    ASSERT_NE(ra.hwnd, 0u);
    ASSERT_NE(rb.hwnd, 0u);
    EXPECT_NE(ra.hwnd, rb.hwnd);
    // A third spelling must give the same id as both peers, so registered names are compared
    // without regard to case and are shared between processes.
    UINT id = RegisterWindowMessageA("KXTEST PING");
    // Registered ids start at 0xC000, which keeps them apart from fixed message numbers such as
    // WM_USER.
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(ra.registered, id);
    EXPECT_EQ(rb.registered, id);
    EXPECT_NE(RegisterWindowMessageA("KxTest Other"), id);

    // HWND_BROADCAST reaches every window, so both peers print a line. ReadUntil skips any other
    // lines a peer wrote first.
    SendMessageA(HWND_BROADCAST, id, 11, 22);
    EXPECT_EQ(a.ReadUntil("registered").value_or("<nothing>"), "registered w=11 l=22");
    EXPECT_EQ(b.ReadUntil("registered").value_or("<nothing>"), "registered w=11 l=22");
}

TEST(WindowsAcrossProcesses, TwoProcessesSendingToEachOtherDoNotDeadlock) {
    kx::test::TempDir dir;
    std::string go = dir / "go";
    // Each peer opens the window with the first title and, once the go file exists, sends to the
    // window with the second title. Each ends up waiting on the other.
    Child a({PeerProgram(), "mutual", "Mutual A", "Mutual B", go});
    Child b({PeerProgram(), "mutual", "Mutual B", "Mutual A", go});
    ASSERT_TRUE(a.ReadUntil("ready"));
    ASSERT_TRUE(b.ReadUntil("ready"));
    ASSERT_NE(FindWindowA(nullptr, "Mutual A"), 0u);
    ASSERT_NE(FindWindowA(nullptr, "Mutual B"), 0u);
    // Creating the file releases both peers together, so their sends cross while each is inside
    // its own wait.
    kx::test::WriteFile(go, "");
    for (Child* c : {&a, &b}) {
        auto line = c->ReadUntil("result");
        ASSERT_TRUE(line);
        long r = 0, ms = 0;
        int ok = 0;
        // The line has to yield all three numbers; a partial match fails here and shows the line
        // it got.
        ASSERT_EQ(std::sscanf(line->c_str(), "result %ld ok %d ms %ld", &r, &ok, &ms), 3) << *line;
        EXPECT_EQ(r, 42);
        EXPECT_EQ(ok, 1);
        EXPECT_LT(ms, 3000);  // far below the 4 s either would wait when deadlocked
    }
}

// Frames are written raw with Exchange, so this test bypasses the sender-side checks and tests
// only the receiver.
TEST(WindowsAcrossProcesses, PointersWithoutTheirBytesAreRefusedAndTheReceiverLives) {
    Child peer({PeerProgram(), "window", "KxTarget", "Target", "1234"});
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    constexpr uint32_t kSetText = 0x000C, kNotify = 0x004E;
    struct {
        const char* what;
        uint32_t kind, msg, flags;
        std::string bytes;
    } refused[] = {
        {"WM_COPYDATA with a raw lParam", 1, WM_COPYDATA, 0, ""},
        {"WM_COPYDATA posted", 2, WM_COPYDATA, 1, "abcd"},
        {"WM_SETTEXT with a pointer", 1, kSetText, 0, ""},
        {"WM_NOTIFY posted", 2, kNotify, 0, ""},
        {"bytes with a message that takes none", 1, WM_USER + 1, 1, "abcd"},
    };
    // Kind 1 is a send and gets a reply frame; kind 2 is a post, and here it is refused without
    // any answer.
    for (const auto& c : refused) {
        Frame f;
        f.kind = c.kind;
        f.hwnd = ready.hwnd;
        f.msg = c.msg;
        f.lParam = 0x1234;  // a pointer in nobody's memory
        f.flags = c.flags;
        // cbData is set to the real length of the bytes that follow, so only the rule being tested
        // is broken, not the framing.
        f.cbData = static_cast<uint32_t>(c.bytes.size());
        auto reply = Exchange(peer.pid(), f, c.bytes);
        if (c.kind == 1) {
            ASSERT_TRUE(reply) << c.what;
            EXPECT_EQ(reply->kind, 3u) << c.what;
            // Flag 4 in a reply marks a refusal; the result in lParam must then be 0.
            EXPECT_EQ(reply->flags & 4u, 4u) << c.what;
            EXPECT_EQ(reply->lParam, 0) << c.what;
        }
    }
    // Our own sends of such messages are refused before they leave.
    char text[] = "title";
    // The error is cleared first, so the value read below can only have been set by this send.
    SetLastError(0);
    EXPECT_EQ(SendMessageA(ready.hwnd, kSetText, 0, reinterpret_cast<LPARAM>(text)), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // WM_COPYDATA with a null lParam has no bytes to copy and is refused the same way as a raw
    // pointer.
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_COPYDATA, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(PostMessageA(ready.hwnd, kSetText, 0, reinterpret_cast<LPARAM>(text)));

    // The receiver lives, saw none of them, and still takes numbers and data.
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_NULL, 0, 5), 0);
    EXPECT_EQ(peer.ReadLine().value_or("<nothing>"), "system msg=0 l=5");
    char data[] = "xyz";
    COPYDATASTRUCT cds{2, 3, data};
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&cds)), 1234);
    // rfind(prefix, 0) == 0 is a test for "starts with"; the checksum that follows is not
    // compared.
    EXPECT_EQ(peer.ReadLine().value_or("<nothing>").rfind("copydata w=1 dwData=2 cb=3 ", 0), 0u);
}

TEST(WindowsAcrossProcesses, SilentConnectionsDoNotHoldUpAValidMessage) {
    Child peer({PeerProgram(), "window", "KxBusy", "Busy", "4321"});
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    // More than the receiver keeps open at once: half say nothing, half stop
    // inside their header.
    std::vector<int> idle;
    // Odd i send half a header (24 of 48 bytes) and stop; even i send nothing. None of the 100
    // connections is ever finished.
    for (int i = 0; i < 100; ++i) {
        int fd = ConnectTo(peer.pid());
        ASSERT_GE(fd, 0) << i;
        if (i % 2) {
            Frame f;
            f.hwnd = ready.hwnd;
            f.msg = WM_USER + 1;
            ASSERT_EQ(send(fd, &f, sizeof f / 2, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f / 2));
        }
        idle.push_back(fd);
    }
    char data[] = "ping";
    COPYDATASTRUCT cds{7, 4, data};
    bool ok = false;
    // Answered within the send's own time limit while every idle peer still waits.
    EXPECT_EQ(SendMessageTimeoutA(ready.hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), 20000, &ok), 4321);
    EXPECT_TRUE(ok);
    // Once the idle connections are gone, a plain send must still work, so the receiver did not
    // get stuck on them.
    for (int fd : idle) close(fd);
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 4321);
}

TEST(WindowsAcrossProcesses, ARefusedRuntimeFolderGivesAClearError) {
    struct Case {
        const char* what;
        bool rootOnly;
    } cases[] = {{"a link", false}, {"another user's folder", true}};
    // The test records whether these paths at the root already exist, so that it can check
    // afterwards that the peer neither made nor removed them.
    bool rootBefore[2] = {std::filesystem::exists("/windows"), std::filesystem::exists("/hwnd.next")};
    for (const Case& c : cases) {
        if (c.rootOnly && geteuid() != 0) continue;  // only root can give a folder away
        kx::test::TempDir dir;
        std::string folder = dir / "kestro";
        if (c.rootOnly) {
            std::filesystem::create_directory(folder);
            // The folder is handed to uid 4242, which is not the user running the test; only root
            // can do this.
            ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
        } else {
            std::filesystem::create_directory(dir / "elsewhere");
            // The expected folder is a link to another folder, which the peer must refuse rather
            // than follow.
            std::filesystem::create_directory_symlink(dir / "elsewhere", folder);
        }
        // XDG_RUNTIME_DIR points the peer at the temporary folder, where it looks for the "kestro"
        // folder made just above.
        auto r = kx::test::RunProcess({PeerProgram(), "no-runtime"}, {"XDG_RUNTIME_DIR=" + dir.path()});
        EXPECT_EQ(r.exitCode, 0) << c.what;
        // Windows of the process itself still work; nothing crosses to others.
        EXPECT_EQ(r.out,
                  "window 1 found 1 send 42\nregister 0 error 5\nmutex 0 error 5\nopen 0 error 5\n")
            << c.what;
        EXPECT_NE(r.err.find("kxplatform: the runtime folder " + folder + " is not a private folder of this user"),
                  std::string::npos)
            << c.what << ": " << r.err;
        // Nothing was written into the refused folder, or through the link into its target.
        EXPECT_TRUE(std::filesystem::is_empty(c.rootOnly ? folder : dir / "elsewhere")) << c.what;
    }
    EXPECT_EQ(std::filesystem::exists("/windows"), rootBefore[0]);
    EXPECT_EQ(std::filesystem::exists("/hwnd.next"), rootBefore[1]);
}

TEST(WindowsAcrossProcesses, SendToKilledPeerGivesZeroAtOnce) {
    Child peer({PeerProgram(), "window", "KxVictim", "Victim", "5"});
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_USER + 9, 0, 0), 0);  // alive: answered
    // SIGKILL gives the peer no chance to remove its own window or socket, so any cleanup has to
    // happen on the sender's side.
    peer.Signal(SIGKILL);
    peer.Wait();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    // The dead socket is noticed at once rather than waiting out the 3000 ms limit; ok reports
    // that the send failed.
    EXPECT_EQ(SendMessageTimeoutA(ready.hwnd, WM_USER + 9, 0, 0, 3000, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_LT(MsSince(t0), 3000);
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_USER + 9, 0, 0), 0);
    // After the failed send, the killed peer's window is no longer found by title, and IsWindow is
    // false for its handle.
    EXPECT_EQ(FindWindowA(nullptr, "Victim"), 0u);
    EXPECT_FALSE(IsWindow(ready.hwnd));
}

TEST(WindowsAcrossProcesses, SendToHungPeerTimesOut) {
    Child peer({PeerProgram(), "window", "KxHung", "Hung", "5"});
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    // A stopped peer stays alive but never answers, so only the time limit can end the send.
    peer.Signal(SIGSTOP);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    EXPECT_EQ(SendMessageTimeoutA(ready.hwnd, WM_USER + 9, 0, 0, 300, &ok), 0);
    EXPECT_FALSE(ok);
    auto ms = MsSince(t0);
    // The bounds around the 300 ms limit are wide, so that a slow machine does not fail the test.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 2000);
    // The peer is resumed so that it can be ended normally.
    peer.Signal(SIGCONT);
}

TEST(WindowsInProcess, SendIsDirectPostWaitsForTheLoop) {
    App();
    std::vector<std::string> seen;
    std::thread::id procThread;
    // The handler returns w + h and records the thread it ran on, so both the result and the
    // thread can be checked afterwards.
    HWND hwnd = CreateWindowHandle("KxLocal", "Local", [&](HWND h, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        procThread = std::this_thread::get_id();
        seen.push_back(std::to_string(msg) + ":" + std::to_string(w));
        return static_cast<LRESULT>(w + h);
    });
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(FindWindowA("KXLOCAL", "local"), hwnd);
    // A send inside the same thread calls the handler directly, so seen already holds the entry
    // when SendMessageA returns.
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 5, 0), static_cast<LRESULT>(5 + hwnd));
    ASSERT_EQ(seen.size(), 1u);

    EXPECT_TRUE(PostMessageA(hwnd, WM_USER, 6, 0));
    EXPECT_EQ(seen.size(), 1u);  // not before the loop runs
    ProcessMessages();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], std::to_string(WM_USER) + ":6");

    // A worker's send runs on the UI thread while that thread pumps.
    LRESULT fromWorker = 0;
    std::atomic<bool> done{false};
    // The worker's send blocks until the UI thread pumps messages. The loop below gives up after 5
    // s, so a send that never arrives fails the test instead of hanging it.
    std::thread worker([&] {
        fromWorker = SendMessageA(hwnd, WM_USER, 7, 0);
        done = true;
    });
    auto t0 = std::chrono::steady_clock::now();
    while (!done && MsSince(t0) < 5000) ProcessMessages();
    worker.join();
    EXPECT_EQ(fromWorker, static_cast<LRESULT>(7 + hwnd));
    // procThread was last set by the worker's message, so equality shows that the handler ran on
    // the UI thread and not on the worker.
    EXPECT_EQ(procThread, std::this_thread::get_id());

    // PostQuitMessage ends the loop with its code, after what was posted before it.
    PostMessageA(hwnd, WM_USER, 8, 0);
    // The quit comes after the posted message with w = 8, so RunMessageLoop must handle that
    // message first and then return 3.
    PostQuitMessage(3);
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_EQ(seen.back(), std::to_string(WM_USER) + ":8");

    DestroyWindowHandle(hwnd);
    EXPECT_FALSE(IsWindow(hwnd));
    // A destroyed handle gives 0 for a send and false for a post; nothing reaches the old handler.
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 1, 0), 0);
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 1, 0));
}

TEST(WindowsInProcess, ExceptionFromAPostedMessageGoesToTheHandler) {
    App();
    std::vector<std::string> caught;
    // The handler receives the exception as a std::exception_ptr and rethrows it only to read its
    // text.
    SetWindowProcExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            caught.push_back(ex.what());
        }
    });
    int after = 0;
    HWND hwnd = CreateWindowHandle("KxThrows", "Throws", [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER + 3) throw std::runtime_error("boom");
        ++after;
        return 0;
    });
    // The second post checks that the loop keeps delivering messages after a handler has thrown.
    PostMessageA(hwnd, WM_USER + 3, 0, 0);
    PostMessageA(hwnd, WM_USER + 4, 0, 0);
    ProcessMessages();
    EXPECT_EQ(caught, std::vector<std::string>{"boom"});
    EXPECT_EQ(after, 1);  // the loop went on
    // A direct send does not go to the exception handler; the exception reaches the caller of
    // SendMessageA.
    EXPECT_THROW(SendMessageA(hwnd, WM_USER + 3, 0, 0), std::runtime_error);  // a direct send reaches the caller
    SetWindowProcExceptionHandler(nullptr);
    DestroyWindowHandle(hwnd);
}

TEST(WindowsInProcess, WorkerSendIsServedWhileTheUiThreadWaitsForAnotherProcess) {
    App();
    Child peer({PeerProgram(), "window", "KxSlow", "Slow", "0"});
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    HWND local = CreateWindowHandle("KxLocal2", "Local2", [](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
        return static_cast<LRESULT>(w + 1);
    });
    std::atomic<bool> workerDone{false};
    LRESULT workerResult = 0;
    // The 50 ms delay lets the main thread enter its 600 ms send to the peer before the worker
    // sends to the local window.
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        workerResult = SendMessageA(local, WM_USER, 41, 0);
        workerDone = true;
    });
    // The peer's handler takes 600 ms; the worker's send is served inside this wait.
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_USER + 2, 600, 0), 2);
    // The flag is read before join, so it shows that the worker finished while the main thread was
    // still waiting on the peer.
    bool doneDuringWait = workerDone;
    worker.join();
    EXPECT_TRUE(doneDuringWait);
    // The local handler returns w + 1, so 41 gives 42.
    EXPECT_EQ(workerResult, 42);
    DestroyWindowHandle(local);
}

TEST(WindowsInProcess, SleepOnTheUiThreadKeepsServingOtherProcesses) {
    App();
    HWND mine = CreateWindowHandle("KxSleeper", "Sleeper", [](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        return msg == WM_USER + 5 ? static_cast<LRESULT>(w * 2) : 0;
    });
    kx::test::TempDir dir;
    std::string go = dir / "go";
    // The peer sends to the window titled "Sleeper" as soon as the go file appears.
    Child peer({PeerProgram(), "mutual", "Sleeper's peer", "Sleeper", go});
    ASSERT_TRUE(peer.ReadUntil("ready"));
    kx::test::WriteFile(go, "");
    // Sleep on the UI thread still answers incoming sends; without that, the peer's send would
    // wait until Sleep ended.
    Sleep(700);  // the peer's send arrives during this wait
    auto line = peer.ReadUntil("result", 100);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("result 42 ok 1 ", 0), 0u) << *line;
    DestroyWindowHandle(mine);
}

TEST(WindowsInProcess, TitleChangesAreSeenByOtherProcessesAndIdsAgree) {
    App();
    HWND hwnd = CreateWindowHandle("KxRetitled", "Before", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    // Other processes look windows up by title, so after the change only the new title must find
    // the window.
    SetWindowTitle(hwnd, "After");
    EXPECT_EQ(FindWindowA(nullptr, "Before"), 0u);
    EXPECT_EQ(FindWindowA(nullptr, "After"), hwnd);

    UINT mine = RegisterWindowMessageA("KxTest Shared Name");
    // Another process registers the same name in different letter case and must print the same id
    // that this process got.
    auto r = kx::test::RunProcess({PeerProgram(), "register", "kxtest shared NAME"});
    char expected[32];
    std::snprintf(expected, sizeof expected, "id %x\n", mine);
    EXPECT_EQ(r.out, expected);
    // An empty name is refused with 0 rather than given an id.
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    DestroyWindowHandle(hwnd);
}

}  // namespace
