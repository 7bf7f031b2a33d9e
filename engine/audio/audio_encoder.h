// The audio encoder interface shared by the MPEG-1 Layer II and AC-3 encoders.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

namespace kx::engine {

constexpr uint32_t kMp2EncoderId = 0x2B4B920;  // CMp2Encoder
constexpr uint32_t kAc3EncoderId = 0x420F87E;  // CAc3Encoder

// Input: one frame of interleaved signed 16-bit PCM, channel 0 first.
struct I_AUDIOENCODER : I_QXUNKNOWN {
    // Answers the frame size (MP2: samples per channel; AC-3: PCM bytes), 0 when refused.
    virtual int32_t Open(int32_t bitRate, int32_t sampleRate, int32_t channels) = 0;
    // Encodes one frame into out; answers the coded bytes, 0 without an open encoder.
    virtual int32_t Encode(const uint8_t* pcm, uint8_t* out) = 0;
};

// Room the caller gives Encode: MP2 writes at most 1,792 bytes, AC-3 at most this.
constexpr int32_t kAc3OutputRoom = 100000;
constexpr int32_t kMp2MaxFrameBytes = 1792;

I_QXUNKNOWN* CreateMp2Encoder();  // a new object per call
I_QXUNKNOWN* CreateAc3Encoder();  // one instance per process

}  // namespace kx::engine
