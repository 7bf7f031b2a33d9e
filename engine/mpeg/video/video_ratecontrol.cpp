#include "engine/mpeg/video/video_ratecontrol.h"

#include <algorithm>
#include <cmath>

namespace kx::engine {

void VideoPictureSqueeze::StartPicture(int32_t type, int64_t end, uint32_t bitCount) {
    type_ = std::clamp(type, 1, 3);
    end_ = end;
    first_ = bitCount;
    levelSum_ = lastResorts_ = 0;
    // A picture like the last of its type starts where that one stood on
    // average, so that a hard stretch of pictures is coded evenly rather
    // than fine at the top and coarse at the bottom.
    const TypeState& t = types_[type_];
    prior_ = t.meanBits;
    level_ = t.level;
    cooldown_ = 0;
}

void VideoPictureSqueeze::EndPicture(uint32_t bitCount) {
    TypeState& t = types_[type_];
    const int64_t mbs = std::max<int64_t>(int64_t{columns_} * rows_, 1);
    t.meanBits = static_cast<double>(int64_t{bitCount} - first_) / static_cast<double>(mbs);
    t.level = static_cast<int32_t>(levelSum_ / mbs);
}

void VideoRateControl::Start(int32_t bitRate, double frameRate, int32_t gopLength, double vbvBits,
                             bool bySpeed, int32_t rows) {
    // Aim a little below the nominal rate: the channel rate is a ceiling
    // (VCD's 1,150 kbit/s, the SVCD and DVD peaks), not a target to touch.
    bitRate_ = bitRate;
    budgetRate_ = bitRate * 0.96;
    frameRate_ = frameRate;
    rows_ = std::max(rows, 1);
    remaining_ = 0;
    pCount_ = (gopLength - 1) / 3;
    bCount_ = gopLength - pCount_ - 1;
    reaction_ = 2.0 / frameRate_ * bitRate_ + 0.5;
    complexityI_ = bitRate_ * 160.0 / 115.0 + 0.5;
    complexityP_ = bitRate_ * 60.0 / 115.0 + 0.5;
    complexityB_ = bitRate_ * 42.0 / 115.0 + 0.5;
    pLeft_ = pCount_;
    bLeft_ = bCount_;
    bufferI_ = bufferP_ = reaction_ * 4.0 / 31.0;
    bufferB_ = reaction_ * 5.0 / 31.0;
    gopBits_ = std::floor((pCount_ + bCount_ + 1) * budgetRate_ / frameRate_ + 0.5);
    minTarget_ = std::floor(bitRate_ / (frameRate_ * 8.0) + 0.5);
    minQuant_ = bySpeed ? 2 : 1;
    vbvSize_ = vbvBits;
    perSecond_ = std::clamp(static_cast<int32_t>(frameRate_ + 0.5), 1, kWindow);
    recentCount_ = recentPos_ = 0;
    // A decoder starts once its buffer is most of the way full.
    vbvFullness_ = std::min(vbvSize_ * 0.8 + bitRate_ / frameRate_, vbvSize_);
}

void VideoRateControl::StartGop(bool first) {
    // Unspent or overspent bits carry over, but never more than half a GOP,
    // so that one hard scene does not starve (or flood) the next ones.
    remaining_ = std::clamp(remaining_, -gopBits_ * 0.5, gopBits_ * 0.5);
    pLeft_ = pCount_;
    bLeft_ = bCount_;
    if (first) {
        // The first GOP codes no B pictures for the end of the GOP before it:
        // its budget leaves out those it does not code, so that the next
        // GOP does not inherit them and burst over the channel rate.
        const int32_t held = std::min(bLeft_, std::max(0, pCount_ + bCount_ - 3 * pCount_));
        bLeft_ -= held;
        remaining_ += std::floor((pCount_ + bLeft_ + 1) * budgetRate_ / frameRate_ + 0.5);
    } else {
        remaining_ += gopBits_;
    }
    bufferP_ = reaction_ * 4.0 / 31.0;
    bufferB_ = reaction_ * 5.0 / 31.0;
}

void VideoRateControl::StartPicture(PictureType pictureType, uint32_t bitCount) {
    pictureType_ = pictureType;
    double t;
    if (pictureType == PictureType::I) {
        t = remaining_ / (1.0 + pLeft_ * complexityP_ / complexityI_ + bLeft_ * complexityB_ / (1.4 * complexityI_));
        buffer_ = bufferI_;
    } else if (pictureType == PictureType::P) {
        // At least one picture: the frames coded when a stream ends may
        // outnumber what the GOP's count left.
        t = remaining_ / std::max(pLeft_ + bLeft_ * complexityB_ / (1.4 * complexityP_), 1.0);
        buffer_ = bufferP_;
    } else {
        t = remaining_ / std::max(bLeft_ + pLeft_ * 1.4 * complexityP_ / complexityB_, 1.0);
        buffer_ = bufferB_;
    }
    t = std::floor(t + 0.5);
    t = std::max(t, minTarget_);
    // The decoder buffer: a picture never takes more than the buffer holds
    // (less a safety margin), and one that would leave it overfull gets more.
    const double fill = vbvFullness_;
    t = std::min(t, std::max(fill - vbvSize_ * 0.15, minTarget_));
    t = std::max(t, fill - vbvSize_ * 0.95);
    pictureLimit_ = fill - vbvSize_ * 0.05;
    // The second of pictures that ends with this one stays under the rate.
    double window = 0;
    for (int32_t i = 0; i < std::min(recentCount_, perSecond_ - 1); ++i)
        window += recent_[(recentPos_ - 1 - i + kWindow) % kWindow];
    t = std::min(t, std::max(bitRate_ * perSecond_ / frameRate_ * 0.97 - window, minTarget_));
    target_ = t;
    quantSum_ = 0;
    startBits_ = bitCount;
}

int32_t VideoRateControl::RowQuantiser(int32_t j, uint32_t bitCount) {
    double spent = static_cast<double>(bitCount - startBits_);
    double q = std::floor((spent + buffer_ - j * target_ / rows_) * 31.0 / reaction_ + 0.5);
    // A picture about to empty the decoder's buffer is finished as coarsely as possible.
    if (j > 0 && spent * rows_ / j > pictureLimit_) q = 31;
    int32_t qi = static_cast<int32_t>(std::clamp(q, static_cast<double>(minQuant_), 31.0));
    quantSum_ += qi;
    return qi;
}

void VideoRateControl::EndPicture(uint32_t bitCount, uint32_t pictureStartBits) {
    double s = static_cast<double>(bitCount - startBits_);
    // Decoder buffer: the whole picture leaves, one picture period arrives.
    const double perPicture = bitRate_ / frameRate_;
    vbvFullness_ = std::min(vbvFullness_ - static_cast<double>(bitCount - pictureStartBits) + perPicture, vbvSize_);
    recent_[recentPos_] = static_cast<double>(bitCount - pictureStartBits);
    recentPos_ = (recentPos_ + 1) % kWindow;
    recentCount_ = std::min(recentCount_ + 1, kWindow);
    if (s < target_ * 0.5) s = target_ * 0.5;
    remaining_ -= s;
    const double x = quantSum_ * s * 0.5 / rows_ + 0.5;
    buffer_ += s - target_;
    if (pictureType_ == PictureType::I) {
        complexityI_ = x;
        bufferI_ = buffer_;
    } else if (pictureType_ == PictureType::P) {
        complexityP_ = x;
        bufferP_ = buffer_;
        --pLeft_;
    } else {
        complexityB_ = x;
        bufferB_ = buffer_;
        --bLeft_;
    }
}

void VideoBufferGuard::Start(double bitRate, double frameRate, double vbvBits, int32_t rows) {
    size_ = vbvBits;
    perPicture_ = bitRate / frameRate;
    // A decoder starts once its buffer is most of the way full.
    fullness_ = std::min(size_ * 0.8 + perPicture_, size_);
    rows_ = std::max(rows, 1);
    for (int32_t t = 0; t < 4; ++t) lastBits_[t] = lastQuant_[t] = 0;
}

int32_t VideoBufferGuard::StartPicture(PictureType pictureType, uint32_t bitCount, int32_t level) {
    typeSlot_ = std::clamp(int32_t(pictureType), 1, 3);
    level_ = level;
    startBits_ = bitCount;
    quantSum_ = 0;
    const double fill = fullness_;
    // A margin for the headers and for what the estimate misses.
    limit_ = std::max(fill - size_ * 0.1, perPicture_ * 0.25);
    // Bits shrink about as the quantiser grows: the last picture of the
    // type tells what this one would spend at the quality level.
    double q = level;
    const double last = lastBits_[typeSlot_] * lastQuant_[typeSlot_];
    if (last > 0 && last / q > limit_ * 0.9) q = std::ceil(last / (limit_ * 0.9));
    quant_ = static_cast<int32_t>(std::clamp(q, static_cast<double>(level), 31.0));
    quantSum_ += quant_;
    return quant_;
}

int32_t VideoBufferGuard::RowQuantiser(int32_t j, uint32_t bitCount) {
    const double spent = static_cast<double>(bitCount - startBits_);
    const double left = limit_ - spent;
    if (left <= 0) {
        quant_ = 31;
    } else if (j > 0) {
        // The rows still to come at the pace of those done must fit what is left.
        const double need = spent / j * (rows_ - j);
        if (need > left * 0.9)
            quant_ = static_cast<int32_t>(std::clamp(std::ceil(quant_ * need / (left * 0.9)), static_cast<double>(quant_), 31.0));
    }
    quantSum_ += quant_;
    return quant_;
}

void VideoBufferGuard::EndPicture(uint32_t bitCount, uint32_t pictureStartBits) {
    const double bits = static_cast<double>(bitCount - pictureStartBits);
    fullness_ = std::min(fullness_ - bits + perPicture_, size_);
    lastBits_[typeSlot_] = static_cast<double>(bitCount - startBits_);
    lastQuant_[typeSlot_] = static_cast<double>(quantSum_) / rows_;
}

int32_t VideoFramePacer::Classify(int64_t t, int32_t* count) {
    const int64_t e = expected_, d = duration_;
    if (t < e - d) return 1;
    if (t <= e + d) {
        expected_ += d;
        return 0;
    }
    // The nearest slot: a frame duration rounded to 100 ns (333,667 at
    // 29.97 fps) would otherwise lose one slot per gap to the rounding.
    const int64_t n = (t - e + d / 2) / d;
    if (count) *count = static_cast<int32_t>(n);
    expected_ += (n + 1) * d;
    return 2;
}

}  // namespace kx::engine
