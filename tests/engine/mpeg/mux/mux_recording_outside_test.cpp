// Whole recordings made by kxharness and read from outside: AC-3 pack headers
// of noise-like sound, sound and picture at the ends of split parts, time
// stamps of I pictures, and sound and picture kept together across capture
// gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/support/ps_checker.h"
#include "testutil.h"

namespace {
using namespace kx::test;

const std::string kFfmpeg = "/usr/bin/ffmpeg";
const std::string kFfprobe = "/usr/bin/ffprobe";

bool IsDvd(const std::string& kind) { return kind == "dvd" || kind == "minidvd"; }

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

struct Recording {
    int exitCode = -1;
    std::string json, err;
    std::vector<std::string> parts;
};

Recording Record(const TempDir& dir, const std::string& kind, const std::string& options) {
    const std::string out = IsDvd(kind) ? dir / "disc" : dir / "rec.mpg";
    std::vector<std::string> argv = {std::string(KX_BIN_DIR) + "/tools/kxharness", "encode", "--kind", kind,
                                     "--out", out};
    for (const auto& w : Words(options)) argv.push_back(w);
    auto p = RunProcess(argv, {}, 600);
    Recording r;
    r.exitCode = p.exitCode;
    r.json = p.out;
    r.err = p.err;
    const auto at = r.json.find("\"parts\":[");
    if (at == std::string::npos) return r;
    for (size_t i = at + 9; i < r.json.size() && r.json[i] == '"';) {
        const size_t end = r.json.find('"', i + 1);
        r.parts.push_back(r.json.substr(i + 1, end - i - 1));
        i = end + 1;
        if (i < r.json.size() && r.json[i] == ',') ++i;
    }
    return r;
}

struct Packet {
    int64_t pts = -1, duration = 0;  // 90 kHz; pts -1: none
    bool key = false;
};

std::vector<Packet> Packets(const std::string& file, const char* stream) {
    auto p = RunProcess({kFfprobe, "-v", "error", "-select_streams", stream, "-show_entries",
                         "packet=pts,duration,flags", "-of", "csv=p=0", file});
    std::vector<Packet> out;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string pts, duration, flags;
        std::getline(f, pts, ',');
        std::getline(f, duration, ',');
        std::getline(f, flags, ',');
        Packet k;
        k.pts = pts.empty() || pts == "N/A" ? -1 : std::atoll(pts.c_str());
        k.duration = duration.empty() || duration == "N/A" ? 0 : std::atoll(duration.c_str());
        k.key = flags.find('K') != std::string::npos;
        out.push_back(k);
    }
    return out;
}

// First shown instant and end of the last shown picture or sound frame.
struct Span {
    int64_t start = INT64_MAX, end = INT64_MIN, step = 0;
};

Span SpanOf(const std::vector<Packet>& packets, int64_t frame) {
    Span s;
    s.step = frame;
    for (const Packet& p : packets) {
        if (p.pts < 0) continue;
        s.start = std::min(s.start, p.pts);
        s.end = std::max(s.end, p.pts + (p.duration > 0 ? p.duration : frame));
        if (p.duration > 0) s.step = p.duration;
    }
    return s;
}

// Every I picture's packet carries its presentation time.
void ExpectStampedIPictures(const std::string& file, const std::vector<Packet>& video) {
    int keys = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        if (!video[i].key) continue;
        ++keys;
        EXPECT_GE(video[i].pts, 0) << file << ": I picture at packet " << i << " has no PTS";
    }
    EXPECT_GT(keys, 0) << file;
}

// ---------------------------------------------------------------------------
// Noise-like sound holds AC-3 sync words inside its frames; the pack headers
// must count only the frames that start there, or dvdauthor's clock of the
// sound runs backwards.

