// Forward and inverse 8x8 DCT of MPEG video, on blocks of 64 int16 in
// natural order. Both are separable integer transforms; the vector paths do
// exactly the scalar arithmetic, so every processor level gives the same
// coefficients and samples.
#pragma once
#include <cstdint>

namespace kx::engine {

// Forward: input samples or prediction errors (-256..255), output with the
// scaling of the standard's DCT (coefficient 0 = 8 x the block mean).
void ForwardDctScalar(int16_t* block);
void ForwardDctSse2(int16_t* block);
// Inverse: dequantised coefficients (-2048..2047) to samples, with the
// arithmetic of the common software decoders' integer IDCT, so that the
// encoder's reference pictures equal what they reconstruct.
void InverseDctScalar(int16_t* block);
void InverseDctSse2(int16_t* block);

using DctFunction = void (*)(int16_t*);
// The routine for a processor level: SSE2 at level 3, else the scalar one.
DctFunction ForwardDctFor(int32_t cpuLevel);
DctFunction InverseDctFor(int32_t cpuLevel);

}  // namespace kx::engine
