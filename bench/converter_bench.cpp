// Per-frame cost of the format converter for the usual capture sources.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/converter/format_converter.h"
#include "engine/cpu_level.h"

namespace {
using namespace kx::engine;

// Pairs the converter's format with the size in bytes of one source frame. That size fixes how
// much pattern data the benchmark feeds it.
struct Source {
    VideoFormat format;
    size_t bytes;
};

// YUY2 packs two bytes per pixel, so the 720-pixel row is 1440 bytes and a frame is 1440*576 =
// 829440 bytes.
Source Dv() {  // DV camcorder: YUY2 720x576, softened
    VideoFormat f{};
    f.sourceWidth = 720;
    f.sourceHeight = 576;
    f.pixelFormat = SourcePixelFormat::YUY2;
    f.sourceStride = 1440;
    f.destWidth = 720;
    f.destHeight = 576;
    f.adjustHeight = 100;
    f.blur = 1;
    return {f, 1440 * 576};
}

// RGB24 takes three bytes per pixel: a 640-pixel row is 1920 bytes, and a frame is 1920*480 =
// 921600 bytes.
Source Webcam() {  // RGB24 640x480 into 720x576 with a 75% letterbox
    VideoFormat f{};
    f.sourceWidth = 640;
    f.sourceHeight = 480;
    f.pixelFormat = SourcePixelFormat::RGB24;
    f.sourceStride = 1920;
    f.destWidth = 720;
    f.destHeight = 576;
    f.adjustHeight = 75;
    return {f, 1920 * 480};
}

// YV12 stores 12 bits per pixel: 720*576 luma bytes plus two quarter-size chroma planes, 622080
// bytes in all.
Source Vcd() {  // YV12 720x576 shrunk to VCD's 352x288
    VideoFormat f{};
    f.sourceWidth = 720;
    f.sourceHeight = 576;
    f.pixelFormat = SourcePixelFormat::YV12;
    f.sourceStride = 720;
    f.destWidth = 352;
    f.destHeight = 288;
    f.adjustHeight = 100;
    return {f, 720 * 576 * 3 / 2};
}

// Fills the source with the top byte of a linear congruential sequence seeded at 1. Every run
// converts the same noise-like bytes, which gives the converter no easy patterns.
std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    uint32_t x = 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

void ConvertFrames(benchmark::State& state, Source (*make)(), bool into) {
    // state.range(0) is the number given to Arg() at registration, passed to ScopedCpuLevel as the
    // processor level while this function runs.
    ScopedCpuLevel level(static_cast<int32_t>(state.range(0)));
    auto* conv = static_cast<CFormatConverter*>(QxSharedFactory<CFormatConverter>());
    Source s = make();
    // The benchmark skips if there is no converter or the format is refused, before any buffer is
    // built.
    if (!conv || !conv->SetVideoFormat(&s.format)) {
        state.SkipWithError("format refused");
        return;
    }
    auto src = Pattern(s.bytes);
    // The destination planes are sized for 4:2:0 output. For example, 720x576 gives 414720 luma
    // bytes and two 103680-byte chroma planes.
    const size_t luma = static_cast<size_t>(s.format.destWidth) * s.format.destHeight;
    std::vector<uint8_t> y(luma), u(luma / 4), v(luma / 4);
    for (auto _ : state) {
        // With into set, the converter writes into these planes. Otherwise it converts into its
        // own buffer, which GetVideo exposes below.
        if (into)
            conv->ConvertVideoInto(src.data(), FramePlanes{y.data(), u.data(), v.data()});
        else
            conv->ConvertVideo(src.data());
        // DoNotOptimize on the output, followed by ClobberMemory, keeps the compiler from
        // discarding the conversion as unused work.
        benchmark::DoNotOptimize(conv->GetVideo());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    // The converter is reset and released only after the loop. A refused format returns early
    // without calling Release.
    conv->Reset();
    conv->Release();
}

void BM_ConvertVideo_DV(benchmark::State& s) { ConvertFrames(s, Dv, false); }
void BM_ConvertVideo_Webcam(benchmark::State& s) { ConvertFrames(s, Webcam, false); }
void BM_ConvertVideo_VCD(benchmark::State& s) { ConvertFrames(s, Vcd, false); }
void BM_ConvertVideoInto_Webcam(benchmark::State& s) { ConvertFrames(s, Webcam, true); }

// The argument is the processor level: 3 runs the SSE2 paths (and the rounded
// soften), 0 the halving soften of the oldest processors.
BENCHMARK(BM_ConvertVideo_DV)->Arg(3)->Arg(0)->Unit(benchmark::kMicrosecond);
// The webcam, VCD and into-buffer cases run only at level 3.
BENCHMARK(BM_ConvertVideo_Webcam)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertVideo_VCD)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertVideoInto_Webcam)->Arg(3)->Unit(benchmark::kMicrosecond);

// One second of 6-channel float sound at 44.1 kHz to 48 kHz stereo.
void BM_ConvertAudio_OneSecond(benchmark::State& state) {
    // The converter is obtained the same way as in the video cases. Reset and Release at the end
    // apply only after a successful SetAudioFormat.
    auto* conv = static_cast<CFormatConverter*>(QxSharedFactory<CFormatConverter>());
    AudioFormat a{};
    a.sourceSampleRate = 44100;
    a.sourceChannels = 6;
    a.sourceBits = 64;
    a.audioSampleRate = 48000;
    if (!conv || !conv->SetAudioFormat(&a)) {
        state.SkipWithError("format refused");
        return;
    }
    // One second of source sound: 44100 frames of 6 interleaved channels, 264600 floats.
    std::vector<float> chunk(44100 * 6);
    // The value (i*7919) mod 2000 over 2000, minus 0.5, gives a spread of samples in -0.5..0.4995.
    // For example, i = 1 gives 7919 mod 2000 = 1919, so about 0.4595.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>((i * 7919) % 2000) / 2000.0f - 0.5f;
    for (auto _ : state) {
        // The length is passed in bytes: 264600 floats * 4 = 1058400.
        conv->ConvertAudio(chunk.data(), static_cast<int32_t>(chunk.size() * sizeof(float)));
        const uint8_t* out = nullptr;
        // GetAudio is read each iteration so the converted output counts as used.
        benchmark::DoNotOptimize(conv->GetAudio(&out));
    }
    conv->Reset();
    conv->Release();
}
// Reports the whole second of sound per iteration in microseconds; dividing by one second gives
// the share of real time spent.
BENCHMARK(BM_ConvertAudio_OneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
