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

inline uint8_t SincClip(int sum) { return static_cast<uint8_t>(sum < 0 ? 0 : std::min(sum >> 12, 255)); }

// One column output: each tap's product is taken to 16 bits on its own, as
// the vector high multiply does.
inline uint8_t SincColumnSample(int a, int b, int c, int d, const int16_t* coef) {
    int sum = (((a << 4) * coef[0]) >> 16) + (((b << 4) * coef[1]) >> 16) + (((c << 4) * coef[2]) >> 16) +
              (((d << 4) * coef[3]) >> 16);
    return static_cast<uint8_t>(std::clamp(sum, 0, 255));
}

}  // namespace kx::engine::dsp
