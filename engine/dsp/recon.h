// Reconstruction of a coded macroblock as a decoder does it: the levels are
// dequantised, inverse transformed, added to the prediction and clamped into
// the picture. One call per macroblock; every level gives the same samples.
#pragma once
#include <cstdint>

namespace kx::engine {

struct VideoQuantTables;

// blocks: the six blocks' levels in natural order (left unchanged); cbp: bit
// 5 - b set when block b is coded (intra: all six are); pred: the 16x16 luma
// prediction, then 8x8 U and 8x8 V, contiguous (intra: not read). y, u, v:
// the macroblock's place in the picture's planes. A block that is not coded
// takes its prediction as it stands.
using ReconstructFunction = void (*)(const int16_t (*blocks)[64], int32_t cbp, const VideoQuantTables& t,
                                     const uint8_t* pred, uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v,
                                     int32_t cStride);

// The luma prediction (16x16, into pred at stride 16) from reference a of
// half-sample kind A, or the rounded mean of it and b of kind B, and the
// residual cur - pred as the four 8x8 blocks in raster order. cur, a and b
// share the stride.
using LumaResidualFunction = void (*)(const uint8_t* cur, const uint8_t* a, const uint8_t* b, int32_t stride,
                                      uint8_t* pred, int16_t* residual);
// Both chroma blocks the same way: U then V (pred: two 8x8 at stride 8;
// residual: two blocks).
struct ChromaPlanes {
    const uint8_t* u;
    const uint8_t* v;
};
using ChromaResidualFunction = void (*)(ChromaPlanes cur, ChromaPlanes a, ChromaPlanes b, int32_t stride, uint8_t* pred,
                                        int16_t* residual);

// The SAD of cur against the rounded mean of a (kind A) and b (kind B), all
// at one stride, with that mean stored as the luma residual functions store
// it (16x16 at stride 16): a bidirectional macroblock's cost that leaves its
// prediction ready.
using BiCostFunction = uint32_t (*)(const uint8_t* cur, const uint8_t* a, const uint8_t* b, int32_t stride,
                                    uint8_t* pred);

struct ReconFunctions {
    ReconstructFunction intra;
    ReconstructFunction nonIntra;
    // By kind A (one reference; b is not read), and by kinds A and B.
    LumaResidualFunction lumaResidual[4];
    LumaResidualFunction lumaResidualBi[4][4];
    ChromaResidualFunction chromaResidual[4];
    ChromaResidualFunction chromaResidualBi[4][4];
    BiCostFunction biCost[4][4];
};

// Fills the table for a processor level: the level's dequantisers, inverse
// transform and reconstruction kernels one after the other, or (AVX2) all of
// them in one pass per pair of blocks.
void ReconInit(ReconFunctions& f, int32_t cpuLevel);
// The table of a level, filled once.
const ReconFunctions& ReconFunctionsFor(int32_t cpuLevel);

// x86
void ReconstructIntraAvx2(const int16_t (*blocks)[64], int32_t cbp, const VideoQuantTables& t, const uint8_t* pred,
                          uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v, int32_t cStride);
void ReconstructNonIntraAvx2(const int16_t (*blocks)[64], int32_t cbp, const VideoQuantTables& t, const uint8_t* pred,
                             uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v, int32_t cStride);
// Puts the AVX2 residual forms into a table.
void ResidualInitAvx2(ReconFunctions& f);

}  // namespace kx::engine
