// Whole MPEG recordings made by kxharness (the encode pipeline fed by a video
// and a sound thread) and read by outside tools: stream properties, clean
// decode, time stamps, start of sound and picture, channel rates, the system
// layer, and split parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mpeg/video/mpeg_video_params.h"
#include "tests/engine/support/ps_checker.h"
#include "testutil.h"

namespace {
using namespace kx::test;

struct KindCase {
    const char* kind;
    const char* codec;
    int width, height;
    const char* dar;  // "" for MPEG-1 (pel aspect)
    const char* audioCodec;
    int sampleRate;
    int packSize;
    bool mpeg2, vcd;
    double maxVideoBitsPerSecond;  // 0: no channel
    const char* extra;             // more harness options
};

const KindCase kKinds[] = {
    {"mpeg1", "mpeg1video", 352, 288, "", "mp2", 48000, 2048, false, false, 0, "--size 352x288 --quant 4"},
    {"mpeg2", "mpeg2video", 720, 576, "4:3", "mp2", 48000, 2048, true, false, 9800000, ""},
    {"nsvcd", "mpeg1video", 352, 288, "", "mp2", 44100, 2324, false, true, 1150000, ""},
    {"vcd", "mpeg1video", 352, 288, "", "mp2", 44100, 2324, false, true, 1150000, ""},
    {"svcd", "mpeg2video", 480, 576, "4:3", "mp2", 44100, 2324, true, false, 2500000, ""},
    {"dvd", "mpeg2video", 720, 576, "4:3", "ac3", 48000, 2048, true, false, 9800000, ""},
    {"minidvd", "mpeg2video", 720, 576, "16:9", "ac3", 48000, 2048, true, false, 9800000, "--aspect 16:9"},
};

void PrintTo(const KindCase& k, std::ostream* os) { *os << k.kind; }

const KindCase& Kind(const std::string& name) {
    for (const KindCase& k : kKinds)
        if (name == k.kind) return k;
    return kKinds[0];
}

bool IsDvd(const std::string& kind) { return kind == "dvd" || kind == "minidvd"; }

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

// Runs kxharness; answers the first output file and the JSON line.
struct Recording {
    std::string file, json;
    int exitCode = -1;
    std::string err;
    int64_t Number(const std::string& key) const {
        const auto at = json.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
    }
};

Recording Record(const TempDir& dir, const std::string& kind, const std::string& options) {
    Recording r;
    const std::string out = IsDvd(kind) ? dir / "disc" : dir / "rec.mpg";
    std::vector<std::string> argv = {std::string(KX_BIN_DIR) + "/tools/kxharness", "encode", "--kind", kind, "--out", out};
    for (const auto& w : Words(options)) argv.push_back(w);
    auto p = RunProcess(argv, {}, 300);
    r.exitCode = p.exitCode;
    r.json = p.out;
    r.err = p.err;
    r.file = IsDvd(kind) ? out + "/DISK_0/VIDEO_TS/VTS_01_1.VOB" : out;
    return r;
}

std::vector<std::map<std::string, std::string>> Streams(const std::string& file) {
    auto all = kx::test::ProbeStreams(file,
                                      "codec_type,codec_name,width,height,display_aspect_ratio,r_frame_rate,sample_rate,"
                                      "channels,start_time");
    std::vector<std::map<std::string, std::string>> out;
    for (auto& m : all)
        if (m["codec_type"] != "data") out.push_back(std::move(m));  // DVD navigation packs
    return out;
}

struct Packet {
    int64_t pts = -1, dts = -1;
    bool key = false;
};

std::vector<Packet> Packets(const std::string& file, const char* stream) {
    auto p = RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                         "packet=pts,dts,flags", "-of", "csv=p=0", file});
    std::vector<Packet> out;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);) {
        Packet k;
        std::istringstream f(line);
        std::string pts, dts, flags;
        std::getline(f, pts, ',');
        std::getline(f, dts, ',');
        std::getline(f, flags, ',');
        k.pts = pts == "N/A" || pts.empty() ? -1 : std::atoll(pts.c_str());
        k.dts = dts == "N/A" || dts.empty() ? -1 : std::atoll(dts.c_str());
        k.key = flags.find('K') != std::string::npos;
        out.push_back(k);
    }
    return out;
}

std::string DecodeWarnings(const std::string& file) {
    auto p = RunProcess({"/usr/bin/ffmpeg", "-v", "warning", "-err_detect", "+crccheck+bitstream+buffer+explode", "-i",
                         file, "-f", "null", "-"},
                        {}, 120);
    if (p.exitCode != 0) return "exit " + std::to_string(p.exitCode) + ": " + p.err;
    // A DVD VOB opens with its navigation packs, a stream without time stamps.
    const std::string nav = "start time for stream 0 is not set in estimate_timings_from_pts\n";
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".VOB") == 0) {
        for (size_t at; (at = p.err.find(nav)) != std::string::npos;) {
            const size_t begin = p.err.rfind('\n', at);
            p.err.erase(begin == std::string::npos ? 0 : begin + 1, at + nav.size() - (begin == std::string::npos ? 0 : begin + 1));
        }
    }
    return p.err;
}

