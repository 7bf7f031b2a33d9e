#include "engine/mpeg/video/video_motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kx::engine {

namespace {

inline int32_t Median3(int32_t a, int32_t b, int32_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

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

uint32_t VideoMotionSearch::Measure(int32_t px, int32_t py) {
    uint32_t cost = k_->sadPred(refBlock_ + py * stride_ + px, stride_, curBlock_);
    Slot& s = cache_[(px + 8 * py) & 63];
    s.key = stamp_ + static_cast<uint32_t>(py * 2048 + px);
    s.cost = static_cast<uint16_t>(std::min<uint32_t>(cost, 0xFFFF));
    return cost;
}

uint32_t VideoMotionSearch::CachedOrMeasure(int32_t px, int32_t py) {
    const Slot& s = cache_[(px + 8 * py) & 63];
    if (s.key == stamp_ + static_cast<uint32_t>(py * 2048 + px)) return s.cost;
    return Measure(px, py);
}

void VideoMotionSearch::Try(int32_t hx, int32_t hy) {
    if (hx < xMin_ || hx > xMax_ || hy < yMin_ || hy > yMax_) return;
    int32_t px = hx / 2, py = hy / 2;
    const Slot& s = cache_[(px + 8 * py) & 63];
    if (s.key == stamp_ + static_cast<uint32_t>(py * 2048 + px)) return;
    uint32_t cost = Measure(px, py);
    if (cost < best_) {
        best_ = cost;
        bx_ = 2 * px;
        by_ = 2 * py;
    }
}

uint32_t VideoMotionSearch::Search(int32_t c, int32_t r, const uint8_t* cur, const uint8_t* ref,
                                   int32_t table, int32_t columns, int32_t rows, VideoVector* vector) {
    VideoVector* t = tables_[table];
    stamp_ += 0x400000u;
    stride_ = columns * 16;
    cur_ = cur + (r * 16) * stride_ + c * 16;
    refBlock_ = ref + (r * 16) * stride_ + c * 16;
    for (int y = 0; y < 16; ++y) std::memcpy(curBlock_ + 16 * y, cur_ + y * stride_, 16);
    xMin_ = std::max(-32 * c, -63);
    xMax_ = std::min(32 * (columns - c - 1), 63);
    yMin_ = std::max(-32 * r, -63);
    yMax_ = std::min(32 * (rows - r - 1), 63);

    const VideoVector zero{};
    VideoVector left = c > 0 ? t[r * 64 + c - 1] : zero;
    VideoVector above = r > 0 ? t[(r - 1) * 64 + c] : zero;
    VideoVector aboveRight = (r > 0 && c < columns - 1) ? t[(r - 1) * 64 + c + 1] : zero;
    int32_t mx = Median3(left.x, above.x, aboveRight.x);
    int32_t my = Median3(left.y, above.y, aboveRight.y);

    VideoVector& entry = t[r * 64 + c];
    auto finish = [&](uint32_t cost, int32_t vx, int32_t vy) {
        if (vx > 63 || vx < -64 || vy > 63 || vy < -64) {
            cost = kIntraVerdict;
            vx = vy = 0;
        }
        entry.x = static_cast<int16_t>(vx);
        entry.y = static_cast<int16_t>(vy);
        *vector = entry;
        return cost;
    };

    bx_ = by_ = 0;
    if (r > 0) {
        best_ = Measure(0, 0);
        if (best_ < 256 && mx == 0 && my == 0) return finish(best_, 0, 0);
    } else {
        best_ = 1025;
    }
    Try(mx, my);
    if (best_ > 512) {
        Try(entry.x, entry.y);
        if (c > 0) Try(left.x, left.y);
        if (r > 0) Try(above.x, above.y);
        if (r > 0 && c < columns - 1) Try(aboveRight.x, aboveRight.y);
    }
    if (best_ > 1024) {
        if (c < columns - 1) Try(t[r * 64 + c + 1].x, t[r * 64 + c + 1].y);
        if (r < rows - 1) Try(t[(r + 1) * 64 + c].x, t[(r + 1) * 64 + c].y);
    }

    // Diamond at full-pel steps; it never steps back the way it came.
    enum { kNone, kLeft, kUp, kDown, kRight } last = kNone;
    for (;;) {
        const int32_t cx = bx_, cy = by_;
        const uint32_t before = best_;
        int32_t moved = kNone;
        if (last != kRight && bx_ > xMin_ + 2) {
            Try(cx - 2, cy);
            if (best_ < before) moved = kLeft;
        }
        uint32_t b1 = best_;
        if (last != kDown && by_ > yMin_ + 2) {
            Try(cx, cy - 2);
            if (best_ < b1) moved = kUp;
        }
        uint32_t b2 = best_;
        if (last != kUp && by_ < yMax_ - 2) {
            Try(cx, cy + 2);
            if (best_ < b2) moved = kDown;
        }
        uint32_t b3 = best_;
        if (last != kLeft && bx_ < xMax_ - 2) {
            Try(cx + 2, cy);
            if (best_ < b3) moved = kRight;
        }
        if (moved == kNone) break;
        last = static_cast<decltype(last)>(moved);
    }

    // Intra when the best match is poor and worse than the block's own variance.
    {
        const uint8_t* rb = refBlock_ + (by_ / 2) * stride_ + bx_ / 2;
        if (sumsOf_ != cur_) {
            sum_ = k_->pixelSum(cur_, stride_);
            squares_ = k_->squareSum(cur_, stride_);
            sumsOf_ = cur_;
        }
        const uint32_t sum = sum_, squares = squares_;
        uint32_t error = k_->squaredError(cur_, rb, stride_);
        uint32_t variance = squares / 256 - sum * sum / 65536;
        if (error / 256 > 64 && error / 256 > variance) return finish(kIntraVerdict, 0, 0);
    }

    // Half-pel refinement from the full-pel costs around the best position.
    if (xMin_ < bx_ && bx_ < xMax_ && yMin_ < by_ && by_ < yMax_) {
        const int32_t px = bx_ / 2, py = by_ / 2;
        uint32_t cL = CachedOrMeasure(px - 1, py), cR = CachedOrMeasure(px + 1, py);
        uint32_t cU = CachedOrMeasure(px, py - 1), cD = CachedOrMeasure(px, py + 1);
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
        struct Cand {
            int32_t dx, dy;
        };
        Cand order[4];
        if (sy < 0)
            order[0] = {0, sy}, order[1] = {sx, sy}, order[2] = {dx2, dy2}, order[3] = {sx, 0};
        else
            order[0] = {dx2, dy2}, order[1] = {sx, 0}, order[2] = {sx, sy}, order[3] = {0, sy};
        const int32_t fx = bx_, fy = by_;
        for (const Cand& cd : order) {
            int32_t hx = fx + cd.dx, hy = fy + cd.dy;
            int32_t kind = (hx & 1) | ((hy & 1) << 1);
            const uint8_t* rb = refBlock_ + (hy >> 1) * stride_ + (hx >> 1);
            uint32_t cost = k_->sad[kind](cur_, rb, stride_);
            if (cost < best_) {
                best_ = cost;
                bx_ = hx;
                by_ = hy;
            }
        }
    }
    return finish(best_, bx_, by_);
}

}  // namespace kx::engine
