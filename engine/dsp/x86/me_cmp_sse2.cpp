/*
 * SSE2 kernels for motion search and reconstruction on 16-wide blocks. They cover SAD against a
 * reference at full or half-sample positions, both single and bi-predicted, and sums of pixels,
 * squares and squared errors. They also cover prediction copies of 16 and 8 bytes a row, byte
 * averages, and a residual path that subtracts a prediction into 16-bit values and adds it back
 * with a clamp. Half-sample reads go through Row16 and Row8, whose kind is fixed at compile time.
 * MeCmpInitX86 fills the whole VideoMotionKernels table with these at SSE2 level and above, then
 * lets the AVX2 init replace part of it.
 */
#include <emmintrin.h>

#include "engine/dsp/dsp_level.h"
#include "engine/dsp/me_cmp.h"

namespace kx::engine {

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// (a + b + c + d + 2) >> 2 for 16 bytes, exact.
inline __m128i Avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
    // Bytes widen to words, so the four-sample sum, at most 4 * 255 + 2 = 1022, can't wrap. After
    // the shift each word is at most 255, so the saturating pack only narrows. Example: 1, 2, 2, 2
    // gives (7 + 2) >> 2 = 2.
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                               _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                               _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
    return _mm_packus_epi16(lo, hi);
}

// Kinds other than kHalfH, kHalfV and kHalfHV load the row unchanged. The half kinds read the byte
// to the right or the row below, so the reference needs a 17th column or row.
template <int32_t kKind>
inline __m128i Row16(const uint8_t* r, int32_t stride) {
    switch (kKind) {
    case kHalfH: return _mm_avg_epu8(Load16(r), Load16(r + 1));
    case kHalfV: return _mm_avg_epu8(Load16(r), Load16(r + stride));
    case kHalfHV: return Avg4(Load16(r), Load16(r + 1), Load16(r + stride), Load16(r + stride + 1));
    default: return Load16(r);
    }
}

// Load8 zeroes the high half, and Avg4 maps those zeros to (0 + 2) >> 2 = 0. Only the low 8 bytes
// are stored anyway.
template <int32_t kKind>
inline __m128i Row8(const uint8_t* r, int32_t stride) {
    switch (kKind) {
    case kHalfH: return _mm_avg_epu8(Load8(r), Load8(r + 1));
    case kHalfV: return _mm_avg_epu8(Load8(r), Load8(r + stride));
    case kHalfHV: return Avg4(Load8(r), Load8(r + 1), Load8(r + stride), Load8(r + stride + 1));
    default: return Load8(r);
    }
}

// _mm_sad_epu8 gives one 64-bit sum per 8-byte half. Their low 32-bit words are added, which is
// enough for a block total of at most 65280.
template <int32_t kKind>
uint32_t SadSse2(const uint8_t* c, const uint8_t* r, int32_t stride) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride, r += stride)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(c), Row16<kKind>(r, stride)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

uint32_t PixelSumSse2(const uint8_t* c, int32_t stride) {
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride) acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(c), zero));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

inline uint32_t Sum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Squares of the low and high eight widened bytes of each row are added in pairs by madd into four
// 32-bit lanes, which Sum32 then folds.
uint32_t SquareSumSse2(const uint8_t* c, int32_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride) {
        __m128i v = Load16(c);
        __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return Sum32(acc);
}

uint32_t SquaredErrorSse2(const uint8_t* c, const uint8_t* r, int32_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride, r += stride) {
        __m128i a = Load16(c), b = Load16(r);
        __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return Sum32(acc);
}

// One row per step, so any row count works without a separate tail.
template <int32_t kKind>
void Predict16Sse2(const uint8_t* r, int32_t rStride, uint8_t* dst, int32_t dstStride, int32_t rows) {
    for (int y = 0; y < rows; ++y, r += rStride, dst += dstStride)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), Row16<kKind>(r, rStride));
}

template <int32_t kKind>
void Predict8Sse2(const uint8_t* r, int32_t rStride, uint8_t* dst, int32_t dstStride, int32_t rows) {
    for (int y = 0; y < rows; ++y, r += rStride, dst += dstStride)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), Row8<kKind>(r, rStride));
}

