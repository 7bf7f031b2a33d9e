#include "engine/picture/picture_steps.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/cpu_level.h"

namespace kx::engine {

Yv12Planes PackedYv12(uint8_t* frame, int pitch, int height) {
    Yv12Planes p;
    const size_t ySize = static_cast<size_t>(pitch) * height;
    p.y = frame;
    p.v = frame + ySize;
    p.u = frame + ySize + static_cast<size_t>(pitch / 2) * (height / 2);
    p.yPitch = pitch;
    p.cPitch = pitch / 2;
    return p;
}

Yv12ConstPlanes PackedYv12(const uint8_t* frame, int pitch, int height) {
    return Yv12ConstPlanes(PackedYv12(const_cast<uint8_t*>(frame), pitch, height));
}

SoftenArithmetic SoftenArithmeticForLevel(int32_t level) {
    return level >= 2 ? SoftenArithmetic::Average : SoftenArithmetic::Halving;
}

bool UseVectorPath(StepPath path) { return path != StepPath::Scalar; }

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store4(uint8_t* p, __m128i v) {
    int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// ---------------------------------------------------------------- RGB to YV12

inline uint8_t LumaOf(int b, int g, int r) {
    return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
}
inline uint8_t BlueDiffOf(int sb, int sg, int sr) {
    return static_cast<uint8_t>(((112 * sb - 74 * sg - 38 * sr) >> 10) + 128);
}
inline uint8_t RedDiffOf(int sb, int sg, int sr) {
    return static_cast<uint8_t>(((112 * sr - 94 * sg - 18 * sb) >> 10) + 128);
}

// Columns x0.. of one row pair (bottom may be null: a lone last row).
void RgbPairScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u,
                   uint8_t* v, int x0, int width, int bpp) {
    for (int x = x0; x < width; ++x) {
        const uint8_t* p = top + x * bpp;
        y0[x] = LumaOf(p[0], p[1], p[2]);
        if (bottom) {
            const uint8_t* q = bottom + x * bpp;
            y1[x] = LumaOf(q[0], q[1], q[2]);
        }
    }
    if (!bottom) return;
    for (int c = x0 / 2; c < width / 2; ++c) {
        const uint8_t* p = top + 2 * c * bpp;
        const uint8_t* q = bottom + 2 * c * bpp;
        int sb = p[0] + p[bpp] + q[0] + q[bpp];
        int sg = p[1] + p[bpp + 1] + q[1] + q[bpp + 1];
        int sr = p[2] + p[bpp + 2] + q[2] + q[bpp + 2];
        u[c] = BlueDiffOf(sb, sg, sr);
        v[c] = RedDiffOf(sb, sg, sr);
    }
}

// Four pixels as words: (px0, px1) and (px2, px3), four lanes each (B, G, R, next).
template <int Bpp>
inline void LoadFourPixels(const uint8_t* p, __m128i& w01, __m128i& w23) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = Load16(p);
    __m128i px;
    if constexpr (Bpp == 3) {
        __m128i lo = _mm_unpacklo_epi32(a, _mm_srli_si128(a, 3));
        __m128i hi = _mm_unpacklo_epi32(_mm_srli_si128(a, 6), _mm_srli_si128(a, 9));
        px = _mm_unpacklo_epi64(lo, hi);
    } else {
        px = a;
    }
    w01 = _mm_unpacklo_epi8(px, zero);
    w23 = _mm_unpackhi_epi8(px, zero);
}

// Two multiply-added registers [a0 b0 a1 b1], [a2 b2 a3 b3] to [a0+b0 .. a3+b3].
inline __m128i PairSums(__m128i m01, __m128i m23) {
    __m128 f01 = _mm_castsi128_ps(m01), f23 = _mm_castsi128_ps(m23);
    __m128i even = _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0)));
    __m128i odd = _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

