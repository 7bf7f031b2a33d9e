// Prediction, residual and reconstruction: a 16-wide row widens to 16 words
// (a row of two blocks side by side), 8-wide rows share a register.
// Loads read exactly the samples a block needs, so blocks at the end of a
// buffer stay safe.
#include <immintrin.h>

#include "engine/dsp/me_cmp.h"
#include "engine/dsp/quant.h"
#include "engine/dsp/recon.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/dsp/x86/half_rows_avx2.h"
#include "engine/dsp/x86/inverse_dct_avx2.h"
#include "engine/dsp/x86/rows_avx2.h"

namespace kx::engine {

namespace {

using avx2::Avg4;
using avx2::Rows2;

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


// ---- Prediction and residual in one pass: the prediction is stored for the
// reconstruction and subtracted while still in a register ----

// Two rows of a 16-wide prediction of kind K.
template <int32_t kKind>
inline __m256i Predict2(const uint8_t* r, int32_t s) {
    switch (kKind) {
    case kHalfH: return _mm256_avg_epu8(Rows2(r, s), Rows2(r + 1, s));
    case kHalfV: return _mm256_avg_epu8(Rows2(r, s), Rows2(r + s, s));
    case kHalfHV: return Avg4(Rows2(r, s), Rows2(r + 1, s), Rows2(r + s, s), Rows2(r + s + 1, s));
    default: return Rows2(r, s);
    }
}

// Two 8-wide rows of U (low lane) and of V (high lane).
inline __m256i UvRows2(const uint8_t* u, const uint8_t* v, int32_t s) { return Pair(Rows2x8(u, s), Rows2x8(v, s)); }

template <int32_t kKind>
inline __m256i PredictUv2(const uint8_t* u, const uint8_t* v, int32_t s) {
    switch (kKind) {
    case kHalfH: return _mm256_avg_epu8(UvRows2(u, v, s), UvRows2(u + 1, v + 1, s));
    case kHalfV: return _mm256_avg_epu8(UvRows2(u, v, s), UvRows2(u + s, v + s, s));
    case kHalfHV:
        return Avg4(UvRows2(u, v, s), UvRows2(u + 1, v + 1, s), UvRows2(u + s, v + s, s),
                    UvRows2(u + s + 1, v + s + 1, s));
    default: return UvRows2(u, v, s);
    }
}

// kB < 0: one reference. Rows y and y + 1 of the current block and the
// prediction widen to words per lane: the low halves are the left block's
// two rows, the high halves the right block's, each in its block's order.
template <int32_t kA, int32_t kB>
void LumaResidualAvx2(const uint8_t* cur, const uint8_t* a, const uint8_t* b, int32_t stride, uint8_t* pred,
                      int16_t* residual) {
    // Current and prediction bytes interleaved, times +1 and -1: the
    // difference in one multiply-add (it never saturates).
    const __m256i plusMinus = _mm256_set1_epi16(static_cast<int16_t>(0xFF01));
    avx2::PredictRows<kA> ra(a, stride);
    avx2::PredictRows<(kB < 0 ? 0 : kB)> rb(b, stride);
    auto rows = [&](int32_t y, __m256i p) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pred + 16 * y), p);
        const __m256i c = Rows2(cur + y * stride, stride);
        int16_t* o = residual + (y >> 3) * 128 + (y & 7) * 8;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, p), plusMinus));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64),
                            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, p), plusMinus));
    };
#pragma GCC unroll 7
    for (int y = 0; y < 14; y += 2) {
        __m256i p = ra.Next();
        if constexpr (kB >= 0) p = _mm256_avg_epu8(p, rb.Next());
        rows(y, p);
    }
    __m256i p = ra.template Next<true>();
    if constexpr (kB >= 0) p = _mm256_avg_epu8(p, rb.template Next<true>());
    rows(14, p);
}

template <int32_t kA, int32_t kB>
uint32_t BiCostAvx2(const uint8_t* cur, const uint8_t* a, const uint8_t* b, int32_t stride, uint8_t* pred) {
    __m256i acc = _mm256_setzero_si256();
    avx2::PredictRows<kA> ra(a, stride);
    avx2::PredictRows<kB> rb(b, stride);
    auto rows = [&](int32_t y, __m256i p) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pred + 16 * y), p);
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Rows2(cur + y * stride, stride), p));
    };
