// kxsend against a listening kxsend: the bytes and numbers a send carries,
// the answer it prints, and its exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "child.h"
#include "platform/win32.h"
#include "testutil.h"

using namespace kx::win;
using kx::test::Child;
using kx::test::RunProcess;

namespace {

// The kxsend binary under test, located through KX_BIN_DIR.
std::string Tool() { return std::string(KX_BIN_DIR) + "/tools/kxsend"; }

// A listener and the handle it reports.
struct Listener {
    // The listener's first line must be "ready <handle>"; any other line leaves hwnd at 0, which
    // each test asserts against before going on.
    explicit Listener(const std::string& title, std::vector<std::string> extra = {})
        : child([&] {
              std::vector<std::string> argv{Tool(), "--listen", "--title", title};
              argv.insert(argv.end(), extra.begin(), extra.end());
              return argv;
          }()) {
        auto line = child.ReadLine();
        if (line && line->rfind("ready ", 0) == 0) hwnd = std::stoul(line->substr(6));
    }
    Child child;
    unsigned long hwnd = 0;
};

// Every send runs with a 60-second limit.
kx::test::ProcessResult Send(std::vector<std::string> args) {
    args.insert(args.begin(), Tool());
    return RunProcess(args, {}, 60);
}

TEST(KxSend, CopyDataArrivesUnchangedWithTheTargetAsWParam) {
    kx::test::TempDir dir;
    std::string dump = dir / "dump";
    ASSERT_EQ(mkdir(dump.c_str(), 0700), 0);
    Listener listener("Task Manager Stand-in", {"--dump", dump});
    ASSERT_NE(listener.hwnd, 0u);
    EXPECT_EQ(FindWindowA(nullptr, "Task Manager Stand-in"), HWND(listener.hwnd));

    struct Case {
        size_t size;
        const char* wparam;
    } cases[] = {{0, "target"}, {304, "target"}, {1u << 20, "7"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, '\0');
        // At i = 0 the byte is 0, so zero bytes are part of the payload and must arrive intact.
        for (size_t i = 0; i < c.size; ++i) bytes[i] = char((i * 131 + i / 251) & 0xFF);  // zeros included
        std::string file = dir / ("payload" + std::to_string(c.size));
        kx::test::WriteFile(file, bytes);
        auto r = Send({"--title", "Task Manager Stand-in", "--copydata", file, "--wparam", c.wparam});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "1\n");  // the listener's default answer
        unsigned long w = std::string(c.wparam) == "target" ? listener.hwnd : 7;
        EXPECT_EQ(listener.child.ReadLine().value_or("<nothing>"),
                  "copydata " + std::to_string(c.size) + " " + std::to_string(w));
        // The listener dumps each payload to a file numbered from 1 in arrival order, which n
        // tracks across the cases.
        EXPECT_EQ(kx::test::ReadFile(dump + "/" + std::to_string(++n) + ".bin"), bytes);
    }
}

TEST(KxSend, MessagesCarryNumbersAndRegisteredIdsAndTheAnswerIsPrinted) {
    Listener listener("Scripted Agent", {"--class", "TAgentWnd", "--answer", "-7"});
    ASSERT_NE(listener.hwnd, 0u);
    // Registering the same name here yields the id the listener should report, formatted as "0x%x"
    // to match its output line.
    UINT id = RegisterWindowMessageA("KestroScriptedTestMessage");
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", id);

    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        // A name is registered: the same id as this process got.
        {{"--message", "KestroScriptedTestMessage", "--wparam", "target", "--lparam", "-5"},
         "message " + std::string(hex) + " " + std::to_string(listener.hwnd) + " -5"},
        {{"--message", "0x401", "--wparam", "0x10", "--lparam", "0x7fffffff"}, "message 0x401 16 2147483647"},
        {{"--message", "1025"}, "message 0x401 0 0"},
    };
    // Message numbers are reported in hex and wParam and lParam in decimal: "1025" shows as 0x401,
    // 0x10 as 16, and parameters left out as 0.
    for (const Case& c : cases) {
        std::vector<std::string> args{"--class", "TAgentWnd", "--title", "Scripted Agent"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = Send(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "-7\n");
        EXPECT_EQ(listener.child.ReadLine().value_or("<nothing>"), c.line);
    }
    // The class alone finds it too; a wrong class with the right title does not.
    EXPECT_EQ(Send({"--class", "tagentwnd", "--message", "0x402"}).exitCode, 0);
    // A timeout of 0 makes the lookup fail at once: exit code 2, the same as when no window
    // exists.
    EXPECT_EQ(Send({"--class", "Other", "--title", "Scripted Agent", "--timeout", "0", "--message", "0x402"}).exitCode, 2);
    // WM_CREATE carries a pointer: refused before it leaves, and said so.
    auto refused = Send({"--class", "TAgentWnd", "--message", "1", "--lparam", "4096"});
    // Message 1 with an lParam is rejected before sending, with exit code 1.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
}

