#include "neighbours/capture/capture_engine.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestro/ids.h"
#include "neighbours/capture/property_pages.h"
#include "neighbours/capture/snapshot.h"

namespace kx::capture {

namespace {

// The grabber's callbacks are plain functions: the pipeline they feed sits
// behind this gate. StopCapture closes it and waits until no call into the
// pipeline runs any more.
struct SinkGate {
    std::mutex lock;
    std::condition_variable idle;
    I_ENCODEPIPELINE* pipeline = nullptr;
    int32_t inflight = 0;

    I_ENCODEPIPELINE* Enter() {
        std::lock_guard g(lock);
        if (pipeline) ++inflight;
        return pipeline;
    }
    void Leave() {
        std::lock_guard g(lock);
        if (--inflight == 0) idle.notify_all();
    }
    void Open(I_ENCODEPIPELINE* p) {
        std::lock_guard g(lock);
        pipeline = p;
    }
    void Close() {
        std::unique_lock g(lock);
        pipeline = nullptr;
        idle.wait(g, [this] { return inflight == 0; });
    }
};
SinkGate g_gate;

void OnGrabbedVideo(const uint8_t* data, int64_t time) {
    if (I_ENCODEPIPELINE* p = g_gate.Enter()) {
        p->PutVideoFrame(data, time, 0);
        g_gate.Leave();
    }
}

void OnGrabbedAudio(const uint8_t* data, int32_t bytes, int64_t time) {
    if (I_ENCODEPIPELINE* p = g_gate.Enter()) {
        p->PutAudio(data, bytes, time);
        g_gate.Leave();
    }
}

GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::fprintf(stderr, "capture engine: %s\n", error ? error->message : "device error");
        if (error) g_error_free(error);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void OnGrabberEnd() {}
void OnGrabberFormat() {}

const char* GstFormatName(SourcePixelFormat f) {
    switch (f) {
    case SourcePixelFormat::RGB24: return "BGR";
    case SourcePixelFormat::RGB32: return "BGRx";
    case SourcePixelFormat::YUY2: return "YUY2";
    case SourcePixelFormat::YV12: return "YV12";
    }
    return "YUY2";
}

KXGUID SubtypeOf(SourcePixelFormat f) {
    switch (f) {
    case SourcePixelFormat::RGB24: return kx::subtype::RGB24;
    case SourcePixelFormat::RGB32: return kx::subtype::RGB32;
    case SourcePixelFormat::YUY2: return kx::subtype::YUY2;
    case SourcePixelFormat::YV12: return kx::subtype::YV12;
    }
    return kx::subtype::YUY2;
}

GrabberSubtype GrabberSubtypeOf(SourcePixelFormat f) {
    switch (f) {
    case SourcePixelFormat::RGB24: return GrabberSubtype::RGB24;
    case SourcePixelFormat::RGB32: return GrabberSubtype::RGB32;
    case SourcePixelFormat::YUY2: return GrabberSubtype::YUY2;
    case SourcePixelFormat::YV12: return GrabberSubtype::YV12;
    }
    return GrabberSubtype::None;
}

int32_t BitCount(SourcePixelFormat f) {
    switch (f) {
    case SourcePixelFormat::RGB24: return 24;
    case SourcePixelFormat::RGB32: return 32;
    case SourcePixelFormat::YUY2: return 16;
    case SourcePixelFormat::YV12: return 12;
    }
    return 0;
}

// How late a virtual device's frame may be before it is taken as made now.
constexpr int64_t kVirtualLateNs = 200'000'000;

constexpr SourcePixelFormat kFormats[] = {SourcePixelFormat::YUY2, SourcePixelFormat::RGB24,
                                          SourcePixelFormat::RGB32, SourcePixelFormat::YV12};

constexpr int32_t kSampleRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int32_t kBits = 16;

bool SetText(char (&field)[KX_TEXT_FIELD], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::snprintf(field, sizeof field, "%s", text.c_str());
    return text.size() < sizeof field;
}

// --- list objects ----------------------------------------------------------

class InputList final : public AudioInputList {
public:
    explicit InputList(std::vector<std::string> names) : names_(std::move(names)) {}
    void Release() override { delete this; }
    int32_t GetCount() override { return static_cast<int32_t>(names_.size()); }
    void GetNames(char (*out)[KX_TEXT_FIELD]) override {
        if (!out) return;
        for (size_t i = 0; i < names_.size(); ++i) SetText(out[i], names_[i]);
    }
    int32_t GetSelected() override { return selected_; }
    bool Select(int32_t index) override {
        if (index < 0 || index >= GetCount()) return false;
        selected_ = index;
        return true;
    }

private:
    ~InputList() = default;
    std::vector<std::string> names_;
    int32_t selected_ = 0;
};

class VideoFormatList final : public DeviceVideoFormatList {
public:
    VideoFormatList(const std::vector<VideoMode>& modes, int32_t current) : current_(current) {
        for (const VideoMode& m : modes) {
            DeviceVideoFormatEntry e{};
            e.subtype = SubtypeOf(m.format);
            e.width = m.width;
            e.height = m.height;
            e.frameRate = m.FrameRate();
            e.bitCount = BitCount(m.format);
            FrameLayout l;
            if (MakeFrameLayout(m.format, m.width, m.height, &l)) e.imageBytes = static_cast<int32_t>(l.bytes);
            e.aspectX = 4;
            e.aspectY = 3;
            entries_.push_back(e);
        }
    }
    void Release() override { delete this; }
    int32_t GetCount() override { return static_cast<int32_t>(entries_.size()); }
    void GetAll(DeviceVideoFormatEntry* out) override {
        if (out) std::copy(entries_.begin(), entries_.end(), out);
    }
    void GetCurrent(DeviceVideoFormat* out) override {
        if (!out || entries_.empty()) return;
        const DeviceVideoFormatEntry& e = entries_[current_];
        *out = DeviceVideoFormat{e.subtype, e.width, e.height, e.frameRate};
    }
    int32_t GetCurrentIndex() override { return current_; }
    bool GetSubtypeName(KXGUID subtype, char* name260) override {
        if (!name260) return false;
        const char* name = subtype == kx::subtype::RGB24   ? "RGB24"
                           : subtype == kx::subtype::RGB32 ? "RGB32"
                           : subtype == kx::subtype::YUY2  ? "YUY2"
                           : subtype == kx::subtype::YV12  ? "YV12"
                                                           : nullptr;
        if (!name) return false;
        std::snprintf(name260, KX_TEXT_FIELD, "%s", name);
        return true;
    }

private:
    ~VideoFormatList() = default;
    std::vector<DeviceVideoFormatEntry> entries_;
    int32_t current_;
};

class AudioFormatList final : public DeviceAudioFormatList {
public:
    void Release() override { delete this; }
    int32_t GetCount() override { return 1; }
    void GetAll(DeviceAudioFormatEntry* out) override {
        if (!out) return;
        *out = DeviceAudioFormatEntry{1, kChannels, kSampleRate, kSampleRate * kChannels * kBits / 8,
                                      kChannels * kBits / 8, kBits, {}};
    }
    void GetCurrent(DeviceAudioFormat* out) override {
        if (out) *out = DeviceAudioFormat{kSampleRate, kChannels, kBits};
    }

private:
    ~AudioFormatList() = default;
};

}  // namespace

int32_t VideoMode::FrameRate() const {
    return rateDen > 0 ? static_cast<int32_t>((static_cast<int64_t>(rateNum) * 1000 + rateDen / 2) / rateDen) : 0;
}

// --- renderer ----------------------------------------------------------------

int32_t CaptureRenderer::Release() {
    const int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

void CaptureRenderer::SetFrameSink(I_CAPTUREFRAMESINK* sink) {
    std::lock_guard g(lock_);
    sink_ = sink;
    lastTime_ = INT64_MIN;
}

void CaptureRenderer::GetVideoSize(int32_t* width, int32_t* height) {
    std::lock_guard g(lock_);
    if (width) *width = width_;
    if (height) *height = height_;
}

void CaptureRenderer::SetMaxFrameRate(int32_t framesPerSecond) {
    std::lock_guard g(lock_);
    maxRate_ = std::max(0, framesPerSecond);
}

void CaptureRenderer::SetVideoSize(int32_t width, int32_t height) {
    std::lock_guard g(lock_);
    width_ = width;
    height_ = height;
}

void CaptureRenderer::Deliver(const CapturePreviewFrame& frame) {
    std::lock_guard g(lock_);
    if (!sink_) return;
    if (maxRate_ > 0 && lastTime_ != INT64_MIN && frame.time >= lastTime_ &&
        frame.time - lastTime_ < 10'000'000 / maxRate_)
        return;
    lastTime_ = frame.time;
    sink_->OnPreviewFrame(frame);
}

// --- engine ------------------------------------------------------------------

CaptureEngine::CaptureEngine() : renderer_(new CaptureRenderer()) {}

CaptureEngine::~CaptureEngine() {
    CloseDevices();
    ReleaseDevices();
    if (grabber_) grabber_->Release();
    renderer_->Release();
}

bool CaptureEngine::Init() {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
    EnumerateDevices();
    return true;
}

void CaptureEngine::EnumerateDevices() {
    videoDevices_.push_back({kVirtualCameraName, Virtual::Camera, VideoDeviceKind::Camera, nullptr});
    videoDevices_.push_back({kVirtualTunerName, Virtual::Tuner, VideoDeviceKind::TVTuner, nullptr});
    videoDevices_.push_back({kVirtualDvName, Virtual::Dv, VideoDeviceKind::DVCamcorder, nullptr});
    audioDevices_.push_back({kVirtualToneName, Virtual::Tone, VideoDeviceKind::Camera, nullptr});
    if (std::getenv(kVirtualOnlyVariable)) return;

    GstDeviceMonitor* monitor = gst_device_monitor_new();
    GstCaps* video = gst_caps_new_empty_simple("video/x-raw");
    GstCaps* audio = gst_caps_new_empty_simple("audio/x-raw");
    gst_device_monitor_add_filter(monitor, "Video/Source", video);
    gst_device_monitor_add_filter(monitor, "Audio/Source", audio);
    gst_caps_unref(video);
    gst_caps_unref(audio);
    if (gst_device_monitor_start(monitor)) {
        GList* devices = gst_device_monitor_get_devices(monitor);
        for (GList* l = devices; l; l = l->next) {
            GstDevice* d = GST_DEVICE(l->data);
            gchar* display = gst_device_get_display_name(d);
            std::string name = display ? display : "Device";
            g_free(display);
            const bool isVideo = gst_device_has_classes(d, "Video/Source");
            auto& list = isVideo ? videoDevices_ : audioDevices_;
            // Names tell devices apart, so equal names get a number.
            std::string unique = name;
            for (int n = 2; std::any_of(list.begin(), list.end(), [&](const Device& x) { return x.name == unique; }); ++n)
                unique = name + " #" + std::to_string(n);
            list.push_back({unique, Virtual::None, VideoDeviceKind::Camera, GST_DEVICE(gst_object_ref(d))});
        }
        g_list_free_full(devices, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
}

void CaptureEngine::ReleaseDevices() {
    for (auto* list : {&videoDevices_, &audioDevices_})
        for (Device& d : *list)
            if (d.device) gst_object_unref(d.device);
    videoDevices_.clear();
    audioDevices_.clear();
}

int32_t CaptureEngine::GetVideoDeviceCount() {
    std::lock_guard g(lock_);
    return static_cast<int32_t>(videoDevices_.size());
}

bool CaptureEngine::GetVideoDevices(VideoDeviceEntry* entries) {
    if (!entries) return false;
    std::lock_guard g(lock_);
    for (size_t i = 0; i < videoDevices_.size(); ++i) {
        SetText(entries[i].name, videoDevices_[i].name);
        entries[i].kind = videoDevices_[i].videoKind;
    }
    return true;
}

int32_t CaptureEngine::GetAudioDeviceCount() {
    std::lock_guard g(lock_);
    return static_cast<int32_t>(audioDevices_.size());
}

bool CaptureEngine::GetAudioDevices(AudioDeviceEntry* entries) {
    if (!entries) return false;
    std::lock_guard g(lock_);
    for (size_t i = 0; i < audioDevices_.size(); ++i) SetText(entries[i].name, audioDevices_[i].name);
    return true;
}

const CaptureEngine::Device* CaptureEngine::FindVideo(const char* name) const {
    for (const Device& d : videoDevices_)
        if (name && std::strncmp(d.name.c_str(), name, KX_TEXT_FIELD - 1) == 0) return &d;
    return nullptr;
}

const CaptureEngine::Device* CaptureEngine::FindAudio(const char* name) const {
    for (const Device& d : audioDevices_)
        if (name && std::strncmp(d.name.c_str(), name, KX_TEXT_FIELD - 1) == 0) return &d;
    return nullptr;
}

AudioInputList* CaptureEngine::GetAudioInputs(const AudioDeviceEntry* entry) {
    std::lock_guard g(lock_);
    const Device* d = entry ? FindAudio(entry->name) : nullptr;
    if (!d) return nullptr;
    if (d->kind == Virtual::Tone) return new InputList({"Tone"});
    return new InputList({"Default"});
}

bool CaptureEngine::SelectVideoDevice(const VideoDeviceEntry* entry) {
    std::lock_guard g(lock_);
    const Device* d = entry ? FindVideo(entry->name) : nullptr;
    if (!d) return false;
    const int32_t index = static_cast<int32_t>(d - videoDevices_.data());
    if (index != videoIndex_) modeIndex_ = 0;
    videoIndex_ = index;
    return true;
}

bool CaptureEngine::SelectAudioDevice(const AudioDeviceEntry* entry) {
    std::lock_guard g(lock_);
    const Device* d = entry ? FindAudio(entry->name) : nullptr;
    if (!d) return false;
    audioIndex_ = static_cast<int32_t>(d - audioDevices_.data());
    return true;
}

std::vector<VideoMode> CaptureEngine::VideoModes() const {
    if (videoIndex_ < 0) return {};
    return ModesOf(videoDevices_[videoIndex_]);
}

std::vector<VideoMode> CaptureEngine::ModesOf(const Device& d) const {
    struct Size {
        int32_t w, h, num, den;
    };
    std::vector<Size> sizes;
    switch (d.kind) {
    case Virtual::Camera:
        sizes = {{640, 480, 25, 1}, {320, 240, 25, 1}, {720, 576, 25, 1}, {720, 480, 30000, 1001}};
        break;
    case Virtual::Tuner:
        if (CountryUsesNtscRate(tuner_.Country()))
            sizes = {{720, 480, 30000, 1001}, {352, 240, 30000, 1001}};
        else
            sizes = {{720, 576, 25, 1}, {352, 288, 25, 1}};
        break;
    case Virtual::Dv:
        sizes = {{720, 576, 25, 1}};
        break;
    default:
        if (d.device) {
            if (GstCaps* caps = gst_device_get_caps(d.device)) {
                for (guint i = 0; i < gst_caps_get_size(caps) && sizes.size() < 6; ++i) {
                    GstStructure* s = gst_caps_get_structure(caps, i);
                    int w = 0, h = 0, num = 0, den = 0;
                    if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h)) continue;
                    if (!gst_structure_get_fraction(s, "framerate", &num, &den) || num <= 0 || den <= 0) {
                        num = 25;
                        den = 1;
                    }
                    w &= ~1;
                    h &= ~1;
                    if (w <= 0 || h <= 0) continue;
                    if (std::none_of(sizes.begin(), sizes.end(), [&](const Size& x) { return x.w == w && x.h == h; }))
                        sizes.push_back({w, h, num, den});
                }
                gst_caps_unref(caps);
            }
        }
        if (sizes.empty()) sizes = {{640, 480, 25, 1}};
        break;
    }
    std::vector<VideoMode> modes;
    for (const Size& s : sizes)
        for (SourcePixelFormat f : kFormats) modes.push_back({f, s.w, s.h, s.num, s.den});
    return modes;
}

bool CaptureEngine::CurrentMode(VideoMode* mode) const {
    const std::vector<VideoMode> modes = VideoModes();
    if (modes.empty()) return false;
    *mode = modes[std::clamp<int32_t>(modeIndex_, 0, static_cast<int32_t>(modes.size()) - 1)];
    return true;
}

bool CaptureEngine::SelectVideoFormat(int32_t index) {
    std::lock_guard g(lock_);
    const auto modes = VideoModes();
    if (index < 0 || index >= static_cast<int32_t>(modes.size())) return false;
    modeIndex_ = index;
    return true;
}

GstElement* CaptureEngine::MakeVideoSource(const VideoMode& mode) {
    const Device& d = videoDevices_[videoIndex_];
    if (d.device) {
        GstElement* bin = gst_bin_new(nullptr);
        GstElement* src = gst_device_create_element(d.device, nullptr);
        GstElement* conv = gst_element_factory_make("videoconvert", nullptr);
        if (!src || !conv) {
            if (src) gst_object_unref(src);
            if (conv) gst_object_unref(conv);
            gst_object_unref(bin);
            return nullptr;
        }
        gst_bin_add_many(GST_BIN(bin), src, conv, nullptr);
        gst_element_link(src, conv);
        GstPad* pad = gst_element_get_static_pad(conv, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
        gst_object_unref(pad);
        return bin;
    }
    // A virtual device: test pictures in I420, with its label drawn in.
    char desc[512];
    const int32_t pattern = d.kind == Virtual::Tuner ? tuner_.Pattern() : d.kind == Virtual::Dv ? 16 : cameraPattern_;
    std::snprintf(desc, sizeof desc,
                  "videotestsrc name=vsrc is-live=true pattern=%d ! "
                  "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/%d ! identity name=vdraw",
                  pattern, mode.width, mode.height, mode.rateNum, mode.rateDen);
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(desc, TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) return nullptr;
    virtualSource_ = gst_bin_get_by_name(GST_BIN(bin), "vsrc");
    drawPoint_ = gst_bin_get_by_name(GST_BIN(bin), "vdraw");
    if (drawPoint_) {
        GstPad* pad = gst_element_get_static_pad(drawPoint_, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CaptureEngine::OnDrawProbe, this, nullptr);
        gst_object_unref(pad);
    }
    return bin;
}

GstElement* CaptureEngine::MakeAudioSource() {
    const Device& d = audioDevices_[audioIndex_];
    if (d.device) return gst_device_create_element(d.device, nullptr);
    GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
    if (!src) return nullptr;
    // A quiet tone in 40 ms blocks.
    g_object_set(src, "is-live", TRUE, "freq", toneFrequency_, "volume", 0.25, "samplesperbuffer", 1920, nullptr);
    toneSource_ = GST_ELEMENT(gst_object_ref(src));
    return src;
}

bool CaptureEngine::BuildGraph() {
    std::lock_guard g(lock_);
    if (videoIndex_ < 0) return false;
    TearDownGraph();
    VideoMode mode;
    if (!CurrentMode(&mode) || !MakeFrameLayout(mode.format, mode.width, mode.height, &layout_)) return false;
    mode_ = mode;

    char desc[1024];
    std::snprintf(desc, sizeof desc,
                  "identity name=vin ! videoconvert ! videoscale ! videorate ! "
                  "video/x-raw,format=%s,width=%d,height=%d,framerate=%d/%d,pixel-aspect-ratio=1/1 ! tee name=t "
                  "t. ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! video/x-raw,format=BGRx ! "
                  "appsink name=preview sync=false max-buffers=1 drop=true "
                  "t. ! queue name=vq max-size-buffers=%d max-size-time=0 max-size-bytes=0 leaky=downstream ! "
                  "appsink name=video sync=false max-buffers=1 drop=false",
                  GstFormatName(mode.format), mode.width, mode.height, mode.rateNum, mode.rateDen,
                  kCaptureQueueFrames);
    std::string full = desc;
    haveAudio_ = audioIndex_ >= 0;
    if (haveAudio_)
        full += " identity name=ain ! audioconvert ! audioresample ! "
                "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved ! "
                "appsink name=audio sync=false max-buffers=100 drop=false";
    GError* error = nullptr;
    graph_ = gst_parse_launch(full.c_str(), &error);
    if (error) {
        std::fprintf(stderr, "capture engine: %s\n", error->message);
        g_error_free(error);
        if (graph_) gst_object_unref(graph_);
        graph_ = nullptr;
        return false;
    }

    auto link = [&](GstElement* src, const char* to) {
        GstElement* target = gst_bin_get_by_name(GST_BIN(graph_), to);
        bool ok = src && target && gst_bin_add(GST_BIN(graph_), src) && gst_element_link(src, target);
        if (target) gst_object_unref(target);
        return ok;
    };
    if (!link(MakeVideoSource(mode), "vin") || (haveAudio_ && !link(MakeAudioSource(), "ain"))) {
        TearDownGraph();
        return false;
    }

    // A virtual camera draws its frames on time or stamps them with the time
    // they were made: starved of processor time it skips frames, like a real
    // camera, instead of falling ever further behind the clock.
    nextSlotNs_ = -1;
    if (videoDevices_[videoIndex_].kind != Virtual::None) {
        if (GstElement* tee = gst_bin_get_by_name(GST_BIN(graph_), "t")) {
            GstPad* pad = gst_element_get_static_pad(tee, "sink");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CaptureEngine::OnTakeProbe, this, nullptr);
            gst_object_unref(pad);
            gst_object_unref(tee);
        }
    }

    // Errors of the devices (a camera unplugged, a format it refuses) are
    // told on stderr; there is no message loop to carry them.
    if (GstBus* bus = gst_element_get_bus(graph_)) {
        gst_bus_set_sync_handler(bus, &OnBusMessage, nullptr, nullptr);
        gst_object_unref(bus);
    }

    GstAppSinkCallbacks video{};
    video.new_sample = &CaptureEngine::OnVideoSample;
    GstAppSinkCallbacks audio{};
    audio.new_sample = &CaptureEngine::OnAudioSample;
    GstAppSinkCallbacks preview{};
    preview.new_sample = &CaptureEngine::OnPreviewSample;
    for (auto [name, cb] : {std::pair{"video", &video}, std::pair{"audio", &audio}, std::pair{"preview", &preview}}) {
        if (GstElement* sink = gst_bin_get_by_name(GST_BIN(graph_), name)) {
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), cb, this, nullptr);
            gst_object_unref(sink);
        }
    }

