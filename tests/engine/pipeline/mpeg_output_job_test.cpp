// The MPEG output job against a recording multiplexer: time stamps on the
// frame grid, sound stamps by sample count, AC-3 pass-through, the start
// clock and the constant-size control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "engine/pipeline/mpeg_output_job.h"
#include "engine/mpeg/video/video_encoder.h"
#include "fake_muxer.h"

namespace {
using namespace kx::engine;
using kx::test::MuxLog;

constexpr int kW = 64, kH = 48;
constexpr int64_t kFrame = 400000;  // 25 fps in 100 ns

class Job : public ::testing::Test {
protected:
    void SetUp() override {
        MuxLog().Clear();
        kx::test::UseFakeMuxer();
        job_ = static_cast<CMpegOutputJob*>(CreateMpegOutputJob());
        ASSERT_NE(job_, nullptr);
        frame_.assign(kW * kH * 3 / 2, 128);
    }
    void TearDown() override {
        job_->Close();
        job_->Release();
        kx::test::UseRealMuxer();
        EXPECT_EQ(MuxLog().liveObjects, 0);
    }
    bool Open(int32_t sampleRate, MuxOutputType muxType = MuxOutputType::Mpeg2Program, uint8_t constSize = 0,
              int32_t totalFrames = 0) {
        MpegVideoParams v;
        v.destWidth = kW;
        v.destHeight = kH;
        v.bitRate = -1;
        v.frameRateCode = 3;
        v.frameRate = 25000;
        v.aspectCode = 2;
        v.mpeg2 = 1;
        MpegMuxParams m{};
        m.audioSampleRate = sampleRate;
        m.audioBitsRate = sampleRate ? 192000 : 0;
        m.muxType = static_cast<int32_t>(muxType);
        m.constSize = constSize;
        m.totalFrames = totalFrames;
        m.diskTotal = 1;
        return job_->Open(&v, &m, "/tmp/unused.mpg");
    }
    void Frame(int64_t time) {
        // A little change per frame so that pictures are not all alike.
        frame_[(count_++ * 7) % frame_.size()] ^= 0x55;
        job_->WriteVideo(frame_.data(), time, 0, nullptr);
    }
    std::vector<uint8_t> Pcm(int32_t samples) { return std::vector<uint8_t>(static_cast<size_t>(samples) * 4, 0); }

