// The harness's command line, read once for every kind.
#pragma once
#include "tools/json_text.h"
#include <cstdint>
#include <string>

namespace kx::harness {

struct Options {
    // standard: "pal" or "ntsc" once parsed: --standard, else the one --fps
    // implies, else PAL (see ResolveStandard).
    std::string kind, out, in = "noise", pixfmt = "yv12", audio = "sine", standard,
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

// The television standard a frame rate belongs to: "pal" for 25, "ntsc" for
// 29.97 and 23.976 (within 0.01); "" for any other rate.
std::string StandardOfRate(double fps);
// The kinds whose encoder codes 25 (PAL) or 29.97 and 23.976 (NTSC) frames a
// second only and paces any other source to that rate, losing frames.
bool CodesStandardRatesOnly(const std::string& kind);
// Settles o->standard after parsing: the standard --fps implies when
// --standard is not given (else PAL); a --standard that contradicts --fps, or
// for CodesStandardRatesOnly kinds a rate neither standard codes, is refused
// with a message on stderr (false). `fpsText`: --fps as given.
bool ResolveStandard(Options* o, const std::string& fpsText);

// "X:Y", two whole numbers from 1 to 9999: the shape the source is shown at.
bool AspectOf(const std::string& s, int32_t* x, int32_t* y);

// Frames a run feeds: --frames, or --seconds at the rate (0: none).
long long FramesToFeed(const Options& o, double fps);

// Text in a JSON string.
using kx::tools::JsonEscape;

// Reads argv[2...]; on a bad option prints why and answers false.
bool ParseOptions(int argc, char** argv, Options* o);

}  // namespace kx::harness
