// What the pipeline benches share: feeding the encode pipeline one second of
// capture as a capture engine does, and the counters each reports.
#pragma once
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/pipeline/encode_pipeline.h"

namespace kx::bench {

// One second of capture: `fps` pictures out of `frames` in turn, each
// followed by two 20 ms blocks of a 440 Hz stereo tone at `rate`. `frame` and
// `sample` carry on from the call before; times start at `t0`. `pcm` holds
// one block (rate / 50 stereo samples), made once outside the measured loop.
inline void FeedCaptureSecond(I_ENCODEPIPELINE* pipeline, const std::vector<std::vector<uint8_t>>& frames,
                              std::vector<int16_t>& pcm, int fps, int rate, int64_t t0, int64_t& frame,
                              int64_t& sample) {
    for (int i = 0; i < fps; ++i, ++frame) {
        pipeline->PutVideoFrame(frames[static_cast<size_t>(frame) % frames.size()].data(), t0 + frame * 10000000 / fps,
                                0);
        for (int b = 0; b < 2; ++b) {
            for (size_t s = 0; s < pcm.size() / 2; ++s) {
                const auto v = static_cast<int16_t>(
                    8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(sample + static_cast<int64_t>(s)) / rate));
                pcm[2 * s] = pcm[2 * s + 1] = v;
            }
            pipeline->PutAudio(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int32_t>(pcm.size() * 2),
                               t0 + sample * 10000000 / rate);
            sample += static_cast<int64_t>(pcm.size() / 2);
        }
    }
}

// "x_realtime": seconds of capture coded per second; "MB_written": the output's size.
inline void SetCaptureCounters(benchmark::State& state, int64_t bytes) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB_written"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace kx::bench
