// Recordings cut short by a full disk or a killed process: the finished
// parts stay playable, a DVD's whole VOBUs still become a title, and an
// authoring run that finds the disk full leaves the old IFO files alone.
// The disk is a small tmpfs mounted for the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "dvd_checker.h"
#include "../mpeg/mux/mux_test_media.h"
#include <fcntl.h>
#include <cstring>
#include "testutil.h"

// Passed to posix_spawn so the harness inherits the test's environment.
extern char** environ;

namespace {

using namespace kx::test;
using namespace kx::test::dvd;

const std::string kHarness = std::string(KX_BIN_DIR) + "/tools/kxharness";

// A tmpfs of the given size, mounted while the object lives.
class SmallDisk {
public:
    // why_ holds the skip reason whenever mounting is not possible; mounted_ turns true only after
    // mount succeeds, so the destructor never unmounts a directory that was never mounted.
    explicit SmallDisk(int megabytes) {
        if (::geteuid() != 0) {
            why_ = "mounting a small tmpfs needs root (CI runs as root)";
            return;
        }
        const std::string size = "size=" + std::to_string(megabytes) + "m";
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, size.c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        // MNT_DETACH detaches the mount even while files on it are still open.
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

// GTEST_SKIP returns from the test body, so this has to be used directly in a test and not in a
// helper.
#define NEED_DISK(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << (disk).why()

// Skips the two quotes and the colon around the key, then parses the digits after them: in
// {"frames_in":1200} the key frames_in yields 1200; a missing key yields -1.
long long JsonNumber(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
}

// Parts are looked for from VTS_01_1 to VTS_01_9 and the search stops at the first missing one, so
// a gap ends the list.
std::vector<std::string> Vobs(const std::string& videoTs) {
    std::vector<std::string> out;
    for (int part = 1; part <= 9; ++part) {
        const std::string p = videoTs + "/VTS_01_" + std::to_string(part) + ".VOB";
        if (::access(p.c_str(), F_OK) != 0) break;
        out.push_back(p);
    }
    return out;
}

// A file that cannot be stat'ed counts as size 0, so a missing part reads as empty.
off_t Size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Pictures ffprobe decodes from the title's VOBs played one after another.
long long DecodedFrames(const std::vector<std::string>& vobs, const std::string& scratch) {
    // The parts are joined in order into one scratch file so that ffprobe counts the pictures
    // across the whole title at once.
    std::string all;
    for (const auto& v : vobs) all += ReadFile(v);
    WriteFile(scratch, all);
    auto r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-count_frames",
                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", scratch},
                        {}, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::atoll(r.out.c_str());
}

// What players need of the title left behind: libdvdread, lsdvd and
// dvdauthor open it, and it runs to the last whole VOBU.
void ExpectPlayableTitle(const std::string& disc, const TempDir& scratch) {
    const std::vector<std::string> vobs = Vobs(disc + "/VIDEO_TS");
    ASSERT_FALSE(vobs.empty());
    // A VOB cut inside a 2048-byte sector would leave a partial sector behind.
    for (const auto& v : vobs) EXPECT_EQ(Size(v) % 2048, 0) << v << ": whole sectors only";
    DvdFacts facts = CheckDvdFolder(disc);
    ASSERT_EQ(facts.titles, 1);
    auto lsdvd = RunProcess({FindProgram("lsdvd"), "-x", disc}, {}, 60);
    ASSERT_EQ(lsdvd.exitCode, 0) << lsdvd.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lsdvd.out, m, std::regex(R"(Length: (\d+):(\d+):(\d+)\.(\d+))"))) << lsdvd.out;
    // lsdvd's H:M:S.ms length in seconds: 0:00:12.480 gives 12.48.
    const double length = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
    const long long frames = DecodedFrames(vobs, scratch / "all.vob");
    EXPECT_GT(frames, 0);
    // At 0.04 s per picture, 312 decoded pictures make 12.48 s; the 0.041 tolerance allows about
    // one picture of difference.
    EXPECT_NEAR(length, frames * 0.04, 0.041) << "the title covers every VOBU left";
    std::vector<std::string> argv = {FindProgram("dvdauthor"), "-o", scratch / "chk", "-t"};
    argv.insert(argv.end(), vobs.begin(), vobs.end());
    auto author = RunProcess(argv, {"VIDEO_FORMAT=PAL"}, 300);
    EXPECT_EQ(author.exitCode, 0) << author.err;
    EXPECT_EQ(author.err.find("ERR:"), std::string::npos) << author.err;
}

TEST(CutRecording, DvdSplitThatFillsTheDiskAuthorsItsFinishedPartsAtStop) {
    // An 8 MB disk with 2 MB parts fills up after a few parts, long before 120 s of recording.
    SmallDisk disk(8);
    NEED_DISK(disk);
    TempDir scratch;
    auto r = RunProcess({kHarness, "encode", "--kind", "dvd", "--out", disk / "rec", "--seconds", "120",
                         "--split-mb", "2", "--author"},
                        {}, 600);
    EXPECT_NE(r.exitCode, 0) << "a full disk is no success\n" << r.out;
    EXPECT_NE(r.out.find("\"write_failed\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refuses the data"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(disk / "rec/DISK_0/VIDEO_TS/"), std::string::npos) << "names the folder\n" << r.out;
    // Encoding stopped at the failure instead of running on for two minutes of frames.
    EXPECT_LT(JsonNumber(r.out, "frames_in"), 3000 / 2) << r.out;
    EXPECT_GE(Vobs(disk / "rec/DISK_0/VIDEO_TS").size(), 2u) << "a split recording";
    ExpectPlayableTitle(disk / "rec/DISK_0", scratch);
}

TEST(CutRecording, DvdKilledMidRecordingIsAuthoredAfterwards) {
    SmallDisk disk(64);
    NEED_DISK(disk);
    TempDir scratch;
    const std::string out = disk / "rec";
    std::vector<std::string> args = {kHarness, "encode", "--kind", "dvd", "--out", out,
                                     "--seconds", "600", "--split-mb", "2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The harness's output is thrown away here; the test reads only the files it writes.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Killed once a few parts are on the disk, wherever the writer then is.
    const std::string videoTs = out + "/DISK_0/VIDEO_TS";
    bool grown = false;
    // Polls every 20 ms for up to 6000 rounds, about 120 s, until the third part passes 300000
    // bytes.
    for (int i = 0; i < 6000 && !grown; ++i) {
        grown = Size(videoTs + "/VTS_01_3.VOB") > 300000;
        if (!grown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(grown) << "the recording never reached its third part";
    ASSERT_TRUE(WIFSIGNALED(status));
    // The .nav file beside the first part must already hold data when the process dies, or the
    // later author run would have nothing to build the title from.
    EXPECT_GT(Size(videoTs + "/VTS_01_1.VOB.nav"), 0) << "records reach the disk with their VOBUs";

    auto a = RunProcess({kHarness, "author", out + "/DISK_0"}, {}, 300);
    EXPECT_EQ(a.exitCode, 0) << a.err << a.out;
    EXPECT_NE(a.out.find("\"ok\":true"), std::string::npos) << a.out;
    ExpectPlayableTitle(out + "/DISK_0", scratch);
}

TEST(CutRecording, AuthoringOnAFullDiskKeepsTheOldIfoFiles) {
    SmallDisk disk(6);
    NEED_DISK(disk);
    const std::string disc = disk / "rec/DISK_0";
    auto r = RunProcess({kHarness, "encode", "--kind", "dvd", "--out", disk / "rec", "--seconds", "2"}, {}, 300);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first author run may change the .nav file; writing it back at the next step gives the
    // second run the same input as the first.
    const std::string nav = ReadFile(disc + "/VIDEO_TS/VTS_01_1.VOB.nav");
    auto first = RunProcess({kHarness, "author", disc}, {}, 300);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const char* const kIfos[] = {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP"};
    std::vector<std::string> before;
    for (const char* f : kIfos) before.push_back(ReadFile(disc + "/VIDEO_TS/" + f));
    WriteFile(disc + "/VIDEO_TS/VTS_01_1.VOB.nav", nav);
    {
        // Fill the disk to the last byte.
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(65536, 'x');
        while (filler.write(block.data(), block.size())) filler.flush();
        std::ofstream tail(disk / "filler2", std::ios::binary);
        while (tail.put('x')) tail.flush();
    }
    auto again = RunProcess({kHarness, "author", disc}, {}, 300);
    EXPECT_NE(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("\"ok\":false"), std::string::npos) << again.out;
    // Every IFO and BUP must match its copy from before, and no .kxtmp file may be left beside it.
    for (size_t i = 0; i < std::size(kIfos); ++i) {
        EXPECT_EQ(ReadFile(disc + "/VIDEO_TS/" + kIfos[i]), before[i]) << kIfos[i] << " changed";
        EXPECT_NE(::access((disc + "/VIDEO_TS/" + kIfos[i] + ".kxtmp").c_str(), F_OK), 0);
    }
    EXPECT_EQ(ReadFile(disc + "/VIDEO_TS/VTS_01_1.VOB.nav"), nav) << "kept for the next try";
}

// The other kinds: the recording stops, and every part left decodes.
// The disk holds a few parts; the multiplexer holds about 3 s of pictures
// before a split takes effect.
struct CutCase {
    const char* kind;
    int diskMb;
};
// Each case names an output kind and a tmpfs size in megabytes small enough for a few 1 MB parts.
class CutProgramStream : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutProgramStream, AFullDiskStopsTheRecordingAndLeavesDecodableParts) {
    SmallDisk disk(GetParam().diskMb);
    NEED_DISK(disk);
    auto r = RunProcess({kHarness, "encode", "--kind", GetParam().kind, "--out", disk / "rec.mpg", "--seconds", "300",
                         "--split-mb", "1"},
                        {}, 600);
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\"write_failed\":true"), std::string::npos) << r.out;
    // 300 s at 25 pictures a second is 7500 pictures; the recording must stop before half of them.
    EXPECT_LT(JsonNumber(r.out, "frames_in"), 7500 / 2) << r.out;
    std::smatch m;
    std::string parts = r.out;
    int count = 0;
    // Each quoted path ending in .mpg in the harness output is taken as a part; searching on the
    // suffix moves past the match so every path is checked once.
    while (std::regex_search(parts, m, std::regex(R"re("([^"]+\.mpg)")re"))) {
        ++count;
        const std::string part = m[1];
        EXPECT_GT(Size(part), 0) << part << ": no empty part is left";
        auto d = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-count_frames",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", part},
                            {}, 300);
        EXPECT_EQ(d.exitCode, 0) << part << d.err;
        EXPECT_GT(std::atoll(d.out.c_str()), 0) << part;
        parts = m.suffix();
    }
    EXPECT_GE(count, 2) << r.out;
}

// The test name comes from the kind, for example
// Kinds/CutProgramStream.AFullDiskStopsTheRecordingAndLeavesDecodableParts/vcd.
INSTANTIATE_TEST_SUITE_P(Kinds, CutProgramStream, ::testing::Values(CutCase{"vcd", 3}, CutCase{"mpeg2", 8}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
