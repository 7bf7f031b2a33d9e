// kxharness takes the television standard from the frame rate when --standard
// is not given: an NTSC rate makes an NTSC recording with every frame in it,
// never a PAL one that drops frames. Read back with ffprobe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using namespace kx::test;

const std::string kHarness = std::string(KX_BIN_DIR) + "/tools/kxharness";

long long JsonNumber(const std::string& json, const std::string& name) {
    const auto at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return -1;
    return std::stoll(json.substr(at + name.size() + 3));
}

struct Case {
    const char* name;
    std::vector<std::string> args;  // after "encode --out OUT"
    const char* file;               // under OUT ("" for OUT itself)
    const char* rate;               // ffprobe's r_frame_rate
    const char* height;
    long long frames;
};

class HarnessStandard : public ::testing::TestWithParam<Case> {};

TEST_P(HarnessStandard, RateChoosesTheStandardAndEveryFrameComesOut) {
    if (!CommandExists("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const Case& c = GetParam();
    TempDir dir;
    const std::string out = dir / "out";
    std::vector<std::string> argv = {kHarness, "encode", "--out", out};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProcess(argv, {}, 300);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(JsonNumber(r.out, "frames_in"), c.frames) << r.out;
    EXPECT_EQ(JsonNumber(r.out, "pictures_out"), c.frames) << "no frame dropped or added\n" << r.out;
    const std::string file = std::string(c.file).empty() ? out : out + "/" + c.file;
    auto streams = ProbeStreams(file, "codec_type,r_frame_rate,height");
    bool video = false;
    for (const auto& s : streams) {
        if (s.count("codec_type") == 0 || s.at("codec_type") != "video") continue;
        video = true;
        EXPECT_EQ(s.at("r_frame_rate"), c.rate);
        EXPECT_EQ(s.at("height"), c.height);
    }
    EXPECT_TRUE(video) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HarnessStandard,
    ::testing::Values(
        // The report's run: 29.97 at 720x480 without --standard was written as PAL (60 in, 51 out).
        Case{"DvdAtNtscRate",
             {"--kind", "dvd", "--size", "720x480", "--fps", "30000/1001", "--seconds", "2"},
             "DISK_0/VIDEO_TS/VTS_01_1.VOB", "30000/1001", "480", 60},
        Case{"VcdAtNtscRate", {"--kind", "vcd", "--fps", "29.97", "--frames", "45"}, "", "30000/1001", "240", 45},
        Case{"SvcdAtPalRate", {"--kind", "svcd", "--fps", "25", "--frames", "40"}, "", "25/1", "576", 40},
        Case{"ElementaryAtNtscRate", {"--kind", "es-mpeg2", "--fps", "30000/1001", "--frames", "30"}, "",
             "30000/1001", "480", 30}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
