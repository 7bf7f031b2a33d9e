/*
 * Scalar reference forms of the 8x8 forward and inverse DCT and of the combined
 * transform-and-quantise steps, plus the per-level table built from them. The forward transform
 * multiplies samples by 8, then runs a vertical and a horizontal pass with kBasis; each pass
 * rounds, shifts and saturates to 16 bits. The inverse runs rows, then columns, with kInverse, as
 * the decoders do. The pair templates chain transform, quantiser and scan mask, so the scalar and
 * SSE2 pair forms differ only in the kernels plugged in.
 */
#include "engine/dsp/dct.h"

#include <algorithm>

#include "engine/dsp/dct_constants.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/quant.h"
#include "engine/dsp/scan.h"

namespace kx::engine {

namespace {

using namespace dsp;

// One output of a pass; the sum wraps like the vector adds, the result is
// kept to 16 bits as the decoder stores it.
inline int16_t InverseOutput(const int16_t* in, int inStep, int n, int32_t round, int shift) {
    // The products are added as unsigned 32-bit values so an overflow wraps with defined
    // behaviour; the signed shift then floors.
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
            // The round is half the divisor (16384 for shift 15). The 64-bit sum is cut to 32 bits
            // before the round is added, so it wraps as the vector form does, then saturates to
            // int16.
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

// kDctQuantLimitA when a level (from `first` on) is at the largest level.
uint32_t AtLimit(const int16_t* block, int first, int16_t limit) {
    // Intra callers start at 1 so the DC level never counts; both signs are compared against the
    // limit.
    for (int i = first; i < 64; ++i)
        if (block[i] >= limit || block[i] <= -limit) return kDctQuantLimitA;
    return 0;
}

// The one-step forms composed of one-block forms. Only MPEG-1 asks for the
// limit, so the scan is left out for MPEG-2.
template <DctFunction F, QuantIntraFunction Q, ZigzagMaskFunction Z>
uint32_t ForwardQuantIntraPairOf(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    F(a);
    F(b);
    Q(a, t);
    Q(b, t);
    // Bit 0 is cleared because the intra DC level is coded apart from the scan.
    masks[0] = Z(a) & ~uint64_t{1};
    masks[1] = Z(b) & ~uint64_t{1};
    // Intra blocks always report both blocks as coded, since each one carries a DC level.
    if (t.mpeg2) return kDctQuantCodedA | kDctQuantCodedB;
    // Shifting b's answer left by one turns kDctQuantLimitA (4) into kDctQuantLimitB (8).
    return kDctQuantCodedA | kDctQuantCodedB | AtLimit(a, 1, t.limit) | AtLimit(b, 1, t.limit) << 1;
}

template <DctFunction F, QuantNonIntraFunction Q, ZigzagMaskFunction Z>
uint32_t ForwardQuantNonIntraPairOf(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    F(a);
    F(b);
    // Here a block counts as coded only when its quantiser reports a level.
    uint32_t r = (Q(a, t) ? kDctQuantCodedA : 0) | (Q(b, t) ? kDctQuantCodedB : 0);
    masks[0] = Z(a);
    masks[1] = Z(b);
    if (!t.mpeg2) r |= AtLimit(a, 0, t.limit) | AtLimit(b, 0, t.limit) << 1;
    return r;
}

}  // namespace

uint32_t ForwardQuantIntraPairScalar(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    return ForwardQuantIntraPairOf<ForwardDctScalar, QuantiseIntraScalar, ZigzagMaskScalar>(a, b, t, masks);
}
uint32_t ForwardQuantNonIntraPairScalar(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    return ForwardQuantNonIntraPairOf<ForwardDctScalar, QuantiseNonIntraScalar, ZigzagMaskScalar>(a, b, t, masks);
}
uint32_t ForwardQuantIntraPairSse2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    return ForwardQuantIntraPairOf<ForwardDctSse2, QuantiseIntraSse2, ZigzagMaskSse2>(a, b, t, masks);
}
uint32_t ForwardQuantNonIntraPairSse2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks) {
    return ForwardQuantNonIntraPairOf<ForwardDctSse2, QuantiseNonIntraSse2, ZigzagMaskSse2>(a, b, t, masks);
}

void ForwardDctScalar(int16_t* block) {
    int16_t scaled[64], mid[64];
    // Example: a flat block of 10 becomes 80. The vertical pass gives (8 x 11585 x 80 + 16384) >>
    // 15 = 226 in row 0 and 0 elsewhere. The horizontal pass gives (8 x 11585 x 226 + 131072) >>
    // 18 = 80 = 8 x the mean.
    for (int i = 0; i < 64; ++i) scaled[i] = static_cast<int16_t>(block[i] * 8);
    PassVerticalScalar(scaled, mid, kFwdShift1);
    PassHorizontalScalar(mid, block, kFwdShift2);
}

void InverseDctScalar(int16_t* block) {
    int16_t mid[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* row = block + 8 * r;
        bool acZero = true;
        // A row whose AC inputs are all zero outputs DC x 8 at every position, so a DC of 5 gives
        // a row of 40.
        for (int k = 1; k < 8; ++k) acZero = acZero && row[k] == 0;
        for (int n = 0; n < 8; ++n)
            mid[8 * r + n] = acZero ? static_cast<int16_t>(row[0] * 8) : InverseOutput(row, 1, n, kRowRound, kRowShift);
    }
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < 8; ++n) block[8 * n + c] = InverseOutput(mid + c, 8, n, kColRound, kColShift);
}

void DctInit(DctFunctions& f, int32_t cpuLevel) {
    // The scalar entries go in first and DctInitX86 then overwrites the ones the level allows; any
    // entry it leaves alone stays scalar.
    f.forward = ForwardDctScalar;
    f.inverse = InverseDctScalar;
    f.forwardPair = DctPairOf<ForwardDctScalar>;
    f.inversePair = DctPairOf<InverseDctScalar>;
    f.forwardQuantIntraPair = ForwardQuantIntraPairScalar;
    f.forwardQuantNonIntraPair = ForwardQuantNonIntraPairScalar;
    f.forwardQuantIntraSamples = IntraSamplesOf<ForwardQuantIntraPairScalar>;
    DctInitX86(f, cpuLevel);
}

// The level is clamped to kScalarOnly..kSse2Only, and each table is filled on first use.
const DctFunctions& DctFunctionsFor(int32_t cpuLevel) { return TableForLevel<DctFunctions, DctInit>(cpuLevel); }

}  // namespace kx::engine
