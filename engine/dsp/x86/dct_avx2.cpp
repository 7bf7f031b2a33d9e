// Two blocks at once: block a in the low 128-bit lane, block b in the high
// one. Every sum is the SSE2 path's integer sum, lane by lane (some reached
// through other groupings), so both give the same coefficients and samples.
#include <immintrin.h>

#include <algorithm>

#include "engine/dsp/dct.h"
#include "engine/dsp/dct_constants.h"
#include "engine/dsp/quant.h"
#include "engine/dsp/quant_shared.h"
#include "engine/dsp/scan.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/dsp/x86/inverse_dct_avx2.h"
#include "engine/dsp/x86/quant_avx2.h"

namespace kx::engine {

namespace {

using namespace dsp;
using avx2::Transpose8x8;

// Constant tables (no start-up code here: this file runs only with AVX2).
struct alignas(32) PairTable {
    int16_t v[8][2][16];
};
constexpr PairTable MakePairs() {
    PairTable t{};
    for (int k = 0; k < 8; ++k)
        for (int p = 0; p < 2; ++p)
            for (int l = 0; l < 8; ++l) {
                t.v[k][p][2 * l] = kBasis[k][2 * p];
                t.v[k][p][2 * l + 1] = kBasis[k][2 * p + 1];
            }
    return t;
}
constexpr PairTable kPairs = MakePairs();

// The forward pass on eight rows: out[k] = sum_n kBasis[k][n] in[n], lane by
// lane, as 32-bit sums of elements 0..3 (lo) and 4..7 (hi), handed to
// emit(k, lo, hi). The even outputs take one product pair of
// (s0 + s3, s1 + s2) or (s0 - s3, s1 - s2), s[j] = in[j] + in[7-j]; the same
// integer sums as the full products. All 16-bit sums stay in range: the
// inputs are samples x 8 (|x| <= 2048, four of them add to <= 8192) or the
// first pass's results (|x| <= 5793, four add to <= 23172).
template <typename Emit>
[[gnu::always_inline]] inline void ForwardSums(const __m256i* r, Emit&& emit) {
    __m256i sum[4], dif[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        sum[j] = _mm256_add_epi16(r[j], r[7 - j]);
        dif[j] = _mm256_sub_epi16(r[j], r[7 - j]);
    }
    const __m256i e0 = _mm256_add_epi16(sum[0], sum[3]), e1 = _mm256_add_epi16(sum[1], sum[2]);
    const __m256i f0 = _mm256_sub_epi16(sum[0], sum[3]), f1 = _mm256_sub_epi16(sum[1], sum[2]);
    const __m256i even[2][2] = {
        {_mm256_unpacklo_epi16(e0, e1), _mm256_unpackhi_epi16(e0, e1)},
        {_mm256_unpacklo_epi16(f0, f1), _mm256_unpackhi_epi16(f0, f1)},
    };
    const __m256i odd[4] = {_mm256_unpacklo_epi16(dif[0], dif[1]), _mm256_unpackhi_epi16(dif[0], dif[1]),
                            _mm256_unpacklo_epi16(dif[2], dif[3]), _mm256_unpackhi_epi16(dif[2], dif[3])};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m256i* m = reinterpret_cast<const __m256i*>(kPairs.v[k]);
        if ((k & 1) == 0) {
            const __m256i* in = even[(k >> 1) & 1];
            emit(k, _mm256_madd_epi16(in[0], m[0]), _mm256_madd_epi16(in[1], m[0]));
        } else {
            emit(k, _mm256_add_epi32(_mm256_madd_epi16(odd[0], m[0]), _mm256_madd_epi16(odd[2], m[1])),
                 _mm256_add_epi32(_mm256_madd_epi16(odd[1], m[0]), _mm256_madd_epi16(odd[3], m[1])));
        }
    }
}

template <int kShift>
inline __m256i RoundShift(__m256i v) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << (kShift - 1))), kShift);
}

// The first pass takes the samples as they are: (8 S + 2^14) >> 15 is
// (S + 2^11) >> 12, so the x 8 of the transform's scaling costs no step.
constexpr int kFirstShift = kFwdShift1 - 3;

template <int kShift>
[[gnu::always_inline]] inline void PassForward(__m256i* r) {
    ForwardSums(r, [&](int k, __m256i lo, __m256i hi) {
        r[k] = _mm256_packs_epi32(RoundShift<kShift>(lo), RoundShift<kShift>(hi));
    });
}

