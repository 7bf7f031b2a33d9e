// The sample grabber of the engine package: a renderer filter with a video and
// a sound input pin that hands every sample to plain-function callbacks of its
// creator, rebasing and interleaving the two streams on the way.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

// Times are in 100 ns units throughout.
using GrabberVideoCallback = void (*)(const uint8_t* data, int64_t time);
using GrabberAudioCallback = void (*)(const uint8_t* data, int32_t bytes, int64_t time);
using GrabberEndCallback = void (*)();
using GrabberFormatCallback = void (*)();

// The subtypes a pin can be offered. The four picture subtypes are the
// SourcePixelFormat values of the records.
enum class GrabberSubtype : int32_t {
    None = 0,
    RGB24,
    RGB32,
    YV12,
    YUY2,
    PCM,
    DolbyAC3,  // AC-3 elementary stream
    WaveAC3,   // AC-3 carried as a wave format tag
    Other,
};

// A media type as the grabber sees it: the subtype decides acceptance; the
// rest describes the samples for the creator.
struct GrabberMediaType {
    GrabberSubtype subtype = GrabberSubtype::None;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;     // bytes per row
    int32_t frameRate = 0;  // frames per second x 1000
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
};

// One media sample. A sample with newType set carries a format change: the
// pin takes the type over and delivers nothing of it.
struct GrabberSample {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    int64_t startTime = 0;
    const GrabberMediaType* newType = nullptr;
};

// An input pin; it lives as long as its filter (its references are the filter's).
struct I_GRABBERPIN {
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual const char* GetName() = 0;  // "Video Input" or "Audio Input"
    virtual bool CheckMediaType(const GrabberMediaType& type) = 0;
    // Connects with a type the pin accepts; false leaves the pin as it was.
    virtual bool Connect(const GrabberMediaType& type) = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual bool GetMediaType(GrabberMediaType* type) = 0;
    // Runs on the stream's own thread; may wait to interleave the streams.
    virtual bool Receive(const GrabberSample& sample) = 0;

protected:
    ~I_GRABBERPIN() = default;
};

// The renderer filter. Counted references; the last Release destroys it
// after any Receive still running on a pin has returned.
struct I_GRABBERFILTER {
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t GetPinCount() = 0;        // 2
    virtual I_GRABBERPIN* GetPin(int32_t n) = 0;  // 0 video, 1 sound, else null
    // The end of both streams: the end callback runs, then both streams end.
    virtual void EndOfStream() = 0;

protected:
    virtual ~I_GRABBERFILTER() = default;
};

// CSampleGrabber, one shared instance per process.
struct I_SAMPLEGRABBER : I_QXUNKNOWN {
    // A new, disabled filter (null without memory). The grabber keeps one
    // reference to the filter it made last; a caller that keeps the filter
    // adds its own.
    virtual I_GRABBERFILTER* CreateFilter(GrabberVideoCallback video, GrabberAudioCallback audio,
                                          GrabberEndCallback end, GrabberFormatCallback format,
                                          bool allowAc3) = 0;
    // The video pin when connected, else null.
    virtual I_GRABBERPIN* GetVideoPin() = 0;
    // The sound pin when connected and given a sound type, else null.
    virtual I_GRABBERPIN* GetAudioPin() = 0;
    // Stores whether samples are delivered and clears both end marks; false.
    virtual bool SetEnabled(bool enabled) = 0;
    // Frames per second x 1000, estimated from the video time stamps.
    virtual int32_t GetSourceFrameRate() = 0;
    // Clears the interleave times, offsets and waiting marks; 0.
    virtual int32_t ResetInterleave() = 0;
    virtual void SetInterleave(bool interleave) = 0;
};
