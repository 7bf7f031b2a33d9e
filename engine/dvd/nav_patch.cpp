/*
 * Rewrites one navigation pack of a finished title in place from the title's table of VOBU
 * records. PatchNavPack clears the PCI body past its first 4 bytes and the DSI body past its first
 * 8. It then writes times at 90 kHz, the VOBU end address, reference ends, the cell number, and
 * forward and backward search pointers built by SearchPointer. Callers need title.records set, r
 * below its size, and cell.first to cell.last inside the table, because in-range targets are
 * indexed without further checks.
 */
#include "engine/dvd/nav_patch.h"

#include <cstring>

#include "engine/byte_order.h"
#include "engine/dvd/dvd_time.h"

namespace kx::engine {
namespace {

// Turns 27 MHz ticks into 90 kHz units, since 27,000,000 / 300 = 90,000 per second; the result
// wraps to 32 bits.
uint32_t Pts90(int64_t ticks) { return uint32_t(uint64_t(ticks / 300)); }

// A reference end or audio pack as an offset from this pack; absent is 0.
uint32_t Relative(int32_t target, int32_t self) {
    // Targets before this pack also count as absent; e.g. target 1500 from self 1200 gives 300.
    if (target == 0 || target < self) return 0;
    return uint32_t(target - self);
}

// Distances, in VOBUs, of the far search entries that follow the 1-to-15 steps.
const int kFarSteps[4] = {20, 60, 120, 240};

}  // namespace

bool IsNavPack(const uint8_t* s) {
    // Compares fixed header bytes at the sector start, at bytes 38 to 44 and at the DSI start, so
    // the buffer must reach kDsiStartOffset + 7 bytes.
    return s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBA && s[38] == 0 && s[39] == 0 && s[40] == 1 &&
           s[41] == 0xBF && s[44] == 0 && s[kDsiStartOffset] == 0 && s[kDsiStartOffset + 1] == 0 &&
           s[kDsiStartOffset + 2] == 1 && s[kDsiStartOffset + 3] == 0xBF && s[kDsiStartOffset + 6] == 1;
}

uint32_t SearchPointer(const NavPatchTitle& title, const NavPatchCell& cell, uint32_t r, int n, bool previousInRange,
                       bool* inRange) {
    const auto& rec = *title.records;
    // Widened to 64 bits so that r + n cannot wrap for backward steps near VOBU 0.
    const int64_t target = int64_t(r) + n;
    const uint32_t dist = n < 0 ? uint32_t(-n) : uint32_t(n);
    *inRange = target >= int64_t(cell.first) && target <= int64_t(cell.last);
    // Outside the cell no record is read: a step of 20 or more that follows an in-range step gets
    // 0x7FFFFFFF, and every other miss gets 0x3FFFFFFF.
    if (!*inRange) return dist >= 20 && previousInRange ? 0x7FFFFFFFu : 0x3FFFFFFFu;
    const int32_t a = rec[r].navPackSector, b = rec[size_t(target)].navPackSector;
    // The distance is always taken as later minus earlier; e.g. n = -3 from sector 500 to 380
    // gives 120, returned as 0x80000078.
    const uint32_t sectors = uint32_t(n < 0 ? a - b : b - a);
    return sectors | 0x80000000u | (dist > 15 ? 0x40000000u : 0u);
}

void PatchNavPack(uint8_t* sector, const NavPatchTitle& title, const NavPatchCell& cell, uint32_t r) {
    const auto& rec = *title.records;
    const NavRecord& v = rec[r];
    const uint32_t count = uint32_t(rec.size());
    const bool last = r + 1 == count;
    uint8_t* pci = sector + kPciBodyOffset;
    uint8_t* dsi = sector + kDsiBodyOffset;
    const int32_t self = v.navPackSector;

    // PCI: clear all but the sector the multiplexer wrote.
    std::memset(pci + 4, 0, kPciBodyBytes - 4);
    const uint32_t start = Pts90(v.firstPts);
    // Each VOBU ends where the next one starts, and the last one ends at the title end.
    const uint32_t end = last ? Pts90(title.endPts) : Pts90(rec[r + 1].firstPts);
    PutBe32(pci + 0x0C, start);
    // Clamped so that the end never precedes the start.
    PutBe32(pci + 0x10, end > start ? end : start);
    if (last) PutBe32(pci + 0x14, Pts90(title.endPts));
    // Elapsed time is measured from the start of the cell, not of the title.
    const uint32_t elapsed = DvdTime(v.firstPts - cell.startPts, title.frameRateCode);
    PutBe32(pci + 0x18, elapsed);

    // DSI: the SCR and the sector stay.
    std::memset(dsi + 8, 0, kDsiBodyBytes - 8);
    const int32_t nextSector = last ? int32_t(title.totalSectors) : rec[r + 1].navPackSector;
    // Offset of this VOBU's last sector; e.g. self 100 with the next pack at 160 gives 59.
    PutBe32(dsi + 0x08, uint32_t(nextSector - self - 1));
    PutBe32(dsi + 0x0C, Relative(v.ref1EndSector, self));
    PutBe32(dsi + 0x10, Relative(v.ref2EndSector, self));
    PutBe32(dsi + 0x14, Relative(v.ref3EndSector, self));
    PutBe16(dsi + 0x18, 1);
    dsi[0x1B] = uint8_t(cell.cellNumber);
    PutBe32(dsi + 0x1C, elapsed);
    PutBe32(dsi + 0x2C, Pts90(title.firstPts));
    PutBe32(dsi + 0x30, Pts90(title.endPts));

    bool in = false, prevIn = false;
    // Forward: next, 1 to 15, then 20, 60, 120, 240.
    PutBe32(dsi + 0x13A, SearchPointer(title, cell, r, 1, false, &in));
    for (int n = 1; n <= 15; ++n) {
        PutBe32(dsi + 0x136 - 4 * (n - 1), SearchPointer(title, cell, r, n, prevIn, &in));
        prevIn = in;
    }
    for (int i = 0; i < 4; ++i) {
        PutBe32(dsi + 0xFA - 4 * i, SearchPointer(title, cell, r, kFarSteps[i], prevIn, &in));
        prevIn = in;
    }
    // When the next VOBU is outside the cell, this slot gets 0xBFFFFFFF instead of an out-of-range
    // code.
    uint32_t p = SearchPointer(title, cell, r, 1, false, &in);
    PutBe32(dsi + 0xEA, in ? p : 0xBFFFFFFFu);
    // Backward: previous, 1 to 15, then 20, 60, 120, 240.
    PutBe32(dsi + 0x13E, SearchPointer(title, cell, r, -1, false, &in));
    // Reset so that the first backward step is not marked by the last forward result.
    prevIn = false;
    for (int n = 1; n <= 15; ++n) {
        PutBe32(dsi + 0x142 + 4 * (n - 1), SearchPointer(title, cell, r, -n, prevIn, &in));
        prevIn = in;
    }
    for (int i = 0; i < 4; ++i) {
        PutBe32(dsi + 0x17E + 4 * i, SearchPointer(title, cell, r, -kFarSteps[i], prevIn, &in));
        prevIn = in;
    }
    p = SearchPointer(title, cell, r, -1, false, &in);
    PutBe32(dsi + 0x18E, in ? p : 0xBFFFFFFFu);
    // Only the low 16 bits of the audio pack offset are kept.
    PutBe16(dsi + 0x192, Relative(v.audioSector, self) & 0xFFFF);
}

}  // namespace kx::engine
