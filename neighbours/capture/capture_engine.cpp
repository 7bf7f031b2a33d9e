// The capture engine: its devices, the formats they offer, and the component
// itself. The graph, the capture and preview branches, the tuner, the DV
// transport and the property pages each have a capture_engine_*.cpp of their own.
#include "neighbours/capture/capture_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestro/ids.h"
#include "neighbours/capture/capture_engine_shared.h"

namespace kx::capture {

namespace {

// Clears the whole field, then copies at most KX_TEXT_FIELD - 1 characters plus the terminator, so
// a long name is cut short rather than overrunning. The result is true only when the full text
// fitted, i.e. its length is below the field size.
bool SetText(char (&field)[KX_TEXT_FIELD], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::snprintf(field, sizeof field, "%s", text.c_str());
    return text.size() < sizeof field;
}

// Any value outside the four named formats falls back to the YUY2 subtype.
KXGUID SubtypeOf(SourcePixelFormat f) {
    switch (f) {
    case SourcePixelFormat::RGB24: return kx::subtype::RGB24;
    case SourcePixelFormat::RGB32: return kx::subtype::RGB32;
    case SourcePixelFormat::YUY2: return kx::subtype::YUY2;
    case SourcePixelFormat::YV12: return kx::subtype::YV12;
    }
    return kx::subtype::YUY2;
}

// Average bits per pixel. For YV12, 8 bits of luma plus two quarter-resolution chroma planes give
// 12. An unknown format gives 0.
int32_t BitCount(SourcePixelFormat f) {
    switch (f) {
    case SourcePixelFormat::RGB24: return 24;
    case SourcePixelFormat::RGB32: return 32;
    case SourcePixelFormat::YUY2: return 16;
    case SourcePixelFormat::YV12: return 12;
    }
    return 0;
}

// ModesOf repeats this order for every frame size, so a flat mode index is sizeIndex * 4 +
// formatIndex. For the virtual camera, index 1 is 640x480 RGB24 and index 4 is 320x240 YUY2.
constexpr SourcePixelFormat kFormats[] = {SourcePixelFormat::YUY2, SourcePixelFormat::RGB24,
                                          SourcePixelFormat::RGB32, SourcePixelFormat::YV12};

// The field order a device's caps announce. Interleaved pictures without a
// stated order are taken as top field first, the order most cards deliver.
int32_t FieldOrderOf(const GstStructure* s) {
    // Returns 0 for progressive, 1 for top field first and 2 for bottom field first. A missing
    // mode counts as progressive, and so does any mode other than interleaved or mixed.
    const char* mode = gst_structure_get_string(s, "interlace-mode");
    if (!mode || std::strcmp(mode, "progressive") == 0) return 0;
    if (std::strcmp(mode, "interleaved") != 0 && std::strcmp(mode, "mixed") != 0) return 0;
    const char* order = gst_structure_get_string(s, "field-order");
    return order && std::strcmp(order, "bottom-field-first") == 0 ? 2 : 1;
}

// --- list objects ----------------------------------------------------------

class InputList final : public AudioInputList {
public:
    // The list owns its names and frees itself through Release. Its destructor is private, so it
    // can only live on the heap and die through Release.
    explicit InputList(std::vector<std::string> names) : names_(std::move(names)) {}
    void Release() override { delete this; }
    int32_t GetCount() override { return static_cast<int32_t>(names_.size()); }
    // `out` must have room for GetCount fields. Each name is truncated by SetText if it is too
    // long.
    void GetNames(char (*out)[KX_TEXT_FIELD]) override {
        if (!out) return;
        for (size_t i = 0; i < names_.size(); ++i) SetText(out[i], names_[i]);
    }
    int32_t GetSelected() override { return selected_; }
    // An out-of-range index is refused and leaves the previous choice in place. The choice starts
    // at 0.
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
    // Copies the modes into fixed entries once, so later changes to the engine do not affect this
    // list. GetCurrent indexes entries_ with `current` unchecked, so the caller must pass a valid
    // index; GetVideoFormats clamps it. imageBytes stays 0 when MakeFrameLayout rejects the size.
    // The aspect ratio is always 4:3, whatever the width and height.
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
    // `out` must hold GetCount entries.
    void GetAll(DeviceVideoFormatEntry* out) override {
        if (out) std::copy(entries_.begin(), entries_.end(), out);
    }
    void GetCurrent(DeviceVideoFormat* out) override {
        if (!out || entries_.empty()) return;
        const DeviceVideoFormatEntry& e = entries_[current_];
        *out = DeviceVideoFormat{e.subtype, e.width, e.height, e.frameRate};
    }
    int32_t GetCurrentIndex() override { return current_; }
    // Writes at most KX_TEXT_FIELD bytes. An unknown subtype returns false and leaves the buffer
    // untouched.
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

// A single fixed format built from kChannels, kSampleRate and kBits. Bytes per second are rate *
// channels * bits / 8, and the block is channels * bits / 8 bytes. For example, 48000 Hz, 2
// channels and 16 bits would give 192000 and 4.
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

// The rate in thousandths of a frame per second, rounded to nearest by adding half the
// denominator. 30000/1001 gives (30000000 + 500) / 1001 = 29970, and 25/1 gives 25000. A
// denominator of zero or less gives 0.
int32_t VideoMode::FrameRate() const {
    return rateDen > 0 ? static_cast<int32_t>((static_cast<int64_t>(rateNum) * 1000 + rateDen / 2) / rateDen) : 0;
}

// --- devices and their formats ---------------------------------------------------

CaptureEngine::CaptureEngine() : renderer_(new CaptureRenderer()) {}

// Devices are closed before their GStreamer references are dropped. The grabber may never have
// been made, but the renderer always exists from the constructor.
CaptureEngine::~CaptureEngine() {
    CloseDevices();
    ReleaseDevices();
    if (grabber_) grabber_->Release();
    renderer_->Release();
}

// If GStreamer cannot start, no device is listed and the engine reports failure.
bool CaptureEngine::Init() {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
    EnumerateDevices();
    return true;
}

// The virtual devices are added first, so they always take video indexes 0 to 2 and audio index 0.
// Setting the variable to any value stops here and skips the hardware scan.
void CaptureEngine::EnumerateDevices() {
    videoDevices_.push_back({kVirtualCameraName, Virtual::Camera, VideoDeviceKind::Camera, nullptr});
    videoDevices_.push_back({kVirtualTunerName, Virtual::Tuner, VideoDeviceKind::TVTuner, nullptr});
    videoDevices_.push_back({kVirtualDvName, Virtual::Dv, VideoDeviceKind::DVCamcorder, nullptr});
    audioDevices_.push_back({kVirtualToneName, Virtual::Tone, VideoDeviceKind::Camera, nullptr});
    if (std::getenv(kVirtualOnlyVariable)) return;

    // The monitor only reports sources that can produce raw video or raw audio. add_filter does
    // not take over the caps, so they are unreffed right after.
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
            // A device that does not have the Video/Source class is listed as audio.
            auto& list = isVideo ? videoDevices_ : audioDevices_;
            // Names tell devices apart, so equal names get a number.
            std::string unique = name;
            // Repeated names get " #2", " #3" and so on. Two "USB Camera" devices become "USB
            // Camera" and "USB Camera #2".
            for (int n = 2; std::any_of(list.begin(), list.end(), [&](const Device& x) { return x.name == unique; }); ++n)
                unique = name + " #" + std::to_string(n);
            // Each kept device holds its own reference, because g_list_free_full below drops the
            // list's references.
            list.push_back({unique, Virtual::None, VideoDeviceKind::Camera, GST_DEVICE(gst_object_ref(d))});
        }
        g_list_free_full(devices, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
}

// Virtual devices carry no GstDevice, so only hardware entries are unreffed.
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

// `entries` must hold GetVideoDeviceCount elements.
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

// Compares only the first KX_TEXT_FIELD - 1 characters, which matches the truncated copy that
// SetText handed out. Names that agree that far resolve to the first such device. Callers hold
// lock_.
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

// The tone device offers one input named "Tone", and every other device offers "Default". The
// caller frees the list with Release.
AudioInputList* CaptureEngine::GetAudioInputs(const AudioDeviceEntry* entry) {
    std::lock_guard g(lock_);
    const Device* d = entry ? FindAudio(entry->name) : nullptr;
    if (!d) return nullptr;
    if (d->kind == Virtual::Tone) return new InputList({"Tone"});
    return new InputList({"Default"});
}

// The index comes from the pointer's offset in videoDevices_.
bool CaptureEngine::SelectVideoDevice(const VideoDeviceEntry* entry) {
    std::lock_guard g(lock_);
    const Device* d = entry ? FindVideo(entry->name) : nullptr;
    if (!d) return false;
    const int32_t index = static_cast<int32_t>(d - videoDevices_.data());
    // A different device has a different mode list, so the format choice restarts at 0. Selecting
    // the same device again keeps it.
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
    // A negative index means no video device has been chosen yet. Callers hold lock_.
    if (videoIndex_ < 0) return {};
    return ModesOf(videoDevices_[videoIndex_]);
}

std::vector<VideoMode> CaptureEngine::ModesOf(const Device& d) const {
    struct Size {
        int32_t w, h, num, den, fieldOrder;
    };
    std::vector<Size> sizes;
    // Every case fills `sizes`, and each size is then crossed with the four kFormats. The fifth
    // member is the field order, coded as in FieldOrderOf.
    switch (d.kind) {
    case Virtual::Camera:
        sizes = {{640, 480, 25, 1, 0}, {320, 240, 25, 1, 0}, {720, 576, 25, 1, 0}, {720, 480, 30000, 1001, 0}};
        break;
    case Virtual::Tuner:
        // Broadcast television: interlaced, top field first. The half-height
        // sizes hold one field each and are progressive.
        if (CountryUsesNtscRate(tuner_.Country()))
            sizes = {{720, 480, 30000, 1001, 1}, {352, 240, 30000, 1001, 0}};
        else
            sizes = {{720, 576, 25, 1, 1}, {352, 288, 25, 1, 0}};
        break;
    case Virtual::Dv:
        sizes = {{720, 576, 25, 1, 2}};  // DV is bottom field first
        break;
    default:
        if (d.device) {
            if (GstCaps* caps = gst_device_get_caps(d.device)) {
                // Takes at most 6 distinct sizes. Structures whose width or height is a range
                // rather than a single integer fail gst_structure_get_int and are skipped.
                for (guint i = 0; i < gst_caps_get_size(caps) && sizes.size() < 6; ++i) {
                    GstStructure* s = gst_caps_get_structure(caps, i);
                    int w = 0, h = 0, num = 0, den = 0;
                    if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h)) continue;
                    // A missing, ranged or non-positive frame rate becomes 25/1.
                    if (!gst_structure_get_fraction(s, "framerate", &num, &den) || num <= 0 || den <= 0) {
                        num = 25;
                        den = 1;
                    }
                    // Width and height are rounded down to even numbers, so 641x481 becomes
                    // 640x480 and the chroma-subsampled formats get whole sample pairs. A size
                    // that reaches 0 is dropped.
                    w &= ~1;
                    h &= ~1;
                    if (w <= 0 || h <= 0) continue;
                    // When a size repeats, the rate and field order of its first structure are
                    // kept.
                    if (std::none_of(sizes.begin(), sizes.end(), [&](const Size& x) { return x.w == w && x.h == h; }))
                        sizes.push_back({w, h, num, den, FieldOrderOf(s)});
                }
                gst_caps_unref(caps);
            }
        }
        // A device with no usable caps still offers 640x480 at 25 fps.
        if (sizes.empty()) sizes = {{640, 480, 25, 1, 0}};
        break;
    }
    std::vector<VideoMode> modes;
    for (const Size& s : sizes)
        for (SourcePixelFormat f : kFormats) modes.push_back({f, s.w, s.h, s.num, s.den, s.fieldOrder});
    return modes;
}

bool CaptureEngine::CurrentMode(VideoMode* mode) const {
    const std::vector<VideoMode> modes = VideoModes();
    if (modes.empty()) return false;
    *mode = modes[std::clamp<int32_t>(modeIndex_, 0, static_cast<int32_t>(modes.size()) - 1)];
    return true;
}

// `index` counts into the flat size-by-format list that GetVideoFormats reports.
bool CaptureEngine::SelectVideoFormat(int32_t index) {
    std::lock_guard g(lock_);
    const auto modes = VideoModes();
    if (index < 0 || index >= static_cast<int32_t>(modes.size())) return false;
    modeIndex_ = index;
    return true;
}

// Returns null when no video device is selected. The caller frees the list with Release.
DeviceVideoFormatList* CaptureEngine::GetVideoFormats() {
    std::lock_guard g(lock_);
    const auto modes = VideoModes();
    if (modes.empty()) return nullptr;
    return new VideoFormatList(modes, std::clamp<int32_t>(modeIndex_, 0, static_cast<int32_t>(modes.size()) - 1));
}

DeviceAudioFormatList* CaptureEngine::GetAudioFormats() {
    std::lock_guard g(lock_);
    // Every audio device reports the same fixed format.
    if (audioIndex_ < 0) return nullptr;
    return new AudioFormatList();
}

// The caller receives its own reference and must release it.
I_CAPTURERENDERER* CaptureEngine::GetVideoWindow() {
    renderer_->AddRef();
    return renderer_;
}

I_QXUNKNOWN* CreateCaptureEngine() { return QxPerQueryFactory<CaptureEngine>(); }

}  // namespace kx::capture
