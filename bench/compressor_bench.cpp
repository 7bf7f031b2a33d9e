// ICSeqCompressFrame per offered compressor at 720x576, 1000 KB/s, key frame
// every 250: frames per second on the calling thread (run under taskset -c 0
// for one core). "realtime" is that rate over 25 fps.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "neighbours/vfw/vfw.h"

namespace {

// The benchmark cycles through these 50 pictures, so the compressor codes a changing scene instead
// of one picture repeated, and the stream carries a key frame every 250 of them.
constexpr int kW = 720, kH = 576, kFrames = 50;

// A moving textured scene with a little noise, YV12.
const std::vector<std::vector<uint8_t>>& Frames() {
    // An immediately invoked lambda builds the pictures on the first call only. Later calls and
    // every registered compressor get the same vectors, so the generation cost stays outside the
    // measured loop.
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> out;
        uint32_t seed = 7;
        for (int n = 0; n < kFrames; ++n) {
            std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 3 / 2);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    // A linear congruential step, modulo 2^32. Its top byte taken modulo 7, minus
                    // 3, adds noise of -3..3 to each luma sample.
                    seed = seed * 1664525u + 1013904223u;
                    // Luma is 128 plus a ±60 ripple that drifts with n, plus 40 on alternate
                    // 32-pixel squares that slide 3 pixels per picture, plus noise. The next line
                    // clamps the sum to 0..255.
                    double v = 128 + 60 * std::sin((x + 4 * n) * 0.03) * std::cos((y + n) * 0.02) +
                               (((x + 3 * n) / 32 + y / 32) % 2) * 40 + static_cast<int>((seed >> 24) % 7) - 3;
                    f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::fmax(0, std::fmin(255, v)));
                }
            // The bytes after the kW*kH luma samples are the two chroma planes of YV12. Each holds
            // a 100..149 ramp that steps every 8 bytes along a 720-byte run and shifts by one per
            // picture.
            for (size_t i = static_cast<size_t>(kW) * kH; i < f.size(); ++i)
                f[i] = static_cast<uint8_t>(100 + (i % kW / 8 + n) % 50);
            out.push_back(std::move(f));
        }
        return out;
    }();
    return frames;
}

void BM_SeqCompressFrame(benchmark::State& state, DWORD fourcc) {
    av_log_set_level(AV_LOG_ERROR);
    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    cv.hic = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_COMPRESS);
    cv.fccHandler = fourcc;
    cv.lKey = 250;
    cv.lDataRate = 1000;
    cv.lQ = ICQUALITY_DEFAULT;
    BITMAPINFO in = KxProbePicture(kW, kH);
    // The benchmark skips when ICOpen returned no handle or when the sequence does not start.
    // ICCompressorFree still runs on cv, so the opened handle is released on that path too.
    if (!cv.hic || !ICSeqCompressFrameStart(&cv, &in)) {
        state.SkipWithError("the compressor does not start");
        ICCompressorFree(&cv);
        return;
    }
    const auto& frames = Frames();
    size_t i = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        BOOL key;
        LONG size = 0;
        // The picture index wraps modulo 50. The key flag is not read. A null result stops the
        // loop and marks the run as failed.
        void* data = ICSeqCompressFrame(&cv, 0, frames[i++ % frames.size()].data(), &key, &size);
        if (!data) {
            state.SkipWithError("a frame failed");
            break;
        }
        bytes += size;
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations());
    // The rate counter divides iterations by 25 and then by elapsed time. At 50 frames per second
    // it shows 2.0, twice real time at 25 fps.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 25.0, benchmark::Counter::kIsRate);
    // The mean compressed size per frame times 25 gives the data rate a 25 fps stream would have.
    // For example, 40960 bytes per frame gives 40 KB per frame, or 1000 KB/s. This can be compared
    // with lDataRate.
    state.counters["KB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1024.0 / state.iterations() * 25.0);
    ICSeqCompressFrameEnd(&cv);
    ICCompressorFree(&cv);
}

// This runs during static initialisation, before BENCHMARK_MAIN's main. It registers one benchmark
// per offered compressor and leaves out the KX_FOURCC_DIB offer, so the list depends on what
// KxChooserOffers returns on the machine.
const int kRegistered = [] {
    BITMAPINFO probe = KxProbePicture();
    for (const KxChooserOffer& o : KxChooserOffers(&probe)) {
        if (o.fccHandler == KX_FOURCC_DIB) continue;
        // Each benchmark is named after the handler's four-character text. It reports in
        // milliseconds and runs for at least one second.
        benchmark::RegisterBenchmark(("SeqCompressFrame/" + KxFourccText(o.fccHandler)).c_str(), BM_SeqCompressFrame,
                                     o.fccHandler)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
