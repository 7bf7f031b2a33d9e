// Kestro's MPEG video encoder against FFmpeg's mpeg2video/mpeg1video on the
// same frames, one thread each. Reports frames per second; with --ratio it
// instead prints the CPU time of both encoders per source and setting, on
// one core, in interleaved rounds, and their ratio; --self times Kestro
// alone (best and median of the rounds), for comparing two builds.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cpu_level.h"
#include "engine/dsp/dct.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/me_cmp.h"
#include "engine/mpeg/video/video_encoder.h"
#include "engine/mpeg/video/video_motion.h"

using namespace kx::engine;

namespace {

// Each KestroEncode and FfmpegEncode iteration codes all 48 pictures, and their frames_per_second
// counters add 48 per iteration.
constexpr int kFrames = 48;

// A moving scene with texture and camera noise, I420.
const std::vector<std::vector<uint8_t>>& Frames(int w, int h) {
    // The cache keeps only the last size asked for. A call with another size clears and refills
    // the same vector, so a reference obtained earlier then sees the new pictures.
    static std::vector<std::vector<uint8_t>> frames;
    static int fw = 0, fh = 0;
    if (fw == w && fh == h) return frames;
    frames.clear();
    fw = w;
    fh = h;
    uint32_t seed = 1;
    for (int n = 0; n < kFrames; ++n) {
        // I420 layout: w*h luma bytes, then U, then V, each a quarter of the luma size.
        std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A linear congruential step. Its top byte modulo 9, minus 4, adds camera noise of
                // -4..4.
                seed = seed * 1664525u + 1013904223u;
                // Luma is a ±60 sine-cosine ripple around 128, plus 40 on alternate 24-pixel
                // squares that slide 2 pixels per picture, plus noise. The next line clamps it to
                // 0..255.
                double v = 128 + 60 * std::sin((x + 3 * n) * 0.03) * std::cos((y + n) * 0.025) +
                           (((x + 2 * n) / 24 + y / 24) % 2) * 40 + static_cast<int>((seed >> 24) % 9) - 4;
                f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::fmax(0, std::fmin(255, v)));
            }
        // Both chroma planes get a 110..139 ramp that shifts by one per picture.
        for (size_t i = static_cast<size_t>(w) * h; i < f.size(); ++i) f[i] = static_cast<uint8_t>(110 + (i / 7 + n) % 30);
        frames.push_back(std::move(f));
    }
    return frames;
}

// The picture callback for EncodeFrame in KestroEncode. It returns 0 and keeps no count of the
// coded bytes.
int32_t Discard(int32_t) {
    VideoEncoder().ResetBitWriter();
    return 0;
}

void KestroEncode(benchmark::State& state, bool mpeg2, int w, int h, int bitRate, int level) {
    const auto& frames = Frames(w, h);
    // YV12 for the encoder.
    std::vector<std::vector<uint8_t>> yv12;
    // y is the luma size and c one chroma plane. For 720x576 that is 414720 and 103680.
    const size_t y = static_cast<size_t>(w) * h, c = y / 4;
    for (const auto& f : frames) {
        std::vector<uint8_t> g(f.size());
        std::memcpy(g.data(), f.data(), y);
        // Swapping the two chroma planes turns I420 (Y, U, V) into the YV12 order (Y, V, U) the
        // encoder takes. The second chroma plane of the source is copied first.
        std::memcpy(g.data() + y, f.data() + y + c, c);
        std::memcpy(g.data() + y + c, f.data() + y, c);
        yv12.push_back(std::move(g));
    }
    // The level is forced after the copies, so only the encoding runs under it.
    ScopedCpuLevel forced(level);
    MpegVideoParams p;
    p.destWidth = w;
    p.destHeight = h;
    p.mpeg2 = mpeg2 ? 1 : 0;
    p.aspectCode = mpeg2 ? 2 : 8;
    p.bitRate = bitRate;
    p.quaty = 3;
    int64_t coded = 0;
    // One encode across all iterations: the steady state of a recording.
    if (!InitVideoEncoder(&p)) {
        state.SkipWithError("encoder refused");
        return;
    }
    for (auto _ : state) {
        for (const auto& f : yv12) EncodeFrame(f.data(), Discard, false, nullptr);
        coded += kFrames;
    }
    // The counter is a rate over elapsed time. Because these benchmarks use UseRealTime, that is
    // wall time.
    CloseVideoEncoder();
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(coded), benchmark::Counter::kIsRate);
}

void FfmpegEncode(benchmark::State& state, bool mpeg2, int w, int h, int bitRate) {
    const auto& frames = Frames(w, h);
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder(mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
    if (!codec) {
        state.SkipWithError("FFmpeg has no MPEG video encoder");
        return;
    }
    int64_t coded = 0;
    // Unlike KestroEncode, each iteration opens, flushes and frees a whole codec context, so setup
    // and the drain of delayed pictures are inside the timing.
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->width = w;
        ctx->height = h;
        ctx->time_base = AVRational{1, 25};
        ctx->framerate = AVRational{25, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        // A 12-picture GOP with up to two B pictures, on one thread, so the comparison is
        // single-core.
        ctx->gop_size = 12;
        ctx->max_b_frames = 2;
        ctx->bit_rate = bitRate;
        ctx->thread_count = 1;
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            state.SkipWithError("avcodec_open2 failed");
            avcodec_free_context(&ctx);
            return;
        }
        AVFrame* frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = w;
        frame->height = h;
        // av_frame_get_buffer allocates the planes with 32-byte alignment; their linesize may be
        // wider than the picture.
        av_frame_get_buffer(frame, 32);
        AVPacket* pkt = av_packet_alloc();
        // The extra pass at n == kFrames sends a null frame, which tells the encoder to flush the
        // pictures it still holds.
        for (int n = 0; n <= kFrames; ++n) {
            AVFrame* in = nullptr;
            if (n < kFrames) {
                // The encoder may still reference the buffer from the last send.
                // av_frame_make_writable gives a private copy before it is overwritten.
                av_frame_make_writable(frame);
                const uint8_t* src = frames[n].data();
                for (int pl = 0; pl < 3; ++pl) {
                    const int pw = pl ? w / 2 : w, ph = pl ? h / 2 : h;
                    // Rows are copied one by one because the source planes are packed at width pw
                    // while the frame's rows are linesize apart.
                    for (int r = 0; r < ph; ++r) std::memcpy(frame->data[pl] + r * frame->linesize[pl], src + r * pw, pw);
                    src += static_cast<size_t>(pw) * ph;
                }
                // pts counts pictures in the 1/25 time base, one tick per picture.
                frame->pts = n;
                in = frame;
            }
            avcodec_send_frame(ctx, in);
            while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        coded += kFrames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(coded), benchmark::Counter::kIsRate);
}

// Residual-like coefficients (-256..255), the same every run.
void FillResidualBlocks(int16_t (&blocks)[64][64]) {
    // seed >> 23 takes the top 9 bits, 0..511. Minus 256 gives -256..255, so all 64 blocks of 64
    // coefficients are the same every run.
    uint32_t seed = 7;
    for (auto& b : blocks)
        for (auto& v : b) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int16_t>(static_cast<int32_t>(seed >> 23) - 256);
        }
}

