// The MPEG video bit writer: fields most significant bit first, whole
// big-endian 32-bit words stored, the unfinished bits kept in a pending word.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kx::engine {

class VideoBitSink;

class VideoBitWriter {
public:
    static constexpr size_t kInitialCapacity = 1048576;

    VideoBitWriter() = default;
    ~VideoBitWriter();
    VideoBitWriter(const VideoBitWriter&) = delete;
    VideoBitWriter& operator=(const VideoBitWriter&) = delete;

    bool Allocate(size_t capacity = kInitialCapacity);
    void Free();
    bool allocated() const { return data_ != nullptr; }

    // Empties the buffer: bitCount and the pending word become 0.
    void Reset() {
        bitCount_ = 0;
        pending_ = 0;
        pendingBits_ = 0;
        wordPos_ = 0;
        overflowed_ = false;
    }

    // Appends the n (0..32) low bits of value.
    void PutBits(uint32_t value, int n) {
        if (n <= 0) return;
        // Bits above the pending ones are left in the word: every store and
        // the flush read below them only.
        pending_ = (pending_ << n) | (value & (0xFFFFFFFFu >> (32 - n)));
        pendingBits_ += n;
        bitCount_ += static_cast<uint32_t>(n);
        if (pendingBits_ >= 32) {
            pendingBits_ -= 32;
            StoreWord(static_cast<uint32_t>(pending_ >> pendingBits_));
        }
    }

    // Pads with 0 bits to the next byte boundary.
    void AlignBits() {
        int pad = (8 - static_cast<int>(bitCount_ & 7u)) & 7;
        PutBits(0, pad);
    }

    // A 32-bit value at a byte boundary.
    void PutWord32(uint32_t value) { PutBits(value, 32); }

    // A start code: padding to a byte boundary, then 0x000001xx.
    void PutStartCode(uint32_t code) {
        AlignBits();
        PutBits(code, 32);
    }

    // Makes sure that `bytes` more bytes fit; grows the buffer when they
    // would not (a picture is never written past the buffer). False only
    // when memory runs out.
    bool EnsureRoom(size_t bytes) {
        if (wordPos_ + kSlack + bytes <= capacity_) return true;
        return Grow(wordPos_ + kSlack + bytes);
    }

    // Writes the pending bits into the buffer so that (bitCount + 7) / 8
    // bytes can be read; the writer state is unchanged.
    void Flush();

    uint32_t bitCount() const { return bitCount_; }
    size_t byteCount() const { return (bitCount_ + 7u) / 8u; }
    const uint8_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    // Bits were dropped since the last Reset (memory ran out).
    bool overflowed() const { return overflowed_; }

private:
    friend class VideoBitSink;
    void StoreWord(uint32_t w) {
        // Only when growing failed for want of memory: drop the bits rather
        // than write past the buffer.
        if (__builtin_expect(wordPos_ + 8 > capacity_, 0)) {
            overflowed_ = true;
            return;
        }
        // One big-endian store of the whole word.
        const uint32_t be = __builtin_bswap32(w);
        std::memcpy(data_ + wordPos_, &be, 4);
        wordPos_ += 4;
    }
    bool Grow(size_t needed);

    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    size_t wordPos_ = 0;      // byte position of the next whole word
    uint64_t pending_ = 0;    // bits not yet stored: the low pendingBits_ bits
    int pendingBits_ = 0;     // 0..31
    uint32_t bitCount_ = 0;
    bool overflowed_ = false;
    // Where a VideoBitSink writes when the buffer lacks the room.
    static constexpr size_t kSpillBytes = 4096;
    // Past the counted bytes: a sink's unfinished word and its eight-byte store.
    static constexpr size_t kSlack = 16;
    uint8_t spill_[kSpillBytes + kSlack];
};

// The writer's state held in locals for a run of codes (a macroblock): the
// pending bits and the store position live in registers instead of going
// through memory for every code, and eight bytes are stored without a branch
// for every code, the position moving by the whole bytes. With at most seven
// bits left over, one Put takes up to 56 bits: two codes at a time.
// Gives exactly the words PutBits gives, dropped words included. At most
// kMaxBytes may be written through one sink; Done() (or the destructor)
// hands the state back before the writer is used again.
class VideoBitSink {
public:
    static constexpr size_t kMaxBytes = VideoBitWriter::kSpillBytes;
    static constexpr int kMaxPut = 56;

    explicit VideoBitSink(VideoBitWriter& w)
        : w_(&w), acc_(w.pending_), bits_(static_cast<uint32_t>(w.pendingBits_)), startBits_(w.pendingBits_) {
        // Without the room (memory ran out) the words go to the spill area
        // and through the checked store afterwards.
        spill_ = !w.data_ || w.wordPos_ + VideoBitWriter::kSlack + kMaxBytes > w.capacity_;
        start_ = spill_ ? w.spill_ : w.data_ + w.wordPos_;
        out_ = start_;
        Put(0, 0);  // the pending whole bytes out first
    }
    ~VideoBitSink() { Done(); }
    VideoBitSink(const VideoBitSink&) = delete;
    VideoBitSink& operator=(const VideoBitSink&) = delete;

    // Appends n (0..kMaxPut) bits; value has no bits set above them.
    void Put(uint64_t value, int n) {
        acc_ = (acc_ << n) | value;
        bits_ += static_cast<uint32_t>(n);
        // Bits above the pending ones are shifted out; with none pending the
        // bytes stored are overwritten later.
        const uint64_t be = __builtin_bswap64(acc_ << ((64 - bits_) & 63));
        std::memcpy(out_, &be, 8);
        out_ += bits_ >> 3;
        bits_ &= 7;
    }

    void Done() {
        if (!w_) return;
        const size_t bytes = static_cast<size_t>(out_ - start_);
        const size_t whole = bytes & ~size_t{3};
        if (spill_) {
            for (size_t i = 0; i < whole; i += 4) {
                uint32_t be;
                std::memcpy(&be, start_ + i, 4);
                w_->StoreWord(__builtin_bswap32(be));
            }
        } else {
            w_->wordPos_ += whole;
        }
        w_->bitCount_ += static_cast<uint32_t>(bytes * 8 + bits_) - static_cast<uint32_t>(startBits_);
        // The bytes of the unfinished word are the low bits of acc_ too.
        w_->pending_ = acc_;
        w_->pendingBits_ = static_cast<int>((bytes - whole) * 8 + bits_);
        w_ = nullptr;
    }

private:
    VideoBitWriter* w_;
    uint8_t* start_;
    uint8_t* out_;
    uint64_t acc_;
    uint32_t bits_;  // 0..7 between puts
    int startBits_;
    bool spill_;
};

}  // namespace kx::engine
