// Rate control (a Test Model 5 variant with a VBV model) and frame pacing
// of the MPEG video encoder.
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/mpeg/picture_type.h"

namespace kx::engine {

// The decoder's buffer (VBV) as a decoder fills and empties it, the way
// kxvbvcheck judges a stream: bits arrive at the rate the sequence header
// declares and stop when the buffer holds vbv_buffer_size; each picture
// leaves whole at its decode time, and until the next one leaves its own
// display time of bits arrives (one and a half frame periods for a picture
// that repeats its first field).
class VideoBufferModel {
public:
    // rate in bit/s, size in bits and frameRate in pictures per second as
    // the header declares them; the decoder starts once the buffer is most
    // of the way full.
    void Start(double rate, double size, double frameRate) {
        rate_ = rate;
        size_ = size;
        frameRate_ = frameRate;
        fullness_ = std::min(size * 0.8 + rate / frameRate, size);
    }
    // What the buffer holds just before the next picture leaves.
    double fullness() const { return fullness_; }
    double size() const { return size_; }
    // The bits that arrive while a picture is shown.
    double Arriving(bool repeatsFirstField) const {
        return repeatsFirstField ? rate_ * 1.5 / frameRate_ : rate_ / frameRate_;
    }
    // The picture of `bits` leaves; the next leaves `arriving` bits later.
    void Remove(double bits, double arriving) { fullness_ = std::min(fullness_ - bits + arriving, size_); }

private:
    double rate_ = 0, size_ = 0, frameRate_ = 25, fullness_ = 0;
};

// Keeps one picture inside the decoder buffer, whatever the source: before
// each macroblock it answers how much coarser the macroblock is to be coded.
// Far from the limit it answers 0 and the picture is coded as the rate
// control decides. As the bits the picture may still spend run short
// against what its macroblocks cost, it raises the quantiser and then
// drops AC coefficients, a step at a time; as a last resort a macroblock is
// coded with its DC levels alone (intra) or its prediction alone (inter).
// Every macroblock still to come keeps room for that last resort, so a
// picture never passes its limit.
class VideoPictureSqueeze {
public:
    // Levels: 0 as the rate control decides; 1 quantiser doubled; 2 the
    // coarsest quantiser; 3, 4, 5 only the first 15, 6, 3 coefficients of a
    // block in scan order; kLastResort DC levels alone (intra), the
    // prediction alone (inter).
    static constexpr int32_t kLastResort = 6;
    // The most one macroblock can cost at any quantiser (64 escape codes in
    // each of its six blocks, and its header), and the most one costs at
    // the last resort (six DC differentials of eight bits with their size
    // codes and ends of block, a quantiser, a long address increment, two
    // motion vectors).
    static constexpr int64_t kMostBits = 6 * (18 + 64 * 28 + 2) + 128;
    static constexpr int64_t kLastResortBits = 128;
    // A slice header after a start code's alignment.
    static constexpr int64_t kSliceBits = 48;
    // Headers in front of a picture's slices, at most: sequence header and
    // extension, GOP header, picture header and coding extension.
    static constexpr int64_t kHeaderBits = 400;

    // The bits a picture of columns x rows macroblocks needs at least, with
    // every macroblock at the last resort.
    static int64_t LeastPictureBits(int32_t columns, int32_t rows) {
        return kHeaderBits + int64_t{rows} * (kSliceBits + int64_t{columns} * kLastResortBits);
    }

