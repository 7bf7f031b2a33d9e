// CSampleGrabber and its renderer filter CGrabberFilter: hand each captured
// sample to the creator's callbacks, rebasing the time stamps and keeping the
// two streams within 2 s of each other.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "kestro/I_SAMPLEGRABBER.h"

namespace kx::engine {

class CGrabberFilter;

class CGrabberInputPin final : public I_GRABBERPIN {
public:
    CGrabberInputPin(CGrabberFilter* filter, bool isVideo);
    ~CGrabberInputPin();
    CGrabberInputPin(const CGrabberInputPin&) = delete;
    CGrabberInputPin& operator=(const CGrabberInputPin&) = delete;

    int32_t AddRef() override;
    int32_t Release() override;
    const char* GetName() override { return isVideo_ ? "Video Input" : "Audio Input"; }
    bool CheckMediaType(const GrabberMediaType& type) override;
    bool Connect(const GrabberMediaType& type) override;
    void Disconnect() override;
    bool IsConnected() override { return connected_.load(); }
    bool GetMediaType(GrabberMediaType* type) override;
    bool Receive(const GrabberSample& sample) override;

    bool IsVideo() const { return isVideo_; }
    // The start times kept for the frame-rate estimate (video pin).
    int32_t StoredTimes();
    int32_t SampleCount();
    // Entries 1..n of the kept times into out (at most 20).
    int32_t CopyTimes(int64_t* out);

private:
    void RecordTime(int64_t t);
    void DeliverVideo(const uint8_t* data, int64_t t);
    void DeliverAudio(const uint8_t* data, int32_t length, int64_t t);

    CGrabberFilter* filter_;
    const bool isVideo_;
    std::mutex busy_;  // one Receive at a time; destruction waits for it
    std::mutex typeLock_;
    GrabberMediaType type_{};
    std::atomic<bool> connected_{false};
    std::mutex timesLock_;
    int64_t sampleTimes_[20] = {};
    int32_t storedTimes_ = 0;
    int32_t sampleCount_ = 0;
};

class CGrabberFilter final : public I_GRABBERFILTER {
public:
    CGrabberFilter();
    ~CGrabberFilter() override;
    CGrabberFilter(const CGrabberFilter&) = delete;
    CGrabberFilter& operator=(const CGrabberFilter&) = delete;

    int32_t AddRef() override { return ++refCount_; }
    int32_t Release() override;
    int32_t GetPinCount() override { return 2; }
    I_GRABBERPIN* GetPin(int32_t n) override;
    void EndOfStream() override;

    CGrabberInputPin& VideoPin() { return videoPin_; }
    CGrabberInputPin& AudioPin() { return audioPin_; }
    // The renderer's class id, as text.
    static constexpr const char* kClassId = "{36A5F770-FE4C-11CE-A8ED-00AA002FEAB5}";

private:
    std::atomic<int32_t> refCount_{0};
    CGrabberInputPin videoPin_;
    CGrabberInputPin audioPin_;
};

class CSampleGrabber : public QxShared<I_SAMPLEGRABBER, CSampleGrabber> {
public:
    CSampleGrabber() = default;
    ~CSampleGrabber() override;
    CSampleGrabber(const CSampleGrabber&) = delete;
    CSampleGrabber& operator=(const CSampleGrabber&) = delete;

    bool Init() override { return true; }
    I_GRABBERFILTER* CreateFilter(GrabberVideoCallback video, GrabberAudioCallback audio,
                                  GrabberEndCallback end, GrabberFormatCallback format,
                                  bool allowAc3) override;
    I_GRABBERPIN* GetVideoPin() override;
    I_GRABBERPIN* GetAudioPin() override;
    bool SetEnabled(bool enabled) override;
    int32_t GetSourceFrameRate() override;
    int32_t ResetInterleave() override;
    void SetInterleave(bool interleave) override;

private:
    std::mutex lock_;
    CGrabberFilter* filter_ = nullptr;  // one reference held
};

// The longest a stream waits for the other in one episode.
constexpr int64_t kInterleaveWaitMs = 2000;
// GetSourceFrameRate's answers.
constexpr int32_t kDefaultFrameRate = 25000;
constexpr int32_t kMinFrameRate = 1000;
constexpr int32_t kMaxFrameRate = 120000;

// Inspection of the process-wide marks (tests).
struct GrabberMarks {
    bool enabled, interleave, audioTypeSet, videoEnded, audioEnded, audioWaiting, videoGaveUp,
        audioGaveUp, videoDelivering;
    int64_t videoTime, audioTime, videoOffset, audioOffset;
};
GrabberMarks GetGrabberMarks();

}  // namespace kx::engine