TEST(RecordedDvdSound, NoiseKeepsEveryAc3PackHeaderTrue) {
    TempDir dir;
    const std::string noise = dir / "noise.s16";
    auto made = RunProcess({kFfmpeg, "-v", "error", "-f", "lavfi", "-i",
                            "anoisesrc=color=white:amplitude=0.8:sample_rate=48000:seed=7", "-t", "61", "-ac", "2",
                            "-f", "s16le", noise});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    Recording r = Record(dir, "dvd", "--seconds 60 --size 176x144 --speed --timing exact --audio " + noise);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.parts.size(), 1u) << r.json;
    const std::string vob = r.parts[0];

    PsCheckOptions o;
    o.videoBufferBytes = 232 * 1024;
    o.ac3BufferBytes = 58 * 1024;
    PsReport rep = CheckProgramStreamFile(vob, o);
    EXPECT_TRUE(rep.ok()) << rep.Summary();
    // About 60 s of 192 kbit/s sound in packs of 2,016 bytes.
    EXPECT_GT(rep.ac3PacketsChecked, 700u);
    EXPECT_EQ(rep.ac3HeaderMismatches, 0u);

    const std::string scratch = dir / "reauthor";
    auto a = RunProcess({"/usr/bin/dvdauthor", "-o", scratch, "-t", vob}, {"VIDEO_FORMAT=PAL"}, 300);
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.err.find("moves backwards"), std::string::npos) << a.err;
    EXPECT_EQ(a.err.find("ERR:"), std::string::npos) << a.err;
}

// ---------------------------------------------------------------------------
// Split parts: each part's sound ends within one audio frame of its last
// picture, and the next part starts both within one audio frame (the last
// part's end depends on the encoder's close, not on the split).

struct SplitCase {
    const char* kind;
    const char* options;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.kind; }

class RecordedSplit : public ::testing::TestWithParam<SplitCase> {};

// Pictures FFmpeg decodes from a file.
int FfmpegPictures(const std::string& file) {
    auto p = RunProcess({kFfprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "csv=p=0", file});
    return std::atoi(p.out.c_str());
}

// Pictures GStreamer decodes from a file; GStreamer's demultiplexer starts
// at the first time stamp, so pictures shown before it would be lost.
int GstreamerPictures(const std::string& file) {
    auto p = RunProcess({"/usr/bin/gst-launch-1.0", "-v", "filesrc", "location=" + file, "!", "mpegpsdemux",
                         "name=d", "d.video_e0", "!", "queue", "!", "mpegvideoparse", "!", "avdec_mpeg2video", "!",
                         "fakesink", "name=pictures", "silent=false"},
                        {}, 300);
    int n = 0;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);)
        n += line.find("GstFakeSink:pictures: last-message = chain") != std::string::npos;
    return n;
}