// The transforms alone, per block.
void Transform(benchmark::State& state, DctFunction f) {
    int16_t blocks[64][64];
    FillResidualBlocks(blocks);
    int16_t work[64];
    size_t i = 0;
    for (auto _ : state) {
        // A fresh copy is made before each call, so every call starts from residual-like input and
        // not from the previous call's output. The index wraps with & 63 through the 64 blocks.
        std::memcpy(work, blocks[i++ & 63], sizeof(work));
        f(work);
        benchmark::DoNotOptimize(work);
    }
}
// Two blocks per iteration, as the encoder calls its pair forms.
void TransformPair(benchmark::State& state, DctPairFunction f) {
    // The pair forms are AVX2-only, so machines without AVX2 skip the benchmark.
    if (!kx::engine::dsp::HasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    int16_t blocks[64][64];
    FillResidualBlocks(blocks);
    int16_t a[64], b[64];
    size_t i = 0;
    for (auto _ : state) {
        // i advances twice per iteration, so a and b are distinct consecutive blocks.
        std::memcpy(a, blocks[i++ & 63], sizeof(a));
        std::memcpy(b, blocks[i++ & 63], sizeof(b));
        f(a, b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
// The same as two steps: the transform pair, then the quantiser per block.
uint32_t TransformThenQuantiseAvx2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    // Has the DctQuantPairFunction signature, so the two-step form can be timed against the fused
    // ones. The result sets kDctQuantCodedA or kDctQuantCodedB for each block whose
    // QuantiseNonIntraAvx2 call returns true, and ZigzagMaskAvx2 fills both masks.
    ForwardDctPairAvx2(a, b);
    const uint32_t r = (QuantiseNonIntraAvx2(a, t) ? kDctQuantCodedA : 0) | (QuantiseNonIntraAvx2(b, t) ? kDctQuantCodedB : 0);
    masks[0] = ZigzagMaskAvx2(a);
    masks[1] = ZigzagMaskAvx2(b);
    return r;
}

// The forward transform and quantiser in one step, two blocks (MPEG-2, q 6).
void TransformQuantPair(benchmark::State& state, DctQuantPairFunction f) {
    // Only the three AVX2 forms are skipped on machines without AVX2; the scalar and SSE2 forms
    // run everywhere.
    if ((f == ForwardQuantNonIntraPairAvx2 || f == ForwardQuantIntraPairAvx2 || f == TransformThenQuantiseAvx2) &&
        !kx::engine::dsp::HasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    int16_t blocks[64][64];
    FillResidualBlocks(blocks);
    VideoQuantTables t;
    t.Set(6, true);
    int16_t a[64], b[64];
    uint64_t masks[2];
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(a, blocks[i++ & 63], sizeof(a));
        std::memcpy(b, blocks[i++ & 63], sizeof(b));
        // The return value, both blocks and the masks are all passed to DoNotOptimize, so no part
        // of the fused work can be dropped.
        benchmark::DoNotOptimize(f(a, b, t, masks));
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(masks);
    }
}
BENCHMARK_CAPTURE(TransformQuantPair, forward_then_quant_non_intra_avx2, TransformThenQuantiseAvx2);
BENCHMARK_CAPTURE(TransformQuantPair, forward_quant_non_intra_scalar, ForwardQuantNonIntraPairScalar);
BENCHMARK_CAPTURE(TransformQuantPair, forward_quant_non_intra_sse2, ForwardQuantNonIntraPairSse2);
BENCHMARK_CAPTURE(TransformQuantPair, forward_quant_non_intra_avx2, ForwardQuantNonIntraPairAvx2);
BENCHMARK_CAPTURE(TransformQuantPair, forward_quant_intra_avx2, ForwardQuantIntraPairAvx2);
BENCHMARK_CAPTURE(TransformPair, forward_pair_avx2, ForwardDctPairAvx2);
BENCHMARK_CAPTURE(TransformPair, inverse_pair_avx2, InverseDctPairAvx2);
BENCHMARK_CAPTURE(Transform, forward_scalar, ForwardDctScalar);
BENCHMARK_CAPTURE(Transform, forward_sse2, ForwardDctSse2);
BENCHMARK_CAPTURE(Transform, inverse_scalar, InverseDctScalar);
BENCHMARK_CAPTURE(Transform, inverse_sse2, InverseDctSse2);

// The motion search alone, per 720x576 picture (both directions of every
// macroblock, as a B picture searches): the AVX2 form, the same kernels
// called through the table, and the SSE2 table; with pair, both directions
// of each macroblock in one call, as the encoder's B pictures search them.
void MotionSearch(benchmark::State& state, int level, bool byTable, bool pair = false) {
    // If the level is not dsp::kSse2Only yet the kernels did not come back with the AVX2 search
    // form, the machine lacks AVX2 and the benchmark skips.
    VideoMotionKernels k = MotionKernelsFor(level);
    if (level != dsp::kSse2Only && k.searchForm != kSearchAvx2) {
        state.SkipWithError("no AVX2");
        return;
    }
    // Keeps the kernels MotionKernelsFor chose but forces dispatch through the table, to time the
    // cost of the indirection.
    if (byTable) k.searchForm = kSearchByTable;
    // 45 by 36 macroblocks of 16 pixels make 720x576, the same cache entry the DVD encode
    // benchmarks use.
    const int32_t columns = 45, rows = 36;
    const auto& frames = Frames(columns * 16, rows * 16);
    VideoMotionSearch search;
    search.SetKernels(&k);
    search.Allocate(rows);
    // n starts at 1, so the past picture (n - 1) is never before picture 0; all three indices wrap
    // modulo kFrames.
    size_t n = 1;
    for (auto _ : state) {
        const uint8_t* cur = frames[n % kFrames].data();
        const uint8_t* past = frames[(n - 1) % kFrames].data();
        const uint8_t* future = frames[(n + 1) % kFrames].data();
        ++n;
        // StartPicture is called before each picture's macroblocks are searched.
        search.StartPicture();
        uint32_t sum = 0;
        VideoVector v, v2;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                if (pair) {
                    uint32_t cost2;
                    // The return value and cost2 are both added to sum, so the costs of both
                    // directions stay live.
                    sum += search.SearchPair(c, r, cur, past, 0, future, columns, rows, &v, &v2, &cost2);
                    sum += cost2;
                } else {
                    // Direction 0 searches the past picture and 1 the future one. v is overwritten
                    // and only the costs are kept.
                    sum += search.Search(c, r, cur, past, 0, columns, rows, &v);
                    sum += search.Search(c, r, cur, future, 1, columns, rows, &v);
                }
            }
        benchmark::DoNotOptimize(sum);
    }
    // Items are macroblock directions: 45*36*2 = 3240 per picture.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * columns * rows * 2);
}
void MotionSearchPair(benchmark::State& state) { MotionSearch(state, dsp::kTopLevel, false, true); }
BENCHMARK(MotionSearchPair)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MotionSearch, avx2, dsp::kTopLevel, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MotionSearch, avx2_kernels_by_table, dsp::kTopLevel, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MotionSearch, sse2_table, dsp::kSse2Only, true)->Unit(benchmark::kMicrosecond);

// DVD: MPEG-2 720x576 at 9 Mbit/s; VCD: MPEG-1 352x288 at 1.152 Mbit/s.
BENCHMARK_CAPTURE(KestroEncode, dvd_level3, true, 720, 576, 9000000, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(KestroEncode, dvd_level0, true, 720, 576, 9000000, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
// A bit rate of -1 is the setting the hash and ratio tables call no target.
BENCHMARK_CAPTURE(KestroEncode, dvd_quality_no_target, true, 720, 576, -1, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FfmpegEncode, dvd_mpeg2video, true, 720, 576, 9000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(KestroEncode, vcd_level3, false, 352, 288, 1152000, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FfmpegEncode, vcd_mpeg1video, false, 352, 288, 1152000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Side by side: CPU time per source (--ratio) ----

enum class Motion { kCameraNoise, kSmoothMotion, kFastPan, kInterlaced };

struct SourceKind {
    Motion motion;
    const char* name;
};
// HashMain and RatioMain walk these four kinds in this order; --only matches part of a name.
constexpr SourceKind kSourceKinds[] = {
    {Motion::kCameraNoise, "camera noise"},
    {Motion::kSmoothMotion, "smooth motion"},
    {Motion::kFastPan, "fast pan"},
    {Motion::kInterlaced, "interlaced"},
};

// A wide still scene the camera looks at: soft shapes at three scales and
// hard-edged patches, tileable so that a long pan wraps without a seam.
class Scene {
public:
    // Both sides are powers of two, so Sample wraps coordinates with a mask of kW - 1 and kH - 1.
    static constexpr int kW = 2048, kH = 1024;

    Scene() {
        for (int p = 0; p < 3; ++p) plane_[p].resize(static_cast<size_t>(kW) * kH);
        uint32_t seed = 12345;
        // The random source returns the top 24 bits of a linear congruential state seeded at
        // 12345, so the scene is the same on every run.
        auto rnd = [&] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        for (int p = 0; p < 3; ++p) {
            // The accumulator starts at 120 for luma and 128 for the two chroma planes. Each
            // octave and patch is then added on top.
            std::vector<float> acc(static_cast<size_t>(kW) * kH, p == 0 ? 120.0f : 128.0f);
            // Amplitudes for cells of 128, 32 and 8: large shapes dominate, and chroma gets weaker
            // detail than luma.
            const float amp[3] = {p == 0 ? 60.0f : 35.0f, p == 0 ? 25.0f : 10.0f, p == 0 ? 12.0f : 3.0f};
            const int cell[3] = {128, 32, 8};
            for (int o = 0; o < 3; ++o) {
                // Each cell size divides 2048 and 1024, so the lattice is whole. For example,
                // 128-pixel cells give 16 by 8 lattice points.
                const int gw = kW / cell[o], gh = kH / cell[o];
                std::vector<float> lattice(static_cast<size_t>(gw) * gh);
                // Each lattice point is in -1..1 in steps of 0.001.
                for (auto& v : lattice) v = static_cast<float>(rnd() % 2001) / 1000.0f - 1.0f;
                for (int y = 0; y < kH; ++y) {
                    const int gy = y / cell[o];
                    float fy = static_cast<float>(y % cell[o]) / cell[o];
                    // The smoothstep 3f²-2f³ has zero slope at cell edges, which hides the grid
                    // lines plain linear blending would leave.
                    fy = fy * fy * (3 - 2 * fy);
                    for (int x = 0; x < kW; ++x) {
                        const int gx = x / cell[o];
                        float fx = static_cast<float>(x % cell[o]) / cell[o];
                        fx = fx * fx * (3 - 2 * fx);
                        // Lattice indices wrap modulo gw and gh, so the last cell blends into the
                        // first. This makes the scene tile without a seam.
                        auto at = [&](int i, int j) { return lattice[static_cast<size_t>(j % gh) * gw + i % gw]; };
                        const float top = at(gx, gy) + (at(gx + 1, gy) - at(gx, gy)) * fx;
                        const float bot = at(gx, gy + 1) + (at(gx + 1, gy + 1) - at(gx, gy + 1)) * fx;
                        acc[static_cast<size_t>(y) * kW + x] += amp[o] * (top + (bot - top) * fy);
                    }
                }
            }
            // Patches with hard edges: walls, signs, window frames.
            for (int n = 0; n < 120; ++n) {
                // Each of the 120 patches is 8..127 wide and 8..97 high, at a random corner. It
                // shifts the plane by -40..40, or by 0.4 of that in chroma.
                const int x0 = static_cast<int>(rnd() % kW), y0 = static_cast<int>(rnd() % kH);
                const int pw = 8 + static_cast<int>(rnd() % 120), ph = 8 + static_cast<int>(rnd() % 90);
                const float d = static_cast<float>(static_cast<int>(rnd() % 81) - 40) * (p == 0 ? 1.0f : 0.4f);
                // Patch coordinates wrap with % kH and % kW, so patches at the edge continue on
                // the far side and tiling holds.
                for (int y = y0; y < y0 + ph; ++y)
                    for (int x = x0; x < x0 + pw; ++x) acc[static_cast<size_t>(y % kH) * kW + x % kW] += d;
            }
            // Every sample is clamped to 16..235 before it is stored as a byte.
            for (size_t i = 0; i < acc.size(); ++i)
                plane_[p][i] = static_cast<uint8_t>(std::clamp(acc[i], 16.0f, 235.0f));
        }
    }

    // Plane p at (x, y) in 1/256 pixels, bilinear, wrapping.
    int Sample(int p, int32_t x256, int32_t y256) const {
        // Splits 24.8 fixed point into a whole pixel and a 1/256 fraction. For example, x256 = 640
        // gives xi = 2 and fx = 128, halfway between columns 2 and 3.
        const int32_t xi = x256 >> 8, yi = y256 >> 8, fx = x256 & 255, fy = y256 & 255;
        const uint8_t* s = plane_[p].data();
        // Masking with kW - 1 and kH - 1 wraps any column or row back into the plane, as the
        // tiling requires.
        auto at = [&](int32_t x, int32_t y) { return static_cast<int32_t>(s[static_cast<size_t>(y & (kH - 1)) * kW + (x & (kW - 1))]); };
        const int32_t top = at(xi, yi) * (256 - fx) + at(xi + 1, yi) * fx;
        const int32_t bot = at(xi, yi + 1) * (256 - fx) + at(xi + 1, yi + 1) * fx;
        // The four weights sum to 65536. Adding 32768 before >> 16 rounds to the nearest value:
        // with all four samples at 100, the result is 100.
        return (top * (256 - fy) + bot * fy + 32768) >> 16;
    }

private:
    std::vector<uint8_t> plane_[3];
};

// The scene is built once, on first use, and shared by every later MakeSource call.
const Scene& TheScene() {
    static const Scene scene;
    return scene;
}

// One frame in YV12 order (Y, V, U), as the encoder takes it; 64-byte aligned.
struct RawFrame {
    // The data comes from std::aligned_alloc, and the struct frees nothing itself. Copies share
    // the pointer, and FreeSource releases it once for the whole vector.
    uint8_t* data = nullptr;
    size_t size = 0;
};

std::vector<RawFrame> MakeSource(Motion motion, int w, int h, int frames) {
    const Scene& scene = TheScene();
    std::vector<RawFrame> out;
    uint32_t seed = 99;
    const size_t ySize = static_cast<size_t>(w) * h, cSize = ySize / 4;
    // The scene is seen at DVD scale; a VCD frame shows it at half size.
    const int32_t scale = w >= 704 ? 256 : 512;
    for (int n = 0; n < frames; ++n) {
        RawFrame f;
        f.size = ySize + 2 * cSize;
        // aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded
        // up to the next 64 bytes.
        f.data = static_cast<uint8_t*>(std::aligned_alloc(64, (f.size + 63) & ~size_t{63}));
        // Camera position in 1/256 pixels at DVD scale per line parity.
        int32_t ox[2] = {0, 0}, oy = 0;
        // Every kind gets noise of ±2, except camera noise, which raises it to ±9.
        int noise = 2;
        switch (motion) {
        case Motion::kCameraNoise: noise = 9; break;
        case Motion::kSmoothMotion:
            // 320/256 = 1.25 pixels right per frame and 100/256 of a pixel down. These are
            // DVD-scale steps, halved in pixels at VCD scale.
            ox[0] = ox[1] = n * 320;  // 1.25 px
            oy = n * 100;
            break;
        case Motion::kFastPan:
            // 3200/256 = 12.5 pixels right and 576/256 = 2.25 pixels down per frame.
            ox[0] = ox[1] = n * 3200;  // 12.5 px
            oy = n * 576;
            break;
        case Motion::kInterlaced:
            // Each field is taken at its own instant: the second half a frame later.
            ox[0] = n * 1536;  // 6 px
            // The odd lines sit 768/256 = 3 pixels further right, half of the 6-pixel step per
            // frame, so the two fields disagree as a moving interlaced camera gives.
            ox[1] = n * 1536 + 768;
            oy = n * 128;
            break;
        }
        // Uniform integer noise in -noise..noise, drawn from the same sequence in every frame, so
        // sources repeat exactly between runs.
        auto rnd = [&] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 16) % (2 * noise + 1)) - noise;
        };
        uint8_t* yp = f.data;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Line parity y & 1 picks the field's horizontal offset. Only the interlaced kind
                // has different offsets for the two parities.
                const int v = scene.Sample(0, ox[y & 1] + x * scale, oy + y * scale) + rnd();
                yp[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        const int cw = w / 2, ch = h / 2;
        for (int p = 0; p < 2; ++p) {
            // The V plane is filled first, then U, matching the YV12 order the encoder takes.
            uint8_t* cp = f.data + ySize + (p == 0 ? 0 : cSize);  // V, then U
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    // Slot 0 (V) samples scene plane 2 and slot 1 (U) plane 1. The camera offset
                    // is halved for the half-resolution chroma, and the noise is divided by 3.
                    const int v = scene.Sample(2 - p, ox[y & 1] / 2 + x * scale, oy / 2 + y * scale) + rnd() / 3;
                    cp[static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
        }
        // The vector holds only pointers. The caller owns the buffers until FreeSource.
        out.push_back(f);
    }
    return out;
}

// Frees each buffer and empties the vector, so a second call does nothing.
void FreeSource(std::vector<RawFrame>& frames) {
    for (auto& f : frames) std::free(f.data);
    frames.clear();
}

// CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time. Both encoders run single-threaded
// here, so their times compare directly.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct Setting {
    const char* name;
    bool mpeg2;
    int w, h, bitRate;
};

struct Run {
    double cpu = 0;
    int64_t bytes = 0;
};

// Per-run state handed to TakePicture through its context pointer: the encoder whose bit writer is
// drained, the running byte count and an optional stream hash.
struct KestroSink {
    MpegVideoEncoder* encoder;
    int64_t bytes;
    uint64_t hash;  // FNV-1a of the stream, when asked for
    bool hashing;
};

// Bits are rounded up to bytes: 12 bits count as 2. ResetBitWriter then empties the writer, so the
// next call sees only the next picture's bits.
int32_t TakePicture(void* context, int32_t) {
    auto* s = static_cast<KestroSink*>(context);
    const size_t n = (s->encoder->bitCount() + 7) / 8;
    if (s->hashing) {
        const uint8_t* b = s->encoder->bitstreamBuffer();
        // FNV-1a: xor in each byte, then multiply by the 64-bit FNV prime. The basis is set in
        // RunKestro, and pictures are hashed in output order.
        for (size_t i = 0; i < n; ++i) s->hash = (s->hash ^ b[i]) * 0x100000001B3ull;
    }
    s->bytes += static_cast<int64_t>(n);
    s->encoder->ResetBitWriter();
    return 0;
}

Run RunKestro(const std::vector<RawFrame>& frames, const Setting& s, bool interlaced, uint64_t* hash = nullptr) {
    // One encoder object is reused across runs; InitVideoEncoder and Close bracket each run.
    static MpegVideoEncoder encoder;
    MpegVideoParams p;
    p.destWidth = s.w;
    p.destHeight = s.h;
    p.mpeg2 = s.mpeg2 ? 1 : 0;
    p.aspectCode = s.mpeg2 ? 2 : 8;
    p.bitRate = s.bitRate;
    // fieldOrder 1 is set only for MPEG-2 with an interlaced source; all other runs use 0.
    p.fieldOrder = s.mpeg2 && interlaced ? 1 : 0;
    // 0xCBF29CE484222325 is the 64-bit FNV offset basis. Hashing is on only when the caller passes
    // a hash pointer.
    KestroSink sink{&encoder, 0, 0xCBF29CE484222325ull, hash != nullptr};
    const PictureOutput out{&TakePicture, &sink};
    // Timing starts before InitVideoEncoder, so setup and closing are counted as they are for
    // FFmpeg.
    const double t0 = ThreadCpuSeconds();
    // Ratio and hash runs have no benchmark state to skip, so a refused setting ends the program.
    if (!InitVideoEncoder(encoder, &p)) {
        std::fprintf(stderr, "encoder refused %s\n", s.name);
        std::exit(1);
    }
    for (const auto& f : frames) encoder.EncodeFrame(f.data, out, false, nullptr);
    encoder.EndSequence(out);
    // Drains whatever EndSequence left in the bit writer, so the sequence's end is counted and
    // hashed.
    TakePicture(&sink, 0);
    encoder.Close();
    if (hash) *hash = sink.hash;
    return Run{ThreadCpuSeconds() - t0, sink.bytes};
}

// A no-op buffer free for av_buffer_create. The frames belong to the RawFrame vector and are
// released by FreeSource.
void NoFree(void*, uint8_t*) {}

Run RunFfmpeg(const std::vector<RawFrame>& frames, const Setting& s, bool interlaced) {
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder(s.mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
    if (!codec) {
        std::fprintf(stderr, "FFmpeg has no MPEG video encoder\n");
        std::exit(1);
    }
    // The clock starts before the context is allocated, so opening, coding and flushing are all
    // timed.
    const double t0 = ThreadCpuSeconds();
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = s.w;
    ctx->height = s.h;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = 12;
    ctx->max_b_frames = 2;
    ctx->bit_rate = s.bitRate;
    ctx->thread_count = 1;
    // AV_FIELD_TT marks the stream top field first, the FFmpeg side of Kestro's fieldOrder for
    // interlaced MPEG-2.
    if (interlaced && s.mpeg2) ctx->field_order = AV_FIELD_TT;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        std::fprintf(stderr, "avcodec_open2 failed\n");
        std::exit(1);
    }
    AVPacket* pkt = av_packet_alloc();
    Run run;
    const size_t ySize = static_cast<size_t>(s.w) * s.h, cSize = ySize / 4;
    // The pass at n == frames.size() sends a null frame, so the encoder flushes its delayed B
    // pictures and their bytes are counted.
    for (size_t n = 0; n <= frames.size(); ++n) {
        AVFrame* in = nullptr;
        if (n < frames.size()) {
            // The caller's frame itself, by reference: no copy on our side.
            in = av_frame_alloc();
            // av_buffer_create wraps the caller's memory read-only without copying, with NoFree as
            // its release.
            in->buf[0] = av_buffer_create(frames[n].data, frames[n].size, NoFree, nullptr, AV_BUFFER_FLAG_READONLY);
            in->format = AV_PIX_FMT_YUV420P;
            in->width = s.w;
            in->height = s.h;
            in->data[0] = frames[n].data;
            // YUV420P expects U in data[1]. In the YV12 buffer U follows V, so it starts at ySize
            // + cSize, and V at ySize.
            in->data[1] = frames[n].data + ySize + cSize;
            in->data[2] = frames[n].data + ySize;
            in->linesize[0] = s.w;
            in->linesize[1] = in->linesize[2] = s.w / 2;
            in->pts = static_cast<int64_t>(n);
        }
        avcodec_send_frame(ctx, in);
        // Drops this side's reference; NoFree leaves the memory in place for later rounds.
        av_frame_free(&in);
        // Every packet ready after this send is drained, and its size is added to the run's byte
        // total.
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            run.bytes += pkt->size;
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    run.cpu = ThreadCpuSeconds() - t0;
    return run;
}

// v is taken by value, so the caller's order is left alone. For even sizes the upper middle is
// taken: 4 values give index 2. rounds is at least 1, so v is never empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The stream of every source and setting at each processor level: a check
// that faster code left the bytes alone.
int HashMain(int frames) {
    const Setting settings[] = {
        {"MPEG-2 720x576 6 Mbit/s", true, 720, 576, 6000000},
        {"MPEG-2 720x576 no target", true, 720, 576, -1},
        {"MPEG-1 352x288 1.152 Mbit/s", false, 352, 288, 1152000},
        {"MPEG-1 352x288 no target", false, 352, 288, -1},
    };
    for (const SourceKind& kind : kSourceKinds) {
        std::vector<RawFrame> big = MakeSource(kind.motion, 720, 576, frames);
        std::vector<RawFrame> small = MakeSource(kind.motion, 352, 288, frames);
        for (const Setting& s : settings)
            for (int level : {0, 2, 3, 4}) {
                ScopedCpuLevel forced(level);
                uint64_t h = 0;
                // Picks the 720x576 or 352x288 source by the setting's width.
                const Run r = RunKestro(s.w == 720 ? big : small, s, kind.motion == Motion::kInterlaced, &h);
                std::printf("%s | %s | level %d | %lld bytes | %016llx\n", kind.name, s.name, level,
                            static_cast<long long>(r.bytes), static_cast<unsigned long long>(h));
            }
        // Both sources are freed before the next kind is built, so only one kind's frames are held
        // at a time.
        FreeSource(big);
        FreeSource(small);
    }
    return 0;
}

int RatioMain(int frames, int rounds, int level, const std::string& only, bool self) {
    // One core: both encoders see the same caches and clock.
    cpu_set_t set;
    // The calling thread (pid 0) is pinned to the CPU it is running on now.
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof(set), &set);
    const Setting settings[] = {
        {"MPEG-2 720x576 4 Mbit/s", true, 720, 576, 4000000},
        {"MPEG-2 720x576 6 Mbit/s", true, 720, 576, 6000000},
        {"MPEG-2 720x576 9 Mbit/s", true, 720, 576, 9000000},
        {"MPEG-1 352x288 1.152 Mbit/s", false, 352, 288, 1152000},
    };
    // ProbeCpuLevel runs before GetCpuLevel. A negative --level uses the probed level.
    ProbeCpuLevel();
    const int probed = GetCpuLevel();
    if (level < 0) level = probed;
    ScopedCpuLevel forced(level);
    std::printf("%d frames, %d interleaved rounds, medians; CPU seconds of this thread (pinned to one core); "
                "processor level %d (probed %d)%s\n",
                frames, rounds, level, probed, kx::engine::dsp::Avx2ServesAt(level) ? ", AVX2 forms" : "");
    if (self)
        std::printf("| source | setting | Kestro best s | Kestro median s |\n|---|---|---:|---:|\n");
    else
        std::printf("| source | setting | Kestro s | FFmpeg s | ratio | Kestro KB | FFmpeg KB |\n"
                    "|---|---|---:|---:|---:|---:|---:|\n");
    for (const SourceKind& kind : kSourceKinds) {
        // An empty --only runs every kind; otherwise a kind runs only if its name contains the
        // text.
        if (!only.empty() && std::string(kind.name).find(only) == std::string::npos) continue;
        std::vector<RawFrame> big = MakeSource(kind.motion, 720, 576, frames);
        std::vector<RawFrame> small = MakeSource(kind.motion, 352, 288, frames);
        const bool interlaced = kind.motion == Motion::kInterlaced;
        for (const Setting& s : settings) {
            const auto& src = s.w == 720 ? big : small;
            std::vector<double> k, f;
            Run kr, fr;
            // Each round runs Kestro, then FFmpeg on the same frames, so slow changes in clock or
            // heat affect both. With --self, FFmpeg is not run.
            for (int r = 0; r < rounds; ++r) {
                kr = RunKestro(src, s, interlaced);
                if (self) {
                    k.push_back(kr.cpu);
                    continue;
                }
                fr = RunFfmpeg(src, s, interlaced);
                k.push_back(kr.cpu);
                f.push_back(fr.cpu);
            }
            if (self) {
                // Best is the smallest CPU time of the rounds, and it is printed next to the
                // median.
                std::printf("| %s | %s | %.4f | %.4f |\n", kind.name, s.name, *std::min_element(k.begin(), k.end()),
                            Median(k));
                std::fflush(stdout);
                continue;
            }
            // A ratio below 1 means Kestro used less CPU: 0.8 s against 1.0 s prints 0.80.
            const double km = Median(k), fm = Median(f);
            std::printf("| %s | %s | %.3f | %.3f | %.2f | %lld | %lld |\n", kind.name, s.name, km, fm, km / fm,
                        static_cast<long long>(kr.bytes / 1024), static_cast<long long>(fr.bytes / 1024));
            std::fflush(stdout);
        }
        FreeSource(big);
        FreeSource(small);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without --level, ratio runs use level 3, and --level=-1 uses the probed level. --frames is
    // at least 12 and --rounds at least 1.
    int frames = 250, rounds = 3, level = 3;
    bool ratio = false, hash = false, self = false;
    std::string only;  // one source kind by part of its name
    std::vector<char*> rest;
    // argv[0] matches no option, so it goes first into rest, where benchmark::Initialize expects
    // the program name.
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ratio") {
            ratio = true;
        } else if (a == "--self") {
            // Kestro alone, best and median of the rounds: for comparing two builds.
            ratio = self = true;
        } else if (a == "--hash") {
            hash = true;
        } else if (a.rfind("--frames=", 0) == 0) {
            // atoi reads past the 9-character prefix. A non-number gives 0, which is then raised
            // to 12.
            frames = std::max(12, std::atoi(a.c_str() + 9));
        } else if (a.rfind("--level=", 0) == 0) {
            level = std::atoi(a.c_str() + 8);
        } else if (a.rfind("--only=", 0) == 0) {
            only = a.substr(7);
        } else if (a.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(a.c_str() + 9));
        } else {
            rest.push_back(argv[i]);
        }
    }
    // --hash takes precedence over --ratio and --self.
    if (hash) return HashMain(frames);
    if (ratio) return RatioMain(frames, rounds, level, only, self);
    int n = static_cast<int>(rest.size());
    // Only unrecognised arguments reach the benchmark library; its own flags pass through in rest.
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}


namespace {

// Prediction, residual and reconstruction kernels on one macroblock of a
// 720-wide picture, moving across it: level 4 gives the SSE2 forms, level 3
// the AVX2 ones.
enum ReconWork { kPredict8, kDiff8x4, kDiff16, kAddClamp8x2, kAddClamp16, kAverage384 };
void ReconKernel(benchmark::State& state, ReconWork work, int32_t kind, int32_t level) {
    // Level 3 means the AVX2 forms and skips without AVX2; level 4 runs anywhere SSE2 does.
    if (level == 3 && !kx::engine::dsp::HasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const VideoMotionKernels& k = MotionKernelsFor(level);
    constexpr int32_t kStride = 720;
    // A 720x64 picture of fixed pseudo-random bytes, read as the reference and written as the
    // output.
    std::vector<uint8_t> picture(kStride * 64);
    uint32_t seed = 11;
    for (auto& v : picture) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    alignas(32) uint8_t pred[384];
    alignas(32) int16_t blocks[6][64];
    // The 384-byte prediction is 256 luma bytes in 16-byte rows, then two 64-byte chroma blocks.
    // It is filled from picture bytes at offset 1000.
    std::memcpy(pred, picture.data() + 1000, sizeof(pred));
    // The six residual blocks are the first 384 picture bytes minus 128, giving -128..127.
    for (int i = 0; i < 6 * 64; ++i) blocks[i / 64][i % 64] = static_cast<int16_t>(picture[i] - 128);
    std::vector<uint8_t> out(kStride * 64);
    int32_t x = 0;
    for (auto _ : state) {
        const uint8_t* at = picture.data() + 8 * kStride + x;
        uint8_t* dst = out.data() + 8 * kStride + x;
        switch (work) {
        // kind picks the predict8 entry, registered below as full, h, v and hv. Each writes an 8x8
        // block at the chroma part of pred.
        case kPredict8: k.predict8[kind](at, kStride, pred + 256, 8, 8); break;
        case kDiff8x4:
            for (int b = 0; b < 4; ++b)
                k.diff8(at + (b >> 1) * 8 * kStride + (b & 1) * 8, kStride, pred + (b >> 1) * 128 + (b & 1) * 8, 16, blocks[b]);
            break;
        case kDiff16: k.diff16(at, kStride, pred, 16, blocks[0]); break;
        case kAddClamp8x2:
            k.addClamp8(pred, 16, blocks[0], dst, kStride);
            k.addClamp8(pred + 8, 16, blocks[1], dst + 8, kStride);
            break;
        case kAddClamp16: k.addClamp16(pred, 16, blocks[0], dst, kStride); break;
        // Averages the picture bytes into the whole 384-byte prediction, in place.
        case kAverage384: k.average(pred, at, pred, 384); break;
        }
        benchmark::DoNotOptimize(pred);
        benchmark::DoNotOptimize(blocks);
        benchmark::ClobberMemory();
        // x steps 16 and wraps modulo 688, so it stays in 0..672 and every read and write stays
        // inside the 720-byte row.
        x = (x + 16) % (kStride - 32);
    }
}

}  // namespace

BENCHMARK_CAPTURE(ReconKernel, predict8_full_sse2, kPredict8, 0, 4);
BENCHMARK_CAPTURE(ReconKernel, predict8_full_avx2, kPredict8, 0, 3);
BENCHMARK_CAPTURE(ReconKernel, predict8_h_sse2, kPredict8, 1, 4);
BENCHMARK_CAPTURE(ReconKernel, predict8_h_avx2, kPredict8, 1, 3);
BENCHMARK_CAPTURE(ReconKernel, predict8_v_sse2, kPredict8, 2, 4);
BENCHMARK_CAPTURE(ReconKernel, predict8_v_avx2, kPredict8, 2, 3);
BENCHMARK_CAPTURE(ReconKernel, predict8_hv_sse2, kPredict8, 3, 4);
BENCHMARK_CAPTURE(ReconKernel, predict8_hv_avx2, kPredict8, 3, 3);
BENCHMARK_CAPTURE(ReconKernel, luma_diff8x4_sse2, kDiff8x4, 0, 4);
BENCHMARK_CAPTURE(ReconKernel, luma_diff8x4_avx2, kDiff8x4, 0, 3);
BENCHMARK_CAPTURE(ReconKernel, luma_diff16_sse2, kDiff16, 0, 4);
BENCHMARK_CAPTURE(ReconKernel, luma_diff16_avx2, kDiff16, 0, 3);
BENCHMARK_CAPTURE(ReconKernel, addclamp8x2_sse2, kAddClamp8x2, 0, 4);
BENCHMARK_CAPTURE(ReconKernel, addclamp8x2_avx2, kAddClamp8x2, 0, 3);
BENCHMARK_CAPTURE(ReconKernel, addclamp16_sse2, kAddClamp16, 0, 4);
BENCHMARK_CAPTURE(ReconKernel, addclamp16_avx2, kAddClamp16, 0, 3);
BENCHMARK_CAPTURE(ReconKernel, average384_sse2, kAverage384, 0, 4);
BENCHMARK_CAPTURE(ReconKernel, average384_avx2, kAverage384, 0, 3);

namespace {

// One macroblock of a 720-wide picture from levels to samples, all six blocks
// coded (MPEG-2, q 6, sparse levels as the quantiser gives them): the level's
// table (level 4: the SSE2 kernels one after the other; level 3: the AVX2
// pass), and the AVX2 kernels one after the other.
void ReconstructSteps(const int16_t (*blocks)[64], int32_t cbp, const VideoQuantTables& t, const uint8_t* pred,
                      uint8_t* y, int32_t ys, uint8_t* u, uint8_t* v, int32_t cs) {
    // Always takes the level-3 tables, so these steps time the AVX2 kernels one after another,
    // whatever level Reconstruct was given.
    const QuantFunctions& q = QuantFunctionsFor(3);
    const DctFunctions& d = DctFunctionsFor(3);
    const VideoMotionKernels& k = MotionKernelsFor(3);
    alignas(32) int16_t work[6][64];
    std::memcpy(work, blocks, sizeof(work));
    // Every block is dequantised, then inverse transformed in pairs (0,1), (2,3) and (4,5).
    for (auto& b : work) q.dequantNonIntra(b, t);
    for (int b = 0; b < 6; b += 2) d.inversePair(work[b], work[b + 1]);
    // The luma adds start at work[0] and work[2]. pred + 128 and y + 8 * ys are the lower 8 rows
    // of the 16-row macroblock.
    k.addClamp16(pred, 16, work[0], y, ys);
    k.addClamp16(pred + 128, 16, work[2], y + 8 * ys, ys);
    // Chroma predictions are 8x8 with rows 8 bytes apart, at pred + 256 and pred + 320.
    k.addClamp8(pred + 256, 8, work[4], u, cs);
    k.addClamp8(pred + 320, 8, work[5], v, cs);
    (void)cbp;
}

void Reconstruct(benchmark::State& state, int32_t level, bool steps) {
    if (level == 3 && !kx::engine::dsp::HasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    // steps selects the local sequence; otherwise the level's one-pass nonIntra from
    // ReconFunctionsFor is timed.
    const ReconstructFunction f = steps ? ReconstructSteps : ReconFunctionsFor(level).nonIntra;
    VideoQuantTables t;
    t.Set(6, true);
    alignas(32) int16_t blocks[16][6][64] = {};
    uint32_t seed = 5;
    for (auto& mb : blocks)
        for (auto& b : mb)
            for (auto& c : b) {
                seed = seed * 1664525u + 1013904223u;
                // About 1 coefficient in 16 is nonzero, since (seed >> 28) == 0 happens one time
                // in 16. Those values lie in -10..10, like quantiser output.
                c = (seed >> 28) == 0 ? static_cast<int16_t>(static_cast<int32_t>((seed >> 8) % 21) - 10) : 0;
            }
    alignas(32) uint8_t pred[384];
    // i * 7 is truncated to a byte, so the prediction repeats a varied pattern.
    for (int i = 0; i < 384; ++i) pred[i] = static_cast<uint8_t>(i * 7);
    constexpr int32_t kStride = 720;
    // 16 rows of luma and 8 rows of each half-width chroma plane.
    std::vector<uint8_t> y(kStride * 16), u(kStride / 2 * 8), v(kStride / 2 * 8);
    int32_t i = 0;
    for (auto _ : state) {
        // x is (i*16) mod 704, so it stays in 0..688 and x + 16 stays inside the 720-byte row.
        // Chroma starts at x / 2.
        const int32_t x = (i * 16) % (kStride - 16);
        // 63 has all six block bits set, and the input cycles through 16 macroblocks.
        f(blocks[i & 15], 63, t, pred, y.data() + x, kStride, u.data() + x / 2, v.data() + x / 2, kStride / 2);
        benchmark::ClobberMemory();
        ++i;
    }
}

// A macroblock's prediction and residual from one reference (half-sample
// kinds 3 and 1) or two (3 and 3, 1 and 1): the level's fused kernels, and
// the level-3 prediction, mean and residual kernels one after the other.
void PredictResidual(benchmark::State& state, int32_t level, bool steps, bool bi) {
    if (level == 3 && !kx::engine::dsp::HasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const ReconFunctions& f = ReconFunctionsFor(level);
    const VideoMotionKernels& k = MotionKernelsFor(level);
    // 48 rows: luma is read from row 8 on, and each reference's chroma sits 24 rows further down
    // in the same plane, with V 8 bytes right of U.
    constexpr int32_t kStride = 720, kRows = 48;
    std::vector<uint8_t> planes[3];
    uint32_t seed = 3;
    for (int p = 0; p < 3; ++p) {
        planes[p].resize(kStride * kRows);
        for (auto& b : planes[p]) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
    }
    alignas(32) uint8_t pred[384], second[384];
    alignas(32) int16_t residual[6][64];
    int32_t x = 0;
    for (auto _ : state) {
        const uint8_t* cur = planes[0].data() + 8 * kStride + x;
        // The two references are offset from the current block by different rows and columns, so
        // the prediction differs from the current samples.
        const uint8_t* a = planes[1].data() + 9 * kStride + x + 1;
        const uint8_t* b = planes[2].data() + 7 * kStride + x + 3;
        const ChromaPlanes cc{cur + 24 * kStride, cur + 24 * kStride + 8};
        const ChromaPlanes ca{a + 24 * kStride, a + 24 * kStride + 8}, cb{b + 24 * kStride, b + 24 * kStride + 8};
        if (!steps) {
            if (bi) {
                // The table indices pick the half-sample kinds named above: 3 for luma and 1 for
                // chroma, on both references.
                f.lumaResidualBi[3][3](cur, a, b, kStride, pred, residual[0]);
                f.chromaResidualBi[1][1](cc, ca, cb, kStride, pred + 256, residual[4]);
            } else {
                // With one reference, luma gets nullptr as the second reference and chroma gets ca
                // twice.
                f.lumaResidual[3](cur, a, nullptr, kStride, pred, residual[0]);
                f.chromaResidual[1](cc, ca, ca, kStride, pred + 256, residual[4]);
            }
        } else {
            k.predict16[3](a, kStride, pred, 16, 16);
            k.predict8[1](ca.u, kStride, pred + 256, 8, 8);
            k.predict8[1](ca.v, kStride, pred + 320, 8, 8);
            if (bi) {
                k.predict16[3](b, kStride, second, 16, 16);
                k.predict8[1](cb.u, kStride, second + 256, 8, 8);
                k.predict8[1](cb.v, kStride, second + 320, 8, 8);
                // Averages the two predictions over all 384 bytes, the step the fused
                // two-reference kernels do internally.
                k.average(pred, second, pred, 384);
            }
            // Residuals go to block 0 for the 16-wide luma and to blocks 4 and 5 for chroma,
            // matching the fused calls.
            k.diff16(cur, kStride, pred, 16, residual[0]);
            k.diff8(cc.u, kStride, pred + 256, 8, residual[4]);
            k.diff8(cc.v, kStride, pred + 320, 8, residual[5]);
        }
        benchmark::DoNotOptimize(residual);
        benchmark::ClobberMemory();
        // x wraps modulo 656, staying in 0..640, so the +3 column offset and the 8-byte V offset
        // still read inside the row.
        x = (x + 16) % (kStride - 64);
    }
}

}  // namespace

BENCHMARK_CAPTURE(Reconstruct, sse2_table, 4, false);
BENCHMARK_CAPTURE(Reconstruct, avx2_kernels_in_steps, 3, true);
BENCHMARK_CAPTURE(Reconstruct, avx2_one_pass, 3, false);
BENCHMARK_CAPTURE(PredictResidual, one_ref_avx2_in_steps, 3, true, false);
BENCHMARK_CAPTURE(PredictResidual, one_ref_avx2_one_pass, 3, false, false);
BENCHMARK_CAPTURE(PredictResidual, two_refs_avx2_in_steps, 3, true, true);
BENCHMARK_CAPTURE(PredictResidual, two_refs_avx2_one_pass, 3, false, true);