    // The grabber's filter, its pins connected with the formats the graph delivers.
    if (!grabber_) grabber_ = QxCreate<I_SAMPLEGRABBER>(kx::id::SampleGrabber);
    if (grabber_) {
        I_GRABBERFILTER* filter =
            grabber_->CreateFilter(OnGrabbedVideo, OnGrabbedAudio, OnGrabberEnd, OnGrabberFormat, false);
        if (filter) {
            filter->AddRef();
            GrabberMediaType vt;
            vt.subtype = GrabberSubtypeOf(mode.format);
            vt.width = mode.width;
            vt.height = mode.height;
            vt.stride = layout_.stride;
            vt.frameRate = mode.FrameRate();
            filter->GetPin(0)->Connect(vt);
            if (haveAudio_) {
                GrabberMediaType at;
                at.subtype = GrabberSubtype::PCM;
                at.sampleRate = kSampleRate;
                at.channels = kChannels;
                at.bitsPerSample = kBits;
                filter->GetPin(1)->Connect(at);
            }
            filter_ = filter;
        }
    }
    renderer_->SetVideoSize(mode.width, mode.height);
    {
        std::lock_guard o(overlayLock_);
        overlayKind_ = videoDevices_[videoIndex_].kind;
        tunerLabel_ = tuner_.Label();
        overlayRate_ = mode.FrameRate();
        overlayWidth_ = mode.width;
        overlayHeight_ = mode.height;
    }

