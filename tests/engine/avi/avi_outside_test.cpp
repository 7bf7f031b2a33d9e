// AVI recordings made by kxharness (the encode pipeline with the AVI writer,
// fed by a picture and a sound thread) and read by ffprobe and ffmpeg: the
// streams the kind promises, clean decodes, frame counts, sound and picture
// lengths, single-stream files, every offered codec, and split parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "avi_support.h"
#include "testutil.h"

namespace {
using namespace kx::test;
using namespace kx::test::avi;

// The kind's promise for the default recording: 720x576 DIVX at 25 fps and
// 224 kbit/s MP2 at 48 kHz.
TEST(AviOutside, TenSecondsFromTheHarness) {
    TempDir dir;
    const Recording r = Record(dir, "--in noise --seconds 10");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
    const auto s = Streams(r.file);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].at("codec_name"), "mpeg4");
    EXPECT_EQ(s[0].at("codec_tag_string"), "DIVX");
    EXPECT_EQ(s[0].at("width"), "720");
    EXPECT_EQ(s[0].at("height"), "576");
    EXPECT_EQ(s[0].at("r_frame_rate"), "25/1");
    EXPECT_EQ(s[1].at("codec_name"), "mp2");
    EXPECT_EQ(s[1].at("codec_tag_string"), "P[0][0][0]");
    EXPECT_EQ(s[1].at("sample_rate"), "48000");
    EXPECT_EQ(s[1].at("channels"), "2");
    EXPECT_EQ(s[1].at("bit_rate"), "224000");
    EXPECT_EQ(DecodeWarnings(r.file), "");
    ExpectCountsAndLengths(r, 1);
    EXPECT_EQ(r.Number("pictures_out"), 250);
}

struct Variant {
    const char* name;
    const char* options;
    const char* rate;  // r_frame_rate
    int width, height, sampleRate;
    int window;  // frames sound and picture may differ by
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class AviVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(AviVariants, DecodeCleanlyWithMatchingCountsAndLengths) {
    const Variant& v = GetParam();
    TempDir dir;
    const Recording r = Record(dir, std::string("--seconds 4 ") + v.options);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
    const auto s = Streams(r.file);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].at("codec_tag_string"), "DIVX");
    EXPECT_EQ(s[0].at("width"), std::to_string(v.width));
    EXPECT_EQ(s[0].at("height"), std::to_string(v.height));
    EXPECT_EQ(s[0].at("r_frame_rate"), v.rate);
    EXPECT_EQ(s[1].at("sample_rate"), std::to_string(v.sampleRate));
    EXPECT_EQ(DecodeWarnings(r.file), "");
    ExpectCountsAndLengths(r, v.window);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AviVariants,
    ::testing::Values(Variant{"Ntsc", "--standard ntsc", "30000/1001", 720, 480, 48000, 1},
                      Variant{"Cif44k", "--size 352x288 --audio-rate 44100", "25/1", 352, 288, 44100, 1},
                      Variant{"Motion", "--in motion --size 480x576 --bitrate 400", "25/1", 480, 576, 48000, 1},
                      Variant{"Qvga30", "--size 320x240 --fps 30", "30/1", 320, 240, 48000, 1},
                      Variant{"Jitter", "--timing jitter", "25/1", 720, 576, 48000, 1},
                      Variant{"SoundFirst", "--timing audio-first", "25/1", 720, 576, 48000, 1},
                      Variant{"Gaps", "--timing gaps", "25/1", 720, 576, 48000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AviOutside, OneStreamFiles) {
    TempDir dir;
    // Pictures only.
    Recording r = Record(dir, "--seconds 2 --audio none --size 352x288");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
    auto s = Streams(r.file);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].at("codec_type"), "video");
    EXPECT_EQ(DecodeWarnings(r.file), "");
    EXPECT_EQ(CountedFrames(r.file), r.Number("pictures_out"));
    EXPECT_EQ(r.Number("pictures_out"), 50);
    // Sound only: a byte-counted MP2 stream; ffmpeg estimates its duration.
    TempDir dir2;
    r = Record(dir2, "--seconds 2 --in none");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
    s = Streams(r.file);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].at("codec_type"), "audio");
    EXPECT_EQ(s[0].at("codec_name"), "mp2");
    EXPECT_EQ(s[0].at("sample_rate"), "48000");
    EXPECT_EQ(DecodeWarnings(r.file, true), "");
    EXPECT_EQ(r.Number("pictures_out"), 0);
    EXPECT_NEAR(StreamSeconds(r.file, "a:0"), 2.0, 0.05);
}

// Every codec the chooser offers records a short AVI that decodes cleanly
// under its own FOURCC.
TEST(AviOutside, EveryOfferedCodecRecords) {
    const auto offered = OfferedCodecs();
    ASSERT_FALSE(offered.empty());
    for (const std::string& fourcc : offered) {
        if (fourcc == "DIB ") continue;
        SCOPED_TRACE(fourcc);
        TempDir dir;
        const Recording r = Record(dir, "--seconds 1 --size 176x144 --codec " + fourcc);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
        const auto s = Streams(r.file);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].at("codec_tag_string"), fourcc);
        EXPECT_EQ(DecodeWarnings(r.file), "");
        EXPECT_EQ(CountedFrames(r.file), r.Number("pictures_out"));
    }
}

// Split parts: each begins with a key frame, decodes on its own, and the
// parts' frames add up to what was recorded.
TEST(AviOutside, SplitPartsStandAlone) {
    TempDir dir;
    const Recording r = Record(dir, "--seconds 10 --split-mb 2");
    ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
    const auto parts = r.Parts();
    ASSERT_GE(parts.size(), 3u) << r.json;
    int64_t frames = 0;
    for (const std::string& part : parts) {
        SCOPED_TRACE(part);
        EXPECT_EQ(DecodeWarnings(part), "");
        EXPECT_EQ(FirstPictureType(part), "I");
        const int64_t n = CountedFrames(part);
        EXPECT_EQ(n, HeaderFrames(part));
        frames += n;
        const auto s = Streams(part);
        ASSERT_EQ(s.size(), 2u);
        // Each part's sound starts with its first picture and covers every
        // picture; sound captured ahead of the switch (the feeding threads
        // run up to 0.2 s apart) still ends the earlier part.
        const double video = StreamSeconds(part, "v:0"), sound = StreamSeconds(part, "a:0");
        EXPECT_GE(sound, video - 0.04) << "video " << video << " s, sound " << sound << " s";
        EXPECT_LE(sound, video + 0.2 + 0.04) << "video " << video << " s, sound " << sound << " s";
    }
    EXPECT_EQ(frames, r.Number("pictures_out"));
    EXPECT_EQ(frames, r.Number("frames_in"));
}

}  // namespace
