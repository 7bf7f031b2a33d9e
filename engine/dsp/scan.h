// Which coefficients of a quantised block the run/level coder visits: the
// nonzero levels in zigzag scan order, as one 64-bit mask.
#pragma once
#include <cstdint>

namespace kx::engine {

// Bit p set when the coefficient at zigzag scan position p (block in
// natural order) is not zero.
using ZigzagMaskFunction = uint64_t (*)(const int16_t* block);

namespace dsp {
// The zigzag order as a constant for the vector tables: the natural-order
// index of each scan position.
inline constexpr uint8_t kScanOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
}  // namespace dsp

// How the macroblock writer runs: portable, or the same body compiled for
// BMI2 and MOVBE (variable shifts and byte-swapped stores in one instruction).
enum MacroblockWriterForm : int32_t { kWriterPortable = 0, kWriterBmi2 = 1 };

struct ScanFunctions {
    ZigzagMaskFunction zigzagMask;
    MacroblockWriterForm writerForm;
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
