// One encoding job from captured frames and sound to output files.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"
#include "kestro/records.h"

struct I_ENCODEPIPELINE;

// Called after every accepted frame; its result is PutVideoFrame's.
using PipelineCallback = bool (*)(I_ENCODEPIPELINE* pipeline, void* user);

struct I_ENCODEPIPELINE : I_QXUNKNOWN {
    virtual bool Open(const EncodeParams* params, const char* outputPath) = 0;
    virtual void Close() = 0;
    virtual void SetCallback(PipelineCallback callback, void* user) = 0;
    virtual int32_t GetFrameCount() = 0;
    // time in 100 ns units, progress in per mille.
    virtual bool PutVideoFrame(const uint8_t* frame, int64_t time, int32_t progress) = 0;
    virtual bool PutAudio(const uint8_t* data, int32_t bytes, int64_t time) = 0;
    // Bytes of the current output file (64-bit: DVD parts pass 2 GiB).
    virtual int64_t GetBytesWritten() = 0;
    virtual bool SwitchOutputFile(const char* path) = 0;
    // Fills the caller's block and 260-byte path; false when not open.
    virtual bool GetParams(EncodeParams* params, char* outputPath) = 0;
    virtual void SetFormats(const VideoFormat* video, const AudioFormat* audio) = 0;
    virtual bool IsPreviewOn() = 0;
    virtual bool IsPreviewEveryFrame() = 0;
    virtual void SetPreview(bool on) = 0;
    virtual void SetPreviewEveryFrame(bool everyFrame) = 0;
    virtual void SetOverlay(const void* bitmap) = 0;
    // A write to the output failed; the recording has stopped taking frames.
    virtual bool OutputFailed() = 0;
    // Pictures that reached the output; after Close, the recording's total
    // (the MPEG encoder codes the pictures it still holds as it closes).
    virtual int64_t PicturesWritten() = 0;
};
