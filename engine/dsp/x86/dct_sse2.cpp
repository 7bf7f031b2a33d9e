#include <emmintrin.h>

#include "engine/dsp/dct.h"
#include "engine/dsp/dct_constants.h"
#include "engine/dsp/dsp_level.h"

namespace kx::engine {

namespace {

using namespace dsp;

// Pair constants for pmaddwd. The basis is even or odd about its middle, so
// each output needs only four products: of the sums x[j] + x[7-j] (even
// outputs) or the differences x[j] - x[7-j] (odd outputs), j = 0..3.
// [k][p] holds (basis[k][2p], basis[k][2p+1]) four times.
struct alignas(16) PairTable {
    int16_t v[8][2][8];
    PairTable() : v{} {
        for (int k = 0; k < 8; ++k)
            for (int p = 0; p < 2; ++p)
                for (int l = 0; l < 4; ++l) {
                    v[k][p][2 * l] = kBasis[k][2 * p];
                    v[k][p][2 * l + 1] = kBasis[k][2 * p + 1];
                }
    }
};
const PairTable kPairs;

inline void Transpose8x8(__m128i* r) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The vertical pass on eight rows held in registers. The sums and
// differences stay within 16 bits for the transform's inputs (samples x 8:
// four add to at most 8192; the first pass's results: four add to at most
// 23172). The even outputs take one product pair of (s0 + s3, s1 + s2) or
// (s0 - s3, s1 - s2), the same integer sums as the full products.
template <int kShift>
inline void PassVerticalSse2(__m128i* r) {
    __m128i sum[4], dif[4];
    for (int j = 0; j < 4; ++j) {
        sum[j] = _mm_add_epi16(r[j], r[7 - j]);
        dif[j] = _mm_sub_epi16(r[j], r[7 - j]);
    }
    const __m128i e0 = _mm_add_epi16(sum[0], sum[3]), e1 = _mm_add_epi16(sum[1], sum[2]);
    const __m128i f0 = _mm_sub_epi16(sum[0], sum[3]), f1 = _mm_sub_epi16(sum[1], sum[2]);
    const __m128i even[2][2] = {
        {_mm_unpacklo_epi16(e0, e1), _mm_unpackhi_epi16(e0, e1)},
        {_mm_unpacklo_epi16(f0, f1), _mm_unpackhi_epi16(f0, f1)},
    };
    const __m128i odd[4] = {_mm_unpacklo_epi16(dif[0], dif[1]), _mm_unpackhi_epi16(dif[0], dif[1]),
                            _mm_unpacklo_epi16(dif[2], dif[3]), _mm_unpackhi_epi16(dif[2], dif[3])};
    const __m128i round = _mm_set1_epi32(1 << (kShift - 1));
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kPairs.v[k]);
        __m128i sl, sh;
        if ((k & 1) == 0) {
            const __m128i* in = even[(k >> 1) & 1];
            sl = _mm_madd_epi16(in[0], m[0]);
            sh = _mm_madd_epi16(in[1], m[0]);
        } else {
            sl = _mm_add_epi32(_mm_madd_epi16(odd[0], m[0]), _mm_madd_epi16(odd[2], m[1]));
            sh = _mm_add_epi32(_mm_madd_epi16(odd[1], m[0]), _mm_madd_epi16(odd[3], m[1]));
        }
        sl = _mm_srai_epi32(_mm_add_epi32(sl, round), kShift);
        sh = _mm_srai_epi32(_mm_add_epi32(sh, round), kShift);
        r[k] = _mm_packs_epi32(sl, sh);  // the inputs live on in sum and dif
    }
}