    CMpegOutputJob* job_ = nullptr;
    std::vector<uint8_t> frame_;
    int count_ = 0;
};

// DTS rises by one frame per picture; B pictures are shown when decoded;
// every grid slot is shown exactly once, the first at the start offset.
void ExpectFrameGrid(const std::vector<kx::test::FakeMuxLog::Picture>& pics, int64_t fd) {
    ASSERT_FALSE(pics.empty());
    std::set<int64_t> shown;
    for (size_t i = 0; i < pics.size(); ++i) {
        const auto& p = pics[i];
        EXPECT_EQ(p.dts, kMpegStartOffset + (static_cast<int64_t>(i) - 1) * fd) << i;
        EXPECT_GE(p.pts, p.dts) << i;
        if (p.type == PictureType::B) {
            EXPECT_EQ(p.pts, p.dts) << i;
        }
        EXPECT_EQ((p.pts - kMpegStartOffset) % fd, 0) << i;
        EXPECT_TRUE(shown.insert(p.pts).second) << "pts shown twice at " << i;
    }
    EXPECT_EQ(*shown.begin(), kMpegStartOffset);
    // No hole below the last anchor.
    const int64_t last = *shown.rbegin();
    EXPECT_LE(static_cast<int64_t>(shown.size()), (last - kMpegStartOffset) / fd + 1);
    EXPECT_GE(static_cast<int64_t>(shown.size()) + 2, (last - kMpegStartOffset) / fd + 1);
}

TEST_F(Job, ExactFramesFollowTheGrid) {
    ASSERT_TRUE(Open(0));
    EXPECT_EQ(job_->FrameDuration(), 1080000u);
    for (int i = 0; i < 40; ++i) Frame(50000000 + i * kFrame);
    ExpectFrameGrid(MuxLog().pictures, 1080000);
    EXPECT_EQ(MuxLog().pictures[0].type, PictureType::I);
    EXPECT_TRUE(MuxLog().streamTypes.empty());
}

TEST_F(Job, JitterGapsAndRepeatsNeverStallTheStamps) {
    ASSERT_TRUE(Open(0));
    const int64_t jitter[] = {0, 30000, -40000, 60000, -20000, 10000};
    int fed = 0;
    for (int i = 0; i < 60; ++i) {
        if (i >= 20 && i < 25) continue;  // five frames lost: repeats fill the gap
        Frame(50000000 + i * kFrame + jitter[i % 6]);
        ++fed;
    }
    // A frame from the past is dropped.
    Frame(50000000 + 10 * kFrame);
    ExpectFrameGrid(MuxLog().pictures, 1080000);
    EXPECT_EQ(job_->FramesAccepted(), fed);
    // 60 slots were handed to the encoder; up to two B pictures stay held.
    EXPECT_GE(job_->PicturesCoded(), 58);
}

TEST_F(Job, GroupOpeningWithHeldBPictures) {
    ASSERT_TRUE(Open(0));
    for (int i = 0; i < 13; ++i) Frame(i * kFrame);
    // Coded order: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 I12 B10 B11.
    const auto& pics = MuxLog().pictures;
    ASSERT_EQ(pics.size(), 13u);
    const auto& i12 = pics[10];
    EXPECT_EQ(i12.type, PictureType::I);
    EXPECT_EQ(i12.display, 2);
    EXPECT_EQ(i12.pts, kMpegStartOffset + 12 * 1080000);
    EXPECT_EQ(pics[11].display, 0);
    EXPECT_EQ(pics[11].pts, kMpegStartOffset + 10 * 1080000);
    EXPECT_EQ(pics[11].pts, pics[11].dts);
}

// A file switch closes the next GOP, whatever the GOP position at the request.
TEST_F(Job, ASwitchClosesTheNextGop) {
    for (int at : {1, 11}) {
        ASSERT_TRUE(Open(0));
        for (int i = 0; i < 37; ++i) {
            if (i == at) {
                ASSERT_TRUE(job_->SwitchFile("/tmp/unused_2.mpg"));
            }
            Frame(i * kFrame);
        }
        std::vector<int32_t> closed;
        for (const auto& p : MuxLog().pictures)
            if (p.type == PictureType::I) closed.push_back(p.closedGop);
        EXPECT_EQ(closed, (std::vector<int32_t>{0, 1, 0, 0})) << "switch before frame " << at;
        ExpectFrameGrid(MuxLog().pictures, 1080000);
        job_->Close();
        MuxLog().Clear();
    }
}

// Sound that stops before the picture is carried on in silence to the last
// picture, so the file's end still has sound stamps.
TEST_F(Job, SoundCutShortRunsOnInSilenceToTheLastPicture) {
    ASSERT_TRUE(Open(48000, MuxOutputType::Mpeg2Program));
    auto pcm = Pcm(960);  // 20 ms blocks for the first second only
    for (int i = 0; i < 100; ++i) {
        if (i < 50) job_->WriteAudio(pcm.data(), 960 * 4, 10000000 + i * 200000);
        if (i % 2 == 0) Frame(10000000 + (i / 2) * kFrame);
    }
    const size_t before = MuxLog().audio.size();
    EXPECT_LE(before, 42u);  // one second of 1,152-sample frames
    job_->Close();
    const auto& audio = MuxLog().audio;
    ASSERT_GT(audio.size(), before);
    // Fifty pictures end two seconds after the first; the last frame of sound
    // begins within one frame of that end, and the stamps stay continuous.
    const int64_t end = kMpegStartOffset + 50 * 1080000;
    const int64_t frame = 1152 * 27000000LL / 48000;
    EXPECT_LE(audio.back().pts + frame, end);
    EXPECT_GT(audio.back().pts + 2 * frame, end);
    for (size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i].pts - audio[i - 1].pts, frame) << i;
}

