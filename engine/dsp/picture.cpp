/*
 * Holds the scalar picture row kernels and fills a PictureFunctions table with them before
 * PictureInitX86 replaces what the processor level allows. The conversions turn pairs of packed
 * rows into two luma rows and one half-width row each of U and V. The soften kernels work in place
 * on a row and the row below it. The sinc kernels gather four taps per output from given source
 * indices and coefficients, and SincRowGroups lays a run out in groups of eight outputs, marking
 * in the first group how many groups repeat it.
 */
#include "engine/dsp/picture.h"

#include <cstring>

#include "engine/dsp/dsp_level.h"
#include "engine/dsp/picture_shared.h"

namespace kx::engine {

using namespace dsp;

namespace {

// The weighted sum of the three bytes is scaled by 256 and offset by 16: the third byte takes 66,
// the second 129 and the first 25.
inline uint8_t LumaOf(int b, int g, int r) {
    return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
}
// The inputs are sums over a 2 x 2 block, so the shift of 10 is the 8 of the coefficients plus 2
// for the mean of four. Grey 200 everywhere gives sb = sg = sr = 800 and (112 - 74 - 38) x 800 =
// 0, hence 128.
inline uint8_t BlueDiffOf(int sb, int sg, int sr) {
    return static_cast<uint8_t>(((112 * sb - 74 * sg - 38 * sr) >> 10) + 128);
}
inline uint8_t RedDiffOf(int sb, int sg, int sr) {
    return static_cast<uint8_t>(((112 * sr - 94 * sg - 18 * sb) >> 10) + 128);
}

template <int Bpp>
void RgbPairScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                   int width) {
    RgbRowsScalar(top, bottom, y0, y1, u, v, 0, width, Bpp);
}

void Yuy2PairScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                    int width) {
    Yuy2RowsScalar(top, bottom, y0, y1, u, v, 0, width);
}

template <int R>
void SoftenBlockRowScalar(uint8_t* r, const uint8_t* n, int w) {
    const int blockEnd = std::max(0, w - 8);  // samples 0 .. blockEnd-1 take 2 x 2
    int x = 0;
    // Forward order keeps the reads original: step x reads r[x] before writing it, and r[x + 1] is
    // not yet written. With average rounding, r = 10, 12 and n = 20, 22 give 11 and 21, then 16.
    for (; x < blockEnd; ++x)
        r[x] = static_cast<uint8_t>(SoftenPair<R>(SoftenPair<R>(r[x], r[x + 1]), SoftenPair<R>(n[x], n[x + 1])));
    // These are the last 8 samples, or the whole row when w < 8.
    for (; x < w; ++x) r[x] = static_cast<uint8_t>(SoftenPair<R>(r[x], n[x]));
}

template <int R>
void SoftenPenultimateRowScalar(uint8_t* r, const uint8_t* n, int w) {
    for (int x = 0; x < w; ++x) {
        int right = x + 1 < w ? r[x + 1] : n[0];
        r[x] = static_cast<uint8_t>(SoftenPair<R>(SoftenPair<R>(r[x], right), n[x]));
    }
}

template <int R>
void SoftenLastChromaRowScalar(uint8_t* r, int w) {
    for (int x = 0; x < w; ++x) {
        // r[x + 1] is still unwritten when read, so each output pairs with its original right
        // neighbour.
        int right = x + 1 < w ? r[x + 1] : r[x];
        r[x] = static_cast<uint8_t>(SoftenPair<R>(r[x], right));
    }
}

void OrRowScalar(uint8_t* dst, const uint8_t* src, int n) {
    for (int x = 0; x < n; ++x) dst[x] |= src[x];
}

void LerpRowScalar(const uint8_t* a, const uint8_t* b, int weight, uint8_t* out, int n) {
    // Example: a = 100, b = 200 and weight 16384 give 100 + (100 x 16384 >> 15) = 150.
    for (int x = 0; x < n; ++x) out[x] = Lerp15(a[x], b[x], weight);
}

int SincRowScalar(const uint8_t* s, const int32_t* index, const int16_t* taps, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = s + index[i];
        const int16_t* c = taps + 4 * i;
        out[i] = SincClip(p[0] * c[0] + p[1] * c[1] + p[2] * c[2] + p[3] * c[3]);
    }
    // Each output is written, so the answer is always n.
    return n;
}

void SincColumnScalar(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                      const int16_t* coef, uint8_t* out, int n) {
    for (int x = 0; x < n; ++x) out[x] = SincColumnSample(r0[x], r1[x], r2[x], r3[x], coef);
}

}  // namespace

