// The format converter of the engine: turns captured frames and sound into
// planar YV12 of the output size and 16-bit stereo PCM at the output rate.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kestro/qxframework.h"
#include "kestro/records.h"

// The planes of a YV12 picture of destWidth x destHeight: Y rows destWidth
// bytes apart, U and V rows destWidth / 2. Named, so that callers never
// depend on an argument order (the frame itself stores Y, V, U).
struct FramePlanes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
};

struct ConstFramePlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
};

// Process-wide component (one instance, counted references).
struct I_FORMATCONVERTER : I_QXUNKNOWN {
    // Frees the work frames, the sound buffers, the resampler and the scaler
    // and clears the state; the overlay image stays.
    virtual void Reset() = 0;
    // Prepares the picture steps. Rounds the four sizes down to even numbers
    // and replaces adjustHeight with the band height in rows, in the caller's
    // block. False (block untouched, no picture steps) for a format that
    // cannot be converted: missing or empty sizes, an unknown pixel format, a
    // row pitch too short for the width, an output width that is not a
    // multiple of 16 or a height below 4.
    virtual bool SetVideoFormat(VideoFormat* format) = 0;
    // Prepares the sound steps. False for an unknown sample code, no channels
    // or a missing rate.
    virtual bool SetAudioFormat(const AudioFormat* format) = 0;
    // Converts one frame into the converter's own frames. The source is only
    // read; it must stay valid until the next call when nothing had to change it
    // (GetVideo may then return it).
    virtual void ConvertVideo(const uint8_t* frame) = 0;
    // The last converted frame (YV12, destWidth x destHeight); null before any.
    virtual const uint8_t* GetVideo() = 0;
    // The same conversion written into the caller's planes.
    virtual void ConvertVideoInto(const uint8_t* frame, const FramePlanes& planes) = 0;
    virtual void ConvertAudio(const void* data, int32_t bytes) = 0;
    // Stores the address of the last sound result; returns its bytes (0 when
    // everything was carried into the next chunk).
    virtual int32_t GetAudio(const uint8_t** data) = 0;
    // Y, U and V of the last result.
    virtual void GetPlanes(ConstFramePlanes* planes) = 0;
    // A packed 24-bit bitmap (information header, then the pixels) of
    // `length` bytes; null clears the image. False when the bitmap is refused.
    virtual bool SetOverlay(const void* bitmap, size_t length) = 0;
};
