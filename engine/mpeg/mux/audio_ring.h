// The ring that carries one coded audio stream from the audio thread (one
// writer) to the multiplexer (one reader). Positions are 64-bit byte counts
// that only grow, so a full ring is never mistaken for an empty one, and each
// side moves only its own count (release stores, acquire loads). Every frame
// start is recorded with its time stamp in a second ring of the same kind.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/mpeg/mux/large_buffer.h"

namespace kx::engine {

class CAudioRing {
public:
    // Sizes of the stream ring: a frame from the AC-3 encoder may be up to
    // its output room, which the staging area takes whole.
    static constexpr uint32_t kDefaultCapacity = 1228800;
    static constexpr uint32_t kStagingBytes = 100000;
    static constexpr uint32_t kDefaultFrameSlots = 16384;

    bool Allocate(uint32_t capacity = kDefaultCapacity, uint32_t frameSlots = kDefaultFrameSlots);
    void Free();
    bool Allocated() const { return storage_ != nullptr; }
    uint32_t Capacity() const { return capacity_; }

    // Writer side. The caller writes one frame at Staging(), then commits it
    // with its time stamp (0: none). False when the ring cannot take it: the
    // frame is dropped and nothing already queued changes.
    uint8_t* Staging() { return staging_.get(); }
    bool Commit(uint32_t bytes, int64_t pts);

    // Reader side.
    uint64_t Available() const;
    // Copies n bytes from the read position without consuming them.
    void Peek(uint8_t* dst, uint32_t n) const;
    // Time stamp of the first frame that starts within the next n bytes; 0 none.
    int64_t FirstPtsWithin(uint32_t n) const;
    // Frames that start within the next n bytes; *firstOffset: bytes from the
    // read position to the first of them (untouched when none).
    uint32_t FrameStartsWithin(uint32_t n, uint32_t* firstOffset) const;
    // Bytes from the read position to the first frame start stamped at or
    // after pts (Available() when none).
    uint64_t BytesBeforePts(int64_t pts) const;
    // Bytes from the read position to the next frame start (Available() when none).
    uint64_t BytesToNextFrame() const;

    // Consumes n bytes and reports how they split into frames: each segment
    // has the time stamp of its frame (0 unknown) and a byte count. Answers
    // the count of segments (at most maxSegments; the last one takes the rest).
    struct Segment {
        int64_t pts;
        uint32_t bytes;
    };
    int Consume(uint32_t n, Segment* segments, int maxSegments);

    // Time stamp of the frame the read position is in (0: none yet).
    int64_t ReadPts() const { return currentPts_; }
    // Frame starts not yet reached by the reader.
    uint64_t QueuedFrames() const;

private:
    struct FrameRecord {
        uint64_t offset;  // stream position of the frame's first byte
        int64_t pts;
    };

    LargeBuffer storage_;
    std::unique_ptr<uint8_t[]> staging_;
    std::unique_ptr<FrameRecord[]> frames_;
    uint32_t capacity_ = 0;
    uint32_t frameSlots_ = 0;
    // Written only by the writer.
    alignas(64) std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> framesWritten_{0};
    // Written only by the reader.
    alignas(64) std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> framesRead_{0};
    int64_t currentPts_ = 0;  // reader: time stamp of the frame at the read position
};

}  // namespace kx::engine
