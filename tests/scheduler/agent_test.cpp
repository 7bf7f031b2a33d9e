// KestroAgent as a whole, from outside: one agent per user, the task message
// as the options dialog sends it, and the autostart entry after AutoShow and
// Exit from the icon's menu.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "platform/win32.h"
#include "scheduler/fm_taskmgr.h"
#include "scheduler/task_file.h"
#include "taskmgr_support.h"

// Passed to posix_spawn in Start, so the agent inherits the test's whole environment, including
// the XDG_CONFIG_HOME that AutoShowThenExitFromTheIconMenu reads back.
extern char** environ;

using namespace kx::sched;
using namespace kx::test;

namespace {
const std::string kSend = std::string(KX_BIN_DIR) + "/tools/kxsend";

// The agent in a program folder of its own, with a blank in its name.
struct AgentTest : ::testing::Test {
    // Each test gets a fresh folder. The blank in "agent home" makes every path the agent writes
    // about itself, such as the autostart Exec line, show whether it is quoted.
    TempDir dir;
    std::string folder = dir / "agent home";
    std::string agent = folder + "/KestroAgent";
    // Pid of the agent spawned by Start, or 0 when none runs or the test has reaped it itself.
    // TearDown only signals a nonzero value.
    pid_t running = 0;

    void SetUp() override {
        std::filesystem::create_directories(folder);
        CopyProgram(std::string(KX_BIN_DIR) + "/KestroAgent", agent);
        // Tavrel.so and the lib link sit beside the copied program so it finds them from its own
        // folder.
        std::filesystem::copy_file(std::string(KX_BIN_DIR) + "/Tavrel.so", folder + "/Tavrel.so");
        std::filesystem::create_directory_symlink(std::string(KX_BIN_DIR) + "/lib", folder + "/lib");
    }
    void TearDown() override {
        if (running > 0) {
            kill(running, SIGTERM);
            // Blocks until the agent is reaped, so no agent from one test can still hold the
            // window title when the next test starts.
            waitpid(running, nullptr, 0);
        }
    }
    // Spawns without waiting, then probes the TASKMGR_TITLE window with message 0. kxsend may wait
    // up to 30 s for that window, so Start returns only once the agent's window answers, and every
    // later Send has a live target.
    void Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {agent};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> p;
        // a.data() points into the strings of argv, which stay alive until posix_spawn has
        // returned within this method.
        for (auto& a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&running, agent.c_str(), nullptr, nullptr, p.data(), environ), 0);
        auto r = RunProcess({kSend, "--title", TASKMGR_TITLE, "--timeout", "30", "--message", "0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // kxsend prints the agent's answer on stdout: "1\n" when the task was stored, "0\n" when it
    // was refused. Its exit code is 0 in both cases.
    ProcessResult Send(const std::string& bytes) {
        WriteFile(dir / "record.bin", bytes);
        return RunProcess({kSend, "--title", TASKMGR_TITLE, "--copydata", dir / "record.bin", "--wparam", "0"});
    }
};

// The raw in-memory image of the record, exactly sizeof(TaskRecord) bytes. The "short" and "too
// long" cases below change that length by cutting it to 300 bytes or adding one byte.
std::string Bytes(const TaskRecord& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

TaskRecord Good() {
    // Value-initialising zeroes every field, so the rest of outputDir after the copied text is
    // zero bytes.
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
    // The second agent must end by itself, with code 0, within 30 s. It is run to completion while
    // the first keeps running.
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
    // With encoderKind 2 the stored mpegKind is 9, even though 3 was sent. The same 9 with
    // encoderKind 1 is refused at the "MPEG without a kind" case.
    EXPECT_EQ(tasks[1].mpegKind, 9);
    EXPECT_EQ(tasks[1].number, 2);
    EXPECT_EQ(tasks[1].status, kStatusWaiting);

    // Every bad record must leave the file byte for byte as it was, not just keep the task count.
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
    // Fills the whole folder field with no terminating zero.
    std::memset(t.outputDir, 'x', sizeof t.outputDir);
    bad.push_back({"unterminated folder", Bytes(t)});
    t = Good();
    t.outputDir[0] = 0;
    bad.push_back({"empty folder", Bytes(t)});
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        r = Send(c.bytes);
        // Exit code 0 together with "0\n" shows the agent answered with a refusal, rather than
        // kxsend failing to deliver.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "0\n");
        EXPECT_EQ(ReadFile(file), before);
    }
}

// A timed task lasts 1 s to a day; 0 would record until someone stops it.
TEST_F(AgentTest, TaskDurations) {
    Start({});
    std::string file = folder + "/Pask.data";
    struct Case {
        double duration;
        const char* answer;
    } cases[] = {{0, "0\n"},      {-0.0, "0\n"},   {1e300, "0\n"}, {-1, "0\n"},
                 {0.5, "0\n"},    {86401, "0\n"},  {std::numeric_limits<double>::infinity(), "0\n"},
                 {1, "1\n"},      {86400, "1\n"},  {5400, "1\n"}};
    // Counts accepted tasks. After each send the file must hold exactly that many, so a refusal
    // must write nothing. For example, 0.5 and 86401 fall outside 1 to 86400 and leave the count
    // unchanged.
    size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        TaskRecord t = Good();
        t.duration = c.duration;
        auto r = Send(Bytes(t));
        EXPECT_EQ(r.out, c.answer) << r.err;
        if (std::string(c.answer) == "1\n") ++stored;
        auto tasks = ReadTaskFile(file).tasks;
        ASSERT_EQ(tasks.size(), stored);
        if (std::string(c.answer) == "1\n") {
            // An accepted duration is stored unchanged: 5400 reads back as 5400.
            EXPECT_EQ(tasks.back().duration, c.duration);
        }
    }
}

// Four writers at once (the agent receiving tasks from two senders, as from
// the options dialog and from kxsend, and two kxtasks loops) lose nothing.
TEST_F(AgentTest, FourWritersLoseNoTask) {
    Start({});
    std::string file = folder + "/Pask.data";
    constexpr int kEach = 100;
    std::vector<std::string> failures;
    std::mutex failuresMu;
    // Called from four threads at once, so the list is guarded by the mutex.
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(failuresMu);
        failures.push_back(what);
    };
    auto sender = [&](const std::string& name) {
        for (int i = 0; i < kEach; ++i) {
            TaskRecord t = Good();
            // Each writer-and-index pair names a unique folder, so the set at the end detects both
            // duplicates and losses among the 4 × 100 = 400 tasks.
            std::string d = "/srv/" + name + "/" + std::to_string(i);
            EXPECT_TRUE(kx::SetFixedText(t.outputDir, d.c_str()));
            // Each sender writes its own record file, so the two senders never overwrite each
            // other's bytes before kxsend reads them.
            std::string bin = dir / (name + ".bin");
            WriteFile(bin, Bytes(t));
            auto r = RunProcess({kSend, "--title", TASKMGR_TITLE, "--timeout", "30", "--copydata", bin, "--wparam", "0"});
            if (r.out != "1\n") fail(d + ": " + r.out + r.err);
        }
    };
    auto kxtasks = [&](const std::string& name) {
        for (int i = 0; i < kEach; ++i) {
            std::string d = "/srv/" + name + "/" + std::to_string(i);
            // kxtasks appends straight to the task file while the agent writes to it too. The 2099
            // start keeps these tasks from becoming due.
            auto r = RunProcess({std::string(KX_BIN_DIR) + "/tools/kxtasks", "append", file, "--encoder", "2",
                                 "--mpeg", "0", "--duration", "60", "--dir", d, "--start", "2099-01-01 10:00:00"});
            if (r.exitCode != 0) fail(d + ": " + r.err);
        }
    };
    std::vector<std::thread> writers;
    writers.emplace_back(sender, "options");
    writers.emplace_back(sender, "kxsend");
    writers.emplace_back(kxtasks, "kxtasks-a");
    writers.emplace_back(kxtasks, "kxtasks-b");
    for (auto& w : writers) w.join();
    EXPECT_TRUE(failures.empty()) << failures.front();

