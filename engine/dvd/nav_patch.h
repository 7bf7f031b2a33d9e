// Fills the PCI and DSI of a title's navigation packs once the title is
// complete: times, end addresses, reference ends, cells and search pointers.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/dvd/nav_index.h"

namespace kx::engine {

struct NavPatchTitle {
    const std::vector<NavRecord>* records = nullptr;
    int frameRateCode = 3;
    int64_t firstPts = 0;  // first video picture of the title (27 MHz)
    int64_t endPts = 0;    // end of the title's last picture
    uint32_t totalSectors = 0;
};

// The cell a VOBU belongs to.
struct NavPatchCell {
    int cellNumber = 1;        // 1-based
    uint32_t first = 0, last = 0;  // VOBU indexes
    int64_t startPts = 0;
};

// True when the sector holds a navigation pack (DSI start code at 1,024).
bool IsNavPack(const uint8_t* sector);

// Patches VOBU r in place; the bytes written by the multiplexer stay.
void PatchNavPack(uint8_t* sector, const NavPatchTitle& title, const NavPatchCell& cell, uint32_t r);

// The search pointer of VOBU r to VOBU r + n (n < 0: backward).
uint32_t SearchPointer(const NavPatchTitle& title, const NavPatchCell& cell, uint32_t r, int n, bool previousInRange,
                       bool* inRange);

}  // namespace kx::engine