template <int Bpp>
void RgbPairVector(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u,
                   uint8_t* v, int width) {
    const __m128i ky = _mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0);
    const __m128i ku = _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0);
    const __m128i kv = _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0);
    const __m128i y16 = _mm_set1_epi32(16);
    const __m128i c128 = _mm_set1_epi32(128);
    // Eight pixels need loads up to byte 4 x Bpp + 16 of the group; stay in the row.
    int x = 0;
    for (; x * Bpp + 4 * Bpp + 16 <= width * Bpp; x += 8) {
        const uint8_t* p = top + x * Bpp;
        const uint8_t* q = bottom + x * Bpp;
        __m128i t01, t23, t45, t67, b01, b23, b45, b67;
        LoadFourPixels<Bpp>(p, t01, t23);
        LoadFourPixels<Bpp>(p + 4 * Bpp, t45, t67);
        LoadFourPixels<Bpp>(q, b01, b23);
        LoadFourPixels<Bpp>(q + 4 * Bpp, b45, b67);

        __m128i ya = PairSums(_mm_madd_epi16(t01, ky), _mm_madd_epi16(t23, ky));
        __m128i yb = PairSums(_mm_madd_epi16(t45, ky), _mm_madd_epi16(t67, ky));
        ya = _mm_add_epi32(_mm_srai_epi32(ya, 8), y16);
        yb = _mm_add_epi32(_mm_srai_epi32(yb, 8), y16);
        __m128i yw = _mm_packs_epi32(ya, yb);
        Store8(y0 + x, _mm_packus_epi16(yw, yw));

        ya = PairSums(_mm_madd_epi16(b01, ky), _mm_madd_epi16(b23, ky));
        yb = PairSums(_mm_madd_epi16(b45, ky), _mm_madd_epi16(b67, ky));
        ya = _mm_add_epi32(_mm_srai_epi32(ya, 8), y16);
        yb = _mm_add_epi32(_mm_srai_epi32(yb, 8), y16);
        yw = _mm_packs_epi32(ya, yb);
        Store8(y1 + x, _mm_packus_epi16(yw, yw));

        // Block sums: the two rows, then the two pixels of each block.
        __m128i s01 = _mm_add_epi16(t01, b01), s23 = _mm_add_epi16(t23, b23);
        __m128i s45 = _mm_add_epi16(t45, b45), s67 = _mm_add_epi16(t67, b67);
        __m128i blk01 = _mm_add_epi16(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        __m128i blk23 = _mm_add_epi16(_mm_unpacklo_epi64(s45, s67), _mm_unpackhi_epi64(s45, s67));

        __m128i us = PairSums(_mm_madd_epi16(blk01, ku), _mm_madd_epi16(blk23, ku));
        us = _mm_add_epi32(_mm_srai_epi32(us, 10), c128);
        us = _mm_packs_epi32(us, us);
        Store4(u + x / 2, _mm_packus_epi16(us, us));
        __m128i vs = PairSums(_mm_madd_epi16(blk01, kv), _mm_madd_epi16(blk23, kv));
        vs = _mm_add_epi32(_mm_srai_epi32(vs, 10), c128);
        vs = _mm_packs_epi32(vs, vs);
        Store4(v + x / 2, _mm_packus_epi16(vs, vs));
    }
    RgbPairScalar(top, bottom, y0, y1, u, v, x, width, Bpp);
}

// ---------------------------------------------------------------- YUY2 to YV12

void Yuy2PairScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u,
                    uint8_t* v, int x0, int width) {
    for (int x = x0; x < width; ++x) {
        y0[x] = top[2 * x];
        if (bottom) y1[x] = bottom[2 * x];
    }
    if (!bottom) return;
    for (int c = x0 / 2; c < width / 2; ++c) {
        u[c] = top[4 * c + 1];
        v[c] = top[4 * c + 3];
    }
}

