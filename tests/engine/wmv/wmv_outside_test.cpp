// Windows Media recordings through kxharness (the encode pipeline, the
// writer and our runtime), checked by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using kx::test::FindProgram;
using kx::test::RunProcess;

const std::string kHarness = std::string(KX_BIN_DIR) + "/tools/kxharness";

struct HarnessRun {
    kx::test::ProcessResult r;
    long long Value(const std::string& key) const {
        const size_t at = r.out.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::atoll(r.out.c_str() + at + key.size() + 3);
    }
    std::vector<std::string> Parts() const {
        std::vector<std::string> parts;
        size_t at = r.out.find("\"parts\":[");
        if (at == std::string::npos) return parts;
        at += 9;
        while (r.out[at] == '"') {
            const size_t end = r.out.find('"', at + 1);
            parts.push_back(r.out.substr(at + 1, end - at - 1));
            at = end + 1;
            if (r.out[at] == ',') ++at;
        }
        return parts;
    }
};

HarnessRun Harness(const std::string& out, std::vector<std::string> args) {
    std::vector<std::string> argv{kHarness, "encode", "--kind", "wmv", "--out", out};
    argv.insert(argv.end(), args.begin(), args.end());
    return HarnessRun{RunProcess(argv, {}, 300)};
}

// key=value lines of ffprobe for one stream or the format.
std::map<std::string, std::string> Probe(const std::string& file, const std::string& select,
                                         const std::string& entries) {
    std::vector<std::string> argv{FindProgram("ffprobe"), "-v", "error"};
    if (!select.empty()) argv.insert(argv.end(), {"-select_streams", select, "-count_frames"});
    argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=nw=1", file});
    std::map<std::string, std::string> m;
    std::istringstream in(RunProcess(argv).out);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

// First time, end (last time plus its duration) and packets of one stream.
// wmav2's first packet primes the decoder and stands before the origin, so a
// sound stream starts where that packet ends.
struct Span {
    double start = 0, end = 0, firstDuration = 0;
    int packets = 0;
};
// When the first sound is heard: the time of the first frame the decoder
// gives out (the first coded frame only primes it and lies before the origin).
double FirstHeard(const std::string& file) {
    auto r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "a:0", "-read_intervals", "%+#4",
                         "-show_entries", "frame=pts_time", "-of", "csv=p=0", file});
    return std::atof(r.out.c_str());
}
// Seconds of sound the decoder gives out.
double DecodedSeconds(const std::string& file, double rate) {
    auto r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "a:0", "-show_frames",
                         "-show_entries", "frame=nb_samples", "-of", "csv=p=0", file});
    std::istringstream in(r.out);
    double samples = 0;
    for (std::string line; std::getline(in, line);) samples += std::atof(line.c_str());
    return samples / rate;
}
Span StreamSpan(const std::string& file, const std::string& select) {
    auto r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", select, "-show_entries",
                         "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    Span s;
    std::istringstream in(r.out);
    double previous = 0;
    for (std::string line; std::getline(in, line);) {
        double pts = 0, dur = 0;
        const int got = std::sscanf(line.c_str(), "%lf,%lf", &pts, &dur);
        if (got < 1) continue;
        // ASF gives pictures no duration: they last until the next one.
        if (got < 2 && s.packets > 0) dur = pts - previous;
        previous = pts;
        if (s.packets++ == 0) {
            s.start = pts;
            s.firstDuration = dur;
        }
        s.end = std::max(s.end, pts + dur);
    }
    return s;
}

// Clean decode: nothing printed at warning level with every check on.
std::string DecodeErrors(const std::string& file) {
    auto r = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-err_detect",
                         "+crccheck+bitstream+buffer+explode", "-guess_layout_max", "0", "-i", file, "-f", "null",
                         "-"});
    return r.err + (r.exitCode == 0 ? "" : "exit " + std::to_string(r.exitCode));
}

