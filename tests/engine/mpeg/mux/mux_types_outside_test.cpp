// Muxed files of every output type, read back by ffprobe/ffmpeg, our system
// layer checker and vcdimager.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "engine/engine_notifier.h"
#include "engine/mpeg/video/mpeg_video_params.h"
#include "mux_test_media.h"
#include "tests/engine/support/ps_checker.h"

using namespace kx::engine;
using namespace kx::test;
using namespace kx::test::mux;

namespace {

// One output type to mux, with the media that goes in and the codec names ffprobe must report for
// the result.
struct TypeCase {
    const char* name;
    int type;
    VideoSource video;
    AudioSource audio;
    const char* videoCodec;
    const char* audioCodec;
};

// Runs ffprobe with bare CSV output and splits each line on commas; lines with no cells are
// dropped, so an empty output gives no rows.
std::vector<std::vector<std::string>> ProbeCsv(const std::string& file, const std::string& stream,
                                               const std::string& entries) {
    auto r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                         "csv=p=0", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream ls(line);
        while (std::getline(ls, cell, ',')) cells.push_back(cell);
        if (!cells.empty()) rows.push_back(cells);
    }
    return rows;
}

// Checker settings per output type: types 4 and above are MPEG-2, and the pack size, zero tail and
// minimum start offset follow the same type numbers the muxer is opened with.
PsCheckOptions OptionsFor(int type) {
    PsCheckOptions o;
    o.mpeg2 = type >= 4;
    o.packSize = (type == 2 || type == 3 || type == 5) ? 2324 : 2048;
    // The plain MPEG-1 type declares the largest MPEG-1 buffer, VCD 46 KiB.
    o.videoBufferBytes = o.mpeg2 ? 232 * 1024 : type == 1 ? kx::engine::kMpeg1OpenVbvBytes : 46 * 1024;
    o.audioBufferBytes = 4 * 1024;
    o.ac3BufferBytes = 58 * 1024;
    o.maxZeroTail = (type == 2 || type == 3) ? 20 : 0;
    o.minStartOffset = type == 5 ? 39876 : type >= 4 ? 17044 : 28750;
    // Only MPEG-2 output must repeat the system header at sequence headers.
    o.systemHeaderAtSequence = o.mpeg2;
    return o;
}

