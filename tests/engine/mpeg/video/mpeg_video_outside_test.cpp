// Elementary streams from kxharness, read by FFmpeg: stream properties,
// clean decoding, picture order, quality and drift.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using kx::test::RunProcess;
using kx::test::FindProgram;

std::string Harness() {
    char buf[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/')) + "/../bin/tools/kxharness";
}

bool HaveTools() { return kx::test::CommandExists("ffmpeg") && kx::test::CommandExists("ffprobe"); }

std::string Encode(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Harness(), "encode"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunProcess(argv, {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"pictures_out\""), std::string::npos) << r.out;
    return r.out;
}

// A clean decode: nothing printed. FFmpeg's raw-stream reader announces that it
// estimates an MPEG-1 elementary stream's duration from its bit rate; that
// line is about the container, not the stream, and is left out. The stream
// ends with sequence_end_code, which FFmpeg's reader puts into the last
// picture's packet, where its strict mode counts it as bits after the last
// slice: the reader is given the stream without it.
std::string DecodeMessages(const std::string& file) {
    std::string bytes = kx::test::ReadFile(file);
    if (bytes.size() < 4 || bytes.compare(bytes.size() - 4, 4, std::string("\0\0\1\xB7", 4)) != 0)
        return "no sequence_end_code at the end";
    const std::string body = file + ".body";
    kx::test::WriteFile(body, bytes.substr(0, bytes.size() - 4));
    auto r = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-err_detect", "+crccheck+bitstream+buffer+explode",
                         "-f", "mpegvideo", "-i", body, "-f", "null", "-"});
    std::istringstream in(r.err);
    std::string line, rest;
    while (std::getline(in, line))
        if (line.find("Estimating duration from bitrate") == std::string::npos) rest += line + "\n";
    if (r.exitCode != 0) rest += "exit " + std::to_string(r.exitCode);
    return rest;
}

struct Case {
    const char* kind;
    const char* size;
    const char* fps;
    const char* aspect;
};

TEST(MpegVideoOutside, StreamsReportTheirPropertiesAndDecodeCleanly) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    kx::test::TempDir dir;
    const Case cases[] = {
        {"es-mpeg2", "720x576", "25", "4:3"},  {"es-mpeg2", "720x480", "30000/1001", "16:9"},
        {"es-mpeg2", "352x288", "25", "4:3"},  {"es-mpeg2", "480x576", "25", "4:3"},
        {"es-mpeg1", "720x576", "25", "4:3"},  {"es-mpeg1", "720x480", "30000/1001", "4:3"},
        {"es-mpeg1", "352x288", "25", "4:3"},  {"es-mpeg1", "480x576", "25", "4:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.size);
        const std::string out = dir / (std::string(c.kind) + c.size + ".mpv");
        Encode({"--kind", c.kind, "--out", out, "--in", "noise", "--size", c.size, "--fps", c.fps, "--aspect",
                c.aspect, "--frames", "16"});
        auto probe = RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries",
                                 "stream=codec_name,profile,width,height,display_aspect_ratio,r_frame_rate", "-of",
                                 "default=nw=1", out});
        const bool mpeg2 = std::string(c.kind) == "es-mpeg2";
        std::string w(c.size, std::string(c.size).find('x')), h(std::string(c.size).substr(w.size() + 1));
        EXPECT_NE(probe.out.find(mpeg2 ? "codec_name=mpeg2video" : "codec_name=mpeg1video"), std::string::npos);
        EXPECT_NE(probe.out.find("width=" + w + "\n"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("height=" + h + "\n"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find(std::string("r_frame_rate=") + (std::string(c.fps) == "25" ? "25/1" : c.fps)),
                  std::string::npos)
            << probe.out;
        if (mpeg2) {
            EXPECT_NE(probe.out.find("profile=Main"), std::string::npos) << probe.out;
            EXPECT_NE(probe.out.find(std::string("display_aspect_ratio=") + c.aspect), std::string::npos) << probe.out;
        }
        EXPECT_EQ(DecodeMessages(out), "");
    }
}

