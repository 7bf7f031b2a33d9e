/*
 * Scalar reference kernels for the MPEG encoder's motion search and compensation, and the
 * per-level table built from them. Every 16x16 cost and prediction reads the reference through
 * Interp, so each half-pel kind uses the decoder's rounded averages. MeCmpInit fills the table
 * with these scalar forms, then lets MeCmpInitX86 replace entries as the level allows.
 * MotionKernelsFor hands out the table for a level, built once; the fixed scalar and SSE2 tables
 * serve as comparison points for tests.
 */
#include "engine/dsp/me_cmp.h"

#include <algorithm>
#include <cstdlib>

#include "engine/dsp/dsp_level.h"

namespace kx::engine {

namespace {

// Horizontal kinds read x + 1 and vertical kinds read the next row, so a 16x16 block of kind
// kHalfHV reads 17x17 samples. Example: 10, 11, 12 and 14 give (47 + 2) >> 2 = 12.
inline int32_t Interp(const uint8_t* r, int32_t stride, int32_t x, int32_t kind) {
    switch (kind) {
    case kHalfH: return (r[x] + r[x + 1] + 1) >> 1;
    case kHalfV: return (r[x] + r[x + stride] + 1) >> 1;
    case kHalfHV: return (r[x] + r[x + 1] + r[x + stride] + r[x + stride + 1] + 2) >> 2;
    default: return r[x];
    }
}

template <int32_t kKind>
uint32_t SadScalar(const uint8_t* c, const uint8_t* r, int32_t stride) {
    // A 16x16 SAD is at most 256 x 255 = 65280; sums of squares reach at most 256 x 65025, so
    // uint32 never wraps.
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride, r += stride)
        for (int x = 0; x < 16; ++x) s += static_cast<uint32_t>(std::abs(c[x] - Interp(r, stride, x, kKind)));
    return s;
}

uint32_t PixelSumScalar(const uint8_t* c, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride)
        for (int x = 0; x < 16; ++x) s += c[x];
    return s;
}

uint32_t SquareSumScalar(const uint8_t* c, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride)
        for (int x = 0; x < 16; ++x) s += static_cast<uint32_t>(c[x] * c[x]);
    return s;
}

uint32_t SquaredErrorScalar(const uint8_t* c, const uint8_t* r, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride, r += stride)
        for (int x = 0; x < 16; ++x) {
            int32_t d = c[x] - r[x];
            s += static_cast<uint32_t>(d * d);
        }
    return s;
}

template <int32_t kKind, int32_t kWidth>
void PredictScalar(const uint8_t* r, int32_t rStride, uint8_t* dst, int32_t dstStride, int32_t rows) {
    for (int y = 0; y < rows; ++y, r += rStride, dst += dstStride)
        for (int x = 0; x < kWidth; ++x) dst[x] = static_cast<uint8_t>(Interp(r, rStride, x, kKind));
}

void AverageScalar(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

uint32_t SadPredScalar(const uint8_t* c, int32_t stride, const uint8_t* p) {
    uint32_t s = 0;
    // The prediction is packed at 16 bytes a row, whatever the block's stride.
    for (int y = 0; y < 16; ++y, c += stride, p += 16)
        for (int x = 0; x < 16; ++x) s += static_cast<uint32_t>(std::abs(c[x] - p[x]));
    return s;
}

void Diff8Scalar(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out) {
    // With bStride 0 every row subtracts the same row of b; the differences lie in -255..255.
    for (int y = 0; y < 8; ++y, a += aStride, b += bStride, out += 8)
        for (int x = 0; x < 8; ++x) out[x] = static_cast<int16_t>(a[x] - b[x]);
}

void AddClamp8Scalar(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst, int32_t dstStride) {
    for (int y = 0; y < 8; ++y, pred += predStride, res += 8, dst += dstStride)
        for (int x = 0; x < 8; ++x) dst[x] = static_cast<uint8_t>(std::clamp(pred[x] + res[x], 0, 255));
}

template <int32_t kA, int32_t kB>
uint32_t BiSadScalar(const uint8_t* c, const uint8_t* a, const uint8_t* b, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride, a += stride, b += stride)
        for (int x = 0; x < 16; ++x) {
            // Each half-pel prediction is rounded on its own, then the pair is averaged again with
            // rounding: 11 and 12 give 12.
            const int32_t p = (Interp(a, stride, x, kA) + Interp(b, stride, x, kB) + 1) >> 1;
            s += static_cast<uint32_t>(std::abs(c[x] - p));
        }
    return s;
}

void Diff16Scalar(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out) {
    for (int blk = 0; blk < 4; ++blk) {
        // Blocks 0..3 map to offsets (0,0), (0,8), (8,0) and (8,8); block 3 writes out[192..255].
        const int32_t ro = (blk >> 1) * 8, co = (blk & 1) * 8;
        Diff8Scalar(a + ro * aStride + co, aStride, b + ro * bStride + co, bStride, out + 64 * blk);
    }
}

void AddClamp16Scalar(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst, int32_t dstStride) {
    AddClamp8Scalar(pred, predStride, res, dst, dstStride);
    // The right block sits eight columns on and its residual 64 entries on; both halves cover
    // eight rows.
    AddClamp8Scalar(pred + 8, predStride, res + 64, dst + 8, dstStride);
}

}  // namespace

void MeCmpInit(VideoMotionKernels& k, int32_t cpuLevel) {
    // The initializer follows the field order of VideoMotionKernels, so a new field must go in at
    // the same place. searchForm starts as kSearchByTable before MeCmpInitX86 runs.
    k = VideoMotionKernels{
        {SadScalar<0>, SadScalar<1>, SadScalar<2>, SadScalar<3>},
        PixelSumScalar,
        SquareSumScalar,
        SquaredErrorScalar,
        {PredictScalar<0, 16>, PredictScalar<1, 16>, PredictScalar<2, 16>, PredictScalar<3, 16>},
        {PredictScalar<0, 8>, PredictScalar<1, 8>, PredictScalar<2, 8>, PredictScalar<3, 8>},
        AverageScalar,
        SadPredScalar,
        Diff8Scalar,
        AddClamp8Scalar,
        kSearchByTable,
        {KX_BISAD_ROW(BiSadScalar, 0), KX_BISAD_ROW(BiSadScalar, 1), KX_BISAD_ROW(BiSadScalar, 2),
         KX_BISAD_ROW(BiSadScalar, 3)},
        Diff16Scalar,
        AddClamp16Scalar,
    };
    MeCmpInitX86(k, cpuLevel);
}

const VideoMotionKernels& MotionKernelsFor(int32_t cpuLevel) {
    return dsp::TableForLevel<VideoMotionKernels, MeCmpInit>(cpuLevel);
}
// Fixed levels that no probe selects: the scalar-only table and the SSE2 table without AVX2 forms.
const VideoMotionKernels& ScalarMotionKernels() { return MotionKernelsFor(dsp::kScalarOnly); }
const VideoMotionKernels& Sse2MotionKernels() { return MotionKernelsFor(dsp::kSse2Only); }

}  // namespace kx::engine
