// Kestro's MPEG-1/MPEG-2 video encoder: I, P and B pictures in the fixed
// pattern I B B P ..., frame pictures, one slice per macroblock row.
// All coding state lives in one MpegVideoEncoder, so encoders on different
// threads run side by side; the free functions below work on a default
// instance, VideoEncoder(), for single-stream tools and tests.
#pragma once
#include <cstdint>

#include "engine/dsp/dct.h"
#include "engine/dsp/quant.h"
#include "engine/dsp/recon.h"
#include "engine/dsp/scan.h"
#include "engine/mpeg/video/mpeg_video_params.h"
#include "engine/mpeg/mux/large_buffer.h"
#include "engine/mpeg/picture_type.h"
#include "engine/mpeg/video/video_bitwriter.h"
#include "engine/mpeg/video/video_motion.h"
#include "engine/mpeg/video/video_ratecontrol.h"

namespace kx::engine {

// Called once for every coded picture, in coded order, with the picture's
// display index within its GOP (its temporal_reference). The bytes are in
// the encoder's bitstreamBuffer(); the callback takes them and calls its
// ResetBitWriter(). `context` is the owner's, handed back untouched.
using PictureOutputFunction = int32_t (*)(void* context, int32_t displayIndex);

struct PictureOutput {
    PictureOutputFunction function = nullptr;
    void* context = nullptr;
};

// The callback of the free functions, which work on the default instance.
using PictureOutputCallback = int32_t (*)(int32_t displayIndex);

// Fills the encoder's planes straight from a captured frame (Y plane of
// width x height, V and U planes of width/2 x height/2, no padding).
class VideoFrameConverter {
public:
    virtual ~VideoFrameConverter() = default;
    virtual void ConvertVideoInto(const uint8_t* frame, uint8_t* y, uint8_t* v, uint8_t* u) = 0;
};

class MpegVideoEncoder {
public:
    static constexpr int32_t kMaxWidth = 1024;
    static constexpr int32_t kMaxHeight = 2800;

    MpegVideoEncoder() = default;
    ~MpegVideoEncoder();
    MpegVideoEncoder(const MpegVideoEncoder&) = delete;
    MpegVideoEncoder& operator=(const MpegVideoEncoder&) = delete;

    // False for sizes beyond the limits or not multiples of 16, a frame rate
    // code outside 1..8, an aspect code the syntax reserves, or no memory.
    bool Init(const MpegVideoParams& params);
    // Takes one planar YV12 frame (Y, V, U) or, with a converter, any frame.
    void EncodeFrame(const uint8_t* frame, PictureOutput out, bool repeated, VideoFrameConverter* converter);
    void Close();
    // Codes the frames still held for B coding: the last one as a P picture,
    // the one before it (if any) as a B between the two anchors. Every frame
    // taken in is then coded; no frame may follow until the next Init.
    void Flush(PictureOutput out);
    // Flush, then appends sequence_end_code to the bitstream buffer; the
    // caller takes the bytes (as after a picture) before Close.
    void EndSequence(PictureOutput out);
    void ResetBitWriter() { writer_.Reset(); }
    void SetQualityLevel(int32_t level);
    int32_t ClassifyFrameTime(int64_t time, int32_t* count) { return pacer_.Classify(time, count); }
    // The next GOP starts a new file or title: its broken_link is set.
    void MarkNewTitle() { brokenLinkPending_ = true; }
    // The next GOP begins a new output file: it is closed. The B pictures
    // held before its I picture predict from that I picture alone, so the
    // new file decodes every frame without the old one.
    void CloseNextGop() { closeGopPending_ = true; }
    // Whether the GOP being coded is closed.
    bool gopClosed() const { return gopClosed_; }