TEST(MpegVideoOutside, InterlacedSourceReportsItsFieldOrder) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    kx::test::TempDir dir;
    const std::string out = dir / "interlaced.mpv";
    Encode({"--kind", "es-mpeg2", "--out", out, "--in", "interlaced", "--frames", "8"});
    auto probe = RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries", "stream=field_order", "-of",
                             "default=nw=1", out});
    EXPECT_NE(probe.out.find("field_order=tt"), std::string::npos) << probe.out;
    EXPECT_EQ(DecodeMessages(out), "");
}

TEST(MpegVideoOutside, PictureOrderIsIbbp) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    kx::test::TempDir dir;
    const std::string out = dir / "order.mpv";
    Encode({"--kind", "es-mpeg2", "--out", out, "--in", "motion", "--size", "352x288", "--frames", "27"});
    auto r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries", "frame=pict_type", "-of", "csv=p=0", out});
    std::string order;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) order += line[0];
    // 27 frames with a GOP of 12: the first GOP shows 10, the second 12, and the
    // third its I picture with the two B pictures before it, then the last
    // two frames: a B and, as the last frame, a P.
    EXPECT_EQ(order, "IBBPBBPBBPBBIBBPBBPBBPBBIBP");
    EXPECT_EQ(DecodeMessages(out), "");
}

double Psnr(const std::string& raw, const std::string& size, const std::string& coded) {
    auto r = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "info", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-r",
                         "25", "-i", raw, "-i", coded, "-lavfi",
                         "[0]setpts=N/25/TB[a];[1]setpts=N/25/TB[b];[b][a]psnr", "-f", "null", "-"});
    auto pos = r.err.find("average:");
    if (pos == std::string::npos) return 0;
    return std::atof(r.err.c_str() + pos + 8);
}

TEST(MpegVideoOutside, AllIntraAtQualityTwoKeepsFortyDecibels) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    kx::test::TempDir dir;
    // Without a rate target an MPEG-2 stream keeps to its level's 15 Mbit/s,
    // which full-size intra pictures at this quality exceed: its precision is
    // measured at CIF size, where the limit does not bind.
    struct Intra {
        const char* kind;
        const char* size;
    };
    for (const Intra& c : {Intra{"es-mpeg2", "352x288"}, Intra{"es-mpeg1", "720x576"}}) {
        const std::string src = dir / (std::string("src") + c.size + ".yuv"), out = dir / "intra.mpv";
        auto g = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                             std::string("testsrc2=size=") + c.size + ":rate=25,noise=alls=8:allf=t", "-frames:v", "6",
                             "-pix_fmt", "yuv420p", "-f", "rawvideo", src});
        ASSERT_EQ(g.exitCode, 0) << g.err;
        Encode({"--kind", c.kind, "--out", out, "--in", src, "--size", c.size, "--fps", "25", "--gop", "1", "--quant",
                "2"});
        EXPECT_GE(Psnr(src, c.size, out), 40.0) << c.kind;
    }
}

// The encoder's reconstruction of its I and P pictures against FFmpeg's decode.
TEST(MpegVideoOutside, ReconstructionDoesNotDriftFromTheDecoder) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    kx::test::TempDir dir;
    for (const char* kind : {"es-mpeg2", "es-mpeg1"}) {
        SCOPED_TRACE(kind);
        const std::string out = dir / "drift.mpv", recon = dir / "recon.yuv", dec = dir / "dec.yuv";
        Encode({"--kind", kind, "--out", out, "--in", "motion", "--size", "352x288", "--frames", "27", "--gop", "15",
                "--quant", "2", "--recon", recon});
        auto d = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-y", "-idct", "simple", "-i", out, "-vf",
                             "select='not(eq(pict_type\\,B))'", "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                             dec});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        auto r = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                             "352x288", "-i", recon, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "352x288", "-i",
                             dec, "-lavfi", "psnr=stats_file=-", "-f", "null", "-"});
        std::istringstream in(r.out);
        std::string line;
        int frames = 0;
        double first = 0;
        while (std::getline(in, line)) {
            auto pos = line.find("psnr_avg:");
            if (pos == std::string::npos) continue;
            double v = line.compare(pos + 9, 3, "inf") == 0 ? 99.0 : std::atof(line.c_str() + pos + 9);
            EXPECT_GE(v, 50.0) << line;
            if (frames == 0) first = v;
            // No decline across the GOP.
            EXPECT_GE(v, std::min(first, 99.0) - 1.0) << line;
            ++frames;
        }
        EXPECT_EQ(frames, 10);  // GOP 15 of 27 frames: I P P P P, then I P P P and the last frame as P
        // The encoder reconstructs exactly what the decoder shows.
        EXPECT_TRUE(kx::test::ReadFile(recon) == kx::test::ReadFile(dec));
    }
}