TEST(KxSend, ExitCodesForNoWindowNoMutexAndNoAnswer) {
    // Exit code 2 means no window was found; exit code 3 means the mutex never appeared within the
    // timeout.
    EXPECT_EQ(Send({"--title", "Nobody Here", "--timeout", "0.2", "--message", "5"}).exitCode, 2);
    EXPECT_EQ(Send({"--wait-mutex", "KX_NO_SUCH_MUTEX", "--timeout", "0.2", "--title", "x", "--message", "5"}).exitCode,
              3);

    Listener listener("Stopped Listener");
    ASSERT_NE(listener.hwnd, 0u);
    // Waits for a mutex that appears while it waits, then sends.
    Child waiting({Tool(), "--wait-mutex", "KX_LATE_MUTEX", "--timeout", "30", "--title", "Stopped Listener",
                   "--message", "0x400"});
    // No output yet shows the child is still waiting for the mutex.
    EXPECT_FALSE(waiting.ReadLine(300).has_value());
    HANDLE m = CreateMutexA(false, "KX_LATE_MUTEX");
    ASSERT_NE(m, 0u);
    // Once the mutex exists, the child sends and prints the listener's default answer, 1.
    EXPECT_EQ(waiting.ReadLine().value_or("<nothing>"), "1");
    EXPECT_EQ(waiting.Wait(), 0);
    CloseHandle(m);
    EXPECT_EQ(listener.child.ReadLine().value_or("<nothing>"), "message 0x400 0 0");

    // A listener that cannot run gives no answer: exit 4 within the timeout.
    listener.child.Signal(SIGSTOP);
    auto r = Send({"--title", "Stopped Listener", "--timeout", "1", "--message", "0x400"});
    listener.child.Signal(SIGCONT);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(KxSend, ListenerEndsWithCloseOrSigterm) {
    {
        Listener listener("Closed By Message");
        ASSERT_NE(listener.hwnd, 0u);
        // Message 0x10 is reported like any other message and then ends the listener with exit
        // code 0.
        EXPECT_EQ(Send({"--title", "Closed By Message", "--message", "0x10"}).exitCode, 0);
        EXPECT_EQ(listener.child.ReadLine().value_or("<nothing>"), "message 0x10 0 0");
        EXPECT_EQ(listener.child.Wait(), 0);
    }
    {
        Listener listener("Closed By Signal");
        ASSERT_NE(listener.hwnd, 0u);
        // SIGTERM also ends the listener with exit code 0, and the send that follows finds no
        // window (exit code 2).
        listener.child.Signal(SIGTERM);
        EXPECT_EQ(listener.child.Wait(), 0);
        // Its window has left the table.
        EXPECT_EQ(Send({"--title", "Closed By Signal", "--timeout", "0", "--message", "1"}).exitCode, 2);
    }
}

TEST(KxSend, BadCommandLinesAreRefusedBeforeAnything) {
    kx::test::TempDir dir;
    const std::vector<std::string> bad[] = {
        {"--title", "x"},                                            // nothing to send
        {"--title", "x", "--message", "1", "--copydata", "f"},       // two sends
        {"--message", "1"},                                          // no window named
        {"--title", "x", "--message", "0x4a"},                       // WM_COPYDATA without bytes
        {"--title", "x", "--copydata", dir / "missing"},             // no such file
        {"--title", "x", "--message", "1", "--wparam", "-1"},
        {"--title", "x", "--message", "1", "--timeout", "-1"},
        {"--listen"},                                                 // a listener needs a title
        {"--title", "x", "--message", "1", "--bogus"},
    };
    // Each bad command line must exit with code 1 and print a "kxsend:" message; the file dir /
    // "missing" is never created.
    for (const auto& args : bad) {
        auto r = Send(args);
        EXPECT_EQ(r.exitCode, 1) << args[0] << " " << r.err;
        EXPECT_NE(r.err.find("kxsend:"), std::string::npos);
    }
}

}  // namespace
