// Forward and inverse 8x8 DCT of MPEG video, on blocks of 64 int16 in
// natural order. Both are separable integer transforms; the vector paths do
// exactly the scalar arithmetic, so every processor level gives the same
// coefficients and samples.
#pragma once
#include <cstdint>

namespace kx::engine {

using DctFunction = void (*)(int16_t*);
// The same transform of two blocks (the encoder's blocks come in pairs).
using DctPairFunction = void (*)(int16_t* a, int16_t* b);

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

// x86
void ForwardDctSse2(int16_t* block);
void InverseDctSse2(int16_t* block);
void ForwardDctPairAvx2(int16_t* a, int16_t* b);
void InverseDctPairAvx2(int16_t* a, int16_t* b);
void DctInitX86(DctFunctions& f, int32_t cpuLevel);

}  // namespace kx::engine