#pragma GCC unroll 7
    for (int y = 0; y < 14; y += 2) rows(y, _mm256_avg_epu8(ra.Next(), rb.Next()));
    rows(14, _mm256_avg_epu8(ra.template Next<true>(), rb.template Next<true>()));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

template <int32_t kA, int32_t kB>
void ChromaResidualAvx2(ChromaPlanes cur, ChromaPlanes a, ChromaPlanes b, int32_t stride, uint8_t* pred,
                        int16_t* residual) {
    for (int y = 0; y < 8; y += 2) {
        const int32_t at = y * stride;
        __m256i p = PredictUv2<kA>(a.u + at, a.v + at, stride);
        if constexpr (kB >= 0) p = _mm256_avg_epu8(p, PredictUv2<kB>(b.u + at, b.v + at, stride));
        const __m128i pu = _mm256_castsi256_si128(p), pv = _mm256_extracti128_si256(p, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 8 * y), pu);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + 64 + 8 * y), pv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(residual + 8 * y),
                            _mm256_sub_epi16(_mm256_cvtepu8_epi16(Rows2x8(cur.u + at, stride)), _mm256_cvtepu8_epi16(pu)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(residual + 64 + 8 * y),
                            _mm256_sub_epi16(_mm256_cvtepu8_epi16(Rows2x8(cur.v + at, stride)), _mm256_cvtepu8_epi16(pv)));
    }
}

// ---- Reconstruction: two blocks at a time, from levels to samples without
// leaving the registers ----

// Where a block's prediction comes from and its samples go.
struct BlockPlace {
    const uint8_t* pred;
    int32_t predStride;
    uint8_t* dst;
    int32_t dstStride;
};

inline __m256i LoadRows(const int16_t* a, const int16_t* b, int i) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i)), 1);
}

// The dequantisers in 16-bit lanes with the 32-bit results of the scalar
// ones. Non-intra: from |l| = 1024 on every product saturates, so |l| is
// held there and (2|l| + 1) q (q <= 31) fits an unsigned word. Intra: the
// product |l| W q is exact in its high and low words; a high word that is
// not zero saturates.
template <bool kIntra, bool kMpeg2>
[[gnu::always_inline]] inline void Dequantise(__m256i* r, const VideoQuantTables& t) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
    const __m256i q = _mm256_set1_epi16(static_cast<int16_t>(t.q)), q2 = _mm256_add_epi16(q, q);
    // The DC level x 8 with the decoder's 128 offset.
    const __m256i dc = _mm256_add_epi16(_mm256_slli_epi16(r[0], 3), _mm256_set1_epi16(8 * 128));
    __m256i parity = zero;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const __m256i l = r[i];
        __m256i v;
        if (kIntra) {
            const __m256i a = _mm256_abs_epi16(l);
            const __m256i w = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.intraScaled + 8 * i)));
            const __m256i big = _mm256_cmpgt_epi16(_mm256_mulhi_epu16(a, w), zero);
            v = _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(a, w), 3), big);
        } else {
            const __m256i a = _mm256_min_epu16(_mm256_abs_epi16(l), _mm256_set1_epi16(1024));
            v = _mm256_add_epi16(_mm256_mullo_epi16(a, q2), q);  // (2|l| + 1) q
        }
        if (!kMpeg2) v = _mm256_or_si256(_mm256_sub_epi16(v, one), one);
        v = _mm256_sign_epi16(_mm256_min_epu16(v, _mm256_set1_epi16(2048)), l);
        v = _mm256_min_epi16(v, _mm256_set1_epi16(2047));
        if (kIntra && i == 0) v = _mm256_blend_epi16(v, dc, 1);
        if (kMpeg2) parity = _mm256_xor_si256(parity, v);
        r[i] = v;
    }
    if (kMpeg2) {
        // An even sum toggles coefficient 63: the parity of each block's low
        // bits gathers in its first word, its inverse moves to the last.
        parity = _mm256_xor_si256(parity, _mm256_srli_si256(parity, 8));
        parity = _mm256_xor_si256(parity, _mm256_srli_si256(parity, 4));
        parity = _mm256_xor_si256(parity, _mm256_srli_si256(parity, 2));
        r[7] = _mm256_xor_si256(r[7], _mm256_slli_si256(_mm256_andnot_si256(parity, one), 14));
    }
}

inline __m256i WithPrediction(__m256i res, __m128i pred) { return _mm256_adds_epi16(_mm256_cvtepu8_epi16(pred), res); }

