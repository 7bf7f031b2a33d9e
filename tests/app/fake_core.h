// A recording core that does nothing: every operation fails or answers 0.
// Tests override what they watch.
#pragma once
#include "kestro/I_XCORE.h"

// Every I_XCORE method answers with a fixed value and does nothing else: Init returns true, every
// other bool method returns false, and each handle, message id and index returns 0. Tests derive
// from it and override only the calls they watch, as GrabbingCore does with SetOwnerWindow.
struct NullCore : QxPerQuery<I_XCORE> {
    bool Init() override { return true; }
    bool Test() override { return false; }
    bool SetOwnerWindow(HWND) override { return false; }
    bool SetProgressWindow(HWND) override { return false; }
    bool SetScanEnabled(bool) override { return false; }
    bool SetPreviewEnabled(bool) override { return false; }
    bool SetVideoDeviceIndex(int32_t) override { return false; }
    bool SetAudioDeviceIndex(int32_t) override { return false; }
    bool DVCommand(DVTransportCommand) override { return false; }
    bool SetCountryCode(int32_t) override { return false; }
    bool SetTVStandard(int32_t) override { return false; }
    bool SetTunerInput(int32_t, bool) override { return false; }
    bool SetChannel(int32_t) override { return false; }
    // Handles and message ids are always 0, so no window or registered message is ever reported to
    // the caller.
    HWND GetOwnerWindow() override { return 0; }
    HWND GetVideoWindowHandle() override { return 0; }
    UINT GetUpdateUIMessage() override { return 0; }
    HWND GetProgressWindow() override { return 0; }
    UINT GetProgressMessage() override { return 0; }
    // The state is fixed at Initialised, whatever was called before, even though OpenDevices
    // fails.
    XCoreState GetState() override { return XCoreState::Initialised; }
    bool IsScanEnabled() override { return false; }
    // Queries with out-parameters answer false and never write through their pointers, so a caller
    // must not read those values after this answer.
    bool GetPreviewEnabled(bool*) override { return false; }
    int32_t GetVideoDeviceIndex() override { return 0; }
    // The device lists fail without setting the count or the entry array.
    bool GetVideoDevices(int32_t*, VideoDeviceEntry**) override { return false; }
    bool HasPropertyPage(PropertyPageIndex) override { return false; }
    void ShowPropertyPage(PropertyPageIndex) override {}
    int32_t GetAudioDeviceIndex() override { return 0; }
    bool GetAudioDevices(int32_t*, AudioDeviceEntry**) override { return false; }
    bool GetDVState(int32_t*) override { return false; }
    bool GetDVTime(int32_t*) override { return false; }
    bool GetTunerInputs(int32_t*, int32_t*, bool*) override { return false; }
    bool GetTunerInputNames(char**, uint32_t) override { return false; }
    bool GetTVStandards(int32_t*) override { return false; }
    bool GetCountryCode(int32_t*) override { return false; }
    bool GetChannel(int32_t*) override { return false; }
    // OpenDevices and ReopenDevices fail, and ScanChannels reports 0 channels found.
    bool OpenDevices() override { return false; }
    int32_t ScanChannels(int32_t, int32_t) override { return 0; }
    bool ReopenDevices() override { return false; }
    // Preview, recording and snapshot all fail, so nothing is ever captured through this core.
    bool StartPreview(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool StopPreview() override { return false; }
    bool StartRecording(CaptureJob*) override { return false; }
    bool Snapshot(const char*, const char*) override { return false; }
    bool StopRecording(HWND, bool) override { return false; }
    bool GetFormatName(KXGUID, char*) override { return false; }
};
