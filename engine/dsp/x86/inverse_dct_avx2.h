// The inverse transform of two blocks held in registers (block a in the low
// 128-bit lane, block b in the high one), step for step the SSE2 path's.
// Include only after the file's `#pragma GCC target("avx2")`.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "engine/dsp/dct_constants.h"

namespace kx::engine::avx2 {

struct alignas(32) InverseWeights {
    int16_t v[4][4][16];
};
// [n][p]: the weights of output n for the inputs (0, 2), (4, 6), (1, 3),
// (5, 7), as madd pairs.
constexpr InverseWeights MakeInverseWeights() {
    InverseWeights t{};
    constexpr int kIn[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
    for (int n = 0; n < 4; ++n)
        for (int p = 0; p < 4; ++p)
            for (int l = 0; l < 8; ++l) {
                t.v[n][p][2 * l] = dsp::kInverse[n][kIn[p][0]];
                t.v[n][p][2 * l + 1] = dsp::kInverse[n][kIn[p][1]];
            }
    return t;
}
inline constexpr InverseWeights kInverseWeights = MakeInverseWeights();

[[gnu::always_inline]] inline void Transpose8x8(__m256i* r) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// The low 16 bits of each 32-bit lane, packed without saturation (the
// decoder stores its results in 16 bits): masked, then an unsigned pack.
inline __m256i PackLow16(__m256i lo, __m256i hi) {
    const __m256i mask = _mm256_set1_epi32(0xFFFF);
    return _mm256_packus_epi32(_mm256_and_si256(lo, mask), _mm256_and_si256(hi, mask));
}

// out[n] = (sum_k kInverse[n][k] x in[k] + round) >> shift, r[k] holding
// input k of eight rows.
template <int kShift>
[[gnu::always_inline]] inline void InversePass(__m256i* r, int32_t round32) {
    const __m256i in[4][2] = {
        {_mm256_unpacklo_epi16(r[0], r[2]), _mm256_unpackhi_epi16(r[0], r[2])},
        {_mm256_unpacklo_epi16(r[4], r[6]), _mm256_unpackhi_epi16(r[4], r[6])},
        {_mm256_unpacklo_epi16(r[1], r[3]), _mm256_unpackhi_epi16(r[1], r[3])},
        {_mm256_unpacklo_epi16(r[5], r[7]), _mm256_unpackhi_epi16(r[5], r[7])},
    };
    const __m256i round = _mm256_set1_epi32(round32);
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
        const __m256i* m = reinterpret_cast<const __m256i*>(kInverseWeights.v[n]);
        const __m256i al = _mm256_add_epi32(
            round, _mm256_add_epi32(_mm256_madd_epi16(in[0][0], m[0]), _mm256_madd_epi16(in[1][0], m[1])));
        const __m256i ah = _mm256_add_epi32(
            round, _mm256_add_epi32(_mm256_madd_epi16(in[0][1], m[0]), _mm256_madd_epi16(in[1][1], m[1])));
        const __m256i bl = _mm256_add_epi32(_mm256_madd_epi16(in[2][0], m[2]), _mm256_madd_epi16(in[3][0], m[3]));
        const __m256i bh = _mm256_add_epi32(_mm256_madd_epi16(in[2][1], m[2]), _mm256_madd_epi16(in[3][1], m[3]));
        r[n] = PackLow16(_mm256_srai_epi32(_mm256_add_epi32(al, bl), kShift),
                         _mm256_srai_epi32(_mm256_add_epi32(ah, bh), kShift));
        r[7 - n] = PackLow16(_mm256_srai_epi32(_mm256_sub_epi32(al, bl), kShift),
                             _mm256_srai_epi32(_mm256_sub_epi32(ah, bh), kShift));
    }
}

// Coefficient rows in, sample rows out (r[i] = row i of both blocks). A row
// holding only its DC term takes the decoder's shortcut: DC x 8.
[[gnu::always_inline]] inline void InverseDct2(__m256i* r) {
    Transpose8x8(r);
    __m256i ac = r[1];
    for (int k = 2; k < 8; ++k) ac = _mm256_or_si256(ac, r[k]);
    const __m256i dcOnly = _mm256_cmpeq_epi16(ac, _mm256_setzero_si256());
    const __m256i dc = _mm256_slli_epi16(r[0], 3);
    InversePass<dsp::kRowShift>(r, dsp::kRowRound);
    for (int n = 0; n < 8; ++n) r[n] = _mm256_blendv_epi8(r[n], dc, dcOnly);
    Transpose8x8(r);
    InversePass<dsp::kColShift>(r, dsp::kColRound);
}

}  // namespace kx::engine::avx2
