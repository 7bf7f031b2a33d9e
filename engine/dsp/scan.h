// Which coefficients of a quantised block the run/level coder visits: the
// nonzero levels in zigzag scan order, as one 64-bit mask.
#pragma once
#include <cstdint>

namespace kx::engine {

// Bit p set when the coefficient at zigzag scan position p (block in
// natural order) is not zero.
using ZigzagMaskFunction = uint64_t (*)(const int16_t* block);

struct ScanFunctions {
    ZigzagMaskFunction zigzagMask;
};

// Fills the table for a processor level: scalar, then what the level allows.
void ScanInit(ScanFunctions& f, int32_t cpuLevel);
// The table of a level, filled once.
const ScanFunctions& ScanFunctionsFor(int32_t cpuLevel);

uint64_t ZigzagMaskScalar(const int16_t* block);
// x86
uint64_t ZigzagMaskSse2(const int16_t* block);
uint64_t ZigzagMaskAvx2(const int16_t* block);

}  // namespace kx::engine