// Time stamps: the video stamps on the frame grid; the sound stamps continuous.
void CheckStamps(const std::string& file, const KindCase& k) {
    const int64_t frame = 3600;  // 25 fps at 90 kHz
    auto video = Packets(file, "v:0");
    ASSERT_GT(video.size(), 10u);
    // A picture whose packet carries no stamps gets none from the reader:
    // its neighbours' stamps still place it on the grid.
    std::set<int64_t> shown;
    int64_t firstDts = -1, firstPts = -1;
    size_t firstDtsAt = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const Packet& p = video[i];
        if (p.dts >= 0) {
            if (firstDts < 0) {
                firstDts = p.dts;
                firstDtsAt = i;
            }
            EXPECT_EQ(p.dts - firstDts, static_cast<int64_t>(i - firstDtsAt) * frame) << "DTS at packet " << i;
        }
        if (p.pts < 0) continue;
        if (firstPts < 0) firstPts = p.pts;
        if (p.dts >= 0) {
            // The last frames are coded when the recording ends, the last of
            // them as an anchor with fewer B pictures before it: it leads by
            // one or two frames.
            const int64_t lead = p.pts - p.dts;
            const bool endAnchor = i + 3 >= video.size() && (lead == frame || lead == 2 * frame);
            EXPECT_TRUE(lead == 0 || lead == 3 * frame || (i == 0 && lead == frame) || endAnchor)
                << "PTS-DTS " << lead << " at " << i;
        }
        EXPECT_EQ((p.pts - firstPts) % frame, 0) << i;
        EXPECT_TRUE(shown.insert(p.pts).second) << "PTS repeated at " << i;
    }
    EXPECT_GT(shown.size(), video.size() / 2);
    auto audio = Packets(file, "a:0");
    ASSERT_GT(audio.size(), 10u);
    const double step = std::string(k.audioCodec) == "ac3" ? 2880.0 : 1152.0 * 90000.0 / k.sampleRate;
    for (size_t i = 1; i < audio.size(); ++i) {
        if (audio[i].pts < 0) continue;
        const double expect = audio[0].pts + step * static_cast<double>(i);
        EXPECT_LE(std::fabs(static_cast<double>(audio[i].pts) - expect), 1.5) << "audio frame " << i;
    }
}

// Start: sound and picture start together.
void CheckStart(const std::string& file) {
    auto s = Streams(file);
    ASSERT_EQ(s.size(), 2u);
    const double v = std::atof(s[0]["start_time"].c_str()), a = std::atof(s[1]["start_time"].c_str());
    EXPECT_LE(std::fabs(v - a), 0.04) << "video " << v << " audio " << a;
}

// Channel rate: the video bits of every second stay within the channel.
void CheckRate(const std::string& file, const KindCase& k) {
    auto p = RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                         "-of", "csv=p=0", file});
    std::vector<int64_t> sizes;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) sizes.push_back(std::atoll(line.c_str()));
    // The decoder buffer over the elementary stream, with the encoder's checker.
    const std::string es = file + ".es";
    auto copy = RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:v", "-c", "copy", "-f",
                            k.mpeg2 ? "mpeg2video" : "mpeg1video", es});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    auto vbv = RunProcess({std::string(KX_BIN_DIR) + "/tools/kxvbvcheck", es});
    EXPECT_EQ(vbv.exitCode, 0) << vbv.out << vbv.err;
    if (k.maxVideoBitsPerSecond == 0) return;
    int64_t window = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        window += sizes[i];
        if (i >= 25) window -= sizes[i - 25];
        if (i < 24) continue;
        EXPECT_LE(window * 8, k.maxVideoBitsPerSecond) << "second ending at picture " << i;
    }
}

