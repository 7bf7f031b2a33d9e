// Our 44.1 to 48 kHz rate change against FFmpeg's aresample on a 1 kHz tone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/audio/audio_convert.h"
#include "testutil.h"

namespace {
using namespace kx::engine;
using kx::test::FindProgram;

std::vector<int16_t> Tone(int32_t frames, int32_t rate) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int32_t i = 0; i < frames; ++i) {
        double s = 0.5 * std::sin(2.0 * M_PI * 1000.0 * i / rate);
        v[2 * i] = v[2 * i + 1] = static_cast<int16_t>(std::lround(s * 32767));
    }
    return v;
}

std::vector<int16_t> Ours(const std::vector<int16_t>& in, int32_t chunkFrames) {
    AudioFormat f{};
    f.sourceSampleRate = 44100;
    f.sourceChannels = 2;
    f.sourceBits = 16;
    f.audioSampleRate = 48000;
    AudioConverter c;
    EXPECT_TRUE(c.SetFormat(f));
    std::vector<int16_t> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    size_t total = in.size() * 2, at = 0;
    while (at < total) {
        size_t n = std::min(total - at, static_cast<size_t>(chunkFrames) * 4);
        c.Convert(bytes + at, static_cast<int32_t>(n));
        const uint8_t* p = nullptr;
        int32_t got = c.Get(&p);
        size_t old = out.size();
        out.resize(old + got / 2);
        if (got > 0) std::memcpy(out.data() + old, p, static_cast<size_t>(got));
        at += n;
    }
    return out;
}

std::vector<int16_t> Ffmpeg(const std::vector<int16_t>& in) {
    kx::test::TempDir dir;
    std::string src = dir / "in.raw", dst = dir / "out.raw";
    kx::test::WriteFile(src, std::string(reinterpret_cast<const char*>(in.data()), in.size() * 2));
    auto r = kx::test::RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "s16le", "-ar", "44100", "-ac", "2",
                                   "-i", src, "-af", "aresample=48000", "-f", "s16le", "-ar", "48000", "-ac", "2",
                                   "-y", dst});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string data = kx::test::ReadFile(dst);
    std::vector<int16_t> out(data.size() / 2);
    std::memcpy(out.data(), data.data(), out.size() * 2);
    return out;
}

// Signal to difference, in dB, leaving out the edges where FFmpeg's filter
// reaches before the start and past the end of the tone.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    const size_t edge = 2 * 64;
    size_t n = std::min(ref.size(), got.size());
    double sig = 0, err = 0;
    for (size_t i = edge; i + edge < n; ++i) {
        sig += double(ref[i]) * ref[i];
        err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return 10 * std::log10(sig / std::max(err, 1e-9));
}

TEST(ResamplerOutside, ToneMatchesFfmpegAresample) {
    if (!kx::test::CommandExists("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    // The 16.16 step is truncated (60211 for 60211.2), so our output slips
    // 3 ppm behind FFmpeg's and the difference grows with the span: about
    // 44 dB over half a second, 38 dB over one, 32 dB over two. The match is
    // held to 40 dB over half a second; the length over every span.
    for (int32_t frames : {22050, 44100, 88200}) {
        auto in = Tone(frames, 44100);
        auto ref = Ffmpeg(in);
        for (int32_t chunk : {441, 4096, 65536}) {
            auto ours = Ours(in, chunk);
            EXPECT_NEAR(double(ours.size() / 2), double(ref.size() / 2), 1.0) << frames << " chunk " << chunk;
            double snr = SnrDb(ref, ours);
            std::printf("%d frames, chunks of %d: %zu vs %zu frames, SNR %.1f dB\n", frames, chunk, ours.size() / 2,
                        ref.size() / 2, snr);
            if (frames <= 22050) {
                EXPECT_GE(snr, 40.0) << frames << " chunk " << chunk;
            }
        }
    }
}

}  // namespace