// The first pass and its transpose: the transpose's first step interleaves
// the words of rows 2i and 2i + 1, which a blend of the 32-bit sums does with
// the shift (row 2i + 1's result lands in the high words). The results fit
// in 16 bits (|x| <= 5793), so this equals the saturating pack.
[[gnu::always_inline]] inline void FirstPassTransposed(__m256i* r) {
    constexpr int kShift = kFirstShift;
    static_assert(kShift <= 16);
    const __m256i round = _mm256_set1_epi32(1 << (kShift - 1));
    __m256i a[8], evenLo, evenHi;
    ForwardSums(r, [&](int k, __m256i lo, __m256i hi) {
        lo = _mm256_add_epi32(lo, round);
        hi = _mm256_add_epi32(hi, round);
        if ((k & 1) == 0) {
            evenLo = _mm256_srai_epi32(lo, kShift);
            evenHi = _mm256_srai_epi32(hi, kShift);
        } else {
            a[k - 1] = _mm256_blend_epi16(evenLo, _mm256_slli_epi32(lo, 16 - kShift), 0xAA);
            a[k] = _mm256_blend_epi16(evenHi, _mm256_slli_epi32(hi, 16 - kShift), 0xAA);
        }
    });
    avx2::TransposeFromPairs(a, r);
}

// Loops over the rows are unrolled throughout: a loop keeps the rows in
// memory between the steps.
[[gnu::always_inline]] inline void Load(const int16_t* a, const int16_t* b, __m256i* r) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i)), 1);
}

// Two rows of a block per load, as the residual kernels store them: a load
// within one store forwards its data, a half of one may wait for the store.
[[gnu::always_inline]] inline void LoadRowPairs(const int16_t* a, const int16_t* b, __m256i* r) {
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * i));
        const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * i));
        r[i] = _mm256_permute2x128_si256(ra, rb, 0x20);
        r[i + 1] = _mm256_permute2x128_si256(ra, rb, 0x31);
    }
}

[[gnu::always_inline]] inline void Store(int16_t* a, int16_t* b, const __m256i* r) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8 * i), _mm256_castsi256_si128(r[i]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * i), _mm256_extracti128_si256(r[i], 1));
    }
}

// Where each coefficient of a pair goes for its scan-order mask, read from
// the levels before their last transpose: register k holds column k (its
// word v is coefficient 8v + k). Registers 2g and 2g + 1, packed to bytes,
// hold columns 2g and 2g + 1 of each block in its lane; the four groups fold
// into one register, bit g of byte j telling coefficient 8 (j % 8) + 2g + j / 8.
// Output group h is scan positions 16h..16h + 15: byte p takes the byte of
// c = kScanOrder[16h + p] and keeps its group's bit (both lanes alike).
struct alignas(32) PairScanTable {
    uint8_t byte[4][32];
    uint8_t bit[4][32];
};
constexpr PairScanTable MakePairScan() {
    PairScanTable t{};
    for (int p = 0; p < 64; ++p) {
        const int c = kScanOrder[p], h = p / 16, v = c / 8, k = c % 8;
        t.byte[h][p % 16] = t.byte[h][16 + p % 16] = static_cast<uint8_t>((k % 2) * 8 + v);
        t.bit[h][p % 16] = t.bit[h][16 + p % 16] = static_cast<uint8_t>(1 << (k / 2));
    }
    return t;
}
constexpr PairScanTable kPairScan = MakePairScan();

// The scan-order masks of the quantised columns of a pair (taken before the
// transpose, so that the masks need not wait for it). Saturating packs keep
// every level that is not zero so; one byte shuffle per output group.
[[gnu::always_inline]] inline void PairScanMasks(const __m256i* columns, uint64_t* masks) {
    const __m256i one = _mm256_set1_epi8(1);
    __m256i set[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        // 0 or 1 per byte, moved to bit g (within its byte: g < 8).
        set[g] = _mm256_min_epu8(_mm256_packs_epi16(columns[2 * g], columns[2 * g + 1]), one);
        if (g) set[g] = _mm256_slli_epi16(set[g], g);
    }
    const __m256i folded = _mm256_or_si256(_mm256_or_si256(set[0], set[1]), _mm256_or_si256(set[2], set[3]));
    __m256i zero[4];
#pragma GCC unroll 4
    for (int h = 0; h < 4; ++h) {
        const __m256i v = _mm256_and_si256(
            _mm256_shuffle_epi8(folded, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairScan.byte[h]))),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairScan.bit[h])));
        zero[h] = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
    }
    // Each register holds 16 positions of block a (low lane) and of block b:
    // regrouped by block, one movemask gives 32 positions.
    auto bits = [](__m256i lo, __m256i hi) {
        return ~(static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                 static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32);
    };
    masks[0] = bits(_mm256_permute2x128_si256(zero[0], zero[1], 0x20), _mm256_permute2x128_si256(zero[2], zero[3], 0x20));
    masks[1] = bits(_mm256_permute2x128_si256(zero[0], zero[1], 0x31), _mm256_permute2x128_si256(zero[2], zero[3], 0x31));
}

// DcLevel without a branch on the sign (the DC of samples less 128 takes
// either): the magnitude rounds the same way for both signs.
inline int16_t DcLevelBranchless(int32_t c0) {
    const int32_t sign = c0 >> 31;
    const int32_t level = ((((c0 ^ sign) - sign) + 4) >> 3 ^ sign) - sign;
    return static_cast<int16_t>(std::clamp(level, -128, 127));
}

