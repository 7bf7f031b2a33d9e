// The record the MPEG presets build for the video encoder and that
// InitVideoEncoder reads once.
#pragma once
#include <cstdint>

namespace kx::engine {

// The video decoder buffer of the plain MPEG-1 kind (no rate target, any
// size): vbv_buffer_size_value in units of 2,048 bytes, the largest MPEG-1
// allows. A fine quantiser at full size makes pictures of several hundred
// KiB, which the constrained 46 KiB buffer cannot hold; the multiplexer
// declares and schedules by the same size.
constexpr uint32_t kMpeg1OpenVbvUnits = 1023;
constexpr uint32_t kMpeg1OpenVbvBytes = kMpeg1OpenVbvUnits * 2048;

struct MpegVideoParams {
    int32_t frameRate = 25000;   // frames per 1000 s as rounded by the presets
    int32_t destWidth = 720;     // multiple of 16, at most 1024
    int32_t destHeight = 576;    // multiple of 16, at most 2800
    int32_t bitRate = -1;        // bits per second; -1 = no target (rate control off)
    int32_t frameRateCode = 3;   // MPEG frame_rate_code 1..8
    int32_t aspectCode = 2;      // aspect_ratio_information as written
    int32_t gopLength = 12;      // pictures per GOP (low byte used)
    int32_t quaty = 2;           // quality level, 2 = highest ... 6 = lowest
    uint8_t mpeg2 = 1;           // 1 = MPEG-2 syntax, 0 = MPEG-1
    uint8_t qualityFloor = 1;    // rate control never goes finer than the quality level
    uint8_t bySpeed = 0;         // 1 = "By speed", 0 = "By quality"
    // Field order of the source: 0 progressive, 1 top field first, 2 bottom
    // field first. An MPEG-2 stream of an interlaced source is marked
    // interlaced (DVD-Video players expect it); coding stays frame based.
    uint8_t fieldOrder = 0;
};

}  // namespace kx::engine
