// AVX2 forms of the picture steps, served where the processor has them.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/dsp/picture.h"
#include "engine/dsp/picture_shared.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace kx::engine {

namespace {

// Added to a sum of taps before its shift: rounded to the nearest, once.
inline __m256i Round() { return _mm256_set1_epi32(dsp::kSincRound); }

// The eight outputs of shuffled source bytes (four taps each, per half) and
// their taps, stored in order.
inline void FilterEight(__m256i bytes, const int16_t* taps, uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i* t = reinterpret_cast<const __m256i*>(taps);
    const __m256i t0 = _mm256_loadu_si256(t), t1 = _mm256_loadu_si256(t + 1);
    const __m256i m01 = _mm256_madd_epi16(_mm256_unpacklo_epi8(bytes, zero), _mm256_permute2x128_si256(t0, t1, 0x20));
    const __m256i m23 = _mm256_madd_epi16(_mm256_unpackhi_epi8(bytes, zero), _mm256_permute2x128_si256(t0, t1, 0x31));
    __m256i sums = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m01, m23), Round()), 12);
    sums = _mm256_packs_epi32(sums, sums);
    sums = _mm256_packus_epi16(sums, sums);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4))));
}

// Eight outputs where the shuffle cannot serve: each output's four taps from
// a load of their own, which never reads past the run's last tap.
inline void PlainEight(const uint8_t* s, const int32_t* index, const int16_t* taps, uint8_t* out) {
    int32_t v[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&v[k], s + index[k], 4);
    FilterEight(_mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), taps, out);
}

inline __m256i Load16Pair(const uint8_t* a, const uint8_t* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// Eight sums of a laid-out group from its two 16-byte loads: the picks give
// words ready for the multiply-add, so no widening or pairwise add is needed.
inline __m256i GroupSums(__m256i src, __m256i pick01, __m256i pick23, __m256i taps01, __m256i taps23) {
    const __m256i m01 = _mm256_madd_epi16(_mm256_shuffle_epi8(src, pick01), taps01);
    const __m256i m23 = _mm256_madd_epi16(_mm256_shuffle_epi8(src, pick23), taps23);
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(m01, m23), Round()), 12);
}

inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Sixteen outputs from the sums of two groups (outputs 0-3 | 4-7 per register).
inline void StoreSixteen(__m256i a, __m256i b, uint8_t* out) {
    __m256i w = _mm256_packs_epi32(a, b);
    w = _mm256_packus_epi16(w, w);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5))));
}

inline void StoreEight(__m256i a, uint8_t* out) {
    __m256i w = _mm256_packs_epi32(a, a);
    w = _mm256_packus_epi16(w, w);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4))));
}

// The groups of a run that repeat its first, sixteen outputs a step, that
// group's picks and taps in registers; answers the outputs done. Apart from
// the general loop, so that neither crowds the other's registers.
[[gnu::noinline]] int RepeatedGroups(const uint8_t* s, const SincRowGroup* groups, uint8_t* out, int32_t lastSafe) {
    int i = 0;
    const SincRowGroup& g = groups[0];
    const int32_t step = groups[1].first[0] - g.first[0];
    const int32_t reach = std::max(g.first[1] - g.first[0], 0);
    const int32_t gap = g.first[1] - g.first[0];
    const __m256i p01 = Load256(g.pick[0]), p23 = Load256(g.pick[1]);
    const __m256i t01 = Load256(g.taps[0]), t23 = Load256(g.taps[1]);
    int32_t a = g.first[0];
    for (int k = 0; k + 2 <= g.repeats && a + step + reach <= lastSafe; k += 2, a += 2 * step, i += 16)
        StoreSixteen(GroupSums(Load16Pair(s + a, s + a + gap), p01, p23, t01, t23),
                     GroupSums(Load16Pair(s + a + step, s + a + step + gap), p01, p23, t01, t23), out + i);
    return i;
}

}  // namespace

// Eight outputs a step: each half of the register loads the 16 source bytes
// from its first output's first tap and shuffles out the four taps of its four
// outputs, which takes one load where the SSE2 form takes four. Groups whose
// taps do not fit in 16 bytes, or whose loads would pass the last tap of the
// run, take the scalar sum.
int SincRowAvx2(const uint8_t* s, const int32_t* index, const int16_t* taps, uint8_t* out, int n) {
    if (n <= 0) return 0;
    const int32_t lastSafe = index[n - 1] + 3 - 15;  // highest start of a 16-byte load
    const __m256i zero = _mm256_setzero_si256();
    const __m256i span = _mm256_set1_epi32(12);
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12,  //
                                            0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m256i within = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,  //
                                            0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i));
        const __m256i rel = _mm256_sub_epi32(idx, _mm256_shuffle_epi32(idx, 0));
        const bool fits = _mm256_testz_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(rel, span), _mm256_cmpgt_epi32(zero, rel)),
            _mm256_set1_epi32(-1));
        const int32_t a = index[i], b = index[i + 4];
        if (!fits || a > lastSafe || b > lastSafe) {
            PlainEight(s, index + i, taps + 4 * static_cast<size_t>(i), out + i);
            continue;
        }
        const __m256i src = Load16Pair(s + a, s + b);
        const __m256i mask = _mm256_add_epi8(_mm256_shuffle_epi8(rel, spread), within);
        const __m256i bytes = _mm256_shuffle_epi8(src, mask);  // per half: 4 outputs x 4 taps
        FilterEight(bytes, taps + 4 * static_cast<size_t>(i), out + i);
    }
    return i;
}