// The second pass's sums go straight to the quantiser: each holds four rows
// of one column at 32 bits, kept to 16 bits as the transform stores them.
// kLimit: whether to look for levels at the limit (only MPEG-1 asks).
template <bool kIntra, bool kLimit>
inline uint32_t ForwardQuantPair(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    __m256i r[8];
    LoadRowPairs(a, b, r);
    FirstPassTransposed(r);
    const __m256i limit = _mm256_set1_epi16(t.limit);
    const __m256i magic = _mm256_set1_epi16(static_cast<int16_t>(t.nonIntraMagic));
    const __m128i shift = _mm_cvtsi32_si128(t.nonIntraShift);
    const __m256 bias = _mm256_set1_ps(kIntraBias);
    __m256i atLimit = _mm256_setzero_si256(), anyLevel = _mm256_setzero_si256();
    int32_t dcA = 0, dcB = 0;
    ForwardSums(r, [&](int k, __m256i lo, __m256i hi) {
        lo = RoundShift<kFwdShift2>(lo);
        hi = RoundShift<kFwdShift2>(hi);
        const __m256i c = _mm256_packs_epi32(lo, hi);
        __m256i level;
        if (kIntra) {
            // |c| <= 2048 here, so the 32-bit sums are the 16-bit coefficients.
            __m256 fl = _mm256_cvtepi32_ps(_mm256_abs_epi32(lo));
            __m256 fh = _mm256_cvtepi32_ps(_mm256_abs_epi32(hi));
            fl = _mm256_add_ps(_mm256_mul_ps(fl, _mm256_loadu_ps(t.intraMulColumns[k][0])), bias);
            fh = _mm256_add_ps(_mm256_mul_ps(fh, _mm256_loadu_ps(t.intraMulColumns[k][1])), bias);
            level = _mm256_packs_epi32(_mm256_cvttps_epi32(fl), _mm256_cvttps_epi32(fh));
        } else {
            level = NonIntraLevelsUnlimitedAvx2(c, magic, shift);
        }
        // MPEG-2's limit lies beyond every level of a residual or a block of
        // samples (|c| <= 2048 gives levels up to 1025), so only MPEG-1 holds
        // the levels to it.
        if (kLimit) level = _mm256_min_epi16(level, limit);
        if (kIntra && k == 0) {
            dcA = _mm256_cvtsi256_si32(lo);
            dcB = _mm256_extract_epi32(lo, 4);
        }
        if (kLimit) {
            __m256i full = _mm256_cmpeq_epi16(level, limit);
            // The DC level is not limited.
            if (kIntra && k == 0)
                full = _mm256_and_si256(full, _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1));
            atLimit = _mm256_or_si256(atLimit, full);
        }
        if (!kIntra) anyLevel = _mm256_or_si256(anyLevel, level);
        r[k] = _mm256_sign_epi16(level, c);
    });
    PairScanMasks(r, masks);
    Transpose8x8(r);
    Store(a, b, r);
    uint32_t result = kDctQuantCodedA | kDctQuantCodedB;
    if (kIntra) {
        a[0] = DcLevelBranchless(dcA);
        b[0] = DcLevelBranchless(dcB);
        masks[0] &= ~uint64_t{1};
        masks[1] &= ~uint64_t{1};
    } else {
        // From the levels, not the masks: the caller branches on this, and
        // the masks come several steps later.
        const __m256i laneA = _mm256_setr_epi64x(-1, -1, 0, 0), laneB = _mm256_setr_epi64x(0, 0, -1, -1);
        result = (_mm256_testz_si256(anyLevel, laneA) ? 0 : kDctQuantCodedA) |
                 (_mm256_testz_si256(anyLevel, laneB) ? 0 : kDctQuantCodedB);
    }
    if (kLimit) {
        const __m128i fullA = _mm256_castsi256_si128(atLimit), fullB = _mm256_extracti128_si256(atLimit, 1);
        result |= (_mm_testz_si128(fullA, fullA) ? 0 : kDctQuantLimitA) | (_mm_testz_si128(fullB, fullB) ? 0 : kDctQuantLimitB);
    }
    return result;
}

}  // namespace

uint32_t ForwardQuantIntraPairAvx2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    return t.mpeg2 ? ForwardQuantPair<true, false>(a, b, t, masks) : ForwardQuantPair<true, true>(a, b, t, masks);
}

uint32_t ForwardQuantNonIntraPairAvx2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    return t.mpeg2 ? ForwardQuantPair<false, false>(a, b, t, masks) : ForwardQuantPair<false, true>(a, b, t, masks);
}

void ForwardDctPairAvx2(int16_t* a, int16_t* b) {
    __m256i r[8];
    Load(a, b, r);
    FirstPassTransposed(r);
    PassForward<kFwdShift2>(r);
    Transpose8x8(r);
    Store(a, b, r);
}

void InverseDctPairAvx2(int16_t* a, int16_t* b) {
    __m256i r[8];
    Load(a, b, r);
    avx2::InverseDct2(r);
    Store(a, b, r);
}

}  // namespace kx::engine

#pragma GCC pop_options
