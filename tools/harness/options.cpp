/*
 * Reads the harness command line into Options, checking each value as it is read. ParseOptions
 * walks the arguments after the command, filling one field per flag through small lambdas that
 * take the next argument, and stops at the first unknown flag or bad value with a message on
 * stderr. Only after every flag is read does ResolveStandard reconcile --standard with the rate
 * --fps gave. AspectOf and FramesToFeed are also used when the pipeline job is built.
 */
#include "tools/harness/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cerrno>
#include <cstdint>

#include "engine/dsp/dsp_level.h"

namespace kx::harness {

bool AspectOf(const std::string& s, int32_t* x, int32_t* y) {
    const size_t colon = s.find(':');
    // The colon may not be first or last, and nine characters at most keep each side within int
    // range, so "9999:9999" passes while ":9" and "16:" fail.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= s.size() || s.size() > 9) return false;
    // A second colon fails here too, because only the first one is skipped.
    for (size_t i = 0; i < s.size(); ++i)
        if (i != colon && (s[i] < '0' || s[i] > '9')) return false;
    // These calls cannot throw: only digits reach them, eight at most.
    const int32_t a = std::stoi(s.substr(0, colon)), b = std::stoi(s.substr(colon + 1));
    if (a < 1 || b < 1) return false;
    if (x) *x = a;
    if (y) *y = b;
    return true;
}

// "30000/1001" gives 30000 over 1001, about 29.97; "25" keeps the divisor at 1; "25/" and "25x"
// fail because text must end right after each number.
bool ParseFps(const std::string& s, double* fps) {
    char* end = nullptr;
    double n = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) return false;
    double d = 1;
    if (*end == '/') {
        const char* p = end + 1;
        d = std::strtod(p, &end);
        if (end == p || d <= 0) return false;
    }
    if (*end) return false;
    *fps = n / d;
    return *fps > 0;
}

std::string StandardOfRate(double fps) {
    // Typed rates such as 29.97 or 23.976 lie well within this tolerance of the exact NTSC
    // fractions, so they count as NTSC.
    constexpr double kTolerance = 0.01;
    if (std::fabs(fps - 25.0) < kTolerance) return "pal";
    if (std::fabs(fps - 30000.0 / 1001) < kTolerance || std::fabs(fps - 24000.0 / 1001) < kTolerance) return "ntsc";
    return "";
}

bool CodesStandardRatesOnly(const std::string& kind) {
    for (const char* k : {"mpeg1", "mpeg2", "nsvcd", "vcd", "svcd", "dvd", "minidvd"})
        if (kind == k) return true;
    return false;
}

bool ResolveStandard(Options* o, const std::string& fpsText) {
    // An fps of 0 means --fps was not given, so no rate can contradict --standard.
    if (o->fps > 0) {
        const std::string implied = StandardOfRate(o->fps);
        if (!o->standard.empty() && !implied.empty() && implied != o->standard) {
            std::fprintf(stderr,
                         "kxharness: --standard %s contradicts --fps %s: %s frames a second is %s "
                         "(25 is PAL; 29.97 and 23.976 are NTSC)\n",
                         o->standard.c_str(), fpsText.c_str(), fpsText.c_str(), implied == "pal" ? "PAL" : "NTSC");
            return false;
        }
        // For example, --fps 30 with --kind vcd is refused here, while with a kind outside the
        // list it passes and the standard falls back to PAL.
        if (implied.empty() && CodesStandardRatesOnly(o->kind)) {
            std::fprintf(stderr,
                         "kxharness: --kind %s codes 25 (PAL), 29.97 or 23.976 (NTSC) frames a second; a source "
                         "at --fps %s would lose or repeat frames\n",
                         o->kind.c_str(), fpsText.c_str());
            return false;
        }
        if (o->standard.empty()) o->standard = implied;
    }
    if (o->standard.empty()) o->standard = "pal";
    return true;
}

