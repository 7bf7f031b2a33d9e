#include "engine/mpeg/video_dct.h"

#include <emmintrin.h>

#include <algorithm>

namespace kx::engine {

namespace {

// kBasis[k][n] = round(2^15 x c(k)/2 x cos((2n + 1) k pi / 16)), c(0) = 1/sqrt(2):
// the orthonormal 8-point DCT basis at 15 bits.
constexpr int16_t kBasis[8][8] = {
    {11585, 11585, 11585, 11585, 11585, 11585, 11585, 11585},
    {16069, 13623, 9102, 3196, -3196, -9102, -13623, -16069},
    {15137, 6270, -6270, -15137, -15137, -6270, 6270, 15137},
    {13623, -3196, -16069, -9102, 9102, 16069, 3196, -13623},
    {11585, -11585, -11585, 11585, 11585, -11585, -11585, 11585},
    {9102, -16069, 3196, 13623, -13623, -3196, 16069, -9102},
    {6270, -15137, 15137, -6270, -6270, 15137, -15137, 6270},
    {3196, -9102, 13623, -16069, 16069, -13623, 9102, -3196},
};

// Scales of the passes: the forward transform works on samples x 8 and keeps
// three fraction bits between its passes.
constexpr int kFwdShift1 = 15, kFwdShift2 = 18;

// The inverse transform is the separable integer IDCT that common software
// decoders use (constants 16384 x sqrt(2) x cos(k pi / 16), 16383 for k = 4;
// rows rounded and shifted by 11, columns by 20, a row with only a DC term
// taken as DC x 8). Reconstructing exactly as the decoder does keeps P
// pictures from drifting away from what players show.
constexpr int32_t W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;
constexpr int kRowShift = 11, kColShift = 20;
constexpr int32_t kRowRound = 1 << (kRowShift - 1);
constexpr int32_t kColRound = W4 * ((1 << (kColShift - 1)) / W4);
// kInverse[n][k]: weight of input k in output n.
constexpr int16_t kInverse[8][8] = {
    {W4, W1, W2, W3, W4, W5, W6, W7},
    {W4, W3, W6, -W7, -W4, -W1, -W2, -W5},
    {W4, W5, -W6, -W1, -W4, W7, W2, W3},
    {W4, W7, -W2, -W5, W4, W3, -W6, -W1},
    {W4, -W7, -W2, W5, W4, -W3, -W6, W1},
    {W4, -W5, -W6, W1, -W4, -W7, W2, -W3},
    {W4, -W3, W6, W7, -W4, W1, -W2, W5},
    {W4, -W1, W2, -W3, W4, -W5, W6, -W7},
};

// One output of a pass; the sum wraps like the vector adds, the result is
// kept to 16 bits as the decoder stores it.
inline int16_t InverseOutput(const int16_t* in, int inStep, int n, int32_t round, int shift) {
    uint32_t s = static_cast<uint32_t>(round);
    for (int k = 0; k < 8; ++k) s += static_cast<uint32_t>(kInverse[n][k] * in[k * inStep]);
    return static_cast<int16_t>(static_cast<int32_t>(s) >> shift);
}

inline int16_t Sat16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}


// One pass over the columns (vertical): out[k][c] = sum_n M[k][n] in[n][c].
// The sum wraps like the vector adds do.
void PassVerticalScalar(const int16_t* in, int16_t* out, int shift) {
    const int32_t round = 1 << (shift - 1);
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) {
            int64_t s = 0;
            for (int n = 0; n < 8; ++n) s += kBasis[k][n] * in[n * 8 + c];
            int32_t w = static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(round));
            out[k * 8 + c] = Sat16(w >> shift);
        }
}

// One pass over the rows (horizontal): out[r][k] = sum_n M[k][n] in[r][n].
void PassHorizontalScalar(const int16_t* in, int16_t* out, int shift) {
    const int32_t round = 1 << (shift - 1);
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            int64_t s = 0;
            for (int n = 0; n < 8; ++n) s += kBasis[k][n] * in[r * 8 + n];
            int32_t w = static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(round));
            out[r * 8 + k] = Sat16(w >> shift);
        }
}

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
// differences stay within 16 bits for the transform's inputs (samples x 8
// and the first pass's results).
inline void PassVerticalSse2(__m128i* r, int shift) {
    __m128i sum[4], dif[4];
    for (int j = 0; j < 4; ++j) {
        sum[j] = _mm_add_epi16(r[j], r[7 - j]);
        dif[j] = _mm_sub_epi16(r[j], r[7 - j]);
    }
    const __m128i parts[2][4] = {
        {_mm_unpacklo_epi16(sum[0], sum[1]), _mm_unpackhi_epi16(sum[0], sum[1]), _mm_unpacklo_epi16(sum[2], sum[3]),
         _mm_unpackhi_epi16(sum[2], sum[3])},
        {_mm_unpacklo_epi16(dif[0], dif[1]), _mm_unpackhi_epi16(dif[0], dif[1]), _mm_unpacklo_epi16(dif[2], dif[3]),
         _mm_unpackhi_epi16(dif[2], dif[3])},
    };
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int k = 0; k < 8; ++k) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kPairs.v[k]);
        const __m128i* in = parts[k & 1];
        __m128i sl = _mm_add_epi32(_mm_madd_epi16(in[0], m[0]), _mm_madd_epi16(in[2], m[1]));
        __m128i sh = _mm_add_epi32(_mm_madd_epi16(in[1], m[0]), _mm_madd_epi16(in[3], m[1]));
        sl = _mm_sra_epi32(_mm_add_epi32(sl, round), count);
        sh = _mm_sra_epi32(_mm_add_epi32(sh, round), count);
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

void ForwardDctScalar(int16_t* block) {
    int16_t scaled[64], mid[64];
    for (int i = 0; i < 64; ++i) scaled[i] = static_cast<int16_t>(block[i] * 8);
    PassVerticalScalar(scaled, mid, kFwdShift1);
    PassHorizontalScalar(mid, block, kFwdShift2);
}

void InverseDctScalar(int16_t* block) {
    int16_t mid[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* row = block + 8 * r;
        bool acZero = true;
        for (int k = 1; k < 8; ++k) acZero = acZero && row[k] == 0;
        for (int n = 0; n < 8; ++n)
            mid[8 * r + n] = acZero ? static_cast<int16_t>(row[0] * 8) : InverseOutput(row, 1, n, kRowRound, kRowShift);
    }
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < 8; ++n) block[8 * n + c] = InverseOutput(mid + c, 8, n, kColRound, kColShift);
}

void ForwardDctSse2(int16_t* block) {
    __m128i r[8];
    Load(block, r);
    for (auto& v : r) v = _mm_slli_epi16(v, 3);
    PassVerticalSse2(r, kFwdShift1);
    Transpose8x8(r);
    PassVerticalSse2(r, kFwdShift2);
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

DctFunction ForwardDctFor(int32_t cpuLevel) {
    return cpuLevel >= 2 ? ForwardDctSse2 : ForwardDctScalar;
}

DctFunction InverseDctFor(int32_t cpuLevel) {
    return cpuLevel >= 2 ? InverseDctSse2 : InverseDctScalar;
}

}  // namespace kx::engine
