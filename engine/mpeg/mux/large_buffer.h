// Buffers of a few megabytes that a job fills from start to end once before
// it reuses them (the picture queue, the sound rings): mapped on their own and
// backed by huge pages where the system allows it, so that the first pass
// takes a handful of page faults instead of one for every 4 KiB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kx::engine {

struct LargeBufferRelease {
    size_t bytes = 0;
    void operator()(uint8_t* p) const;
};
using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferRelease>;

// Null when no memory is left.
LargeBuffer AllocateLargeBuffer(size_t bytes);

}  // namespace kx::engine