TEST_F(Job, StartClockRetakenOnlyForABogusFirstStamp) {
    ASSERT_TRUE(Open(0));
    Frame(0);
    EXPECT_EQ(job_->StartTime(), 0);
    Frame(200000000);  // 20 s later: the first stamp was bogus
    EXPECT_EQ(job_->StartTime(), 200000000);
    Frame(200000000 + kFrame);
    EXPECT_EQ(job_->StartTime(), 200000000);
    ExpectFrameGrid(MuxLog().pictures, 1080000);
}

TEST_F(Job, Mp2At44100FollowsTheSampleCount) {
    ASSERT_TRUE(Open(44100, MuxOutputType::VcdNonStandard));
    EXPECT_EQ(job_->AudioFrameBytes(), 4608);
    EXPECT_EQ(job_->AudioFrameDuration(), 705306);
    ASSERT_EQ(MuxLog().streamTypes, std::vector<int32_t>{2});
    const int64_t t0 = 10000000;
    Frame(t0);
    // 441-sample blocks with a few milliseconds of jitter.
    const int64_t jitter[] = {0, 30000, -20000, 40000};
    for (int k = 0; k < 100; ++k) {
        auto pcm = Pcm(441);
        job_->WriteAudio(pcm.data(), 1764, t0 + k * 100000 + jitter[k % 4]);
    }
    const auto& audio = MuxLog().audio;
    ASSERT_EQ(audio.size(), 100u * 441 / 1152);
    for (size_t i = 0; i < audio.size(); ++i)
        EXPECT_EQ(audio[i].pts, kMpegStartOffset + static_cast<int64_t>(i) * 1152 * 27000000 / 44100) << i;
    EXPECT_EQ(job_->HeldBytes(), (100 * 441 % 1152) * 4);
}

TEST_F(Job, SoundGapIsFilledAndOverlapCut) {
    ASSERT_TRUE(Open(48000, MuxOutputType::Mpeg2Program));
    const int64_t t0 = 10000000;
    Frame(t0);
    int64_t samples = 0;
    auto block = [&](int64_t atSample) {
        auto pcm = Pcm(960);
        job_->WriteAudio(pcm.data(), 3840, t0 + atSample * 10000000 / 48000);
    };
    for (int k = 0; k < 10; ++k, samples += 960) block(samples);
    samples += 48000 / 5;  // 200 ms lost
    for (int k = 0; k < 10; ++k, samples += 960) block(samples);
    samples -= 48000 / 10;  // 100 ms delivered twice
    for (int k = 0; k < 10; ++k, samples += 960) block(samples);
    const auto& audio = MuxLog().audio;
    ASSERT_FALSE(audio.empty());
    for (size_t i = 0; i < audio.size(); ++i)
        EXPECT_EQ(audio[i].pts, kMpegStartOffset + static_cast<int64_t>(i) * 1152 * 27000000 / 48000);
    // Frames cover the sound's time line to its last sample, give or take
    // the 40 ms that count as jitter.
    const int64_t covered = static_cast<int64_t>(audio.size()) * 1152 + job_->HeldBytes() / 4;
    EXPECT_LE(std::abs(covered - samples), 48000 / 25);
}

