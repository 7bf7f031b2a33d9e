// The AVI job on one core: conversion, the DIVX codec at 1000 KB/s, MP2 at
// 224 kbit/s and the RIFF writer, through the encode pipeline as a capture
// engine feeds it. One iteration is one second of capture (25 frames of
// 720x576 and 48 kHz sound); "x_realtime" says how many times faster than
// real time that runs. Run it under `taskset -c 0`.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_components.h"
#include "engine/pipeline/encode_pipeline.h"
#include "kestro/ids.h"
#include "neighbours/vfw/vfw.h"

namespace {
using namespace kx::engine;

constexpr int kW = 720, kH = 576, kFps = 25, kRate = 48000;

// Camera-like YV12: moving bars, a gradient and sensor noise; a few frames
// that repeat (rendering is not what is measured).
std::vector<std::vector<uint8_t>> MakeFrames(int count) {
    std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(count));
    uint32_t seed = 99;
    for (int n = 0; n < count; ++n) {
        auto& f = frames[static_cast<size_t>(n)];
        f.assign(static_cast<size_t>(kW) * kH * 3 / 2, 128);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>((seed >> 24) % 9) - 4;
                const int luma = ((x + 6 * n) / 40 % 2 ? 170 : 60) + (y * 60 / kH) + noise;
                f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(luma < 16 ? 16 : luma > 235 ? 235 : luma);
            }
        for (size_t i = static_cast<size_t>(kW) * kH; i < f.size(); ++i) f[i] = static_cast<uint8_t>(128 + (i + n) % 40 - 20);
    }
    return frames;
}

void BM_AviDivxJob(benchmark::State& state) {
    const std::string path = "/tmp/kx_avi_bench_" + std::to_string(getpid()) + ".avi";
    EncodeParams p{};
    p.encoderKind = EncoderKind::AVI;
    p.hasAudio = 1;
    p.frameRate = kFps * 1000;
    p.video.sourceWidth = p.video.destWidth = kW;
    p.video.sourceHeight = p.video.destHeight = kH;
    p.video.pixelFormat = SourcePixelFormat::YV12;
    p.video.sourceStride = kW;
    p.audio.sourceSampleRate = p.audio.audioSampleRate = kRate;
    p.audio.sourceChannels = 2;
    p.audio.sourceBits = 16;
    p.kind.avi.fccHandler = KxMakeFourcc('D', 'I', 'V', 'X');
    p.kind.avi.videoBitsRate = 1000;
    p.kind.avi.audioBitsRate = 224000;

    auto* pipeline = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    if (!pipeline || !pipeline->Open(&p, path.c_str())) {
        state.SkipWithError("the pipeline did not open (no DIVX codec?)");
        if (pipeline) {
            pipeline->Close();
            pipeline->Release();
        }
        return;
    }
    const auto frames = MakeFrames(8);
    std::vector<int16_t> pcm(static_cast<size_t>(kRate / 50) * 2);
    int64_t frame = 0, sample = 0;
    const int64_t t0 = 10000000;
    for (auto _ : state) {
        for (int i = 0; i < kFps; ++i, ++frame) {
            pipeline->PutVideoFrame(frames[static_cast<size_t>(frame) % frames.size()].data(), t0 + frame * 400000, 0);
            for (int b = 0; b < 2; ++b) {
                for (size_t s = 0; s < pcm.size() / 2; ++s) {
                    const auto v = static_cast<int16_t>(
                        8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(sample + s) / kRate));
                    pcm[2 * s] = pcm[2 * s + 1] = v;
                }
                pipeline->PutAudio(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int32_t>(pcm.size() * 2),
                                   t0 + sample * 10000000 / kRate);
                sample += static_cast<int64_t>(pcm.size() / 2);
            }
        }
    }
    const int64_t bytes = pipeline->GetBytesWritten();
    pipeline->Close();
    pipeline->Release();
    unlink(path.c_str());
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB_written"] = static_cast<double>(bytes) / 1e6;
}

// One iteration is a second of capture; CPU time is the one feeding thread.
BENCHMARK(BM_AviDivxJob)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
