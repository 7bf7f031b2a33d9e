// What the files of the capture engine share and no one else sees.
#pragma once
#include <gst/gst.h>

#include <cstdint>

#include "kestro/I_SAMPLEGRABBER.h"
#include "kestro/I_XCAPTURE.h"

namespace kx::capture {

// The sample grabber's callbacks (capture_engine_samples.cpp): they feed the
// encode pipeline of the running capture, if any.
void OnGrabbedVideo(const uint8_t* data, int64_t time);
void OnGrabbedAudio(const uint8_t* data, int32_t bytes, int64_t time);
void OnGrabberEnd();
void OnGrabberFormat();

// The one sound format every graph delivers.
inline constexpr int32_t kSampleRate = 48000;
inline constexpr int32_t kChannels = 2;
inline constexpr int32_t kBits = 16;
// The block lengths of captured sound the "Audio Capture" page offers.
inline constexpr int32_t kSoundBlockMs[] = {10, 20, 40, 100};

inline GrabberSubtype GrabberSubtypeOf(SourcePixelFormat f) {
    switch (f) {
    case SourcePixelFormat::RGB24: return GrabberSubtype::RGB24;
    case SourcePixelFormat::RGB32: return GrabberSubtype::RGB32;
    case SourcePixelFormat::YUY2: return GrabberSubtype::YUY2;
    case SourcePixelFormat::YV12: return GrabberSubtype::YV12;
    }
    return GrabberSubtype::None;
}

}  // namespace kx::capture
