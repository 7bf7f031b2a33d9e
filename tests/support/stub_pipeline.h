// An encode pipeline that takes everything and does nothing. Fakes derive
// from it and override only what their test watches. Base is the interface
// itself for a fake the test owns, or QxPerQuery<I_ENCODEPIPELINE> for one a
// factory hands out and Release deletes.
#pragma once
#include "kestro/I_ENCODEPIPELINE.h"

namespace kx::test {

template <class Base>
struct PipelineStubOf : Base {
    bool Init() override { return true; }
    bool Open(const EncodeParams*, const char*) override { return true; }
    void Close() override {}
    void SetCallback(PipelineCallback, void*) override {}
    int32_t GetFrameCount() override { return 0; }
    bool PutVideoFrame(const uint8_t*, int64_t, int32_t) override { return true; }
    bool PutAudio(const uint8_t*, int32_t, int64_t) override { return true; }
    int64_t GetBytesWritten() override { return 0; }
    bool SwitchOutputFile(const char*) override { return true; }
    bool GetParams(EncodeParams*, char*) override { return false; }
    void SetFormats(const VideoFormat*, const AudioFormat*) override {}
    bool IsPreviewOn() override { return false; }
    bool IsPreviewEveryFrame() override { return false; }
    void SetPreview(bool) override {}
    void SetPreviewEveryFrame(bool) override {}
    void SetOverlay(const void*) override {}
    bool OutputFailed() override { return false; }
    int64_t PicturesWritten() override { return 0; }
};

// Owned by the test: references are not counted.
struct StubPipeline : PipelineStubOf<I_ENCODEPIPELINE> {
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
};

}  // namespace kx::test