// The system layer, read by our own checker. A later part of a split begins
// where the clock of the part before stopped: no start offset applies. The VOB
// files of one DVD title continue each other: only the title's last one ends
// with the program end code.
void CheckSystemLayer(const std::string& file, const KindCase& k, bool laterPart = false,
                      bool endsTitle = true) {
    PsCheckOptions o;
    o.expectEndCode = endsTitle;
    o.packSize = static_cast<uint32_t>(k.packSize);
    o.mpeg2 = k.mpeg2;
    o.videoBufferBytes = k.mpeg2 ? 232 * 1024 : k.vcd ? 46 * 1024 : kx::engine::kMpeg1OpenVbvBytes;
    o.audioBufferBytes = 4096;
    o.ac3BufferBytes = 58 * 1024;
    o.maxZeroTail = k.vcd ? 20 : 0;
    // The multiplexer's start delay of the type (90 kHz).
    o.minStartOffset = laterPart ? 0 : k.packSize == 2324 && k.mpeg2 ? 39876 : k.mpeg2 ? 17044 : 28750;
    PsReport r = CheckProgramStreamFile(file, o);
    EXPECT_TRUE(r.ok()) << file << ": " << r.Summary();
    EXPECT_EQ(r.lateUnits, 0u) << file;
}

// Seconds recorded per kind: short in CI; KX_WHOLE_JOB_SECONDS=20 for the full check.
int JobSeconds() {
    const char* s = std::getenv("KX_WHOLE_JOB_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 4;
}

class WholeJob : public ::testing::TestWithParam<KindCase> {};

TEST_P(WholeJob, RecordingPassesTheOutsideReaders) {
    const KindCase& k = GetParam();
    TempDir dir;
    const int seconds = JobSeconds();
    Recording r = Record(dir, k.kind, "--seconds " + std::to_string(seconds) + " --timing jitter " + k.extra);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.Number("frames_in"), 25 * seconds);

    // Stream properties as ffprobe reads them.
    auto s = Streams(r.file);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0]["codec_name"], k.codec);
    EXPECT_EQ(std::atoi(s[0]["width"].c_str()), k.width);
    EXPECT_EQ(std::atoi(s[0]["height"].c_str()), k.height);
    EXPECT_EQ(s[0]["r_frame_rate"], "25/1");
    if (*k.dar) {
        EXPECT_EQ(s[0]["display_aspect_ratio"], k.dar);
    }
    EXPECT_EQ(s[1]["codec_name"], k.audioCodec);
    EXPECT_EQ(std::atoi(s[1]["sample_rate"].c_str()), k.sampleRate);
    EXPECT_EQ(s[1]["channels"], "2");
    // A clean decode, then stamps, start, rate and system layer.
    EXPECT_EQ(DecodeWarnings(r.file), "");
    CheckStamps(r.file, k);
    CheckStart(r.file);
    CheckRate(r.file, k);
    CheckSystemLayer(r.file, k);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WholeJob, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.kind); });

// The plain MPEG-1 kind at full size and the finest quality has no rate
// target: tens of Mbit/s, pictures of hundreds of KiB. The stream declares a
// decoder buffer that holds them, and the multiplexer keeps to it.
TEST(FullSizeMpeg1, FinestQualityKeepsToTheDeclaredBuffer) {
    TempDir dir;
    const KindCase k{"mpeg1", "mpeg1video", 720, 576, "", "mp2", 48000, 2048, false, false, 0, ""};
    Recording r = Record(dir, "mpeg1", "--seconds 2 --size 720x576 --quant 2 --timing jitter");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto s = Streams(r.file);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0]["codec_name"], k.codec);
    EXPECT_EQ(std::atoi(s[0]["width"].c_str()), 720);
    EXPECT_EQ(std::atoi(s[0]["height"].c_str()), 576);
    EXPECT_EQ(s[0]["r_frame_rate"], "25/1");
    EXPECT_EQ(s[1]["codec_name"], k.audioCodec);
    EXPECT_EQ(DecodeWarnings(r.file), "");
    CheckRate(r.file, k);
    // The system header's video buffer bound and the sequence header's
    // vbv_buffer_size name the same buffer, the one the checker simulates.
    const std::string d = ReadFile(r.file);
    const auto sys = d.find(std::string("\0\0\1\xBB", 4));
    const auto seq = d.find(std::string("\0\0\1\xB3", 4));
    ASSERT_TRUE(sys != std::string::npos && seq != std::string::npos);
    const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[i])); };
    ASSERT_EQ(u(sys + 12), 0xE0u);
    const uint32_t boundBytes = ((u(sys + 13) & 0x1F) << 8 | u(sys + 14)) * ((u(sys + 13) & 0x20) ? 1024 : 128);
    const uint32_t vbvBytes = ((u(seq + 10) & 0x1F) << 5 | u(seq + 11) >> 3) * 2048;
    EXPECT_EQ(boundBytes, kx::engine::kMpeg1OpenVbvBytes);
    EXPECT_EQ(vbvBytes, kx::engine::kMpeg1OpenVbvBytes);
    CheckSystemLayer(r.file, k);
}

// Checks 3 and 4 with the other capture timings and source pixel formats.
struct TimingCase {
    const char* kind;
    const char* options;
};

