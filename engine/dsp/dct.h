// Forward and inverse 8x8 DCT of MPEG video, on blocks of 64 int16 in
// natural order. Both are separable integer transforms; the vector paths do
// exactly the scalar arithmetic, so every processor level gives the same
// coefficients and samples.
#pragma once
#include <cstdint>

namespace kx::engine {

struct VideoQuantTables;

using DctFunction = void (*)(int16_t*);
// The same transform of two blocks (the encoder's blocks come in pairs).
using DctPairFunction = void (*)(int16_t* a, int16_t* b);
// The forward transform and quantisation of two blocks in one step: the
// levels of quantise(forward(x)), in place, and masks[0]/[1] the scan-order
// masks of a/b's levels (ZigzagMask; the intra DC level left out, bit 0
// clear). Answers kDctQuantCodedA/B when block a/b has a level that is not
// zero, kDctQuantLimitA/B when one (the intra DC level aside) is at the
// largest level, which MPEG-1 avoids.
using DctQuantPairFunction = uint32_t (*)(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks);
inline constexpr uint32_t kDctQuantCodedA = 1, kDctQuantCodedB = 2, kDctQuantLimitA = 4, kDctQuantLimitB = 8;
// The intra step straight from the picture: blocks a and b are 8x8 samples
// (rows `stride` apart), taken less 128; their levels go to outA and outB.
// Otherwise as DctQuantPairFunction (intra).
using DctQuantSamplesFunction = uint32_t (*)(const uint8_t* a, const uint8_t* b, int32_t stride, int16_t* outA,
                                             int16_t* outB, const VideoQuantTables& t, uint64_t* masks);

struct DctFunctions {
    // Input samples or prediction errors (-256..255), output with the scaling
    // of the standard's DCT (coefficient 0 = 8 x the block mean).
    DctFunction forward;
    // Dequantised coefficients (-2048..2047) to samples, with the arithmetic
    // of the common software decoders' integer IDCT, so that the encoder's
    // reference pictures equal what they reconstruct.
    DctFunction inverse;
    DctPairFunction forwardPair;
    DctPairFunction inversePair;
    DctQuantPairFunction forwardQuantIntraPair;
    DctQuantPairFunction forwardQuantNonIntraPair;
    DctQuantSamplesFunction forwardQuantIntraSamples;
};

// Fills the table for a processor level: scalar, then what the level allows.
void DctInit(DctFunctions& f, int32_t cpuLevel);
// The table of a level, filled once.
const DctFunctions& DctFunctionsFor(int32_t cpuLevel);

void ForwardDctScalar(int16_t* block);
void InverseDctScalar(int16_t* block);
// Two calls of a one-block form.
template <DctFunction F>
void DctPairOf(int16_t* a, int16_t* b) {
    F(a);
    F(b);
}

// The samples less 128, then a pair form.
template <DctQuantPairFunction F>
uint32_t IntraSamplesOf(const uint8_t* a, const uint8_t* b, int32_t stride, int16_t* outA, int16_t* outB,
                        const VideoQuantTables& t, uint64_t* masks) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            outA[8 * r + c] = static_cast<int16_t>(a[r * stride + c] - 128);
            outB[8 * r + c] = static_cast<int16_t>(b[r * stride + c] - 128);
        }
    return F(outA, outB, t, masks);
}

// The references of the one-step forms: the transform, then the quantiser.
uint32_t ForwardQuantIntraPairScalar(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks);
uint32_t ForwardQuantNonIntraPairScalar(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks);

// x86
void ForwardDctSse2(int16_t* block);
void InverseDctSse2(int16_t* block);
void ForwardDctPairAvx2(int16_t* a, int16_t* b);
void InverseDctPairAvx2(int16_t* a, int16_t* b);
uint32_t ForwardQuantIntraPairSse2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks);
uint32_t ForwardQuantNonIntraPairSse2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks);
uint32_t ForwardQuantIntraPairAvx2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks);
uint32_t ForwardQuantNonIntraPairAvx2(int16_t* a, int16_t* b, const VideoQuantTables& t, uint64_t* masks);
uint32_t ForwardQuantIntraSamplesAvx2(const uint8_t* a, const uint8_t* b, int32_t stride, int16_t* outA, int16_t* outB,
                                      const VideoQuantTables& t, uint64_t* masks);
void DctInitX86(DctFunctions& f, int32_t cpuLevel);

}  // namespace kx::engine
