// The outside capture engine CaptureEngine: devices, formats, tuner, DV
// transport, property pages, the preview renderer, snapshots and capture into
// the encode pipeline. Only the recording core calls it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kestro/I_ENCODEPIPELINE.h"
#include "kestro/qxframework.h"
#include "kestro/records.h"

// A media subtype identifier, laid out as the 16 bytes of a GUID.
struct KXGUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(KXGUID) == 16);

inline bool operator==(const KXGUID& a, const KXGUID& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

// The picture subtypes of the source formats.
namespace kx::subtype {
constexpr KXGUID RGB24{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr KXGUID RGB32{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr KXGUID YV12{0x32315659, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr KXGUID YUY2{0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}  // namespace kx::subtype

enum class VideoDeviceKind : int32_t { Camera = 1, DVCamcorder = 2, TVTuner = 3 };

struct VideoDeviceEntry {
    char name[KX_TEXT_FIELD];  // also the video window's title
    VideoDeviceKind kind;
};

struct AudioDeviceEntry {
    char name[KX_TEXT_FIELD];
    int32_t reserved;  // not read
};

// The source format of a recording, as the engine delivers it.
struct CaptureFormat {
    int32_t width;
    int32_t height;
    SourcePixelFormat pixelFormat;
    int32_t stride;     // bytes per row as delivered
    int32_t frameRate;  // frames per second x 1000
    int32_t aspectX;
    int32_t aspectY;
    int32_t overTurn;  // 1 = rows run top-down where bottom-up is usual (RGB)
    int32_t sampleRate;
    int32_t channels;
    int32_t bitsPerSample;  // 0 = compressed
    int32_t audioReserved;
    // Appended: the device's field order, 0 progressive, 1 top field first,
    // 2 bottom field first. A reader of the first twelve fields is unaffected.
    int32_t fieldOrder;
};

// The device's current picture format.
struct DeviceVideoFormat {
    KXGUID subtype;
    int32_t width;
    int32_t height;
    int32_t frameRate;  // x 1000
};

// One picture format a device offers (the video format table's entries).
struct DeviceVideoFormatEntry {
    KXGUID subtype;
    int32_t width;
    int32_t height;
    int32_t frameRate;  // x 1000
    int32_t bitCount;
    int32_t imageBytes;
    int32_t aspectX;
    int32_t aspectY;
    int32_t reserved;
};

struct DeviceAudioFormat {
    int32_t sampleRate;
    int32_t channels;
    int32_t bitsPerSample;
};

struct DeviceAudioFormatEntry {
    int32_t formatTag;  // 1 = PCM
    int32_t channels;
    int32_t sampleRate;
    int32_t bytesPerSecond;
    int32_t blockAlign;
    int32_t bitsPerSample;
    int32_t reserved[3];
};

static_assert(sizeof(VideoDeviceEntry) == 264);
static_assert(sizeof(AudioDeviceEntry) == 264);
static_assert(sizeof(CaptureFormat) == 52);
static_assert(offsetof(CaptureFormat, audioReserved) == 44);
static_assert(sizeof(DeviceVideoFormat) == 28);
static_assert(offsetof(DeviceVideoFormat, width) == 16);
static_assert(offsetof(DeviceVideoFormat, height) == 20);
static_assert(sizeof(DeviceVideoFormatEntry) == 48);
static_assert(sizeof(DeviceAudioFormat) == 12);
static_assert(sizeof(DeviceAudioFormatEntry) == 36);

enum class DVTransportCommand : int32_t { Play = 1, Stop = 3, FastForward = 4, Rewind = 5 };

// The five property pages the engine may offer for the chosen devices, numbered
// as the options dialog's links ask for them (a link's Tag is the index): each
// page is the one its link's caption names. A device without the page answers
// HasPropertyPage false, and its link stays disabled.
enum class PropertyPageIndex : int32_t {
    VideoDevice = 0,   // "VIDEO DEVICE": the video device's own settings
    VideoCapture = 1,  // "VIDEO CAPTURE": the capture format (size, subtype, frame rate)
    VideoPreview = 2,  // "VIDEO PREVIEW": the preview's pictures
    AudioDevice = 3,   // "AUDIO DEVICE": the sound device's own settings
    AudioCapture = 4,  // "AUDIO CAPTURE": how the sound is captured
};

// Analog video standard bits of GetTVStandards.
namespace kx::tvstandard {
constexpr int32_t NTSC_M = 0x1;
constexpr int32_t NTSC_M_J = 0x2;
constexpr int32_t PAL_B = 0x10;
constexpr int32_t PAL_D = 0x20;
constexpr int32_t PAL_G = 0x40;
constexpr int32_t PAL_I = 0x100;
constexpr int32_t PAL_M = 0x200;
constexpr int32_t SECAM_L = 0x40000;
}  // namespace kx::tvstandard

// Called per step of a channel scan: found == false means a channel was found
// (the flag reads "nothing here"). False stops the scan.
using ChannelScanCallback = bool (*)(int32_t unused, void* context, bool flag);

// The list objects. Their first operation releases them.
struct AudioInputList {
    virtual void Release() = 0;
    virtual int32_t GetCount() = 0;
    virtual void GetNames(char (*names)[KX_TEXT_FIELD]) = 0;  // GetCount names
    virtual int32_t GetSelected() = 0;
    virtual bool Select(int32_t index) = 0;

protected:
    ~AudioInputList() = default;
};

struct DeviceVideoFormatList {
    virtual void Release() = 0;
    virtual int32_t GetCount() = 0;
    virtual void GetAll(DeviceVideoFormatEntry* entries) = 0;  // GetCount entries
    virtual void GetCurrent(DeviceVideoFormat* current) = 0;
    virtual int32_t GetCurrentIndex() = 0;
    // The subtype's name ("YUY2", "RGB24" ...); false for an unknown one.
    virtual bool GetSubtypeName(KXGUID subtype, char* name260) = 0;

protected:
    ~DeviceVideoFormatList() = default;
};

struct DeviceAudioFormatList {
    virtual void Release() = 0;
    virtual int32_t GetCount() = 0;
    virtual void GetAll(DeviceAudioFormatEntry* entries) = 0;
    virtual void GetCurrent(DeviceAudioFormat* current) = 0;

protected:
    ~DeviceAudioFormatList() = default;
};

// ---------------------------------------------------------------------------
// The preview renderer. The engine draws nothing itself: it hands preview
// pictures to a frame sink that the video window installs.

// One preview picture: BGRx (B, G, R, unused per pixel; QImage's RGB32 on
// little-endian machines), rows top-down, `stride` bytes apart. Valid only
// during the call.
struct CapturePreviewFrame {
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
    int64_t time;  // 100 ns units since the preview started
};

struct I_CAPTUREFRAMESINK {
    // Runs on one of the engine's streaming threads; copy what you keep.
    virtual void OnPreviewFrame(const CapturePreviewFrame& frame) = 0;

protected:
    ~I_CAPTUREFRAMESINK() = default;
};

// What GetVideoWindow hands out, with one reference for the holder.
struct I_CAPTURERENDERER {
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    // Null detaches. Returns only when no delivery to the old sink runs.
    virtual void SetFrameSink(I_CAPTUREFRAMESINK* sink) = 0;
    // The picture size of the chosen format.
    virtual void GetVideoSize(int32_t* width, int32_t* height) = 0;
    // Pictures per second the renderer passes on (0 = every one).
    virtual void SetMaxFrameRate(int32_t framesPerSecond) = 0;

protected:
    ~I_CAPTURERENDERER() = default;
};

// ---------------------------------------------------------------------------

struct I_XCAPTURE : I_QXUNKNOWN {
    virtual int32_t GetVideoDeviceCount() = 0;                                // 5
    virtual bool GetVideoDevices(VideoDeviceEntry* entries) = 0;              // 6
    virtual int32_t GetAudioDeviceCount() = 0;                                // 7
    virtual bool GetAudioDevices(AudioDeviceEntry* entries) = 0;              // 8
    virtual AudioInputList* GetAudioInputs(const AudioDeviceEntry* entry) = 0;  // 9
    virtual bool SelectVideoDevice(const VideoDeviceEntry* entry) = 0;        // 10
    virtual bool SelectAudioDevice(const AudioDeviceEntry* entry) = 0;        // 11
    virtual bool BuildGraph() = 0;                                            // 12
    virtual DeviceVideoFormatList* GetVideoFormats() = 0;                     // 13
    virtual DeviceAudioFormatList* GetAudioFormats() = 0;                     // 14
    virtual I_CAPTURERENDERER* GetVideoWindow() = 0;                          // 15
    virtual bool StartPreview() = 0;                                          // 16
    virtual bool StopPreview() = 0;                                           // 17
    virtual void CloseDevices() = 0;                                          // 18
    virtual bool GetCaptureFormat(CaptureFormat* format) = 0;                 // 19
    virtual bool StartCapture(I_ENCODEPIPELINE* pipeline) = 0;                // 20
    virtual bool StopCapture() = 0;                                           // 21
    virtual bool HasDVTransport() = 0;                                        // 22
    virtual int32_t GetDVTime() = 0;                                          // 23 seconds
    virtual bool DVCommand(DVTransportCommand command) = 0;                   // 24
    virtual int32_t GetDVMode() = 0;                                          // 25 the last command
    virtual bool HasTVTuner() = 0;                                            // 26
    virtual int32_t GetTVStandards() = 0;                                     // 27
    virtual bool SetCountryCode(int32_t code) = 0;                            // 28
    virtual int32_t GetCountryCode() = 0;                                     // 29
    virtual int32_t GetInputCount() = 0;                                      // 30
    virtual const char* GetInputName(int32_t index) = 0;                      // 31 null when none
    virtual int32_t GetInput() = 0;                                           // 32
    virtual bool SetInput(int32_t index) = 0;                                 // 33
    virtual bool GetCable(bool* cable) = 0;                                   // 34
    virtual bool SetCable(bool cable) = 0;                                    // 35
    virtual int32_t GetChannel() = 0;                                         // 36
    virtual bool SetChannel(int32_t channel) = 0;                             // 37
    virtual bool GetChannelRange(int32_t* lowest, int32_t* highest) = 0;      // 38
    virtual int32_t ScanChannels(ChannelScanCallback callback, void* context) = 0;  // 39 found
    virtual bool EnablePreview(bool enable) = 0;                              // 40
    virtual bool Snapshot(const char* path) = 0;                              // 41 BMP
    virtual bool HasPropertyPage(PropertyPageIndex page) = 0;                 // 42
    virtual bool ShowPropertyPage(PropertyPageIndex page) = 0;                // 43
    // Beyond the core's use: choose one of GetVideoFormats' entries for the
    // next BuildGraph (what the format property page does).
    virtual bool SelectVideoFormat(int32_t index) = 0;                        // 44
    // Frames of the running (or last) capture that never reached the sink:
    // the sink fell behind, or the device missed them.
    virtual int32_t GetDroppedFrames() = 0;                                   // 45
};
