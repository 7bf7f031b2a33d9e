// Prediction, residual and reconstruction: a 16-wide row widens to 16 words
// (a row of two blocks side by side), 8-wide rows share a register.
// Loads read exactly the samples a block needs, so blocks at the end of a
// buffer stay safe.
#include <immintrin.h>

#include "engine/dsp/me_cmp.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/dsp/x86/rows_avx2.h"

namespace kx::engine {

namespace {

using avx2::Avg4;

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m256i Words(const uint8_t* p) { return _mm256_cvtepu8_epi16(Load16(p)); }
inline __m128i Rows2x8(const uint8_t* p, int32_t stride) { return _mm_unpacklo_epi64(Load8(p), Load8(p + stride)); }

// The upper eight bytes to any address (a double store would want alignment).
inline void StoreHigh8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_unpackhi_epi64(v, v)); }

inline __m256i Pair(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// Four 8-wide rows and the four below them, each row loaded once.
inline void Rows4x8AndBelow(const uint8_t* p, int32_t s, __m256i* top, __m256i* below) {
    const __m128i l1 = Load8(p + s), l2 = Load8(p + 2 * s), l3 = Load8(p + 3 * s);
    *top = Pair(_mm_unpacklo_epi64(Load8(p), l1), _mm_unpacklo_epi64(l2, l3));
    *below = Pair(_mm_unpacklo_epi64(l1, l2), _mm_unpacklo_epi64(l3, Load8(p + 4 * s)));
}

// The four-sample interpolation of an 8-wide block, four rows per register.
// (The other kinds gain nothing over their SSE2 forms at this width.)
void Predict8HvAvx2(const uint8_t* r, int32_t rStride, uint8_t* dst, int32_t dstStride, int32_t rows) {
    int y = 0;
    for (; y + 4 <= rows; y += 4, r += 4 * rStride, dst += 4 * dstStride) {
        __m256i a, b, c, d;
        Rows4x8AndBelow(r, rStride, &a, &c);
        Rows4x8AndBelow(r + 1, rStride, &b, &d);
        const __m256i v = Avg4(a, b, c, d);
        const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lo);
        StoreHigh8(dst + dstStride, lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * dstStride), hi);
        StoreHigh8(dst + 3 * dstStride, hi);
    }
    for (; y < rows; ++y, r += rStride, dst += dstStride) {
        const __m256i v = Avg4(_mm256_zextsi128_si256(Load8(r)), _mm256_zextsi128_si256(Load8(r + 1)),
                               _mm256_zextsi128_si256(Load8(r + rStride)), _mm256_zextsi128_si256(Load8(r + rStride + 1)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
    }
}

void AverageAvx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n) {
    int32_t i = 0;
    for (; i + 32 <= n; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i))));
    if (i < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(Load16(a + i), Load16(b + i)));
}

void Diff8Avx2(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out) {
    for (int y = 0; y < 8; y += 2, a += 2 * aStride, b += 2 * bStride, out += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_sub_epi16(_mm256_cvtepu8_epi16(Rows2x8(a, aStride)),
                                             _mm256_cvtepu8_epi16(Rows2x8(b, bStride))));
}

// Two rows at a time: each block gets its two row halves in one store.
void Diff16Avx2(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out) {
    for (int y = 0; y < 16; y += 2, a += 2 * aStride, b += 2 * bStride) {
        const __m256i d0 = _mm256_sub_epi16(Words(a), Words(b));
        const __m256i d1 = _mm256_sub_epi16(Words(a + aStride), Words(b + bStride));
        int16_t* o = out + (y >> 3) * 128 + (y & 7) * 8;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(d0, d1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm256_permute2x128_si256(d0, d1, 0x31));
    }
}

// The sum saturates to 16 bits first, which keeps its sign and its place
// beyond 0 or 255: the result equals the exact clamp for every input.
void AddClamp8Avx2(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst, int32_t dstStride) {
    for (int y = 0; y < 8; y += 2, pred += 2 * predStride, res += 16, dst += 2 * dstStride) {
        const __m256i s = _mm256_adds_epi16(_mm256_cvtepu8_epi16(Rows2x8(pred, predStride)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(res)));
        const __m128i v = _mm_packus_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
        StoreHigh8(dst + dstStride, v);
    }
}

void AddClamp16Avx2(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst, int32_t dstStride) {
    auto row = [&](int32_t y) {
        const __m256i r = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8 * y))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 64 + 8 * y)), 1);
        return _mm256_adds_epi16(Words(pred + y * predStride), r);
    };
    for (int y = 0; y < 8; y += 2, dst += 2 * dstStride) {
        // packus works per lane: the quarters come back in order 0, 2, 1, 3.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(row(y), row(y + 1)), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + dstStride), _mm256_extracti128_si256(v, 1));
    }
}

}  // namespace

void ReconInitAvx2(VideoMotionKernels& k) {
    k.predict8[kHalfHV] = Predict8HvAvx2;
    k.average = AverageAvx2;
    k.diff8 = Diff8Avx2;
    k.addClamp8 = AddClamp8Avx2;
    k.diff16 = Diff16Avx2;
    k.addClamp16 = AddClamp16Avx2;
}

}  // namespace kx::engine

#pragma GCC pop_options
