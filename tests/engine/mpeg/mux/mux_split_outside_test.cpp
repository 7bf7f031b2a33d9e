// Split outputs: every part starts with an I picture, decodes on its own, and
// the parts' frame counts add up.
#include <gtest/gtest.h>

#include "engine/mpeg/video/mpeg_video_params.h"
#include "mux_test_media.h"
#include "tests/engine/support/ps_checker.h"

using namespace kx::engine;
using namespace kx::test;
using namespace kx::test::mux;

namespace {

// One output kind per case: type goes to Open, mpeg2 picks the ffmpeg codec and the checker's
// mode, size and bitrate go to the video encoder, and name labels the case.
struct SplitCase {
    const char* name;
    int type;
    bool mpeg2;
    const char* size;
    const char* bitrate;
};

// Makes gtest print the case name in failure messages instead of the struct's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class MuxSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(MuxSplit, EveryPartStartsWithAnIPictureAndDecodesAlone) {
    // Without both tools neither the input can be made nor the parts read back, so the test is
    // skipped rather than failed.
    if (!CommandExists("ffmpeg") || !CommandExists("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    const SplitCase& c = GetParam();
    TempDir dir;
    VideoSource v;
    v.mpeg2 = c.mpeg2;
    v.size = c.size;
    v.bitrate = c.bitrate;
    // A maxrate equal to the bitrate asks ffmpeg for a constant rate; the buffer size differs
    // between the MPEG-2 and MPEG-1 cases.
    v.maxrate = c.bitrate;
    v.bufsize = c.mpeg2 ? "917504" : "327680";
    v.seconds = 6;
    // Closed groups of pictures, with scene-cut keyframes turned off by the huge threshold, let
    // each part's B pictures decode without the previous part.
    v.closedGop = true;
    const std::string es = ReadFile(MakeVideoEs(dir.path(), "v.es", v));
    ASSERT_FALSE(es.empty());
    AudioSource a;
    // One second more audio than video, so Feed still has frames to send up to the last picture.
    auto audio = MakeAudioFrames(a, v.seconds + 1);

    auto* mux = static_cast<CProgramStreamMuxer*>(CreateProgramStreamMuxer());
    const std::vector<std::string> parts = {dir / "rec.mpg", dir / "rec_2.mpg", dir / "rec_3.mpg"};
    ASSERT_TRUE(mux->Open(parts[0].c_str(), c.type));
    // Stream type 2 is MP2, as the types test shows; the returned slot is what Feed commits audio
    // under.
    const int slot = mux->AddStream(2, a.bitRate);
    // The splitter asks in the middle of a group of pictures, and asks again
    // only once the pending switch has happened (bytes are counted again).
    size_t next = 1;
    auto fed = Feed(mux, es, slot, audio, a.sampleRate, 1152, [&](int n, const EsPicture&) {
        // With 6 s at 25 fps there are 150 pictures; the first switch comes at picture 20, and the
        // second at picture 100 or later, once the new part has counted bytes; after that next is
        // 3 and no further switch is asked for.
        if (next < parts.size() && n >= 20 + int(next - 1) * 80 && (next == 1 || mux->GetBytesWritten() > 0)) {
            EXPECT_NE(mux->NextOutputFile(parts[next].c_str()), 0);
            // Right after the switch the byte counter reads 0, which is why the second switch
            // waits for it to grow again.
            EXPECT_EQ(mux->GetBytesWritten(), 0);
            ++next;
        }
    });
    // Both switches happened, so all three part files exist.
    EXPECT_EQ(next, parts.size());
    // Flush writes what is still buffered into the last part before Close.
    mux->Flush();
    mux->Close();
    mux->Release();

    int frames = 0;
    PsCheckOptions o;
    o.mpeg2 = c.mpeg2;
    // Types 2, 3 and 5 use 2,324-byte packs, the others 2,048.
    o.packSize = c.type == 2 || c.type == 3 || c.type == 5 ? 2324 : 2048;
    // The plain MPEG-1 type declares the largest MPEG-1 buffer, VCD 46 KiB.
    o.videoBufferBytes = c.mpeg2 ? 232 * 1024 : c.type == 1 ? kx::engine::kMpeg1OpenVbvBytes : 46 * 1024;
    o.audioBufferBytes = 4096;
    // Only types 2 and 3 may end a pack with up to 20 zero bytes.
    o.maxZeroTail = c.type == 2 || c.type == 3 ? 20 : 0;
    for (const auto& part : parts) {
        // -read_intervals %+#1 reads only the first decoded frame, whose picture type must be I.
        auto first = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                                 "-show_entries", "frame=pict_type", "-of", "csv=p=0", part});
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(first.out.substr(0, 1), "I") << part;
        // With explode, any detected error stops ffmpeg; an exit code of 0 and an empty error
        // output at warning level mean a clean decode.
        auto decode = RunProcess({FindProgram("ffmpeg"), "-v", "warning", "-err_detect", "+crccheck+bitstream+buffer+explode",
                                  "-i", part, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_EQ(decode.err, "") << part;
        auto count = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-count_frames",
                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", part});
        ASSERT_EQ(count.exitCode, 0) << count.err;
        // Frame counts of the parts are summed so the total can be checked against what was fed.
        frames += std::stoi(count.out);
        PsReport rep = CheckProgramStreamFile(part, o);
        EXPECT_TRUE(rep.ok()) << part << ": " << rep.Summary();
    }
    // The cuts neither drop nor repeat pictures: the parts together hold every picture Feed sent.
    EXPECT_EQ(frames, fed.pictures);
}

// The lambda turns each case's name into the test's name, for example MuxSplit/Kinds.mpeg2.
INSTANTIATE_TEST_SUITE_P(Kinds, MuxSplit,
                         ::testing::Values(SplitCase{"mpeg2", 4, true, "480x576", "3000k"},
                                           SplitCase{"vcd", 3, false, "352x288", "1150k"},
                                           SplitCase{"mpeg1", 1, false, "352x288", "1500k"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