TEST_P(RecordedSplit, EveryPartStartsAndEndsSoundWithItsPictures) {
    const SplitCase& c = GetParam();
    TempDir dir;
    Recording r = Record(dir, c.kind, c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(r.parts.size(), 2u) << r.json;
    for (size_t i = 0; i < r.parts.size(); ++i) {
        const std::string& part = r.parts[i];
        const auto video = Packets(part, "v:0");
        const auto audio = Packets(part, "a:0");
        ASSERT_FALSE(video.empty()) << part;
        ASSERT_FALSE(audio.empty()) << part;
        ExpectStampedIPictures(part, video);
        const int ffmpeg = FfmpegPictures(part);
        EXPECT_GT(ffmpeg, 0) << part;
        EXPECT_EQ(GstreamerPictures(part), ffmpeg) << part;
        const Span v = SpanOf(video, 3600);
        const Span a = SpanOf(audio, 2160);
        EXPECT_LE(std::llabs(a.start - v.start), a.step)
            << part << ": sound starts at " << a.start << ", picture at " << v.start;
        if (i + 1 < r.parts.size()) {
            EXPECT_LE(std::llabs(a.end - v.end), a.step)
                << part << ": sound ends at " << a.end << ", picture at " << v.end;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordedSplit,
                         ::testing::Values(SplitCase{"mpeg1", "--seconds 6 --split-mb 1 --size 352x288 --quant 4"},
                                           SplitCase{"mpeg2", "--seconds 7 --split-mb 2 --timing jitter"},
                                           SplitCase{"vcd", "--seconds 14 --split-mb 1 --timing jitter"},
                                           SplitCase{"svcd", "--seconds 9 --split-mb 1"},
                                           SplitCase{"dvd", "--seconds 7 --split-mb 2"}),
                         [](const auto& info) { return std::string(info.param.kind); });

// ---------------------------------------------------------------------------
// Small pictures (smooth motion, a coarse quantiser) share packets; an I
// picture still begins a packet of its own and carries its time.

class RecordedIPictures : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RecordedIPictures, EveryIPictureCarriesItsTime) {
    const SplitCase& c = GetParam();
    TempDir dir;
    Recording r = Record(dir, c.kind, c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.parts.size(), 1u) << r.json;
    ExpectStampedIPictures(r.parts[0], Packets(r.parts[0], "v:0"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordedIPictures,
                         ::testing::Values(SplitCase{"mpeg1", "--seconds 5 --in motion --size 352x288 --quant 8"},
                                           SplitCase{"vcd", "--seconds 5 --in motion"}),
                         [](const auto& info) { return std::string(info.param.kind); });

// ---------------------------------------------------------------------------
// Capture gaps at 29.97 fps: lost frames are filled with repeats and lost
// sound with silence, so every frame is still shown at its capture time and
// the sound is continuous from the start. Each source frame has its own flat
// grey level; the last picture showing frame n must sit in slot n.

TEST(RecordedGaps, NtscDvdKeepsPictureAndSoundTogether) {
    TempDir dir;
    const int w = 176, h = 120, frames = 180;
    const auto level = [](int n) { return 20 + 4 * (n % 48); };
    {
        std::string raw;
        raw.reserve(size_t(w) * h * 3 / 2 * frames);
        for (int n = 0; n < frames; ++n) {
            raw.append(size_t(w) * h, char(level(n)));
            raw.append(size_t(w) * h / 2, char(128));
        }
        WriteFile(dir / "grey.yuv", raw);
    }
    Recording r = Record(dir, "dvd",
                         "--in " + (dir / "grey.yuv") + " --size 176x120 --fps 30000/1001 --standard ntsc "
                         "--frames 180 --timing gaps --speed");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.parts.size(), 1u);
    const std::string vob = r.parts[0];

    // Presentation times and decoded pictures, both in display order.
    auto times = RunProcess({kFfprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "frame=best_effort_timestamp", "-of", "csv=p=0", vob});
    ASSERT_EQ(times.exitCode, 0) << times.err;
    std::vector<int64_t> pts;
    std::istringstream in(times.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) pts.push_back(std::atoll(line.c_str()));
    const std::string grey = dir / "dec.yuv";
    // The middle of each picture, as 16 x 16 luma samples (studio range, as coded).
    auto dec = RunProcess({kFfmpeg, "-v", "error", "-i", vob, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                           "crop=iw/2:ih/2,scale=16:16", "-f", "rawvideo", "-pix_fmt", "yuv420p", grey});
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    const std::string pixels = ReadFile(grey);
    ASSERT_EQ(pixels.size(), pts.size() * 384);
    ASSERT_GT(pts.size(), 150u);

    std::map<int, int64_t> lastSlot;  // source frame -> last slot showing it
    for (size_t i = 0; i < pts.size(); ++i) {
        int sum = 0;
        for (int k = 0; k < 256; ++k) sum += static_cast<unsigned char>(pixels[i * 384 + k]);
        const double mean = sum / 256.0;
        const int64_t slot = (pts[i] - pts[0] + 1501) / 3003;
        // Frame n shows in slots n - 3 to n (a frame after a gap fills it);
        // look a little wider, so that a shifted frame is named below.
        int found = -1;
        for (int64_t n = std::max<int64_t>(0, slot - 3); n <= slot + 4 && n < frames; ++n)
            if (std::fabs(mean - level(int(n))) < 1.6) found = int(n);
        ASSERT_GE(found, 0) << "picture " << i << " in slot " << slot << ", level " << mean;
        lastSlot[found] = std::max(lastSlot[found], slot);
    }
    for (const auto& [n, slot] : lastSlot) EXPECT_EQ(slot, n) << "frame " << n << " shown in slot " << slot;

    // The sound is continuous and starts with the picture.
    const auto audio = Packets(vob, "a:0");
    ASSERT_GT(audio.size(), 100u);
    EXPECT_LE(std::llabs(audio[0].pts - pts[0]), 2880) << "sound starts at " << audio[0].pts;
    for (size_t i = 1; i < audio.size(); ++i)
        EXPECT_EQ(audio[i].pts - audio[0].pts, int64_t(i) * 2880) << "audio frame " << i;
}


// ---------------------------------------------------------------------------
// Picture shape: every MPEG kind at both standards, both source aspects, a
// television size and a square-pixel size. The MPEG-2 kinds state the display
// aspect; the MPEG-1 kinds the pel aspect of the standard, square pels only
// where the source's pixels are square and the picture keeps its shape.

double Ratio(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return 0;
    const double d = std::atof(text.c_str() + colon + 1);
    return d > 0 ? std::atof(text.c_str()) / d : 0;
}

TEST(RecordedShape, EveryKindStatesTheSourcesShape) {
    // Pel aspect (height / width of a pel) by MPEG-1 code.
    const std::map<int, double> pel = {{1, 1.0}, {3, 0.7031}, {6, 0.8437}, {8, 0.9157}, {12, 1.0950}};
    for (const char* kind : {"mpeg1", "vcd", "nsvcd", "es-mpeg1", "mpeg2", "svcd", "dvd"})
        for (bool ntsc : {false, true})
            for (bool wide : {false, true})
                for (bool square : {false, true}) {
                    const std::string k = kind;
                    const std::string size = square ? "640x480" : ntsc ? "720x480" : "720x576";
                    SCOPED_TRACE(k + (ntsc ? " ntsc " : " pal ") + (wide ? "16:9 " : "4:3 ") + size);
                    TempDir dir;
                    Recording r = Record(dir, k,
                                         std::string("--seconds 0.5 --standard ") + (ntsc ? "ntsc" : "pal") +
                                             " --aspect " + (wide ? "16:9" : "4:3") + " --size " + size);
                    ASSERT_EQ(r.exitCode, 0) << r.err;
                    const std::string file = r.parts.empty() ? dir / "rec.mpg" : r.parts[0];
                    auto p = RunProcess({kFfprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=width,height,sample_aspect_ratio,display_aspect_ratio", "-of",
                                         "default=nw=1", file});
                    auto value = [&](const std::string& key) {
                        const auto at = p.out.find(key + "=");
                        if (at == std::string::npos) return std::string();
                        const auto end = p.out.find('\n', at);
                        return p.out.substr(at + key.size() + 1, end - at - key.size() - 1);
                    };
                    const double width = std::atof(value("width").c_str()), height = std::atof(value("height").c_str());
                    const double sar = Ratio(value("sample_aspect_ratio")), dar = Ratio(value("display_aspect_ratio"));
                    ASSERT_GT(width * height, 0) << p.out;
                    double wantSar = 0, wantDar = 0;
                    if (k == "mpeg2" || k == "svcd" || k == "dvd") {
                        wantDar = wide ? 16.0 / 9 : 4.0 / 3;
                        wantSar = wantDar * height / width;
                    } else {
                        int code = ntsc ? 12 : 8;
                        if (k == "es-mpeg1" && wide) code = ntsc ? 6 : 3;
                        if (k == "mpeg1" && square && !wide) code = 1;  // 640 x 480 shown at 4:3 is square
                        wantSar = 1.0 / pel.at(code);
                        wantDar = wantSar * width / height;
                    }
                    EXPECT_NEAR(sar, wantSar, wantSar * 0.005) << p.out;
                    EXPECT_NEAR(dar, wantDar, wantDar * 0.005) << p.out;
                }
}

// ---------------------------------------------------------------------------
// NTSC television pictures keep all their lines: one-line stripes of 720 x 480
// come through without a letterbox (no black rows) and keep their contrast;
// an interlaced source stays interlaced.

TEST(RecordedNtsc, StripesKeepEveryLineAndFieldsStayFields) {
    TempDir source;
    const std::string stripes = source / "stripes.yuv";
    {
        std::string frame(720 * 480 * 3 / 2, static_cast<char>(128));
        for (int y = 0; y < 480; ++y) std::memset(&frame[static_cast<size_t>(y) * 720], y % 2 ? 208 : 48, 720);
        FILE* f = std::fopen(stripes.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 40; ++i) std::fwrite(frame.data(), 1, frame.size(), f);
        std::fclose(f);
    }
    for (const char* kind : {"mpeg2", "svcd", "dvd"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        Recording r = Record(dir, kind, "--seconds 1 --standard ntsc --size 720x480 --fps 29.97 --in " + stripes);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string file = r.parts.empty() ? dir / "rec.mpg" : r.parts[0];
        // The luma of the last picture, row by row.
        const std::string raw = dir / "last.y";
        auto d = RunProcess({kFfmpeg, "-nostdin", "-v", "error", "-y", "-i", file, "-map", "0:v:0", "-vf",
                             "select=eq(n\\,10),extractplanes=y", "-frames:v", "1", "-f", "rawvideo", raw});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        auto w = RunProcess({kFfprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width",
                             "-of", "csv=p=0", file});
        const int width = std::atoi(w.out.c_str());
        std::string bytes = ReadFile(raw);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(width) * 480);
        int black = 0;
        double contrast = 0;
        for (int y = 0; y < 480; ++y) {
            double sum = 0;
            for (int x = 0; x < width; ++x) sum += static_cast<uint8_t>(bytes[static_cast<size_t>(y) * width + x]);
            const double mean = sum / width;
            if (mean < 20) ++black;
            if (y > 0) {
                double prev = 0;
                for (int x = 0; x < width; ++x)
                    prev += static_cast<uint8_t>(bytes[static_cast<size_t>(y - 1) * width + x]);
                contrast += std::fabs(mean - prev / width);
            }
        }
        EXPECT_EQ(black, 0) << "rows letterboxed";
        EXPECT_GT(contrast / 479, 60) << "stripes blurred";
    }
    // Interlaced NTSC: field_order set, and ffmpeg's idet finds fields.
    TempDir dir;
    Recording r = Record(dir, "dvd", "--seconds 2 --standard ntsc --size 720x480 --in interlaced");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.parts.empty());
    auto f = RunProcess({kFfprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=field_order",
                         "-of", "csv=p=0", r.parts[0]});
    EXPECT_TRUE(f.out.find("tt") != std::string::npos || f.out.find("bb") != std::string::npos) << f.out;
    auto idet = RunProcess({kFfmpeg, "-nostdin", "-v", "info", "-i", r.parts[0], "-vf", "idet", "-an", "-f", "null", "-"});
    const auto at = idet.err.find("Multi frame detection:");
    ASSERT_NE(at, std::string::npos) << idet.err;
    const std::string line = idet.err.substr(at, idet.err.find('\n', at) - at);
    auto count = [&](const char* key) {
        const auto k = line.find(key);
        return k == std::string::npos ? 0 : std::atoi(line.c_str() + k + std::strlen(key));
    };
    EXPECT_GT(count("TFF:") + count("BFF:"), count("Progressive:")) << line;
}

}  // namespace
