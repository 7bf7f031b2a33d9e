// Every offered compressor through kxharness compress, read back by ffprobe
// and ffmpeg: the FOURCC and codec, a clean decode, the key-frame grid, and
// the picture quality of DIVX at its default rate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using kx::test::FindProgram;
using kx::test::ProcessResult;
using kx::test::RunProcess;
using kx::test::TempDir;

bool HaveTools() { return kx::test::CommandExists("ffmpeg") && kx::test::CommandExists("ffprobe"); }

// Finds "key":" and returns the text up to the next quote. key.size()+4 skips the two quotes
// around the key, the colon and the opening quote, so "fourcc" in {"fourcc":"DIVX"} gives DIVX.
// Returns "" when the key is absent; escaped quotes are not handled.
std::string Field(const std::string& json, const std::string& key) {
    auto pos = json.find("\"" + key + "\":\"");
    if (pos == std::string::npos) return "";
    pos += key.size() + 4;
    return json.substr(pos, json.find('"', pos) - pos);
}

struct Offer {
    std::string fourcc, encoder;
};

// Runs the harness once and keeps one offer per non-empty line of its output, in the order listed.
std::vector<Offer> Offers() {
    ProcessResult r = RunProcess({KX_HARNESS, "codecs"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Offer> offers;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) offers.push_back({Field(line, "fourcc"), Field(line, "encoder")});
    return offers;
}

// What ffprobe calls the stream each encoder writes.
const std::map<std::string, std::string> kCodecName = {
    {"mpeg4", "mpeg4"},     {"msmpeg4", "msmpeg4v3"}, {"msmpeg4v2", "msmpeg4v2"}, {"mjpeg", "mjpeg"},
    {"huffyuv", "huffyuv"}, {"ffv1", "ffv1"},         {"cinepak", "cinepak"},     {"libx264", "h264"},
};

TEST(CompressOutside, OffersOnlyEncodersThisMachineHas) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    ProcessResult list = RunProcess({FindProgram("ffmpeg"), "-hide_banner", "-encoders"});
    ASSERT_EQ(list.exitCode, 0);
    std::set<std::string> listed;
    std::istringstream in(list.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string flags, name;
        // Video encoder lines carry a six-character flag column starting with 'V', followed by the
        // encoder name; other lines fail this check and are skipped.
        if (words >> flags >> name && flags.size() == 6 && flags[0] == 'V') listed.insert(name);
    }
    auto offers = Offers();
    ASSERT_GE(offers.size(), 2u);
    // The first offer must be the uncompressed "DIB " entry. It is left out of the membership loop
    // because it is not an ffmpeg encoder.
    EXPECT_EQ(offers[0].fourcc, "DIB ");
    for (size_t i = 1; i < offers.size(); ++i)
        EXPECT_TRUE(listed.count(offers[i].encoder)) << offers[i].fourcc << " " << offers[i].encoder;
}