TEST_F(Job, SoundBeforeThePictureIsTrimmedAndSoundFirstStartsTheClock) {
    ASSERT_TRUE(Open(48000, MuxOutputType::Mpeg2Program));
    Frame(10000000);
    auto pcm = Pcm(4800);  // starts 50 ms before the first picture
    job_->WriteAudio(pcm.data(), 4800 * 4, 10000000 - 500000);
    ASSERT_FALSE(MuxLog().audio.empty());
    EXPECT_EQ(MuxLog().audio[0].pts, kMpegStartOffset);
    EXPECT_EQ(job_->HeldBytes(), (2400 % 1152) * 4);

    job_->Close();
    MuxLog().Clear();
    ASSERT_TRUE(Open(48000, MuxOutputType::Mpeg2Program));
    job_->WriteAudio(pcm.data(), 4800 * 4, 30000000);  // sound 0.5 s ahead of the picture
    EXPECT_EQ(job_->StartTime(), 30000000);
    Frame(35000000);
    // The first picture fills the grid from the sound's start.
    EXPECT_EQ(MuxLog().pictures[0].pts, kMpegStartOffset);
    EXPECT_GE(job_->PicturesCoded(), 10);
}

TEST_F(Job, BlocksLargerThanTheHoldBufferAndBlocksFromThePast) {
    auto pcm = Pcm(1152);
    EXPECT_EQ(job_->WriteAudio(pcm.data(), 4608, 0), 0);  // not open
    ASSERT_TRUE(Open(48000, MuxOutputType::Mpeg2Program));
    Frame(10000000);
    auto big = Pcm(48000 * 3 + 100);  // 3 s in one call, beyond the hold buffer
    EXPECT_EQ(job_->WriteAudio(big.data(), static_cast<int32_t>(big.size()), 10000000), ((48000 * 3 + 100) % 1152) * 4);
    EXPECT_EQ(MuxLog().audio.size(), static_cast<size_t>((48000 * 3 + 100) / 1152));
    const size_t before = MuxLog().audio.size();
    auto late = Pcm(48000);
    job_->WriteAudio(late.data(), static_cast<int32_t>(late.size()), 9000000);  // earlier than the last block
    EXPECT_EQ(MuxLog().audio.size(), before);
}

// Whole frames go to the coder straight from the caller's block and the rest
// waits in the hold buffer: however the sound is cut into blocks, the coded
// frames and their stamps are the same.
TEST_F(Job, CodedSoundDoesNotDependOnHowBlocksAreCut) {
    struct Way {
        MuxOutputType mux;
        int32_t frameBytes;
    };
    for (const Way way : {Way{MuxOutputType::Mpeg2Program, 4608}, Way{MuxOutputType::DvdVob, 6144}}) {
        // Two different tones with a little noise, so every frame differs.
        const int32_t samples = 48000 * 2 + 77;
        std::vector<uint8_t> pcm(static_cast<size_t>(samples) * 4);
        uint32_t seed = 5;
        for (int32_t i = 0; i < samples; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const auto l = static_cast<int16_t>(9000 * std::sin(i * 0.0571) + static_cast<int>(seed >> 26));
            const auto r = static_cast<int16_t>(7000 * std::sin(i * 0.0213));
            std::memcpy(&pcm[static_cast<size_t>(i) * 4], &l, 2);
            std::memcpy(&pcm[static_cast<size_t>(i) * 4 + 2], &r, 2);
        }
        const int32_t f = way.frameBytes;
        const std::vector<std::vector<int32_t>> cuts = {
            {static_cast<int32_t>(pcm.size())},  // one block
            {1000},                               // never on a frame boundary
            {f},                                  // exactly one frame
            {4, f + 4, 3 * f - 8, 12, f - 4},     // into, across and onto boundaries
        };
        std::vector<kx::test::FakeMuxLog::AudioUnit> first;
        for (size_t c = 0; c < cuts.size(); ++c) {
            job_->Close();
            MuxLog().Clear();
            ASSERT_TRUE(Open(48000, way.mux));
            const int64_t t0 = 10000000;
            Frame(t0);
            size_t at = 0;
            for (size_t k = 0; at < pcm.size(); ++k) {
                const size_t n = std::min<size_t>(static_cast<size_t>(cuts[c][k % cuts[c].size()]), pcm.size() - at);
                job_->WriteAudio(pcm.data() + at, static_cast<int32_t>(n),
                                 t0 + static_cast<int64_t>(at / 4) * 10000000 / 48000);
                at += n;
            }
            const auto audio = MuxLog().audio;
            ASSERT_EQ(audio.size(), pcm.size() / static_cast<size_t>(f)) << c;
            EXPECT_EQ(job_->HeldBytes(), static_cast<int32_t>(pcm.size() % static_cast<size_t>(f))) << c;
            if (c == 0) {
                first = audio;
                continue;
            }
            for (size_t i = 0; i < audio.size(); ++i) {
                EXPECT_EQ(audio[i].pts, first[i].pts) << c << " " << i;
                EXPECT_EQ(audio[i].data, first[i].data) << c << " " << i;
            }
        }
    }
}