void Yuy2PairVector(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u,
                    uint8_t* v, int width) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i a = Load16(top + 2 * x), b = Load16(top + 2 * x + 16);
        Store16(y0 + x, _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        __m128i uv = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        __m128i us = _mm_and_si128(uv, low), vs = _mm_srli_epi16(uv, 8);
        Store8(u + x / 2, _mm_packus_epi16(us, us));
        Store8(v + x / 2, _mm_packus_epi16(vs, vs));
        __m128i c = Load16(bottom + 2 * x), d = Load16(bottom + 2 * x + 16);
        Store16(y1 + x, _mm_packus_epi16(_mm_and_si128(c, low), _mm_and_si128(d, low)));
    }
    Yuy2PairScalar(top, bottom, y0, y1, u, v, x, width);
}

// ---------------------------------------------------------------- soften

template <SoftenArithmetic A>
inline int Pair(int a, int b) {
    if constexpr (A == SoftenArithmetic::Average) {
        return (a + b + 1) >> 1;
    } else {
        return (std::min(a + 1, 255) >> 1) + (b >> 1);
    }
}

template <SoftenArithmetic A>
inline __m128i PairV(__m128i a, __m128i b) {
    if constexpr (A == SoftenArithmetic::Average) {
        return _mm_avg_epu8(a, b);
    } else {
        const __m128i one = _mm_set1_epi8(1);
        const __m128i seven = _mm_set1_epi8(0x7F);
        __m128i ha = _mm_and_si128(_mm_srli_epi16(_mm_adds_epu8(a, one), 1), seven);
        __m128i hb = _mm_and_si128(_mm_srli_epi16(b, 1), seven);
        return _mm_add_epi8(ha, hb);
    }
}

// A row softened with the row below: 2 x 2 except the last 8 samples
// (vertical only). Reads each sample before the write that covers it.
template <SoftenArithmetic A, bool Vec>
void SoftenBlockRow(uint8_t* r, const uint8_t* n, int w) {
    const int blockEnd = std::max(0, w - 8);  // samples 0 .. blockEnd-1 take 2 x 2
    int x = 0;
    if constexpr (Vec) {
        for (; x + 16 <= blockEnd; x += 16) {
            __m128i top = PairV<A>(Load16(r + x), Load16(r + x + 1));
            __m128i bot = PairV<A>(Load16(n + x), Load16(n + x + 1));
            Store16(r + x, PairV<A>(top, bot));
        }
    }
    for (; x < blockEnd; ++x) r[x] = static_cast<uint8_t>(Pair<A>(Pair<A>(r[x], r[x + 1]), Pair<A>(n[x], n[x + 1])));
    if constexpr (Vec) {
        if (w >= 8) {
            Store8(r + blockEnd, PairV<A>(Load8(r + blockEnd), Load8(n + blockEnd)));
            return;
        }
    }
    for (; x < w; ++x) r[x] = static_cast<uint8_t>(Pair<A>(r[x], n[x]));
}

// The last luma pair's upper row: horizontal pair, then with the sample below;
// the last sample pairs with the first of the row below.
template <SoftenArithmetic A, bool Vec>
void SoftenPenultimateRow(uint8_t* r, const uint8_t* n, int w) {
    int x = 0;
    if constexpr (Vec) {
        for (; x + 17 <= w; x += 16)
            Store16(r + x, PairV<A>(PairV<A>(Load16(r + x), Load16(r + x + 1)), Load16(n + x)));
    }
    for (; x < w; ++x) {
        int right = x + 1 < w ? r[x + 1] : n[0];
        r[x] = static_cast<uint8_t>(Pair<A>(Pair<A>(r[x], right), n[x]));
    }
}

// Horizontal only; the last sample pairs with itself.
template <SoftenArithmetic A, bool Vec>
void SoftenLastChromaRow(uint8_t* r, int w) {
    int x = 0;
    if constexpr (Vec) {
        for (; x + 17 <= w; x += 16) Store16(r + x, PairV<A>(Load16(r + x), Load16(r + x + 1)));
    }
    for (; x < w; ++x) {
        int right = x + 1 < w ? r[x + 1] : r[x];
        r[x] = static_cast<uint8_t>(Pair<A>(r[x], right));
    }
}

