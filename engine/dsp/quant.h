// Quantisers and dequantisers of MPEG video (default intra matrix, flat
// non-intra matrix), in place on blocks of 64 int16 in natural order.
#pragma once
#include <cstdint>

namespace kx::engine {

// Default intra quantiser matrix of MPEG-1/2 video, natural order.
extern const uint8_t kVideoIntraMatrix[64];

// Tables derived from the quantiser_scale_code; rebuilt only when it changes.
struct VideoQuantTables {
    alignas(16) float intraMul[64];     // 8 / (W[i] x q)
    alignas(16) int16_t intraScaled[64]; // W[i] x q (reconstruction)
    // intraMul by column, as the one-step transform holds its sums: [k][h]
    // is rows 4h..4h+3 of column k, twice (one copy per block of a pair).
    alignas(16) float intraMulColumns[8][2][8];
    float nonIntraMul = 0.5f;           // 1 / (2q)
    // |c| / (2q) rounded down as (|c| x nonIntraMagic) >> (16 + nonIntraShift)
    // for every |c| up to 32768: the non-intra levels without float steps.
    uint16_t nonIntraMagic = 32768;
    int32_t nonIntraShift = 0;
    int32_t q = 0;                      // quantiser_scale_code 1..31
    int16_t limit = 255;                // largest level: 255 (MPEG-1) or 2047 (MPEG-2)
    bool mpeg2 = false;

    void Set(int32_t scaleCode, bool isMpeg2);
};

using QuantIntraFunction = void (*)(int16_t*, const VideoQuantTables&);
using QuantNonIntraFunction = bool (*)(int16_t*, const VideoQuantTables&);
using DequantFunction = void (*)(int16_t*, const VideoQuantTables&);
using NonZeroMaskFunction = uint64_t (*)(const int16_t*);

struct QuantFunctions {
    // Intra: levels of about 8|c| / (W q) + 3/8; coefficient 0 becomes the DC
    // level (c0 / 8 rounded to nearest, -128..127).
    QuantIntraFunction intra;
    // Non-intra: levels of |c| / (2q) rounded down (a dead zone); answers
    // whether any level is not zero.
    QuantNonIntraFunction nonIntra;
    // Reconstruction exactly as a standard decoder does it: MPEG-1 makes every
    // value odd, MPEG-2 applies its mismatch control to coefficient 63.
    DequantFunction dequantIntra;
    DequantFunction dequantNonIntra;
    // Bit i set when coefficient i (natural order) is not zero.
    NonZeroMaskFunction nonZeroMask;
};

// Fills the table for a processor level: scalar, then what the level allows.
void QuantInit(QuantFunctions& f, int32_t cpuLevel);
// The table of a level, filled once.
const QuantFunctions& QuantFunctionsFor(int32_t cpuLevel);

void QuantiseIntraScalar(int16_t* block, const VideoQuantTables& t);
bool QuantiseNonIntraScalar(int16_t* block, const VideoQuantTables& t);
void DequantiseIntra(int16_t* block, const VideoQuantTables& t);
void DequantiseNonIntra(int16_t* block, const VideoQuantTables& t);
uint64_t NonZeroMaskScalar(const int16_t* block);

// x86
void QuantiseIntraSse2(int16_t* block, const VideoQuantTables& t);
bool QuantiseNonIntraSse2(int16_t* block, const VideoQuantTables& t);
uint64_t NonZeroMaskSse2(const int16_t* block);
void QuantiseIntraAvx2(int16_t* block, const VideoQuantTables& t);
bool QuantiseNonIntraAvx2(int16_t* block, const VideoQuantTables& t);
void DequantiseIntraAvx2(int16_t* block, const VideoQuantTables& t);
void DequantiseNonIntraAvx2(int16_t* block, const VideoQuantTables& t);
uint64_t NonZeroMaskAvx2(const int16_t* block);
void QuantInitX86(QuantFunctions& f, int32_t cpuLevel);

}  // namespace kx::engine
