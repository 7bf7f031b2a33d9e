// Windows and messages, in one process and between processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <stdexcept>
#include <cstdio>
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

    uint8_t record[304];
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
    COPYDATASTRUCT cds{9, sizeof record, record};
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_COPYDATA, 0x55, reinterpret_cast<LPARAM>(&cds)), 1234);
    char expected[96];
    std::snprintf(expected, sizeof expected, "copydata w=85 dwData=9 cb=304 sum=%08x",
                  Checksum(record, sizeof record));
    EXPECT_EQ(peer.ReadLine().value_or("<nothing>"), expected);

    // A posted message arrives through the peer's event loop.
    EXPECT_TRUE(PostMessageA(ready.hwnd, WM_USER + 1, 3, -4));
    EXPECT_EQ(peer.ReadLine().value_or("<nothing>"), "posted w=3 l=-4");

    // WM_CLOSE ends the peer, and its window leaves every table.
    SendMessageA(ready.hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_FALSE(IsWindow(ready.hwnd));
    EXPECT_EQ(FindWindowA(nullptr, "Peer Window A"), 0u);
}

TEST(WindowsAcrossProcesses, WindowMadeBeforeTheApplicationIsServedByItsLoop) {
    setenv("KX_PEER_EARLY", "1", 1);
    Child peer({PeerProgram(), "window", "KxEarly", "Early", "77"});
    unsetenv("KX_PEER_EARLY");
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    EXPECT_EQ(peer.ReadLine().value_or("<nothing>"), "posted w=1 l=2");  // held until the loop ran
    char data[] = "abc";
    COPYDATASTRUCT cds{1, 3, data};
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 77);
}

TEST(WindowsAcrossProcesses, RegisteredBroadcastReachesTwoProcesses) {
    Child a({PeerProgram(), "window", "KxBroadcast", "Broadcast A", "0", "KxTest Ping"});
    Child b({PeerProgram(), "window", "KxBroadcast", "Broadcast B", "0", "kxtest ping"});
    Ready ra = ReadReady(a), rb = ReadReady(b);
    ASSERT_NE(ra.hwnd, 0u);
    ASSERT_NE(rb.hwnd, 0u);
    EXPECT_NE(ra.hwnd, rb.hwnd);
    UINT id = RegisterWindowMessageA("KXTEST PING");
    EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(ra.registered, id);
    EXPECT_EQ(rb.registered, id);
    EXPECT_NE(RegisterWindowMessageA("KxTest Other"), id);

    SendMessageA(HWND_BROADCAST, id, 11, 22);
    EXPECT_EQ(a.ReadUntil("registered").value_or("<nothing>"), "registered w=11 l=22");
    EXPECT_EQ(b.ReadUntil("registered").value_or("<nothing>"), "registered w=11 l=22");
}

TEST(WindowsAcrossProcesses, TwoProcessesSendingToEachOtherDoNotDeadlock) {
    kx::test::TempDir dir;
    std::string go = dir / "go";
    Child a({PeerProgram(), "mutual", "Mutual A", "Mutual B", go});
    Child b({PeerProgram(), "mutual", "Mutual B", "Mutual A", go});
    ASSERT_TRUE(a.ReadUntil("ready"));
    ASSERT_TRUE(b.ReadUntil("ready"));
    ASSERT_NE(FindWindowA(nullptr, "Mutual A"), 0u);
    ASSERT_NE(FindWindowA(nullptr, "Mutual B"), 0u);
    kx::test::WriteFile(go, "");
    for (Child* c : {&a, &b}) {
        auto line = c->ReadUntil("result");
        ASSERT_TRUE(line);
        long r = 0, ms = 0;
        int ok = 0;
        ASSERT_EQ(std::sscanf(line->c_str(), "result %ld ok %d ms %ld", &r, &ok, &ms), 3) << *line;
        EXPECT_EQ(r, 42);
        EXPECT_EQ(ok, 1);
        EXPECT_LT(ms, 3000);  // far below the 4 s either would wait when deadlocked
    }
}