    bool open() const { return open_; }
    // Read by the output job.
    int32_t frameRateCode() const { return frameRateCode_; }
    uint8_t gopLength() const { return gopLength_; }
    uint8_t pulldown() const { return pulldown_; }
    int32_t aspectCode() const { return aspectCode_; }
    int32_t qualityLevel() const { return qualityLevel_; }
    PictureType pictureType() const { return pictureType_; }
    const uint8_t* bitstreamBuffer() const { return writer_.data(); }
    uint32_t bitCount() const { return writer_.bitCount(); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t cpuLevel() const { return cpuLevel_; }
    const VideoRateControl& rateControl() const { return rc_; }
    // The decoder buffer as the stream fills it (kxvbvcheck's model).
    const VideoBufferModel& bufferModel() const { return vbv_; }
    // Macroblocks of the last picture coded at the last resort of the
    // buffer's limit (DC levels or the prediction alone).
    int64_t lastResortMacroblocks() const { return squeeze_.lastResorts(); }
    const VideoFramePacer& pacer() const { return pacer_; }

    // The picture just handed out; for I and P pictures its reconstruction
    // (what a decoder shows). Planes Y, U (Cb), V (Cr).
    const uint8_t* currentPlane(int32_t plane) const { return current_->plane[plane]; }

    // Header writers (also used by tests).
    void WriteSequenceHeader();
    void WriteGopHeader();
    void WritePictureHeader(int32_t temporalReference, uint32_t displayNumber);
    void WriteSliceHeader(int32_t row);
    VideoBitWriter& writer() { return writer_; }
    // Coding primitives of the macroblock layer (also used by tests).
    void PutAddressIncrement(int32_t increment);
    void PutMotionDelta(int32_t delta);
    void PutRunLevel(int32_t run, int32_t level);
    // A non-intra block's coefficients and its end of block, as a coded block goes out.
    void PutNonIntraCoefficients(const int16_t* block);

    // The MPEG-2 profile_and_level_indication this encode writes.
    uint8_t ProfileAndLevel() const;
    // Whether the MPEG-1 constrained parameters hold.
    bool ConstrainedParameters() const;
    // The bit rate and decoder buffer the sequence header declares (bits).
    int64_t DeclaredBitRate() const { return declaredRate_; }
    int64_t DeclaredVbvBits() const { return int64_t{vbvUnits_} * 16384; }

private:
    struct Picture {
        uint8_t* plane[3] = {nullptr, nullptr, nullptr};  // Y, U, V
    };

    // Codes the frames held for B pictures: the last as a P anchor, the one
    // before it as a B picture.
    void CodeHeldFrames(PictureOutput out);
    void Emit(PictureOutput out, int32_t displayIndex) {
        if (out.function) out.function(out.context, displayIndex);
    }
    bool AllocatePictures();
    void FreePictures();
    void CodePicture(int32_t temporalReference);
    bool CodeMacroblock(int32_t flags, VideoVector fwd, VideoVector bwd, int32_t addressIncrement,
                        int32_t x, int32_t y, uint32_t cost);
    void LoadIntraBlocks(int32_t x, int32_t y);
    // Levels and scan masks of an intra macroblock; answers the pairs' or.
    uint32_t TransformIntraBlocks(int32_t x, int32_t y);
    void PredictMacroblock(int32_t x, int32_t y, int32_t flags, VideoVector fwd, VideoVector bwd, uint32_t cost);
    uint32_t InterpolatedCost(int32_t x, int32_t y, VideoVector fwd, VideoVector bwd);
    void WriteMacroblock(int32_t flags, int32_t addressIncrement, int32_t cbp, VideoVector fwd, VideoVector bwd);
    // Chosen by Init where the processor level takes the AVX2 forms and the
    // processor has BMI2 and MOVBE.
#if defined(__x86_64__)
    __attribute__((target("avx2,bmi,bmi2,movbe,lzcnt,popcnt")))
#endif
    void WriteMacroblockBmi2(int32_t flags, int32_t addressIncrement, int32_t cbp, VideoVector fwd, VideoVector bwd);
    [[gnu::always_inline]] inline void WriteMacroblockBody(int32_t flags, int32_t addressIncrement, int32_t cbp,
                                                           VideoVector fwd, VideoVector bwd);
    void ReconstructMacroblock(int32_t flags, int32_t cbp, int32_t x, int32_t y);
    int32_t AvoidLevelOverflow(bool intra, int32_t* cbp);
    // Drops the levels past coefficientCap_ in scan order (the intra DC
    // level stays); an inter block left without levels leaves the pattern.
    void CapCoefficients(bool intra, int32_t* cbp);
    // The quantiser a squeeze level takes the rate control's choice to.
    static int32_t SqueezedQuantiser(int32_t level, int32_t q);
    uint32_t DisplayNumber(int32_t temporalReference) const;
    void DeclareRateAndBuffer();

    bool open_ = false;
    int32_t cpuLevel_ = 0;
    // Parameters.
    int32_t width_ = 0, height_ = 0, columns_ = 0, rows_ = 0;
    int32_t bitRate_ = -1, frameRateCode_ = 3, aspectCode_ = 2;
    // What the sequence header declares. An MPEG-2 stream without a rate
    // target declares its level's peak rate and buffer, and the buffer guard
    // keeps its pictures inside them.
    int64_t declaredRate_ = 0;  // bit/s; 0 = the MPEG-1 variable rate flag
    uint32_t vbvUnits_ = 112;   // vbv_buffer_size in units of 16 kbit
    bool levelCeiling_ = false; // MPEG-2 without a target: the buffer guard runs
    bool flushed_ = false;      // the held frames were coded; no more input
    uint8_t gopLength_ = 12;
    bool mpeg2_ = true, qualityFloor_ = true, bySpeed_ = false, bmi2Writer_ = false;
    uint8_t pulldown_ = 0;
    uint8_t fieldOrder_ = 0;
    int32_t qualityLevel_ = 0;
    PictureType pictureType_ = PictureType::I;
    // Picture order.
    uint8_t gopPosition_ = 0, displayIndex_ = 0, anchorIndex_ = 0, heldBCount_ = 0;
    bool firstBFlag_ = false;
    uint32_t framesBeforeGop_ = 0;
    uint32_t gopDisplayStart_ = 0;  // display number of the GOP's temporal_reference 0
    bool brokenLinkPending_ = true;
    bool closeGopPending_ = false;
    bool gopClosed_ = false;  // the current GOP's held B pictures predict backward only
    // Buffers.
    Picture buffers_[4];
    LargeBuffer pictureMemory_;
    Picture* pastReference_ = nullptr;
    Picture* futureReference_ = nullptr;
    Picture* bHold1_ = nullptr;
    Picture* bHold2_ = nullptr;
    Picture* current_ = nullptr;
    Picture* lastInput_ = nullptr;
    Picture input_;  // an anchor's samples in the caller's frame, read in place
    VideoBitWriter writer_;
    // Routines by processor level.
    const DctFunctions* dct_ = nullptr;
    const QuantFunctions* quantFns_ = nullptr;
    const ScanFunctions* scanFns_ = nullptr;
    const VideoMotionKernels* kernels_ = nullptr;
    const ReconFunctions* recon_ = nullptr;
    VideoMotionSearch search_;
    VideoQuantTables quant_;
    // A macroblock whose levels would overflow the MPEG-1 syntax is coded
    // with a coarser quantiser of its own (macroblock_quant).
    VideoQuantTables quantMb_;
    const VideoQuantTables* mbQuant_ = &quant_;
    int32_t sliceQuant_ = 0;  // the quantiser the decoder uses at this point of the slice
    alignas(16) int16_t dctCopy_[6][64];
    // Macroblock state.
    alignas(16) int16_t blocks_[6][64];
    uint64_t scanMasks_[6] = {};  // the quantiser's scan-order masks of blocks_
    alignas(16) uint8_t pred_[16 * 16 + 2 * 8 * 8];
    int32_t dcPred_[3] = {0, 0, 0};
    int32_t pmv_[2][2] = {{0, 0}, {0, 0}};  // [forward, backward][x, y]
    int32_t prevFlags_ = 0;
    VideoVector prevFwd_, prevBwd_;
    // A squeezed macroblock keeps the first coefficientCap_ levels of each
    // block in scan order (64: all).
    int32_t coefficientCap_ = 64;
    // Rate control, the decoder buffer and pacing.
    VideoBufferModel vbv_;
    VideoPictureSqueeze squeeze_;
    double pictureArriving_ = 0;  // bits that arrive while the picture being coded is shown
    VideoRateControl rc_;
    VideoBufferGuard guard_;
    VideoFramePacer pacer_;
};

// Init after checking the bit rate against what the sequence header can
// carry; false for a null or refused record.
bool InitVideoEncoder(MpegVideoEncoder& encoder, const MpegVideoParams* params);

// The default instance of the free functions below.
MpegVideoEncoder& VideoEncoder();

bool InitVideoEncoder(const MpegVideoParams* params);
void EncodeFrame(const uint8_t* frame, PictureOutputCallback out, bool repeated,
                 VideoFrameConverter* converter);
void CloseVideoEncoder();
void FlushVideoEncoder(PictureOutputCallback out);
void EndVideoSequence(PictureOutputCallback out);
void ResetBitWriter();
void SetQualityLevel(int32_t level);
int32_t ClassifyFrameTime(int64_t time, int32_t* count);

// Frame rate by frame_rate_code in frames per 1000 s (code 0 and unknown: 25000).
int32_t VideoFrameRateOf(int32_t frameRateCode);

}  // namespace kx::engine
