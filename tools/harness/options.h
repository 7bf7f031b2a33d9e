// The harness's command line, read once for every kind.
#pragma once
#include "tools/json_text.h"
#include <cstdint>
#include <string>

namespace kx::harness {

struct Options {
    std::string kind, out, in = "noise", pixfmt = "yv12", audio = "sine", standard = "pal",
                                aspect, timing = "exact", recon;  // aspect empty: AUTO
    int width = 0, height = 0;
    double fps = 0;
    double seconds = 2;
    int frames = -1;
    int audioRate = 48000;
    double audioSeconds = -1;  // sound fed, in seconds of capture time; < 0: until the last picture
    int bitrate = -1;
    int quant = 2;
    int gop = 0;
    bool speed = false;
    int splitMb = 0;
    bool author = false;
    int chapterSeconds = 300;
    int level = -1;
    // RealMedia
    int audience = 8, videoMode = 0, audioMode = 3;
    std::string clipTitle, clipAuthor, clipCopyright, clipComment;
    std::string codec = "DIVX";  // avi: the compressor's FOURCC
};

// The rates the MPEG kinds can code, and the longest group the encoder makes.
constexpr double kMinFps = 23.0;
constexpr double kMaxFps = 60.0;
constexpr int kMaxGop = 64;

// "25", "30000/1001".
bool ParseFps(const std::string& s, double* fps);

// "X:Y", two whole numbers from 1 to 9999: the shape the source is shown at.
bool AspectOf(const std::string& s, int32_t* x, int32_t* y);

// Frames a run feeds: --frames, or --seconds at the rate (0: none).
long long FramesToFeed(const Options& o, double fps);

// Text in a JSON string.
using kx::tools::JsonEscape;

// Reads argv[2...]; on a bad option prints why and answers false.
bool ParseOptions(int argc, char** argv, Options* o);

}  // namespace kx::harness
