// The motion search compiled for AVX2: the 16x16 current block is loaded once
// per macroblock for one or both references, two rows a register; every
// comparison is inlined, and the half-pel candidates share their loads. The
// sums are those of the SAD kernels, so the vectors and costs are the table
// form's.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "engine/dsp/me_cmp.h"
#include "engine/mpeg/video/video_motion.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/dsp/x86/rows_avx2.h"
#include "engine/mpeg/video/video_motion_body.h"

namespace kx::engine {

namespace {

using avx2::Mean4;
using avx2::Rows2;

inline uint32_t Sum64(__m256i acc) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

inline uint32_t Sum32(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
    s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Eight partial sums added as a tree: shorter dependency chains than a
// running total.
inline __m256i Tree(const __m256i (&s)[8]) {
    return _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(s[0], s[1]), _mm256_add_epi64(s[2], s[3])),
                            _mm256_add_epi64(_mm256_add_epi64(s[4], s[5]), _mm256_add_epi64(s[6], s[7])));
}

struct Avx2Ops {
    Avx2Ops(const VideoMotionKernels*, const uint8_t* cur, int32_t pitch) : stride(pitch) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) c[i] = Rows2(cur + 2 * i * stride, stride);
    }

    __attribute__((always_inline)) uint32_t Full(const uint8_t* r) const {
        __m256i s[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i, r += 2 * stride) s[i] = _mm256_sad_epu8(c[i], Rows2(r, stride));
        return Sum64(Tree(s));
    }

    // The four half-pel candidates read overlapping samples: each pair of
    // rows is loaded once at the block's column, its horizontal neighbour
    // and the row a step away, and the pair means serve several candidates.
    __attribute__((always_inline)) void HalfAround(const uint8_t* m, int32_t sx, int32_t sy, bool mirrorColumn,
                                                   uint32_t* v, uint32_t* h, uint32_t* d, uint32_t* d2) const {
        if (mirrorColumn)
            Around<true>(m, sx, sy, v, h, d, d2);
        else
            Around<false>(m, sx, sy, v, h, d, d2);
    }

    template <bool kMirrorColumn>
    __attribute__((always_inline)) void Around(const uint8_t* m, int32_t sx, int32_t sy, uint32_t* v, uint32_t* h,
                                               uint32_t* d, uint32_t* d2) const {
        const int32_t vs = sy * stride;
        const uint8_t* x = m + sx;
        // The mirror: the other column beside m, or the rows on the other side.
        const uint8_t* o = kMirrorColumn ? m - sx : m - vs;
        __m256i aV = _mm256_setzero_si256(), aH = aV, aD = aV, aD2 = aV;
        // Rolled: the stage runs at most once a search and is bound by its
        // work, not by waits; its two forms unrolled made the search's body
        // half as large again, and the fetches cost more than the counting.
#pragma GCC unroll 1
        for (int i = 0; i < 8; ++i) {
            const int32_t at = 2 * i * stride;
            const __m256i mB = Rows2(m + at, stride), xB = Rows2(x + at, stride);
            const __m256i mS = Rows2(m + vs + at, stride), xS = Rows2(x + vs + at, stride);
            const __m256i pB = _mm256_avg_epu8(mB, xB), pS = _mm256_avg_epu8(mS, xS);
            const __m256i oddB = _mm256_xor_si256(mB, xB);
            aH = _mm256_add_epi64(aH, _mm256_sad_epu8(c[i], pB));
            aV = _mm256_add_epi64(aV, _mm256_sad_epu8(c[i], _mm256_avg_epu8(mB, mS)));
            aD = _mm256_add_epi64(aD, _mm256_sad_epu8(c[i], Mean4(pB, pS, oddB, _mm256_xor_si256(mS, xS))));
            __m256i p2;
            if (kMirrorColumn) {
                const __m256i yB = Rows2(o + at, stride), yS = Rows2(o + vs + at, stride);
                p2 = Mean4(_mm256_avg_epu8(mB, yB), _mm256_avg_epu8(mS, yS), _mm256_xor_si256(mB, yB),
                           _mm256_xor_si256(mS, yS));
            } else {
                const __m256i mT = Rows2(o + at, stride), xT = Rows2(o + sx + at, stride);
                p2 = Mean4(pB, _mm256_avg_epu8(mT, xT), oddB, _mm256_xor_si256(mT, xT));
            }
            aD2 = _mm256_add_epi64(aD2, _mm256_sad_epu8(c[i], p2));
        }
        *v = Sum64(aV);
        *h = Sum64(aH);
        *d = Sum64(aD);
        *d2 = Sum64(aD2);
    }

    void Sums(uint32_t* sum, uint32_t* squares) const {
        const __m256i zero = _mm256_setzero_si256();
        __m256i s = zero, q = zero;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            s = _mm256_add_epi64(s, _mm256_sad_epu8(c[i], zero));
            const __m256i lo = _mm256_unpacklo_epi8(c[i], zero), hi = _mm256_unpackhi_epi8(c[i], zero);
            q = _mm256_add_epi32(q, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
        }
        *sum = Sum64(s);
        *squares = Sum32(q);
    }

    uint32_t SquaredError(const uint8_t* r) const {
        const __m256i zero = _mm256_setzero_si256();
        __m256i q = zero;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i, r += 2 * stride) {
            const __m256i v = Rows2(r, stride);
            const __m256i d = _mm256_or_si256(_mm256_subs_epu8(c[i], v), _mm256_subs_epu8(v, c[i]));
            const __m256i lo = _mm256_unpacklo_epi8(d, zero), hi = _mm256_unpackhi_epi8(d, zero);
            q = _mm256_add_epi32(q, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
        }
        return Sum32(q);
    }

    __m256i c[8];
    int32_t stride;
};

}  // namespace

uint32_t VideoMotionSearch::SearchAvx2(int32_t c, int32_t r, const uint8_t* cur, const uint8_t* refBlock,
                                       int32_t table, int32_t columns, int32_t rows, VideoVector* vector) {
    const Avx2Ops ops(k_, cur, columns * 16);
    return SearchWith(ops, c, r, cur, refBlock, table, columns, rows, vector);
}

uint32_t VideoMotionSearch::SearchPairAvx2(int32_t c, int32_t r, const uint8_t* cur, const uint8_t* refBlock0,
                                           int32_t table0, const uint8_t* refBlock1, int32_t columns, int32_t rows,
                                           VideoVector* vector0, VideoVector* vector1, uint32_t* cost1) {
    const Avx2Ops ops(k_, cur, columns * 16);
    const uint32_t cost0 = SearchWith(ops, c, r, cur, refBlock0, table0, columns, rows, vector0);
    *cost1 = SearchWith(ops, c, r, cur, refBlock1, 1 - table0, columns, rows, vector1);
    return cost0;
}

}  // namespace kx::engine

#pragma GCC pop_options
