// What the scalar and the vector quantisers share.
#pragma once
#include <algorithm>
#include <cstdint>

namespace kx::engine::dsp {

inline constexpr float kIntraBias = 0.375f;

inline int16_t DcLevel(int32_t c0) {
    int32_t level = c0 >= 0 ? (c0 + 4) >> 3 : -((4 - c0) >> 3);
    return static_cast<int16_t>(std::clamp(level, -128, 127));
}

}  // namespace kx::engine::dsp
