// Split recordings of every kind, read back by ffprobe and ffmpeg: a
// continuous tone goes into the parts so that each part's sound starts and
// ends with its pictures (within one sound frame), no part opens with
// silence, the parts' sound adds up to what was recorded (no gap, no
// overlap), and no part runs over its size by more than a second of stream.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using namespace kx::test;

struct SplitKind {
    const char* name;
    std::vector<std::string> args;  // after "encode"; OUT stands for the output
    const char* out;                // the output's name in the test folder
    double seconds;
    int splitMb;  // 0: the kind is never split
};

void PrintTo(const SplitKind& k, std::ostream* os) { *os << k.name; }

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::vector<std::string> Parts(const std::string& json) {
    std::vector<std::string> out;
    const auto at = json.find("\"parts\":[");
    if (at == std::string::npos) return out;
    const std::string list = json.substr(at + 9, json.find(']', at) - at - 9);
    for (size_t q = list.find('"'); q != std::string::npos; q = list.find('"', q + 1)) {
        const size_t e = list.find('"', q + 1);
        out.push_back(list.substr(q + 1, e - q - 1));
        q = e;
    }
    return out;
}

int64_t Number(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
}

// One part as the readers see it.
struct PartView {
    double videoStart = 0, videoEnd = 0;
    double soundStart = 0, soundEnd = 0;
    double block = 0;      // the longest decoded sound frame
    int64_t samples = 0;   // decoded, at 48 kHz
    double leadQuiet = 0;  // seconds of near silence the decoded sound opens with
    int64_t bytes = 0;
};

PartView Read(const std::string& file, double fps) {
    PartView v;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) v.bytes = st.st_size;
    const auto pictures = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=pts_time,duration_time", "-of", "csv=p=0", file},
                                     {}, 600);
    bool first = true;
    for (const std::string& line : Lines(pictures.out)) {
        const double pts = std::atof(line.c_str());
        const auto comma = line.find(',');
        double duration = comma == std::string::npos ? 0 : std::atof(line.c_str() + comma + 1);
        if (duration <= 0) duration = 1 / fps;
        if (line.rfind("N/A", 0) == 0) continue;
        v.videoStart = first ? pts : std::min(v.videoStart, pts);
        v.videoEnd = first ? pts + duration : std::max(v.videoEnd, pts + duration);
        first = false;
    }
    const auto rateOut = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "a:0", "-show_entries",
                                     "stream=sample_rate", "-of", "csv=p=0", file});
    const double rate = std::atof(rateOut.out.c_str());
    const auto frames = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "a:0", "-show_frames",
                                    "-show_entries", "frame=pts_time,nb_samples", "-of", "csv=p=0", file},
                                   {}, 600);
    first = true;
    double end = 0;
    for (const std::string& line : Lines(frames.out)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos || rate <= 0) continue;
        const double n = std::atof(line.c_str() + comma + 1);
        v.block = std::max(v.block, n / rate);
        // A frame the decoder gives out last, without a time, follows the one before.
        const double pts = line.rfind("N/A", 0) == 0 ? end : std::atof(line.c_str());
        if (first) v.soundStart = pts;
        first = false;
        end = pts + n / rate;
    }
    v.soundEnd = end;
    const auto pcm = RunProcess({FindProgram("ffmpeg"), "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                 "48000", "-f", "s16le", "-"},
                                {}, 600);
    v.samples = static_cast<int64_t>(pcm.out.size() / 2);
    int64_t quiet = 0;
    for (; quiet < v.samples; ++quiet) {
        int16_t s;
        std::memcpy(&s, pcm.out.data() + 2 * quiet, 2);
        if (std::abs(s) > 1000) break;  // the tone peaks at 8,000
    }
    v.leadQuiet = quiet / 48000.0;
    return v;
}

class SplitSound : public ::testing::TestWithParam<SplitKind> {};

TEST_P(SplitSound, PartsCarryTheirOwnSoundAndStayNearTheirSize) {
    if (!CommandExists("ffmpeg") || !CommandExists("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    const SplitKind& k = GetParam();
    TempDir dir;
    std::vector<std::string> argv = {std::string(KX_BIN_DIR) + "/tools/kxharness", "encode"};
    for (const std::string& a : k.args) argv.push_back(a == "OUT" ? dir / k.out : a);
    for (const std::string& a : {std::string("--seconds"), std::to_string(k.seconds)}) argv.push_back(a);
    if (k.splitMb) {
        argv.push_back("--split-mb");
        argv.push_back(std::to_string(k.splitMb));
    }
    const ProcessResult r = RunProcess(argv, {}, 900);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> parts = Parts(r.out);
    ASSERT_GE(parts.size(), k.splitMb ? 2u : 1u) << r.out;

    std::vector<PartView> views;
    int64_t bytes = 0, samples = 0;
    for (const std::string& part : parts) {
        views.push_back(Read(part, 25));
        bytes += views.back().bytes;
        samples += views.back().samples;
    }
    const double second = static_cast<double>(bytes) / k.seconds;  // a second of stream
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i]);
        const PartView& v = views[i];
        ASSERT_GT(v.block, 0) << "no sound";
        // A sound frame, and the few milliseconds an MP2 filter bank delays its output.
        const double tolerance = v.block + 0.012;
        EXPECT_NEAR(v.soundStart, v.videoStart, tolerance) << "sound " << v.soundStart << " picture " << v.videoStart;
        EXPECT_NEAR(v.soundEnd, v.videoEnd, tolerance) << "sound " << v.soundEnd << " picture " << v.videoEnd;
        EXPECT_LE(v.leadQuiet, tolerance) << "the part opens with silence";
        if (k.splitMb && i + 1 < parts.size()) {
            EXPECT_LE(static_cast<double>(v.bytes), k.splitMb * 1048576.0 + second)
                << "a second of stream is " << second << " bytes";
        }
    }
    // The parts join: their sound adds up to the recording's, give or take
    // the last frame's rest.
    const double total = static_cast<double>(samples) / 48000;
    EXPECT_NEAR(total, k.seconds, 0.05 * static_cast<double>(parts.size())) << "sound of all parts";
    EXPECT_EQ(Number(r.out, "frames_in"), static_cast<int64_t>(std::lround(k.seconds * 25)));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SplitSound,
    ::testing::Values(
        SplitKind{"avi", {"--kind", "avi", "--out", "OUT", "--in", "noise", "--size", "352x288", "--bitrate", "400"},
                  "rec.avi", 8, 1},
        SplitKind{"wmv", {"--kind", "wmv", "--out", "OUT", "--in", "noise", "--size", "352x288", "--quality", "100"},
                  "rec.wmv", 8, 1},
        SplitKind{"mpeg2", {"--kind", "mpeg2", "--out", "OUT", "--in", "noise"}, "rec.mpg", 10, 3},
        SplitKind{"vcd", {"--kind", "vcd", "--out", "OUT", "--in", "noise"}, "rec.mpg", 14, 1},
        SplitKind{"dvd", {"--kind", "dvd", "--out", "OUT", "--in", "noise"}, "dvd", 10, 3},
        SplitKind{"rm", {"--kind", "rm", "--out", "OUT", "--in", "noise", "--size", "352x288"}, "rec.rm", 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
