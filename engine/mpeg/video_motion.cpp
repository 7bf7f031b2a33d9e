/*
 * Supplies two interchangeable tables of pixel kernels: a scalar set and an SSE2 set that give
 * identical results, selected by CPU level. Search uses the selected table through k_ to find the
 * best match for one 16x16 macroblock. It starts from neighbouring and earlier vectors held in a
 * per-direction table, descends a full-pel diamond, may declare intra by comparing the match error
 * with the block's variance, then refines to half-pel. Full-pel SADs are memoised in a 64-slot
 * cache keyed by a per-search stamp. SetKernels and Allocate must precede Search, and each Search
 * writes its vector back to the table, where later searches read it as a predictor.
 */
#include "engine/mpeg/video_motion.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kx::engine {

namespace {

// ---- scalar references ----

inline int32_t Interp(const uint8_t* r, int32_t stride, int32_t x, int32_t kind) {
    // Bit 0 of kind averages with the right neighbour, bit 1 with the one below, both bits with
    // all four; halves round upward, e.g. 3 and 4 give (3+4+1)>>1 = 4.
    switch (kind) {
    case kHalfH: return (r[x] + r[x + 1] + 1) >> 1;
    case kHalfV: return (r[x] + r[x + stride] + 1) >> 1;
    case kHalfHV: return (r[x] + r[x + 1] + r[x + stride] + r[x + stride + 1] + 2) >> 2;
    default: return r[x];
    }
}

// At most 256 x 255 = 65280, so the uint32_t sum never overflows.
template <int32_t kKind>
uint32_t SadScalar(const uint8_t* c, const uint8_t* r, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride, r += stride)
        for (int x = 0; x < 16; ++x) s += static_cast<uint32_t>(std::abs(c[x] - Interp(r, stride, x, kKind)));
    return s;
}

uint32_t PixelSumScalar(const uint8_t* c, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride)
        for (int x = 0; x < 16; ++x) s += c[x];
    return s;
}

// At most 256 x 65025 = 16646400.
uint32_t SquareSumScalar(const uint8_t* c, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride)
        for (int x = 0; x < 16; ++x) s += static_cast<uint32_t>(c[x] * c[x]);
    return s;
}

uint32_t SquaredErrorScalar(const uint8_t* c, const uint8_t* r, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride, r += stride)
        for (int x = 0; x < 16; ++x) {
            int32_t d = c[x] - r[x];
            s += static_cast<uint32_t>(d * d);
        }
    return s;
}

// Horizontal kinds read one byte past kWidth and vertical kinds one row past rows, so the
// reference needs that margin.
template <int32_t kKind, int32_t kWidth>
void PredictScalar(const uint8_t* r, int32_t rStride, uint8_t* dst, int32_t dstStride, int32_t rows) {
    for (int y = 0; y < rows; ++y, r += rStride, dst += dstStride)
        for (int x = 0; x < kWidth; ++x) dst[x] = static_cast<uint8_t>(Interp(r, rStride, x, kKind));
}

// Handles any n; the SSE2 form below steps 16 bytes at a time.
void AverageScalar(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

// The prediction is dense with a row pitch of 16, unlike the strided current block.
uint32_t SadPredScalar(const uint8_t* c, int32_t stride, const uint8_t* p) {
    uint32_t s = 0;
    for (int y = 0; y < 16; ++y, c += stride, p += 16)
        for (int x = 0; x < 16; ++x) s += static_cast<uint32_t>(std::abs(c[x] - p[x]));
    return s;
}

void Diff8Scalar(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out) {
    for (int y = 0; y < 8; ++y, a += aStride, b += bStride, out += 8)
        for (int x = 0; x < 8; ++x) out[x] = static_cast<int16_t>(a[x] - b[x]);
}

// pred + res is formed in int, so std::clamp sees the true sum before narrowing.
void AddClamp8Scalar(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst, int32_t dstStride) {
    for (int y = 0; y < 8; ++y, pred += predStride, res += 8, dst += dstStride)
        for (int x = 0; x < 8; ++x) dst[x] = static_cast<uint8_t>(std::clamp(pred[x] + res[x], 0, 255));
}

// ---- SSE2 ----

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Reads only 8 bytes into the low half and zeroes the upper half.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// (a + b + c + d + 2) >> 2 for 16 bytes, exact.
inline __m128i Avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
    // Widens to 16-bit lanes because four bytes plus 2 reach 1022; chaining _mm_avg_epu8 would
    // round twice, e.g. 1, 0, 0, 0 gives 1 chained but 0 exact.
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                               _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                               _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
    return _mm_packus_epi16(lo, hi);
}

