// The encode pipeline over the real converter and MPEG job, with a recording
// multiplexer: its edge cases, and two feeding threads with file switches and
// Close under load (run this one under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/avi/avi_writer.h"
#include "engine/pipeline/mpeg_output_job.h"
#include "engine/pipeline/encode_pipeline.h"
#include "engine/engine_components.h"
#include "fake_muxer.h"
#include "tests/engine/support/mpeg_job.h"
#include "kestro/ids.h"
#include "tests/engine/avi/avi_reader.h"
#include "testutil.h"

namespace {
using namespace kx::engine;
using kx::test::MuxLog;

// Matches Frame's default 176x144, so a default frame always fits a default job; the fixed fourth
// argument is the same for every test.
EncodeParams MpegJobParams(MpegKind kind, int32_t w = 176, int32_t h = 144) {
    return kx::test::MpegJob(kind, w, h, 4);
}

// Counts each call in the int that user points to. It returns true, and PutVideoFrame passes that
// back to its caller, as the second frame in FrameWithoutCallbackIsWrittenAndCounted shows.
bool CountCalls(I_ENCODEPIPELINE*, void* user) {
    ++*static_cast<int*>(user);
    return true;
}

// Each test gets the shared pipeline with the recording multiplexer in place. TearDown closes
// before releasing and only then restores the real multiplexer, so every multiplexer object made
// during the test must have been destroyed by then.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is cleared before the fake is chosen, so records from an earlier test cannot
        // satisfy this one's checks.
        MuxLog().Clear();
        kx::test::UseFakeMuxer();
        // The cast reaches test-only members such as WorkingParams and the static PreviewClosed;
        // OneSharedInstanceAndOverlayWhileClosed shows each CreateEngine returns this same object.
        pipe_ = static_cast<CEncodePipeline*>(CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline));
        ASSERT_NE(pipe_, nullptr);
    }
    void TearDown() override {
        // Tests often close already, so Close must tolerate being called again on a closed
        // pipeline.
        pipe_->Close();
        pipe_->Release();
        kx::test::UseRealMuxer();
        EXPECT_EQ(MuxLog().liveObjects, 0);
    }
    // Allocates one YV12 frame of w*h*3/2 bytes, all set to 100; the default 176x144 gives 38016
    // bytes. The cast to size_t comes before the multiply, so large sizes cannot overflow int.
    std::vector<uint8_t> Frame(int32_t w = 176, int32_t h = 144) {
        return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3 / 2, 100);
    }
    CEncodePipeline* pipe_ = nullptr;
};

// With no sound in the job, an empty block is accepted as nothing to do, but real data is refused
// and no stream is ever registered with the multiplexer.
TEST_F(Pipeline, SoundEdgeCases) {
    EncodeParams p = MpegJobParams(MpegKind::MPEG2);
    p.hasAudio = 0;
    std::vector<uint8_t> pcm(3840);
    EXPECT_FALSE(pipe_->PutAudio(pcm.data(), 3840, 0));  // closed
    ASSERT_TRUE(pipe_->Open(&p, "/tmp/x.mpg"));
    EXPECT_TRUE(pipe_->PutAudio(pcm.data(), 0, 0));
    EXPECT_FALSE(pipe_->PutAudio(pcm.data(), 3840, 0));
    EXPECT_TRUE(MuxLog().streamTypes.empty());
}

TEST_F(Pipeline, FrameWithoutCallbackIsWrittenAndCounted) {
    EncodeParams p = MpegJobParams(MpegKind::MPEG1);
    ASSERT_TRUE(pipe_->Open(&p, "/tmp/x.mpg"));
    auto f = Frame();
    // Without a callback the call returns false, yet the frame still reaches the multiplexer and
    // the count. Timestamps step by 400000 per frame here and below.
    EXPECT_FALSE(pipe_->PutVideoFrame(f.data(), 10000000, 0));
    EXPECT_EQ(pipe_->GetFrameCount(), 1);
    EXPECT_EQ(MuxLog().pictures.size(), 1u);
    int calls = 0;
    pipe_->SetCallback(&CountCalls, &calls);
    EXPECT_TRUE(pipe_->PutVideoFrame(f.data(), 10400000, 0));
    EXPECT_EQ(calls, 1);
}

