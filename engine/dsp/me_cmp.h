// Block comparison and motion compensation kernels of the MPEG video encoder:
// SAD and its relatives, and half-pel interpolation as the decoding process
// defines it ((a + b + 1) >> 1 and (a + b + c + d + 2) >> 2).
#pragma once
#include <cstdint>

namespace kx::engine {

// 16x16 kernels: c = current block, r = reference block, same stride.
using SadFunction = uint32_t (*)(const uint8_t* c, const uint8_t* r, int32_t stride);
using BlockSumFunction = uint32_t (*)(const uint8_t* c, int32_t stride);
// Prediction of a w x h block (w 16 or 8) from r into dst.
using PredictFunction = void (*)(const uint8_t* r, int32_t rStride, uint8_t* dst,
                                 int32_t dstStride, int32_t rows);

// Half-pel kinds: bit 0 horizontal half, bit 1 vertical half.
enum VideoHalfPel : int32_t { kHalfNone = 0, kHalfH = 1, kHalfV = 2, kHalfHV = 3 };

// Rounded average (a + b + 1) >> 1 of n bytes (n a multiple of 16).
using AverageFunction = void (*)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n);
// SAD of a 16x16 block (stride) against a contiguous 16x16 prediction.
using SadPredFunction = uint32_t (*)(const uint8_t* c, int32_t stride, const uint8_t* pred);

// 8x8 residual: out = a - b (b's stride may be 0 for a constant row).
using DiffFunction = void (*)(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out);
// 8x8 reconstruction: dst = clamp(pred + res, 0, 255).
using AddClampFunction = void (*)(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst,
                                  int32_t dstStride);

// SAD of a 16x16 block against the rounded average of two half-pel
// predictions (a of kind A, b of kind B), all with the same stride: the cost of
// an interpolated macroblock without writing its prediction.
using BiSadFunction = uint32_t (*)(const uint8_t* c, const uint8_t* a, const uint8_t* b, int32_t stride);

// How the motion search runs: through this table, or (AVX2) as one inlined
// body that holds the current block in registers; the same vectors and costs.
enum VideoSearchForm : int32_t { kSearchByTable = 0, kSearchAvx2 = 1 };

// 16x16 residual as the four 8x8 blocks of a macroblock in raster order,
// out[0..255] (b's stride may be 0 for a constant row).
using Diff16Function = void (*)(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out);
// 16x8 reconstruction of two side-by-side blocks: res holds the left block,
// then the right one (64 each); pred's stride may be 0.
using AddClamp16Function = void (*)(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst,
                                    int32_t dstStride);

struct VideoMotionKernels {
    SadFunction sad[4];          // by half-pel kind: exact rounded interpolation
    BlockSumFunction pixelSum;   // sum of the 256 samples
    BlockSumFunction squareSum;  // sum of their squares
    SadFunction squaredError;    // sum of squared differences
    PredictFunction predict16[4];
    PredictFunction predict8[4];
    AverageFunction average;
    SadPredFunction sadPred;
    DiffFunction diff8;
    AddClampFunction addClamp8;
    VideoSearchForm searchForm;
    BiSadFunction biSad[4][4];  // by the half-pel kinds of a and b
    Diff16Function diff16;
    AddClamp16Function addClamp16;
};

// One row of a biSad table from a kernel template F<kindA, kindB>.
#define KX_BISAD_ROW(F, a) {F<a, 0>, F<a, 1>, F<a, 2>, F<a, 3>}

// Fills the table for a processor level: scalar, then what the level allows.
void MeCmpInit(VideoMotionKernels& k, int32_t cpuLevel);
void MeCmpInitX86(VideoMotionKernels& k, int32_t cpuLevel);
// Puts the AVX2 forms over an SSE2 table (only on processors that have them).
void MeCmpInitAvx2(VideoMotionKernels& k);
// Its prediction, residual and reconstruction part.
void ReconInitAvx2(VideoMotionKernels& k);
// The table of a level, filled once.
const VideoMotionKernels& MotionKernelsFor(int32_t cpuLevel);
// The scalar references and the SSE2 table, which tests hold side by side.
const VideoMotionKernels& ScalarMotionKernels();
const VideoMotionKernels& Sse2MotionKernels();

}  // namespace kx::engine