// SincRowAvx2 with the picks laid out beforehand: a row run is filtered for
// every source row of a picture, its groups once per scaler. Two groups make
// one 16-byte store; a run that repeats its first group keeps that group's
// picks and taps in registers.
int SincRowGroupsAvx2(const uint8_t* s, const int32_t* index, const SincRowGroup* groups, const int16_t* taps,
                      uint8_t* out, int n) {
    if (n <= 0) return 0;
    const int32_t lastSafe = index[n - 1] + 3 - 15;
    int i = 0;
    if (n >= 16 && groups[0].repeats >= 2) i = RepeatedGroups(s, groups, out, lastSafe);
    auto laid = [&](const SincRowGroup& g) {
        return g.fits && g.first[0] <= lastSafe && g.first[1] <= lastSafe;
    };
    auto sums = [&](const SincRowGroup& g) {
        return GroupSums(Load16Pair(s + g.first[0], s + g.first[1]), Load256(g.pick[0]), Load256(g.pick[1]),
                         Load256(g.taps[0]), Load256(g.taps[1]));
    };
    for (; i + 16 <= n; i += 16) {
        const SincRowGroup& g = groups[i / 8];
        const SincRowGroup& h = groups[i / 8 + 1];
        if (laid(g) && laid(h)) {
            StoreSixteen(sums(g), sums(h), out + i);
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            const SincRowGroup& e = k ? h : g;
            const int at = i + 8 * k;
            if (laid(e))
                StoreEight(sums(e), out + at);
            else
                PlainEight(s, index + at, taps + 4 * static_cast<size_t>(at), out + at);
        }
    }
    if (i + 8 <= n) {
        const SincRowGroup& g = groups[i / 8];
        if (laid(g))
            StoreEight(sums(g), out + i);
        else
            PlainEight(s, index + i, taps + 4 * static_cast<size_t>(i), out + i);
        i += 8;
    }
    // The last part group again as eight whole outputs ending at the run's
    // end: the ones already written get the same bytes once more.
    if (i < n && n >= 8) {
        PlainEight(s, index + n - 8, taps + 4 * static_cast<size_t>(n - 8), out + n - 8);
        i = n;
    }
    return i;
}

namespace {

// A pair of coefficients in every 32-bit lane: a, then b.
inline __m256i CoefficientPair(int16_t a, int16_t b) {
    return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16 |
                                                  static_cast<uint16_t>(a)));
}

// Eight samples of two rows as words, paired by output: a[0], b[0], a[1] ...
inline __m256i RowPairWords(const uint8_t* a, const uint8_t* b) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
}

}  // namespace

// Sixteen outputs a step: the rows' samples paired (rows 0 and 1, rows 2
// and 3) so that one multiply-add gives two taps' sum in 32 bits; the four
// taps are summed at full precision and rounded once, as the scalar form does.
void SincColumnAvx2(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    const int16_t* coef, uint8_t* out, int n) {
    const __m256i c01 = CoefficientPair(coef[0], coef[1]), c23 = CoefficientPair(coef[2], coef[3]);
    const __m256i round = Round();
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        // Sums of outputs 0-3 | 4-7 and 8-11 | 12-15, stored in order.
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(RowPairWords(r0 + x, r1 + x), c01),
                                            _mm256_madd_epi16(RowPairWords(r2 + x, r3 + x), c23));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(RowPairWords(r0 + x + 8, r1 + x + 8), c01),
                                            _mm256_madd_epi16(RowPairWords(r2 + x + 8, r3 + x + 8), c23));
        StoreSixteen(_mm256_srai_epi32(_mm256_add_epi32(lo, round), 12), _mm256_srai_epi32(_mm256_add_epi32(hi, round), 12),
                     out + x);
    }
    for (; x < n; ++x) out[x] = dsp::SincColumnSample(r0[x], r1[x], r2[x], r3[x], coef);
}

}  // namespace kx::engine

#pragma GCC pop_options
