// The RealMedia build engine's interfaces as Kestro uses them: objects with
// reference counts that hand out each other by interface identifier. The
// engine library exports RMACreateRMBuildEngine and SetDLLAccessPath.
#pragma once
#include <cstdint>

namespace rm {

// Identifier passed by reference to QueryInterface and CreateInstance; a match needs every field
// and all eight d4 bytes equal under operator== below.
struct GUID {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
};
// Compares d1, d2 and d3 first and walks the d4 bytes only when those agree; no ordering is
// defined, so a GUID cannot key a sorted container without supplying one.
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.d1 != b.d1 || a.d2 != b.d2 || a.d3 != b.d3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.d4[i] != b.d4[i]) return false;
    return true;
}

using RESULT = int32_t;
constexpr RESULT OK = 0;
constexpr RESULT NO_MORE_PINS = 0x40012;  // the pin enumeration's end
constexpr RESULT FAIL = static_cast<RESULT>(0x80004005);
constexpr RESULT NOINTERFACE = static_cast<RESULT>(0x80004002);
constexpr RESULT INVALIDARG = static_cast<RESULT>(0x80070057);
constexpr RESULT UNEXPECTED = static_cast<RESULT>(0x8000FFFF);
// Only negative results count as failures. FAIL, NOINTERFACE, INVALIDARG and UNEXPECTED have the
// top bit set, so they are negative as int32_t. NO_MORE_PINS (0x40012) is positive, so Failed
// returns false for it and a pin loop must test for it by value.
inline bool Failed(RESULT r) { return r < 0; }

// Interface and class identifiers.
constexpr GUID IID_PinProperties = {0x42481750, 0xB9F9, 0x11D1, {0x9A, 0xF8, 0x00, 0x60, 0x97, 0xB7, 0x6F, 0x50}};
constexpr GUID IID_BasicTargetSettings = {0xFF8DA4C2, 0x00BC, 0x11D2, {0x89, 0xB3, 0x00, 0xC0, 0xF0, 0x17, 0x77, 0x20}};
constexpr GUID IID_VideoPinProperties = {0xF3D20CE3, 0x0611, 0x11D2, {0x89, 0xB6, 0x00, 0xC0, 0xF0, 0x17, 0x77, 0x20}};
constexpr GUID IID_AudioPinProperties = {0xF3D20CE2, 0x0611, 0x11D2, {0x89, 0xB6, 0x00, 0xC0, 0xF0, 0x17, 0x77, 0x20}};
constexpr GUID IID_ClassFactory = {0x935D1C40, 0x0F6E, 0x11D2, {0xB6, 0x57, 0x00, 0xC0, 0xF0, 0x31, 0x22, 0x53}};
constexpr GUID CLSID_MediaSample = {0x65CE70C0, 0x0F6B, 0x11D2, {0xB6, 0x57, 0x00, 0xC0, 0xF0, 0x31, 0x22, 0x53}};
constexpr GUID IID_MediaSample = {0xDD9A31C0, 0x06F8, 0x11D2, {0xB8, 0xB2, 0x00, 0x60, 0x97, 0xB7, 0x6F, 0x50}};

// Strings for SetDoOutputMimeType's mime argument; they can also be compared with what
// GetPinMimeType writes to tell one pin's kind from another.
constexpr const char* kMimeAudio = "audio/x-pn-realaudio";
constexpr const char* kMimeVideo = "video/x-pn-realvideo";
constexpr const char* kMimeEvent = "application/x-pn-realevent";
constexpr const char* kMimeImageMap = "application/x-pn-imagemap";

constexpr uint32_t kVideoFormatYV12 = 6;  // the pins' "video format" for planar YV12
// Nine audience indices, so a loop over all of them runs from 0 to kAudiences - 1.
constexpr int kAudiences = 9;           // 0..8

