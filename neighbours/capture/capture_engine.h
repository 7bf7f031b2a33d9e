// CaptureEngine: the capture devices on GStreamer. Virtual devices (camera,
// TV tuner, DV camcorder, tone) always exist; the V4L2 cameras and sound
// inputs of GStreamer's device monitor join them. One graph per opening:
//
//   source -> convert/scale/rate -> chosen format -> tee -> preview appsink (BGRx)
//                                                      \-> capture appsink -> grabber "Video Input"
//   sound  -> convert/resample -> S16LE 48 kHz stereo -> capture appsink -> grabber "Audio Input"
//
// The capture appsinks hand each sample, repacked into the engine's row
// layout, to the engine package's sample grabber; its callbacks feed the
// encode pipeline while a capture runs.
#pragma once
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kestro/I_SAMPLEGRABBER.h"
#include "kestro/I_XCAPTURE.h"
#include "neighbours/capture/frame_layout.h"
#include "neighbours/capture/virtual_devices.h"

namespace kx::capture {

// Names of the devices that always exist.
constexpr const char* kVirtualCameraName = "Kestro Virtual Camera";
constexpr const char* kVirtualTunerName = "Kestro Virtual TV Tuner";
constexpr const char* kVirtualDvName = "Kestro Virtual DV Camcorder";
constexpr const char* kVirtualToneName = "Kestro Virtual Tone";
// Frames the recording branch holds while the encoder is busy. When it falls
// further behind, the oldest are dropped (and counted): a recording keeps to
// the capture clock instead of lagging ever further behind it.
constexpr int kCaptureQueueFrames = 4;
// Set (to anything) to leave the device monitor out: virtual devices only.
constexpr const char* kVirtualOnlyVariable = "KESTRO_CAPTURE_VIRTUAL_ONLY";

// One picture format a device offers, as the graph asks for it.
struct VideoMode {
    SourcePixelFormat format;
    int32_t width;
    int32_t height;
    int32_t rateNum;
    int32_t rateDen;
    int32_t fieldOrder;  // 0 progressive, 1 top field first, 2 bottom field first
    int32_t FrameRate() const;  // x 1000
};

// The preview renderer: hands preview pictures to the installed sink.
class CaptureRenderer final : public I_CAPTURERENDERER {
public:
    int32_t AddRef() override { return ++refs_; }
    int32_t Release() override;
    void SetFrameSink(I_CAPTUREFRAMESINK* sink) override;
    void GetVideoSize(int32_t* width, int32_t* height) override;
    void SetMaxFrameRate(int32_t framesPerSecond) override;

    void SetVideoSize(int32_t width, int32_t height);
    void Deliver(const CapturePreviewFrame& frame);

private:
    std::atomic<int32_t> refs_{1};
    std::mutex lock_;
    I_CAPTUREFRAMESINK* sink_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    int32_t maxRate_ = 0;
    int64_t lastTime_ = INT64_MIN;
};

class CaptureEngine final : public QxPerQuery<I_XCAPTURE> {
public:
    CaptureEngine();
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    bool Init() override;
    int32_t GetVideoDeviceCount() override;
    bool GetVideoDevices(VideoDeviceEntry* entries) override;
    int32_t GetAudioDeviceCount() override;
    bool GetAudioDevices(AudioDeviceEntry* entries) override;
    AudioInputList* GetAudioInputs(const AudioDeviceEntry* entry) override;
    bool SelectVideoDevice(const VideoDeviceEntry* entry) override;
    bool SelectAudioDevice(const AudioDeviceEntry* entry) override;
    bool BuildGraph() override;
    DeviceVideoFormatList* GetVideoFormats() override;
    DeviceAudioFormatList* GetAudioFormats() override;
    I_CAPTURERENDERER* GetVideoWindow() override;
    bool StartPreview() override;
    bool StopPreview() override;
    void CloseDevices() override;
    bool GetCaptureFormat(CaptureFormat* format) override;
    bool StartCapture(I_ENCODEPIPELINE* pipeline) override;
    bool StopCapture() override;
    bool HasDVTransport() override;
    int32_t GetDVTime() override;
    bool DVCommand(DVTransportCommand command) override;
    int32_t GetDVMode() override;
    bool HasTVTuner() override;
    int32_t GetTVStandards() override;
    bool SetCountryCode(int32_t code) override;
    int32_t GetCountryCode() override;
    int32_t GetInputCount() override;
    const char* GetInputName(int32_t index) override;
    int32_t GetInput() override;
    bool SetInput(int32_t index) override;
    bool GetCable(bool* cable) override;
    bool SetCable(bool cable) override;
    int32_t GetChannel() override;
    bool SetChannel(int32_t channel) override;
    bool GetChannelRange(int32_t* lowest, int32_t* highest) override;
    int32_t ScanChannels(ChannelScanCallback callback, void* context) override;
    bool EnablePreview(bool enable) override;
    bool Snapshot(const char* path) override;
    bool HasPropertyPage(PropertyPageIndex page) override;
    bool ShowPropertyPage(PropertyPageIndex page) override;
    bool SelectVideoFormat(int32_t index) override;
    int32_t GetDroppedFrames() override;

