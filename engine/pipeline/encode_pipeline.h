// CEncodePipeline: one encoding job from captured frames and sound blocks to
// output files. Converts each frame and block with the format converter and
// hands the result to the writer of the job's kind; after every frame it asks
// its caller (the recording core) whether to go on, which is where output
// files get split.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/pipeline/busy_gate.h"
#include "kestro/I_ENCODEPIPELINE.h"
#include "kestro/I_FORMATCONVERTER.h"
#include "kestro/I_MPEGOUTPUTJOB.h"
#include "kestro/I_OUTPUTPREVIEW.h"
#include "kestro/I_OUTPUTWRITER.h"

namespace kx::engine {

class CEncodePipeline : public QxShared<I_ENCODEPIPELINE, CEncodePipeline> {
public:
    CEncodePipeline() = default;
    ~CEncodePipeline() override;
    CEncodePipeline(const CEncodePipeline&) = delete;
    CEncodePipeline& operator=(const CEncodePipeline&) = delete;

    bool Init() override;
    bool Open(const EncodeParams* params, const char* outputPath) override;
    void Close() override;
    void SetCallback(PipelineCallback callback, void* user) override;
    int32_t GetFrameCount() override { return frameCount_.load(); }
    bool PutVideoFrame(const uint8_t* frame, int64_t time, int32_t progress) override;
    bool PutAudio(const uint8_t* data, int32_t bytes, int64_t time) override;
    int64_t GetBytesWritten() override;
    bool OutputFailed() override;
    int64_t PicturesWritten() override;
    bool SwitchOutputFile(const char* path) override;
    bool GetParams(EncodeParams* params, char* outputPath) override;
    void SetFormats(const VideoFormat* video, const AudioFormat* audio) override;
    bool IsPreviewOn() override { return previewOn_.load(); }
    bool IsPreviewEveryFrame() override { return previewEveryFrame_.load(); }
    void SetPreview(bool on) override;
    void SetPreviewEveryFrame(bool everyFrame) override { previewEveryFrame_.store(everyFrame); }
    void SetOverlay(const void* bitmap) override;

    // Inspection (tests).
    const EncodeParams& WorkingParams() const { return params_; }
    bool IsOpen() const { return open_.load(); }
    I_MPEGOUTPUTJOB* MpegJob() const { return mpegJob_; }

    // The preview's closed callback: clears previewOn without hiding.
    static void PreviewClosed();

private:
    bool OpenMpeg();
    bool OpenOtherWriter();
    void ClearFields();

    int32_t callerFrameRate_ = 0;
    int32_t callerAdjustHeight_ = 0;
    int32_t callerSourceSampleRate_ = 0;
    int32_t callerSourceChannels_ = 0;
    int32_t callerSourceBits_ = 0;
    EncodeParams params_{};
    char outputPath_[KX_TEXT_FIELD] = {};
    I_FORMATCONVERTER* converter_ = nullptr;
    // The MPEG kinds' job, or the file writer of the other kinds.
    I_MPEGOUTPUTJOB* mpegJob_ = nullptr;
    I_OUTPUTWRITER* writer_ = nullptr;
    std::atomic<int32_t> frameCount_{0};
    // Pictures the file writer took (the MPEG job's count once it closed);
    // kept past Close until the next Open.
    std::atomic<int64_t> picturesWritten_{0};
    std::atomic<PipelineCallback> callback_{nullptr};
    std::atomic<void*> callbackUser_{nullptr};
    I_OUTPUTPREVIEW* preview_ = nullptr;
    uint32_t lastPreviewTick_ = 0;
    std::atomic<bool> open_{false};
    // A call either sees the pipeline closing or is seen by Close and waited for.
    BusyGate gate_;
    // A writer refused a picture (full disk, closed file): the recording ends.
    std::atomic<bool> writerFailed_{false};
    // The user was told about the failed output (once per recording).
    std::atomic<bool> failureReported_{false};
    void ReportOutputFailure();
    std::atomic<bool> previewOn_{false};
    std::atomic<bool> previewEveryFrame_{false};
};

I_QXUNKNOWN* CreateEncodePipeline();

}  // namespace kx::engine