template <SoftenArithmetic A, bool Vec>
void SoftenAll(const Yv12Planes& f, int w, int h) {
    h &= ~1;
    if (w <= 0 || h < 2) return;
    for (int y = 0; y + 2 < h; ++y) SoftenBlockRow<A, Vec>(f.y + y * f.yPitch, f.y + (y + 1) * f.yPitch, w);
    SoftenPenultimateRow<A, Vec>(f.y + (h - 2) * f.yPitch, f.y + (h - 1) * f.yPitch, w);
    uint8_t* last = f.y + (h - 1) * f.yPitch;
    for (int x = 1; x < w; ++x) last[x] = static_cast<uint8_t>((last[x - 1] + last[x]) >> 1);

    const int cw = w / 2, ch = h / 2;
    if (cw <= 0) return;
    for (uint8_t* plane : {f.u, f.v}) {
        for (int y = 0; y + 1 < ch; ++y)
            SoftenBlockRow<A, Vec>(plane + y * f.cPitch, plane + (y + 1) * f.cPitch, cw);
        SoftenLastChromaRow<A, Vec>(plane + (ch - 1) * f.cPitch, cw);
    }
}

}  // namespace

void ConvertRgbToYv12(const uint8_t* src, int srcPitch, const Yv12Planes& dst, int width,
                      int height, bool bottomUp, int bytesPerPixel, StepPath path) {
    if (width <= 0 || height <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return;
    const bool vec = UseVectorPath(path);
    auto sourceRow = [&](int r) {
        return src + static_cast<ptrdiff_t>(bottomUp ? height - 1 - r : r) * srcPitch;
    };
    for (int r = 0; r < height; r += 2) {
        const uint8_t* top = sourceRow(r);
        uint8_t* y0 = dst.y + static_cast<ptrdiff_t>(r) * dst.yPitch;
        uint8_t* u = dst.u + static_cast<ptrdiff_t>(r / 2) * dst.cPitch;
        uint8_t* v = dst.v + static_cast<ptrdiff_t>(r / 2) * dst.cPitch;
        if (r + 1 >= height) {
            RgbPairScalar(top, nullptr, y0, nullptr, u, v, 0, width, bytesPerPixel);
            break;
        }
        const uint8_t* bottom = sourceRow(r + 1);
        uint8_t* y1 = y0 + dst.yPitch;
        if (!vec)
            RgbPairScalar(top, bottom, y0, y1, u, v, 0, width, bytesPerPixel);
        else if (bytesPerPixel == 3)
            RgbPairVector<3>(top, bottom, y0, y1, u, v, width);
        else
            RgbPairVector<4>(top, bottom, y0, y1, u, v, width);
    }
}

void ConvertYuy2ToYv12(const uint8_t* src, int srcPitch, const Yv12Planes& dst, int width,
                       int height, StepPath path) {
    if (width <= 0 || height <= 0) return;
    const bool vec = UseVectorPath(path);
    for (int r = 0; r < height; r += 2) {
        const uint8_t* top = src + static_cast<ptrdiff_t>(r) * srcPitch;
        uint8_t* y0 = dst.y + static_cast<ptrdiff_t>(r) * dst.yPitch;
        uint8_t* u = dst.u + static_cast<ptrdiff_t>(r / 2) * dst.cPitch;
        uint8_t* v = dst.v + static_cast<ptrdiff_t>(r / 2) * dst.cPitch;
        if (r + 1 >= height) {
            Yuy2PairScalar(top, nullptr, y0, nullptr, u, v, 0, width);
            break;
        }
        if (vec)
            Yuy2PairVector(top, top + srcPitch, y0, y0 + dst.yPitch, u, v, width);
        else
            Yuy2PairScalar(top, top + srcPitch, y0, y0 + dst.yPitch, u, v, 0, width);
    }
}

void RepackYv12(const Yv12ConstPlanes& src, const Yv12Planes& dst, int width, int height) {
    if (width <= 0 || height <= 0) return;
    for (int r = 0; r < height; ++r)
        std::memcpy(dst.y + static_cast<ptrdiff_t>(r) * dst.yPitch,
                    src.y + static_cast<ptrdiff_t>(r) * src.yPitch, width);
    for (int r = 0; r < height / 2; ++r) {
        std::memcpy(dst.u + static_cast<ptrdiff_t>(r) * dst.cPitch,
                    src.u + static_cast<ptrdiff_t>(r) * src.cPitch, width / 2);
        std::memcpy(dst.v + static_cast<ptrdiff_t>(r) * dst.cPitch,
                    src.v + static_cast<ptrdiff_t>(r) * src.cPitch, width / 2);
    }
}

namespace {
void SwapRows(uint8_t* a, uint8_t* b, int bytes) {
    uint8_t buffer[1024];
    for (int done = 0; done < bytes; done += static_cast<int>(sizeof buffer)) {
        const int n = std::min<int>(sizeof buffer, bytes - done);
        std::memcpy(buffer, a + done, n);
        std::memcpy(a + done, b + done, n);
        std::memcpy(b + done, buffer, n);
    }
}

void TurnPlane(uint8_t* plane, int pitch, int width, int rows) {
    for (int i = 0; i < rows / 2; ++i)
        SwapRows(plane + static_cast<ptrdiff_t>(i) * pitch,
                 plane + static_cast<ptrdiff_t>(rows - 1 - i) * pitch, width);
}
}  // namespace

void TurnUpsideDown(const Yv12Planes& frame, int width, int height) {
    if (width <= 0 || height <= 0) return;
    TurnPlane(frame.y, frame.yPitch, width, height);
    TurnPlane(frame.v, frame.cPitch, width / 2, height / 2);
    TurnPlane(frame.u, frame.cPitch, width / 2, height / 2);
}

namespace {
void BlackPlane(uint8_t* plane, int pitch, int w, int h, int l, int t, int r, int b, uint8_t fill) {
    l = std::clamp(l, 0, w);
    r = std::clamp(r, l, w);
    t = std::clamp(t, 0, h);
    b = std::clamp(b, t, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
        if (y < t || y >= b) {
            std::memset(row, fill, w);
        } else {
            std::memset(row, fill, l);
            std::memset(row + r, fill, w - r);
        }
    }
}
}  // namespace

void BlackOutsideCrop(const Yv12Planes& frame, int width, int height, int clipLeft, int clipTop,
                      int clipRight, int clipBottom) {
    if (width <= 0 || height <= 0) return;
    BlackPlane(frame.y, frame.yPitch, width, height, clipLeft, clipTop, clipRight, clipBottom, 0);
    for (uint8_t* plane : {frame.u, frame.v})
        BlackPlane(plane, frame.cPitch, width / 2, height / 2, clipLeft / 2, clipTop / 2,
                   clipRight / 2, clipBottom / 2, 128);
}

void Soften(const Yv12Planes& frame, int width, int height, StepPath path) {
    Soften(frame, width, height, path, SoftenArithmeticForLevel(GetCpuLevel()));
}

void Soften(const Yv12Planes& frame, int width, int height, StepPath path,
            SoftenArithmetic arithmetic) {
    const bool vec = UseVectorPath(path);
    if (arithmetic == SoftenArithmetic::Average) {
        if (vec)
            SoftenAll<SoftenArithmetic::Average, true>(frame, width, height);
        else
            SoftenAll<SoftenArithmetic::Average, false>(frame, width, height);
    } else {
        if (vec)
            SoftenAll<SoftenArithmetic::Halving, true>(frame, width, height);
        else
            SoftenAll<SoftenArithmetic::Halving, false>(frame, width, height);
    }
}

}  // namespace kx::engine