// SetPreview before Open carries into that Open. Close followed by a new Open clears both preview
// flags and the callback, and the multiplexer is opened on the new path.
TEST_F(Pipeline, ReopenForgetsCallbackAndPreviewFlags) {
    EncodeParams p = MpegJobParams(MpegKind::MPEG2);
    int calls = 0;
    pipe_->SetPreview(true);  // no preview component: only the flag
    ASSERT_TRUE(pipe_->Open(&p, "/tmp/x.mpg"));
    EXPECT_TRUE(pipe_->IsPreviewOn());
    pipe_->SetCallback(&CountCalls, &calls);
    pipe_->SetPreviewEveryFrame(true);
    pipe_->Close();
    ASSERT_TRUE(pipe_->Open(&p, "/tmp/y.mpg"));
    EXPECT_FALSE(pipe_->IsPreviewOn());
    EXPECT_FALSE(pipe_->IsPreviewEveryFrame());
    auto f = Frame();
    EXPECT_FALSE(pipe_->PutVideoFrame(f.data(), 0, 0));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(MuxLog().path, "/tmp/y.mpg");
}

TEST_F(Pipeline, RefusedKindsAndSizes) {
    // Each refused Open is followed by Close, so the next attempt starts from a closed pipeline
    // whatever the failed one left behind.
    for (int32_t kind : {0, 5, -1}) {
        EncodeParams p = MpegJobParams(MpegKind::MPEG2);
        p.encoderKind = static_cast<EncoderKind>(kind);
        EXPECT_FALSE(pipe_->Open(&p, "/tmp/x.mpg")) << kind;
        pipe_->Close();
    }
    EncodeParams bad = MpegJobParams(MpegKind::MPEG2);
    bad.kind.mpeg.mpegKind = static_cast<MpegKind>(7);
    EXPECT_FALSE(pipe_->Open(&bad, "/tmp/x.mpg"));
    pipe_->Close();
    // Sizes are checked before any file is made.
    EncodeParams tiny = MpegJobParams(MpegKind::MPEG2, 8, 8);
    EXPECT_FALSE(pipe_->Open(&tiny, "/tmp/x.mpg"));
    // An empty path shows the 8x8 job was refused before the multiplexer was ever opened.
    EXPECT_TRUE(MuxLog().path.empty());
    pipe_->Close();
    // An AVI job with a codec this machine lacks fails at the opener.
    kx::test::TempDir tmp;
    EncodeParams avi = MpegJobParams(MpegKind::MPEG2);
    avi.encoderKind = EncoderKind::AVI;
    avi.kind.avi = AviEncodeParams{KxMakeFourcc('N', 'O', 'N', 'E'), 1000, 224000, 0, 0};
    EXPECT_FALSE(pipe_->Open(&avi, (tmp / "x.avi").c_str()));
    // No bytes are counted for a job whose writer failed to open.
    EXPECT_EQ(pipe_->GetBytesWritten(), 0);
    pipe_->Close();
    // A path that does not fit is not cut into another name.
    std::string longPath(300, 'a');
    EncodeParams p = MpegJobParams(MpegKind::MPEG2);
    EXPECT_FALSE(pipe_->Open(&p, longPath.c_str()));
}