double JsonNumber(const std::string& json, const std::string& key) {
    auto pos = json.find("\"" + key + "\":");
    return pos == std::string::npos ? -1 : std::atof(json.c_str() + pos + key.size() + 3);
}

std::vector<double> JsonArray(const std::string& json, const std::string& key) {
    std::vector<double> v;
    auto pos = json.find("\"" + key + "\":[");
    if (pos == std::string::npos) return v;
    std::istringstream in(json.substr(pos + key.size() + 4, json.find(']', pos) - pos - key.size() - 4));
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(std::atof(item.c_str()));
    return v;
}

// Channel rates and rate targets: VCD, SVCD and DVD settings keep their decoder
// buffer, their channel rate, and spend each GOP's share of the bit rate.
TEST(MpegVideoOutside, RateControlKeepsTheBufferAndTheBudget) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    kx::test::TempDir dir;
    struct Rc {
        const char* kind;
        const char* size;
        double bitRate;
        double ceiling;  // bits per second over any second
    };
    const std::string checker = Harness().substr(0, Harness().rfind('/')) + "/kxvbvcheck";
    for (const Rc& c : {Rc{"es-mpeg1", "352x288", 1152000, 1150000}, Rc{"es-mpeg2", "480x576", 2600000, 2700000},
                        Rc{"es-mpeg2", "720x576", 9000000, 9800000}}) {
        SCOPED_TRACE(c.size);
        const std::string out = dir / "rc.mpv";
        Encode({"--kind", c.kind, "--out", out, "--in", "noise", "--size", c.size, "--seconds", "4", "--bitrate",
                std::to_string(static_cast<int>(c.bitRate))});
        auto r = RunProcess({checker, out});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(JsonNumber(r.out, "underflows"), 0) << r.out;
        EXPECT_LE(JsonNumber(r.out, "max_bits_per_second"), c.ceiling) << r.out;
        auto gops = JsonArray(r.out, "gop_bits");
        ASSERT_GE(gops.size(), 5u) << r.out;
        const double target = 12 * c.bitRate / 25;
        // The first GOP shows two pictures fewer; every later one its full share.
        for (size_t g = 1; g < gops.size(); ++g) EXPECT_NEAR(gops[g], target, target * 0.1) << "GOP " << g;
        EXPECT_EQ(DecodeMessages(out), "");
    }
}

// Without a rate target an MPEG-2 stream declares its level's peak rate and
// buffer (main level: 15 Mbit/s, 112 x 16 kbit), and full-size camera noise
// at the finest quality keeps inside them; libmpeg2 follows the whole stream.
TEST(MpegVideoOutside, WithoutATargetPicturesFitTheLevelsBuffer) {
    if (!HaveTools() || !kx::test::CommandExists("mpeg2dec")) GTEST_SKIP() << "ffmpeg or mpeg2dec missing";
    kx::test::TempDir dir;
    const std::string out = dir / "noise.mpv";
    const std::string json = Encode({"--kind", "es-mpeg2", "--out", out, "--in", "noise", "--size", "720x576",
                                     "--frames", "50", "--quant", "2"});
    EXPECT_EQ(JsonNumber(json, "pictures_out"), 50);
    const std::string checker = Harness().substr(0, Harness().rfind('/')) + "/kxvbvcheck";
    auto r = RunProcess({checker, out});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(JsonNumber(r.out, "underflows"), 0) << r.out;
    EXPECT_EQ(JsonNumber(r.out, "bit_rate"), 15000000) << r.out;
    EXPECT_EQ(JsonNumber(r.out, "vbv_bits"), 112 * 16384) << r.out;
    auto lib = RunProcess({FindProgram("mpeg2dec"), "-v", "-o", "null", out});
    EXPECT_EQ((lib.out + lib.err).find("INVALID"), std::string::npos);
    EXPECT_EQ(DecodeMessages(out), "");
}

}  // namespace
