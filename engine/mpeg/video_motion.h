// Motion search and compensation of the MPEG video encoder: SAD kernels,
// half-pel interpolation as the decoding process defines it, and the
// predictive diamond search.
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
};

// Scalar references (the standard's interpolation: (a + b + 1) >> 1 and
// (a + b + c + d + 2) >> 2) and their SSE2 versions, which give the same results.
const VideoMotionKernels& ScalarMotionKernels();
const VideoMotionKernels& Sse2MotionKernels();
const VideoMotionKernels& MotionKernelsFor(int32_t cpuLevel);

// A motion vector in half-pels.
struct VideoVector {
    int16_t x = 0;
    int16_t y = 0;
};

inline constexpr uint32_t kIntraVerdict = 0xFFFFFFFFu;

// The predictive search over one reference picture. Two vector tables, one
// per reference role, 64 entries per macroblock row; entries not yet
// overwritten in this picture still hold the last picture's vectors.
class VideoMotionSearch {
public:
    ~VideoMotionSearch();
    bool Allocate(int32_t rows);
    void Free();
    void ClearTables();
    void SetKernels(const VideoMotionKernels* kernels) { k_ = kernels; }

    // Searches the macroblock in (column, row) of `cur` against `ref` (luma
    // planes with stride columns x 16); table 0 = forward, 1 = backward.
    // Stores and answers the vector; answers the SAD or kIntraVerdict.
    uint32_t Search(int32_t column, int32_t row, const uint8_t* cur, const uint8_t* ref,
                    int32_t table, int32_t columns, int32_t rows, VideoVector* vector);

    VideoVector Entry(int32_t table, int32_t column, int32_t row) const {
        return tables_[table][row * 64 + column];
    }

private:
    struct Slot {
        uint32_t key;
        uint16_t cost;
    };
    uint32_t Measure(int32_t px, int32_t py);
    void Try(int32_t hx, int32_t hy);
    uint32_t CachedOrMeasure(int32_t px, int32_t py);

    const VideoMotionKernels* k_ = nullptr;
    VideoVector* tables_[2] = {nullptr, nullptr};
    int32_t tableRows_ = 0;
    Slot cache_[64] = {};
    uint32_t stamp_ = 0;
    // Per search.
    const uint8_t* cur_ = nullptr;
    const uint8_t* refBlock_ = nullptr;  // reference at the macroblock position
    int32_t stride_ = 0;
    int32_t xMin_ = 0, xMax_ = 0, yMin_ = 0, yMax_ = 0;
    uint32_t best_ = 0;
    int32_t bx_ = 0, by_ = 0;  // best vector, half-pels (even until refinement)
};

}  // namespace kx::engine
