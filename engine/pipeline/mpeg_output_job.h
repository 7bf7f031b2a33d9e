// CMpegOutputJob: the writer of the MPEG outputs. Glue between the video
// encoder, one audio encoder and the program-stream multiplexer: frame
// acceptance and pacing, time stamps, cutting PCM into audio frames, AC-3
// pass-through and the constant-size control. Each job owns its video
// encoder, so jobs on different threads encode side by side; the component
// factory still hands out one shared job.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/audio/audio_encoder.h"
#include "engine/mpeg/video/video_encoder.h"
#include "engine/pipeline/busy_gate.h"
#include "kestro/I_MPEGOUTPUTJOB.h"
#include "kestro/I_PROGRAMSTREAMMUXER.h"

namespace kx::engine {

// Time stamps of the output: the first picture and the first audio sample
// are shown about this long after the stream's first clock reference, so that
// every picture can be in the decoder before its decoding time (27 MHz
// ticks, 0.5 s; the multiplexer's own delay counts towards it).
constexpr int64_t kMpegStartOffset = 13500000;

class CMpegOutputJob : public QxShared<I_MPEGOUTPUTJOB, CMpegOutputJob> {
public:
    static constexpr int32_t kHoldBytes = 524292;

    CMpegOutputJob() = default;
    ~CMpegOutputJob() override;
    CMpegOutputJob(const CMpegOutputJob&) = delete;
    CMpegOutputJob& operator=(const CMpegOutputJob&) = delete;

    bool Init() override;
    bool Open(const MpegVideoParams* video, const MpegMuxParams* mux, const char* path) override;
    void Close() override;
    void WriteVideo(const uint8_t* frame, int64_t time, int32_t progress,
                    I_FORMATCONVERTER* converter) override;
    int32_t WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) override;
    int64_t GetBytesWritten() override;
    bool SwitchFile(const char* path) override;
    void SetAudioChannels(int32_t channels) override;
    int32_t WriteAc3Audio(const uint8_t* data, int32_t bytes, int64_t time) override;

    // Inspection (tests).
    bool IsOpen() const { return open_.load(); }
    int64_t StartTime() const { return startTime_.load(); }
    uint32_t FrameDuration() const { return frameDuration_; }
    int64_t AudioFrameDuration() const { return audioFrameDuration_; }
    int32_t AudioFrameBytes() const { return audioFrameBytes_; }
    int32_t HeldBytes() const { return heldBytes_; }
    int32_t FramesAccepted() const { return videoFrameCount_; }
    int64_t PicturesCoded() override { return codedCount_; }
    bool IsAc3() const { return isAc3_; }
    bool OutputFailed() override { return muxer_ && muxer_->WriteHasFailed(); }
    int64_t TimeBase() const { return timeBase_; }
    const MpegVideoEncoder& Encoder() const { return encoder_; }

private:
    static int32_t PictureOut(void* job, int32_t displayIndex);
    int32_t OnPicture(int32_t displayIndex);
    PictureOutput Output() { return PictureOutput{&PictureOut, this}; }
    void ConstantSizeControl(int32_t progress);
    // Takes the clock from the first video frame or sound block.
    int64_t TakeStartTime(int64_t time, bool mayRetake);
    void EncodeHeldPcm(int32_t newBytesAt, int64_t time);
    // Codes the whole frames at the start of pcm; answers the bytes used.
    int32_t EncodePcmFrames(const uint8_t* pcm, int64_t bytes);
    void AppendSilence(int64_t samples);
    void PadSoundToLastPicture();
    // Pictures the capture lost at its end: the last one is repeated up to
    // the end of the sound taken, so both streams end together.
    void PadPicturesToSound();
    void CommitAudioFrame(const uint8_t* coded, int32_t bytes, int64_t pts);
    void ClearFields();
    // A failed Open after the multiplexer's: closes without writing anything,
    // and the empty file goes.
    void AbandonOpen();
    // Closes the encoder, the sound coders and the multiplexer, and forgets them.
    void ReleaseCoders();

    MpegVideoEncoder encoder_;
    I_AUDIOENCODER* ac3Encoder_ = nullptr;
    I_AUDIOENCODER* mp2Encoder_ = nullptr;
    I_PROGRAMSTREAMMUXER* muxer_ = nullptr;
    std::mutex muxLock_;  // the multiplexer is fed from the video and the sound thread

    // Video.
    int32_t codedInGop_ = 0;
    int32_t codedBefore_ = 0;
    uint32_t frameDuration_ = 0;
    int64_t lastVideoTime_ = 0;
    int32_t videoFrameCount_ = 0;
    int64_t gridCount_ = 0;   // frames handed to the encoder, repeats included
    int64_t gopGridBase_ = 0; // grid slot of display index 0 of the current GOP
    int64_t codedCount_ = 0;  // pictures delivered by the encoder
    int64_t timeBase_ = kMpegStartOffset;  // stamp of grid slot 0 and of the first sample
    uint32_t diskUnits_ = 1;
    int32_t totalFrames_ = 0;
    bool constSize_ = false;

    // Both paths.
    std::atomic<int64_t> startTime_{-1};
    std::atomic<bool> open_{false};
    // Close waits for the picture and the sound call under way.
    BusyGate gate_;
    // A file switch was requested: the video thread closes the next GOP.
    std::atomic<bool> closeGop_{false};

    // Sound.
    int32_t audioSampleRate_ = 0;
    int32_t audioFrameBytes_ = 0;
    int32_t audioFrameSamples_ = 0;
    int32_t audioSlot_ = 0;
    int64_t audioFrameDuration_ = 0;
    int64_t lastAudioTime_ = 0;
    int32_t audioCallCount_ = 0;
    bool audioOriginSet_ = false;
    int64_t audioOriginStart_ = -1;  // the start time the sample positions refer to
    int64_t audioPos_ = 0;           // sample position of the first held byte
    int64_t ac3NextPts_ = 0;         // pass-through: stamp of the next AC-3 frame
    bool isAc3_ = false;
    bool passThrough_ = false;  // AC-3 frames come ready-made: no silence to add
    int32_t heldBytes_ = 0;
    uint8_t* holdBuffer_ = nullptr;
};

I_QXUNKNOWN* CreateMpegOutputJob();

}  // namespace kx::engine