    void Start(int32_t columns, int32_t rows) {
        columns_ = columns;
        rows_ = rows;
        for (auto& t : types_) t = TypeState{};
    }
    // After the picture's headers: `end` is the bit count the picture must
    // not pass; `type` 1..3 (I, P, B).
    void StartPicture(int32_t type, int64_t end, uint32_t bitCount);
    // Before the macroblock at column c of row r: its level.
    int32_t Before(int32_t c, int32_t r, uint32_t bitCount) {
        const int64_t now = bitCount;
        const int64_t rowsAfter = rows_ - r - 1;
        const int64_t after = rowsAfter * columns_ + (columns_ - c - 1);
        // The slice headers still to write: this row's too before its first macroblock.
        const int64_t room = end_ - now - (rowsAfter + (c == 0 ? 1 : 0)) * kSliceBits;
        if (room - after * kLastResortBits < kMostBits) {
            levelSum_ += kLastResort;
            ++lastResorts_;
            return kLastResort;
        }
        if (cooldown_ > 0) {
            --cooldown_;
        } else {
            // Bits per macroblock so far, the last picture of the type
            // weighing as one row: steady enough that one costly corner does
            // not move it, quick enough to follow a hard picture.
            const int64_t done = int64_t{r} * columns_ + c;
            const double weight = columns_;
            const double mean = (static_cast<double>(now - first_) + prior_ * weight) / (static_cast<double>(done) + weight);
            const double need = mean * static_cast<double>(after + 1);
            if (need > static_cast<double>(room) && level_ < kLastResort - 1) {
                ++level_;
                cooldown_ = 4;
            } else if (level_ > 0 && need < 0.6 * static_cast<double>(room)) {
                --level_;
                cooldown_ = 4;
            }
        }
        levelSum_ += level_;
        return level_;
    }
    // After the picture's last macroblock.
    void EndPicture(uint32_t bitCount);
    // Macroblocks of the last picture coded at the last resort.
    int64_t lastResorts() const { return lastResorts_; }

private:
    struct TypeState {
        double meanBits = 0;  // bits per macroblock of the last picture
        int32_t level = 0;    // its mean level
    };
    int32_t columns_ = 1, rows_ = 1, type_ = 1;
    int64_t end_ = 0, first_ = 0, levelSum_ = 0, lastResorts_ = 0;
    double prior_ = 0;
    int32_t level_ = 0, cooldown_ = 0;
    TypeState types_[4];
};

class VideoRateControl {
public:
    // bitRate in bit/s, frameRate in pictures per second, gopLength pictures,
    // vbvBits the decoder buffer size; bySpeed raises the finest quantiser to 2.
    void Start(int32_t bitRate, double frameRate, int32_t gopLength, double vbvBits, bool bySpeed,
               int32_t rows);
    // first: the stream's first GOP, which carries no B pictures of a GOP before it.
    void StartGop(bool first = false);
    // The decoder buffer as the encoder's model holds it just before the
    // next picture leaves (otherwise the rate control's own estimate).
    void SetBufferFullness(double fullness) { vbvFullness_ = fullness; }
    // After the picture's headers; bitCount is the writer's count.
    void StartPicture(PictureType pictureType, uint32_t bitCount);
    // The quantiser for row j (0 at picture start).
    int32_t RowQuantiser(int32_t j, uint32_t bitCount);
    // After the last row; pictureStartBits = the count before the headers.
    void EndPicture(uint32_t bitCount, uint32_t pictureStartBits);

    double remaining() const { return remaining_; }
    double target() const { return target_; }
    double vbvFullness() const { return vbvFullness_; }

private:
    double bitRate_ = 0, budgetRate_ = 0, frameRate_ = 25, reaction_ = 0;
    int32_t pCount_ = 0, bCount_ = 0, pLeft_ = 0, bLeft_ = 0, rows_ = 1;
    double remaining_ = 0, gopBits_ = 0, minTarget_ = 0;
    double complexityI_ = 0, complexityP_ = 0, complexityB_ = 0;
    double bufferI_ = 0, bufferP_ = 0, bufferB_ = 0, buffer_ = 0;
    double target_ = 0;
    double pictureLimit_ = 0;  // bits after which the buffer would run dry
    uint32_t startBits_ = 0;
    int32_t quantSum_ = 0;
    PictureType pictureType_ = PictureType::I;
    int32_t minQuant_ = 1;
    // Decoder buffer: fullness just before the next picture is removed.
    double vbvSize_ = 0, vbvFullness_ = 0;
    // Sizes of the last pictures (one second's worth): no second of pictures
    // may carry more than the channel rate.
    static constexpr int32_t kWindow = 64;
    double recent_[kWindow] = {};
    int32_t recentCount_ = 0, recentPos_ = 0, perSecond_ = 25;
};

// Keeps the pictures of a stream without a rate target inside the decoder
// buffer its sequence header declares: the quantiser stays at the quality
// level and turns coarser only for a picture that would not fit.
class VideoBufferGuard {
public:
    void Start(double bitRate, double frameRate, double vbvBits, int32_t rows);
    // As VideoRateControl's.
    void SetBufferFullness(double fullness) { fullness_ = fullness; }
    // After the picture's headers; answers the quantiser of row 0.
    int32_t StartPicture(PictureType pictureType, uint32_t bitCount, int32_t level);
    // The quantiser for row j > 0.
    int32_t RowQuantiser(int32_t j, uint32_t bitCount);
    void EndPicture(uint32_t bitCount, uint32_t pictureStartBits);
    double fullness() const { return fullness_; }

private:
    double size_ = 0, perPicture_ = 0, fullness_ = 0, limit_ = 0;
    double lastBits_[4] = {}, lastQuant_[4] = {};
    uint32_t startBits_ = 0;
    int32_t rows_ = 1, level_ = 1, quant_ = 1, quantSum_ = 0;
    int32_t typeSlot_ = 1;  // index of lastBits_ and lastQuant_
};

// Frame pacing: decides for each captured frame whether it is on time,
// early (dropped) or late (repeated to fill the gap).
class VideoFramePacer {
public:
    void Start(int64_t duration) {
        expected_ = 0;
        duration_ = duration;
    }
    // time in 100 ns since the start; answers 0 on time, 1 early, 2 late with
    // *count more repeats.
    int32_t Classify(int64_t time, int32_t* count);
    int64_t expected() const { return expected_; }
    int64_t duration() const { return duration_; }

private:
    int64_t expected_ = 0;
    int64_t duration_ = 400000;
};

}  // namespace kx::engine
