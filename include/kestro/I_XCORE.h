// The recording core CXCore: the one component through which the capture
// application drives the capture engine, the preview window and, while
// recording, the encode pipeline and the output splitter.
#pragma once
#include <cstdint>

#include "kestro/I_XCAPTURE.h"
#include "kestro/qxframework.h"
#include "kestro/records.h"
#include "kestro/wintypes.h"

// -1 created, 0 initialised, 1 devices open, 2 previewing, 3 recording.
enum class XCoreState : int32_t {
    // The values rise with each stage from Created to Recording, so two states compare in that
    // order. Created is the only negative value.
    Created = -1,
    Initialised = 0,
    DevicesOpen = 1,
    Previewing = 2,
    Recording = 3,
};

// Obtained like every component, through QxCreate<I_XCORE>(kx::id::XCore), which gives null before
// the module is connected. Its lifetime follows AddRef and Release from I_QXUNKNOWN, so a QxPtr or
// QxRelease must give the reference back.
struct I_XCORE : I_QXUNKNOWN {
    virtual bool Test() = 0;                                                  // 5
    virtual bool SetOwnerWindow(HWND owner) = 0;                              // 6
    virtual bool SetProgressWindow(HWND window) = 0;                          // 7
    virtual bool SetScanEnabled(bool enabled) = 0;                            // 8
    virtual bool SetPreviewEnabled(bool enabled) = 0;                         // 9
    virtual bool SetVideoDeviceIndex(int32_t index) = 0;                      // 10
    virtual bool SetAudioDeviceIndex(int32_t index) = 0;                      // 11
    virtual bool DVCommand(DVTransportCommand command) = 0;                   // 12
    virtual bool SetCountryCode(int32_t code) = 0;                            // 13
    virtual bool SetTVStandard(int32_t standard) = 0;                         // 14
    virtual bool SetTunerInput(int32_t input, bool cable) = 0;                // 15
    virtual bool SetChannel(int32_t channel) = 0;                             // 16
    virtual HWND GetOwnerWindow() = 0;                                        // 17
    virtual HWND GetVideoWindowHandle() = 0;                                  // 18
    virtual UINT GetUpdateUIMessage() = 0;                                    // 19
    virtual HWND GetProgressWindow() = 0;                                     // 20
    virtual UINT GetProgressMessage() = 0;                                    // 21
    virtual XCoreState GetState() = 0;                                        // 22
    virtual bool IsScanEnabled() = 0;                                         // 23
    // Unlike IsScanEnabled, the setting comes back through the pointer rather than as the result.
    virtual bool GetPreviewEnabled(bool* enabled) = 0;                        // 24
    virtual int32_t GetVideoDeviceIndex() = 0;                                // 25
    // The core keeps the list; the caller must not free it.
    virtual bool GetVideoDevices(int32_t* count, VideoDeviceEntry** list) = 0;  // 26
    virtual bool HasPropertyPage(PropertyPageIndex page) = 0;                 // 27
    virtual void ShowPropertyPage(PropertyPageIndex page) = 0;                // 28
    virtual int32_t GetAudioDeviceIndex() = 0;                                // 29
    // Same shape as GetVideoDevices: the count and the list come back through the two pointers.
    virtual bool GetAudioDevices(int32_t* count, AudioDeviceEntry** list) = 0;  // 30
    virtual bool GetDVState(int32_t* value) = 0;                              // 31
    virtual bool GetDVTime(int32_t* seconds) = 0;                             // 32
    virtual bool GetTunerInputs(int32_t* count, int32_t* current, bool* cable) = 0;  // 33
    // names: `maximum` pointers to 260-byte buffers.
    virtual bool GetTunerInputNames(char** names, uint32_t maximum) = 0;      // 34
    virtual bool GetTVStandards(int32_t* mask) = 0;                           // 35
    virtual bool GetCountryCode(int32_t* code) = 0;                           // 36
    virtual bool GetChannel(int32_t* channel) = 0;                            // 37
    virtual bool OpenDevices() = 0;                                           // 38
    virtual int32_t ScanChannels(int32_t unused1, int32_t unused2) = 0;       // 39
    virtual bool ReopenDevices() = 0;                                         // 40
    virtual bool StartPreview(int32_t left, int32_t top, int32_t width, int32_t height) = 0;  // 41
    virtual bool StopPreview() = 0;                                           // 42
    // The job stays the caller's and must live until StopRecording returned.
    virtual bool StartRecording(CaptureJob* job) = 0;                         // 43
    // A snapshot is named <title>.bmp, with a title of at most 19 bytes, inside its folder. The
    // folder's path, with its trailing '/', may therefore have at most
    // kx::names::MaxSnapshotFolderBytes() (259 - 19 - 4 = 236) bytes.
    virtual bool Snapshot(const char* folder, const char* path) = 0;          // 44
    // Only the DVD and MINIDVD kinds (IsDvdKind) write a DVD-Video folder, which is authored at
    // stop. Their names under <title>/DISK_<n>/VIDEO_TS/ are what hold a capture folder for any
    // kind to 209 bytes rather than the 230 of the other kinds.
    virtual bool StopRecording(HWND progressWindow, bool authorDvd) = 0;      // 45
    virtual bool GetFormatName(KXGUID subtype, char* name260) = 0;            // 46
};
