// The whole MPEG job on one core: conversion, video encoding, audio encoding
// and multiplexing, through the encode pipeline as a capture engine feeds it.
// One iteration is one second of capture (25 frames and 48 kHz sound); the
// counter "x_realtime" says how many times faster than real time that runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/pipeline/mpeg_output_job.h"
#include "engine/pipeline/encode_pipeline.h"
#include "bench/capture_feed.h"
#include "engine/engine_components.h"
#include "kestro/ids.h"

namespace {
using namespace kx::engine;

constexpr int kW = 720, kH = 576, kFps = 25, kRate = 48000;

// A camera-like YUY2 source: moving bars and a gradient with sensor noise,
// a few frames that repeat (rendering is not what is measured).
std::vector<std::vector<uint8_t>> MakeFrames(int count) {
    std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(count));
    uint32_t seed = 99;
    for (int n = 0; n < count; ++n) {
        auto& f = frames[static_cast<size_t>(n)];
        f.resize(static_cast<size_t>(kW) * kH * 2);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>((seed >> 24) % 9) - 4;
                const int luma = ((x + 6 * n) / 40 % 2 ? 170 : 60) + (y * 60 / kH) + noise;
                uint8_t* p = &f[(static_cast<size_t>(y) * kW + x) * 2];
                p[0] = static_cast<uint8_t>(luma < 16 ? 16 : luma > 235 ? 235 : luma);
                p[1] = static_cast<uint8_t>(x % 2 == 0 ? 128 + (x + n) % 40 - 20 : 128 + y % 30 - 15);
            }
    }
    return frames;
}

void WholeJob(benchmark::State& state, MpegKind kind) {
    const std::string path = "/tmp/kx_pipeline_bench_" + std::to_string(getpid()) + ".mpg";
    EncodeParams p{};
    p.encoderKind = EncoderKind::MPEG;
    p.hasAudio = 1;
    p.frameRate = kFps * 1000;
    p.video.sourceWidth = kW;
    p.video.sourceHeight = kH;
    p.video.pixelFormat = SourcePixelFormat::YUY2;
    p.video.sourceStride = kW * 2;
    p.audio.sourceSampleRate = kRate;
    p.audio.sourceChannels = 2;
    p.audio.sourceBits = 16;
    p.audio.audioSampleRate = kRate;
    p.kind.mpeg.mpegKind = kind;
    p.kind.mpeg.quaty = 3;
    p.kind.mpeg.frameCode = FrameCode::PAL;
    p.kind.mpeg.aspectCode = AspectCode::AUTO;
    p.kind.mpeg.audioBitsRate = 224000;

    auto* pipeline = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    if (!pipeline || !pipeline->Open(&p, path.c_str())) {
        state.SkipWithError("the pipeline did not open");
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

void BM_WholeJobDvd(benchmark::State& s) { WholeJob(s, MpegKind::DVD); }
void BM_WholeJobVcd(benchmark::State& s) { WholeJob(s, MpegKind::VCD); }
void BM_WholeJobSvcd(benchmark::State& s) { WholeJob(s, MpegKind::SVCD); }

// One iteration is a second of capture; CPU time is the one feeding thread.
BENCHMARK(BM_WholeJobDvd)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_WholeJobVcd)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_WholeJobSvcd)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