// Group k covers outputs 8k to 8k + 7, and any last n % 8 outputs get none. Each output's taps are
// placed relative to the first tap of its half. A rel of at most 12 keeps taps rel to rel + 3
// inside 16 bytes. Tap t of output m in half h goes to word 8h + 2m + (t & 1) of pick[t / 2], so
// each pick holds one 16-byte lane per half.
void SincRowGroups(const int32_t* index, const int16_t* taps, int n, SincRowGroup* groups) {
    const int count = n / 8;
    for (int k = 0; k < count; ++k) {
        SincRowGroup& g = groups[k];
        const int32_t* ix = index + 8 * k;
        // Value-initialising leaves repeats at 0 in later groups, and in the first when the scan
        // below returns early.
        g = SincRowGroup{};
        g.first[0] = ix[0];
        g.first[1] = ix[4];
        g.fits = 1;
        for (int j = 0; j < 8; ++j) {
            const int64_t rel = static_cast<int64_t>(ix[j]) - g.first[j / 4];
            if (rel < 0 || rel > 12) g.fits = 0;
            for (int t = 0; t < 4; ++t) {
                const int word = 8 * (j / 4) + 2 * (j % 4) + (t & 1);
                // The & 15 keeps the byte index inside its lane even for an output that does not
                // fit.
                g.pick[t / 2][2 * word] = static_cast<uint8_t>((rel + t) & 15);
                g.pick[t / 2][2 * word + 1] = 0x80;  // zero: the high byte of the word
                g.taps[t / 2][word] = taps[4 * (8 * static_cast<size_t>(k) + j) + t];
            }
        }
    }
    // Ratios such as 3:2 repeat every few outputs: the run is then one group
    // over and over, each a fixed distance further along the row.
    if (count < 2 || !groups[0].fits) return;
    // Group k must then start step x k past group 0 and keep group 0's gap between its two halves.
    const int64_t step = static_cast<int64_t>(groups[1].first[0]) - groups[0].first[0];
    const int64_t gap = static_cast<int64_t>(groups[0].first[1]) - groups[0].first[0];
    if (step <= 0) return;
    int k = 1;
    for (; k < count; ++k) {
        const SincRowGroup& g = groups[k];
        if (!g.fits || g.first[0] - static_cast<int64_t>(groups[0].first[0]) != step * k ||
            g.first[1] - static_cast<int64_t>(g.first[0]) != gap ||
            std::memcmp(g.pick, groups[0].pick, sizeof g.pick) != 0 ||
            std::memcmp(g.taps, groups[0].taps, sizeof g.taps) != 0)
            break;
    }
    // k counts group 0 itself: 1 when group 1 already differs, 3 when three groups all match.
    groups[0].repeats = k;
}

void RgbRowsScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                   int x0, int width, int bpp) {
    // A null bottom yields the top row's luma only, leaving y1, u and v unwritten.
    for (int x = x0; x < width; ++x) {
        const uint8_t* p = top + x * bpp;
        y0[x] = LumaOf(p[0], p[1], p[2]);
        if (bottom) {
            const uint8_t* q = bottom + x * bpp;
            y1[x] = LumaOf(q[0], q[1], q[2]);
        }
    }
    if (!bottom) return;
    // x0 / 2 rounds down, so an odd x0 redoes the pair holding column x0 - 1, and an odd width
    // leaves its last column without chroma.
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

void Yuy2RowsScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                    int x0, int width) {
    for (int x = x0; x < width; ++x) {
        y0[x] = top[2 * x];
        if (bottom) y1[x] = bottom[2 * x];
    }
    if (!bottom) return;
    // U and V are bytes 1 and 3 of each two-pixel group, taken from the top row only.
    for (int c = x0 / 2; c < width / 2; ++c) {
        u[c] = top[4 * c + 1];
        v[c] = top[4 * c + 3];
    }
}

// The scalar forms go in first, so entries that PictureInitX86 leaves unchanged keep a working
// kernel.
void PictureInit(PictureFunctions& f, int32_t cpuLevel) {
    f.rgb24Pair = RgbPairScalar<3>;
    f.rgb32Pair = RgbPairScalar<4>;
    f.yuy2Pair = Yuy2PairScalar;
    f.softenBlockRow[kSoftenHalving] = SoftenBlockRowScalar<kSoftenHalving>;
    f.softenBlockRow[kSoftenAverage] = SoftenBlockRowScalar<kSoftenAverage>;
    f.softenPenultimateRow[kSoftenHalving] = SoftenPenultimateRowScalar<kSoftenHalving>;
    f.softenPenultimateRow[kSoftenAverage] = SoftenPenultimateRowScalar<kSoftenAverage>;
    f.softenLastChromaRow[kSoftenHalving] = SoftenLastChromaRowScalar<kSoftenHalving>;
    f.softenLastChromaRow[kSoftenAverage] = SoftenLastChromaRowScalar<kSoftenAverage>;
    f.orRow = OrRowScalar;
    f.lerpRow = LerpRowScalar;
    f.bilinearFragments = nullptr;
    f.sincRow = SincRowScalar;
    f.sincColumn = SincColumnScalar;
    PictureInitX86(f, cpuLevel);
}

const PictureFunctions& PictureFunctionsFor(int32_t cpuLevel) {
    return TableForLevel<PictureFunctions, PictureInit>(cpuLevel);
}

}  // namespace kx::engine