TEST(WindowsAcrossProcesses, SendToKilledPeerGivesZeroAtOnce) {
    Child peer({PeerProgram(), "window", "KxVictim", "Victim", "5"});
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_USER + 9, 0, 0), 0);  // alive: answered
    peer.Signal(SIGKILL);
    peer.Wait();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    EXPECT_EQ(SendMessageTimeoutA(ready.hwnd, WM_USER + 9, 0, 0, 3000, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_LT(MsSince(t0), 3000);
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_USER + 9, 0, 0), 0);
    EXPECT_EQ(FindWindowA(nullptr, "Victim"), 0u);
    EXPECT_FALSE(IsWindow(ready.hwnd));
}

TEST(WindowsAcrossProcesses, SendToHungPeerTimesOut) {
    Child peer({PeerProgram(), "window", "KxHung", "Hung", "5"});
    Ready ready = ReadReady(peer);
    ASSERT_NE(ready.hwnd, 0u);
    peer.Signal(SIGSTOP);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    EXPECT_EQ(SendMessageTimeoutA(ready.hwnd, WM_USER + 9, 0, 0, 300, &ok), 0);
    EXPECT_FALSE(ok);
    auto ms = MsSince(t0);
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 2000);
    peer.Signal(SIGCONT);
}

TEST(WindowsInProcess, SendIsDirectPostWaitsForTheLoop) {
    App();
    std::vector<std::string> seen;
    std::thread::id procThread;
    HWND hwnd = CreateWindowHandle("KxLocal", "Local", [&](HWND h, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        procThread = std::this_thread::get_id();
        seen.push_back(std::to_string(msg) + ":" + std::to_string(w));
        return static_cast<LRESULT>(w + h);
    });
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(FindWindowA("KXLOCAL", "local"), hwnd);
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
    std::thread worker([&] {
        fromWorker = SendMessageA(hwnd, WM_USER, 7, 0);
        done = true;
    });
    auto t0 = std::chrono::steady_clock::now();
    while (!done && MsSince(t0) < 5000) ProcessMessages();
    worker.join();
    EXPECT_EQ(fromWorker, static_cast<LRESULT>(7 + hwnd));
    EXPECT_EQ(procThread, std::this_thread::get_id());

    // PostQuitMessage ends the loop with its code, after what was posted before it.
    PostMessageA(hwnd, WM_USER, 8, 0);
    PostQuitMessage(3);
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_EQ(seen.back(), std::to_string(WM_USER) + ":8");

    DestroyWindowHandle(hwnd);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 1, 0), 0);
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 1, 0));
}

TEST(WindowsInProcess, ExceptionFromAPostedMessageGoesToTheHandler) {
    App();
    std::vector<std::string> caught;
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
    PostMessageA(hwnd, WM_USER + 3, 0, 0);
    PostMessageA(hwnd, WM_USER + 4, 0, 0);
    ProcessMessages();
    EXPECT_EQ(caught, std::vector<std::string>{"boom"});
    EXPECT_EQ(after, 1);  // the loop went on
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
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        workerResult = SendMessageA(local, WM_USER, 41, 0);
        workerDone = true;
    });
    // The peer's handler takes 600 ms; the worker's send is served inside this wait.
    EXPECT_EQ(SendMessageA(ready.hwnd, WM_USER + 2, 600, 0), 2);
    bool doneDuringWait = workerDone;
    worker.join();
    EXPECT_TRUE(doneDuringWait);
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
    Child peer({PeerProgram(), "mutual", "Sleeper's peer", "Sleeper", go});
    ASSERT_TRUE(peer.ReadUntil("ready"));
    kx::test::WriteFile(go, "");
    Sleep(700);  // the peer's send arrives during this wait
    auto line = peer.ReadUntil("result", 100);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("result 42 ok 1 ", 0), 0u) << *line;
    DestroyWindowHandle(mine);
}

TEST(WindowsInProcess, TitleChangesAreSeenByOtherProcessesAndIdsAgree) {
    App();
    HWND hwnd = CreateWindowHandle("KxRetitled", "Before", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    SetWindowTitle(hwnd, "After");
    EXPECT_EQ(FindWindowA(nullptr, "Before"), 0u);
    EXPECT_EQ(FindWindowA(nullptr, "After"), hwnd);

    UINT mine = RegisterWindowMessageA("KxTest Shared Name");
    auto r = kx::test::RunProcess({PeerProgram(), "register", "kxtest shared NAME"});
    char expected[32];
    std::snprintf(expected, sizeof expected, "id %x\n", mine);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    DestroyWindowHandle(hwnd);
}

}  // namespace
