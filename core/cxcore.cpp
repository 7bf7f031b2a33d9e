// CXCore: devices, tuner, DV and preview.
#include "core/cxcore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/qxhost.h"
#include "platform/win32.h"

namespace kx::host {

namespace {

// calloc zero-fills. A count of 0 still allocates one element, so a null result means only that
// memory ran out; allocZeroed<T>(0) returns room for one T.
template <class T>
T* allocZeroed(size_t count) {
    return static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
}

// Copies a name that may come without a terminator within 260 bytes.
void copyName(char* dest, const char* src) {
    // A null source gives an empty name.
    if (!src) {
        dest[0] = '\0';
        return;
    }
    // strnlen stops after KX_TEXT_FIELD - 1 bytes, so a longer or unterminated name is cut there
    // and its terminator lands in the last byte; dest must hold KX_TEXT_FIELD bytes.
    size_t n = strnlen(src, KX_TEXT_FIELD - 1);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

}  // namespace

I_QXUNKNOWN* CreateXCore() { return QxPerQueryFactory<CXCore>(); }

CXCore::CXCore() = default;

// Recording and preview are stopped while the engine still exists, and the video window is
// detached before the engine closes its devices. The engine, which the earlier steps call, is
// released after everything else that uses it.
CXCore::~CXCore() {
    if (engine_) {
        StopRecording(0, false);
        StopPreview();
    }
    if (videoWindow_) videoWindow_->Detach();
    if (engine_) engine_->CloseDevices();
    ReleaseLists();
    std::free(captureFormat_);
    std::free(videoFormats_);
    std::free(audioFormats_);
    std::free(currentVideoFormat_);
    std::free(currentAudioFormat_);
    std::free(audioInputNames_);
    std::free(videoDevices_);
    std::free(audioDevices_);
    ReleaseRecordingComponents();
    if (ifoWriter_) ifoWriter_->Release();
    if (videoWindow_) videoWindow_->Release();
    if (engine_) engine_->Release();
    FreeSplitState();
}

// Each pointer is nulled after its release, so a second call, for example from the destructor
// after OpenDevices, releases nothing twice.
void CXCore::ReleaseLists() {
    if (audioInputList_) audioInputList_->Release();
    if (audioFormatList_) audioFormatList_->Release();
    if (videoFormatList_) videoFormatList_->Release();
    audioInputList_ = nullptr;
    audioFormatList_ = nullptr;
    videoFormatList_ = nullptr;
}

// Any state from Initialised up returns true without creating anything again. A zero from
// RegisterWindowMessageA, a missing component or a failed allocation returns false and leaves
// state_ at Created.
bool CXCore::Init() {
    if (state_ >= XCoreState::Initialised) return true;
    updateMessage_ = win::RegisterWindowMessageA("Update MainUI");
    progressMessage_ = win::RegisterWindowMessageA("Update Cent");
    if (updateMessage_ == 0 || progressMessage_ == 0) return false;
    videoWindow_ = static_cast<I_VIDEOWINDOW*>(CreateComponent(kx::id::VideoWindow));
    engine_ = static_cast<I_XCAPTURE*>(CreateComponent(kx::id::CaptureEngine));
    if (!videoWindow_ || !engine_) return false;
    pipeline_ = nullptr;
    splitter_ = nullptr;
    ifoWriter_ = nullptr;
    // OpenDevices refuses to run without these three buffers, and it fills them.
    captureFormat_ = allocZeroed<CaptureFormat>(1);
    currentVideoFormat_ = allocZeroed<DeviceVideoFormat>(1);
    currentAudioFormat_ = allocZeroed<DeviceAudioFormat>(1);
    if (!captureFormat_ || !currentVideoFormat_ || !currentAudioFormat_) return false;
    state_ = XCoreState::Initialised;
    return true;
}

bool CXCore::Test() {
    std::puts("class CXCore test.");
    std::fflush(stdout);
    return true;
}

bool CXCore::SetOwnerWindow(HWND owner) {
    // A zero handle is refused and the previous owner window is kept.
    if (owner == 0) return false;
    ownerWindow_ = owner;
    return true;
}

bool CXCore::SetProgressWindow(HWND window) {
    progressWindow_ = window;
    return true;
}

bool CXCore::SetScanEnabled(bool enabled) {
    scanEnabled_ = enabled;
    return true;
}

bool CXCore::SetPreviewEnabled(bool enabled) {
    previewWhileRecording_ = enabled;
    return true;
}

bool CXCore::SetVideoDeviceIndex(int32_t index) {
    videoDeviceIndex_ = index;
    return true;
}

bool CXCore::SetAudioDeviceIndex(int32_t index) {
    audioDeviceIndex_ = index;
    return true;
}

// DV commands need a running preview and an engine that reports a DV transport.
bool CXCore::DVCommand(DVTransportCommand command) {
    if (state_ < XCoreState::Previewing || !engine_ || !engine_->HasDVTransport()) return false;
    engine_->DVCommand(command);
    return true;
}

// The tuner methods' shared guard returns false from the enclosing method unless the devices are
// open and the engine has a TV tuner. It is undefined after GetCountryCode.
#define KX_TUNER_GATE()                                                                   \
    if (state_ < XCoreState::DevicesOpen || !engine_ || !engine_->HasTVTuner()) return false

bool CXCore::SetCountryCode(int32_t code) {
    KX_TUNER_GATE();
    engine_->SetCountryCode(code);
    return true;
}

bool CXCore::SetTVStandard(int32_t) {
    // The engine has no operation that takes the standard: it follows the country.
    KX_TUNER_GATE();
    return true;
}

bool CXCore::SetTunerInput(int32_t input, bool cable) {
    KX_TUNER_GATE();
    engine_->SetInput(input);
    engine_->SetCable(cable);
    return true;
}

bool CXCore::SetChannel(int32_t channel) {
    KX_TUNER_GATE();
    engine_->SetChannel(channel);
    return true;
}

HWND CXCore::GetOwnerWindow() { return ownerWindow_; }

HWND CXCore::GetVideoWindowHandle() { return videoWindow_ ? videoWindow_->GetWindowHandle() : 0; }

UINT CXCore::GetUpdateUIMessage() { return updateMessage_; }

HWND CXCore::GetProgressWindow() { return progressWindow_; }

UINT CXCore::GetProgressMessage() { return progressMessage_; }

XCoreState CXCore::GetState() { return state_; }

bool CXCore::IsScanEnabled() { return scanEnabled_; }

// A null pointer only skips the write; the result is still true.
bool CXCore::GetPreviewEnabled(bool* enabled) {
    if (enabled) *enabled = previewWhileRecording_;
    return true;
}

int32_t CXCore::GetVideoDeviceIndex() { return videoDeviceIndex_; }

// The list handed out is the core's own array. OpenDevices frees and refills it, so a caller must
// neither free it nor keep it across that call.
bool CXCore::GetVideoDevices(int32_t* count, VideoDeviceEntry** list) {
    if (state_ < XCoreState::DevicesOpen) return false;
    if (count) *count = videoDeviceCount_;
    if (list) *list = videoDevices_;
    return true;
}

bool CXCore::HasPropertyPage(PropertyPageIndex page) {
    if (state_ < XCoreState::Previewing || !engine_) return false;
    return engine_->HasPropertyPage(page);
}

void CXCore::ShowPropertyPage(PropertyPageIndex page) {
    if (state_ < XCoreState::Previewing || !engine_) return;
    engine_->ShowPropertyPage(page);
}

int32_t CXCore::GetAudioDeviceIndex() { return audioDeviceIndex_; }

bool CXCore::GetAudioDevices(int32_t* count, AudioDeviceEntry** list) {
    if (state_ < XCoreState::DevicesOpen) return false;
    if (count) *count = audioDeviceCount_;
    if (list) *list = audioDevices_;
    return true;
}

// The engine's DV time is read only while previewing with a DV transport; GetDVTime answers
// through this method.
bool CXCore::GetDVState(int32_t* value) {
    if (state_ < XCoreState::Previewing || !engine_ || !engine_->HasDVTransport()) return false;
    int32_t seconds = engine_->GetDVTime();
    if (value) *value = seconds;
    return true;
}

bool CXCore::GetDVTime(int32_t* seconds) { return GetDVState(seconds); }

bool CXCore::GetTunerInputs(int32_t* count, int32_t* current, bool* cable) {
    KX_TUNER_GATE();
    int32_t n = engine_->GetInputCount();
    int32_t input = engine_->GetInput();
    bool isCable = false;
    engine_->GetCable(&isCable);
    if (count) *count = n;
    if (current) *current = input;
    if (cable) *cable = isCable;
    return true;
}

// At most `maximum` names are copied and null slots are skipped; each slot must hold KX_TEXT_FIELD
// bytes. The result is true even when fewer names than inputs were written.
bool CXCore::GetTunerInputNames(char** names, uint32_t maximum) {
    if (state_ < XCoreState::DevicesOpen || !names) return false;
    if (!engine_ || !engine_->HasTVTuner()) return false;
    int32_t count = engine_->GetInputCount();
    for (int32_t i = 0; i < count && static_cast<uint32_t>(i) < maximum; ++i) {
        if (names[i]) copyName(names[i], engine_->GetInputName(i));
    }
    return true;
}

bool CXCore::GetTVStandards(int32_t* mask) {
    KX_TUNER_GATE();
    int32_t value = engine_->GetTVStandards();
    if (mask) *mask = value;
    return true;
}

bool CXCore::GetCountryCode(int32_t* code) {
    KX_TUNER_GATE();
    int32_t value = engine_->GetCountryCode();
    if (code) *code = value;
    return true;
}

#undef KX_TUNER_GATE

// Unlike the other tuner getters, this one checks neither the state nor the tuner, only that the
// engine exists.
bool CXCore::GetChannel(int32_t* channel) {
    if (!engine_) return false;
    int32_t value = engine_->GetChannel();
    if (channel) *channel = value;
    return true;
}

// Runs from Initialised or DevicesOpen, so ReopenDevices can call it again. It selects the video
// device, then the audio device and its inputs, builds the graph, and reads the video formats
// (required) and audio formats (optional). A failure part way returns false with state_ unchanged.
bool CXCore::OpenDevices() {
    if ((state_ != XCoreState::Initialised && state_ != XCoreState::DevicesOpen) || !captureFormat_ ||
        !currentVideoFormat_ || !currentAudioFormat_ || !engine_)
        return false;

    // Video devices. A count of 0 leaves an empty list: nothing to select.
    int32_t count = engine_->GetVideoDeviceCount();
    // A negative count from the engine is treated as no devices.
    if (count < 0) count = 0;
    std::free(videoDevices_);
    videoDevices_ = nullptr;
    videoDeviceCount_ = 0;
    if (count > 0) {
        videoDevices_ = allocZeroed<VideoDeviceEntry>(count);
        if (!videoDevices_) return false;
        videoDeviceCount_ = count;
        engine_->GetVideoDevices(videoDevices_);
        // The last byte of each name is forced to a terminator, so a full-length name from the
        // engine still reads as a string.
        for (int32_t i = 0; i < count; ++i) videoDevices_[i].name[KX_TEXT_FIELD - 1] = '\0';
        // A saved index out of range falls back to the first device: index 3 with two devices
        // selects device 0.
        if (videoDeviceIndex_ < 0 || videoDeviceIndex_ >= count) videoDeviceIndex_ = 0;
        if (!engine_->SelectVideoDevice(&videoDevices_[videoDeviceIndex_])) return false;
    }

    // Audio devices and the chosen device's inputs.
    count = engine_->GetAudioDeviceCount();
    if (count < 0) count = 0;
    std::free(audioDevices_);
    audioDevices_ = nullptr;
    audioDeviceCount_ = 0;
    // With no audio device the stored input names are dropped as well.
    if (count == 0) {
        std::free(audioInputNames_);
        audioInputNames_ = nullptr;
        audioInputCount_ = 0;
    }
    if (count > 0) {
        audioDevices_ = allocZeroed<AudioDeviceEntry>(count);
        if (!audioDevices_) return false;
        audioDeviceCount_ = count;
        engine_->GetAudioDevices(audioDevices_);
        for (int32_t i = 0; i < count; ++i) audioDevices_[i].name[KX_TEXT_FIELD - 1] = '\0';
        if (audioDeviceIndex_ < 0 || audioDeviceIndex_ >= count) audioDeviceIndex_ = 0;
        if (!engine_->SelectAudioDevice(&audioDevices_[audioDeviceIndex_])) return false;
        if (audioInputList_) audioInputList_->Release();
        audioInputList_ = engine_->GetAudioInputs(&audioDevices_[audioDeviceIndex_]);
        if (audioInputList_) {
            int32_t inputs = audioInputList_->GetCount();
            if (inputs < 0) inputs = 0;
            std::free(audioInputNames_);
            audioInputNames_ = nullptr;
            audioInputCount_ = 0;
            if (inputs > 0) {
                // This is one zeroed block of `inputs` rows of KX_TEXT_FIELD bytes each, one row
                // per input name.
                audioInputNames_ =
                    static_cast<char (*)[KX_TEXT_FIELD]>(std::calloc(inputs, KX_TEXT_FIELD));
                if (!audioInputNames_) return false;
                audioInputCount_ = inputs;
                audioInputList_->GetNames(audioInputNames_);
                for (int32_t i = 0; i < inputs; ++i) audioInputNames_[i][KX_TEXT_FIELD - 1] = '\0';
            }
            // The chosen input goes back to the first one whenever the input list is read again.
            audioInputIndex_ = 0;
        }
    }

    // The format lists are read only after the graph is built.
    if (!engine_->BuildGraph()) return false;

    if (videoFormatList_) videoFormatList_->Release();
    videoFormatList_ = engine_->GetVideoFormats();
    // The video format list is required, while a missing audio list is skipped.
    if (!videoFormatList_) return false;
    int32_t formats = videoFormatList_->GetCount();
    if (formats < 0) formats = 0;
    std::free(videoFormats_);
    // With 0 formats allocZeroed still returns one element; the count becomes 0 only if the
    // allocation failed.
    videoFormats_ = allocZeroed<DeviceVideoFormatEntry>(formats);
    videoFormatCount_ = videoFormats_ ? formats : 0;
    if (videoFormats_ && formats > 0) videoFormatList_->GetAll(videoFormats_);
    // StartPreview sizes the video window from the current format written here.
    videoFormatList_->GetCurrent(currentVideoFormat_);

    if (audioFormatList_) audioFormatList_->Release();
    audioFormatList_ = engine_->GetAudioFormats();
    if (audioFormatList_) {
        formats = audioFormatList_->GetCount();
        if (formats < 0) formats = 0;
        std::free(audioFormats_);
        audioFormats_ = allocZeroed<DeviceAudioFormatEntry>(formats);
        audioFormatCount_ = audioFormats_ ? formats : 0;
        if (audioFormats_ && formats > 0) audioFormatList_->GetAll(audioFormats_);
        audioFormatList_->GetCurrent(currentAudioFormat_);
    }

    // The copied arrays stay, but the engine's lists are released, so none is held between calls.
    ReleaseLists();
    state_ = XCoreState::DevicesOpen;
    return true;
}

// Both arguments are ignored. The engine calls OnChannelScan with this core as its context, and
// the result is the count those calls reached by the time ScanChannels returns.
int32_t CXCore::ScanChannels(int32_t, int32_t) {
    scanCounter_ = 0;
    if (!engine_) return 0;
    engine_->ScanChannels(&CXCore::OnChannelScan, this);
    return scanCounter_;
}

// The scan gets false back once SetScanEnabled(false) has been called. Each call with flag false
// adds one to the count.
bool CXCore::OnChannelScan(int32_t, void* context, bool flag) {
    auto* core = static_cast<CXCore*>(context);
    if (!core || !core->IsScanEnabled()) return false;
    if (!flag) ++core->scanCounter_;
    return true;
}

// Refused from Recording up. The devices are closed and then selected again, the audio device with
// the stored input index, and OpenDevices reads the lists afresh. The preview is not restarted.
bool CXCore::ReopenDevices() {
    // Works without any sound device: only the video list is required.
    if (state_ >= XCoreState::Recording || !videoDevices_ || !engine_ || !videoWindow_)
        return false;
    StopPreview();
    videoWindow_->Detach();
    engine_->CloseDevices();
    // The devices are closed now: whatever fails below leaves them so.
    state_ = XCoreState::Initialised;
    if (videoDeviceCount_ <= 0) return false;
    if (videoDeviceIndex_ < 0 || videoDeviceIndex_ >= videoDeviceCount_) videoDeviceIndex_ = 0;
    if (!engine_->SelectVideoDevice(&videoDevices_[videoDeviceIndex_])) return false;
    if (audioDevices_ && audioDeviceCount_ > 0) {
        if (audioDeviceIndex_ < 0 || audioDeviceIndex_ >= audioDeviceCount_) audioDeviceIndex_ = 0;
        if (!engine_->SelectAudioDevice(&audioDevices_[audioDeviceIndex_])) return false;
        AudioInputList* inputs = engine_->GetAudioInputs(&audioDevices_[audioDeviceIndex_]);
        if (inputs) {
            inputs->Select(audioInputIndex_);
            inputs->Release();
        }
    }
    if (!OpenDevices()) return false;
    state_ = XCoreState::DevicesOpen;
    return true;
}

// The height argument is ignored, and the window takes the current format's size, centred over the
// given width and placed above top. For example, left 100, width 640 and a 320 x 240 format give x
// = 100 + 160 = 260, and top 200 gives y = -40, which becomes 0.
bool CXCore::StartPreview(int32_t left, int32_t top, int32_t width, int32_t) {
    if (state_ < XCoreState::DevicesOpen) return false;
    // A preview already running returns true without attaching the window again.
    if (state_ >= XCoreState::Previewing) return true;
    // No sound device is needed for a picture.
    if (!videoDevices_ || videoDeviceCount_ <= 0 || !engine_ || !videoWindow_) return false;
    int32_t w = currentVideoFormat_->width;
    int32_t h = currentVideoFormat_->height;
    int32_t x = left + (width - w) / 2;
    int32_t y = top - h;
    if (y < 0) y = 0;
    int32_t index = videoDeviceIndex_;
    if (index < 0 || index >= videoDeviceCount_) index = 0;
    I_CAPTURERENDERER* renderer = engine_->GetVideoWindow();
    if (!videoWindow_->Attach(renderer, ownerWindow_, videoDevices_[index].name, x, y, w, h))
        return false;
    engine_->StartPreview();
    state_ = XCoreState::Previewing;
    return true;
}

bool CXCore::StopPreview() {
    // When nothing is previewing there is nothing to stop, so the call returns true. Otherwise the
    // engine's preview is stopped and the splitter is released, and the state goes back to
    // DevicesOpen.
    if (state_ < XCoreState::Previewing) return true;
    if (!engine_ || !videoWindow_) return false;
    engine_->StopPreview();
    ReleaseSplitter();
    state_ = XCoreState::DevicesOpen;
    return true;
}

// A fresh video format list is fetched and stays held after the call until the next fetch or
// ReleaseLists. The name passes through a local buffer with a forced terminator, so name260 gets
// at most KX_TEXT_FIELD - 1 characters.
bool CXCore::GetFormatName(KXGUID subtype, char* name260) {
    if (!name260 || state_ < XCoreState::DevicesOpen || !engine_) return false;
    if (videoFormatList_) videoFormatList_->Release();
    videoFormatList_ = engine_->GetVideoFormats();
    if (!videoFormatList_) return false;
    char name[KX_TEXT_FIELD] = {};
    if (!videoFormatList_->GetSubtypeName(subtype, name)) return false;
    name[KX_TEXT_FIELD - 1] = '\0';
    copyName(name260, name);
    return true;
}

}  // namespace kx::host