    TaskFileContent c = ReadTaskFile(file);
    EXPECT_FALSE(c.damaged);
    EXPECT_EQ(c.count, 4 * kEach);
    std::set<std::string> dirs;
    for (const Task& t : c.tasks) EXPECT_TRUE(dirs.insert(t.outputDir).second) << "twice: " << t.outputDir;
    for (const char* name : {"options", "kxsend", "kxtasks-a", "kxtasks-b"})
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(dirs.count("/srv/" + std::string(name) + "/" + std::to_string(i))) << name << " " << i;
}

// At the session's end the agent exits as Exit does: nothing it answered 1 is
// lost, and it leaves nothing in the runtime folder.
TEST_F(AgentTest, SigtermEndsTheAgentAsExitDoes) {
    Start({});
    std::string file = folder + "/Pask.data";
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // Also stops once the agent has been reaped, via stop.
        for (int i = 0; i < 200 && !stop; ++i) {
            TaskRecord t = Good();
            std::string d = "/srv/term/" + std::to_string(i);
            EXPECT_TRUE(kx::SetFixedText(t.outputDir, d.c_str()));
            std::string bin = dir / "term.bin";
            WriteFile(bin, Bytes(t));
            auto r = RunProcess({kSend, "--title", TASKMGR_TITLE, "--timeout", "0", "--copydata", bin, "--wparam", "0"});
            if (r.out != "1\n") break;
            ++answered;
        }
    });
    while (answered < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_t pidOfAgent = running;
    ASSERT_EQ(kill(running, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(running, &status, 0), running);
    // Already reaped here, so TearDown must not signal this pid again.
    running = 0;
    stop = true;
    sender.join();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    TaskFileContent c = ReadTaskFile(file);
    EXPECT_FALSE(c.damaged);
    // The file may hold more tasks than were answered, but never fewer.
    EXPECT_GE(c.tasks.size(), size_t(answered.load()));
    for (int i = 0; i < answered; ++i) {
        bool found = false;
        for (const Task& t : c.tasks) found = found || t.outputDir == "/srv/term/" + std::to_string(i);
        EXPECT_TRUE(found) << i;
    }
    // Its window is gone from every other process's view.
    auto r = RunProcess({kSend, "--title", TASKMGR_TITLE, "--timeout", "0", "--message", "0"});
    // Exit code 2 is what kxsend returns when no window has this title.
    EXPECT_EQ(r.exitCode, 2);
    // The agent's runtime entries are named by its pid. All three extensions must be gone after
    // SIGTERM.
    std::string base = kx::win::RuntimeFolder() + "/windows/" + std::to_string(pidOfAgent);
    for (const char* ext : {".lock", ".sock", ".windows"})
        EXPECT_FALSE(std::filesystem::exists(base + ext)) << base + ext;
}

TEST_F(AgentTest, AutoShowThenExitFromTheIconMenu) {
    std::string script = dir / "script.txt";
    WriteFile(script,
              "wait TaskMgrWnd\n"
              "get TaskMgrWnd.AutoShow Checked\n"
              "menu TaskMgrWnd.PopupMenu2 AutoShow\n"
              "menu TaskMgrWnd.PopupMenu2 Exit1\n");
    // Runs the agent to completion. The script waits for the window, reads the AutoShow check,
    // toggles it through the icon menu and then chooses Exit.
    auto r = RunProcess({agent, "-mgr"}, {"KX_UI_SCRIPT=" + script}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The check starts unchecked, so the toggle switches autostart on and writes the desktop entry
    // read below.
    EXPECT_NE(r.err.find("AutoShow Checked = 0"), std::string::npos) << r.err;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(xdg, nullptr);
    auto lines = ReadLines(std::string(xdg) + "/autostart/kestro-hklm-autoshow.desktop");
    std::string exec;
    // Keeps the last Exec= line if the entry holds more than one.
    for (const auto& l : lines)
        if (l.rfind("Exec=", 0) == 0) exec = l;
    // The path is wrapped in quotes, which the blank in "agent home" requires for the Exec line to
    // name the program correctly.
    EXPECT_EQ(exec, "Exec=\"" + agent + "\"") << r.err;
}

// The agent's first box comes before any window: the program has made its
// application object by then, so the box reaches the user (here the scripted
// one), not only stderr, and the agent ends without a window.
TEST_F(AgentTest, ALanguageFileThatCannotBeMadeShowsTheWarningBox) {
    // A plain file takes the place where the agent expects its Language folder.
    WriteFile(folder + "/Language", "a plain file where the folder should be\n");
    std::string script = dir / "script.txt";
    // The script holds only a comment, so the box is answered ok by the responder alone.
    WriteFile(script, "# nothing to do: the box is answered by the responder\n");
    auto r = RunProcess({agent, "-mgr"}, {"KX_UI_SCRIPT=" + script}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ui-script: box Haven't detected the 'English.ini' file! | Warning! -> ok"), std::string::npos)
        << r.err;
    // The agent shows its warning but leaves the plain file exactly as it was.
    EXPECT_EQ(ReadFile(folder + "/Language"), "a plain file where the folder should be\n");
}