// Pair constants of the inverse: the even inputs (0, 2, 4, 6) give the
// common part of outputs n and 7 - n, the odd inputs (1, 3, 5, 7) the part
// that is added to one and taken from the other.
// [n][p] for n = 0..3: p 0 = (M[n][0], M[n][2]), 1 = (M[n][4], M[n][6]),
// 2 = (M[n][1], M[n][3]), 3 = (M[n][5], M[n][7]), each four times.
struct alignas(16) InversePairTable {
    int16_t v[4][4][8];
    InversePairTable() : v{} {
        static constexpr int kIn[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
        for (int n = 0; n < 4; ++n)
            for (int p = 0; p < 4; ++p)
                for (int l = 0; l < 4; ++l) {
                    v[n][p][2 * l] = kInverse[n][kIn[p][0]];
                    v[n][p][2 * l + 1] = kInverse[n][kIn[p][1]];
                }
    }
};
const InversePairTable kInversePairs;

// Keeps the low 16 bits of each 32-bit lane (sign-extended), so that the
// pack does not saturate: the decoder stores its results in 16 bits.
inline __m128i Low16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// out[n] = (sum_k kInverse[n][k] x in[k] + round) >> shift, lane by lane.
inline void InversePassSse2(__m128i* r, int32_t round32, int shift) {
    const __m128i in[4][2] = {
        {_mm_unpacklo_epi16(r[0], r[2]), _mm_unpackhi_epi16(r[0], r[2])},
        {_mm_unpacklo_epi16(r[4], r[6]), _mm_unpackhi_epi16(r[4], r[6])},
        {_mm_unpacklo_epi16(r[1], r[3]), _mm_unpackhi_epi16(r[1], r[3])},
        {_mm_unpacklo_epi16(r[5], r[7]), _mm_unpackhi_epi16(r[5], r[7])},
    };
    const __m128i round = _mm_set1_epi32(round32);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int n = 0; n < 4; ++n) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kInversePairs.v[n]);
        __m128i al = _mm_add_epi32(round, _mm_add_epi32(_mm_madd_epi16(in[0][0], m[0]), _mm_madd_epi16(in[1][0], m[1])));
        __m128i ah = _mm_add_epi32(round, _mm_add_epi32(_mm_madd_epi16(in[0][1], m[0]), _mm_madd_epi16(in[1][1], m[1])));
        __m128i bl = _mm_add_epi32(_mm_madd_epi16(in[2][0], m[2]), _mm_madd_epi16(in[3][0], m[3]));
        __m128i bh = _mm_add_epi32(_mm_madd_epi16(in[2][1], m[2]), _mm_madd_epi16(in[3][1], m[3]));
        r[n] = _mm_packs_epi32(Low16(_mm_sra_epi32(_mm_add_epi32(al, bl), count)),
                               Low16(_mm_sra_epi32(_mm_add_epi32(ah, bh), count)));
        r[7 - n] = _mm_packs_epi32(Low16(_mm_sra_epi32(_mm_sub_epi32(al, bl), count)),
                                   Low16(_mm_sra_epi32(_mm_sub_epi32(ah, bh), count)));
    }
}

inline void Load(const int16_t* b, __m128i* r) {
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i));
}
inline void Store(int16_t* b, const __m128i* r) {
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * i), r[i]);
}

}  // namespace

void ForwardDctSse2(int16_t* block) {
    __m128i r[8];
    Load(block, r);
    for (auto& v : r) v = _mm_slli_epi16(v, 3);
    PassVerticalSse2<kFwdShift1>(r);
    Transpose8x8(r);
    PassVerticalSse2<kFwdShift2>(r);
    Transpose8x8(r);
    Store(block, r);
}

void InverseDctSse2(int16_t* block) {
    __m128i r[8];
    Load(block, r);
    Transpose8x8(r);  // r[k] = input k of every row
    // Rows holding only a DC term.
    __m128i ac = r[1];
    for (int k = 2; k < 8; ++k) ac = _mm_or_si128(ac, r[k]);
    const __m128i dcOnly = _mm_cmpeq_epi16(ac, _mm_setzero_si128());
    const __m128i dc = _mm_slli_epi16(r[0], 3);
    InversePassSse2(r, kRowRound, kRowShift);  // r[n] = output n of every row
    for (int n = 0; n < 8; ++n) r[n] = _mm_or_si128(_mm_and_si128(dcOnly, dc), _mm_andnot_si128(dcOnly, r[n]));
    Transpose8x8(r);  // rows again
    InversePassSse2(r, kColRound, kColShift);
    Store(block, r);
}

void DctInitX86(DctFunctions& f, int32_t cpuLevel) {
    if (cpuLevel < kSse2Level) return;
    f.forward = ForwardDctSse2;
    f.inverse = InverseDctSse2;
    f.forwardPair = DctPairOf<ForwardDctSse2>;
    f.inversePair = DctPairOf<InverseDctSse2>;
    f.forwardQuantIntraPair = ForwardQuantIntraPairSse2;
    f.forwardQuantNonIntraPair = ForwardQuantNonIntraPairSse2;
    f.forwardQuantIntraSamples = IntraSamplesOf<ForwardQuantIntraPairSse2>;
    if (Avx2ServesAt(cpuLevel)) {
        f.forwardPair = ForwardDctPairAvx2;
        f.inversePair = InverseDctPairAvx2;
        f.forwardQuantIntraPair = ForwardQuantIntraPairAvx2;
        f.forwardQuantNonIntraPair = ForwardQuantNonIntraPairAvx2;
        f.forwardQuantIntraSamples = ForwardQuantIntraSamplesAvx2;
    }
}

}  // namespace kx::engine