// The AVI opener: the job's codec, sizes and rates reach the writer; a job
// without sound gets no sound stream, whatever rate it names.
TEST_F(Pipeline, AviJobsOpenTheAviWriter) {
    // Each loop pass writes its own file in a temporary folder, so the two passes cannot read back
    // each other's output.
    kx::test::TempDir tmp;
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound);
        EncodeParams avi = MpegJobParams(MpegKind::MPEG2);
        avi.encoderKind = EncoderKind::AVI;
        avi.hasAudio = sound ? 1 : 0;
        // The rate is set even for the silent pass, to prove a named rate alone does not create a
        // sound stream.
        avi.audio.audioSampleRate = 48000;
        avi.kind.avi = AviEncodeParams{KxMakeFourcc('D', 'I', 'V', 'X'), 500, 224000, 0, 0};
        const std::string path = tmp / (sound ? "a.avi" : "b.avi");
        ASSERT_TRUE(pipe_->Open(&avi, path.c_str()));
        auto f = Frame();
        std::vector<uint8_t> pcm(7680, 0);  // 40 ms: one frame's sound
        for (int i = 0; i < 10; ++i) {
            pipe_->PutVideoFrame(f.data(), 10000000 + i * 400000, 0);
            // PutAudio's result follows the job's sound flag: true for every block in the sound
            // pass, false for every block in the silent one.
            EXPECT_EQ(pipe_->PutAudio(pcm.data(), 7680, 10000000 + i * 400000), sound);
        }
        EXPECT_GT(pipe_->GetBytesWritten(), 0);
        pipe_->Close();
        const auto v = kx::test::ReadAvi(path);
        ASSERT_TRUE(v.ok) << v.error;
        ASSERT_EQ(v.streams.size(), sound ? 2u : 1u);
        EXPECT_EQ(v.streams[0].Length(), 10u);
        // Offset 4 of the AVI stream header holds the handler code, which must be the job's codec.
        EXPECT_EQ(v.streams[0].U32(4), KxMakeFourcc('D', 'I', 'V', 'X'));
        EXPECT_EQ(v.streams[0].Rate(), 25000u);
        ASSERT_GE(v.streams[0].strf.size(), 12u);
        // Bytes 4 and 5 of the video format block are the low half of the little-endian bitmap
        // width, so they must read back 176.
        EXPECT_EQ(v.streams[0].strf[4] | v.streams[0].strf[5] << 8, 176);
    }
}

// GetParams fails while closed. After a VCD Open it reports the preset's 352x288 picture and 44100
// Hz sound, keeps the caller's frame rate and height percent, and copies the path back.
TEST_F(Pipeline, GetParamsAfterMpegOpen) {
    EncodeParams out{};
    char path[KX_TEXT_FIELD];
    EXPECT_FALSE(pipe_->GetParams(&out, path));
    EncodeParams p = MpegJobParams(MpegKind::VCD, 720, 576);
    p.frameRate = 25000;
    p.video.adjustHeight = 100;
    ASSERT_TRUE(pipe_->Open(&p, "/tmp/vcd.mpg"));
    ASSERT_TRUE(pipe_->GetParams(&out, path));
    EXPECT_EQ(out.video.destWidth, 352);
    EXPECT_EQ(out.video.destHeight, 288);
    EXPECT_EQ(out.audio.audioSampleRate, 44100);
    EXPECT_EQ(out.frameRate, 25000);
    EXPECT_EQ(out.video.adjustHeight, 100);
    EXPECT_EQ(out.audio.sourceSampleRate, 48000);
    EXPECT_EQ(out.audio.sourceBits, 16);
    EXPECT_STREQ(path, "/tmp/vcd.mpg");
    // The working copy holds the converter's rows, not the percent.
    EXPECT_NE(pipe_->WorkingParams().video.adjustHeight, 100);
}

// A source sample size of 0 marks compressed sound; the PCM path refuses it, and the multiplexer
// receives no audio at all.
TEST_F(Pipeline, CompressedSoundNeverReachesThePcmPath) {
    EncodeParams p = MpegJobParams(MpegKind::MPEG2);
    p.audio.sourceBits = 0;  // AC-3 from the device, but an MPEG-2 job
    ASSERT_TRUE(pipe_->Open(&p, "/tmp/x.mpg"));
    std::vector<uint8_t> data(20000, 0x0B);
    EXPECT_FALSE(pipe_->PutAudio(data.data(), 20000, 0));
    EXPECT_TRUE(MuxLog().audio.empty());
}