    // The modes the chosen video device offers, the current one first chosen.
    std::vector<VideoMode> VideoModes() const;
    bool IsCapturing() const { return capturing_.load(); }

private:
    enum class Virtual { None, Camera, Tuner, Dv, Tone };
    struct Device {
        std::string name;
        Virtual kind = Virtual::None;
        VideoDeviceKind videoKind = VideoDeviceKind::Camera;
        GstDevice* device = nullptr;  // a real device, one reference
    };

    void EnumerateDevices();
    void ReleaseDevices();
    const Device* FindVideo(const char* name) const;
    const Device* FindAudio(const char* name) const;
    std::vector<VideoMode> ModesOf(const Device& d) const;
    bool CurrentMode(VideoMode* mode) const;
    GstElement* MakeVideoSource(const VideoMode& mode);
    GstElement* MakeAudioSource();
    void ApplyTunerPicture();
    // Makes a change the graph is built from (under the lock): a built graph
    // is built again at once and a running preview restarted. False while
    // capturing (nothing changes) or when the graph cannot be built again.
    bool ApplyToGraph(const std::function<void()>& change);
    void TearDownGraph();
    bool WaitForState(GstState state);
    int64_t RunningTimeNs();

    static GstFlowReturn OnVideoSample(GstAppSink* sink, gpointer self);
    static GstFlowReturn OnAudioSample(GstAppSink* sink, gpointer self);
    static GstFlowReturn OnPreviewSample(GstAppSink* sink, gpointer self);
    static GstPadProbeReturn OnTakeProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnDrawProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void DrawOverlay(GstBuffer* buffer);
    void CountMissedFrames(int64_t sinceStartNs);

    std::mutex lock_;  // the control operations
    std::vector<Device> videoDevices_;
    std::vector<Device> audioDevices_;
    int32_t videoIndex_ = -1;
    int32_t audioIndex_ = -1;
    int32_t modeIndex_ = 0;

    VirtualTuner tuner_;
    DvTransport dv_;

    GstElement* graph_ = nullptr;
    GstElement* virtualSource_ = nullptr;  // videotestsrc of a virtual device
    GstElement* drawPoint_ = nullptr;
    GstElement* toneSource_ = nullptr;     // audiotestsrc of the virtual tone
    int32_t cameraPattern_ = 18;           // the virtual camera's picture: a moving ball
    double toneFrequency_ = 440.0;
    int32_t soundBlockMs_ = 40;            // the sound's block length (the "Audio Capture" page)
    std::atomic<int32_t> previewEvery_{1};  // every n-th picture is previewed (the "Video Preview" page)
    int64_t previewCount_ = 0;              // pictures of the preview branch; its streaming thread only
    VideoMode mode_{};
    FrameLayout layout_{};
    bool haveAudio_ = false;
    bool previewing_ = false;

    I_SAMPLEGRABBER* grabber_ = nullptr;
    std::atomic<I_GRABBERFILTER*> filter_{nullptr};  // read by the streaming threads
    std::atomic<bool> capturing_{false};
    std::atomic<int64_t> captureBaseNs_{0};
    std::atomic<int64_t> lastVideoNs_{-1};  // written by the capture thread, reset by StartCapture
    std::atomic<int32_t> droppedFrames_{0};
    int64_t nextSlotNs_ = -1;  // the virtual camera's first free slot; its streaming thread only
    std::vector<uint8_t> videoBuffer_;  // capture thread only
    GstCaps* videoCaps_ = nullptr;      // capture thread only

    CaptureRenderer* renderer_ = nullptr;
    std::atomic<bool> previewEnabled_{true};
    std::mutex snapshotLock_;
    std::vector<uint8_t> lastPicture_;  // BGRx of the last preview picture
    int32_t lastWidth_ = 0, lastHeight_ = 0, lastStride_ = 0;
    // What the drawing probe reads on the streaming thread; a leaf lock.
    std::mutex overlayLock_;
    Virtual overlayKind_ = Virtual::Camera;
    std::string tunerLabel_;
    int32_t overlayRate_ = 25000;
    int32_t overlayWidth_ = 0, overlayHeight_ = 0;
};

I_QXUNKNOWN* CreateCaptureEngine();

}  // namespace kx::capture
