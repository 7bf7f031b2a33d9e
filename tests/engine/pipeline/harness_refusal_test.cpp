// kxharness refuses a run that cannot give a picture, and settings the kind
// cannot carry, naming the option; it never answers 0 for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

using namespace kx::test;

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // after "encode --out OUT"
    const char* names;              // what the message must name
};

class HarnessRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(HarnessRefusal, ExitsNonZeroNamingTheOption) {
    TempDir dir;
    WriteFile(dir / "empty.yuv", "");
    WriteFile(dir / "half.yuv", std::string(16 * 16, '\x80'));  // a luma plane, no chroma
    std::vector<std::string> argv = {std::string(KX_BIN_DIR) + "/tools/kxharness", "encode", "--out", dir / "out.mpg"};
    for (std::string a : GetParam().args) {
        if (a.rfind("DIR/", 0) == 0) a = dir / a.substr(4);
        if (a == "DIR") a = dir.path();
        argv.push_back(a);
    }
    auto r = RunProcess(argv, {}, 120);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(GetParam().names), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HarnessRefusal,
    ::testing::Values(
        Refusal{"DevNull", {"--kind", "mpeg2", "--in", "/dev/null", "--size", "16x16", "--fps", "25"}, "--in"},
        Refusal{"Folder", {"--kind", "mpeg2", "--in", "DIR", "--size", "16x16", "--fps", "25"}, "--in"},
        Refusal{"EmptyFile", {"--kind", "es-mpeg2", "--in", "DIR/empty.yuv", "--size", "16x16", "--fps", "25"}, "--in"},
        Refusal{"HalfFrame", {"--kind", "mpeg1", "--in", "DIR/half.yuv", "--size", "16x16", "--fps", "25"}, "--in"},
        Refusal{"NoFrames", {"--kind", "mpeg2", "--frames", "0"}, "--frames"},
        Refusal{"EndlessSeconds", {"--kind", "mpeg2", "--seconds", "inf"}, "--seconds"},
        Refusal{"TinySeconds", {"--kind", "es-mpeg1", "--seconds", "1e-9"}, "--seconds"},
        Refusal{"TinyRate", {"--kind", "mpeg2", "--fps", "1e-9"}, "--fps"},
        Refusal{"HugeRate", {"--kind", "mpeg2", "--fps", "1000"}, "--fps"},
        // The standard follows the rate; one that contradicts it is refused, and
        // the MPEG kinds take no rate that neither standard codes.
        Refusal{"StandardContradictsRate",
                {"--kind", "dvd", "--size", "720x480", "--fps", "30000/1001", "--standard", "pal"},
                "--standard pal contradicts --fps 30000/1001"},
        Refusal{"NtscAtPalRate", {"--kind", "es-mpeg2", "--fps", "25", "--standard", "ntsc"}, "--standard ntsc"},
        Refusal{"RateNeitherStandardCodes", {"--kind", "dvd", "--fps", "30"}, "--fps 30"},
        Refusal{"FieldRateForVcd", {"--kind", "vcd", "--fps", "50"}, "--fps 50"},
        Refusal{"HugeGop", {"--kind", "es-mpeg2", "--gop", "1000000"}, "--gop"},
        Refusal{"ZeroBitrate", {"--kind", "es-mpeg2", "--bitrate", "0"}, "--bitrate"},
        Refusal{"NegativeBitrate", {"--kind", "es-mpeg1", "--bitrate", "-5"}, "--bitrate"},
        Refusal{"BitrateBeyondTheHeader", {"--kind", "es-mpeg2", "--bitrate", "2147483647", "--frames", "2"},
                "--bitrate"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
