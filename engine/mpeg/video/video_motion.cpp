#include "engine/mpeg/video/video_motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>

#include "engine/mpeg/video/video_motion_body.h"

namespace kx::engine {

namespace {

// The comparisons through the kernel table. The full-pel SAD (the same sum
// either way round) reads the current block in one piece and only the
// reference through the stride.
struct TableOps {
    TableOps(const VideoMotionKernels* kernels, const uint8_t* block, int32_t pitch)
        : k(kernels), cur(block), stride(pitch) {
        for (int y = 0; y < 16; ++y) std::memcpy(curBlock + 16 * y, cur + y * stride, 16);
    }
    uint32_t Full(const uint8_t* r) const { return k->sadPred(r, stride, curBlock); }
    void HalfAround(const uint8_t* m, int32_t sx, int32_t sy, bool mirrorColumn, uint32_t* v, uint32_t* h,
                    uint32_t* d, uint32_t* d2) const {
        *v = Half(m, 0, sy);
        *h = Half(m, sx, 0);
        *d = Half(m, sx, sy);
        *d2 = mirrorColumn ? Half(m, -sx, sy) : Half(m, sx, -sy);
    }
    // The block a half-pel step (dx, dy) away from the full-pel block at m.
    uint32_t Half(const uint8_t* m, int32_t dx, int32_t dy) const {
        const uint8_t* r = m + (dy < 0 ? -stride : 0) + (dx < 0 ? -1 : 0);
        return k->sad[(dx & 1) | ((dy & 1) << 1)](cur, r, stride);
    }
    void Sums(uint32_t* sum, uint32_t* squares) const {
        *sum = k->pixelSum(cur, stride);
        *squares = k->squareSum(cur, stride);
    }
    uint32_t SquaredError(const uint8_t* r) const { return k->squaredError(cur, r, stride); }

    const VideoMotionKernels* k;
    const uint8_t* cur;
    int32_t stride;
    alignas(32) uint8_t curBlock[256];
};

}  // namespace

// ---- search ----

VideoMotionSearch::~VideoMotionSearch() { Free(); }

bool VideoMotionSearch::Allocate(int32_t rows) {
    Free();
    for (auto& t : tables_) {
        t = static_cast<VideoVector*>(std::calloc(static_cast<size_t>(rows) * 64, sizeof(VideoVector)));
        if (!t) {
            Free();
            return false;
        }
    }
    tableRows_ = rows;
    return true;
}

void VideoMotionSearch::Free() {
    for (auto& t : tables_) {
        std::free(t);
        t = nullptr;
    }
    tableRows_ = 0;
}

void VideoMotionSearch::ClearTables() {
    for (auto* t : tables_)
        if (t) std::fill(t, t + static_cast<size_t>(tableRows_) * 64, VideoVector{});
}

uint32_t VideoMotionSearch::Search(int32_t c, int32_t r, const uint8_t* cur, const uint8_t* ref, int32_t table,
                                   int32_t columns, int32_t rows, VideoVector* vector) {
    const int32_t stride = columns * 16;
    const ptrdiff_t at = static_cast<ptrdiff_t>(r * 16) * stride + c * 16;
    // The next macroblock's rows, which the pictures' many row streams
    // leave to the prefetchers too late: its samples in the current
    // picture and the new columns it reaches in the reference.
    if (c + 1 < columns) {
        const uint8_t* nextCur = cur + at + 31;
        for (int32_t y = 0; y < 16; ++y) __builtin_prefetch(nextCur + y * stride);
        // Always twenty rows, from two above the block (from its top in the
        // first row): a fixed count needs no loop. Below the last row they
        // fall in the chroma, which follows the luma, and a prefetch never
        // faults.
        const uint8_t* nextRef = ref + at + (c + 2 < columns ? 36 : 31) - (r > 0 ? 2 * stride : 0);
#pragma GCC unroll 20
        for (int32_t y = 0; y < 20; ++y) __builtin_prefetch(nextRef + y * stride);
    }
    if (k_->searchForm == kSearchAvx2) return SearchAvx2(c, r, cur + at, ref + at, table, columns, rows, vector);
    const TableOps ops(k_, cur + at, stride);
    return SearchWith(ops, c, r, cur + at, ref + at, table, columns, rows, vector);
}

uint32_t VideoMotionSearch::SearchPair(int32_t c, int32_t r, const uint8_t* cur, const uint8_t* ref0,
                                       int32_t table0, const uint8_t* ref1, int32_t columns, int32_t rows,
                                       VideoVector* vector0, VideoVector* vector1, uint32_t* cost1) {
    const int32_t stride = columns * 16;
    const ptrdiff_t at = static_cast<ptrdiff_t>(r * 16) * stride + c * 16;
    // As Search, once for the block and once for each reference.
    if (c + 1 < columns) {
        const uint8_t* nextCur = cur + at + 31;
        for (int32_t y = 0; y < 16; ++y) __builtin_prefetch(nextCur + y * stride);
        const ptrdiff_t next = at + (c + 2 < columns ? 36 : 31) - (r > 0 ? 2 * stride : 0);
#pragma GCC unroll 20
        for (int32_t y = 0; y < 20; ++y) {
            __builtin_prefetch(ref0 + next + y * stride);
            __builtin_prefetch(ref1 + next + y * stride);
        }
    }
    if (k_->searchForm == kSearchAvx2)
        return SearchPairAvx2(c, r, cur + at, ref0 + at, table0, ref1 + at, columns, rows, vector0, vector1, cost1);
    const TableOps ops(k_, cur + at, stride);
    const uint32_t cost0 = SearchWith(ops, c, r, cur + at, ref0 + at, table0, columns, rows, vector0);
    *cost1 = SearchWith(ops, c, r, cur + at, ref1 + at, 1 - table0, columns, rows, vector1);
    return cost0;
}

}  // namespace kx::engine
