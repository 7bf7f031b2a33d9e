#include "engine/mpeg/video/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/cpu_level.h"
#include "engine/dsp/dsp_level.h"
#include "engine/mpeg/video/video_vlc_tables.h"

namespace kx::engine {

namespace {

constexpr int32_t kFrameRates[9] = {25000, 23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};
constexpr size_t kPlaneSlack = 16384;

size_t AlignUp(size_t v) { return (v + 31) & ~size_t{31}; }

}  // namespace

int32_t VideoFrameRateOf(int32_t code) {
    return code >= 1 && code <= 8 ? kFrameRates[code] : kFrameRates[0];
}

namespace {

// Pictures per second of a frame_rate_code as a decoder takes it: the NTSC
// rates exactly (30000/1001, not 29.97).
double ExactFrameRate(int32_t code) {
    switch (code) {
        case 1: return 24000.0 / 1001;
        case 4: return 30000.0 / 1001;
        case 7: return 60000.0 / 1001;
        default: return VideoFrameRateOf(code) * 0.001;
    }
}

}  // namespace

MpegVideoEncoder::~MpegVideoEncoder() { Close(); }

bool MpegVideoEncoder::AllocatePictures() {
    FreePictures();
    const size_t ySize = AlignUp(static_cast<size_t>(width_) * height_ + kPlaneSlack);
    const size_t cSize = AlignUp(static_cast<size_t>(width_ / 2) * (height_ / 2) + kPlaneSlack);
    const size_t each = ySize + 2 * cSize;
    // One mapping for all four, on huge pages where the system has them: the
    // search reads sixteen rows and more of a reference per macroblock, each
    // row a 4 KiB page of its own, and comes out zeroed without a pass.
    pictureMemory_ = AllocateLargeBuffer(each * std::size(buffers_));
    if (!pictureMemory_) return false;
    uint8_t* at = pictureMemory_.get();
    for (auto& p : buffers_) {
        p.plane[0] = at;
        p.plane[1] = at + ySize;
        p.plane[2] = at + ySize + cSize;
        at += each;
    }
    pastReference_ = &buffers_[0];
    futureReference_ = &buffers_[1];
    bHold1_ = &buffers_[2];
    bHold2_ = &buffers_[3];
    current_ = futureReference_;
    lastInput_ = nullptr;
    return true;
}

void MpegVideoEncoder::FreePictures() {
    for (auto& p : buffers_) p = Picture{};
    pictureMemory_.reset();
    pastReference_ = futureReference_ = bHold1_ = bHold2_ = current_ = lastInput_ = nullptr;
}

bool MpegVideoEncoder::Init(const MpegVideoParams& p) {
    Close();
    if (p.destWidth <= 0 || p.destWidth > kMaxWidth || p.destHeight <= 0 ||
        p.destHeight > kMaxHeight || p.destWidth % 16 || p.destHeight % 16)
        return false;
    if (p.frameRateCode < 1 || p.frameRateCode > 8) return false;
    // MPEG-2 knows aspect codes 1 to 4 only (8 and 12 are MPEG-1 pel aspects);
    // MPEG-1 reserves 0 and 15.
    if (p.mpeg2 ? (p.aspectCode < 1 || p.aspectCode > 4) : (p.aspectCode < 1 || p.aspectCode > 14))
        return false;
    if ((p.gopLength & 0xFF) < 1) return false;

    ProbeCpuLevel();
    cpuLevel_ = GetCpuLevel();
    dct_ = &DctFunctionsFor(cpuLevel_);
    quantFns_ = &QuantFunctionsFor(cpuLevel_);
    scanFns_ = &ScanFunctionsFor(cpuLevel_);
    kernels_ = &MotionKernelsFor(cpuLevel_);
    recon_ = &ReconFunctionsFor(cpuLevel_);
    search_.SetKernels(kernels_);
    bmi2Writer_ = scanFns_->writerForm == kWriterBmi2;

    bySpeed_ = p.bySpeed != 0;
    mpeg2_ = p.mpeg2 != 0;
    qualityFloor_ = p.qualityFloor != 0;
    bitRate_ = p.bitRate;
    frameRateCode_ = p.frameRateCode;
    gopLength_ = static_cast<uint8_t>(p.gopLength & 0xFF);
    aspectCode_ = p.aspectCode;
    width_ = p.destWidth;
    height_ = p.destHeight;
    columns_ = width_ / 16;
    rows_ = height_ / 16;
    fieldOrder_ = p.mpeg2 ? p.fieldOrder : 0;

    qualityLevel_ = 0;
    quant_.q = 0;
    SetQualityLevel(std::clamp(bySpeed_ ? p.quaty : p.quaty - 1, 1, 31));

    if (!writer_.Allocate() || !AllocatePictures() || !search_.Allocate(rows_)) {
        Close();
        return false;
    }

    DeclareRateAndBuffer();
    // The decoder buffer as the header declares it (the variable-rate flag
    // of MPEG-1 reads as its largest rate).
    const double headerRate = declaredRate_ == 0 ? 0x3FFFF * 400.0 : static_cast<double>((declaredRate_ + 399) / 400 * 400);
    vbv_.Start(headerRate, static_cast<double>(DeclaredVbvBits()), ExactFrameRate(frameRateCode_));
    squeeze_.Start(columns_, rows_);
    coefficientCap_ = 64;
    levelCeiling_ = mpeg2_ && bitRate_ == -1;
    if (levelCeiling_)
        guard_.Start(static_cast<double>(declaredRate_), VideoFrameRateOf(frameRateCode_) * 0.001,
                     static_cast<double>(DeclaredVbvBits()), rows_);
    if (bitRate_ != -1) {
        // Under 3:2 pulldown the pictures actually coded are 12 per GOP at
        // 23.976 a second: the budget per GOP is the same as 15 at 29.97,
        // but the counts of P and B pictures are those of the coded GOP.
        const bool pulldown = mpeg2_ && frameRateCode_ == 4 && p.frameRate == 24000;
        rc_.Start(bitRate_, pulldown ? 24000.0 / 1001 : VideoFrameRateOf(frameRateCode_) * 0.001,
                  pulldown ? 12 : p.gopLength & 0xFF, static_cast<double>(DeclaredVbvBits()), bySpeed_, rows_);
    }

    framesBeforeGop_ = 0;
    gopDisplayStart_ = 0;
    gopPosition_ = displayIndex_ = anchorIndex_ = heldBCount_ = 0;
    firstBFlag_ = false;
    pictureType_ = PictureType::I;
    brokenLinkPending_ = true;
    closeGopPending_ = gopClosed_ = false;
    flushed_ = false;
    prevFlags_ = 0;
    prevFwd_ = prevBwd_ = VideoVector{};

    if (mpeg2_ && frameRateCode_ == 4 && p.frameRate == 24000) {
        gopLength_ = 12;
        pulldown_ = 1;
        pacer_.Start(10000000000LL / 24000);
    } else {
        pulldown_ = 0;
        pacer_.Start(10000000000LL / VideoFrameRateOf(frameRateCode_));
    }
    open_ = true;
    return true;
}

void MpegVideoEncoder::Close() {
    search_.Free();
    FreePictures();
    writer_.Free();
    open_ = false;
}

void MpegVideoEncoder::DeclareRateAndBuffer() {
    if (!mpeg2_) {
        // MPEG-1 without a target is the unconstrained kind: the variable
        // rate flag and the buffer the multiplexer declares for it.
        declaredRate_ = bitRate_ == -1 ? 0 : bitRate_;
        vbvUnits_ = bitRate_ == -1 ? kMpeg1OpenVbvUnits : 20;
        return;
    }
    if (bitRate_ != -1) {
        declaredRate_ = bitRate_;
        vbvUnits_ = 112;
        return;
    }
    // Main profile limits by level: peak rate and decoder buffer.
    switch (ProfileAndLevel()) {
        case 0x48: declaredRate_ = 15000000; vbvUnits_ = 112; break;
        case 0x46: declaredRate_ = 60000000; vbvUnits_ = 448; break;
        default: declaredRate_ = 80000000; vbvUnits_ = 597; break;
    }
}

void MpegVideoEncoder::Flush(PictureOutput out) {
    if (!open_ || flushed_) return;
    flushed_ = true;
    CodeHeldFrames(out);
}

void MpegVideoEncoder::CodeHeldFrames(PictureOutput out) {
    if (heldBCount_ == 0) return;
    // The last frame becomes the next anchor, a P picture predicted from the
    // anchor before it; its buffer swaps roles with the older reference.
    Picture*& last = heldBCount_ == 2 ? bHold2_ : bHold1_;
    std::swap(pastReference_, futureReference_);
    std::swap(futureReference_, last);
    current_ = futureReference_;
    pictureType_ = PictureType::P;
    CodePicture(displayIndex_);
    Emit(out, displayIndex_);
    if (heldBCount_ == 2) {
        current_ = bHold1_;
        pictureType_ = PictureType::B;
        firstBFlag_ = true;
        CodePicture(displayIndex_ - 1);
        Emit(out, displayIndex_ - 1);
    }
    heldBCount_ = 0;
}

void MpegVideoEncoder::EndSequence(PictureOutput out) {
    if (!open_) return;
    Flush(out);
    writer_.EnsureRoom(16);
    writer_.PutStartCode(0x000001B7);
    writer_.Flush();
}

void MpegVideoEncoder::SetQualityLevel(int32_t level) {
    if (level < 1 || level > 31 || level == qualityLevel_) return;
    qualityLevel_ = level;
    quant_.Set(level, mpeg2_);
}

uint32_t MpegVideoEncoder::DisplayNumber(int32_t temporalReference) const {
    return gopDisplayStart_ + static_cast<uint32_t>(temporalReference);
}

void MpegVideoEncoder::EncodeFrame(const uint8_t* frame, PictureOutput out, bool repeated,
                                   VideoFrameConverter* converter) {
    if (!open_ || flushed_) return;
    if (repeated && !lastInput_) return;  // nothing to repeat yet
    // Type: an I picture opens each GOP; B pictures held from the GOP before
    // are shown before it and take the first display indices.
    if (gopPosition_ == 0) {
        // A closed GOP begins a new file: the frames held for B pictures end
        // the GOP before it, so the new one shows its I picture first and
        // every reader starts there without dropping a leading B picture.
        if (closeGopPending_) {
            CodeHeldFrames(out);
        }
        pictureType_ = PictureType::I;
        displayIndex_ = anchorIndex_ = heldBCount_;
        gopDisplayStart_ = framesBeforeGop_ - anchorIndex_;
        gopClosed_ = closeGopPending_;
        closeGopPending_ = false;
        if (bitRate_ != -1) rc_.StartGop(framesBeforeGop_ == 0);
    } else {
        ++displayIndex_;
        int32_t d = (displayIndex_ - anchorIndex_) % 3;
        if (d == 0) {
            pictureType_ = PictureType::P;
        } else if (d == 1) {
            pictureType_ = PictureType::B;
            firstBFlag_ = true;
            heldBCount_ = 1;
        } else {
            pictureType_ = PictureType::B;
            firstBFlag_ = false;
            heldBCount_ = 2;
        }
    }
    // An anchor goes into the older reference buffer, a B into its holding buffer.
    if (pictureType_ != PictureType::B) {
        std::swap(pastReference_, futureReference_);
        current_ = futureReference_;
    } else {
        current_ = firstBFlag_ ? bHold1_ : bHold2_;
    }
    const size_t ySize = static_cast<size_t>(width_) * height_;
    const size_t cSize = ySize / 4;
    // An anchor is coded at once: it reads the caller's frame where it
    // stands, and only its reconstruction goes into the buffer.
    const bool direct = !repeated && !converter && frame && pictureType_ != PictureType::B;
    if (direct) {
        uint8_t* const f = const_cast<uint8_t*>(frame);  // read only
        input_.plane[0] = f;
        input_.plane[1] = f + ySize + cSize;
        input_.plane[2] = f + ySize;
    } else if (repeated) {
        if (lastInput_ != current_) {
            std::memcpy(current_->plane[0], lastInput_->plane[0], ySize);
            std::memcpy(current_->plane[1], lastInput_->plane[1], cSize);
            std::memcpy(current_->plane[2], lastInput_->plane[2], cSize);
        }
    } else if (converter) {
        converter->ConvertVideoInto(frame, current_->plane[0], current_->plane[2], current_->plane[1]);
    } else if (frame) {
        std::memcpy(current_->plane[0], frame, ySize);
        std::memcpy(current_->plane[2], frame + ySize, cSize);
        std::memcpy(current_->plane[1], frame + ySize + cSize, cSize);
    }
    lastInput_ = current_;  // what a repeat copies
    // Code the anchor, then the B pictures held before it.
    if (pictureType_ != PictureType::B) {
        if (direct) current_ = &input_;
        CodePicture(displayIndex_);
        current_ = futureReference_;
        Emit(out, displayIndex_);
        if (heldBCount_ > 0) {
            current_ = bHold1_;
            pictureType_ = PictureType::B;
            firstBFlag_ = true;
            CodePicture(displayIndex_ - heldBCount_);
            Emit(out, displayIndex_ - heldBCount_);
        }
        if (heldBCount_ == 2) {
            current_ = bHold2_;
            pictureType_ = PictureType::B;
            firstBFlag_ = false;
            CodePicture(displayIndex_ - 1);
            Emit(out, displayIndex_ - 1);
        }
        heldBCount_ = 0;
    }
    if (++gopPosition_ >= gopLength_) {
        gopPosition_ = 0;
        framesBeforeGop_ += gopLength_;
    }
}

void MpegVideoEncoder::CodePicture(int32_t temporalReference) {
    writer_.EnsureRoom(1024);
    const uint32_t pictureStart = writer_.bitCount();
    if (pictureType_ == PictureType::I) {
        WriteSequenceHeader();
        WriteGopHeader();
        search_.ClearTables();
    }
    WritePictureHeader(temporalReference, DisplayNumber(temporalReference));
    search_.StartPicture();

    const int32_t level0 = qualityLevel_;
    // The rate control's quantiser for the row; a squeeze may take it coarser.
    int32_t rowQuant = level0;
    if (bitRate_ != -1) {
        rc_.SetBufferFullness(vbv_.fullness());
        rc_.StartPicture(pictureType_, writer_.bitCount());
        int32_t q = rc_.RowQuantiser(0, writer_.bitCount());
        rowQuant = qualityFloor_ ? std::max(level0, q) : q;
    } else if (levelCeiling_) {
        guard_.SetBufferFullness(vbv_.fullness());
        rowQuant = guard_.StartPicture(pictureType_, writer_.bitCount(), level0);
    }
    SetQualityLevel(rowQuant);
    // The decoder buffer: the picture may take what the buffer holds when it
    // leaves, less what the next picture needs at the least beyond the bits
    // that arrive meanwhile, and a margin for the alignment and the
    // sequence end code.
    const double keep = std::max(0.0, static_cast<double>(VideoPictureSqueeze::LeastPictureBits(columns_, rows_)) -
                                          vbv_.Arriving(false));
    const int64_t limit = static_cast<int64_t>(std::floor(vbv_.fullness() - keep)) - 64;
    squeeze_.StartPicture(static_cast<int32_t>(pictureType_), int64_t{pictureStart} + limit, writer_.bitCount());
    int32_t squeeze = 0;

    for (int32_t r = 0; r < rows_; ++r) {
        int32_t increment = 1;
        // A macroblock, with a slice header, codes to far less than 4096
        // bytes: room for the row's share is room for each of its macroblocks.
        writer_.EnsureRoom(static_cast<size_t>(columns_) * 4096);
        for (int32_t c = 0; c < columns_; ++c) {
            if (const int32_t s = squeeze_.Before(c, r, writer_.bitCount()); s != squeeze) {
                squeeze = s;
                static constexpr int32_t kCaps[VideoPictureSqueeze::kLastResort + 1] = {64, 64, 64, 15, 6, 3, 0};
                coefficientCap_ = kCaps[squeeze];
                SetQualityLevel(SqueezedQuantiser(squeeze, rowQuant));
            }
            if (c == 0) {
                WriteSliceHeader(r);
                pmv_[0][0] = pmv_[0][1] = pmv_[1][0] = pmv_[1][1] = 0;
                increment = 1;
            }
            int32_t flags = kMbIntra;
            VideoVector fwd, bwd;
            uint32_t cost = 0;
            if (pictureType_ != PictureType::I) {
                // The leading B pictures of a closed GOP see only its I picture.
                const bool backwardOnly = pictureType_ == PictureType::B && gopClosed_ && temporalReference < anchorIndex_;
                const bool backwardFirst = pictureType_ == PictureType::B && (!firstBFlag_ || backwardOnly);
                const Picture* ref = backwardFirst ? futureReference_ : pastReference_;
                VideoVector v, v2;
                uint32_t cost2 = 0;
                const bool pair = pictureType_ == PictureType::B && !bySpeed_ && !backwardOnly;
                cost = pair ? search_.SearchPair(c, r, current_->plane[0], ref->plane[0], backwardFirst ? 1 : 0,
                                                 (backwardFirst ? pastReference_ : futureReference_)->plane[0],
                                                 columns_, rows_, &v, &v2, &cost2)
                            : search_.Search(c, r, current_->plane[0], ref->plane[0], backwardFirst ? 1 : 0,
                                             columns_, rows_, &v);
                flags = backwardFirst ? kMbBackward : kMbForward;
                (backwardFirst ? bwd : fwd) = v;
                if (pair) {
                    (backwardFirst ? fwd : bwd) = v2;
                    // Both directions found a match: their average may predict better.
                    uint32_t both = kIntraVerdict;
                    if (cost != kIntraVerdict && cost2 != kIntraVerdict)
                        both = InterpolatedCost(c * 16, r * 16, fwd, bwd);
                    if (both < cost && both < cost2) {
                        cost = both;
                        flags = kMbForward | kMbBackward;
                    } else if (cost2 < cost) {
                        cost = cost2;
                        flags = backwardFirst ? kMbForward : kMbBackward;
                    }
                }
                if (cost == kIntraVerdict) flags = kMbIntra;
                if (!(flags & kMbForward)) fwd = VideoVector{};
                if (!(flags & kMbBackward)) bwd = VideoVector{};
            }
            bool skipped = CodeMacroblock(flags, fwd, bwd, increment, c * 16, r * 16, cost);
            increment = skipped ? increment + 1 : 1;
        }
        if (bitRate_ != -1 && r + 1 < rows_) {
            int32_t q = rc_.RowQuantiser(r + 1, writer_.bitCount());
            rowQuant = qualityFloor_ ? std::max(level0, q) : q;
        } else if (levelCeiling_ && r + 1 < rows_) {
            rowQuant = guard_.RowQuantiser(r + 1, writer_.bitCount());
        }
        SetQualityLevel(SqueezedQuantiser(squeeze, rowQuant));
    }
    squeeze_.EndPicture(writer_.bitCount());
    coefficientCap_ = 64;
    if (bitRate_ != -1) {
        rc_.EndPicture(writer_.bitCount(), pictureStart);
        // Without the floor the next picture starts from this one's last row.
        SetQualityLevel(qualityFloor_ ? level0 : rowQuant);
    } else if (levelCeiling_) {
        guard_.EndPicture(writer_.bitCount(), pictureStart);
        SetQualityLevel(level0);
    } else {
        SetQualityLevel(level0);
    }
    // The picture leaves the decoder's buffer whole, in bytes.
    vbv_.Remove(static_cast<double>((writer_.bitCount() - pictureStart + 7) & ~7u), pictureArriving_);
    writer_.Flush();
}

int32_t MpegVideoEncoder::SqueezedQuantiser(int32_t level, int32_t q) {
    if (level <= 0) return q;
    return level == 1 ? std::min(31, 2 * q) : 31;
}

bool InitVideoEncoder(MpegVideoEncoder& encoder, const MpegVideoParams* params) {
    if (!params) return false;
    // What the sequence header can carry: MPEG-1's 18-bit field in units of
    // 400 bit/s (all ones means variable), MPEG-2 main level's 15 Mbit/s.
    const int64_t maxRate = params->mpeg2 ? 15000000 : int64_t{0x3FFFE} * 400;
    if (params->bitRate != -1 && (params->bitRate <= 0 || params->bitRate > maxRate)) return false;
    return encoder.Init(*params);
}

MpegVideoEncoder& VideoEncoder() {
    static MpegVideoEncoder encoder;
    return encoder;
}

namespace {

// The plain callback travels as the context of the default instance's calls.
int32_t CallPlain(void* context, int32_t displayIndex) {
    return (*static_cast<PictureOutputCallback*>(context))(displayIndex);
}

PictureOutput Plain(PictureOutputCallback& out) { return PictureOutput{out ? &CallPlain : nullptr, &out}; }

}  // namespace

bool InitVideoEncoder(const MpegVideoParams* params) { return InitVideoEncoder(VideoEncoder(), params); }

void EncodeFrame(const uint8_t* frame, PictureOutputCallback out, bool repeated,
                 VideoFrameConverter* converter) {
    VideoEncoder().EncodeFrame(frame, Plain(out), repeated, converter);
}

void CloseVideoEncoder() { VideoEncoder().Close(); }
void FlushVideoEncoder(PictureOutputCallback out) { VideoEncoder().Flush(Plain(out)); }
void EndVideoSequence(PictureOutputCallback out) { VideoEncoder().EndSequence(Plain(out)); }
void ResetBitWriter() { VideoEncoder().ResetBitWriter(); }
void SetQualityLevel(int32_t level) { VideoEncoder().SetQualityLevel(level); }
int32_t ClassifyFrameTime(int64_t time, int32_t* count) {
    return VideoEncoder().ClassifyFrameTime(time, count);
}

}  // namespace kx::engine