TEST(WmvRecording, TenSecondsAtDvdQuality) {
    kx::test::TempDir tmp;
    const std::string file = tmp / "ten.wmv";
    const HarnessRun run = Harness(file, {"--seconds", "10"});
    ASSERT_EQ(run.r.exitCode, 0) << run.r.err << run.r.out;
    EXPECT_EQ(run.Value("frames_in"), 250);
    EXPECT_EQ(run.Value("pictures_out"), 250);
    EXPECT_EQ(Probe(file, "", "format=format_name")["format_name"], "asf");
    auto v = Probe(file, "v", "stream=codec_name,width,height,nb_read_frames");
    EXPECT_EQ(v["codec_name"], "wmv2");
    EXPECT_EQ(v["width"], "720");
    EXPECT_EQ(v["height"], "576");
    EXPECT_EQ(v["nb_read_frames"], "250");
    auto a = Probe(file, "a", "stream=codec_name,sample_rate,channels");
    EXPECT_EQ(a["codec_name"], "wmav2");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(DecodeErrors(file), "");
    const Span vs = StreamSpan(file, "v:0"), as = StreamSpan(file, "a:0");
    EXPECT_NEAR(vs.start, FirstHeard(file), 0.002);  // ASF keeps milliseconds
    EXPECT_NEAR(vs.end, as.end, 0.04 + 2048.0 / 48000 + 0.002);
    EXPECT_NEAR(vs.end - vs.start, 10.0, 0.05);
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    int width, height;
    double fps;    // of the file
    double lead;   // picture start after the sound's
    int lost = 0;  // pictures the capture lost: holes in the file
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WmvProfiles : public ::testing::TestWithParam<Case> {};

TEST_P(WmvProfiles, SizeRateAndSoundInStep) {
    const Case& c = GetParam();
    kx::test::TempDir tmp;
    const std::string file = tmp / "p.wmv";
    std::vector<std::string> args{"--seconds", "4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HarnessRun run = Harness(file, args);
    ASSERT_EQ(run.r.exitCode, 0) << run.r.err << run.r.out;
    auto v = Probe(file, "v", "stream=codec_name,width,height,nb_read_frames");
    EXPECT_EQ(v["codec_name"], "wmv2");
    EXPECT_EQ(std::atoi(v["width"].c_str()), c.width);
    EXPECT_EQ(std::atoi(v["height"].c_str()), c.height);
    const Span vs = StreamSpan(file, "v:0"), as = StreamSpan(file, "a:0");
    // The pictures keep the profile's rate over the whole recording.
    EXPECT_NEAR(std::atoi(v["nb_read_frames"].c_str()), std::round((vs.end - vs.start) * c.fps) - c.lost, 1.5);
    EXPECT_NEAR(vs.end - vs.start, 4.0, 1.0 / c.fps + 0.02);
    EXPECT_NEAR(vs.start - FirstHeard(file), c.lead, 1.0 / c.fps + 0.002);
    // Lost sound is filled with silence: both end together.
    EXPECT_NEAR(vs.end, as.end, 1.0 / c.fps + as.firstDuration + 0.01);
    EXPECT_EQ(DecodeErrors(file), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WmvProfiles,
    ::testing::Values(Case{"Lan100KeepsItsOwnSize", {"--profile", "7", "--size", "352x288"}, 240, 176, 15, 0},
                      Case{"CustomTakesTheJobsSize", {"--profile", "16", "--size", "640x480"}, 640, 480, 25, 0},
                      Case{"PocketPcJittered", {"--profile", "0", "--size", "320x240", "--timing", "jitter"}, 320,
                           240, 25, 0},
                      Case{"Modem", {"--profile", "5"}, 160, 120, 8, 0},
                      Case{"LanWithGaps", {"--profile", "8", "--timing", "gaps"}, 320, 240, 25, 0, 3},
                      Case{"NtscBroadband", {"--profile", "11", "--standard", "ntsc", "--size", "720x480", "--fps",
                                             "30000/1001"}, 640, 480, 30000.0 / 1001, 0},
                      // Sound captured before the first picture is not recorded.
                      Case{"PalSoundFirst", {"--profile", "13", "--timing", "audio-first", "--audio-rate", "44100"},
                           352, 288, 25, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WmvRecording, HigherQualityMakesALargerFile) {
    kx::test::TempDir tmp;
    long long bytes[2] = {};
    const char* qualities[2] = {"95", "20"};
    for (int i = 0; i < 2; ++i) {
        const HarnessRun run = Harness(tmp / (std::string("q") + qualities[i] + ".wmv"),
                                {"--seconds", "2", "--quality", qualities[i], "--in", "motion"});
        ASSERT_EQ(run.r.exitCode, 0) << run.r.err;
        bytes[i] = run.Value("bytes");
    }
    EXPECT_GT(bytes[0], bytes[1] * 3 / 2);
}

TEST(WmvRecording, SplitPartsStandAlone) {
    kx::test::TempDir tmp;
    const HarnessRun run = Harness(tmp / "split.wmv", {"--seconds", "10", "--split-mb", "1", "--quality", "100"});
    ASSERT_EQ(run.r.exitCode, 0) << run.r.err << run.r.out;
    const std::vector<std::string> parts = run.Parts();
    ASSERT_GE(parts.size(), 2u) << run.r.out;
    int frames = 0;
    double seconds = 0;
    for (const std::string& part : parts) {
        auto r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-read_intervals",
                             "%+#1", "-show_entries", "frame=key_frame,pts_time", "-of", "csv=p=0", part});
        double pts = -1;
        int key = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%d,%lf", &key, &pts), 2) << part << r.out;
        EXPECT_EQ(key, 1) << part;
        // Ahead of the first picture lie only the sound frame that primes the
        // decoder and what the previous part left of its last sound frame.
        EXPECT_LT(pts, 0.05 + 2 * 2048.0 / 48000) << part;
        EXPECT_EQ(DecodeErrors(part), "") << part;
        frames += std::atoi(Probe(part, "v", "stream=nb_read_frames")["nb_read_frames"].c_str());
        const Span vs = StreamSpan(part, "v:0");
        // The sound heard first is the first captured for the part, or the
        // rest of the previous part's last sound frame just before it.
        EXPECT_NEAR(vs.start, FirstHeard(part), 2048.0 / 48000 + 0.002) << part;
        seconds += vs.end - vs.start;
    }
    EXPECT_EQ(frames, 250);
    EXPECT_NEAR(seconds, 10.0, 0.05);
}

TEST(WmvRecording, SoundAlone) {
    kx::test::TempDir tmp;
    const std::string file = tmp / "sound.wmv";
    const HarnessRun run = Harness(file, {"--in", "none", "--seconds", "3", "--profile", "8"});
    ASSERT_EQ(run.r.exitCode, 0) << run.r.err << run.r.out;
    EXPECT_EQ(run.Value("pictures_out"), 0);
    auto a = Probe(file, "a", "stream=codec_name,sample_rate,channels");
    EXPECT_EQ(a["codec_name"], "wmav2");
    EXPECT_EQ(a["sample_rate"], "44100");
    // Whole sound frames: the rest of the last one is not coded.
    EXPECT_NEAR(DecodedSeconds(file, 44100), 3.0, 2048.0 / 44100 + 0.01);
    EXPECT_EQ(StreamSpan(file, "v:0").packets, 0);
}

TEST(WmvRecording, UnwritableFolderFailsTheRecording) {
    kx::test::TempDir tmp;
    kx::test::WriteFile(tmp / "file", "x");
    const HarnessRun run = Harness(tmp / "file/out.wmv", {"--seconds", "1"});
    EXPECT_NE(run.r.exitCode, 0);
    EXPECT_FALSE(fs::exists(tmp / "file/out.wmv"));
}

// A full disk (a file-size limit here) ends the recording: the pipeline takes
// no more pictures once the writer has refused one.
TEST(WmvRecording, AFullDiskEndsTheRecording) {
    kx::test::TempDir tmp;
    const std::string file = tmp / "full.wmv";
    HarnessRun run{RunProcess({"/bin/bash", "-c",
                               "trap '' XFSZ; exec prlimit --fsize=300000 \"$0\" encode --kind wmv --out \"$1\" "
                               "--seconds 10",
                               kHarness, file},
                              {}, 300)};
    // The recording stops at the failure, and the run fails naming the reason.
    EXPECT_NE(run.r.exitCode, 0) << run.r.err << run.r.out;
    EXPECT_NE(run.r.out.find(std::strerror(EFBIG)), std::string::npos) << run.r.out;
    EXPECT_GT(run.Value("frames_in"), 0);
    EXPECT_LT(run.Value("frames_in"), 250);
    EXPECT_GT(run.Value("pictures_out"), 0);
    EXPECT_LT(run.Value("pictures_out"), 200);
    EXPECT_LE(fs::file_size(file), 300000u);
}

}  // namespace
