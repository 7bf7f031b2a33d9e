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

// Matrix entry for a pass: the forward transform multiplies by the basis,
// the inverse by its transpose.
inline int32_t Coef(bool inverse, int out, int in) {
    return inverse ? kBasis[in][out] : kBasis[out][in];
}

// One pass over the columns (vertical): out[k][c] = sum_n M[k][n] in[n][c].
// The sum wraps like the vector adds do.
void PassVerticalScalar(const int16_t* in, int16_t* out, bool inverse, int shift) {
    const int32_t round = 1 << (shift - 1);
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) {
            int64_t s = 0;
            for (int n = 0; n < 8; ++n) s += Coef(inverse, k, n) * in[n * 8 + c];
            int32_t w = static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(round));
            out[k * 8 + c] = Sat16(w >> shift);
        }
}

// One pass over the rows (horizontal): out[r][k] = sum_n M[k][n] in[r][n].
void PassHorizontalScalar(const int16_t* in, int16_t* out, bool inverse, int shift) {
    const int32_t round = 1 << (shift - 1);
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            int64_t s = 0;
            for (int n = 0; n < 8; ++n) s += Coef(inverse, k, n) * in[r * 8 + n];
            int32_t w = static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(round));
            out[r * 8 + k] = Sat16(w >> shift);
        }
}

// Pair constants for pmaddwd: [inverse][k][j] holds (M[k][2j], M[k][2j+1]) x 4.
struct alignas(16) PairTable {
    int16_t v[2][8][4][8];
    PairTable() : v{} {
        for (int inv = 0; inv < 2; ++inv)
            for (int k = 0; k < 8; ++k)
                for (int j = 0; j < 4; ++j)
                    for (int l = 0; l < 4; ++l) {
                        v[inv][k][j][2 * l] = static_cast<int16_t>(Coef(inv != 0, k, 2 * j));
                        v[inv][k][j][2 * l + 1] = static_cast<int16_t>(Coef(inv != 0, k, 2 * j + 1));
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

// The vertical pass on eight rows held in registers.
inline void PassVerticalSse2(__m128i* r, int inv, int shift) {
    __m128i lo[4], hi[4];
    for (int j = 0; j < 4; ++j) {
        lo[j] = _mm_unpacklo_epi16(r[2 * j], r[2 * j + 1]);
        hi[j] = _mm_unpackhi_epi16(r[2 * j], r[2 * j + 1]);
    }
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m128i out[8];
    for (int k = 0; k < 8; ++k) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kPairs.v[inv][k]);
        __m128i sl = _mm_madd_epi16(lo[0], m[0]);
        __m128i sh = _mm_madd_epi16(hi[0], m[0]);
        for (int j = 1; j < 4; ++j) {
            sl = _mm_add_epi32(sl, _mm_madd_epi16(lo[j], m[j]));
            sh = _mm_add_epi32(sh, _mm_madd_epi16(hi[j], m[j]));
        }
        sl = _mm_sra_epi32(_mm_add_epi32(sl, round), count);
        sh = _mm_sra_epi32(_mm_add_epi32(sh, round), count);
        out[k] = _mm_packs_epi32(sl, sh);
    }
    for (int k = 0; k < 8; ++k) r[k] = out[k];
}

struct alignas(16) InversePairTable {
    int16_t v[8][4][8];
    InversePairTable() : v{} {
        for (int n = 0; n < 8; ++n)
            for (int j = 0; j < 4; ++j)
                for (int l = 0; l < 4; ++l) {
                    v[n][j][2 * l] = kInverse[n][2 * j];
                    v[n][j][2 * l + 1] = kInverse[n][2 * j + 1];
                }
    }
};
const InversePairTable kInversePairs;

// out[n] = (sum_k kInverse[n][k] x in[k] + round) >> shift, lane by lane,
// kept to the low 16 bits.
inline void InversePassSse2(__m128i* r, int32_t round32, int shift) {
    __m128i lo[4], hi[4];
    for (int j = 0; j < 4; ++j) {
        lo[j] = _mm_unpacklo_epi16(r[2 * j], r[2 * j + 1]);
        hi[j] = _mm_unpackhi_epi16(r[2 * j], r[2 * j + 1]);
    }
    const __m128i round = _mm_set1_epi32(round32);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int n = 0; n < 8; ++n) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kInversePairs.v[n]);
        __m128i sl = _mm_add_epi32(round, _mm_madd_epi16(lo[0], m[0]));
        __m128i sh = _mm_add_epi32(round, _mm_madd_epi16(hi[0], m[0]));
        for (int j = 1; j < 4; ++j) {
            sl = _mm_add_epi32(sl, _mm_madd_epi16(lo[j], m[j]));
            sh = _mm_add_epi32(sh, _mm_madd_epi16(hi[j], m[j]));
        }
        // Keep the low 16 bits (sign-extended) so the pack does not saturate.
        sl = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(sl, count), 16), 16);
        sh = _mm_srai_epi32(_mm_slli_epi32(_mm_sra_epi32(sh, count), 16), 16);
        r[n] = _mm_packs_epi32(sl, sh);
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
    PassVerticalScalar(scaled, mid, false, kFwdShift1);
    PassHorizontalScalar(mid, block, false, kFwdShift2);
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
    PassVerticalSse2(r, 0, kFwdShift1);
    Transpose8x8(r);
    PassVerticalSse2(r, 0, kFwdShift2);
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