void PrintTo(const TimingCase& t, std::ostream* os) { *os << t.kind << " " << t.options; }

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, StampsAndStartHold) {
    const TimingCase& t = GetParam();
    const KindCase& k = Kind(t.kind);
    TempDir dir;
    const int seconds = std::getenv("KX_WHOLE_JOB_SECONDS") ? JobSeconds() : 5;
    Recording r = Record(dir, t.kind, "--seconds " + std::to_string(seconds) + " " + t.options + " " + k.extra);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(DecodeWarnings(r.file), "");
    CheckStamps(r.file, k);
    CheckStart(r.file);
    CheckSystemLayer(r.file, k);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Timing,
    ::testing::Values(TimingCase{"vcd", "--timing gaps"}, TimingCase{"vcd", "--timing audio-first"},
                      TimingCase{"dvd", "--timing gaps"}, TimingCase{"dvd", "--timing audio-first"},
                      // Sound that began first and stops well before the picture does.
                      TimingCase{"vcd", "--timing audio-first --audio-seconds 3.5"},
                      TimingCase{"dvd", "--timing audio-first --audio-seconds 3.5"},
                      TimingCase{"mpeg2", "--timing audio-first --audio-seconds 3.5"},
                      TimingCase{"svcd", "--timing jitter --pixfmt yuy2"},
                      TimingCase{"mpeg2", "--timing exact --pixfmt rgb24 --size 640x480"},
                      TimingCase{"vcd", "--timing jitter --pixfmt rgb32 --in motion"}),
    [](const auto& info) {
        std::string n = std::string(info.param.kind) + "_" + info.param.options;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// Split parts.
struct SplitCase {
    const char* kind;
    const char* options;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.kind; }

// closed_gop and broken_link of the first GOP header of a file (-1: none).
std::pair<int, int> FirstGopFlags(const std::string& file) {
    const std::string d = ReadFile(file);
    const auto at = d.find(std::string("\0\0\1\xB8", 4));
    if (at != std::string::npos && at + 8 <= d.size())
        return {(d[at + 7] & 0x40) ? 1 : 0, (d[at + 7] & 0x20) ? 1 : 0};
    return {-1, -1};
}

class Split : public ::testing::TestWithParam<SplitCase> {};

// Every part begins with a closed GOP: it decodes whole on its own, and the
// parts together show every picture coded.
TEST_P(Split, EveryPartStartsWithAClosedGopAndDecodesAlone) {
    const SplitCase& c = GetParam();
    const KindCase& k = Kind(c.kind);
    TempDir dir;
    Recording r = Record(dir, c.kind, std::string(c.options) + " " + k.extra);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> parts;
    const auto at = r.json.find("\"parts\":[");
    ASSERT_NE(at, std::string::npos);
    for (size_t p = at + 9; r.json[p] == '"';) {
        const size_t end = r.json.find('"', p + 1);
        parts.push_back(r.json.substr(p + 1, end - p - 1));
        p = end + 1;
        if (r.json[p] == ',') ++p;
    }
    ASSERT_GE(parts.size(), 2u) << r.json;
    int64_t frames = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        auto first = RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                 "-show_entries", "frame=pict_type", "-of", "csv=p=0", part});
        EXPECT_EQ(first.out.substr(0, 1), "I") << part;
        EXPECT_EQ(DecodeWarnings(part), "") << part;
        CheckSystemLayer(part, k, i > 0, !IsDvd(c.kind) || i + 1 == parts.size());
        if (i > 0) {
            EXPECT_EQ(FirstGopFlags(part), std::make_pair(1, 0)) << part << ": closed_gop, broken_link";
        }
        auto count = RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", part});
        frames += std::atoll(count.out.c_str());
    }
    EXPECT_EQ(frames, r.Number("pictures_out"));
    // Steady capture: every frame fed is a picture, also across the splits
    // and at the end (sound that starts first makes the picture fill its lead).
    if (std::string(c.options).find("audio-first") == std::string::npos) {
        EXPECT_EQ(r.Number("pictures_out"), r.Number("frames_in"));
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, Split,
                         ::testing::Values(SplitCase{"mpeg1", "--seconds 6 --split-mb 1 --timing jitter"},
                                           SplitCase{"mpeg2", "--seconds 8 --split-mb 2 --timing exact"},
                                           SplitCase{"nsvcd", "--seconds 14 --split-mb 1 --timing exact"},
                                           SplitCase{"vcd", "--seconds 14 --split-mb 1 --timing jitter"},
                                           SplitCase{"svcd", "--seconds 12 --split-mb 1 --timing jitter"},
                                           SplitCase{"dvd", "--seconds 8 --split-mb 2 --timing exact"},
                                           SplitCase{"minidvd", "--seconds 5 --split-mb 2 --timing audio-first"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
