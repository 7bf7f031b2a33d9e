// CXCore: Kestro's recording core. Drives the capture engine and the preview
// window, and while recording the engine package's encode pipeline, output
// splitter and DVD IFO writer. One per process, user-interface thread only
// (OnPipelineProgress excepted: it runs on the engine's feeding thread).
#pragma once
#include <cstdint>
#include <string>

#include "kestro/I_DVDIFOWRITER.h"
#include "kestro/I_ENCODEPIPELINE.h"
#include "kestro/I_OUTPUTSPLITTER.h"
#include "kestro/I_VIDEOWINDOW.h"
#include "kestro/I_XCAPTURE.h"
#include "kestro/I_XCORE.h"
#include "kestro/ids.h"
#include "platform/output_lock.h"

namespace kx::host {

class CXCore : public QxPerQuery<I_XCORE> {
public:
    CXCore();
    ~CXCore() override;
    bool Init() override;

    bool Test() override;
    bool SetOwnerWindow(HWND owner) override;
    bool SetProgressWindow(HWND window) override;
    bool SetScanEnabled(bool enabled) override;
    bool SetPreviewEnabled(bool enabled) override;
    bool SetVideoDeviceIndex(int32_t index) override;
    bool SetAudioDeviceIndex(int32_t index) override;
    bool DVCommand(DVTransportCommand command) override;
    bool SetCountryCode(int32_t code) override;
    bool SetTVStandard(int32_t standard) override;
    bool SetTunerInput(int32_t input, bool cable) override;
    bool SetChannel(int32_t channel) override;
    HWND GetOwnerWindow() override;
    HWND GetVideoWindowHandle() override;
    UINT GetUpdateUIMessage() override;
    HWND GetProgressWindow() override;
    UINT GetProgressMessage() override;
    XCoreState GetState() override;
    bool IsScanEnabled() override;
    bool GetPreviewEnabled(bool* enabled) override;
    int32_t GetVideoDeviceIndex() override;
    bool GetVideoDevices(int32_t* count, VideoDeviceEntry** list) override;
    bool HasPropertyPage(PropertyPageIndex page) override;
    void ShowPropertyPage(PropertyPageIndex page) override;
    int32_t GetAudioDeviceIndex() override;
    bool GetAudioDevices(int32_t* count, AudioDeviceEntry** list) override;
    bool GetDVState(int32_t* value) override;
    bool GetDVTime(int32_t* seconds) override;
    bool GetTunerInputs(int32_t* count, int32_t* current, bool* cable) override;
    bool GetTunerInputNames(char** names, uint32_t maximum) override;
    bool GetTVStandards(int32_t* mask) override;
    bool GetCountryCode(int32_t* code) override;
    bool GetChannel(int32_t* channel) override;
    bool OpenDevices() override;
    int32_t ScanChannels(int32_t unused1, int32_t unused2) override;
    bool ReopenDevices() override;
    bool StartPreview(int32_t left, int32_t top, int32_t width, int32_t height) override;
    bool StopPreview() override;
    bool StartRecording(CaptureJob* job) override;
    bool Snapshot(const char* folder, const char* path) override;
    bool StopRecording(HWND progressWindow, bool authorDvd) override;
    bool GetFormatName(KXGUID subtype, char* name260) override;

    // The callbacks the engine package calls back into.
    static bool OnPipelineProgress(I_ENCODEPIPELINE* pipeline, void* splitState);
    static void OnIfoProgress(int32_t percent, void* core);
    static bool OnChannelScan(int32_t unused, void* core, bool flag);

    // Folder and overwrite routines of the recording and the snapshot.
    enum PathKindResult { kPathNone = 0, kPathFolder = 1, kPathFile = 2 };
    static int PathKind(const char* path);
    // Creates the folder and every missing parent; true when it exists as a
    // folder afterwards. A path that does not fit 259 bytes is refused.
    static bool EnsureFolder(const char* path);
    static bool ConfirmOverwrite(HWND owner, const char* path);

    // For tests and the split part of the recording.
    SplitState* GetSplitState() const { return splitState_; }
    int32_t GetScanCounter() const { return scanCounter_; }

private:
    void FreeSplitState();
    void ReleaseRecordingComponents();
    void ReleaseSplitter();
    void ReleaseLists();

    HWND ownerWindow_ = 0;
    UINT updateMessage_ = 0;
    HWND progressWindow_ = 0;
    UINT progressMessage_ = 0;
    XCoreState state_ = XCoreState::Created;
    VideoDeviceEntry* videoDevices_ = nullptr;
    int32_t videoDeviceCount_ = 0;
    int32_t videoDeviceIndex_ = 0;
    AudioDeviceEntry* audioDevices_ = nullptr;
    int32_t audioDeviceCount_ = 0;
    int32_t audioDeviceIndex_ = 0;
    DeviceVideoFormatEntry* videoFormats_ = nullptr;
    int32_t videoFormatCount_ = 0;
    DeviceVideoFormat* currentVideoFormat_ = nullptr;
    DeviceVideoFormatList* videoFormatList_ = nullptr;
    DeviceAudioFormatEntry* audioFormats_ = nullptr;
    int32_t audioFormatCount_ = 0;
    DeviceAudioFormat* currentAudioFormat_ = nullptr;
    DeviceAudioFormatList* audioFormatList_ = nullptr;
    char (*audioInputNames_)[KX_TEXT_FIELD] = nullptr;
    int32_t audioInputCount_ = 0;
    int32_t audioInputIndex_ = 0;
    AudioInputList* audioInputList_ = nullptr;
    CaptureFormat* captureFormat_ = nullptr;
    bool scanEnabled_ = false;
    bool previewWhileRecording_ = true;
    CaptureJob* job_ = nullptr;
    SplitState* splitState_ = nullptr;
    // The output being written (the file, or a DVD's title folder), held until
    // it is closed and authored.
    win::OutputLock outputLock_;
    int32_t scanCounter_ = 0;

    I_XCAPTURE* engine_ = nullptr;
    I_VIDEOWINDOW* videoWindow_ = nullptr;
    I_ENCODEPIPELINE* pipeline_ = nullptr;
    I_OUTPUTSPLITTER* splitter_ = nullptr;
    I_DVDIFOWRITER* ifoWriter_ = nullptr;
};

// The factory of the CXCore record.
I_QXUNKNOWN* CreateXCore();

}  // namespace kx::host
