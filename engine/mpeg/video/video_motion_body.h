// The body of the predictive diamond search, written once over a set of
// block comparisons (`Ops`): the table form calls the kernel table, the AVX2
// form (engine/dsp/x86/motion_search_avx2.cpp) is this same body compiled for
// AVX2 with the current block held in registers. Include it only after the
// standard headers it uses: an AVX2 file includes it inside its target region.
//
// Ops(kernels, cur, stride) provides, for the block at `cur` (made once for
// all the searches of that block):
//   uint32_t Full(const uint8_t* r)                full-pel SAD
//   void HalfAround(const uint8_t* m, int32_t sx, int32_t sy, bool mirrorColumn,
//                   uint32_t* v, uint32_t* h, uint32_t* d, uint32_t* d2)
//       the half-pel SADs around the full-pel block at m: v at (0, sy), h at
//       (sx, 0), d at (sx, sy), d2 at (-sx, sy) or, unless mirrorColumn,
//       at (sx, -sy) (half-pel steps, sx and sy -1 or 1)
//   void Sums(uint32_t* sum, uint32_t* squares)    the intra test's sums
//   uint32_t SquaredError(const uint8_t* r)
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/mpeg/video/video_motion.h"

// Inlined everywhere, so that the AVX2 form keeps the current block in
// registers rather than in the closures' memory.
#define KX_MOTION_INLINE __attribute__((always_inline))
// One copy of the body however many searches share a block's Ops.
#define KX_MOTION_NOINLINE __attribute__((noinline))

