// kxharness runs the MPEG recordings with the MPEG job alone linked in and
// hands every other command to kxharness-full: both answer every command line
// alike, byte for byte in the files they write.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using namespace kx::test;

const std::string kThin = std::string(KX_BIN_DIR) + "/tools/kxharness";
const std::string kFull = std::string(KX_BIN_DIR) + "/tools/kxharness-full";

// The JSON line without the times and the addresses libraries print.
std::string Steady(std::string s) {
    s = std::regex_replace(s, std::regex("\"[a-z_]*(cpu|wall)_seconds\":[0-9.]+,"), "");
    return std::regex_replace(s, std::regex("0x[0-9a-f]+"), "0x");
}

TEST(HarnessDispatch, BothAnswerEveryCommandAlike) {
    TempDir dir;
    WriteFile(dir / "four.yuv", std::string(4 * 32 * 32 * 3 / 2, '\x60') + std::string(100, '\x90'));
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"nonsense"},
        {"encode"},
        {"encode", "--kind", "vcd"},
        {"encode", "--kind", "vcd", "--out", "OUT", "--bogus", "1"},
        {"encode", "--kind", "dvd", "--out", "OUT", "--seconds", "never"},
        {"encode", "--kind", "nope", "--out", "OUT"},
        {"encode", "--kind", "vcd", "--out", "OUT", "--frames", "3"},
        {"encode", "--kind", "svcd", "--out", "OUT", "--frames", "3", "--level", "0"},
        {"encode", "--kind", "dvd", "--out", "OUT", "--frames", "3", "--author"},
        {"encode", "--kind", "mpeg2", "--out", "OUT", "--in", "DIR/four.yuv", "--size", "32x32", "--fps", "25"},
        {"encode", "--kind", "wmv", "--kind", "vcd", "--out", "OUT", "--frames", "1"},
        {"encode", "--kind", "es-mpeg1", "--out", "OUT", "--frames", "3"},
        {"encode", "--kind", "avi", "--out", "OUT", "--frames", "3"},
        {"codecs"},
        {"author", "DIR/none"},
    };
    for (const auto& line : lines) {
        std::string results[2], files[2];
        for (int side = 0; side < 2; ++side) {
            const std::string out = dir / (side ? "full" : "thin");
            std::vector<std::string> argv{side ? kFull : kThin};
            for (std::string a : line) {
                if (a == "OUT") a = out;
                else if (a.rfind("DIR/", 0) == 0) a = dir / a.substr(4);
                argv.push_back(a);
            }
            const ProcessResult r = RunProcess(argv, {}, 120);
            std::string shown = Steady(r.out + "|" + r.err);
            for (size_t at; (at = shown.find(out)) != std::string::npos;) shown.replace(at, out.size(), "OUT");
            results[side] = std::to_string(r.exitCode) + "|" + shown;
            const std::string vob = out + "/DISK_0/VIDEO_TS/VTS_01_1.VOB";
            files[side] = ReadFile(line.size() > 2 && line[2] == "dvd" ? vob : out);
        }
        std::string joined;
        for (const auto& a : line) joined += a + " ";
        EXPECT_EQ(results[0], results[1]) << joined;
        EXPECT_EQ(files[0], files[1]) << joined;
        RunProcess({"/bin/rm", "-rf", dir / "thin", dir / "full"});
    }
}

// What the split is for: a recording loads the sound coders' libraries, and
// none of the user interface, the capture graph or the container muxers.
TEST(HarnessDispatch, MpegRecordingsLoadNeitherQtNorGStreamerNorLibavformat) {
    TempDir dir;
    const ProcessResult r = RunProcess({kThin, "encode", "--kind", "vcd", "--out", dir / "o.mpg", "--frames", "1"},
                                       {"LD_DEBUG=files"}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("libavcodec.so"), std::string::npos) << "the loader's list is missing";
    for (const char* lib : {"libQt6Core", "libgstreamer", "libavformat", "libkxplatform"})
        EXPECT_EQ(r.err.find(lib), std::string::npos) << lib;
}

}  // namespace

namespace {

// Level 4 is the SSE2 forms alone, which the benchmarks compare with.
TEST(HarnessLevels, TakesEveryLevelTheEngineOffers) {
    TempDir dir;
    for (const char* level : {"0", "3", "4"}) {
        SCOPED_TRACE(level);
        auto r = kx::test::RunProcess({kThin, "encode", "--kind", "es-mpeg2", "--out", dir / "l.m2v", "--frames", "3",
                                       "--level", level},
                                      {}, 120);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\"level\":") + level), std::string::npos) << r.out;
    }
    auto bad = kx::test::RunProcess({kThin, "encode", "--kind", "es-mpeg2", "--out", dir / "l.m2v", "--frames", "3",
                                     "--level", "5"},
                                    {}, 120);
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(bad.err.find("--level"), std::string::npos) << bad.err;
}

}  // namespace
