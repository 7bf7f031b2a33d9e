/*
 * Moves coded audio frames from one writer to one reader through a byte ring and a parallel ring
 * of frame records. Positions are counts that only grow; storage is indexed by count modulo
 * capacity, so a frame may wrap and is copied in two pieces. Commit copies the staging area into
 * the ring, then publishes the record and the bytes. The reader's queries scan the records from
 * framesRead_ and skip those that start before the read position. Consume advances both read
 * counts and reports how the consumed bytes split by frame.
 */
#include "audio_ring.h"

#include <cstring>
#include <new>

namespace kx::engine {

bool CAudioRing::Allocate(uint32_t capacity, uint32_t frameSlots) {
    // The ring is freed before anything else, so a failed Allocate always leaves it empty rather
    // than half sized.
    Free();
    if (capacity == 0 || frameSlots == 0) return false;
    storage_ = AllocateLargeBuffer(capacity);
    staging_.reset(new (std::nothrow) uint8_t[kStagingBytes]);
    frames_.reset(new (std::nothrow) FrameRecord[frameSlots]);
    if (!storage_ || !staging_ || !frames_) {
        Free();
        return false;
    }
    capacity_ = capacity;
    frameSlots_ = frameSlots;
    return true;
}

void CAudioRing::Free() {
    storage_.reset();
    staging_.reset();
    frames_.reset();
    capacity_ = frameSlots_ = 0;
    // The counts go back to 0 with the storage, so this must run only while neither thread uses
    // the ring.
    written_.store(0, std::memory_order_relaxed);
    framesWritten_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
    framesRead_.store(0, std::memory_order_relaxed);
    currentPts_ = 0;
}

bool CAudioRing::Commit(uint32_t bytes, int64_t pts) {
    if (!storage_ || bytes == 0 || bytes > kStagingBytes) return false;
    const uint64_t w = written_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const uint64_t fw = framesWritten_.load(std::memory_order_relaxed);
    const uint64_t fr = framesRead_.load(std::memory_order_acquire);
    // Full when the frame does not fit in the free bytes, whatever the wrap.
    if (w - r + bytes > capacity_ || fw - fr >= frameSlots_) return false;
    // Example: capacity 1000, w = 2950, bytes 100 gives at = 950 and first = 50; the other 50
    // bytes go to the start of storage.
    const uint32_t at = uint32_t(w % capacity_);
    const uint32_t first = bytes < capacity_ - at ? bytes : capacity_ - at;
    std::memcpy(storage_.get() + at, staging_.get(), first);
    if (first < bytes) std::memcpy(storage_.get(), staging_.get() + first, bytes - first);
    frames_[fw % frameSlots_] = FrameRecord{w, pts};
    // The record count is stored before the byte count. A reader that acquires written_ therefore
    // already sees every record for those bytes.
    framesWritten_.store(fw + 1, std::memory_order_release);
    written_.store(w + bytes, std::memory_order_release);
    return true;
}

uint64_t CAudioRing::Available() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

uint64_t CAudioRing::QueuedFrames() const {
    return framesWritten_.load(std::memory_order_acquire) - framesRead_.load(std::memory_order_relaxed);
}

void CAudioRing::Peek(uint8_t* dst, uint32_t n) const {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint32_t at = uint32_t(r % capacity_);
    const uint32_t first = n < capacity_ - at ? n : capacity_ - at;
    std::memcpy(dst, storage_.get() + at, first);
    if (first < n) std::memcpy(dst + first, storage_.get(), n - first);
}

int64_t CAudioRing::FirstPtsWithin(uint32_t n) const {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t fr = framesRead_.load(std::memory_order_relaxed);
    const uint64_t fw = framesWritten_.load(std::memory_order_acquire);
    for (uint64_t f = fr; f < fw; ++f) {
        const FrameRecord& rec = frames_[f % frameSlots_];
        // Records lie in stream order, so the first one past the window ends the scan. A frame
        // whose stamp is 0 reads the same as no frame.
        if (rec.offset >= r + n) break;
        if (rec.offset >= r) return rec.pts;
    }
    return 0;
}

uint32_t CAudioRing::FrameStartsWithin(uint32_t n, uint32_t* firstOffset) const {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t fr = framesRead_.load(std::memory_order_relaxed);
    const uint64_t fw = framesWritten_.load(std::memory_order_acquire);
    uint32_t count = 0;
    for (uint64_t f = fr; f < fw; ++f) {
        const FrameRecord& rec = frames_[f % frameSlots_];
        if (rec.offset >= r + n) break;
        if (rec.offset < r) continue;
        // Only the first start inside the window sets *firstOffset; later starts are only counted.
        if (count++ == 0 && firstOffset) *firstOffset = uint32_t(rec.offset - r);
    }
    return count;
}

uint64_t CAudioRing::BytesBeforePts(int64_t pts) const {
    // The writer records a frame before it publishes its bytes: every byte
    // up to w belongs to a record below fw.
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t w = written_.load(std::memory_order_acquire);
    const uint64_t fr = framesRead_.load(std::memory_order_relaxed);
    const uint64_t fw = framesWritten_.load(std::memory_order_acquire);
    for (uint64_t f = fr; f < fw; ++f) {
        const FrameRecord& rec = frames_[f % frameSlots_];
        if (rec.offset >= w) break;
        if (rec.offset >= r && rec.pts >= pts) return rec.offset - r;
    }
    return w - r;
}

uint64_t CAudioRing::BytesToNextFrame() const {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t fr = framesRead_.load(std::memory_order_relaxed);
    const uint64_t fw = framesWritten_.load(std::memory_order_acquire);
    for (uint64_t f = fr; f < fw; ++f) {
        // A record below r is the frame the read position is already inside; the next one at or
        // past r gives the distance.
        const FrameRecord& rec = frames_[f % frameSlots_];
        if (rec.offset >= r) return rec.offset - r;
    }
    return Available();
}

// Example: r = 0, records at 0 (stamp A) and 300 (stamp B), n = 500. This yields segments {A, 300}
// and {B, 200}, and currentPts_ ends as B.
int CAudioRing::Consume(uint32_t n, Segment* segments, int maxSegments) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    uint64_t fr = framesRead_.load(std::memory_order_relaxed);
    const uint64_t fw = framesWritten_.load(std::memory_order_acquire);
    const uint64_t end = r + n;
    int count = 0;
    uint64_t pos = r;
    while (pos < end) {
        // Records of frames that start at or before pos are behind us.
        while (fr < fw && frames_[fr % frameSlots_].offset <= pos) {
            currentPts_ = frames_[fr % frameSlots_].pts;
            ++fr;
        }
        uint64_t next = end;
        if (fr < fw && frames_[fr % frameSlots_].offset < end) next = frames_[fr % frameSlots_].offset;
        if (count < maxSegments) {
            segments[count++] = Segment{currentPts_, uint32_t(next - pos)};
        } else if (count > 0) {
            segments[count - 1].bytes += uint32_t(next - pos);
        }
        pos = next;
    }
    // Records are released before the bytes, which mirrors Commit's order, so the writer never
    // sees bytes freed while their records are still held.
    framesRead_.store(fr, std::memory_order_release);
    read_.store(end, std::memory_order_release);
    return count;
}

}  // namespace kx::engine
