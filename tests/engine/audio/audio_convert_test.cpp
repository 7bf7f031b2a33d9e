/*
 * Tests AudioConverter by calling SetFormat with a source layout and an output rate, then Convert
 * on a byte chunk, then Get for a pointer and a byte count of interleaved 16-bit stereo. The cases
 * cover each sample code in one, two and six channels, and the mix down to two channels. They also
 * cover a partial frame carried between calls, buffers growing for long chunks, compressed sound
 * passed through, refused formats, and resampling after the mix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/audio/audio_convert.h"

namespace {
using namespace kx::engine;

// Every other AudioFormat field stays zero, and outRate defaults to rate, so unless a test says
// otherwise no rate change is asked for.
AudioFormat Pcm(int32_t bits, int32_t channels, int32_t rate = 48000, int32_t outRate = 48000) {
    AudioFormat f{};
    f.sourceSampleRate = rate;
    f.sourceChannels = channels;
    f.sourceBits = bits;
    f.audioSampleRate = outRate;
    return f;
}

// Appends the value's bytes as they lie in memory, which is the layout the converter reads from a
// chunk.
template <class T>
void Put(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

// The pointer may point into the converter or into the caller's chunk, so it is copied at once. A
// count of zero gives an empty vector without reading through the pointer.
std::vector<int16_t> Result(const AudioConverter& c) {
    const uint8_t* p = nullptr;
    int32_t n = c.Get(&p);
    std::vector<int16_t> v(static_cast<size_t>(n) / 2);
    if (n > 0) std::memcpy(v.data(), p, static_cast<size_t>(n));
    return v;
}

// One sample value in each code and the 16-bit value it must give.
struct SampleCase {
    int32_t code;
    std::vector<uint8_t> bytes;
    int16_t expect;
};

std::vector<SampleCase> SampleCases() {
    std::vector<SampleCase> cases;
    auto add = [&](int32_t code, auto value, int16_t expect) {
        SampleCase c{code, {}, expect};
        Put(c.bytes, value);
        cases.push_back(c);
    };
    // 8-bit samples are unsigned around 128: 255 gives (255 - 128) << 8 = 32512, and 0 gives -128
    // << 8 = -32768.
    add(8, uint8_t{128}, 0);
    add(8, uint8_t{255}, 32512);
    add(8, uint8_t{0}, -32768);
    add(16, int16_t{-12345}, -12345);
    // 24-bit keeps the top two of three little-endian bytes: 0x12 0x34 0x56 gives 0x5634, and 0xFF
    // 0xFF 0x80 gives 0x80FF, which is -32513.
    cases.push_back({24, {0x12, 0x34, 0x56}, 0x5634});
    cases.push_back({24, {0xFF, 0xFF, 0x80}, -32513});
    // 32-bit keeps the top half: 0x7FFF1234 gives 0x7FFF, and -65536 (0xFFFF0000) gives 0xFFFF,
    // which is -1.
    add(32, int32_t{0x7FFF1234}, 0x7FFF);
    add(32, int32_t{-65536}, -1);
    // Code 64 holds 4-byte floats, scaled by 32768 and truncated. 0.5 gives 16384, and 0.99999
    // gives 32767.67, so 32767.
    add(64, 0.5f, 16384);
    add(64, -0.25f, -8192);
    add(64, 0.99999f, 32767);
    add(64, -0.0000305f, 0);  // truncated toward zero
    add(64, 1.0f, 32767);     // saturates
    add(64, 7.5f, 32767);
    add(64, -1.0f, -32768);
    add(64, -3.0f, -32768);
    add(64, std::numeric_limits<float>::quiet_NaN(), 0);
    add(64, std::numeric_limits<float>::infinity(), 32767);
    // Code 128 holds doubles scaled the same way: -0.7 * 32768 = -22937.6 truncates to -22937.
    add(128, 0.5, 16384);
    add(128, -0.7, -22937);
    add(128, 1.0, 32767);
    add(128, -1.5, -32768);
    add(128, -std::numeric_limits<double>::infinity(), -32768);
    return cases;
}

// Every channel of both frames carries the case's value. So whether channels are kept, doubled or
// dropped, the output must be two stereo frames of that value: four samples in all.
TEST(AudioConvert, EverySampleCodeInMonoStereoAndSixChannels) {
    for (const auto& c : SampleCases()) {
        for (int32_t channels : {1, 2, 6}) {
            // Frame i: channel k holds the case's value when k == 0, silence-ish otherwise
            // in the same code; two frames so that the mix is seen per frame.
            std::vector<uint8_t> chunk;
            for (int frame = 0; frame < 2; ++frame)
                for (int32_t k = 0; k < channels; ++k) chunk.insert(chunk.end(), c.bytes.begin(), c.bytes.end());
            AudioConverter conv;
            ASSERT_TRUE(conv.SetFormat(Pcm(c.code, channels)));
            conv.Convert(chunk.data(), static_cast<int32_t>(chunk.size()));
            auto out = Result(conv);
            ASSERT_EQ(out.size(), 4u) << "code " << c.code << " channels " << channels;
            for (int16_t v : out) EXPECT_EQ(v, c.expect) << "code " << c.code << " channels " << channels;
        }
    }
}

// Only channels 0 and 1 of each frame survive: the frames 1..6 and 7..12 give {1, 2, 7, 8}.
TEST(AudioConvert, MixKeepsTheFirstTwoChannelsAndDoublesMono) {
    AudioConverter six;
    ASSERT_TRUE(six.SetFormat(Pcm(16, 6)));
    std::vector<int16_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    six.Convert(in.data(), 24);
    EXPECT_EQ(Result(six), (std::vector<int16_t>{1, 2, 7, 8}));

    // Equal rates, mono 16-bit: only the samples are doubled.
    AudioConverter mono;
    ASSERT_TRUE(mono.SetFormat(Pcm(16, 1, 44100, 44100)));
    EXPECT_EQ(mono.Resampler(), nullptr);
    EXPECT_TRUE(mono.ChannelFlag());
    EXPECT_FALSE(mono.SampleFlag());
    std::vector<int16_t> m = {5, -6, 7};
    mono.Convert(m.data(), 6);
    EXPECT_EQ(Result(mono), (std::vector<int16_t>{5, 5, -6, -6, 7, 7}));
}

// Stereo 16-bit at equal rates needs no work, so Get hands back the caller's own pointer and size.
// That chunk must stay alive until the output is read.
TEST(AudioConvert, StereoSixteenBitAtEqualRatesPassesTheCallersChunk) {
    AudioConverter c;
    ASSERT_TRUE(c.SetFormat(Pcm(16, 2)));
    std::vector<int16_t> in = {1, 2, 3, 4};
    c.Convert(in.data(), 8);
    const uint8_t* p = nullptr;
    EXPECT_EQ(c.Get(&p), 8);
    EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(in.data()));
}

TEST(AudioConvert, APartialFrameIsCarriedIntoTheNextChunk) {
    AudioConverter c;
    ASSERT_TRUE(c.SetFormat(Pcm(24, 2)));  // 6-byte frames
    std::vector<uint8_t> stream = {0, 1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0, 9, 10, 0, 11, 12};
    std::vector<int16_t> got;
    // Cut at 4 (inside frame 0), 4 (nothing whole), 13 (inside frame 2) and the rest.
    size_t at = 0;
    // The cuts end at bytes 4, 8, 13 and 18. The first call gives nothing, the second completes
    // frame 0 and holds two bytes, the third completes frame 1 and holds one byte, and the last
    // completes frame 2.
    for (size_t n : {4u, 4u, 5u, 5u}) {
        c.Convert(stream.data() + at, static_cast<int32_t>(n));
        auto part = Result(c);
        got.insert(got.end(), part.begin(), part.end());
        at += n;
    }
    // Each 3-byte sample {0, lo, hi} keeps its two top bytes, so {0, 1, 2} gives 0x0201.
    EXPECT_EQ(got, (std::vector<int16_t>{0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B}));
}

TEST(AudioConvert, ChunksOfSeveralSecondsGrowTheBuffers) {
    // 3 s of 6-channel float at 44.1 kHz resampled to 48 kHz: far beyond any fixed buffer size.
    const int32_t frames = 44100 * 3;
    // 132,300 frames of six floats is about 3.2 MB in a single Convert call.
    std::vector<float> in(static_cast<size_t>(frames) * 6);
    for (int32_t i = 0; i < frames; ++i)
        for (int k = 0; k < 6; ++k) in[static_cast<size_t>(i) * 6 + k] = std::sin(i * 0.01f + k) * 0.5f;
    AudioConverter c;
    ASSERT_TRUE(c.SetFormat(Pcm(64, 6, 44100, 48000)));
    // The second round runs on the buffers grown by the first. Each round must give about 132,300
    // * 48000 / 44100 = 144,000 stereo frames, within 101.
    for (int round = 0; round < 2; ++round) {
        c.Convert(in.data(), static_cast<int32_t>(in.size() * sizeof(float)));
        auto out = Result(c);
        EXPECT_NEAR(out.size() / 2.0, frames * 48000.0 / 44100, 101.0);
    }
}

// A format with every field zero is accepted, and Get returns the caller's bytes and length as
// given.
TEST(AudioConvert, CompressedSoundPassesUnchanged) {
    AudioConverter c;
    ASSERT_TRUE(c.SetFormat(Pcm(0, 0, 0, 0)));  // no conversion, so nothing else is checked
    uint8_t ac3[7] = {0x0B, 0x77, 1, 2, 3, 4, 5};
    c.Convert(ac3, 7);
    const uint8_t* p = nullptr;
    EXPECT_EQ(c.Get(&p), 7);
    EXPECT_EQ(p, ac3);
}

TEST(AudioConvert, RefusesFormatsThatWouldDivideByZeroOrAreUnknown) {
    struct Case {
        AudioFormat f;
        const char* why;
    } cases[] = {
        {Pcm(16, 0), "no channels"},
        {Pcm(16, -2), "negative channels"},
        {Pcm(12, 2), "unknown sample code"},
        {Pcm(16, 2, 0, 48000), "no source rate"},
        {Pcm(16, 2, 44100, 0), "no output rate"},
    };
    // Each refused format leaves the converter unset, and afterwards Convert yields nothing and
    // Get reports 0.
    for (const auto& c : cases) {
        AudioConverter conv;
        EXPECT_FALSE(conv.SetFormat(c.f)) << c.why;
        EXPECT_FALSE(conv.IsSet()) << c.why;
        int16_t data[4] = {1, 2, 3, 4};
        conv.Convert(data, 8);
        // Starts non-null, so the check below proves that Get clears the pointer when there is no
        // output.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(1);
        EXPECT_EQ(conv.Get(&p), 0) << c.why;
        EXPECT_EQ(p, nullptr);
    }
}

TEST(AudioConvert, ResamplesAfterConvertingAndMixing) {
    AudioConverter c;
    // 96 kHz to 48 kHz averages frame pairs, so the four input frames give exactly two output
    // frames.
    ASSERT_TRUE(c.SetFormat(Pcm(8, 1, 96000, 48000)));
    std::vector<uint8_t> in = {128 + 10, 128 + 20, 128 - 40, 128 - 60};
    c.Convert(in.data(), 4);
    auto out = Result(c);
    // Pairs averaged: (2560 + 5120) / 2 and (-10240 - 15360) / 2, on both sides.
    EXPECT_EQ(out, (std::vector<int16_t>{3840, 3840, -12800, -12800}));
}

}  // namespace