// A MINIDVD job fed PCM has pass-through cleared and runs as DVD. A DVD job fed compressed
// six-channel sound keeps pass-through and hands the channel count to the multiplexer.
TEST_F(Pipeline, DvdPassThroughOnlyForCompressed48k) {
    EncodeParams pcm = MpegJobParams(MpegKind::MINIDVD, 720, 576);
    pcm.kind.mpeg.directAC3 = 1;
    ASSERT_TRUE(pipe_->Open(&pcm, "/tmp/x.vob"));
    EXPECT_EQ(pipe_->WorkingParams().kind.mpeg.directAC3, 0);
    EXPECT_EQ(pipe_->WorkingParams().kind.mpeg.mpegKind, MpegKind::DVD);
    pipe_->Close();
    EncodeParams ac3 = MpegJobParams(MpegKind::DVD, 720, 576);
    ac3.kind.mpeg.directAC3 = 1;
    ac3.audio.sourceBits = 0;
    ac3.audio.sourceChannels = 6;
    ASSERT_TRUE(pipe_->Open(&ac3, "/tmp/x.vob"));
    EXPECT_EQ(pipe_->WorkingParams().kind.mpeg.directAC3, 1);
    EXPECT_EQ(MuxLog().navChannels, 6);
}

TEST_F(Pipeline, SourcePixelFormats) {
    struct Case {
        SourcePixelFormat fmt;
        // Twice the bytes per pixel, so YV12's 1.5 stays an integer. For example, 320*240*3/2 is
        // 115200 bytes, and RGB32 gets a 320*8/2 = 1280-byte stride.
        int32_t bytesPerPixelTimes2;
    } cases[] = {{SourcePixelFormat::YV12, 3}, {SourcePixelFormat::YUY2, 4}, {SourcePixelFormat::RGB24, 6},
                 {SourcePixelFormat::RGB32, 8}};
    for (const Case& c : cases) {
        // Cleared for each case because the picture count is checked per format.
        MuxLog().Clear();
        EncodeParams p = MpegJobParams(MpegKind::SVCD, 320, 240);
        p.video.pixelFormat = c.fmt;
        p.video.sourceStride = c.fmt == SourcePixelFormat::YV12 ? 320 : 320 * c.bytesPerPixelTimes2 / 2;
        ASSERT_TRUE(pipe_->Open(&p, "/tmp/x.mpg"));
        std::vector<uint8_t> f(320 * 240 * c.bytesPerPixelTimes2 / 2, 90);
        for (int i = 0; i < 4; ++i) pipe_->PutVideoFrame(f.data(), i * 400000, 0);
        // I0 P3 B1 B2.
        EXPECT_EQ(MuxLog().pictures.size(), 4u) << static_cast<int>(c.fmt);
        pipe_->Close();
    }
}

// Two feeding threads as a capture engine runs them; the core's callback
// switches files every few frames; Close comes from a third thread while
// both feed.
struct SwitchingCore {
    // Atomic because the callback bumps it on the video thread while the test thread polls it.
    std::atomic<int> frames{0};
    std::atomic<int> switches{0};
};

// Runs on the video thread for every frame. It makes a nested GetBytesWritten call and switches to
// part_n.mpg on every tenth frame, counting only the switches that succeed.
bool SwitchEveryTenth(I_ENCODEPIPELINE* p, void* user) {
    auto* core = static_cast<SwitchingCore*>(user);
    const int n = ++core->frames;
    (void)p->GetBytesWritten();
    if (n % 10 == 0) {
        const std::string path = "/tmp/part_" + std::to_string(n) + ".mpg";
        if (p->SwitchOutputFile(path.c_str())) ++core->switches;
    }
    return true;
}

