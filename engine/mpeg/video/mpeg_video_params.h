// The video encoder's record (MpegVideoParams, part of the MPEG output job's
// interface) and the buffer sizes the encoder and the multiplexer share.
#pragma once
#include <cstdint>

#include "kestro/I_MPEGOUTPUTJOB.h"

namespace kx::engine {

// The video decoder buffer of the plain MPEG-1 kind (no rate target, any
// size): vbv_buffer_size_value in units of 2,048 bytes, the largest MPEG-1
// allows. A fine quantiser at full size makes pictures of several hundred
// KiB, which the constrained 46 KiB buffer cannot hold; the multiplexer
// declares and schedules by the same size.
constexpr uint32_t kMpeg1OpenVbvUnits = 1023;
constexpr uint32_t kMpeg1OpenVbvBytes = kMpeg1OpenVbvUnits * 2048;

}  // namespace kx::engine
