/*
 * Checks the MP2 and AC-3 encoders through their shared audio-encoder interface. The tests cover
 * which bit rate, sample rate and channel combinations Open accepts and the number it answers, and
 * the size and sync bytes of each frame Encode writes. They also show that Encode refuses to work
 * before a successful Open, and that a refused Open leaves no usable state. Creation differs
 * between the two: AC-3 hands out one reference-counted shared instance, while MP2 makes a new
 * object on every call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio/ac3_encoder.h"
#include "engine/audio/mp2_encoder.h"

using namespace kx::engine;

namespace {

// Builds interleaved 16-bit little-endian PCM of a 440 Hz sine at amplitude 12000, with the same
// sample in every channel, so the buffer holds samples × channels × 2 bytes.
std::vector<uint8_t> SinePcm(int samples, int channels, int rate) {
    std::vector<uint8_t> pcm(size_t(samples) * channels * 2);
    for (int i = 0; i < samples; ++i) {
        int16_t v = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
        for (int c = 0; c < channels; ++c) {
            pcm[(size_t(i) * channels + c) * 2] = uint8_t(v & 0xFF);
            pcm[(size_t(i) * channels + c) * 2 + 1] = uint8_t((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Owns one reference from a create call and releases it when its scope ends, so an encoder made
// inside a loop pass is gone before the next pass.
struct Holder {
    I_AUDIOENCODER* p;
    explicit Holder(I_QXUNKNOWN* u) : p(static_cast<I_AUDIOENCODER*>(u)) {}
    ~Holder() { QxRelease(p); }
};

}  // namespace

struct OpenCase {
    int bitRate, sampleRate, channels, answer;
};

TEST(Mp2Encoder, OpenAnswersSamplesPerChannelOrRefuses) {
    const OpenCase cases[] = {
        {224000, 44100, 2, 1152}, {224000, 48000, 2, 1152}, {64000, 32000, 1, 1152},
        {64000, 24000, 2, 1152},   // MPEG-2 half rate, its own table
        {224000, 44100, 6, 0},     // more than two channels
        {224000, 11025, 2, 0},     // not a Layer II rate
        {225000, 44100, 2, 0},     // not in the rate table
        {0, 44100, 2, 0},
    };
    for (const auto& c : cases) {
        Holder enc(CreateMp2Encoder());
        // Every case gets a fresh encoder, so an earlier Open cannot make a later refusal pass.
        ASSERT_NE(enc.p, nullptr);
        EXPECT_EQ(enc.p->Open(c.bitRate, c.sampleRate, c.channels), c.answer)
            << c.bitRate << " " << c.sampleRate << " " << c.channels;
    }
}

TEST(Mp2Encoder, EncodesFramesOfTheRateAndRefusesBeforeOpen) {
    Holder enc(CreateMp2Encoder());
    std::vector<uint8_t> out(kMp2MaxFrameBytes, 0xAA);
    auto pcm = SinePcm(1152, 2, 44100);
    // Before any Open, Encode returns 0 and writes nothing, which the 0xAA fill shows.
    EXPECT_EQ(enc.p->Encode(pcm.data(), out.data()), 0);
    EXPECT_EQ(out[0], 0xAA);  // nothing written
    ASSERT_EQ(enc.p->Open(224000, 44100, 2), 1152);
    int total = 0;
    for (int i = 0; i < 20; ++i) {
        int n = enc.p->Encode(pcm.data(), out.data());
        // 144 x 224,000 / 44,100 = 731.4: 731 bytes, or 732 with the padding slot.
        ASSERT_TRUE(n == 731 || n == 732) << n;
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_EQ(out[1] & 0xFE, 0xFC);  // MPEG-1 Layer II sync
        total += n;
    }
    // Padded and unpadded frames mix to the exact rate on average: for example, 8 padded frames in
    // 20 give 731.4.
    EXPECT_NEAR(total / 20.0, 731.4, 1.0);
    // A second Open replaces the state.
    EXPECT_EQ(enc.p->Open(128000, 48000, 2), 1152);
    auto pcm48 = SinePcm(1152, 2, 48000);
    // At 48 kHz and 128 kbit/s, 144 × 128,000 / 48,000 = 384 exactly, so no padding slot is used.
    EXPECT_EQ(enc.p->Encode(pcm48.data(), out.data()), 384);
}

// AC-3 Open answers PCM bytes per frame: 1536 samples × 2 channels × 2 bytes = 6144, or 3072 for
// mono; 12,345 Hz is refused with 0.
TEST(Ac3Encoder, OpenAnswersPcmBytesAndRefusesRoundedRates) {
    Holder enc(CreateAc3Encoder());
    ASSERT_NE(enc.p, nullptr);
    EXPECT_EQ(enc.p->Open(192000, 48000, 2), 6144);
    EXPECT_EQ(enc.p->Open(448000, 48000, 2), 6144);
    EXPECT_EQ(enc.p->Open(192000, 48000, 1), 3072);
    // libavcodec would round 200 kbit/s to a table rate silently.
    EXPECT_EQ(enc.p->Open(200000, 48000, 2), 0);
    EXPECT_EQ(enc.p->Open(192000, 12345, 2), 0);
}

TEST(Ac3Encoder, EncodesSyncFramesAndRefusesWithoutState) {
    Holder enc(CreateAc3Encoder());
    std::vector<uint8_t> out(kAc3OutputRoom);
    auto pcm = SinePcm(1536, 2, 48000);
    // The refused Open leaves nothing to encode with, so the following Encode answers 0.
    EXPECT_EQ(enc.p->Open(200000, 48000, 2), 0);  // refused: no state
    EXPECT_EQ(enc.p->Encode(pcm.data(), out.data()), 0);
    ASSERT_EQ(enc.p->Open(192000, 48000, 2), 6144);
    for (int i = 0; i < 5; ++i) {
        // 192 kbit/s x 32 ms = 768 bytes per frame.
        ASSERT_EQ(enc.p->Encode(pcm.data(), out.data()), 768);
        // Every frame starts with the AC-3 sync word 0x0B 0x77.
        EXPECT_EQ(out[0], 0x0B);
        EXPECT_EQ(out[1], 0x77);
    }
}

// Two AC-3 creations return one object with its count at 2, and after both releases the shared
// instance pointer is null. MP2 creation gives a distinct object each time.
TEST(AudioEncoders, Ac3IsSharedMp2IsPerQuery) {
    I_QXUNKNOWN* a = CreateAc3Encoder();
    I_QXUNKNOWN* b = CreateAc3Encoder();
    EXPECT_EQ(a, b);
    EXPECT_EQ(static_cast<CAc3Encoder*>(a)->RefCount(), 2);
    QxRelease(b);
    QxRelease(a);
    EXPECT_EQ(CAc3Encoder::instance, nullptr);
    Holder m1(CreateMp2Encoder());
    Holder m2(CreateMp2Encoder());
    EXPECT_NE(m1.p, m2.p);
}
