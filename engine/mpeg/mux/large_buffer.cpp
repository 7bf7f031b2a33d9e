#include "engine/mpeg/mux/large_buffer.h"

#include <sys/mman.h>

namespace kx::engine {

void LargeBufferRelease::operator()(uint8_t* p) const {
    if (p) munmap(p, bytes);
}

LargeBuffer AllocateLargeBuffer(size_t wanted) {
    if (wanted == 0) return LargeBuffer(nullptr, LargeBufferRelease{});
    // Whole huge pages: the system places mappings of that size on their
    // boundaries, and a part page could not be backed by one.
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t bytes = (wanted + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return LargeBuffer(nullptr, LargeBufferRelease{});
    // Only a hint: without huge pages the mapping works the same.
    madvise(p, bytes, MADV_HUGEPAGE);
    return LargeBuffer(static_cast<uint8_t*>(p), LargeBufferRelease{bytes});
}

}  // namespace kx::engine
