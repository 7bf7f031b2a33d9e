// KestroAgent and the real Kestro together on the X server of the test run:
// a task due in "Pask.data" beside an agent started without arguments makes
// the agent start Kestro from its folder, Kestro records the task's kind and
// length with the virtual devices, the task is done in the file, and Exit and
// a close then end both programs.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "kestro_run.h"
#include "screen_app.h"
#include "scheduler/task_file.h"
#include "taskmgr_support.h"

namespace {
using namespace kestrorun;
using kx::test::CommandExists;
using kx::test::FindProgram;

const std::string kSend = KX_BIN_DIR "/tools/kxsend";

// The processes running this program file; its path lies in the test's own
// folder, so they are the test's.
std::vector<pid_t> RunningFrom(const std::string& program) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const pid_t pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        auto exe = fs::read_symlink(e.path() / "exe", ec);
        if (!ec && exe == program) pids.push_back(pid);
    }
    return pids;
}

pid_t ParentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');  // the name may hold blanks and brackets
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// The exit code of a child, or -1 when it did not end in time.
int ExitOf(pid_t pid, int seconds = kGuardSeconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Whatever still runs from the program file when the test ends, passed or
// failed, is ended; orphans of the agent are the test's to reap.
struct Leftovers {
    std::string program;
    ~Leftovers() {
        for (pid_t pid : RunningFrom(program)) {
            kill(pid, SIGKILL);
            for (int i = 0; i < 200 && fs::exists("/proc/" + std::to_string(pid)); ++i) {
                waitpid(pid, nullptr, WNOHANG);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
};

std::vector<std::map<std::string, std::string>> Streams(const std::string& file) {
    return kx::test::ProbeStreams(file,
                                  "codec_type,codec_name,profile,level,width,height,sample_aspect_ratio,"
                                  "display_aspect_ratio,r_frame_rate,field_order,sample_rate,channels,bit_rate,start_time");
}

double Duration(const std::string& file) {
    auto p = RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries", "format=duration", "-of",
                         "default=nw=1:nk=1", file});
    return std::atof(p.out.c_str());
}

// A program stream is closed once its end code is written.
bool Closed(const std::string& file) {
    std::string bytes = ReadFile(file);
    return bytes.size() > 4 && bytes.compare(bytes.size() - 4, 4, std::string("\0\0\1\xB9", 4)) == 0;
}

std::vector<std::string> Recordings(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
}

// Checks 1 and 2 of the outside readers, and the length.
void ExpectRecording(const std::string& file, double seconds, const std::map<std::string, std::string>& video) {
    SCOPED_TRACE(file);
    std::map<std::string, std::string> v, a;
    for (const auto& s : Streams(file)) (s.count("codec_type") && s.at("codec_type") == "audio" ? a : v) = s;
    for (const auto& [key, value] : video) EXPECT_EQ(v[key], value) << key;
    EXPECT_EQ(a["codec_name"], "mp2");
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(a["bit_rate"], "224000");
    auto decode = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-err_detect",
                              "+crccheck+bitstream+buffer+explode", "-i", file, "-f", "null", "-"},
                             {}, 300);
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
    // The main window counts the task's length in whole seconds.
    const double length = Duration(file);
    EXPECT_GE(length, seconds - 1);
    EXPECT_LE(length, seconds + 2);
}