// Blocks a and b's residual rows, dequantised and inverse transformed in
// registers.
template <bool kIntra, bool kMpeg2>
[[gnu::always_inline]] inline void ResidualRows(const int16_t* a, const int16_t* b, const VideoQuantTables& t,
                                                __m256i (&r)[8]) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = LoadRows(a, b, i);
    Dequantise<kIntra, kMpeg2>(r, t);
    avx2::InverseDct2(r);
}

// Blocks a and b side by side: rows of 16 predicted and stored whole.
template <bool kIntra, bool kMpeg2>
[[gnu::noinline]] void PairSideBySide(const int16_t* a, const int16_t* b, const VideoQuantTables& t,
                                      const uint8_t* pred, uint8_t* dst, int32_t stride) {
    __m256i r[8];
    ResidualRows<kIntra, kMpeg2>(a, b, t, r);
#pragma GCC unroll 4
    for (int n = 0; n < 8; n += 2, dst += 2 * stride) {
        __m256i s0 = r[n], s1 = r[n + 1];
        if (!kIntra) {
            s0 = WithPrediction(s0, Load16(pred + 16 * n));
            s1 = WithPrediction(s1, Load16(pred + 16 * n + 16));
        }
        // packus works per lane: the quarters come back in order 0, 2, 1, 3.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(s0, s1), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + stride), _mm256_extracti128_si256(v, 1));
    }
}

// Any two blocks; a lone block comes as both.
template <bool kIntra, bool kMpeg2>
[[gnu::noinline]] void PairApart(const int16_t* a, const int16_t* b, const VideoQuantTables& t, const BlockPlace& pa,
                                 const BlockPlace& pb) {
    __m256i r[8];
    ResidualRows<kIntra, kMpeg2>(a, b, t, r);
#pragma GCC unroll 4
    for (int n = 0; n < 8; n += 2) {
        __m256i s0 = r[n], s1 = r[n + 1];
        if (!kIntra) {
            s0 = WithPrediction(s0, _mm_unpacklo_epi64(Load8(pa.pred + n * pa.predStride), Load8(pb.pred + n * pb.predStride)));
            s1 = WithPrediction(s1, _mm_unpacklo_epi64(Load8(pa.pred + (n + 1) * pa.predStride),
                                                       Load8(pb.pred + (n + 1) * pb.predStride)));
        }
        const __m256i v = _mm256_packus_epi16(s0, s1);
        const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pa.dst + n * pa.dstStride), lo);
        StoreHigh8(pa.dst + (n + 1) * pa.dstStride, lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pb.dst + n * pb.dstStride), hi);
        StoreHigh8(pb.dst + (n + 1) * pb.dstStride, hi);
    }
}

inline void Copy8x8(const uint8_t* pred, int32_t predStride, uint8_t* dst, int32_t stride) {
    for (int r = 0; r < 8; ++r) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), Load8(pred + r * predStride));
}

template <bool kMpeg2>
void ReconstructIntra(const int16_t (*blocks)[64], const VideoQuantTables& t, uint8_t* y, int32_t yStride, uint8_t* u,
                      uint8_t* v, int32_t cStride) {
    PairSideBySide<true, kMpeg2>(blocks[0], blocks[1], t, nullptr, y, yStride);
    PairSideBySide<true, kMpeg2>(blocks[2], blocks[3], t, nullptr, y + 8 * yStride, yStride);
    PairApart<true, kMpeg2>(blocks[4], blocks[5], t, BlockPlace{nullptr, 0, u, cStride},
                            BlockPlace{nullptr, 0, v, cStride});
}