TEST_F(Pipeline, TwoThreadsSwitchesAndCloseUnderLoad) {
    for (int round = 0; round < 3; ++round) {
        MuxLog().Clear();
        // Rounds 0 and 2 use MPEG-1 and round 1 uses DVD; only round 2 also closes while feeding.
        EncodeParams p = MpegJobParams(round == 1 ? MpegKind::DVD : MpegKind::MPEG1, 64, 48);
        if (round == 1) {
            p.video.destWidth = 64;  // DVD takes its own size regardless
        }
        ASSERT_TRUE(pipe_->Open(&p, "/tmp/part_1.mpg"));
        SwitchingCore core;
        pipe_->SetCallback(&SwitchEveryTenth, &core);
        std::atomic<bool> stop{false};
        // Read after Open because a DVD job replaces the requested size, so the feeding buffer
        // must use the working size.
        const int32_t w = pipe_->WorkingParams().video.sourceWidth, h = pipe_->WorkingParams().video.sourceHeight;
        std::thread video([&] {
            std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, 77);
            for (int64_t i = 0; !stop.load(); ++i) {
                // Flipping one byte per frame keeps successive frames different.
                f[static_cast<size_t>(i) % f.size()] ^= 1;
                pipe_->PutVideoFrame(f.data(), i * 400000, 0);
            }
        });
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            std::vector<uint8_t> pcm(3840, 1);
            for (int64_t k = 0; !stop.load(); ++k) {
                pipe_->PutAudio(pcm.data(), 3840, k * 200000);
                ++blocks;
            }
        });
        while (core.frames.load() < 40 || blocks.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (round == 2) {
            // Close while both threads still feed; later calls are refused.
            std::thread closer([&] { pipe_->Close(); });
            closer.join();
            EXPECT_FALSE(pipe_->IsOpen());
        }
        stop.store(true);
        video.join();
        audio.join();
        // For rounds 0 and 1 this is the real Close, after both feeders stop; in round 2 it is a
        // repeat.
        pipe_->Close();
        EXPECT_GE(core.switches.load(), 4);
        EXPECT_TRUE(MuxLog().closed);
        EXPECT_FALSE(MuxLog().audio.empty());
    }
}

// The same with the real multiplexer writing files: switches begin new
// parts, and sound keeps arriving while they do.
struct PartsCore {
    std::string folder;
    std::atomic<int> frames{0};
    std::atomic<int> switches{0};
};

// Tries a switch on every 13th frame, but only once bytes have been written. Names run rec_2,
// rec_3 and so on from the success count, so a failed switch retries the same name.
bool SwitchToNextPart(I_ENCODEPIPELINE* p, void* user) {
    auto* core = static_cast<PartsCore*>(user);
    const int n = ++core->frames;
    if (n % 13 == 0 && p->GetBytesWritten() > 0) {
        const std::string path = core->folder + "/rec_" + std::to_string(core->switches.load() + 2) + ".mpg";
        if (p->SwitchOutputFile(path.c_str())) ++core->switches;
    }
    return true;
}

TEST_F(Pipeline, TwoThreadsWithTheRealMultiplexer) {
    // Overrides the fake chosen in SetUp for this test only; TearDown chooses the fake again.
    kx::test::UseRealMuxer();
    kx::test::TempDir dir;
    PartsCore core;
    core.folder = dir.path();
    EncodeParams p = MpegJobParams(MpegKind::MPEG2, 64, 48);
    const std::string first = dir / "rec.mpg";
    ASSERT_TRUE(pipe_->Open(&p, first.c_str()));
    pipe_->SetCallback(&SwitchToNextPart, &core);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<uint8_t> pcm(3840, 3);
        // Sound is bounded at 800 blocks so the thread ends even if stop comes late.
        for (int64_t k = 0; !stop.load() && k < 800; ++k) pipe_->PutAudio(pcm.data(), 3840, k * 200000);
    });
    std::vector<uint8_t> f(64 * 48 * 3 / 2, 50);
    // Three hundred frames on the test thread give the callback 23 chances to switch.
    for (int64_t i = 0; i < 300; ++i) {
        f[static_cast<size_t>(i * 31) % f.size()] ^= 0x3C;
        pipe_->PutVideoFrame(f.data(), i * 400000, 0);
    }
    // Close runs on its own thread while sound may still be arriving.
    std::thread closer([&] { pipe_->Close(); });
    closer.join();
    stop.store(true);
    audio.join();
    EXPECT_GE(core.switches.load(), 2);
    EXPECT_FALSE(kx::test::ReadFile(first).empty());
    EXPECT_FALSE(kx::test::ReadFile(dir / "rec_2.mpg").empty());
}

