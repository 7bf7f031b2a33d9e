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

// Where each coefficient of a pair goes for its scan-order masks, read from
// the quantised levels before their last transpose steps: register 2g holds
// rows 0..3 and register 2g + 1 rows 4..7 of columns 2g and 2g + 1, word by
// word, so that packed to bytes coefficient 8v + k is byte 2v + k % 2 of
// group k / 2. The four groups fold into one register, bit g of a byte for
// group g. With one block's folded bytes in both lanes, [q] gives scan
// positions 32q..32q + 15 in the low lane and 32q + 16..32q + 31 in the high
// one: byte p takes the byte of c = kScanOrder[32q + p] and keeps its
// group's bit, and one movemask gives 32 positions of the block.
struct alignas(32) BlockScanTable {
    uint8_t byte[2][32];
    uint8_t bit[2][32];
};
constexpr BlockScanTable MakeBlockScan() {
    BlockScanTable t{};
    for (int p = 0; p < 64; ++p) {
        const int c = kScanOrder[p], v = c / 8, k = c % 8;
        t.byte[p / 32][p % 32] = static_cast<uint8_t>(2 * v + k % 2);
        t.bit[p / 32][p % 32] = static_cast<uint8_t>(1 << (k / 2));
    }
    return t;
}
constexpr BlockScanTable kBlockScan = MakeBlockScan();