// _mm_avg_epu8 computes (a+b+1)>>1 per byte, matching Interp for the single-direction kinds.
template <int32_t kKind>
inline __m128i Row16(const uint8_t* r, int32_t stride) {
    switch (kKind) {
    case kHalfH: return _mm_avg_epu8(Load16(r), Load16(r + 1));
    case kHalfV: return _mm_avg_epu8(Load16(r), Load16(r + stride));
    case kHalfHV: return Avg4(Load16(r), Load16(r + 1), Load16(r + stride), Load16(r + stride + 1));
    default: return Load16(r);
    }
}

// Same as Row16 on the low 8 bytes; the upper 8 lanes come out zero.
template <int32_t kKind>
inline __m128i Row8(const uint8_t* r, int32_t stride) {
    switch (kKind) {
    case kHalfH: return _mm_avg_epu8(Load8(r), Load8(r + 1));
    case kHalfV: return _mm_avg_epu8(Load8(r), Load8(r + stride));
    case kHalfHV: return Avg4(Load8(r), Load8(r + 1), Load8(r + stride), Load8(r + stride + 1));
    default: return Load8(r);
    }
}

// _mm_sad_epu8 leaves one partial sum per 8-byte half in each 64-bit lane; the return adds the two
// halves.
template <int32_t kKind>
uint32_t SadSse2(const uint8_t* c, const uint8_t* r, int32_t stride) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride, r += stride)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(c), Row16<kKind>(r, stride)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// A SAD against zero is the plain sum of the bytes.
uint32_t PixelSumSse2(const uint8_t* c, int32_t stride) {
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride) acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(c), zero));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// Folds four 32-bit lanes into lane 0: the high pair onto the low pair, then lane 1 onto lane 0.
inline uint32_t Sum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// _mm_madd_epi16 of a vector with itself squares each widened sample and adds neighbouring pairs
// into 32-bit lanes.
uint32_t SquareSumSse2(const uint8_t* c, int32_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride) {
        __m128i v = Load16(c);
        __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return Sum32(acc);
}

// Differences span -255..255, so they fit 16-bit lanes and their paired squares fit 32 bits.
uint32_t SquaredErrorSse2(const uint8_t* c, const uint8_t* r, int32_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride, r += stride) {
        __m128i a = Load16(c), b = Load16(r);
        __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return Sum32(acc);
}

template <int32_t kKind>
void Predict16Sse2(const uint8_t* r, int32_t rStride, uint8_t* dst, int32_t dstStride, int32_t rows) {
    for (int y = 0; y < rows; ++y, r += rStride, dst += dstStride)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), Row16<kKind>(r, rStride));
}

template <int32_t kKind>
void Predict8Sse2(const uint8_t* r, int32_t rStride, uint8_t* dst, int32_t dstStride, int32_t rows) {
    for (int y = 0; y < rows; ++y, r += rStride, dst += dstStride)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), Row8<kKind>(r, rStride));
}

// Steps 16 bytes at a time, so n must be a multiple of 16.
void AverageSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n) {
    for (int32_t i = 0; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(Load16(a + i), Load16(b + i)));
}

uint32_t SadPredSse2(const uint8_t* c, int32_t stride, const uint8_t* p) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, c += stride, p += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(c), Load16(p)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// Each row widens 8 bytes of a and b to int16 and stores 8 differences, 16 bytes, into out.
void Diff8Sse2(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, a += aStride, b += bStride, out += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_sub_epi16(_mm_unpacklo_epi8(Load8(a), zero), _mm_unpacklo_epi8(Load8(b), zero)));
}

// The sum saturates to 16 bits first, which keeps its sign and its place
// beyond 0 or 255: the result equals the exact clamp for every input.
void AddClamp8Sse2(const uint8_t* pred, int32_t predStride, const int16_t* res, uint8_t* dst, int32_t dstStride) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, pred += predStride, res += 8, dst += dstStride) {
        __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(pred), zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(res)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(sum, sum));
    }
}

// Slot i of each array serves half-pel kind i, so sad[kHalfHV] interpolates diagonally.
const VideoMotionKernels kScalar = {
    {SadScalar<0>, SadScalar<1>, SadScalar<2>, SadScalar<3>},
    PixelSumScalar,
    SquareSumScalar,
    SquaredErrorScalar,
    {PredictScalar<0, 16>, PredictScalar<1, 16>, PredictScalar<2, 16>, PredictScalar<3, 16>},
    {PredictScalar<0, 8>, PredictScalar<1, 8>, PredictScalar<2, 8>, PredictScalar<3, 8>},
    AverageScalar,
    SadPredScalar,
    Diff8Scalar,
    AddClamp8Scalar,
};