TEST(CompressOutside, EveryOfferedFourccWritesAReadableAvi) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    // Twelve frames with a key interval of five, so key frames are needed at least at packets 0, 5
    // and 10.
    const int kFrames = 12, kKey = 5;
    for (const Offer& o : Offers()) {
        if (o.fourcc == "DIB ") continue;
        for (const char* size : {"176x144", "720x576"}) {
            SCOPED_TRACE(o.fourcc + " " + size);
            const std::string out = dir / (o.fourcc + size + ".avi");
            ProcessResult h = RunProcess({KX_HARNESS, "compress", "--fourcc", o.fourcc, "--in", "motion", "--size", size,
                                          "--fps", "25", "--frames", std::to_string(kFrames), "--key",
                                          std::to_string(kKey), "--rate", "1000", "--out", out},
                                         {}, 300);
            ASSERT_EQ(h.exitCode, 0) << h.err;
            ProcessResult p = RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries",
                                          "stream=codec_name,codec_tag_string,width,height", "-of",
                                          "default=nw=1", out});
            // Splits "WxH" at the 'x', so "720x576" gives width "720" and height "576" for the
            // ffprobe comparison.
            const std::string w = std::string(size).substr(0, std::string(size).find('x'));
            const std::string ht = std::string(size).substr(std::string(size).find('x') + 1);
            EXPECT_EQ(p.out, "codec_name=" + kCodecName.at(o.encoder) + "\ncodec_tag_string=" + o.fourcc +
                                 "\nwidth=" + w + "\nheight=" + ht + "\n");
            ProcessResult d = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-err_detect",
                                          "+crccheck+bitstream+buffer+explode", "-i", out, "-f", "null", "-"});
            EXPECT_EQ(d.err, "");
            EXPECT_EQ(d.exitCode, 0);
            ProcessResult k = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                          "-show_entries", "packet=flags", "-of", "csv=p=0", out});
            std::istringstream in(k.out);
            int packets = 0, sinceKey = 0, longest = 0;
            bool firstKey = false;
            for (std::string line; std::getline(in, line);) {
                if (line.empty()) continue;
                const bool key = line.find('K') != std::string::npos;
                if (packets == 0) firstKey = key;
                // sinceKey counts non-key packets since the last key; longest tracks the run
                // length including its key packet. With keys at 0, 5 and 10 among 12 packets, the
                // runs are 5, 5 and 2, so longest is 5, within kKey.
                sinceKey = key ? 0 : sinceKey + 1;
                longest = std::max(longest, sinceKey + 1);
                ++packets;
            }
            EXPECT_EQ(packets, kFrames);
            EXPECT_TRUE(firstKey);
            EXPECT_LE(longest, kKey) << k.out;
        }
    }
}

// Each plane's average PSNR from ffmpeg's psnr filter.
std::map<char, double> PlanePsnr(const std::string& a, const std::string& b, const std::string& size) {
    ProcessResult r = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "info", "-f", "rawvideo", "-pix_fmt",
                                  "yuv420p", "-s", size, "-i", a, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                                  "-i", b, "-lavfi", "psnr", "-f", "null", "-"});
    std::map<char, double> out;
    auto pos = r.err.find("PSNR y:");
    if (pos == std::string::npos) return out;
    std::istringstream in(r.err.substr(pos + 5));
    for (std::string item; in >> item && out.size() < 3;)
        if (item.size() > 2 && item[1] == ':') out[item[0]] = std::atof(item.c_str() + 2);
    return out;
}

TEST(CompressOutside, DivxAtItsDefaultRateKeepsThePicture) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    const std::string src = dir / "src.yuv", avi = dir / "divx.avi", dec = dir / "dec.yuv";
    // 25 frames of a synthetic test pattern written as raw yuv420p, used both as encoder input and
    // as the PSNR reference.
    ProcessResult g = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=720x576:rate=25", "-frames:v", "25", "-pix_fmt", "yuv420p", "-f",
                                  "rawvideo", src});
    ASSERT_EQ(g.exitCode, 0) << g.err;
    ProcessResult h = RunProcess({KX_HARNESS, "compress", "--fourcc", "DIVX", "--in", src, "--size", "720x576",
                                  "--fps", "25", "--frames", "25", "--rate", "1000", "--out", avi});
    ASSERT_EQ(h.exitCode, 0) << h.err;
    ProcessResult d = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-i", avi, "-map", "0:v:0", "-f",
                                  "rawvideo", "-pix_fmt", "yuv420p", dec});
    ASSERT_EQ(d.exitCode, 0) << d.err;
    // Every frame fed comes out.
    EXPECT_EQ(kx::test::ReadFile(dec).size(), kx::test::ReadFile(src).size());
    auto psnr = PlanePsnr(dec, src, "720x576");
    ASSERT_EQ(psnr.size(), 3u);
    // At least 35 dB on each of the three planes at rate 1000.
    for (char plane : {'y', 'u', 'v'}) EXPECT_GE(psnr[plane], 35.0) << plane;
}

}  // namespace