// Treats a, b and dst as flat runs of n bytes, 16 per step, each output being (a + b + 1) >> 1.
void AverageSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n) {
    for (int32_t i = 0; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(Load16(a + i), Load16(b + i)));
}

// p is packed at a pitch of 16 bytes a row, while c follows stride.
uint32_t SadPredSse2(const uint8_t* c, int32_t stride, const uint8_t* p) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride, p += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(c), Load16(p)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// Widened bytes are subtracted, so each output lies in -255..255. out is a packed 8x8 block, 8
// values a row.
void Diff8Sse2(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, a += aStride, b += bStride, out += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_sub_epi16(_mm_unpacklo_epi8(Load8(a), zero), _mm_unpacklo_epi8(Load8(b), zero)));
}

// The sum saturates to 16 bits first, which keeps its sign and its place
// beyond 0 or 255: the result equals the exact clamp for every input.
void AddClamp8Sse2(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst, int32_t dstStride) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, pred += predStride, res += 8, dst += dstStride) {
        // Example: pred 250 with residual 10 gives 260 and packs to 255, and pred 5 with -20 gives
        // -15 and packs to 0. Packing the sum with itself puts the eight results in the low 8
        // bytes for the store.
        __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(pred), zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(res)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(sum, sum));
    }
}

// For each row, both predictions are formed at their own half-sample kind and averaged with
// rounding up before the SAD.
template <int32_t kA, int32_t kB>
uint32_t BiSadSse2(const uint8_t* c, const uint8_t* a, const uint8_t* b, int32_t stride) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride, a += stride, b += stride)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(c), _mm_avg_epu8(Row16<kA>(a, stride), Row16<kB>(b, stride))));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// A row of 16 gives a row of the left block and one of the right.
void Diff16Sse2(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, a += aStride, b += bStride) {
        const __m128i va = Load16(a), vb = Load16(b);
        // out holds four 8x8 blocks of 64 values: top-left at 0, top-right at 64, bottom-left at
        // 128 and bottom-right at 192. For y = 9, o = out + 136, so the left differences go to
        // out[136..143] and the right ones to out[200..207].
        int16_t* o = out + (y >> 3) * 128 + (y & 7) * 8;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 64), _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)));
    }
}

// Handles one 8-row band of 16 columns in the layout Diff16Sse2 writes. A row's left eight
// residuals come from res and its right eight from 64 entries on, with the same saturate-then-pack
// clamp as AddClamp8Sse2.
void AddClamp16Sse2(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst, int32_t dstStride) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, pred += predStride, res += 8, dst += dstStride) {
        const __m128i p = Load16(pred);
        const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(res)));
        const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 64)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
    }
}

}  // namespace

void MeCmpInitX86(VideoMotionKernels& k, int32_t cpuLevel) {
    // Below SSE2 level, k is left as the caller had it.
    if (cpuLevel < dsp::kSse2Level) return;
    // Aggregate initialisation is positional, so the entries must follow the member order of
    // VideoMotionKernels. Any member after the last one listed would be value-initialised rather
    // than kept.
    k = VideoMotionKernels{
        {SadSse2<0>, SadSse2<1>, SadSse2<2>, SadSse2<3>},
        PixelSumSse2,
        SquareSumSse2,
        SquaredErrorSse2,
        {Predict16Sse2<0>, Predict16Sse2<1>, Predict16Sse2<2>, Predict16Sse2<3>},
        {Predict8Sse2<0>, Predict8Sse2<1>, Predict8Sse2<2>, Predict8Sse2<3>},
        AverageSse2,
        SadPredSse2,
        Diff8Sse2,
        AddClamp8Sse2,
        kSearchByTable,
        {KX_BISAD_ROW(BiSadSse2, 0), KX_BISAD_ROW(BiSadSse2, 1), KX_BISAD_ROW(BiSadSse2, 2),
         KX_BISAD_ROW(BiSadSse2, 3)},
        Diff16Sse2,
        AddClamp16Sse2,
    };
    // This must come after the whole-table assignment, which would otherwise overwrite the AVX2
    // entries.
    if (dsp::Avx2ServesAt(cpuLevel)) MeCmpInitAvx2(k);
}

}  // namespace kx::engine