// Same layout as kScalar, so callers index either table by kind.
const VideoMotionKernels kSse2 = {
    {SadSse2<0>, SadSse2<1>, SadSse2<2>, SadSse2<3>},
    PixelSumSse2,
    SquareSumSse2,
    SquaredErrorSse2,
    {Predict16Sse2<0>, Predict16Sse2<1>, Predict16Sse2<2>, Predict16Sse2<3>},
    {Predict8Sse2<0>, Predict8Sse2<1>, Predict8Sse2<2>, Predict8Sse2<3>},
    AverageSse2,
    SadPredSse2,
    Diff8Sse2,
    AddClamp8Sse2,
};

// Branchless median: a=3, b=7, c=5 gives max(3, min(7, 5)) = 5.
inline int32_t Median3(int32_t a, int32_t b, int32_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

const VideoMotionKernels& ScalarMotionKernels() { return kScalar; }
const VideoMotionKernels& Sse2MotionKernels() { return kSse2; }
// Any cpuLevel of 2 or more selects SSE2; lower values get the scalar set.
const VideoMotionKernels& MotionKernelsFor(int32_t cpuLevel) { return cpuLevel >= 2 ? kSse2 : kScalar; }

// ---- search ----

VideoMotionSearch::~VideoMotionSearch() { Free(); }

// Replaces any earlier tables; each gets rows x 64 zeroed vectors, so a row holds at most 64
// macroblock columns. On a failed allocation both tables are released and tableRows_ stays 0.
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

// Callable with nothing allocated, since std::free accepts nullptr; leaves both tables null.
void VideoMotionSearch::Free() {
    for (auto& t : tables_) {
        std::free(t);
        t = nullptr;
    }
    tableRows_ = 0;
}

// Zeroes every entry, dropping the earlier vectors Search would otherwise read as predictors; does
// nothing before Allocate.
void VideoMotionSearch::ClearTables() {
    for (auto* t : tables_)
        if (t) std::fill(t, t + static_cast<size_t>(tableRows_) * 64, VideoVector{});
}

// px, py are full-pel offsets. The slot index can collide, e.g. (-1,0) and (7,-1) both map to 63;
// the key tells them apart and a collision just overwrites. A full-pel SAD is at most 65280, so
// the 16-bit cost is exact.
uint32_t VideoMotionSearch::Measure(int32_t px, int32_t py) {
    uint32_t cost = k_->sad[kHalfNone](cur_, refBlock_ + py * stride_ + px, stride_);
    Slot& s = cache_[(px + 8 * py) & 63];
    // |py*2048+px| stays below 64000, far under the 0x400000 stamp step, so keys left by the
    // previous search cannot match.
    s.key = stamp_ + static_cast<uint32_t>(py * 2048 + px);
    s.cost = static_cast<uint16_t>(std::min<uint32_t>(cost, 0xFFFF));
    return cost;
}

// Reuses costs the diamond already paid for around the best position.
uint32_t VideoMotionSearch::CachedOrMeasure(int32_t px, int32_t py) {
    const Slot& s = cache_[(px + 8 * py) & 63];
    if (s.key == stamp_ + static_cast<uint32_t>(py * 2048 + px)) return s.cost;
    return Measure(px, py);
}

// hx, hy are half-pels and candidates outside the window are ignored. hx / 2 truncates toward
// zero, so an odd predictor such as -3 is tried at full-pel -1. A cached position is skipped
// because its cost already went through the best_ comparison when it was measured.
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
    // Moving the stamp makes every slot from earlier searches miss.
    stamp_ += 0x400000u;
    // Planes are columns x 16 bytes wide; cur_ and refBlock_ point at the macroblock's top-left
    // pixel.
    stride_ = columns * 16;
    cur_ = cur + (r * 16) * stride_ + c * 16;
    refBlock_ = ref + (r * 16) * stride_ + c * 16;
    // The window is in half-pels; 32 is one macroblock, so the block stays inside the picture, and
    // ±63 caps the reach: column 0 gets xMin_ 0, column 1 gets -32, later columns -63.
    xMin_ = std::max(-32 * c, -63);
    xMax_ = std::min(32 * (columns - c - 1), 63);
    yMin_ = std::max(-32 * r, -63);
    yMax_ = std::min(32 * (rows - r - 1), 63);

    const VideoVector zero{};
    // Missing neighbours at the picture edge count as zero. entry and the right and below entries
    // are read before this search overwrites entry, so they can still hold earlier vectors.
    VideoVector left = c > 0 ? t[r * 64 + c - 1] : zero;
    VideoVector above = r > 0 ? t[(r - 1) * 64 + c] : zero;
    VideoVector aboveRight = (r > 0 && c < columns - 1) ? t[(r - 1) * 64 + c + 1] : zero;
    // Component-wise, e.g. left (4,0), above (2,2), above-right (6,-2) predict (4,0).
    int32_t mx = Median3(left.x, above.x, aboveRight.x);
    int32_t my = Median3(left.y, above.y, aboveRight.y);

    VideoVector& entry = t[r * 64 + c];
    // Every return goes through finish, so the table entry and *vector are always written;
    // components outside -64..63 become kIntraVerdict with a zero vector.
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
        // Later rows start from the zero vector and stop at once when its SAD is below 256 and the
        // median agrees.
        best_ = Measure(0, 0);
        if (best_ < 256 && mx == 0 && my == 0) return finish(best_, 0, 0);
    } else {
        // 1025 is no measured cost but exceeds both thresholds below. On row 0 both above
        // predictors are zero, so the median is (0,0) and Try(mx, my) measures the zero vector; a
        // score of 512 or less skips the extra predictors.
        best_ = 1025;
    }
    Try(mx, my);
    // Weak matches try more predictors: the vector stored here earlier, then the three spatial
    // ones.
    if (best_ > 512) {
        Try(entry.x, entry.y);
        if (c > 0) Try(left.x, left.y);
        if (r > 0) Try(above.x, above.y);
        if (r > 0 && c < columns - 1) Try(aboveRight.x, aboveRight.y);
    }
    // Poorer matches also try the right and below entries, which hold whatever this table stored
    // there before.
    if (best_ > 1024) {
        if (c < columns - 1) Try(t[r * 64 + c + 1].x, t[r * 64 + c + 1].y);
        if (r < rows - 1) Try(t[(r + 1) * 64 + c].x, t[(r + 1) * 64 + c].y);
    }

    // Diamond at full-pel steps; it never steps back the way it came.
    enum { kNone, kLeft, kUp, kDown, kRight } last = kNone;
    // Each pass probes the four one-pixel neighbours of its start (cx, cy). Several may improve;
    // best_ keeps the cheapest and moved records the last improving direction. The loop ends
    // because best_ strictly drops on every pass that continues.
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
        // Full-pel best position in pixels; bx_ and by_ are still even here.
        const uint8_t* rb = refBlock_ + (by_ / 2) * stride_ + bx_ / 2;
        uint32_t sum = k_->pixelSum(cur_, stride_);
        uint32_t squares = k_->squareSum(cur_, stride_);
        uint32_t error = k_->squaredError(cur_, rb, stride_);
        // Mean of squares minus squared mean; sum is at most 65280, so sum * sum fits 32 bits. A
        // flat block of 100s gives 10000 - 10000 = 0, so any mean squared error above 64 sends it
        // to intra.
        uint32_t variance = squares / 256 - sum * sum / 65536;
        if (error / 256 > 64 && error / 256 > variance) return finish(kIntraVerdict, 0, 0);
    }

    // Half-pel refinement from the full-pel costs around the best position.
    if (xMin_ < bx_ && bx_ < xMax_ && yMin_ < by_ && by_ < yMax_) {
        // Refinement needs the best vector strictly inside the window so each ±1 half-pel
        // candidate stays in range.
        const int32_t px = bx_ / 2, py = by_ / 2;
        // Neighbours the diamond visited come from the cache; the rest are measured now.
        uint32_t cL = CachedOrMeasure(px - 1, py), cR = CachedOrMeasure(px + 1, py);
        uint32_t cU = CachedOrMeasure(px, py - 1), cD = CachedOrMeasure(px, py + 1);
        // sx and sy point to the cheaper side on each axis; ties go left and up.
        const int32_t sy = cU <= cD ? -1 : 1;
        const int32_t sx = cL <= cR ? -1 : 1;
        // Second diagonal: the main one mirrored horizontally or vertically,
        // whichever lies between the cheaper full-pel neighbours.
        uint32_t mirrorH = (sx < 0 ? cR : cL) + (sy < 0 ? cU : cD);
        uint32_t mirrorV = (sx < 0 ? cL : cR) + (sy < 0 ? cD : cU);
        int32_t dx2, dy2;
        // Example: cL 100, cR 120, cU 90, cD 110 give sx = sy = -1 and equal mirrors of 210, so
        // the tie picks (1,-1) and the order becomes (0,-1), (-1,-1), (1,-1), (-1,0).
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
        // Only a strictly lower cost wins, so on equal costs the earlier candidate in this order
        // is kept.
        if (sy < 0)
            order[0] = {0, sy}, order[1] = {sx, sy}, order[2] = {dx2, dy2}, order[3] = {sx, 0};
        else
            order[0] = {dx2, dy2}, order[1] = {sx, 0}, order[2] = {sx, sy}, order[3] = {0, sy};
        const int32_t fx = bx_, fy = by_;
        for (const Cand& cd : order) {
            int32_t hx = fx + cd.dx, hy = fy + cd.dy;
            // Parity picks the interpolation kind and >> floors, e.g. hx = -3 gives kHalfH
            // starting at column -2, averaging columns -2 and -1.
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
