// The Windows Media runtime as Kestro's writer sees it: the two entry points
// of "WMVCORE.DLL" and the parts of its interfaces the writer calls. Our
// runtime (wmvcore.so) implements them over libavformat; tests put a
// recording fake behind the same table.
#pragma once
#include <cstdint>

namespace wm {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// Each E_ constant is built from a value with its top bit set, so the cast makes it negative and
// Succeeded answers false; S_OK and any other non-negative code count as success.
inline bool Succeeded(HRESULT hr) { return hr >= 0; }

// The defaulted operator== compares d1, d2, d3 and all eight d4 bytes, so two ids match only when
// every field matches.
struct Guid {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
    bool operator==(const Guid&) const = default;
};

// Media and format types: the FOURCC-based identifiers of the media world.
constexpr Guid kMediaTypeVideo{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kMediaTypeAudio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kSubtypeYV12{0x32315659, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kSubtypePCM{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kSubtypeWMV2{0x32564D57, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kSubtypeWMAudioV2{0x00000161, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kFormatVideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr Guid kFormatWaveFormatEx{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

constexpr uint32_t kSystemProfileVersion8 = 0x00080000;

// Interface identifiers for QueryInterface.
enum class Iface : uint32_t {
    ProfileManager2 = 1,
    MediaProps,
    VideoMediaProps,
    WriterAdvanced,
    WriterFileSink2,
};

#pragma pack(push, 1)
struct Rect {
    int32_t left, top, right, bottom;
};
// With packing of 1 there is no padding, so this header is exactly 40 bytes: three 4-byte fields,
// two 2-byte fields and six more 4-byte fields.
struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth, biHeight;
    uint16_t biPlanes, biBitCount;
    uint32_t biCompression, biSizeImage;
    int32_t biXPelsPerMeter, biYPelsPerMeter;
    uint32_t biClrUsed, biClrImportant;
};
// Packed as well: two 16-byte Rects, two 4-byte rates, the 8-byte frame time and the 40-byte
// bitmap header make 88 bytes, with AvgTimePerFrame at offset 40.
struct VideoInfoHeader {
    Rect rcSource, rcTarget;
    uint32_t dwBitRate, dwBitErrorRate;
    int64_t AvgTimePerFrame;  // 100 ns units
    BitmapInfoHeader bmiHeader;
};
// Seven fields of 2, 2, 4, 4, 2, 2 and 2 bytes give 18 bytes with no padding.
struct WaveFormatEx {
    uint16_t wFormatTag, nChannels;
    uint32_t nSamplesPerSec, nAvgBytesPerSec;
    uint16_t nBlockAlign, wBitsPerSample, cbSize;
};
#pragma pack(pop)

// A media type with its format block following in the same allocation;
// GetMediaType answers the size needed when handed null.
struct MediaType {
    Guid majortype;
    Guid subtype;
    int32_t bFixedSizeSamples;
    int32_t bTemporalCompression;
    uint32_t lSampleSize;
    Guid formattype;
    void* pUnk;
    // cbFormat is the number of bytes at pbFormat; the two travel together when a format block is
    // read or set.
    uint32_t cbFormat;
    uint8_t* pbFormat;
};

// The destructor is protected and not virtual, so no object can be deleted through an Unknown
// pointer; its lifetime goes only through AddRef and Release.
struct Unknown {
    virtual HRESULT QueryInterface(Iface iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~Unknown() = default;
};

struct NSSBuffer : Unknown {
    virtual HRESULT GetLength(uint32_t* length) = 0;
    virtual HRESULT SetLength(uint32_t length) = 0;
    virtual HRESULT GetMaxLength(uint32_t* length) = 0;
    virtual HRESULT GetBuffer(uint8_t** buffer) = 0;
};

struct WMMediaProps : Unknown {
    virtual HRESULT GetType(Guid* type) = 0;
    virtual HRESULT GetMediaType(MediaType* type, uint32_t* size) = 0;
    virtual HRESULT SetMediaType(const MediaType* type) = 0;
};

// Derives from WMMediaProps, so the quality methods come after the three media-type methods and
// the Unknown ones.
struct WMVideoMediaProps : WMMediaProps {
    virtual HRESULT GetQuality(uint32_t* quality) = 0;
    virtual HRESULT SetQuality(uint32_t quality) = 0;
};

struct WMStreamConfig : Unknown {
    virtual HRESULT GetStreamType(Guid* type) = 0;
    virtual HRESULT GetStreamNumber(uint16_t* number) = 0;
    virtual HRESULT GetBitrate(uint32_t* bitrate) = 0;
};

struct WMProfile : Unknown {
    virtual HRESULT GetStreamCount(uint32_t* count) = 0;
    virtual HRESULT GetStream(uint32_t index, WMStreamConfig** config) = 0;
    virtual HRESULT ReconfigStream(WMStreamConfig* config) = 0;
};

struct WMProfileManager : Unknown {
    virtual HRESULT LoadProfileByID(const Guid& id, WMProfile** profile) = 0;
    // Profile description as 16-bit text, ending at a zero.
    virtual HRESULT LoadProfileByData(const char16_t* text, WMProfile** profile) = 0;
};

struct WMProfileManager2 : WMProfileManager {
    virtual HRESULT GetSystemProfileVersion(uint32_t* version) = 0;
    virtual HRESULT SetSystemProfileVersion(uint32_t version) = 0;
};

using WMInputMediaProps = WMMediaProps;

struct WMWriter : Unknown {
    virtual HRESULT SetProfile(WMProfile* profile) = 0;
    virtual HRESULT SetOutputFilename(const char16_t* name) = 0;
    virtual HRESULT GetInputCount(uint32_t* count) = 0;
    virtual HRESULT GetInputProps(uint32_t input, WMInputMediaProps** props) = 0;
    virtual HRESULT SetInputProps(uint32_t input, WMInputMediaProps* props) = 0;
    virtual HRESULT BeginWriting() = 0;
    virtual HRESULT EndWriting() = 0;
    virtual HRESULT AllocateSample(uint32_t size, NSSBuffer** sample) = 0;
    // time in 100 ns units.
    virtual HRESULT WriteSample(uint32_t input, uint64_t time, uint32_t flags, NSSBuffer* sample) = 0;
};

// Adds no methods: a sink from GetSink can only be counted, released or asked through
// QueryInterface for another interface such as Iface::WriterFileSink2.
struct WMWriterSink : Unknown {};

struct WMWriterAdvanced : Unknown {
    virtual HRESULT GetSinkCount(uint32_t* count) = 0;
    virtual HRESULT GetSink(uint32_t index, WMWriterSink** sink) = 0;
};

struct WMWriterFileSink2 : WMWriterSink {
    virtual HRESULT GetFileSize(uint64_t* bytes) = 0;
};

// The runtime's exports.
using CreateWriterProc = HRESULT (*)(void* reserved, WMWriter** writer);
using CreateProfileManagerProc = HRESULT (*)(WMProfileManager** manager);

}  // namespace wm

extern "C" {
// Declared extern "C" so the names are not mangled; their signatures match CreateWriterProc and
// CreateProfileManagerProc, so they can be looked up by name in a loaded library.
wm::HRESULT WMCreateWriter(void* reserved, wm::WMWriter** writer);
wm::HRESULT WMCreateProfileManager(wm::WMProfileManager** manager);
}