// An output preview component, when a build has one.
struct FakePreview : QxPerQuery<I_OUTPUTPREVIEW> {
    // Static because the factory makes the instances; the test reads results through the class.
    static inline int opened = 0, shown = 0, hidden = 0, frames = 0, width = 0, height = 0;
    static inline bool openResult = true;
    bool Init() override { return true; }
    // Records the requested size and returns openResult, so a test can make the preview fail to
    // open.
    bool Open(int32_t, int32_t, int32_t w, int32_t h, PreviewClosedProc) override {
        ++opened;
        width = w;
        height = h;
        return openResult;
    }
    void Show(int32_t, int32_t, int32_t, int32_t) override { ++shown; }
    void Hide() override { ++hidden; }
    // A frame counts only when all three plane pointers are set.
    void ShowFrame(const uint8_t* const* planes) override {
        if (planes[0] && planes[1] && planes[2]) ++frames;
    }
    // openResult is left alone here; the test restores it itself.
    static void Reset() { opened = shown = hidden = frames = width = height = 0; }
};

TEST_F(Pipeline, PreviewShowsPreparedPictures) {
    FakePreview::Reset();
    // Routes preview creation to the fake; it is reset to nullptr at the end so later tests get no
    // preview.
    SetEngineComponentOverride(kx::id::OutputPreview, &QxPerQueryFactory<FakePreview>);
    pipe_->SetPreview(true);  // before Open: stored, shown once a preview exists
    EncodeParams p = MpegJobParams(MpegKind::VCD, 720, 576);
    ASSERT_TRUE(pipe_->Open(&p, "/tmp/x.mpg"));
    EXPECT_EQ(FakePreview::opened, 1);
    EXPECT_EQ(FakePreview::shown, 1);
    EXPECT_EQ(FakePreview::width, 352);  // the preset size
    EXPECT_EQ(FakePreview::height, 288);
    auto f = Frame(720, 576);
    pipe_->PutVideoFrame(f.data(), 0, 0);
    // The preview is opened once at the preset 352x288 and shown, but the first frame is not
    // passed on; with every-frame on, both later frames are.
    EXPECT_EQ(FakePreview::frames, 0);  // less than a second since Open
    pipe_->SetPreviewEveryFrame(true);
    pipe_->PutVideoFrame(f.data(), 400000, 0);
    pipe_->PutVideoFrame(f.data(), 800000, 0);
    EXPECT_EQ(FakePreview::frames, 2);
    pipe_->SetPreview(false);
    EXPECT_EQ(FakePreview::hidden, 1);
    // Stands in for the preview closing itself, which turns the preview flag off.
    CEncodePipeline::PreviewClosed();
    EXPECT_FALSE(pipe_->IsPreviewOn());
    pipe_->Close();
    // A preview that does not open is let go; the job runs without it.
    FakePreview::openResult = false;
    // With the preview refusing to open, the job still opens, and turning preview on afterwards
    // shows nothing new.
    ASSERT_TRUE(pipe_->Open(&p, "/tmp/x.mpg"));
    pipe_->SetPreview(true);
    EXPECT_EQ(FakePreview::shown, 1);
    FakePreview::openResult = true;
    SetEngineComponentOverride(kx::id::OutputPreview, nullptr);
}

// Releasing the extra reference leaves pipe_ usable for TearDown. The overlay and formats set
// while closed must not open the pipeline.
TEST_F(Pipeline, OneSharedInstanceAndOverlayWhileClosed) {
    I_ENCODEPIPELINE* again = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    EXPECT_EQ(again, pipe_);
    again->Release();
    uint8_t bmp[40 + 4 * 2 * 3] = {};
    pipe_->SetOverlay(bmp);  // closed: nothing
    VideoFormat v{};
    AudioFormat a{};
    pipe_->SetFormats(&v, &a);
    EXPECT_FALSE(pipe_->IsOpen());
}

}  // namespace
