// Rate control (a Test Model 5 variant with a VBV model) and frame pacing
// of the MPEG video encoder.
#pragma once
#include <cstdint>

#include "engine/mpeg/picture_type.h"

namespace kx::engine {

class VideoRateControl {
public:
    // bitRate in bit/s, frameRate in pictures per second, gopLength pictures,
    // vbvBits the decoder buffer size; bySpeed raises the finest quantiser to 2.
    void Start(int32_t bitRate, double frameRate, int32_t gopLength, double vbvBits, bool bySpeed,
               int32_t rows);
    // first: the stream's first GOP, which carries no B pictures of a GOP before it.
    void StartGop(bool first = false);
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
    // Decoder buffer model: fullness just before the next picture is removed.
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
