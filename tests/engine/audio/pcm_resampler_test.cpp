/*
 * Tests PcmResampler, which changes the rate of interleaved 16-bit stereo using 16.16 fixed-point
 * stepping. Build derives per-side state (an averaging count n and its multiplier, a step, a
 * countdown and a position) and refuses setups it cannot run. Resample writes at most
 * MaxOutputFrames frames per call and keeps its state across calls, so chunking does not change
 * the stream. After more than 65,536 input frames, it moves outputTotal toward the rate's exact
 * figure by adding at most 100 frames, or by dropping frames, at the end of that call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio/pcm_resampler.h"

namespace {
using kx::engine::PcmResampler;

// The left channel (-10000..9999) and the right channel (-14999..0) differ, so a swapped channel
// or a wrong frame shows in a comparison.
std::vector<int16_t> Ramp(int32_t frames) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int32_t i = 0; i < frames; ++i) {
        v[2 * i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
        v[2 * i + 1] = static_cast<int16_t>(-(i * 11 % 15000));
    }
    return v;
}

TEST(PcmResampler, BuildDerivesStepAndAveragingFromTheRates) {
    struct Case {
        int32_t in, out, n, step, multiplier;
    } cases[] = {
        {44100, 48000, 1, 60211, 65536},  // x = 0.91875
        {96000, 48000, 2, 65536, 32768},  // the averaging alone halves the rate
        {32000, 8000, 4, 65536, 16384},
        {48000, 44100, 1, 71331, 65536},
        {44100, 8000, 5, 72253, 13107},
    };
    for (const auto& c : cases) {
        auto r = PcmResampler::Build(2, 2, c.out, c.in);
        ASSERT_TRUE(r) << c.in;
        for (const auto* s : {&r->left, &r->right}) {
            EXPECT_EQ(s->n, c.n) << c.in << "->" << c.out;
            EXPECT_EQ(s->step, c.step) << c.in << "->" << c.out;
            EXPECT_EQ(s->multiplier, c.multiplier);
            // Each side starts with a full countdown of n and its position at 65536, which is one
            // whole sample in 16.16.
            EXPECT_EQ(s->countdown, c.n);
            EXPECT_EQ(s->position, 65536);
        }
        EXPECT_DOUBLE_EQ(r->ratio, static_cast<double>(c.out) / c.in);
    }
}

TEST(PcmResampler, BuildRefusesWhatItCannotRun) {
    EXPECT_FALSE(PcmResampler::Build(2, 3, 48000, 44100));  // more than two output channels
    EXPECT_FALSE(PcmResampler::Build(0, 2, 48000, 44100));
    EXPECT_FALSE(PcmResampler::Build(2, 2, 0, 44100));
    EXPECT_FALSE(PcmResampler::Build(2, 2, 48000, 0));
    EXPECT_FALSE(PcmResampler::Build(2, 2, 48000, -1));
    EXPECT_FALSE(PcmResampler::Build(2, 2, 1, 48000));  // the averaging sum would overflow
}

TEST(PcmResampler, FirstOutputIsTheFirstSampleAndInterpolationIsFixedPoint) {
    auto r = PcmResampler::Build(2, 2, 48000, 44100);
    std::vector<int16_t> in = {1000, -1000, 2000, -3000, 4000, 5000};
    std::vector<int16_t> out(static_cast<size_t>(r->MaxOutputFrames(3)) * 2);
    int32_t got = r->Resample(out.data(), in.data(), 3);
    ASSERT_GE(got, 3);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(out[1], -1000);
    // Second output: position 60211 between samples 0 and 1.
    EXPECT_EQ(out[2], static_cast<int16_t>((60211LL * 2000 + 5325LL * 1000) >> 16));
    EXPECT_EQ(out[3], static_cast<int16_t>((60211LL * -3000 + 5325LL * -1000) >> 16));
}

TEST(PcmResampler, AveragingHalvesNinetySixToFortyEight) {
    auto r = PcmResampler::Build(2, 2, 48000, 96000);
    std::vector<int16_t> in = {100, 0, 301, -7, -32768, 5, -32768, 6, 7, 1};
    std::vector<int16_t> out(static_cast<size_t>(r->MaxOutputFrames(5)) * 2);
    ASSERT_EQ(r->Resample(out.data(), in.data(), 5), 2);
    // With n = 2 and a multiplier of 32768: (100 + 301) * 32768 >> 16 = 200, which is half the
    // pair's sum.
    EXPECT_EQ(out[0], (401 * 32768) >> 16);
    EXPECT_EQ(out[1], (-7 * 32768) >> 16);  // arithmetic shift: -4
    // Frames 3 and 4 sum to -65536, beyond int16, yet scale back to -32768, so the sum is held
    // wider than 16 bits. 5 + 6 = 11 gives 5.
    EXPECT_EQ(out[2], -32768);
    EXPECT_EQ(out[3], 5);
    // The odd fifth frame waits in the averaging sum for its partner.
    std::vector<int16_t> more = {9, 3};
    ASSERT_EQ(r->Resample(out.data(), more.data(), 1), 1);
    // The held frame (7, 1) pairs with (9, 3): 16 / 2 = 8 and 4 / 2 = 2.
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 2);
}

TEST(PcmResampler, ChunkedInputGivesTheSameStreamAsOneCall) {
    for (auto [in, outRate] : {std::pair{44100, 48000}, {48000, 44100}, {22050, 48000}, {96000, 44100}}) {
        const int32_t frames = 40000;  // below the correction interval
        auto src = Ramp(frames);
        // Both resamplers start identical, so any state lost between calls shows up as a mismatch
        // against the single call.
        auto whole = PcmResampler::Build(2, 2, outRate, in);
        std::vector<int16_t> a(static_cast<size_t>(whole->MaxOutputFrames(frames)) * 2);
        a.resize(static_cast<size_t>(whole->Resample(a.data(), src.data(), frames)) * 2);

        auto parts = PcmResampler::Build(2, 2, outRate, in);
        std::vector<int16_t> b;
        int32_t at = 0, size = 1;
        while (at < frames) {
            int32_t n = std::min(size, frames - at);
            std::vector<int16_t> chunk(static_cast<size_t>(parts->MaxOutputFrames(n)) * 2);
            int32_t got = parts->Resample(chunk.data(), src.data() + 2 * at, n);
            b.insert(b.end(), chunk.begin(), chunk.begin() + 2 * got);
            at += n;
            // Chunk sizes run 1, 4, 13, 40, 121, 364, 96 and so on, never above 997, so chunk ends
            // fall at many phases of the step.
            size = size * 3 % 997 + 1;
        }
        EXPECT_EQ(a, b) << in << "->" << outRate;
        // The count follows the rate: within a frame of the exact figure.
        EXPECT_NEAR(static_cast<double>(a.size() / 2), frames * static_cast<double>(outRate) / in, 2.0);
    }
}

TEST(PcmResampler, OutputNeverPassesItsBound) {
    const int16_t guard = 0x5A5A;
    // 11025 to 192000 gives about 17 output frames per input frame.
    for (auto [in, outRate] : {std::pair{8000, 48000}, {44100, 48000}, {48000, 8000}, {11025, 192000}}) {
        auto r = PcmResampler::Build(2, 2, outRate, in);
        ASSERT_TRUE(r);
        auto src = Ramp(70000);
        int32_t at = 0;
        // The running total reaches 69,056 inside the 65000-frame chunk, past the 65,537th frame,
        // so the call that runs the drift check is also held to the bound.
        for (int32_t n : {1, 2, 3, 50, 4000, 65000, 1, 800}) {
            n = std::min(n, 70000 - at);
            size_t room = static_cast<size_t>(r->MaxOutputFrames(n)) * 2;
            // 64 guard samples past the bound must stay untouched, which catches any write beyond
            // what MaxOutputFrames allowed for.
            std::vector<int16_t> out(room + 64, guard);
            int32_t got = r->Resample(out.data(), src.data() + 2 * at, n);
            EXPECT_LE(static_cast<size_t>(got) * 2, room);
            for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], guard) << in << "->" << outRate;
            at += n;
        }
    }
}

TEST(PcmResampler, DriftCorrectionRunsAfter65537FramesAndAddsAtMost100) {
    auto r = PcmResampler::Build(2, 2, 48000, 44100);
    auto src = Ramp(65537);
    std::vector<int16_t> out(static_cast<size_t>(r->MaxOutputFrames(65536)) * 2);
    int32_t first = r->Resample(out.data(), src.data(), 65536);
    EXPECT_EQ(r->sinceCheck, 65536) << "65,536 frames do not yet check";
    EXPECT_EQ(r->outputTotal, first);
    // Pretend 250 frames went missing: one check adds only 100 of them.
    r->outputTotal -= 250;
    int64_t before = r->outputTotal;
    int32_t got = r->Resample(out.data(), src.data() + 2 * 65536, 1);
    EXPECT_EQ(r->sinceCheck, 0);
    EXPECT_EQ(r->outputTotal, before + got);
    // Added frames go after the call's natural output as repeats of its last frame. With 250
    // missing, the cap of 100 is reached, so exactly the last 100 frames are copies.
    int32_t natural = got - 100;
    ASSERT_GE(natural, 1);
    for (int32_t i = natural; i < got; ++i) {
        EXPECT_EQ(out[2 * i], out[2 * (natural - 1)]);
        EXPECT_EQ(out[2 * i + 1], out[2 * (natural - 1) + 1]);
    }
}

TEST(PcmResampler, DriftCorrectionDropsFramesFromTheEnd) {
    auto src = Ramp(65600);
    auto reference = PcmResampler::Build(2, 2, 48000, 44100);
    auto r = PcmResampler::Build(2, 2, 48000, 44100);
    std::vector<int16_t> ref(static_cast<size_t>(r->MaxOutputFrames(65600)) * 2), out(ref.size());
    int32_t first = reference->Resample(ref.data(), src.data(), 65536);
    ASSERT_EQ(r->Resample(out.data(), src.data(), 65536), first);
    r->outputTotal += 30;  // as if 30 frames too many had been given
    reference->sinceCheck = -1000;  // the reference never corrects
    int32_t natural = reference->Resample(ref.data(), src.data() + 2 * 65536, 64);
    int32_t got = r->Resample(out.data(), src.data() + 2 * 65536, 64);
    // The target is the whole input so far times out / in, rounded down: 65600 * 48000 / 44100 =
    // 71401.36 gives 71401.
    int64_t expected = static_cast<int64_t>(std::floor(65600 * (48000.0 / 44100)));
    int64_t diff = expected - (first + natural + 30);
    ASSERT_LT(diff, 0);
    // The excess is cut from the end of this call, so the frames kept match the reference's first
    // frames and outputTotal lands on the target.
    EXPECT_EQ(got, natural + diff);
    EXPECT_EQ(r->outputTotal, expected);
    for (int32_t i = 0; i < got * 2; ++i) ASSERT_EQ(out[i], ref[i]);
}

TEST(PcmResampler, PositiveCorrectionOnACallWithNoFrameRepeatsTheLastFrameGiven) {
    auto r = PcmResampler::Build(2, 2, 48000, 96000);
    auto src = Ramp(65537);
    std::vector<int16_t> out(static_cast<size_t>(r->MaxOutputFrames(65536)) * 2);
    int32_t got = r->Resample(out.data(), src.data(), 65536);
    // Averaging pairs turns 65536 input frames into 32768.
    ASSERT_EQ(got, 32768);
    int16_t lastL = out[2 * (got - 1)], lastR = out[2 * (got - 1) + 1];
    r->outputTotal -= 50;
    // Filled with a marker, so the repeated frames are seen to be written by this call.
    std::fill(out.begin(), out.end(), int16_t{0x1234});
    // One frame: the averaging holds it, so the call itself gives nothing.
    int32_t added = r->Resample(out.data(), src.data() + 2 * 65536, 1);
    // With no new frame to repeat, the 50 missing frames copy the last frame given by the earlier
    // call, which the resampler keeps across calls.
    ASSERT_EQ(added, 50);
    for (int32_t i = 0; i < added; ++i) {
        EXPECT_EQ(out[2 * i], lastL);
        EXPECT_EQ(out[2 * i + 1], lastR);
    }
}

}  // namespace
