// The harness's command line, read once for every kind.
#pragma once
#include <string>

namespace kx::harness {

struct Options {
    std::string kind, out, in = "noise", pixfmt = "yv12", audio = "sine", standard = "pal",
                                aspect = "4:3", timing = "exact", recon;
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
};

// "25", "30000/1001".
bool ParseFps(const std::string& s, double* fps);

// Reads argv[2...]; on a bad option prints why and answers false.
bool ParseOptions(int argc, char** argv, Options* o);

}  // namespace kx::harness