template <bool kMpeg2>
void ReconstructNonIntra(const int16_t (*blocks)[64], int32_t cbp, const VideoQuantTables& t, const uint8_t* pred,
                         uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v, int32_t cStride) {
    // Coded blocks without their neighbour, paired up at the end.
    BlockPlace lone[6];
    const int16_t* loneBlock[6];
    int32_t lones = 0;
    for (int h = 0; h < 2; ++h) {
        const uint8_t* pr = pred + h * 128;
        uint8_t* dst = y + h * 8 * yStride;
        const int32_t pair = (cbp >> (4 - 2 * h)) & 3;  // 2: left block coded, 1: right
        if (pair == 3) {
            PairSideBySide<false, kMpeg2>(blocks[2 * h], blocks[2 * h + 1], t, pr, dst, yStride);
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            if (pair & (2 >> side)) {
                lone[lones] = BlockPlace{pr + 8 * side, 16, dst + 8 * side, yStride};
                loneBlock[lones++] = blocks[2 * h + side];
            } else {
                Copy8x8(pr + 8 * side, 16, dst + 8 * side, yStride);
            }
        }
    }
    const BlockPlace chroma[2] = {{pred + 256, 8, u, cStride}, {pred + 320, 8, v, cStride}};
    if ((cbp & 3) == 3) {
        PairApart<false, kMpeg2>(blocks[4], blocks[5], t, chroma[0], chroma[1]);
    } else {
        for (int c = 0; c < 2; ++c) {
            if (cbp & (2 >> c)) {
                lone[lones] = chroma[c];
                loneBlock[lones++] = blocks[4 + c];
            } else {
                Copy8x8(chroma[c].pred, 8, chroma[c].dst, cStride);
            }
        }
    }
    for (int32_t i = 0; i < lones; i += 2) {
        const int32_t j = i + 1 < lones ? i + 1 : i;
        PairApart<false, kMpeg2>(loneBlock[i], loneBlock[j], t, lone[i], lone[j]);
    }
}

}  // namespace

void ReconstructIntraAvx2(const int16_t (*blocks)[64], int32_t, const VideoQuantTables& t, const uint8_t*, uint8_t* y,
                          int32_t yStride, uint8_t* u, uint8_t* v, int32_t cStride) {
    if (t.mpeg2)
        ReconstructIntra<true>(blocks, t, y, yStride, u, v, cStride);
    else
        ReconstructIntra<false>(blocks, t, y, yStride, u, v, cStride);
}

void ReconstructNonIntraAvx2(const int16_t (*blocks)[64], int32_t cbp, const VideoQuantTables& t, const uint8_t* pred,
                             uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v, int32_t cStride) {
    if (t.mpeg2)
        ReconstructNonIntra<true>(blocks, cbp, t, pred, y, yStride, u, v, cStride);
    else
        ReconstructNonIntra<false>(blocks, cbp, t, pred, y, yStride, u, v, cStride);
}

void ResidualInitAvx2(ReconFunctions& f) {
#define KX_RESIDUAL_ROW(F, a) {F<a, 0>, F<a, 1>, F<a, 2>, F<a, 3>}
    const LumaResidualFunction luma[4] = {LumaResidualAvx2<0, -1>, LumaResidualAvx2<1, -1>, LumaResidualAvx2<2, -1>,
                                          LumaResidualAvx2<3, -1>};
    const LumaResidualFunction lumaBi[4][4] = {KX_RESIDUAL_ROW(LumaResidualAvx2, 0), KX_RESIDUAL_ROW(LumaResidualAvx2, 1),
                                               KX_RESIDUAL_ROW(LumaResidualAvx2, 2), KX_RESIDUAL_ROW(LumaResidualAvx2, 3)};
    const ChromaResidualFunction chroma[4] = {ChromaResidualAvx2<0, -1>, ChromaResidualAvx2<1, -1>,
                                              ChromaResidualAvx2<2, -1>, ChromaResidualAvx2<3, -1>};
    const ChromaResidualFunction chromaBi[4][4] = {
        KX_RESIDUAL_ROW(ChromaResidualAvx2, 0), KX_RESIDUAL_ROW(ChromaResidualAvx2, 1),
        KX_RESIDUAL_ROW(ChromaResidualAvx2, 2), KX_RESIDUAL_ROW(ChromaResidualAvx2, 3)};
    const BiCostFunction biCost[4][4] = {KX_RESIDUAL_ROW(BiCostAvx2, 0), KX_RESIDUAL_ROW(BiCostAvx2, 1),
                                         KX_RESIDUAL_ROW(BiCostAvx2, 2), KX_RESIDUAL_ROW(BiCostAvx2, 3)};
#undef KX_RESIDUAL_ROW
    for (int a = 0; a < 4; ++a) {
        f.lumaResidual[a] = luma[a];
        f.chromaResidual[a] = chroma[a];
        for (int b = 0; b < 4; ++b) {
            f.lumaResidualBi[a][b] = lumaBi[a][b];
            f.chromaResidualBi[a][b] = chromaBi[a][b];
            f.biCost[a][b] = biCost[a][b];
        }
    }
}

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
