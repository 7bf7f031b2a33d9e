// The real Kestro with the real packages, each run in a program folder of its
// own, on the X server of the test run. The scripted user reads the windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestro_run.h"
#include "testutil.h"

extern char** environ;

namespace {
using namespace kestrorun;
using kx::test::ReadFile;
using kx::test::RunProcess;
using kx::test::TempDir;
using kx::test::WriteFile;
namespace fs = std::filesystem;

TEST(Kestro, AFreshStartShowsTheMainWindowKeepsItsSettingsAndEndsWhenClosed) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    auto kestro = programFolder(dir);
    auto r = RunProcess({kestro},
                        environment(dir, "wait MainWnd\nget MainWnd Caption\nget MainWnd Visible\nclose MainWnd\n"),
                        kGuardSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "ui-script: get MainWnd Caption = Tovana Capture")) << r.err;
    EXPECT_TRUE(contains(r.err, "ui-script: get MainWnd Visible = 1")) << r.err;
    EXPECT_TRUE(contains(r.err, "ui-script: 4 ok close MainWnd")) << r.err;

    std::string hive = ReadFile(dir / "config/kestro/HKCU.reg");
    std::string prog = dir / "prog/";
    for (const std::string& value : {std::string("\"Skin\"=\"0\""), std::string("\"EncordFormat\"=\"8\""),
                                     "\"CaptureDir\"=\"" + prog + "Videos/\"",
                                     "\"SnapshotDir\"=\"" + prog + "Photos/\""})
        EXPECT_TRUE(contains(hive, value)) << value << "\n" << hive;
}

TEST(Kestro, ASecondStartEndsWithoutAWindowAlsoWhenTheFirstIsStopped) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    auto kestro = programFolder(dir);
    Running first(kestro, environment(dir, "wait MainWnd\n"), dir / "first.err");
    ASSERT_GT(first.Pid(), 0);
    ASSERT_TRUE(first.Said("ui-script: 1 ok wait MainWnd")) << first.Err();

    // A second start makes no application at all: its scripted user never starts.
    auto env = environment(dir, "wait MainWnd\n");
    auto second = RunProcess({kestro}, env, kGuardSeconds);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_FALSE(contains(second.err, "ui-script")) << second.err;

    // A first instance that does not answer holds the second only for a moment.
    ASSERT_EQ(kill(first.Pid(), SIGSTOP), 0);
    second = RunProcess({kestro}, env, kGuardSeconds);
    kill(first.Pid(), SIGCONT);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_FALSE(contains(second.err, "ui-script")) << second.err;

    auto closed = RunProcess({KX_BIN_DIR "/tools/kxsend", "--title", "Tovana Capture", "--message", "16"},
                             env, kGuardSeconds);
    EXPECT_EQ(closed.exitCode, 0) << closed.err;
    EXPECT_EQ(first.Exit(), 0) << first.Err();

    // Once the first has ended, a start is a first start again.
    auto again = RunProcess({kestro}, environment(dir, "wait MainWnd\nclose MainWnd\n"), kGuardSeconds);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "ui-script: 2 ok close MainWnd")) << again.err;
}

TEST(Kestro, WithoutTheCaptureEngineTheStartSaysAComponentIsLost) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    auto kestro = programFolder(dir, {"KxCaptureEngine.so"});
    auto r = RunProcess({kestro}, environment(dir, "wait MainWnd\n"), kGuardSeconds);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Component lost !\nTo fix this problem, Please reinstall it.")) << r.err;
    // The box that tells it (the video window made the application already),
    // and no main window.
    EXPECT_TRUE(contains(r.err, "ui-script: box Kestro | Component lost !")) << r.err;
    EXPECT_FALSE(contains(r.err, "ok wait MainWnd")) << r.err;
}

TEST(Kestro, AnUnwritableRegistryIsToldAndTheStartEnds) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    auto kestro = programFolder(dir);
    auto env = environment(dir, "wait MainWnd\n");
    WriteFile(dir / "config/kestro", "a file where the settings folder belongs");
    auto r = RunProcess({kestro}, env, kGuardSeconds);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The built-in text, in code page 936: the language file is read only later.
    const std::string registryText = "\xCE\xDE\xB7\xA8\xB6\xC1\xC8\xA1\xCF\xB5\xCD\xB3\xD7\xA2\xB2\xE1\xB1\xED !";
    EXPECT_TRUE(contains(r.err, registryText)) << r.err;
    // No window, but the box: the program made its application object first.
    EXPECT_TRUE(contains(r.err, "ui-script: box Kestro | ")) << r.err;
    EXPECT_FALSE(contains(r.err, "ui-script: 1 ok")) << "no window: " << r.err;
}

// The main window scrolls the device's name through the task bar's text; the
// burner's boxes, shown while it scrolls, are titled with the application's
// title, never with a piece of the scrolling text.
TEST(Kestro, TheBurnersBoxesAreTitledWithTheApplicationsTitle) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    auto kestro = skinnedProgram(dir, "0");
    fs::create_directories(dir / "empty");  // a DVD folder without files: the burner refuses it
    const std::string script = "wait MainWnd\n"
                               "sleep 1000\n"
                               "click MainWnd.BurnBM\n"
                               "wait Burn\n"
                               "folder " + (dir / "empty") + "\n"
                               "menu Burn.ToolBarMenu BurnDVDMenu\n"
                               "choose Burn.BurnDevice =z::Kestro image recorder\n"
                               "click Burn.StartButton\n"
                               "wait Burn\n"
                               "close Burn\n"
                               "close MainWnd\n";
    auto env = virtualEnvironment(dir, script);
    env.push_back("KX_BURN_IMAGE=" + (dir / "disc.iso"));
    auto r = RunProcess({kestro}, env, kGuardSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(contains(r.err, "ui-script: 8 ok click Burn.StartButton")) << r.err;
    EXPECT_TRUE(contains(r.err, "ui-script: done")) << r.err;
    size_t boxes = 0;
    for (size_t at = r.err.find("ui-script: box "); at != std::string::npos; at = r.err.find("ui-script: box ", at + 1)) {
        ++boxes;
        EXPECT_EQ(r.err.compare(at, 38, "ui-script: box Tovana Video Capture | "), 0)
            << r.err.substr(at, r.err.find('\n', at) - at);
    }
    EXPECT_GE(boxes, 1u) << "the burner refused the empty folder: " << r.err;
}

}  // namespace
