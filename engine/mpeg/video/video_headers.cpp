// Sequence, GOP, picture and slice headers of the MPEG video encoder.
#include <algorithm>

#include "engine/mpeg/video/video_encoder.h"

namespace kx::engine {

uint8_t MpegVideoEncoder::ProfileAndLevel() const {
    // Main profile; the level the picture size and rate need.
    const bool rateMain = frameRateCode_ <= 5;
    if (width_ <= 720 && height_ <= 576 && rateMain) return 0x48;   // Main level
    if (width_ <= 1440 && height_ <= 1152) return 0x46;             // High-1440
    return 0x44;                                                    // High
}

bool MpegVideoEncoder::ConstrainedParameters() const {
    const int32_t mbs = columns_ * rows_;
    const int32_t rate = VideoFrameRateOf(frameRateCode_);
    return width_ <= 768 && height_ <= 576 && mbs <= 396 &&
           static_cast<int64_t>(mbs) * rate <= 9900LL * 1000 && frameRateCode_ <= 5 &&
           bitRate_ != -1 && bitRate_ <= 1856000;  // vbv_buffer_size is 20 for MPEG-1
}

void MpegVideoEncoder::WriteSequenceHeader() {
    VideoBitWriter& w = writer_;
    const uint32_t rateValue = declaredRate_ == 0 ? 0x3FFFFu : static_cast<uint32_t>((declaredRate_ + 399) / 400);
    w.PutStartCode(0x000001B3);
    w.PutBits(static_cast<uint32_t>(width_) & 0xFFF, 12);
    w.PutBits(static_cast<uint32_t>(height_) & 0xFFF, 12);
    w.PutBits(static_cast<uint32_t>(aspectCode_), 4);
    w.PutBits(static_cast<uint32_t>(frameRateCode_), 4);
    w.PutBits(rateValue & 0x3FFFF, 18);
    w.PutBits(1, 1);
    w.PutBits(vbvUnits_ & 0x3FF, 10);
    w.PutBits(!mpeg2_ && ConstrainedParameters() ? 1 : 0, 1);
    w.PutBits(0, 1);  // load_intra_quantiser_matrix
    w.PutBits(0, 1);  // load_non_intra_quantiser_matrix
    if (!mpeg2_) return;
    const bool progressive = !pulldown_ && fieldOrder_ == 0;
    w.PutStartCode(0x000001B5);
    w.PutBits(1, 4);
    w.PutBits(ProfileAndLevel(), 8);
    w.PutBits(progressive ? 1 : 0, 1);
    w.PutBits(1, 2);  // 4:2:0
    w.PutBits(static_cast<uint32_t>(width_ >> 12), 2);
    w.PutBits(static_cast<uint32_t>(height_ >> 12), 2);
    w.PutBits((rateValue >> 18) & 0xFFF, 12);
    w.PutBits(1, 1);
    w.PutBits(vbvUnits_ >> 10, 8);  // vbv_buffer_size_extension
    w.PutBits(0, 1);  // low_delay
    w.PutBits(0, 2);
    w.PutBits(0, 5);
}

void MpegVideoEncoder::WriteGopHeader() {
    VideoBitWriter& w = writer_;
    uint32_t fps = static_cast<uint32_t>(VideoFrameRateOf(frameRateCode_) + 500) / 1000;
    if (pulldown_ && mpeg2_ && fps == 30) fps = 24;
    const uint32_t n = framesBeforeGop_;
    const uint32_t s = n / fps;
    w.PutStartCode(0x000001B8);
    w.PutBits(0, 1);  // drop_frame_flag
    w.PutBits((s / 3600) % 24, 5);
    w.PutBits((s / 60) % 60, 6);
    w.PutBits(1, 1);
    w.PutBits(s % 60, 6);
    w.PutBits(n % fps, 6);
    // closed_gop: leading B pictures use the previous GOP unless the GOP was
    // closed for a new file; a closed GOP's link is never broken.
    w.PutBits(gopClosed_ ? 1 : 0, 1);
    // broken_link: the first GOP of a file or title has no previous GOP.
    w.PutBits(brokenLinkPending_ && !gopClosed_ ? 1 : 0, 1);
    brokenLinkPending_ = false;
}

void MpegVideoEncoder::WritePictureHeader(int32_t temporalReference, uint32_t displayNumber) {
    VideoBitWriter& w = writer_;
    const uint32_t fcode = mpeg2_ ? 7 : 3;
    w.PutStartCode(0x00000100);
    w.PutBits(static_cast<uint32_t>(temporalReference) & 0x3FF, 10);
    w.PutBits(static_cast<uint32_t>(pictureType_), 3);
    w.PutBits(0xFFFF, 16);  // vbv_delay
    if (pictureType_ == PictureType::P || pictureType_ == PictureType::B) {
        w.PutBits(0, 1);
        w.PutBits(fcode, 3);
    }
    if (pictureType_ == PictureType::B) {
        w.PutBits(0, 1);
        w.PutBits(fcode, 3);
    }
    w.PutBits(0, 1);  // extra_bit_picture
    pictureArriving_ = vbv_.Arriving(false);
    if (!mpeg2_) return;

    uint32_t topFirst = 0, repeatFirst = 0, progressiveFrame = 1;
    if (pulldown_) {
        // The pattern follows the display count from the start of the stream,
        // so field parity holds across GOP boundaries.
        static constexpr uint8_t kFlags[4][3] = {{1, 1, 1}, {0, 0, 0}, {0, 1, 1}, {1, 0, 0}};
        const uint8_t* f = kFlags[displayNumber % 4];
        topFirst = f[0];
        repeatFirst = f[1];
        progressiveFrame = f[2];
    } else if (fieldOrder_ != 0) {
        topFirst = fieldOrder_ == 1 ? 1 : 0;
        progressiveFrame = 0;
    }
    pictureArriving_ = vbv_.Arriving(repeatFirst != 0);
    const uint32_t f0 = pictureType_ == PictureType::I ? 15 : 3;
    const uint32_t f1 = pictureType_ == PictureType::B ? 3 : 15;
    w.PutStartCode(0x000001B5);
    w.PutBits(8, 4);
    w.PutBits(f0, 4);
    w.PutBits(f0, 4);
    w.PutBits(f1, 4);
    w.PutBits(f1, 4);
    w.PutBits(0, 2);  // intra_dc_precision: 8 bits
    w.PutBits(3, 2);  // frame picture
    w.PutBits(topFirst, 1);
    w.PutBits(1, 1);  // frame_pred_frame_dct
    w.PutBits(0, 1);  // concealment_motion_vectors
    w.PutBits(0, 1);  // q_scale_type
    w.PutBits(0, 1);  // intra_vlc_format
    w.PutBits(0, 1);  // alternate_scan
    w.PutBits(repeatFirst, 1);
    w.PutBits(progressiveFrame, 1);  // chroma_420_type
    w.PutBits(progressiveFrame, 1);
    w.PutBits(0, 1);  // composite_display_flag
}

void MpegVideoEncoder::WriteSliceHeader(int32_t row) {
    writer_.PutStartCode(0x00000101u + static_cast<uint32_t>(row));
    writer_.PutBits(static_cast<uint32_t>(qualityLevel_), 5);
    writer_.PutBits(0, 1);  // extra_bit_slice
    sliceQuant_ = qualityLevel_;
    dcPred_[0] = dcPred_[1] = dcPred_[2] = 0;
}

}  // namespace kx::engine
