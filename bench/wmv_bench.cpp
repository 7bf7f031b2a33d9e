// A Windows Media recording on one core: conversion, wmv2 and wmav2 coding
// in our runtime and the ASF file, through the encode pipeline as a capture
// engine feeds it. One iteration is one second of capture (25 frames of
// 720x576 and 48 kHz stereo sound); "x_realtime" says how many times faster
// than real time that runs. Run it as `taskset -c 0 build/bench/kx_wmv_bench`.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/capture_feed.h"
#include "engine/engine_components.h"
#include "engine/pipeline/encode_pipeline.h"
#include "kestro/ids.h"

namespace {
using namespace kx::engine;

constexpr int kW = 720, kH = 576, kFps = 25, kRate = 48000;

// Camera-like YV12 pictures: moving bars with sensor noise.
std::vector<std::vector<uint8_t>> MakeFrames(int count) {
    std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(count));
    uint32_t seed = 99;
    for (int n = 0; n < count; ++n) {
        auto& f = frames[static_cast<size_t>(n)];
        f.assign(static_cast<size_t>(kW) * kH * 3 / 2, 128);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int luma = ((x + 6 * n) / 40 % 2 ? 170 : 60) + (y * 60 / kH) + static_cast<int>((seed >> 24) % 9) - 4;
                f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(luma);
            }
    }
    return frames;
}

void WindowsMedia(benchmark::State& state, int profile) {
    const std::string path = "/tmp/kx_wmv_bench_" + std::to_string(getpid()) + ".wmv";
    EncodeParams p{};
    p.encoderKind = EncoderKind::WMV;
    p.hasAudio = 1;
    p.frameRate = kFps * 1000;
    p.video.sourceWidth = p.video.destWidth = kW;
    p.video.sourceHeight = p.video.destHeight = kH;
    p.video.pixelFormat = SourcePixelFormat::YV12;
    p.video.sourceStride = kW;
    p.audio.sourceSampleRate = p.audio.audioSampleRate = kRate;
    p.audio.sourceChannels = 2;
    p.audio.sourceBits = 16;
    p.kind.wmv.encoderProfile = profile;
    p.kind.wmv.quaty = 80;

    auto* pipeline = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    if (!pipeline || !pipeline->Open(&p, path.c_str())) {
        state.SkipWithError("the pipeline did not open (is lib/wmvcore.so built?)");
        if (pipeline) pipeline->Release();
        return;
    }
    const auto frames = MakeFrames(8);
    std::vector<int16_t> pcm(static_cast<size_t>(kRate / 50) * 2);
    int64_t frame = 0, sample = 0;
    for (auto _ : state) kx::bench::FeedCaptureSecond(pipeline, frames, pcm, kFps, kRate, 0, frame, sample);
    const int64_t bytes = pipeline->GetBytesWritten();
    pipeline->Close();
    pipeline->Release();
    unlink(path.c_str());
    kx::bench::SetCaptureCounters(state, bytes);
}

void BM_WindowsMediaDvdQuality(benchmark::State& s) { WindowsMedia(s, 15); }
void BM_WindowsMediaBroadbandPal(benchmark::State& s) { WindowsMedia(s, 14); }

BENCHMARK(BM_WindowsMediaDvdQuality)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_WindowsMediaBroadbandPal)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