namespace kx::engine {

namespace {

inline int32_t MotionMedian3(int32_t a, int32_t b, int32_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

// `ops` is restrict: the cache and table stores cannot change the block
// it holds, so the body need not reload it after each.
template <class Ops>
KX_MOTION_NOINLINE uint32_t VideoMotionSearch::SearchWith(const Ops& __restrict ops, int32_t c, int32_t r,
                                                          const uint8_t* cur, const uint8_t* refBlock, int32_t table,
                                                          int32_t columns, int32_t rows, VideoVector* vector) {
    VideoVector* t = tables_[table];
    const uint32_t stamp = stamp_ += 0x400000u;
    // The stamp comes round again every 1024 searches: the slots of that
    // long ago go then, or an untouched one would pass for this search's.
    if (__builtin_expect(stamp == 0, 0)) ForgetCosts();
    const int32_t stride = columns * 16;
    const int32_t xMin = std::max(-32 * c, -63);
    const int32_t xMax = std::min(32 * (columns - c - 1), 63);
    const int32_t yMin = std::max(-32 * r, -63);
    const int32_t yMax = std::min(32 * (rows - r - 1), 63);
    Slot* const cache = cache_;

    // The best so far in locals: the compiler keeps them in registers.
    uint32_t best;
    int32_t bx = 0, by = 0;  // half-pels (even until refinement)

    auto measure = [&](int32_t px, int32_t py) KX_MOTION_INLINE {
        const uint32_t cost = ops.Full(refBlock + py * stride + px);
        Slot& s = cache[(px + 8 * py) & 63];
        s.key = stamp + static_cast<uint32_t>(py * 2048 + px);
        // A 16x16 SAD is at most 255 * 256: it fits as it stands.
        s.cost = static_cast<uint16_t>(cost);
        return cost;
    };
    auto cachedOrMeasure = [&](int32_t px, int32_t py) KX_MOTION_INLINE -> uint32_t {
        const Slot& s = cache[(px + 8 * py) & 63];
        if (s.key == stamp + static_cast<uint32_t>(py * 2048 + px)) return s.cost;
        return measure(px, py);
    };
    constexpr uint32_t kPassed = 0xFFFFFFFFu;
    auto costUnlessCached = [&](int32_t px, int32_t py) KX_MOTION_INLINE -> uint32_t {
        const Slot& s = cache[(px + 8 * py) & 63];
        if (s.key == stamp + static_cast<uint32_t>(py * 2048 + px)) return kPassed;
        return measure(px, py);
    };
    auto tryAt = [&](int32_t hx, int32_t hy) KX_MOTION_INLINE {
        if (hx < xMin || hx > xMax || hy < yMin || hy > yMax) return;
        const int32_t px = hx / 2, py = hy / 2;
        const Slot& s = cache[(px + 8 * py) & 63];
        if (s.key == stamp + static_cast<uint32_t>(py * 2048 + px)) return;
        const uint32_t cost = measure(px, py);
        if (cost < best) {
            best = cost;
            bx = 2 * px;
            by = 2 * py;
        }
    };

    const VideoVector zero{};
    VideoVector left = c > 0 ? t[r * 64 + c - 1] : zero;
    VideoVector above = r > 0 ? t[(r - 1) * 64 + c] : zero;
    VideoVector aboveRight = (r > 0 && c < columns - 1) ? t[(r - 1) * 64 + c + 1] : zero;
    int32_t mx = MotionMedian3(left.x, above.x, aboveRight.x);
    int32_t my = MotionMedian3(left.y, above.y, aboveRight.y);

    VideoVector& entry = t[r * 64 + c];
    auto finish = [&](uint32_t cost, int32_t vx, int32_t vy) {
        if (vx > 63 || vx < -64 || vy > 63 || vy < -64) {
            cost = kIntraVerdict;
            vx = vy = 0;
        }
        // Both stores from registers: reading the entry back would wait on
        // its two halves' stores.
        const VideoVector v{static_cast<int16_t>(vx), static_cast<int16_t>(vy)};
        entry = v;
        *vector = v;
        return cost;
    };

    if (r > 0) {
        best = measure(0, 0);
        if (best < 256 && mx == 0 && my == 0) return finish(best, 0, 0);
    } else {
        best = 1025;
    }
    tryAt(mx, my);
    if (best > 512) {
        tryAt(entry.x, entry.y);
        if (c > 0) tryAt(left.x, left.y);
        if (r > 0) tryAt(above.x, above.y);
        if (r > 0 && c < columns - 1) tryAt(aboveRight.x, aboveRight.y);
    }
    if (best > 1024) {
        if (c < columns - 1) tryAt(t[r * 64 + c + 1].x, t[r * 64 + c + 1].y);
        if (r < rows - 1) tryAt(t[(r + 1) * 64 + c].x, t[(r + 1) * 64 + c].y);
    }

    // Diamond at full-pel steps; it never steps back the way it came. The
    // centre's neighbours are measured first and chosen after, so their
    // measurements overlap; one found in the cache is passed over, as tryAt
    // does.
    enum { kNone, kLeft, kUp, kDown, kRight };
    int32_t last = kNone;
    for (;;) {
        const int32_t px = bx / 2, py = by / 2;
        uint32_t cL = kPassed, cU = kPassed, cD = kPassed, cR = kPassed;
        if (last != kRight && bx > xMin + 2) cL = costUnlessCached(px - 1, py);
        if (last != kDown && by > yMin + 2) cU = costUnlessCached(px, py - 1);
        int32_t moved = kNone;
        if (cL < best) best = cL, moved = kLeft;
        if (cU < best) best = cU, moved = kUp;
        // The later neighbours' tests see the step's best so far as the
        // centre, and the range test of each one measured.
        if (last != kUp && (moved == kUp ? by - 2 : by) < yMax - 2 && by + 2 <= yMax)
            cD = costUnlessCached(px, py + 1);
        if (cD < best) best = cD, moved = kDown;
        if (last != kLeft && (moved == kLeft ? bx - 2 : bx) < xMax - 2 && bx + 2 <= xMax)
            cR = costUnlessCached(px + 1, py);
        if (cR < best) best = cR, moved = kRight;
        if (moved == kNone) break;
        bx += moved == kLeft ? -2 : moved == kRight ? 2 : 0;
        by += moved == kUp ? -2 : moved == kDown ? 2 : 0;
        last = moved;
    }

    // Intra when the best match is poor and worse than the block's own
    // variance; the block's sums only matter once the match is poor.
    {
        const uint8_t* rb = refBlock + (by / 2) * stride + bx / 2;
        const uint32_t error = ops.SquaredError(rb);
        if (error / 256 > 64) {
            if (sumsOf_ != cur) {
                ops.Sums(&sum_, &squares_);
                sumsOf_ = cur;
            }
            const uint32_t sum = sum_, squares = squares_;
            const uint32_t variance = squares / 256 - sum * sum / 65536;
            if (error / 256 > variance) return finish(kIntraVerdict, 0, 0);
        }
    }

    // Half-pel refinement from the full-pel costs around the best position.
    if (xMin < bx && bx < xMax && yMin < by && by < yMax) {
        const int32_t px = bx / 2, py = by / 2;
        uint32_t cL = cachedOrMeasure(px - 1, py), cR = cachedOrMeasure(px + 1, py);
        uint32_t cU = cachedOrMeasure(px, py - 1), cD = cachedOrMeasure(px, py + 1);
        const int32_t sy = cU <= cD ? -1 : 1;
        const int32_t sx = cL <= cR ? -1 : 1;
        // Second diagonal: the main one mirrored horizontally or vertically,
        // whichever lies between the cheaper full-pel neighbours.
        uint32_t mirrorH = (sx < 0 ? cR : cL) + (sy < 0 ? cU : cD);
        uint32_t mirrorV = (sx < 0 ? cL : cR) + (sy < 0 ? cD : cU);
        int32_t dx2, dy2;
        if (mirrorH < mirrorV) {
            dx2 = -sx;
            dy2 = sy;
        } else if (mirrorV < mirrorH) {
            dx2 = sx;
            dy2 = -sy;
        } else if (sy < 0) {  // tie: the upper one
            dx2 = -sx;
            dy2 = sy;
        } else {
            dx2 = sx;
            dy2 = -sy;
        }
        // The four costs at once (they share their samples), then compared
        // in the order below.
        uint32_t hV, hH, hD, hD2;
        ops.HalfAround(refBlock + py * stride + px, sx, sy, dx2 != sx, &hV, &hH, &hD, &hD2);
        struct Cand {
            int32_t dx, dy;
            uint32_t cost;
        };
        Cand order[4];
        if (sy < 0)
            order[0] = {0, sy, hV}, order[1] = {sx, sy, hD}, order[2] = {dx2, dy2, hD2}, order[3] = {sx, 0, hH};
        else
            order[0] = {dx2, dy2, hD2}, order[1] = {sx, 0, hH}, order[2] = {sx, sy, hD}, order[3] = {0, sy, hV};
        const int32_t fx = bx, fy = by;
        for (const Cand& cd : order) {
            if (cd.cost < best) {
                best = cd.cost;
                bx = fx + cd.dx;
                by = fy + cd.dy;
            }
        }
    }
    return finish(best, bx, by);
}

}  // namespace kx::engine