// The scan-order masks of a pair's quantised levels (taken before the
// transpose, so that the masks need not wait for it). Saturating packs keep
// every level that is not zero so. Answers the folded register: a lane is
// not zero where its block has a level that is not zero.
[[gnu::always_inline]] inline __m256i PairScanMasks(const __m256i* levels, uint64_t* masks) {
    const __m256i one = _mm256_set1_epi8(1);
    __m256i set[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        // 0 or 1 per byte, moved to bit g (within its byte: g < 8).
        set[g] = _mm256_min_epu8(_mm256_packs_epi16(levels[2 * g], levels[2 * g + 1]), one);
        if (g) set[g] = _mm256_slli_epi16(set[g], g);
    }
    const __m256i folded = _mm256_or_si256(_mm256_or_si256(set[0], set[1]), _mm256_or_si256(set[2], set[3]));
    const __m256i block[2] = {_mm256_permute2x128_si256(folded, folded, 0x00),
                              _mm256_permute2x128_si256(folded, folded, 0x11)};
    uint32_t m[2][2];
#pragma GCC unroll 2
    for (int x = 0; x < 2; ++x)
#pragma GCC unroll 2
        for (int q = 0; q < 2; ++q) {
            const __m256i bit = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBlockScan.bit[q]));
            const __m256i at = _mm256_shuffle_epi8(block[x], _mm256_load_si256(reinterpret_cast<const __m256i*>(kBlockScan.byte[q])));
            m[x][q] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(at, bit), bit)));
        }
    uint64_t maskA = m[0][0] | uint64_t{m[0][1]} << 32, maskB = m[1][0] | uint64_t{m[1][1]} << 32;
    // Kept in general registers: the compiler would otherwise join the two
    // stores through vector inserts and the stack, a longer chain.
    asm("" : "+r"(maskA), "+r"(maskB));
    masks[0] = maskA;
    masks[1] = maskB;
    return folded;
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
// Columns k and k + 1 (k even) leave their sums interleaved word by word, a
// shift and a blend doing the transpose's first step in place of the pack:
// every coefficient fits in 16 bits (|c| <= 2048), so the low words are the
// packed ones, and the quantiser treats every word alike.
// kLimit: whether to look for levels at the limit (only MPEG-1 asks).
template <bool kIntra, bool kLimit>
[[gnu::always_inline]] inline uint32_t ForwardQuantRows(__m256i* r, int16_t* a, int16_t* b, const VideoQuantTables& t,
                                                        uint64_t* masks) {
    FirstPassTransposed(r);
    const __m256i limit = _mm256_set1_epi16(t.limit);
    const __m256i magic = _mm256_set1_epi16(static_cast<int16_t>(t.nonIntraMagic));
    const __m128i shift = _mm_cvtsi32_si128(t.nonIntraShift);
    const __m256 bias = _mm256_set1_ps(kIntraBias);
    const __m256i round = _mm256_set1_epi32(1 << (kFwdShift2 - 1));
    __m256i atLimit = _mm256_setzero_si256();
    int32_t dcA = 0, dcB = 0;
    __m256i evenLo, evenHi, evenLevelLo, evenLevelHi;
    // levels[k] holds rows 0..3 (k even) or 4..7 of columns k & ~1 and k | 1.
    __m256i levels[8];
    auto finish = [&](int k, __m256i c, __m256i level) {
        // MPEG-2's limit lies beyond every level of a residual or a block of
        // samples (|c| <= 2048 gives levels up to 1025), so only MPEG-1 holds
        // the levels to it.
        if (kLimit) {
            level = _mm256_min_epi16(level, limit);
            __m256i full = _mm256_cmpeq_epi16(level, limit);
            // The DC level is not limited.
            if (kIntra && k == 0)
                full = _mm256_and_si256(full, _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1));
            atLimit = _mm256_or_si256(atLimit, full);
        }
        levels[k] = _mm256_sign_epi16(level, c);
    };
    ForwardSums(r, [&](int k, __m256i lo, __m256i hi) {
        lo = _mm256_add_epi32(lo, round);
        hi = _mm256_add_epi32(hi, round);
        __m256i levelLo, levelHi;
        if (kIntra) {
            // |c| <= 2048 here, so the 32-bit sums are the 16-bit coefficients.
            const __m256i cl = _mm256_srai_epi32(lo, kFwdShift2), ch = _mm256_srai_epi32(hi, kFwdShift2);
            if (k == 0) {
                dcA = _mm256_cvtsi256_si32(cl);
                dcB = _mm256_extract_epi32(cl, 4);
            }
            __m256 fl = _mm256_cvtepi32_ps(_mm256_abs_epi32(cl));
            __m256 fh = _mm256_cvtepi32_ps(_mm256_abs_epi32(ch));
            fl = _mm256_add_ps(_mm256_mul_ps(fl, _mm256_loadu_ps(t.intraMulColumns[k][0])), bias);
            fh = _mm256_add_ps(_mm256_mul_ps(fh, _mm256_loadu_ps(t.intraMulColumns[k][1])), bias);
            levelLo = _mm256_cvttps_epi32(fl);
            levelHi = _mm256_cvttps_epi32(fh);
        }
        if ((k & 1) == 0) {
            evenLo = lo;
            evenHi = hi;
            if (kIntra) evenLevelLo = levelLo, evenLevelHi = levelHi;
            return;
        }
        const __m256i cLo = avx2::Low16Interleaved<kFwdShift2>(evenLo, lo);
        const __m256i cHi = avx2::Low16Interleaved<kFwdShift2>(evenHi, hi);
        __m256i lLo, lHi;
        if (kIntra) {
            lLo = _mm256_blend_epi16(evenLevelLo, _mm256_slli_epi32(levelLo, 16), 0xAA);
            lHi = _mm256_blend_epi16(evenLevelHi, _mm256_slli_epi32(levelHi, 16), 0xAA);
        } else {
            lLo = NonIntraLevelsUnlimitedAvx2(cLo, magic, shift);
            lHi = NonIntraLevelsUnlimitedAvx2(cHi, magic, shift);
        }
        finish(k - 1, cLo, lLo);
        finish(k, cHi, lHi);
    });
    // The answer comes from the masks' folded levels, not from a running or
    // of the levels: that one held eight more registers, which spilled.
    const __m256i anyLevel = PairScanMasks(levels, masks);
    avx2::TransposeFromPairs(levels, r);
    Store(a, b, r);
    uint32_t result = kDctQuantCodedA | kDctQuantCodedB;
    if (kIntra) {
        a[0] = DcLevelBranchless(dcA);
        b[0] = DcLevelBranchless(dcB);
        masks[0] &= ~uint64_t{1};
        masks[1] &= ~uint64_t{1};
    } else {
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

template <bool kIntra, bool kLimit>
inline uint32_t ForwardQuantPair(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    __m256i r[8];
    LoadRowPairs(a, b, r);
    return ForwardQuantRows<kIntra, kLimit>(r, a, b, t, masks);
}

// Row i of both blocks less 128, a in the low lane: no residual pass
// through memory for an intra block.
template <bool kLimit>
inline uint32_t ForwardQuantSamples(const uint8_t* a, const uint8_t* b, int32_t stride, int16_t* outA, int16_t* outB,
                                    const VideoQuantTables& t, uint64_t* masks) {
    __m256i r[8];
    const __m256i mid = _mm256_set1_epi16(128);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const __m128i rows = _mm_castpd_si128(_mm_loadh_pd(
            _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i * stride))),
            reinterpret_cast<const double*>(b + i * stride)));
        r[i] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(rows), mid);
    }
    return ForwardQuantRows<true, kLimit>(r, outA, outB, t, masks);
}

}  // namespace

uint32_t ForwardQuantIntraSamplesAvx2(const uint8_t* a, const uint8_t* b, int32_t stride, int16_t* outA, int16_t* outB,
                                      const VideoQuantTables& t, uint64_t* masks) {
    return t.mpeg2 ? ForwardQuantSamples<false>(a, b, stride, outA, outB, t, masks)
                   : ForwardQuantSamples<true>(a, b, stride, outA, outB, t, masks);
}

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
