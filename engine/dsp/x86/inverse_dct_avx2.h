// The inverse transform of two blocks held in registers (block a in the low
// 128-bit lane, block b in the high one), with the SSE2 path's 32-bit sums.
// Include only after the file's `#pragma GCC target("avx2")`.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "engine/dsp/dct_constants.h"

namespace kx::engine::avx2 {

// madd pairs of weights. Odd inputs: [n][0] for inputs (1, 3), [n][1] for
// (5, 7), output n. Even inputs by their butterfly: [0], [1] for (0, 4) as
// E0, E1; [2], [3] for (2, 6) as O0, O1; the even part of output n is
// E0 + O0, E1 + O1, E1 - O1, E0 - O0 for n = 0..3.
struct alignas(32) InverseWeights {
    int16_t odd[4][2][16];
    int16_t even[4][16];
};
constexpr InverseWeights MakeInverseWeights() {
    InverseWeights t{};
    constexpr int kIn[2][2] = {{1, 3}, {5, 7}};
    constexpr int16_t kEven[4][2] = {
        {dsp::W4, dsp::W4}, {dsp::W4, -dsp::W4}, {dsp::W2, dsp::W6}, {dsp::W6, -dsp::W2}};
    for (int l = 0; l < 8; ++l) {
        for (int n = 0; n < 4; ++n)
            for (int p = 0; p < 2; ++p) {
                t.odd[n][p][2 * l] = dsp::kInverse[n][kIn[p][0]];
                t.odd[n][p][2 * l + 1] = dsp::kInverse[n][kIn[p][1]];
            }
        for (int e = 0; e < 4; ++e) {
            t.even[e][2 * l] = kEven[e][0];
            t.even[e][2 * l + 1] = kEven[e][1];
        }
    }
    return t;
}
inline constexpr InverseWeights kInverseWeights = MakeInverseWeights();

// The butterfly gives the even weights of every output.
constexpr bool EvenButterflyHolds() {
    constexpr int kE[4] = {0, 1, 1, 0}, kSign[4] = {1, 1, -1, -1};
    for (int n = 0; n < 4; ++n) {
        const int16_t* e = kInverseWeights.even[kE[n]];
        const int16_t* o = kInverseWeights.even[2 + kE[n]];
        if (dsp::kInverse[n][0] != e[0] || dsp::kInverse[n][4] != e[1]) return false;
        if (dsp::kInverse[n][2] != kSign[n] * o[0] || dsp::kInverse[n][6] != kSign[n] * o[1]) return false;
    }
    return true;
}
static_assert(EvenButterflyHolds());

// The last two steps of an 8x8 transpose of words, from the first step's
// interleaved row pairs: a[2i], a[2i + 1] = rows 2i and 2i + 1 interleaved,
// words 0..3 and 4..7.
[[gnu::always_inline]] inline void TransposeFromPairs(const __m256i* a, __m256i* r) {
    const __m256i b0 = _mm256_unpacklo_epi32(a[0], a[2]), b1 = _mm256_unpackhi_epi32(a[0], a[2]);
    const __m256i b2 = _mm256_unpacklo_epi32(a[1], a[3]), b3 = _mm256_unpackhi_epi32(a[1], a[3]);
    const __m256i b4 = _mm256_unpacklo_epi32(a[4], a[6]), b5 = _mm256_unpackhi_epi32(a[4], a[6]);
    const __m256i b6 = _mm256_unpacklo_epi32(a[5], a[7]), b7 = _mm256_unpackhi_epi32(a[5], a[7]);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

[[gnu::always_inline]] inline void Transpose8x8(__m256i* r) {
    __m256i a[8];
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi16(r[i], r[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi16(r[i], r[i + 1]);
    }
    TransposeFromPairs(a, r);
}

// The low 16 bits of (lo >> kShift) and (hi >> kShift), 32-bit lanes,
// interleaved: word 2i from lo's lane i, word 2i + 1 from hi's (the decoder
// keeps its results in 16 bits). Shifting hi so that those bits land in its
// high word saves the masks of a pack.
template <int kShift>
[[gnu::always_inline]] inline __m256i Low16Interleaved(__m256i lo, __m256i hi) {
    const __m256i h = kShift <= 16 ? _mm256_slli_epi32(hi, 16 - kShift) : _mm256_srai_epi32(hi, kShift - 16);
    return _mm256_blend_epi16(_mm256_srai_epi32(lo, kShift), h, 0xAA);
}

// out[n] = (sum_k kInverse[n][k] x in[k] + round) >> shift, r[k] holding
// input k of eight rows; the even inputs through their butterfly (the same
// 32-bit sums). The outputs' words come interleaved: word i is word
// kSpread[i] of the inputs.
inline constexpr int kSpread[8] = {0, 4, 1, 5, 2, 6, 3, 7};
template <int kShift>
[[gnu::always_inline]] inline void InversePass(const __m256i* r, int32_t round32, __m256i* out) {
    const __m256i round = _mm256_set1_epi32(round32);
    const __m256i* ew = reinterpret_cast<const __m256i*>(kInverseWeights.even);
    // [h]: words 0..3 (h = 0) or 4..7 of the inputs.
    const __m256i x04[2] = {_mm256_unpacklo_epi16(r[0], r[4]), _mm256_unpackhi_epi16(r[0], r[4])};
    const __m256i x26[2] = {_mm256_unpacklo_epi16(r[2], r[6]), _mm256_unpackhi_epi16(r[2], r[6])};
    const __m256i x13[2] = {_mm256_unpacklo_epi16(r[1], r[3]), _mm256_unpackhi_epi16(r[1], r[3])};
    const __m256i x57[2] = {_mm256_unpacklo_epi16(r[5], r[7]), _mm256_unpackhi_epi16(r[5], r[7])};
    __m256i e[2][2], o[2][2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        e[0][h] = _mm256_add_epi32(_mm256_madd_epi16(x04[h], ew[0]), round);
        e[1][h] = _mm256_add_epi32(_mm256_madd_epi16(x04[h], ew[1]), round);
        o[0][h] = _mm256_madd_epi16(x26[h], ew[2]);
        o[1][h] = _mm256_madd_epi16(x26[h], ew[3]);
    }
    constexpr int kE[4] = {0, 1, 1, 0};
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
        const __m256i* m = reinterpret_cast<const __m256i*>(kInverseWeights.odd[n]);
        __m256i lo[2], hi[2];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m256i ev = n < 2 ? _mm256_add_epi32(e[kE[n]][h], o[kE[n]][h]) : _mm256_sub_epi32(e[kE[n]][h], o[kE[n]][h]);
            const __m256i od = _mm256_add_epi32(_mm256_madd_epi16(x13[h], m[0]), _mm256_madd_epi16(x57[h], m[1]));
            lo[h] = _mm256_add_epi32(ev, od);
            hi[h] = _mm256_sub_epi32(ev, od);
        }
        out[n] = Low16Interleaved<kShift>(lo[0], lo[1]);
        out[7 - n] = Low16Interleaved<kShift>(hi[0], hi[1]);
    }
}

// The registers in the order that undoes kSpread once transposed.
[[gnu::always_inline]] inline void TransposeGathered(const __m256i* r, __m256i* out) {
    out[0] = r[0], out[1] = r[2], out[2] = r[4], out[3] = r[6];
    out[4] = r[1], out[5] = r[3], out[6] = r[5], out[7] = r[7];
    Transpose8x8(out);
}

// Coefficient rows in, sample rows out (r[i] = row i of both blocks). A row
// holding only its DC term takes the decoder's shortcut: DC x 8. Each pass
// spreads its outputs' words (kSpread); taking the rows in the gathered order
// before each transpose brings them back, so the samples come in order.
[[gnu::always_inline]] inline void InverseDct2(__m256i* r) {
    __m256i t[8];
    TransposeGathered(r, t);  // t[k] = input k of every row, rows 0, 2, 4, 6, 1, 3, 5, 7
    __m256i ac = t[1];
#pragma GCC unroll 8
    for (int k = 2; k < 8; ++k) ac = _mm256_or_si256(ac, t[k]);
    // The row pass gives its words in row order: so must the shortcut.
    const __m256i inRowOrder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                                0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i dcOnly = _mm256_cmpeq_epi16(_mm256_shuffle_epi8(ac, inRowOrder), _mm256_setzero_si256());
    const __m256i dc = _mm256_slli_epi16(_mm256_shuffle_epi8(t[0], inRowOrder), 3);
    InversePass<dsp::kRowShift>(t, dsp::kRowRound, r);
#pragma GCC unroll 8
    for (int n = 0; n < 8; ++n) r[n] = _mm256_blendv_epi8(r[n], dc, dcOnly);
    TransposeGathered(r, t);
    InversePass<dsp::kColShift>(t, dsp::kColRound, r);
}

}  // namespace kx::engine::avx2
