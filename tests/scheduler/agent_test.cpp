// KestroAgent as a whole, from outside: one agent per user, the task message
// as the options dialog sends it, and the autostart entry after AutoShow and
// Exit from the icon's menu.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "scheduler/fm_taskmgr.h"
#include "scheduler/task_file.h"
#include "taskmgr_support.h"

extern char** environ;

using namespace kx::sched;
using namespace kx::test;

namespace {
const std::string kSend = std::string(KX_BIN_DIR) + "/tools/kxsend";

// The agent in a program folder of its own, with a blank in its name.
struct AgentTest : ::testing::Test {
    TempDir dir;
    std::string folder = dir / "agent home";
    std::string agent = folder + "/KestroAgent";
    pid_t running = 0;

    void SetUp() override {
        std::filesystem::create_directories(folder);
        CopyProgram(std::string(KX_BIN_DIR) + "/KestroAgent", agent);
        std::filesystem::copy_file(std::string(KX_BIN_DIR) + "/Tavrel.so", folder + "/Tavrel.so");
        std::filesystem::create_directory_symlink(std::string(KX_BIN_DIR) + "/lib", folder + "/lib");
    }
    void TearDown() override {
        if (running > 0) {
            kill(running, SIGTERM);
            waitpid(running, nullptr, 0);
        }
    }
    void Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {agent};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> p;
        for (auto& a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&running, agent.c_str(), nullptr, nullptr, p.data(), environ), 0);
        auto r = RunProcess({kSend, "--title", TASKMGR_TITLE, "--timeout", "30", "--message", "0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    ProcessResult Send(const std::string& bytes) {
        WriteFile(dir / "record.bin", bytes);
        return RunProcess({kSend, "--title", TASKMGR_TITLE, "--copydata", dir / "record.bin", "--wparam", "0"});
    }
};

std::string Bytes(const TaskRecord& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

TaskRecord Good() {
    TaskRecord r{};
    r.encoderKind = 1;
    r.mpegKind = 5;
    r.duration = 3600;
    r.startTime = vcl::Now() + 1;  // tomorrow: nothing fires during the test
    EXPECT_TRUE(kx::SetFixedText(r.outputDir, "/srv/capture"));
    return r;
}
}  // namespace

TEST_F(AgentTest, SecondAgentEndsAtOnce) {
    Start({"-mgr"});
    auto second = RunProcess({agent, "-mgr"}, {}, 30);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // The first still serves its window.
    auto r = RunProcess({kSend, "--title", TASKMGR_TITLE, "--timeout", "0", "--message", "0"});
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(AgentTest, TaskMessagesFromOutside) {
    Start({});
    std::string file = folder + "/Pask.data";
    auto r = Send(Bytes(Good()));
    EXPECT_EQ(r.out, "1\n") << r.err;
    TaskRecord avi = Good();
    avi.encoderKind = 2;
    avi.mpegKind = 3;
    r = Send(Bytes(avi));
    EXPECT_EQ(r.out, "1\n") << r.err;
    auto tasks = ReadTaskFile(file).tasks;
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].mpegKind, 5);
    EXPECT_EQ(tasks[1].encoderKind, 2);
    EXPECT_EQ(tasks[1].mpegKind, 9);
    EXPECT_EQ(tasks[1].number, 2);
    EXPECT_EQ(tasks[1].status, kStatusWaiting);

    const std::string before = ReadFile(file);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* name; std::string bytes; };
    std::vector<Case> bad;
    bad.push_back({"short", Bytes(Good()).substr(0, 300)});
    bad.push_back({"too long", Bytes(Good()) + "x"});
    TaskRecord t = Good();
    t.encoderKind = 7;
    bad.push_back({"unknown encoder", Bytes(t)});
    t = Good();
    t.mpegKind = 9;
    bad.push_back({"MPEG without a kind", Bytes(t)});
    t = Good();
    t.duration = nan;
    bad.push_back({"NaN duration", Bytes(t)});
    t = Good();
    t.startTime = nan;
    bad.push_back({"NaN start", Bytes(t)});
    t = Good();
    std::memset(t.outputDir, 'x', sizeof t.outputDir);
    bad.push_back({"unterminated folder", Bytes(t)});
    t = Good();
    t.outputDir[0] = 0;
    bad.push_back({"empty folder", Bytes(t)});
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        r = Send(c.bytes);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "0\n");
        EXPECT_EQ(ReadFile(file), before);
    }
}

TEST_F(AgentTest, AutoShowThenExitFromTheIconMenu) {
    std::string script = dir / "script.txt";
    WriteFile(script,
              "wait TaskMgrWnd\n"
              "get TaskMgrWnd.AutoShow Checked\n"
              "menu TaskMgrWnd.PopupMenu2 AutoShow\n"
              "menu TaskMgrWnd.PopupMenu2 Exit1\n");
    auto r = RunProcess({agent, "-mgr"}, {"KX_UI_SCRIPT=" + script}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("AutoShow Checked = 0"), std::string::npos) << r.err;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(xdg, nullptr);
    auto lines = ReadLines(std::string(xdg) + "/autostart/kestro-hklm-autoshow.desktop");
    std::string exec;
    for (const auto& l : lines)
        if (l.rfind("Exec=", 0) == 0) exec = l;
    EXPECT_EQ(exec, "Exec=\"" + agent + "\"") << r.err;
}

// The agent's first box comes before any window: the program has made its
// application object by then, so the box reaches the user (here the scripted
// one), not only stderr, and the agent ends without a window.
TEST_F(AgentTest, ALanguageFileThatCannotBeMadeShowsTheWarningBox) {
    WriteFile(folder + "/Language", "a plain file where the folder should be\n");
    std::string script = dir / "script.txt";
    WriteFile(script, "# nothing to do: the box is answered by the responder\n");
    auto r = RunProcess({agent, "-mgr"}, {"KX_UI_SCRIPT=" + script}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ui-script: box Haven't detected the 'English.ini' file! | Warning! -> ok"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(folder + "/Language"), "a plain file where the folder should be\n");
}