TEST_F(Job, NoSoundStream) {
    ASSERT_TRUE(Open(0));
    auto pcm = Pcm(1152);
    EXPECT_EQ(job_->WriteAudio(pcm.data(), 4608, 0), 0);
    EXPECT_EQ(job_->WriteAc3Audio(pcm.data(), 4608, 0), 0);
    EXPECT_TRUE(MuxLog().audio.empty());
}

// AC-3 frames whose headers give their length: by default 768 bytes at
// 48 kHz (192 kbit/s, frame size code 20), the data filled with the frame's
// number.
std::vector<uint8_t> Ac3Frames(int count, int size = 768, uint8_t rateAndSize = 20) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(size), static_cast<uint8_t>(i + 1));
        out[at] = 0x0B;
        out[at + 1] = 0x77;
        out[at + 4] = rateAndSize;
    }
    return out;
}

TEST_F(Job, Ac3PassThroughWaitsForTheClockAndForTheNextSyncWord) {
    ASSERT_TRUE(Open(48000, MuxOutputType::DvdVob));
    ASSERT_TRUE(job_->IsAc3());
    EXPECT_EQ(job_->AudioFrameBytes(), 6144);
    EXPECT_EQ(MuxLog().streamTypes, std::vector<int32_t>{3});
    auto two = Ac3Frames(2, 768);
    // No picture yet: nothing can be stamped.
    EXPECT_EQ(job_->WriteAc3Audio(two.data(), static_cast<int32_t>(two.size()), 10000000), 0);
    EXPECT_TRUE(MuxLog().audio.empty());
    Frame(10000000);
    auto more = Ac3Frames(3, 768);
    const int32_t used = job_->WriteAc3Audio(more.data(), static_cast<int32_t>(more.size()), 10000000 + 320000);
    // Four whole frames (the fifth waits for the sync word after it).
    EXPECT_EQ(used, 4 * 768);
    // The frame stamped 32 ms before the start is not kept.
    const auto& audio = MuxLog().audio;
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0].pts, kMpegStartOffset);
    EXPECT_EQ(audio[0].bytes, 768);
    EXPECT_EQ(audio[0].data[0], 0x0B);
    EXPECT_EQ(audio[0].data[2], 2);
    // The first frame of the second call carries its time: 32 ms after the start.
    EXPECT_EQ(audio[1].pts, kMpegStartOffset + 864000);
    EXPECT_EQ(audio[1].data[2], 1);
    EXPECT_EQ(audio[2].pts, audio[1].pts + 864000);
}

// The sync word's two bytes turn up inside frames' data about once in every
// forty frames: a frame runs the length its header gives, and a pattern whose
// length does not end at the next sync word starts no frame.
TEST_F(Job, Ac3PassThroughKeepsFramesWholeWhenTheirDataHoldsTheSyncPattern) {
    ASSERT_TRUE(Open(48000, MuxOutputType::DvdVob));
    Frame(10000000);
    std::vector<uint8_t> bytes(50, 0x5A);  // the tail of a frame from before the capture
    bytes[10] = 0x0B;
    bytes[11] = 0x77;
    bytes[14] = 20;
    auto frames = Ac3Frames(4);
    for (int i = 0; i < 4; ++i) {
        frames[768 * i + 300] = 0x0B;
        frames[768 * i + 301] = 0x77;
    }
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    EXPECT_EQ(job_->WriteAc3Audio(bytes.data(), static_cast<int32_t>(bytes.size()), 10000000), 50 + 3 * 768);
    const auto& audio = MuxLog().audio;
    ASSERT_EQ(audio.size(), 3u);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].bytes, 768) << i;
        EXPECT_EQ(audio[i].data[2], i + 1) << i;
        EXPECT_EQ(audio[i].data[300], 0x0B) << i;
        EXPECT_EQ(audio[i].pts, kMpegStartOffset + 864000 * static_cast<int64_t>(i)) << i;
    }
}