// Base of every engine interface. The destructor is protected, so an object cannot be deleted
// through an interface pointer; its lifetime goes through AddRef and Release.
struct IUnknown {
    virtual RESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// CLSID_MediaSample and IID_MediaSample are the identifiers for asking the class factory's
// CreateInstance for one of these.
struct IMediaSample : IUnknown {
    // data is read at the pin's Encode, not kept.
    virtual RESULT SetBuffer(const void* data, uint32_t bytes, uint32_t timeMs, uint32_t flags) = 0;
};

struct IPinProperties : IUnknown {
    // Writes into the caller's buffer, whose capacity in bytes is passed as size.
    virtual RESULT GetPinMimeType(char* buffer, uint32_t size) = 0;
};

struct IVideoPinProperties : IUnknown {
    virtual RESULT SetFrameSize(uint32_t width, uint32_t height) = 0;
    // kVideoFormatYV12 is the value for planar YV12 frames.
    virtual RESULT SetVideoFormat(uint32_t format) = 0;
    virtual RESULT SetCroppingEnabled(int32_t on) = 0;
    virtual RESULT SetFrameRate(float fps) = 0;
};

struct IAudioPinProperties : IUnknown {
    virtual RESULT SetNumChannels(uint32_t channels) = 0;
    virtual RESULT SetSampleRate(uint32_t hz) = 0;
    virtual RESULT SetSampleSize(uint32_t bits) = 0;
};

struct IInputPin : IUnknown {
    // The returned properties object is an IUnknown, so other property interfaces are asked of it
    // with QueryInterface and an interface identifier.
    virtual RESULT GetPinProperties(IPinProperties** out) = 0;
    virtual RESULT Encode(IMediaSample* sample) = 0;
};

struct IPinEnumerator : IUnknown {
    // Walks the engine's input pins: First starts the walk and Next continues it.
    virtual RESULT First(IInputPin** pin) = 0;
    virtual RESULT Next(IInputPin** pin) = 0;  // NO_MORE_PINS at the end
};

struct IClipProperties : IUnknown {
    virtual RESULT SetTitle(const char* text) = 0;
    virtual RESULT SetAuthor(const char* text) = 0;
    virtual RESULT SetCopyright(const char* text) = 0;
    virtual RESULT SetComment(const char* text) = 0;
    virtual RESULT SetSelectiveRecord(int32_t on) = 0;
    virtual RESULT SetMobilePlay(int32_t on) = 0;
    virtual RESULT SetPerfectPlay(int32_t on) = 0;
    virtual RESULT SetKeywords(int32_t on) = 0;
    virtual RESULT SetDoOutputServerFile(int32_t on) = 0;
    virtual RESULT SetOutputFilename(const char* path) = 0;
};

struct IBasicTargetSettings : IUnknown {
    virtual RESULT SetVideoQuality(uint32_t mode) = 0;   // RmVideoMode
    virtual RESULT SetAudioContent(uint32_t mode) = 0;   // RmAudioMode
    virtual RESULT RemoveAllTargetAudiences() = 0;
    // Takes an audience index; RemoveAllTargetAudiences clears the list these calls build up.
    virtual RESULT AddTargetAudience(uint32_t audience) = 0;
};

struct IBuildEngine : IUnknown {
    virtual RESULT GetPinEnumerator(IPinEnumerator** out) = 0;
    virtual RESULT SetDoOutputMimeType(const char* mime, int32_t on) = 0;
    virtual RESULT SetRealTimeEncoding(int32_t on) = 0;
    virtual RESULT SetDoMultiRateEncoding(int32_t on) = 0;
    virtual RESULT GetClipProperties(IClipProperties** out) = 0;
    virtual RESULT GetTargetSettings(IUnknown** out) = 0;  // ask it for IID_BasicTargetSettings
    virtual RESULT PrepareToEncode() = 0;
    virtual RESULT DoneEncoding() = 0;
    // The class factory is had by QueryInterface(IID_ClassFactory).
};

struct IClassFactory : IUnknown {
    virtual RESULT CreateInstance(const GUID& clsid, const GUID& iid, void** out) = 0;
};

// The library's exports.
using CreateBuildEngineFn = RESULT (*)(IBuildEngine** out);
using SetDllAccessPathFn = RESULT (*)(const char* block);
// Symbol names to look up in the engine library; CreateBuildEngineFn and SetDllAccessPathFn give
// the signatures to cast the looked-up addresses to.
constexpr const char* kCreateBuildEngineExport = "RMACreateRMBuildEngine";
constexpr const char* kSetDllAccessPathExport = "SetDLLAccessPath";
constexpr size_t kAccessPathBlockSize = 2048;

}  // namespace rm