long long FramesToFeed(const Options& o, double fps) {
    if (o.frames >= 0) return o.frames;
    // Rounds to the nearest frame: 2 seconds at 29.97 gives 59.94 + 0.5, floored to 60. A result
    // under 1 or absurdly large comes back as 0, which ResolveGeometry refuses.
    const double n = std::floor(o.seconds * fps + 0.5);
    return n >= 1 && n < 1e9 ? static_cast<long long>(n) : 0;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    std::string fpsText;
    // Starts at 2 because argv[1] is the command, such as encode.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value it takes, so the loop resumes at the next flag.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        auto number = [&](int* v) {
            std::string s;
            if (!value(&s)) return false;
            char* end = nullptr;
            errno = 0;
            long n = std::strtol(s.c_str(), &end, 10);
            // strtol answers a long; the extra bounds keep the value within int32 where long is
            // wider.
            if (end == s.c_str() || *end || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
            *v = static_cast<int>(n);
            return true;
        };
        auto real = [&](double* v) {
            std::string s;
            if (!value(&s)) return false;
            char* end = nullptr;
            *v = std::strtod(s.c_str(), &end);
            // Rejects trailing text and also infinity and NaN, which strtod would accept.
            return end != s.c_str() && !*end && std::isfinite(*v);
        };
        std::string s;
        bool ok = true;
        if (a == "--kind") ok = value(&o->kind);
        else if (a == "--out") ok = value(&o->out);
        else if (a == "--in") ok = value(&o->in);
        else if (a == "--pixfmt")
            ok = value(&o->pixfmt) &&
                 (o->pixfmt == "yv12" || o->pixfmt == "yuy2" || o->pixfmt == "rgb24" || o->pixfmt == "rgb32");
        else if (a == "--size")
            ok = value(&s) && std::sscanf(s.c_str(), "%dx%d", &o->width, &o->height) == 2 && o->width > 0 &&
                 o->height > 0;
        else if (a == "--fps") {
            ok = value(&s) && ParseFps(s, &o->fps) && o->fps >= kMinFps && o->fps <= kMaxFps;
            // Kept as typed so ResolveStandard's messages quote the rate as the user wrote it.
            fpsText = s;
        }
        else if (a == "--seconds") ok = real(&o->seconds) && o->seconds > 0;
        else if (a == "--frames") ok = number(&o->frames) && o->frames >= 1;
        else if (a == "--audio") ok = value(&o->audio);
        else if (a == "--audio-seconds") ok = real(&o->audioSeconds) && o->audioSeconds >= 0;
        else if (a == "--audio-rate") ok = number(&o->audioRate) && o->audioRate >= 8000;
        else if (a == "--standard") ok = value(&o->standard) && (o->standard == "pal" || o->standard == "ntsc");
        else if (a == "--aspect") ok = value(&o->aspect) && AspectOf(o->aspect, nullptr, nullptr);
        else if (a == "--bitrate") ok = number(&o->bitrate) && (o->bitrate == -1 || o->bitrate > 0);
        else if (a == "--quant") ok = number(&o->quant);
        else if (a == "--gop") ok = number(&o->gop) && o->gop >= 0 && o->gop <= kMaxGop;
        else if (a == "--speed") o->speed = true;
        else if (a == "--timing")
            ok = value(&o->timing) && (o->timing == "exact" || o->timing == "jitter" || o->timing == "gaps" ||
                                       o->timing == "audio-first");
        else if (a == "--split-mb") ok = number(&o->splitMb) && o->splitMb >= 0;
        else if (a == "--author") o->author = true;
        else if (a == "--chapters") ok = number(&o->chapterSeconds) && o->chapterSeconds >= 0;
        else if (a == "--level") ok = number(&o->level) && o->level >= 0 && o->level <= kx::engine::dsp::kSse2Only;
        else if (a == "--recon") ok = value(&o->recon);
        else if (a == "--audience") ok = number(&o->audience);
        else if (a == "--video-mode") ok = number(&o->videoMode);
        else if (a == "--audio-mode") ok = number(&o->audioMode);
        else if (a == "--clip-title") ok = value(&o->clipTitle);
        else if (a == "--clip-author") ok = value(&o->clipAuthor);
        else if (a == "--clip-copyright") ok = value(&o->clipCopyright);
        else if (a == "--clip-comment") ok = value(&o->clipComment);
        else if (a == "--codec") ok = value(&o->codec) && !o->codec.empty() && o->codec.size() <= 4;
        else {
            std::fprintf(stderr, "kxharness: unknown option %s\n", a.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "kxharness: bad value for %s%s%s\n", a.c_str(), i < argc ? ": " : "",
                         i < argc ? argv[i] : "");
            return false;
        }
    }
    // Run after the loop, so --standard and --fps may come in either order.
    return ResolveStandard(o, fpsText);
}

}  // namespace kx::harness
