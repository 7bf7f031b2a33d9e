// Picture steps and scalers per frame, scalar reference against the vector path.
// Arg 0 = scalar, 1 = vector.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/picture/bilinear_scaler.h"
#include "engine/picture/overlay.h"
#include "engine/picture/picture_steps.h"
#include "engine/picture/sinc_scaler.h"

namespace {
using namespace kx::engine;

// Every frame is 720 x 576. The YV12 buffers are sized with PackedYv12Size, and the sources with
// W*H times their bytes per pixel.
constexpr int W = 720, H = 576;

// Seeding the Mersenne Twister with a fixed 42 gives every run and both paths the same bytes, so
// scalar and vector figures stay comparable.
std::vector<uint8_t> Noise(size_t n) {
    std::mt19937 rng(42);
    std::vector<uint8_t> v(n);
    // Each draw is cut to its low 8 bits.
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// 0 gives StepPath::Scalar and any other value StepPath::Vector, matching the Arg(0) and Arg(1)
// registrations.
StepPath PathOf(const benchmark::State& state) { return state.range(0) ? StepPath::Vector : StepPath::Scalar; }

void BM_Rgb24ToYv12(benchmark::State& state) {
    auto src = Noise(static_cast<size_t>(W) * H * 3);
    std::vector<uint8_t> dst(PackedYv12Size(W, H));
    for (auto _ : state) {
        ConvertRgbToYv12(src.data(), W * 3, PackedYv12(dst.data(), W, H), W, H, true, 3, PathOf(state));
        // ClobberMemory makes the writes into dst count as used, so the conversion cannot be
        // dropped from the timed loop.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rgb24ToYv12)->Arg(0)->Arg(1);

void BM_Rgb32ToYv12(benchmark::State& state) {
    auto src = Noise(static_cast<size_t>(W) * H * 4);
    std::vector<uint8_t> dst(PackedYv12Size(W, H));
    for (auto _ : state) {
        ConvertRgbToYv12(src.data(), W * 4, PackedYv12(dst.data(), W, H), W, H, true, 4, PathOf(state));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rgb32ToYv12)->Arg(0)->Arg(1);

void BM_Yuy2ToYv12(benchmark::State& state) {
    auto src = Noise(static_cast<size_t>(W) * H * 2);
    std::vector<uint8_t> dst(PackedYv12Size(W, H));
    for (auto _ : state) {
        ConvertYuy2ToYv12(src.data(), W * 2, PackedYv12(dst.data(), W, H), W, H, PathOf(state));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Yuy2ToYv12)->Arg(0)->Arg(1);

// The same frame is softened in place every iteration, so later iterations work on pixels already
// softened; only the arithmetic mode differs between the two registrations.
void SoftenBench(benchmark::State& state, SoftenArithmetic a) {
    auto frame = Noise(PackedYv12Size(W, H));
    for (auto _ : state) {
        Soften(PackedYv12(frame.data(), W, H), W, H, PathOf(state), a);
        benchmark::ClobberMemory();
    }
}
void BM_SoftenAverage(benchmark::State& state) { SoftenBench(state, SoftenArithmetic::Average); }
void BM_SoftenHalving(benchmark::State& state) { SoftenBench(state, SoftenArithmetic::Halving); }
BENCHMARK(BM_SoftenAverage)->Arg(0)->Arg(1);
BENCHMARK(BM_SoftenHalving)->Arg(0)->Arg(1);

// The steps without a vector form: one figure each.
void BM_Yv12Repack(benchmark::State& state) {
    // The source is 32 pixels wider than the destination, so every row is repacked from a wider
    // layout into the tight W x H one.
    auto src = Noise(PackedYv12Size(W + 32, H));
    std::vector<uint8_t> dst(PackedYv12Size(W, H));
    for (auto _ : state) {
        RepackYv12(PackedYv12(src.data(), W + 32, H), PackedYv12(dst.data(), W, H), W, H);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Yv12Repack);

void BM_UpsideDown(benchmark::State& state) {
    auto frame = Noise(PackedYv12Size(W, H));
    for (auto _ : state) {
        TurnUpsideDown(PackedYv12(frame.data(), W, H), W, H);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpsideDown);

void BM_CropBlackout(benchmark::State& state) {
    auto frame = Noise(PackedYv12Size(W, H));
    for (auto _ : state) {
        // Everything outside the rectangle from (16,16) to (704,560), 16 pixels in from each edge,
        // is blacked out.
        BlackOutsideCrop(PackedYv12(frame.data(), W, H), W, H, 16, 16, W - 16, H - 16);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CropBlackout);

void BM_OverlayApply(benchmark::State& state) {
    // A 320 x 240 white image, centred.
    const int ow = 320, oh = 240, rowBytes = (ow * 3 + 3) & ~3;
    // Rows are padded to a multiple of 4 bytes. 320 x 3 = 960 already is one, so rowBytes stays
    // 960, and the buffer holds 40 header bytes plus 960 x 240 pixel bytes, all set to 255.
    std::vector<uint8_t> bmp(40 + static_cast<size_t>(rowBytes) * oh, 255);
    const uint8_t header[40] = {40, 0, 0, 0, ow & 255, ow >> 8, 0, 0, oh & 255, oh >> 8, 0, 0, 1, 0, 24, 0};
    // The header replaces the first 40 bytes; the pixel bytes after it stay 255.
    std::copy(header, header + 40, bmp.begin());
    OverlayImage overlay;
    overlay.SetOverlay(bmp.data(), bmp.size());
    auto frame = Noise(PackedYv12Size(W, H));
    for (auto _ : state) {
        // The overlay is applied to the same frame every iteration, so the results build up in
        // place.
        overlay.Apply(frame.data(), W, W, H, PathOf(state));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OverlayApply)->Arg(0)->Arg(1);

void BM_Bilinear352x288To720x576(benchmark::State& state) {
    const int sw = 352, sh = 288;
    auto src = Noise(PackedYv12Size(sw, sh));
    std::vector<uint8_t> dst(PackedYv12Size(W, H));
    BilinearScaler scaler;
    // The path is chosen once at Init: the argument goes in as a bool, true for Arg(1).
    scaler.Init(sw, sh, W, H, state.range(0) != 0);
    for (auto _ : state) {
        scaler.Scale(PackedYv12(src.data(), sw, sh), PackedYv12(dst.data(), W, H));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Bilinear352x288To720x576)->Arg(0)->Arg(1);

// Init takes the destination size before the source size, the reverse order of the bilinear
// scaler, and runs once outside the timed loop.
void SincBench(benchmark::State& state, int sw, int sh, int dw, int dh) {
    auto src = Noise(PackedYv12Size(sw, sh));
    std::vector<uint8_t> dst(PackedYv12Size(dw, dh));
    SincScaler scaler;
    scaler.Init(dw, dh, sw, sh);
    for (auto _ : state) {
        scaler.Scale(PackedYv12(src.data(), sw, sh), PackedYv12(dst.data(), dw, dh), PathOf(state));
        benchmark::ClobberMemory();
    }
}
void BM_Sinc720x576To352x288(benchmark::State& state) { SincBench(state, 720, 576, 352, 288); }
void BM_Sinc1280x720To720x576(benchmark::State& state) { SincBench(state, 1280, 720, 720, 576); }
void BM_Sinc720x576To480x576(benchmark::State& state) { SincBench(state, 720, 576, 480, 576); }
// The cases halve both sides, reduce 1280x720 to 720x576, and narrow the width only.
BENCHMARK(BM_Sinc720x576To352x288)->Arg(0)->Arg(1);
BENCHMARK(BM_Sinc720x576To480x576)->Arg(0)->Arg(1);
BENCHMARK(BM_Sinc1280x720To720x576)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