    // READY opens the devices: a device that cannot be opened fails here.
    if (gst_element_set_state(graph_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        TearDownGraph();
        return false;
    }
    return true;
}

void CaptureEngine::TearDownGraph() {
    if (graph_) {
        gst_element_set_state(graph_, GST_STATE_NULL);
        gst_object_unref(graph_);
        graph_ = nullptr;
    }
    if (virtualSource_) gst_object_unref(virtualSource_);
    if (drawPoint_) gst_object_unref(drawPoint_);
    if (toneSource_) gst_object_unref(toneSource_);
    virtualSource_ = drawPoint_ = toneSource_ = nullptr;
    if (I_GRABBERFILTER* filter = filter_.exchange(nullptr)) {
        filter->GetPin(0)->Disconnect();
        filter->GetPin(1)->Disconnect();
        filter->Release();
    }
    if (videoCaps_) gst_caps_unref(videoCaps_);
    videoCaps_ = nullptr;
    previewing_ = false;
}

DeviceVideoFormatList* CaptureEngine::GetVideoFormats() {
    std::lock_guard g(lock_);
    const auto modes = VideoModes();
    if (modes.empty()) return nullptr;
    return new VideoFormatList(modes, std::clamp<int32_t>(modeIndex_, 0, static_cast<int32_t>(modes.size()) - 1));
}

DeviceAudioFormatList* CaptureEngine::GetAudioFormats() {
    std::lock_guard g(lock_);
    if (audioIndex_ < 0) return nullptr;
    return new AudioFormatList();
}

I_CAPTURERENDERER* CaptureEngine::GetVideoWindow() {
    renderer_->AddRef();
    return renderer_;
}

bool CaptureEngine::WaitForState(GstState state) {
    GstState now = GST_STATE_NULL;
    const GstStateChangeReturn r = gst_element_get_state(graph_, &now, nullptr, 5 * GST_SECOND);
    if (r == GST_STATE_CHANGE_FAILURE) return false;
    return r == GST_STATE_CHANGE_NO_PREROLL || now == state || r == GST_STATE_CHANGE_ASYNC;
}

bool CaptureEngine::StartPreview() {
    std::lock_guard g(lock_);
    if (!graph_) return false;
    if (previewing_) return true;
    if (gst_element_set_state(graph_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE || !WaitForState(GST_STATE_PLAYING)) {
        gst_element_set_state(graph_, GST_STATE_READY);
        return false;
    }
    previewing_ = true;
    return true;
}

bool CaptureEngine::StopPreview() {
    StopCapture();
    std::lock_guard g(lock_);
    if (!graph_) return false;
    gst_element_set_state(graph_, GST_STATE_READY);
    previewing_ = false;
    return true;
}

void CaptureEngine::CloseDevices() {
    StopCapture();
    std::lock_guard g(lock_);
    TearDownGraph();
}

bool CaptureEngine::GetCaptureFormat(CaptureFormat* format) {
    if (!format) return false;
    std::lock_guard g(lock_);
    if (!graph_) return false;
    CaptureFormat f{};
    f.width = mode_.width;
    f.height = mode_.height;
    f.pixelFormat = mode_.format;
    f.stride = layout_.stride;
    f.frameRate = mode_.FrameRate();
    f.aspectX = 4;
    f.aspectY = 3;
    f.overTurn = 0;  // RGB comes bottom-up, the other formats top-down
    if (haveAudio_) {
        f.sampleRate = kSampleRate;
        f.channels = kChannels;
        f.bitsPerSample = kBits;
    }
    *format = f;
    return true;
}

int64_t CaptureEngine::RunningTimeNs() {
    const GstClockTime t = graph_ ? gst_element_get_current_running_time(graph_) : GST_CLOCK_TIME_NONE;
    return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<int64_t>(t) : 0;
}

bool CaptureEngine::StartCapture(I_ENCODEPIPELINE* pipeline) {
    std::lock_guard g(lock_);
    if (!pipeline || !graph_ || !grabber_ || !filter_ || capturing_) return false;
    if (!previewing_) {
        if (gst_element_set_state(graph_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
            !WaitForState(GST_STATE_PLAYING))
            return false;
        previewing_ = true;
    }
    // The recording's times start at 0 when it starts.
    captureBaseNs_ = RunningTimeNs();
    lastVideoNs_ = -1;
    droppedFrames_ = 0;
    grabber_->ResetInterleave();
    grabber_->SetInterleave(true);
    g_gate.Open(pipeline);
    capturing_ = true;
    grabber_->SetEnabled(true);
    return true;
}

bool CaptureEngine::StopCapture() {
    const int64_t stopNs = RunningTimeNs() - captureBaseNs_;
    if (!capturing_.exchange(false)) return true;
    // A waiting sample stops waiting, then no call reaches the pipeline any
    // more once the gate has closed behind the last one.
    if (grabber_) grabber_->SetEnabled(false);
    g_gate.Close();
    // Frames still on their way at the stop never reach the recording either.
    if (const int64_t rate = mode_.FrameRate(); rate > 0) {
        const int64_t slot = int64_t{1'000'000'000'000} / rate;
        const int64_t last = lastVideoNs_.load();
        const int64_t missed = last < 0 ? stopNs / slot : (stopNs - last) / slot - 1;
        if (missed > 0) droppedFrames_ += static_cast<int32_t>(std::min<int64_t>(missed, INT32_MAX));
    }
    return true;
}

// --- samples -------------------------------------------------------------------

GstFlowReturn CaptureEngine::OnVideoSample(GstAppSink* sink, gpointer self) {
    auto* e = static_cast<CaptureEngine*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    I_GRABBERFILTER* filter = e->filter_;
    if (!e->capturing_ || !filter) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const GstSegment* segment = gst_sample_get_segment(sample);
    const guint64 running = segment ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                    : GST_BUFFER_PTS(buffer);
    // What was captured before the recording started is not part of it.
    if (!GST_CLOCK_TIME_IS_VALID(running) || static_cast<int64_t>(running) < e->captureBaseNs_) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const int64_t time = (static_cast<int64_t>(running) - e->captureBaseNs_) / 100;
    e->CountMissedFrames(static_cast<int64_t>(running) - e->captureBaseNs_);

    // A new format reaches the grabber as a sample that carries it.
    if (e->videoCaps_ && !gst_caps_is_equal(e->videoCaps_, caps)) {
        FrameLayout l;
        GrabberMediaType t;
        if (MakeFrameLayout(e->layout_.format, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), &l)) {
            e->layout_ = l;
            t.subtype = GrabberSubtypeOf(l.format);
            t.width = l.width;
            t.height = l.height;
            t.stride = l.stride;
            filter->GetPin(0)->Receive({nullptr, 0, time, &t});
        }
    }
    gst_caps_replace(&e->videoCaps_, caps);

    const FrameLayout& l = e->layout_;
    GstVideoFrame frame;
    if (GST_VIDEO_INFO_WIDTH(&info) == l.width && GST_VIDEO_INFO_HEIGHT(&info) == l.height &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        SourcePlanes planes;
        if (l.format == SourcePixelFormat::YV12) {
            const int comps[3] = {GST_VIDEO_COMP_Y, GST_VIDEO_COMP_U, GST_VIDEO_COMP_V};
            for (int i = 0; i < 3; ++i) {
                planes.data[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, comps[i]));
                planes.stride[i] = GST_VIDEO_FRAME_COMP_STRIDE(&frame, comps[i]);
            }
        } else {
            planes.data[0] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            planes.stride[0] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        }
        e->videoBuffer_.resize(l.bytes);
        RepackFrame(planes, l, e->videoBuffer_.data());
        gst_video_frame_unmap(&frame);
        filter->GetPin(0)->Receive(
            {e->videoBuffer_.data(), static_cast<int32_t>(e->videoBuffer_.size()), time, nullptr});
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void CaptureEngine::CountMissedFrames(int64_t sinceStartNs) {
    // The frame grid of the mode: every slot between two delivered frames that
    // holds none is a frame the recording lost, whoever dropped it.
    const int64_t rate = mode_.FrameRate();
    if (rate <= 0) return;
    const int64_t slot = int64_t{1'000'000'000'000} / rate;
    const int64_t last = lastVideoNs_.exchange(sinceStartNs);
    // The first frame: whole slots since the start that passed without one.
    const int64_t missed = last < 0 ? sinceStartNs / slot : (sinceStartNs - last + slot / 2) / slot - 1;
    if (missed > 0) droppedFrames_ += static_cast<int32_t>(std::min<int64_t>(missed, INT32_MAX));
}

GstFlowReturn CaptureEngine::OnAudioSample(GstAppSink* sink, gpointer self) {
    auto* e = static_cast<CaptureEngine*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    I_GRABBERFILTER* filter = e->filter_;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (e->capturing_ && filter && buffer) {
        const GstSegment* segment = gst_sample_get_segment(sample);
        const guint64 running = segment ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                        : GST_BUFFER_PTS(buffer);
        GstMapInfo map;
        if (GST_CLOCK_TIME_IS_VALID(running) && static_cast<int64_t>(running) >= e->captureBaseNs_ &&
            gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int64_t time = (static_cast<int64_t>(running) - e->captureBaseNs_) / 100;
            filter->GetPin(1)->Receive({map.data, static_cast<int32_t>(map.size), time, nullptr});
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn CaptureEngine::OnPreviewSample(GstAppSink* sink, gpointer self) {
    auto* e = static_cast<CaptureEngine*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    GstVideoFrame frame;
    if (caps && buffer && gst_video_info_from_caps(&info, caps) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        CapturePreviewFrame f;
        f.pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        f.width = GST_VIDEO_FRAME_WIDTH(&frame);
        f.height = GST_VIDEO_FRAME_HEIGHT(&frame);
        f.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        f.time = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 100) : 0;
        {
            // Kept for snapshots.
            std::lock_guard g(e->snapshotLock_);
            const size_t row = static_cast<size_t>(f.width) * 4;
            e->lastPicture_.resize(row * f.height);
            for (int32_t y = 0; y < f.height; ++y)
                std::memcpy(e->lastPicture_.data() + y * row, f.pixels + static_cast<size_t>(y) * f.stride, row);
            e->lastWidth_ = f.width;
            e->lastHeight_ = f.height;
            e->lastStride_ = static_cast<int32_t>(row);
        }
        if (e->previewEnabled_ || !e->capturing_) e->renderer_->Deliver(f);
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstPadProbeReturn CaptureEngine::OnTakeProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* e = static_cast<CaptureEngine*>(self);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const int64_t rate = e->mode_.FrameRate();
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || rate <= 0 || !e->graph_) return GST_PAD_PROBE_OK;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event) return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    GstPadProbeReturn verdict = GST_PAD_PROBE_OK;
    const guint64 stamped = segment ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                    : GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_element_get_current_running_time(e->graph_);
    if (segment && GST_CLOCK_TIME_IS_VALID(stamped) && GST_CLOCK_TIME_IS_VALID(now)) {
        const int64_t slot = int64_t{1'000'000'000'000} / rate;
        int64_t taken = static_cast<int64_t>(stamped);
        // Later than a camera's buffers would hold: the frame belongs to the slot
        // it was made in. Shorter hiccups keep the grid, as a camera's ring does.
        if (static_cast<int64_t>(now) - taken > std::max(slot, kVirtualLateNs))
            taken = static_cast<int64_t>(now) / slot * slot;
        if (taken < e->nextSlotNs_) {
            // That slot already has its frame.
            verdict = GST_PAD_PROBE_DROP;
        } else {
            // Half a slot on: the rate's own grid (30000/1001) is not whole nanoseconds.
            e->nextSlotNs_ = taken + slot / 2;
            if (taken != static_cast<int64_t>(stamped)) {
                buffer = gst_buffer_make_writable(buffer);
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
                guint64 position = 0;
                if (gst_segment_position_from_running_time_full(segment, GST_FORMAT_TIME, taken, &position) == 1)
                    GST_BUFFER_PTS(buffer) = position;
                GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
            }
        }
    }
    gst_event_unref(event);
    return verdict;
}

GstPadProbeReturn CaptureEngine::OnDrawProbe(GstPad*, GstPadProbeInfo* info, gpointer self) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    static_cast<CaptureEngine*>(self)->DrawOverlay(buffer);
    return GST_PAD_PROBE_OK;
}

void CaptureEngine::DrawOverlay(GstBuffer* buffer) {
    Virtual kind;
    std::string title, clock;
    int32_t rate, width, height;
    {
        std::lock_guard o(overlayLock_);
        kind = overlayKind_;
        title = tunerLabel_;
        rate = overlayRate_;
        width = overlayWidth_;
        height = overlayHeight_;
    }
    GstVideoInfo info;
    if (!gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height)) return;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) return;
    auto* y = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int32_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int32_t scale = std::max(1, height / 120);
    const int64_t pts = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 100) : 0;
    const int32_t line = 10 * scale;
    switch (kind) {
    case Virtual::Tuner:
        clock = TimeCode(pts, rate);
        break;
    case Virtual::Dv: {
        static const char* const modes[] = {"", "PLAY", "", "STOP", "FF", "REW"};
        const int32_t mode = dv_.Mode();
        title = std::string("DV ") + (mode >= 1 && mode <= 5 ? modes[mode] : "");
        clock = TimeCode(dv_.PositionMs() * 10'000, 25000);
        break;
    }
    default:
        title = "KESTRO CAM";
        clock = TimeCode(pts, rate);
        break;
    }
    DrawLabel(y, stride, width, height, 2 * scale, 2 * scale, title, scale);
    DrawLabel(y, stride, width, height, 2 * scale, 2 * scale + line, clock, scale);
    gst_video_frame_unmap(&frame);
}

// --- DV and tuner -----------------------------------------------------------------

int32_t CaptureEngine::GetDroppedFrames() { return droppedFrames_.load(); }

bool CaptureEngine::HasDVTransport() {
    std::lock_guard g(lock_);
    return videoIndex_ >= 0 && videoDevices_[videoIndex_].kind == Virtual::Dv;
}

int32_t CaptureEngine::GetDVTime() { return HasDVTransport() ? dv_.Seconds() : 0; }

bool CaptureEngine::DVCommand(DVTransportCommand command) {
    return HasDVTransport() && dv_.Command(static_cast<int32_t>(command));
}

int32_t CaptureEngine::GetDVMode() { return HasDVTransport() ? dv_.Mode() : 0; }

bool CaptureEngine::HasTVTuner() {
    std::lock_guard g(lock_);
    return videoIndex_ >= 0 && videoDevices_[videoIndex_].kind == Virtual::Tuner;
}

int32_t CaptureEngine::GetTVStandards() { return HasTVTuner() ? VirtualTuner::SupportedStandards() : 0; }

bool CaptureEngine::SetCountryCode(int32_t code) {
    if (!HasTVTuner() || code <= 0) return false;
    std::lock_guard g(lock_);
    // The picture size and rate follow at the next BuildGraph.
    tuner_.SetCountry(code);
    return true;
}

int32_t CaptureEngine::GetCountryCode() {
    std::lock_guard g(lock_);
    return tuner_.Country();
}

int32_t CaptureEngine::GetInputCount() { return HasTVTuner() ? VirtualTuner::kInputCount : 0; }

const char* CaptureEngine::GetInputName(int32_t index) {
    return HasTVTuner() ? VirtualTuner::InputName(index) : nullptr;
}

int32_t CaptureEngine::GetInput() {
    std::lock_guard g(lock_);
    return tuner_.Input();
}

void CaptureEngine::ApplyTunerPicture() {
    {
        std::lock_guard o(overlayLock_);
        tunerLabel_ = tuner_.Label();
    }
    if (virtualSource_ && videoIndex_ >= 0 && videoDevices_[videoIndex_].kind == Virtual::Tuner)
        g_object_set(virtualSource_, "pattern", tuner_.Pattern(), nullptr);
}

bool CaptureEngine::SetInput(int32_t index) {
    if (!HasTVTuner()) return false;
    std::lock_guard g(lock_);
    if (!tuner_.SetInput(index)) return false;
    ApplyTunerPicture();
    return true;
}

bool CaptureEngine::GetCable(bool* cable) {
    if (!cable) return false;
    std::lock_guard g(lock_);
    *cable = tuner_.Cable();
    return true;
}

bool CaptureEngine::SetCable(bool cable) {
    if (!HasTVTuner()) return false;
    std::lock_guard g(lock_);
    tuner_.SetCable(cable);
    ApplyTunerPicture();
    return true;
}

int32_t CaptureEngine::GetChannel() {
    std::lock_guard g(lock_);
    return tuner_.Channel();
}

bool CaptureEngine::SetChannel(int32_t channel) {
    if (!HasTVTuner()) return false;
    std::lock_guard g(lock_);
    if (!tuner_.SetChannel(channel)) return false;
    ApplyTunerPicture();
    return true;
}

bool CaptureEngine::GetChannelRange(int32_t* lowest, int32_t* highest) {
    if (!lowest || !highest || !HasTVTuner()) return false;
    std::lock_guard g(lock_);
    tuner_.ChannelRange(lowest, highest);
    return true;
}

int32_t CaptureEngine::ScanChannels(ChannelScanCallback callback, void* context) {
    int32_t lo = 0, hi = -1;
    if (!GetChannelRange(&lo, &hi)) return 0;
    const int32_t before = GetChannel();
    int32_t found = 0;
    for (int32_t ch = lo; ch <= hi; ++ch) {
        bool station;
        {
            std::lock_guard g(lock_);
            tuner_.SetChannel(ch);
            ApplyTunerPicture();
            station = tuner_.IsStation(ch);
        }
        if (station) ++found;
        if (callback && !callback(0, context, !station)) break;
    }
    SetChannel(before);
    return found;
}

// --- preview, snapshots, pages ------------------------------------------------------

bool CaptureEngine::EnablePreview(bool enable) {
    previewEnabled_ = enable;
    return true;
}

bool CaptureEngine::Snapshot(const char* path) {
    if (!path || !*path) return false;
    std::lock_guard g(snapshotLock_);
    if (lastPicture_.empty()) return false;
    return WriteBmp24(path, lastPicture_.data(), lastWidth_, lastHeight_, lastStride_);
}

namespace {
struct CameraPicture {
    const char* name;
    int32_t pattern;
};
constexpr CameraPicture kCameraPictures[] = {
    {"Moving ball", 18}, {"Colour bars", 0}, {"Pinwheel", 16}, {"Checkers", 10}, {"Snow", 1}};
}  // namespace

bool CaptureEngine::HasPropertyPage(PropertyPageIndex page) {
    if (!CanShowPages()) return false;
    std::lock_guard g(lock_);
    const Virtual video = videoIndex_ >= 0 ? videoDevices_[videoIndex_].kind : Virtual::None;
    switch (page) {
    case PropertyPageIndex::VideoDevice: return video == Virtual::Camera;
    case PropertyPageIndex::VideoFormat: return videoIndex_ >= 0 && !capturing_;
    case PropertyPageIndex::AudioDevice: return audioIndex_ >= 0 && audioDevices_[audioIndex_].kind == Virtual::Tone;
    case PropertyPageIndex::Crossbar:
    case PropertyPageIndex::TVTuner: return video == Virtual::Tuner;
    }
    return false;
}

bool CaptureEngine::ApplyVideoMode(int32_t index) {
    bool rebuild, wasPreviewing;
    {
        std::lock_guard g(lock_);
        if (capturing_) return false;
        modeIndex_ = index;
        rebuild = graph_ != nullptr;
        wasPreviewing = previewing_;
    }
    // The graph follows at once; the video window asks the renderer for the new size.
    if (rebuild && !BuildGraph()) return false;
    if (wasPreviewing) return StartPreview();
    return true;
}

bool CaptureEngine::ShowPropertyPage(PropertyPageIndex page) {
    if (!HasPropertyPage(page)) {
        std::fprintf(stderr, "capture engine: property page %d is not available\n", static_cast<int>(page));
        return false;
    }
    switch (page) {
    case PropertyPageIndex::VideoDevice: {
        std::vector<std::string> names;
        int32_t current = 0;
        for (size_t i = 0; i < std::size(kCameraPictures); ++i) {
            names.push_back(kCameraPictures[i].name);
            if (kCameraPictures[i].pattern == cameraPattern_) current = static_cast<int32_t>(i);
        }
        const int32_t chosen = RunChoicePage("Video Device", "Picture", "PictureBox", names, current);
        if (chosen < 0) return false;
        std::lock_guard g(lock_);
        cameraPattern_ = kCameraPictures[chosen].pattern;
        if (virtualSource_) g_object_set(virtualSource_, "pattern", cameraPattern_, nullptr);
        return true;
    }
    case PropertyPageIndex::VideoFormat: {
        std::vector<std::string> names;
        int32_t current;
        {
            std::lock_guard g(lock_);
            for (const VideoMode& m : VideoModes()) {
                static const char* const formats[] = {"RGB24", "RGB32", "YUY2", "YV12"};
                char text[96];
                std::snprintf(text, sizeof text, "%s %d x %d, %.3f fps", formats[static_cast<int>(m.format)],
                              m.width, m.height, m.FrameRate() / 1000.0);
                names.push_back(text);
            }
            current = std::clamp<int32_t>(modeIndex_, 0, static_cast<int32_t>(names.size()) - 1);
        }
        const int32_t chosen = RunChoicePage("Video Format", "Format", "FormatBox", names, current);
        return chosen >= 0 && ApplyVideoMode(chosen);
    }
    case PropertyPageIndex::AudioDevice: {
        double frequency;
        {
            std::lock_guard g(lock_);
            frequency = toneFrequency_;
        }
        if (!RunTonePage(&frequency)) return false;
        std::lock_guard g(lock_);
        toneFrequency_ = frequency;
        if (toneSource_) g_object_set(toneSource_, "freq", frequency, nullptr);
        return true;
    }
    case PropertyPageIndex::Crossbar: {
        std::vector<std::string> names;
        for (int32_t i = 0; i < VirtualTuner::kInputCount; ++i) names.push_back(VirtualTuner::InputName(i));
        const int32_t chosen = RunChoicePage("Crossbar", "Input", "InputBox", names, GetInput());
        return chosen >= 0 && SetInput(chosen);
    }
    case PropertyPageIndex::TVTuner: {
        TunerPageValues v;
        v.channel = GetChannel();
        GetCable(&v.cable);
        GetChannelRange(&v.lowest, &v.highest);
        v.country = GetCountryCode();
        if (!RunTunerPage(&v)) return false;
        SetCable(v.cable);
        SetCountryCode(v.country);  // the rate follows at the next opening
        return SetChannel(v.channel);
    }
    }
    return false;
}

I_QXUNKNOWN* CreateCaptureEngine() { return QxPerQueryFactory<CaptureEngine>(); }

}  // namespace kx::capture