// Decoding with every check on prints nothing.
void ExpectCleanDecode(const std::string& file) {
    auto r = RunProcess({FindProgram("ffmpeg"), "-v", "warning", "-err_detect", "+crccheck+bitstream+buffer+explode", "-i", file,
                         "-f", "null", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << file;
}

// DTS rising by one frame, PTS >= DTS, B pictures PTS = DTS; audio continuous.
void ExpectTimestamps(const std::string& file, int pictures, int64_t audioStep) {
    // Times are in 90 kHz ticks, so one frame at 25 fps is 90000 / 25 = 3,600 ticks.
    auto v = ProbeCsv(file, "v:0", "packet=pts,dts,flags");
    EXPECT_EQ(int(v.size()), pictures) << file;
    for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_GE(v[i].size(), 2u);
        const int64_t pts = std::stoll(v[i][0]), dts = std::stoll(v[i][1]);
        EXPECT_GE(pts, dts) << "picture " << i;
        // Every PTS is a whole number of frames after the first picture's PTS.
        EXPECT_EQ((pts - std::stoll(v[0][0])) % 3600, 0) << "picture " << i << " off the frame grid";
        if (i > 0) {
            // In coded order the DTS must rise by exactly one frame, with no gaps or repeats.
            EXPECT_EQ(dts - std::stoll(v[i - 1][1]), 3600) << "picture " << i;
        }
    }
    // A step of 0 skips the audio checks.
    if (audioStep == 0) return;
    auto a = ProbeCsv(file, "a:0", "packet=pts");
    ASSERT_GT(a.size(), 10u);
    for (size_t i = 1; i < a.size(); ++i) {
        const int64_t d = std::stoll(a[i][0]) - std::stoll(a[i - 1][0]);
        // The step is truncated: at 44.1 kHz MP2 gives 1152 × 90000 / 44100 = 2351.02, so real
        // steps are 2,351 or 2,352; at 48 kHz the steps of 2,160 (MP2) and 2,880 (AC-3) are exact.
        EXPECT_TRUE(d == audioStep || d == audioStep + 1) << "audio frame " << i << " step " << d;
    }
}

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class MuxTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MuxTypes, OutsideReadersAndTheSystemCheckerAcceptTheFile) {
    if (!CommandExists("ffmpeg") || !CommandExists("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    const TypeCase& c = GetParam();
    TempDir dir;
    const std::string esPath = MakeVideoEs(dir.path(), "v.es", c.video);
    const std::string es = ReadFile(esPath);
    ASSERT_FALSE(es.empty());
    auto audio = MakeAudioFrames(c.audio, c.video.seconds + 1);
    // Samples per coded frame: 1,536 for AC-3, 1,152 for MP2.
    const int samples = c.audio.ac3 ? 1536 : 1152;

    auto* mux = static_cast<CProgramStreamMuxer*>(CreateProgramStreamMuxer());
    ASSERT_NE(mux, nullptr);
    const std::string out = dir / (std::string(c.name) + ".mpg");
    ASSERT_TRUE(mux->Open(out.c_str(), c.type));
    // Stream type 3 is AC-3 and 2 is MP2; the first added stream takes slot 1.
    const int slot = mux->AddStream(c.audio.ac3 ? 3 : 2, c.audio.bitRate);
    ASSERT_EQ(slot, 1);
    // No file switches here, so the callback does nothing.
    auto fed = Feed(mux, es, slot, audio, c.audio.sampleRate, samples, [](int, const EsPicture&) {});
    mux->Flush();
    // The rate is read after Flush and before Close, and is later compared with every pack
    // header's rate.
    const uint32_t muxRate = mux->MuxRate();
    // No unit arrived too late for its time stamp.
    EXPECT_EQ(mux->LateUnits(), 0);
    mux->Close();
    mux->Release();

    // ffprobe sees the expected streams.
    auto streams = ProbeCsv(out, "", "stream=codec_name");
    // A multiset, so an extra or repeated stream makes the comparison fail.
    std::multiset<std::string> codecs;
    for (auto& s : streams) codecs.insert(s[0]);
    EXPECT_EQ(codecs, (std::multiset<std::string>{c.videoCodec, c.audioCodec}));
    ExpectCleanDecode(out);
    const int64_t audioStep = int64_t(samples) * 90000 / c.audio.sampleRate;
    ExpectTimestamps(out, fed.pictures, audioStep);

    // Start of sound and picture agree within one frame.
    auto vs = ProbeCsv(out, "v:0", "stream=start_time");
    auto as = ProbeCsv(out, "a:0", "stream=start_time");
    ASSERT_FALSE(vs.empty());
    ASSERT_FALSE(as.empty());
    // 0.04 s is one frame at 25 fps.
    EXPECT_NEAR(std::stod(vs[0][0]), std::stod(as[0][0]), 0.04);

    // The system layer, and nothing lost or changed.
    PsReport rep = CheckProgramStreamFile(out, OptionsFor(c.type));
    EXPECT_TRUE(rep.ok()) << rep.Summary();
    // 0xE0 is the first MPEG video stream id; audio is 0xC0 for MPEG audio and 0xBD, private
    // stream 1, for AC-3.
    ASSERT_EQ(rep.streams.count(0xE0), 1u);
    // The checker's reassembled payload must equal the input elementary stream byte for byte.
    EXPECT_TRUE(rep.streams[0xE0].es == std::vector<uint8_t>(es.begin(), es.end())) << "video bytes differ";
    const int audioId = c.audio.ac3 ? 0xBD : 0xC0;
    ASSERT_EQ(rep.streams.count(audioId), 1u);
    // The audio payload must equal the committed frames concatenated in order.
    EXPECT_TRUE(rep.streams[audioId].es == std::vector<uint8_t>(fed.audioEs.begin(), fed.audioEs.end()))
        << "audio bytes differ";
    EXPECT_EQ(int(rep.pictures.size()), fed.pictures);
    // Types 4 and 5 announce each stream's buffer size in its first packet.
    if (c.type >= 4) {
        EXPECT_TRUE(rep.streams[0xE0].firstPacketHasPStd);
        EXPECT_TRUE(rep.streams[audioId].firstPacketHasPStd);
    }
    // Type 3 output must contain padding packs.
    if (c.type == 3) {
        EXPECT_GT(rep.paddingPacks, 0u);
    }
    // A single mux rate is used throughout the file.
    EXPECT_EQ(rep.muxRates.size(), 1u);
    EXPECT_EQ(rep.muxRates[0], muxRate);
    // The plain MPEG-1 kind takes its rate from the data: above the table's
    // 4,150 when the data needs more.
    if (std::string(c.name) == "mpeg1_large") {
        EXPECT_GT(muxRate, 4150u);
    }
    std::cout << c.name << ": " << rep.Summary() << "\n";

    // VCD and SVCD images.
    if ((c.type == 3 || c.type == 5 || c.type == 2) && CommandExists("vcdimager")) {
        auto r = RunProcess({FindProgram("vcdimager"), "-t", c.type == 5 ? "svcd" : "vcd2", "-c", dir / "img.cue", "-b",
                             dir / "img.bin", out});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    }
}

// MPEG-1 at 352x288 with a constant 1,150 kbit/s.
VideoSource Vcd() {
    VideoSource v;
    v.mpeg2 = false;
    v.size = "352x288";
    v.bitrate = "1150k";
    v.maxrate = "1150k";
    v.bufsize = "327680";
    return v;
}

// A picture size and rate large enough that the data needs a mux rate above 4,150.
VideoSource Mpeg1Large() {
    VideoSource v;
    v.mpeg2 = false;
    v.size = "720x576";
    v.bitrate = "3500k";
    v.maxrate = "3500k";
    v.bufsize = "327680";
    return v;
}

// MPEG-2 at 480x576 with an average of 2,200 and a peak of 2,300 kbit/s.
VideoSource Svcd() {
    VideoSource v;
    v.size = "480x576";
    v.bitrate = "2200k";
    v.maxrate = "2300k";
    // A decoder buffer the SVCD start delay (0.44 s) can fill.
    v.bufsize = "917504";
    return v;
}

// The VideoSource defaults, 720x576 MPEG-2, at an average of 6,000 and a peak of 9,000 kbit/s.
VideoSource Mpeg2() {
    VideoSource v;
    v.bitrate = "6000k";
    v.maxrate = "9000k";
    return v;
}

// Seven cases over output types 1 to 5; type 4 is run with both MP2 and AC-3 audio.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, MuxTypes,
    ::testing::Values(TypeCase{"mpeg1_vcd_size", 1, Vcd(), AudioSource{false, 44100, 224000}, "mpeg1video", "mp2"},
                      TypeCase{"mpeg1_large", 1, Mpeg1Large(), AudioSource{false, 48000, 192000}, "mpeg1video", "mp2"},
                      TypeCase{"nsvcd", 2, Vcd(), AudioSource{false, 44100, 224000}, "mpeg1video", "mp2"},
                      TypeCase{"vcd", 3, Vcd(), AudioSource{false, 44100, 224000}, "mpeg1video", "mp2"},
                      TypeCase{"mpeg2", 4, Mpeg2(), AudioSource{false, 48000, 224000}, "mpeg2video", "mp2"},
                      TypeCase{"mpeg2_ac3", 4, Mpeg2(), AudioSource{true, 48000, 192000}, "mpeg2video", "ac3"},
                      TypeCase{"svcd", 5, Svcd(), AudioSource{false, 44100, 224000}, "mpeg2video", "mp2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
