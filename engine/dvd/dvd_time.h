// The DVD time format of the IFO tables and navigation packs.
#pragma once
#include <cstdint>

namespace kx::engine {

// Hours, minutes, seconds as BCD, then the frame-rate flag (01: 25, 11: 30)
// and the frames within the second as BCD. d in 27 MHz ticks.
uint32_t DvdTime(int64_t d, int frameRateCode);

// 27 MHz ticks of one picture for an MPEG frame_rate_code.
int64_t FrameTicks(int frameRateCode);

}  // namespace kx::engine