TEST_F(Job, Ac3PassThroughTakesEachRatesFrameLengths) {
    struct Case {
        uint8_t rateAndSize;
        int bytes;
    };
    const Case cases[] = {
        {0x00, 128},       // 48 kHz, 32 kbit/s
        {0x25, 2560},      // 48 kHz, 640 kbit/s
        {0x40, 138},       // 44.1 kHz, even code
        {0x41, 140},       // 44.1 kHz, odd code: one word more
        {0x63, 2 * 1254},  // 44.1 kHz, 576 kbit/s, odd
        {0x8E, 2 * 336},   // 32 kHz, 112 kbit/s
    };
    for (const Case& c : cases) {
        job_->Close();
        MuxLog().Clear();
        ASSERT_TRUE(Open(48000, MuxOutputType::DvdVob));
        Frame(10000000);
        auto frames = Ac3Frames(3, c.bytes, c.rateAndSize);
        EXPECT_EQ(job_->WriteAc3Audio(frames.data(), static_cast<int32_t>(frames.size()), 10000000), 2 * c.bytes)
            << int{c.rateAndSize};
        ASSERT_EQ(MuxLog().audio.size(), 2u) << int{c.rateAndSize};
        EXPECT_EQ(MuxLog().audio[1].bytes, c.bytes) << int{c.rateAndSize};
    }
}

TEST_F(Job, ConstantSizeWithoutTotalNeverChangesTheLevel) {
    ASSERT_TRUE(Open(0, MuxOutputType::Mpeg2Program, 1, 0));
    const int32_t level = job_->Encoder().qualityLevel();
    for (int i = 0; i < 40; ++i) Frame(i * kFrame);
    EXPECT_EQ(job_->Encoder().qualityLevel(), level);
}

TEST_F(Job, ConstantSizeCoarsensWhenTheDiscFillsEarly) {
    ASSERT_TRUE(Open(0, MuxOutputType::Mpeg2Program, 1, 100000));
    const int32_t level = job_->Encoder().qualityLevel();
    MuxLog().packs = 100000;  // far beyond the 1 MB target
    for (int i = 0; i < 40; ++i) Frame(i * kFrame);
    EXPECT_GT(job_->Encoder().qualityLevel(), level);
    EXPECT_LE(job_->Encoder().qualityLevel(), 6);
}

TEST_F(Job, OpenFailuresLeaveItClosed) {
    MuxLog().openFails = true;
    EXPECT_FALSE(Open(48000));
    EXPECT_FALSE(job_->IsOpen());
    MuxLog().openFails = false;
    MpegVideoParams v;
    v.destWidth = 1040;  // beyond the encoder
    MpegMuxParams m{};
    m.muxType = static_cast<int32_t>(MuxOutputType::Mpeg2Program);
    EXPECT_FALSE(job_->Open(&v, &m, "/tmp/x.mpg"));
    EXPECT_FALSE(job_->IsOpen());
    EXPECT_TRUE(Open(48000, MuxOutputType::Mpeg1System));
    EXPECT_EQ(job_->SwitchFile("/tmp/part_2.mpg"), true);
    EXPECT_EQ(MuxLog().switches.size(), 1u);
}

TEST_F(Job, OneSharedInstance) {
    I_QXUNKNOWN* again = CreateMpegOutputJob();
    EXPECT_EQ(again, job_);
    again->Release();
}

}  // namespace
