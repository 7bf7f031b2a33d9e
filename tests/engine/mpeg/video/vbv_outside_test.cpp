// The decoder buffer never runs dry, whatever the source: every MPEG kind
// records fast pans across a scene of hard and easy stretches (12 and 24 px a
// frame) and camera noise through kxharness, and kxvbvcheck follows the video
// stream's buffer (FFmpeg takes the video out of the program streams). Before
// the rate control kept the buffer itself, the DVD kind underflowed about 25
// times on these pans and the 4 Mbit/s elementary stream about 60 times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

namespace {
using namespace kx::test;

const std::string kBin = std::string(KX_BIN_DIR) + "/tools/";

double JsonNumber(const std::string& json, const std::string& key) {
    const auto pos = json.find("\"" + key + "\":");
    return pos == std::string::npos ? -1e18 : std::atof(json.c_str() + pos + key.size() + 3);
}

// A wide still panned across, 720 x 576 a frame, with fresh camera noise.
std::string MakePan(const TempDir& dir, const std::string& name, const std::string& still, int width, int step,
                    int frames) {
    const std::string wide = dir / (name + "-still.yuv"), out = dir / (name + ".yuv");
    auto a = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-y", "-filter_complex", still,
                         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", wide},
                        {}, 120);
    EXPECT_EQ(a.exitCode, 0) << a.err;
    auto b = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                         "yuv420p", "-s", std::to_string(width) + "x576", "-r", "25", "-stream_loop", "-1", "-i", wide,
                         "-vf",
                         "crop=720:576:x='mod(n*" + std::to_string(step) + "\\," + std::to_string(width - 720) +
                             ")':y=0,noise=alls=4:allf=t",
                         "-frames:v", std::to_string(frames), "-f", "rawvideo", "-pix_fmt", "yuv420p", out},
                        {}, 120);
    EXPECT_EQ(b.exitCode, 0) << b.err;
    return out;
}

TEST(VideoBuffer, NoKindUnderflowsOnFastPansOrNoise) {
    if (!CommandExists("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    constexpr int kFrames = 100;
    // Bars and text, a cellular automaton's fine noise, a flat wall, a
    // coarser automaton and a test card side by side.
    const std::string scene =
        "testsrc2=s=720x576:d=0.04,format=yuv420p[a];cellauto=rule=30:s=720x576:full=1,format=yuv420p,"
        "gblur=sigma=0.6[b];color=0x3060a0:s=720x576:d=0.04,format=yuv420p[c];"
        "cellauto=rule=110:s=720x576:full=1,format=yuv420p[d];testsrc=s=720x576:d=0.04,format=yuv420p[e];"
        "[a][b][c][d][e]hstack=5";
    // Ripples finer than a macroblock in luma and colour.
    const std::string ripple =
        "color=gray:s=3200x576:d=0.04,format=yuv444p,geq=lum='128+70*sin(X*0.35)*sin(Y*0.29)+40*sin(X*0.05+Y*0.08)'"
        ":cb='128+60*sin(X*0.1)':cr='128+60*cos(Y*0.07+X*0.02)',format=yuv420p";
    struct Source {
        std::string name, path;
    };
    const std::vector<Source> sources = {
        {"scene pan 12 px", MakePan(dir, "scene12", scene, 3600, 12, kFrames)},
        {"scene pan 24 px", MakePan(dir, "scene24", scene, 3600, 24, kFrames)},
        {"ripple pan 24 px", MakePan(dir, "ripple24", ripple, 3200, 24, kFrames)},
        {"camera noise", "noise"},
    };
    struct Kind {
        const char* kind;
        const char* extra;  // more harness options
        const char* es;     // FFmpeg's elementary stream format, "" when the file is one
    };
    const Kind kinds[] = {
        {"dvd", "", "mpeg2video"},          {"svcd", "", "mpeg2video"},  {"vcd", "", "mpeg1video"},
        {"mpeg1", "", "mpeg1video"},        {"mpeg2", "", "mpeg2video"}, {"es-mpeg2", "--bitrate 4000000", ""},
        {"es-mpeg2", "", ""},               {"es-mpeg1", "--bitrate 1152000", ""}, {"es-mpeg1", "", ""},
    };
    for (const Source& s : sources)
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.kind) + " " + k.extra + " on " + s.name);
            const std::string kind = k.kind;
            const std::string base = dir / (kind + "-out");
            const std::string out = kind == "dvd" ? base : base + (*k.es ? ".mpg" : ".mpv");
            const std::string file = kind == "dvd" ? out + "/DISK_0/VIDEO_TS/VTS_01_1.VOB" : out;
            RunProcess({"/bin/rm", "-rf", out});
            std::vector<std::string> args = {kBin + "kxharness", "encode", "--kind", kind, "--out", out, "--in", s.path,
                                             "--size", "720x576", "--fps", "25", "--frames", std::to_string(kFrames),
                                             "--audio", "none"};
            if (*k.extra) {
                const std::string extra = k.extra;
                args.push_back(extra.substr(0, extra.find(' ')));
                args.push_back(extra.substr(extra.find(' ') + 1));
            }
            auto run = RunProcess(args, {}, 300);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            std::string es = file;
            if (*k.es) {
                es = dir / (kind + ".es");
                auto copy = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-y", "-i", file, "-map",
                                        "0:v", "-c", "copy", "-f", k.es, es},
                                       {}, 120);
                ASSERT_EQ(copy.exitCode, 0) << copy.err;
            }
            auto vbv = RunProcess({kBin + "kxvbvcheck", es});
            EXPECT_EQ(vbv.exitCode, 0) << vbv.out << vbv.err;
            EXPECT_EQ(JsonNumber(vbv.out, "underflows"), 0) << vbv.out;
            EXPECT_EQ(JsonNumber(vbv.out, "pictures"), kFrames) << vbv.out;
        }
}

}  // namespace
