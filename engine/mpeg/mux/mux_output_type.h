// The kinds of file the program-stream multiplexer writes, valued as the
// records and the multiplexer's Open take them.
#pragma once
#include <cstdint>

namespace kx::engine {

enum class MuxOutputType : int32_t {
    None = 0,  // no file open
    Mpeg1System = 1,
    VcdNonStandard = 2,
    VcdPadded = 3,  // constant rate: padding packs fill the idle channel
    Mpeg2Program = 4,
    Svcd = 5,
    DvdVob = 6,
};

}  // namespace kx::engine
