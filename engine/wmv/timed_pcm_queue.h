// Sound blocks (16-bit stereo PCM with their capture times) held back until
// the pictures reach them, so that each part of a split recording gets the
// sound captured up to its last picture and no further. The blocks keep their
// own times, so a hole in the sound stays a hole. Storage is taken once at
// Reset; nothing is allocated per block.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kx::engine {

class TimedPcmQueue {
public:
    // `capacity` bytes of sound in at most `blocks` blocks.
    void Reset(int32_t rate, size_t capacity, size_t blocks) {
        rate_ = rate > 0 ? rate : 1;
        data_.assign(capacity, 0);
        blocks_.assign(blocks, Block{});
        head_ = count_ = 0;
        begin_ = end_ = 0;
    }
    bool Empty() const { return count_ == 0; }
    size_t Bytes() const { return end_ - begin_; }
    // Capture time of the first sound held.
    int64_t FirstTime() const { return count_ ? At(0).time : 0; }
    // Capture time at which the sound held ends.
    int64_t EndTime() const { return count_ ? EndOf(At(count_ - 1)) : 0; }
    // Whether a block of `bytes` fits.
    bool Fits(uint32_t bytes) const {
        return count_ < blocks_.size() && bytes <= data_.size() - (end_ - begin_);
    }
    bool Push(const uint8_t* pcm, uint32_t bytes, int64_t time) {
        bytes &= ~3u;
        if (bytes == 0) return true;
        if (!Fits(bytes)) return false;
        if (end_ + bytes > data_.size()) Compact();
        std::memcpy(data_.data() + end_, pcm, bytes);
        blocks_[(head_ + count_) % blocks_.size()] = Block{time, end_, bytes};
        end_ += bytes;
        ++count_;
        return true;
    }
    // Hands `take(data, bytes, time)` the sound captured before `limit`, in
    // order, splitting the block that straddles it; stops at the first false.
    template <class Take>
    bool TakeBefore(int64_t limit, Take take) {
        while (count_) {
            Block& b = At(0);
            if (b.time >= limit) return true;
            const uint32_t n = std::min<uint32_t>(b.bytes, BytesUntil(b, limit));
            if (n == 0) return true;
            const bool ok = take(data_.data() + b.offset, n, b.time);
            Consume(n);
            if (!ok) return false;
        }
        return true;
    }
    // Hands over the oldest block whole.
    template <class Take>
    bool TakeOldest(Take take) {
        if (!count_) return true;
        const Block b = At(0);
        const bool ok = take(data_.data() + b.offset, b.bytes, b.time);
        Consume(b.bytes);
        return ok;
    }
    // Forgets the sound captured before `t`.
    void DropBefore(int64_t t) {
        while (count_) {
            Block& b = At(0);
            const uint32_t n = std::min<uint32_t>(b.bytes, BytesUntil(b, t));
            if (n == 0) return;
            Consume(n);
        }
    }

private:
    struct Block {
        int64_t time = 0;
        size_t offset = 0;
        uint32_t bytes = 0;
    };
    Block& At(size_t i) { return blocks_[(head_ + i) % blocks_.size()]; }
    const Block& At(size_t i) const { return blocks_[(head_ + i) % blocks_.size()]; }
    int64_t EndOf(const Block& b) const { return b.time + static_cast<int64_t>(b.bytes / 4) * 10000000 / rate_; }
    // Whole samples of the block captured before `t`.
    uint32_t BytesUntil(const Block& b, int64_t t) const {
        if (t <= b.time) return 0;
        const int64_t samples = ((t - b.time) * rate_ + 9999999) / 10000000;
        return static_cast<uint32_t>(std::min<int64_t>(samples * 4, b.bytes));
    }
    // Removes `n` bytes from the front of the first block; its rest keeps
    // its place on the clock.
    void Consume(uint32_t n) {
        Block& b = At(0);
        b.time += static_cast<int64_t>(n / 4) * 10000000 / rate_;
        b.offset += n;
        b.bytes -= n;
        begin_ += n;
        if (b.bytes == 0) {
            head_ = (head_ + 1) % blocks_.size();
            --count_;
        }
        if (count_ == 0) begin_ = end_ = 0;
    }
    void Compact() {
        const size_t used = end_ - begin_;
        std::memmove(data_.data(), data_.data() + begin_, used);
        for (size_t i = 0; i < count_; ++i) At(i).offset -= begin_;
        begin_ = 0;
        end_ = used;
    }

    int32_t rate_ = 1;
    std::vector<uint8_t> data_;
    std::vector<Block> blocks_;
    size_t head_ = 0, count_ = 0;
    size_t begin_ = 0, end_ = 0;
};

}  // namespace kx::engine
