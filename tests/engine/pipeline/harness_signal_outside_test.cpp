// kxharness finishes its recording on SIGTERM, SIGINT and SIGHUP as Kestro
// does: the feeding stops, the files are closed with their index and lengths
// (a DVD authored with --author), the JSON line is printed and the run exits
// with 128 + the signal. Each file is read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

extern char** environ;

namespace {

using namespace kx::test;

const std::string kHarness = std::string(KX_BIN_DIR) + "/tools/kxharness";

long long Size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

double JsonNumber(const std::string& json, const std::string& name) {
    const auto at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return -1;
    return std::atof(json.c_str() + at + name.size() + 3);
}

struct Case {
    const char* name;
    int signal;
    std::vector<std::string> args;  // after "encode --out OUT --seconds 600"
    const char* file;               // what grows and is read back, under OUT ("" for OUT itself)
    double fps;
};

class HarnessSignal : public ::testing::TestWithParam<Case> {};

TEST_P(HarnessSignal, FinishesTheRecordingAndSaysSo) {
    if (!CommandExists("ffprobe") || !CommandExists("ffmpeg")) GTEST_SKIP() << "ffprobe or ffmpeg missing";
    const Case& c = GetParam();
    TempDir dir;
    const std::string out = dir / "out";
    const std::string file = std::string(c.file).empty() ? out : out + "/" + c.file;
    std::vector<std::string> args = {kHarness, "encode", "--out", out, "--seconds", "600"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string stdoutFile = dir / "stdout", stderrFile = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Signalled mid-recording, once the file holds a second or so of it.
    bool grown = false;
    for (int i = 0; i < 3000 && !grown; ++i) {
        grown = Size(file) > 400000;
        if (!grown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(::kill(pid, c.signal), 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string stdoutText = ReadFile(stdoutFile), stderrText = ReadFile(stderrFile);
    ASSERT_TRUE(grown) << "the recording never grew\n" << stderrText;
    ASSERT_TRUE(ended) << "the harness did not end within 120 s of the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << stderrText;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << stderrText;

    // The JSON line, with the signal as its error.
    const char* name = c.signal == SIGTERM ? "SIGTERM" : c.signal == SIGINT ? "SIGINT" : "SIGHUP";
    EXPECT_NE(stdoutText.find(std::string("\"error\":\"stopped by ") + name), std::string::npos) << stdoutText;
    const double framesIn = JsonNumber(stdoutText, "frames_in");
    EXPECT_GT(framesIn, 10) << stdoutText;
    EXPECT_LT(framesIn, 600 * c.fps) << stdoutText;
    // At the close the last picture is shown on to the end of the sound fed,
    // which may run ahead of the pictures by a little: no picture is lost.
    const double picturesOut = JsonNumber(stdoutText, "pictures_out");
    EXPECT_GE(picturesOut, framesIn) << stdoutText;
    EXPECT_LE(picturesOut, framesIn + c.fps) << stdoutText;

    // The file is whole: its length is the recording's, and it decodes cleanly.
    auto probe = RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=nw=1:nk=1", file},
                            {}, 120);
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const double duration = std::atof(probe.out.c_str());
    EXPECT_NEAR(duration, picturesOut / c.fps, 0.6) << file << "\n" << stdoutText;
    auto decode = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, {}, 300);
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    auto frames = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-count_packets",
                              "-show_entries", "stream=nb_read_packets", "-of", "default=nw=1:nk=1", file},
                             {}, 300);
    ASSERT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_NEAR(std::atof(frames.out.c_str()), picturesOut, std::max(3.0, picturesOut * 0.02)) << stdoutText;
}

// A DVD folder stopped by a signal is authored with --author, as at a stop.
TEST(HarnessSignalDvd, SighupAuthorsTheDiscFolder) {
    if (!CommandExists("lsdvd")) GTEST_SKIP() << "lsdvd missing";
    TempDir dir;
    const std::string out = dir / "rec";
    std::vector<std::string> args = {kHarness, "encode", "--kind", "dvd", "--out", out, "--seconds", "600", "--author"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string stdoutFile = dir / "stdout";
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const std::string vob = out + "/DISK_0/VIDEO_TS/VTS_01_1.VOB";
    for (int i = 0; i < 3000 && Size(vob) < 1000000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
    const std::string json = ReadFile(stdoutFile);
    EXPECT_NE(json.find("\"error\":\"stopped by SIGHUP\""), std::string::npos) << json;
    const double seconds = JsonNumber(json, "frames_in") / 25.0;
    EXPECT_GT(seconds, 0.5) << json;
    for (const char* f : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP"})
        EXPECT_GT(Size(out + "/DISK_0/VIDEO_TS/" + f), 0) << f;
    auto l = RunProcess({FindProgram("lsdvd"), out + "/DISK_0"}, {}, 120);
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_NE(l.out.find("Title: 01"), std::string::npos) << l.out;
    EXPECT_EQ(l.err.find("CHECK_VALUE failed"), std::string::npos) << l.err;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HarnessSignal,
    ::testing::Values(
        // The report's run: an AVI with RIFF size 0, no frame count and no index.
        Case{"AviSigterm", SIGTERM, {"--kind", "avi", "--size", "352x288"}, "", 25},
        Case{"AviSigint", SIGINT, {"--kind", "avi", "--size", "352x288"}, "", 25},
        Case{"AviSighup", SIGHUP, {"--kind", "avi", "--size", "352x288"}, "", 25},
        // Its header said 0.043 s.
        Case{"WmvSigterm", SIGTERM, {"--kind", "wmv", "--profile", "16", "--size", "352x288"}, "", 25},
        // Its header said 3600 s.
        Case{"RealMediaSigint", SIGINT, {"--kind", "rm", "--size", "352x288"}, "", 25},
        // The MPEG kinds run in kxharness itself, not kxharness-full.
        Case{"VcdSighup", SIGHUP, {"--kind", "vcd"}, "", 25},
        Case{"DvdSigterm", SIGTERM, {"--kind", "dvd"}, "DISK_0/VIDEO_TS/VTS_01_1.VOB", 25}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
