/*
 * Converts 27 MHz tick counts into the packed BCD times of the DVD tables and gives the ticks of
 * one picture for each MPEG frame rate code.
 */
#include "engine/dvd/dvd_time.h"

namespace kx::engine {
namespace {
// Keeps two decimal digits only, so 37 becomes 0x37; the caller caps hours at 99 so they fit.
uint32_t Bcd(int64_t v) { return uint32_t(((v / 10) % 10) << 4 | (v % 10)); }
}  // namespace

int64_t FrameTicks(int frameRateCode) {
    switch (frameRateCode) {
    case 1: return 1126125;  // 23.976
    case 2: return 1125000;
    case 4: return 900900;  // 29.97
    case 5: return 900000;
    case 6: return 540000;
    case 7: return 450450;
    case 8: return 450000;
    default: return 1080000;  // 25
    }
}

// Codes 4 and 5 count frames of 900900 ticks up to 29, all others frames of 1080000 up to 24.
// Example: 61 s plus 2,160,000 ticks at code 3 gives 0x00010142.
uint32_t DvdTime(int64_t d, int frameRateCode) {
    if (d < 0) d = 0;
    const int64_t s = d / 27000000;
    const bool thirty = frameRateCode == 4 || frameRateCode == 5;
    const int64_t frameTicks = thirty ? 900900 : 1080000;
    int64_t f = (d - s * 27000000) / frameTicks;
    const int64_t maxFrame = thirty ? 29 : 24;
    if (f > maxFrame) f = maxFrame;
    const int64_t hours = s / 3600 > 99 ? 99 : s / 3600;
    return Bcd(hours) << 24 | Bcd((s % 3600) / 60) << 16 | Bcd(s % 60) << 8 | (thirty ? 0xC0u : 0x40u) | Bcd(f);
}

}  // namespace kx::engine
