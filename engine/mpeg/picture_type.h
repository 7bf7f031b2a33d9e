// The picture coding types, valued as the picture header writes them.
#pragma once
#include <cstdint>

namespace kx::engine {

enum class PictureType : int32_t {
    None = 0,  // no picture starts in the data
    I = 1,
    P = 2,
    B = 3,
};

}  // namespace kx::engine