TEST(AgentAndKestro, DueTasksStartKestroWhichRecordsTheirKindsAndLengths) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    if (!CommandExists("ffprobe") || !CommandExists("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    // Kestro outlives the agent that started it: then it is ours to wait for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    TempDir dir;
    const std::string kestro = programFolder(dir);
    const std::string prog = dir / "prog";
    fs::copy(KX_BIN_DIR "/Skins", prog + "/Skins", fs::copy_options::recursive);
    fs::copy(KX_BIN_DIR "/help", prog + "/help", fs::copy_options::recursive);
    kx::test::CopyProgram(KX_BIN_DIR "/KestroAgent", prog + "/KestroAgent");
    fs::create_directories(dir / "config/kestro");
    WriteFile(dir / "config/kestro/HKCU.reg",
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Harlun\\Kestro]\n\"DefVideoDevice\"=\"0\"\n");

    // A VCD of eight seconds, due a little after the agent has read the file,
    // and an SVCD of four, due a second later, while Kestro records the first.
    const std::string taskFile = prog + "/Pask.data";
    kx::test::WriteTasks(taskFile, {kx::test::TaskIn(10, 1, 3, 8, prog + "/Videos/"),
                                    kx::test::TaskIn(11, 1, 4, 4, prog + "/Videos/")});

    // The agent reads this script; its Exit waits for the notice that the
    // test's close brings up. The Kestro it starts runs unscripted.
    auto env = environment(dir, "wait Form1 900000\nwait TaskMgrWnd\nmenu TaskMgrWnd.PopupMenu2 Exit1\n");
    env.push_back("KESTRO_CAPTURE_VIRTUAL_ONLY=1");
    env.push_back("KX_MIXER=none");
    Leftovers leftovers{kestro};
    Running agent(prog + "/KestroAgent", env, dir / "programs.err");
    ASSERT_GT(agent.Pid(), 0);

    // The agent hands a task over only when Kestro took it, and then marks it done.
    ASSERT_TRUE(agent.Said("Tavrel: task 1 handed to Kestro", 180)) << agent.Err();
    auto content = kx::sched::ReadTaskFile(taskFile);
    ASSERT_EQ(content.tasks.size(), 2u);
    EXPECT_EQ(content.tasks[0].status, kx::sched::kStatusDone);
    // The agent started it, from its own folder.
    const auto pids = RunningFrom(kestro);
    ASSERT_EQ(pids.size(), 1u) << agent.Err();
    const pid_t kestroPid = pids[0];
    EXPECT_EQ(ParentOf(kestroPid), agent.Pid());

    {
        // A moment into the recording, for a picture with the counter running.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ScreenApp app;
        QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QDir().mkpath(KX_BUILD_DIR "/artifacts");
        EXPECT_TRUE(shot.save(KX_BUILD_DIR "/artifacts/agent-kestro-recording.png", "PNG"));
    }

    // The second task, refused while Kestro records (with its box), is offered
    // again until Kestro, done with the first, takes it.
    ASSERT_TRUE(agent.Said("Tavrel: task 2 handed to Kestro", 180)) << agent.Err();
    EXPECT_TRUE(contains(agent.Err(), "Tavrel: Kestro did not take task 2")) << agent.Err();
    // Kestro, started by the agent, does not run the agent's script: its box
    // is its own and waits for a user, while it goes on taking tasks.
    EXPECT_FALSE(contains(agent.Err(), "ui-script: box Tovana Capture |")) << agent.Err();
    for (const auto& t : kx::sched::ReadTaskFile(taskFile).tasks) EXPECT_EQ(t.status, kx::sched::kStatusDone);
    EXPECT_EQ(RunningFrom(kestro), pids) << "one Kestro for both tasks";

    // Kestro stops each by itself after the task's length.
    std::vector<std::string> files;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (files.size() < 2 && std::chrono::steady_clock::now() < until) {
        for (const auto& f : Recordings(prog + "/Videos"))
            if (std::find(files.begin(), files.end(), f) == files.end() && Closed(f)) files.push_back(f);
        if (files.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(files.size(), 2u) << agent.Err();
    // The first was closed before the second began.
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return fs::last_write_time(a) < fs::last_write_time(b); });
    EXPECT_EQ(Recordings(prog + "/Videos").size(), 2u);

    // The kinds: what a VCD and an SVCD promise, and the tasks' lengths.
    ExpectRecording(files[0], 8,
                    {{"codec_name", "mpeg1video"}, {"width", "352"}, {"height", "288"}, {"r_frame_rate", "25/1"},
                     // the PAL VCD pel aspect, as FFmpeg reads it: a 4:3 picture
                     {"display_aspect_ratio", "1958:1467"}, {"bit_rate", "1150000"}});
    ExpectRecording(files[1], 4,
                    {{"codec_name", "mpeg2video"}, {"width", "480"}, {"height", "576"}, {"r_frame_rate", "25/1"},
                     {"display_aspect_ratio", "4:3"}});

    // The test's go-ahead: the close box hides the task manager and shows the
    // notice; shown again, the window takes Exit, which tells Kestro.
    EXPECT_EQ(RunProcess({kSend, "--title", "Tovana Capture TaskManager", "--message", "16"}).exitCode, 0);
    EXPECT_EQ(RunProcess({kSend, "--title", "Tovana Capture TaskManager", "--message", "0x857"}).exitCode, 0);
    EXPECT_EQ(agent.Exit(), 0) << agent.Err();
    EXPECT_TRUE(contains(agent.Err(), "ui-script: 3 ok menu TaskMgrWnd.PopupMenu2 Exit1")) << agent.Err();
    EXPECT_EQ(RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}).exitCode, 0);
    EXPECT_EQ(ExitOf(kestroPid), 0) << agent.Err();
    EXPECT_TRUE(RunningFrom(kestro).empty());
}

}  // namespace

namespace {
// A task Kestro cannot take while it records is answered 0 at once, though
// nobody closes its box: the agent waits for the answer and offers the task
// again every 10 s, so a box that held the answer would hold the agent and
// pile up one more box with each offer.
TEST(AgentAndKestro, ABusyKestroAnswersAtOnceWhileItsBoxWaitsForTheUser) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    const std::string kestro = programFolder(dir);
    fs::copy(KX_BIN_DIR "/Skins", dir / "prog/Skins", fs::copy_options::recursive);
    fs::create_directories(dir / "config/kestro");
    WriteFile(dir / "config/kestro/HKCU.reg",
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Harlun\\Kestro]\n\"DefVideoDevice\"=\"0\"\n");
    // No scripted user: the boxes wait for a person.
    Running k(kestro, {"QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + dir / "config", "KESTRO_CAPTURE_VIRTUAL_ONLY=1",
                       "KX_MIXER=none"},
              dir / "kestro.err");
    kx::sched::Task t;
    t.number = 1;
    t.encoderKind = 1;
    t.mpegKind = 3;
    t.duration = 60;
    t.outputDir = dir / "prog/Videos/";
    const TaskRecord record = kx::sched::ToRecord(t);
    WriteFile(dir / "task.bin", std::string(reinterpret_cast<const char*>(&record), sizeof record));
    auto send = [&](const char* timeout) {
        return RunProcess({kSend, "--wait-mutex", "CORE_INITED", "--timeout", timeout, "--title", "Tovana Capture",
                           "--copydata", dir / "task.bin", "--wparam", "target"},
                          {}, 120);
    };
    auto first = send("60");
    ASSERT_EQ(first.out, "1\n") << first.err << k.Err();
    for (int offer = 0; offer < 2; ++offer) {
        auto again = send("10");
        EXPECT_EQ(again.exitCode, 0) << "no answer while the box is open";
        EXPECT_EQ(again.out, "0\n");
    }
}
}  // namespace
