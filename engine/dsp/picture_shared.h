// Sample arithmetic that the scalar and the vector picture kernels share:
// the vector kernels finish their rows with these.
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/dsp/picture.h"

namespace kx::engine::dsp {

template <int Rounding>
inline int SoftenPair(int a, int b) {
    if constexpr (Rounding == kSoftenAverage) {
        return (a + b + 1) >> 1;
    } else {
        return (std::min(a + 1, 255) >> 1) + (b >> 1);
    }
}

inline uint8_t Lerp15(int a, int b, int w) { return static_cast<uint8_t>(a + (((b - a) * w) >> 15)); }

// A sinc sum of four taps (coefficients normalised to 4096) to a sample:
// rounded once to the nearest, saturated to 0..255. Truncating instead lost
// about half a level in each pass, three levels over a scale.
inline constexpr int kSincRound = 1 << 11;
inline uint8_t SincClip(int sum) { return static_cast<uint8_t>(std::clamp((sum + kSincRound) >> 12, 0, 255)); }

// One column output: the four taps summed at full precision, then rounded
// once as a row output is.
inline uint8_t SincColumnSample(int a, int b, int c, int d, const int16_t* coef) {
    return SincClip(a * coef[0] + b * coef[1] + c * coef[2] + d * coef[3]);
}

}  // namespace kx::engine::dsp
