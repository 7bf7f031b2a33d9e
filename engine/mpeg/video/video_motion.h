// The predictive diamond search of the MPEG video encoder; its block
// comparisons come from the kernel table it is given.
#pragma once
#include <cstdint>

#include "engine/dsp/me_cmp.h"

namespace kx::engine {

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
    // A new picture: blocks at the same address hold other samples now.
    void StartPicture() { sumsOf_ = nullptr; }

    // Searches the macroblock in (column, row) of `cur` against `ref` (luma
    // planes with stride columns x 16); table 0 = forward, 1 = backward.
    // Stores and answers the vector; answers the SAD or kIntraVerdict.
    uint32_t Search(int32_t column, int32_t row, const uint8_t* cur, const uint8_t* ref,
                    int32_t table, int32_t columns, int32_t rows, VideoVector* vector);

    // Searches the macroblock against `ref0` in table `table0` and then
    // against `ref1` in the other table, as two Search calls in that order
    // would, reading the block once. Answers the first cost; the second
    // goes to `cost1`.
    uint32_t SearchPair(int32_t column, int32_t row, const uint8_t* cur, const uint8_t* ref0, int32_t table0,
                        const uint8_t* ref1, int32_t columns, int32_t rows, VideoVector* vector0,
                        VideoVector* vector1, uint32_t* cost1);

    VideoVector Entry(int32_t table, int32_t column, int32_t row) const {
        return tables_[table][row * 64 + column];
    }

private:
    struct Slot {
        uint32_t key;
        uint16_t cost;
    };
    // The search over a set of block comparisons (video_motion_body.h);
    // `ops` holds the block at `cur`; `cur` and `refBlock` point at the
    // macroblock's position.
    template <class Ops>
    uint32_t SearchWith(const Ops& __restrict ops, int32_t column, int32_t row, const uint8_t* cur,
                        const uint8_t* refBlock, int32_t table, int32_t columns, int32_t rows, VideoVector* vector);
    // SearchWith compiled for AVX2, the current block loaded once for one
    // or both references.
    uint32_t SearchAvx2(int32_t column, int32_t row, const uint8_t* cur, const uint8_t* refBlock, int32_t table,
                        int32_t columns, int32_t rows, VideoVector* vector);
    uint32_t SearchPairAvx2(int32_t column, int32_t row, const uint8_t* cur, const uint8_t* refBlock0,
                            int32_t table0, const uint8_t* refBlock1, int32_t columns, int32_t rows,
                            VideoVector* vector0, VideoVector* vector1, uint32_t* cost1);

    const VideoMotionKernels* k_ = nullptr;
    VideoVector* tables_[2] = {nullptr, nullptr};
    int32_t tableRows_ = 0;
    // Full-pel costs of this search by position; a stamp per search makes
    // older entries miss.
    Slot cache_[64] = {};
    uint32_t stamp_ = 0;
    // Leaves every slot with a key no stamp and position give (a stamp plus
    // a position is within 2^17 of a multiple of 2^22).
    void ForgetCosts() {
        for (Slot& s : cache_) s.key = 0x200000u;
    }
    // The intra test's sums of the block searched last: the two searches of
    // a B macroblock share them.
    const uint8_t* sumsOf_ = nullptr;
    uint32_t sum_ = 0, squares_ = 0;
};

}  // namespace kx::engine
