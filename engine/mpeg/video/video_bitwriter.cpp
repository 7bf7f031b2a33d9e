/*
 * Owns the buffer behind VideoBitWriter: Allocate and Free manage it, Grow enlarges it for
 * EnsureRoom, and Flush exposes the pending bits.
 */
#include "engine/mpeg/video/video_bitwriter.h"

#include <cstdlib>
#include <cstring>

namespace kx::engine {

VideoBitWriter::~VideoBitWriter() { Free(); }

bool VideoBitWriter::Allocate(size_t capacity) {
    Free();
    data_ = static_cast<uint8_t*>(std::malloc(capacity));
    if (!data_) return false;
    capacity_ = capacity;
    Reset();
    return true;
}

void VideoBitWriter::Free() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    Reset();
}

bool VideoBitWriter::Grow(size_t needed) {
    size_t cap = capacity_ ? capacity_ : kInitialCapacity;
    while (cap < needed) cap *= 2;
    auto* bigger = static_cast<uint8_t*>(std::realloc(data_, cap));
    // On failure realloc keeps data_, and StoreWord then drops words.
    if (!bigger) return false;
    data_ = bigger;
    capacity_ = cap;
    return true;
}

void VideoBitWriter::Flush() {
    // wordPos_ and pending_ stay unchanged, so the next PutBits overwrites these bytes.
    if (pendingBits_ == 0 || wordPos_ + 8 > capacity_) return;
    uint64_t bits = pending_ << (64 - pendingBits_);
    size_t pos = wordPos_;
    for (int left = pendingBits_; left > 0; left -= 8) {
        data_[pos++] = static_cast<uint8_t>(bits >> 56);
        bits <<= 8;
    }
}

}  // namespace kx::engine
