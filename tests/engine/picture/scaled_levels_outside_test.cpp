// A flat picture keeps its level through every MPEG kind: kxharness records a
// flat 720 x 576 source (luma 16, 128 or 235, chroma 128) at every processor
// level, FFmpeg decodes the recording, and the picture comes out within one
// level of its source in every plane, the same at every level. The VCD and
// MPEG-1 kinds scale the picture with the sinc scaler, which once lost three
// levels to truncation; SVCD scales across only, DVD not at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {
using namespace kx::test;

const std::string kHarness = std::string(KX_BIN_DIR) + "/tools/kxharness";

struct Decoded {
    int w = 0, h = 0;
    std::string frame;  // the middle picture, YUV420P
    std::string error;
};

Decoded Record(const TempDir& dir, const std::string& kind, const std::string& source, int level) {
    Decoded d;
    const bool dvd = kind == "dvd";
    const std::string base = dir / (kind + "-" + std::to_string(level));
    const std::string out = dvd ? base : base + ".mpg";
    const std::string file = dvd ? out + "/DISK_0/VIDEO_TS/VTS_01_1.VOB" : out;
    auto run = RunProcess({kHarness, "encode", "--kind", kind, "--out", out, "--in", source, "--size", "720x576",
                           "--fps", "25", "--frames", "5", "--audio", "none", "--level", std::to_string(level)},
                          {}, 120);
    if (run.exitCode != 0) {
        d.error = "harness: " + run.err;
        return d;
    }
    for (auto& stream : ProbeStreams(file, "codec_type,width,height"))
        if (stream["codec_type"] == "video") {
            d.w = std::atoi(stream["width"].c_str());
            d.h = std::atoi(stream["height"].c_str());
        }
    auto dec = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0",
                           "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                          {}, 120);
    const size_t frameBytes = static_cast<size_t>(d.w) * d.h * 3 / 2;
    if (dec.exitCode != 0 || frameBytes == 0 || dec.out.size() < frameBytes) {
        d.error = "ffmpeg: " + dec.err;
        return d;
    }
    const size_t frames = dec.out.size() / frameBytes;
    d.frame = dec.out.substr(frames / 2 * frameBytes, frameBytes);
    return d;
}

// Samples of the middle half of a plane (clear of any letterbox band and its
// edge) further than one level from `want`, described.
std::string Off(const Decoded& d, int plane, int want) {
    const int w = plane ? d.w / 2 : d.w, h = plane ? d.h / 2 : d.h;
    const size_t at = plane == 0 ? 0 : static_cast<size_t>(d.w) * d.h + (plane - 1) * static_cast<size_t>(w) * h;
    int bad = 0, worst = want;
    for (int y = h / 4; y < h - h / 4; ++y)
        for (int x = w / 4; x < w - w / 4; ++x) {
            const int v = static_cast<uint8_t>(d.frame[at + static_cast<size_t>(y) * w + x]);
            if (std::abs(v - want) > 1) {
                ++bad;
                if (std::abs(v - want) > std::abs(worst - want)) worst = v;
            }
        }
    if (!bad) return "";
    std::ostringstream s;
    s << "plane " << "YUV"[plane] << ": " << bad << " samples off " << want << ", worst " << worst << "; ";
    return s.str();
}

TEST(ScaledLevels, FlatPicturesKeepTheirLevelInEveryKindAtEveryProcessorLevel) {
    if (!CommandExists("ffmpeg") || !CommandExists("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    for (int luma : {16, 128, 235}) {
        // Ten flat I420 frames.
        const size_t ySize = 720 * 576;
        std::string frame(ySize, static_cast<char>(luma));
        frame.append(ySize / 2, static_cast<char>(128));
        std::string frames;
        for (int i = 0; i < 10; ++i) frames += frame;
        const std::string source = dir / ("flat" + std::to_string(luma) + ".yuv");
        WriteFile(source, frames);
        for (const char* kind : {"vcd", "mpeg1", "svcd", "dvd"}) {
            SCOPED_TRACE(std::string(kind) + " luma " + std::to_string(luma));
            std::string first;
            for (int level : {0, 2, 3, 4}) {  // scalar, AVX2 (or SSE2), AVX2, SSE2
                const Decoded d = Record(dir, kind, source, level);
                ASSERT_EQ(d.error, "") << "level " << level;
                EXPECT_EQ(Off(d, 0, luma) + Off(d, 1, 128) + Off(d, 2, 128), "") << "level " << level;
                if (first.empty())
                    first = d.frame;
                else
                    EXPECT_TRUE(d.frame == first) << "level " << level << " differs from level 0";
            }
        }
    }
}

}  // namespace
