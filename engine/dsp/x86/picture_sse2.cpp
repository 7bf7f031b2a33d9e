/*
 * SSE2 forms of the picture kernels. Packed RGB rows (3 or 4 bytes a pixel) and YUY2 rows become
 * planar luma and half-resolution chroma, two rows per call. Soften filters work in place over a
 * row and the row below, a byte OR serves overlays, and the scaler gets interpolating rows, a
 * table of 64 eight-output bilinear fragments and four-tap sinc filters along and across rows.
 * Each loop covers whole groups and hands the remaining columns to the shared scalar helpers,
 * except the sinc row filter, which returns how many outputs it wrote. PictureInitX86 fills a
 * PictureFunctions table with these kernels according to the CPU level.
 */
#include <emmintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include "engine/dsp/dsp_level.h"
#include "engine/dsp/picture.h"
#include "engine/dsp/picture_shared.h"

namespace kx::engine {

using namespace dsp;

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// Writes only the low 32 bits; memcpy lets the destination sit at any byte address.
inline void Store4(uint8_t* p, __m128i v) {
    int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// ---------------------------------------------------------------- RGB to YV12

// Four pixels as words: (px0, px1) and (px2, px3), four lanes each (B, G, R, next).
template <int Bpp>
inline void LoadFourPixels(const uint8_t* p, __m128i& w01, __m128i& w23) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = Load16(p);
    __m128i px;
    if constexpr (Bpp == 3) {
        // Gathers the pixels at byte offsets 0, 3, 6 and 9 into four 32-bit lanes; each lane's
        // fourth byte is the following pixel's first byte, and only 12 of the 16 loaded bytes
        // matter.
        __m128i lo = _mm_unpacklo_epi32(a, _mm_srli_si128(a, 3));
        __m128i hi = _mm_unpacklo_epi32(_mm_srli_si128(a, 6), _mm_srli_si128(a, 9));
        px = _mm_unpacklo_epi64(lo, hi);
    } else {
        px = a;
    }
    // Widening puts px0 and px1 in w01 and px2 and px3 in w23, four words each; the fourth word of
    // every pixel always meets a zero weight in the multiply-adds.
    w01 = _mm_unpacklo_epi8(px, zero);
    w23 = _mm_unpackhi_epi8(px, zero);
}

// Two multiply-added registers [a0 b0 a1 b1], [a2 b2 a3 b3] to [a0+b0 .. a3+b3].
inline __m128i PairSums(__m128i m01, __m128i m23) {
    // The float shuffles only move bits: even takes 32-bit lanes 0 and 2 of each input, odd lanes
    // 1 and 3, so each sum is one pixel's two partial products.
    __m128 f01 = _mm_castsi128_ps(m01), f23 = _mm_castsi128_ps(m23);
    __m128i even = _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0)));
    __m128i odd = _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

template <int Bpp>
void RgbPairSse2(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                 int width) {
    // Weights in B, G, R order scaled by 256: white gives (25 + 129 + 66) x 255 = 56100, shifted
    // right by 8 to 219, plus 16 makes 235, and black gives 16. Each chroma weight set sums to
    // zero, so any grey block gives 128.
    const __m128i ky = _mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0);
    const __m128i ku = _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0);
    const __m128i kv = _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0);
    const __m128i y16 = _mm_set1_epi32(16);
    const __m128i c128 = _mm_set1_epi32(128);
    // Eight pixels need loads up to byte 4 x Bpp + 16 of the group; stay in the row.
    int x = 0;
    // Example: width 17 at 3 bytes (51 bytes) runs x = 0, which reads up to byte 28, then stops at
    // x = 8 because 24 + 28 = 52 exceeds 51; the scalar tail does pixels 8 to 16. At 4 bytes the
    // test reduces to x + 8 <= width.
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
        // The signed pack to words and the unsigned pack to bytes clamp each luma to 0..255; only
        // the low eight bytes are stored.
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
        // Each word sum is at most 4 x 255 = 1020, so neither the words nor the 32-bit
        // multiply-adds overflow. Pairing the 64-bit halves adds pixel 0 to pixel 1 and pixel 2 to
        // pixel 3, so blk01 holds the per-channel sums of blocks 0 and 1.
        __m128i blk01 = _mm_add_epi16(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        __m128i blk23 = _mm_add_epi16(_mm_unpacklo_epi64(s45, s67), _mm_unpackhi_epi64(s45, s67));

        __m128i us = PairSums(_mm_madd_epi16(blk01, ku), _mm_madd_epi16(blk23, ku));
        // The shift of 10 is 8 for the weight scale plus 2 for the four-pixel sum, so each chroma
        // sample weights its 2 x 2 block's average.
        us = _mm_add_epi32(_mm_srai_epi32(us, 10), c128);
        us = _mm_packs_epi32(us, us);
        // Four chroma samples per eight pixels land at x / 2; x is always a multiple of 8 here.
        Store4(u + x / 2, _mm_packus_epi16(us, us));
        __m128i vs = PairSums(_mm_madd_epi16(blk01, kv), _mm_madd_epi16(blk23, kv));
        vs = _mm_add_epi32(_mm_srai_epi32(vs, 10), c128);
        vs = _mm_packs_epi32(vs, vs);
        Store4(v + x / 2, _mm_packus_epi16(vs, vs));
    }
    // Finishes columns x to width - 1 of all four outputs by the scalar rule, starting where the
    // vector loop stopped.
    RgbRowsScalar(top, bottom, y0, y1, u, v, x, width, Bpp);
}

// ---------------------------------------------------------------- YUY2 to YV12

void Yuy2PairSse2(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                  int width) {
    // In YUY2 the even bytes are luma and the odd bytes alternate U and V; this mask keeps the low
    // byte of each word.
    const __m128i low = _mm_set1_epi16(0x00FF);
    int x = 0;
    // Sixteen pixels take 32 source bytes and give 16 luma, 8 U and 8 V samples.
    for (; x + 16 <= width; x += 16) {
        __m128i a = Load16(top + 2 * x), b = Load16(top + 2 * x + 16);
        Store16(y0 + x, _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        // The odd bytes packed give U V U V ..., so the low byte of each word is U and the high
        // byte V.
        __m128i uv = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        __m128i us = _mm_and_si128(uv, low), vs = _mm_srli_epi16(uv, 8);
        Store8(u + x / 2, _mm_packus_epi16(us, us));
        Store8(v + x / 2, _mm_packus_epi16(vs, vs));
        // The bottom row gives luma only: the pair's chroma is the top row's, not an average of
        // both rows.
        __m128i c = Load16(bottom + 2 * x), d = Load16(bottom + 2 * x + 16);
        Store16(y1 + x, _mm_packus_epi16(_mm_and_si128(c, low), _mm_and_si128(d, low)));
    }
    Yuy2RowsScalar(top, bottom, y0, y1, u, v, x, width);
}

// ---------------------------------------------------------------- soften

template <int R>
inline __m128i PairV(__m128i a, __m128i b) {
    // Averaging mode: (a + b + 1) >> 1 per byte.
    if constexpr (R == kSoftenAverage) {
        return _mm_avg_epu8(a, b);
    } else {
        const __m128i one = _mm_set1_epi8(1);
        const __m128i seven = _mm_set1_epi8(0x7F);
        // Halving mode: (a + 1) / 2 + b / 2 with a + 1 saturating at 255. The word shift lets each
        // high byte's low bit into the low byte's top bit, which the 0x7F mask clears. The
        // rounding favours a only: a = 2, b = 3 gives 2 where averaging gives 3, and a = b = 255
        // gives 254.
        __m128i ha = _mm_and_si128(_mm_srli_epi16(_mm_adds_epu8(a, one), 1), seven);
        __m128i hb = _mm_and_si128(_mm_srli_epi16(b, 1), seven);
        return _mm_add_epi8(ha, hb);
    }
}

// Reads each sample before the write that covers it.
template <int R>
void SoftenBlockRowSse2(uint8_t* r, const uint8_t* n, int w) {
    // Example: w = 40 gives blockEnd 32, two vector steps over 0..31, then samples 32..39 from the
    // vertical pair. w = 20 gives blockEnd 12, all twelve done by the scalar loop, then 12..19.
    // For w < 8 only the last loop runs.
    const int blockEnd = std::max(0, w - 8);  // samples 0 .. blockEnd-1 take 2 x 2
    int x = 0;
    // Loads reach r[x + 16] <= r[blockEnd], inside the row. Each step writes 16 samples but reads
    // r[x + 16], which stays unwritten until the next step has loaded it.
    for (; x + 16 <= blockEnd; x += 16) {
        __m128i top = PairV<R>(Load16(r + x), Load16(r + x + 1));
        __m128i bot = PairV<R>(Load16(n + x), Load16(n + x + 1));
        Store16(r + x, PairV<R>(top, bot));
    }
    for (; x < blockEnd; ++x)
        r[x] = static_cast<uint8_t>(SoftenPair<R>(SoftenPair<R>(r[x], r[x + 1]), SoftenPair<R>(n[x], n[x + 1])));
    // Comes after the scalar loop, which still reads the unwritten r[blockEnd]; the last eight
    // samples get no right neighbour and pair only with the row below.
    if (w >= 8) {
        Store8(r + blockEnd, PairV<R>(Load8(r + blockEnd), Load8(n + blockEnd)));
        return;
    }
    for (; x < w; ++x) r[x] = static_cast<uint8_t>(SoftenPair<R>(r[x], n[x]));
}

template <int R>
void SoftenPenultimateRowSse2(uint8_t* r, const uint8_t* n, int w) {
    int x = 0;
    // The bound x + 17 <= w keeps the read of r[x + 16] inside the row.
    for (; x + 17 <= w; x += 16) Store16(r + x, PairV<R>(PairV<R>(Load16(r + x), Load16(r + x + 1)), Load16(n + x)));
    for (; x < w; ++x) {
        // The last sample takes n[0], the first sample of n, as its right neighbour.
        int right = x + 1 < w ? r[x + 1] : n[0];
        r[x] = static_cast<uint8_t>(SoftenPair<R>(SoftenPair<R>(r[x], right), n[x]));
    }
}

template <int R>
void SoftenLastChromaRowSse2(uint8_t* r, int w) {
    int x = 0;
    for (; x + 17 <= w; x += 16) Store16(r + x, PairV<R>(Load16(r + x), Load16(r + x + 1)));
    for (; x < w; ++x) {
        // The last sample pairs with itself, which leaves it unchanged in averaging mode.
        int right = x + 1 < w ? r[x + 1] : r[x];
        r[x] = static_cast<uint8_t>(SoftenPair<R>(r[x], right));
    }
}

// ---------------------------------------------------------------- overlay

void OrRowSse2(uint8_t* dst, const uint8_t* src, int n) {
    // ORs src into dst 16 bytes at a time, with a scalar tail.
    int x = 0;
    for (; x + 16 <= n; x += 16) Store16(dst + x, _mm_or_si128(Load16(dst + x), Load16(src + x)));
    for (; x < n; ++x) dst[x] |= src[x];
}

// ---------------------------------------------------------------- bilinear

// a + ((b - a) x 2 x w) >> 16, the high multiply of the doubled difference,
// which is the scalar rule exactly.
void LerpRowSse2(const uint8_t* a, const uint8_t* b, int weight, uint8_t* out, int n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wv = _mm_set1_epi16(static_cast<int16_t>(weight));
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i av = Load16(a + x), bv = Load16(b + x);
        __m128i al = _mm_unpacklo_epi8(av, zero), ah = _mm_unpackhi_epi8(av, zero);
        __m128i bl = _mm_unpacklo_epi8(bv, zero), bh = _mm_unpackhi_epi8(bv, zero);
        // Example: a = 10, b = 20, weight 16384: 2 x 10 x 16384 = 327680, high word 5, result 15.
        // The doubled difference stays within -510..510, a signed word, and the high multiply
        // floors, so a = 0, b = 3 at that weight gives 1.
        __m128i lo = _mm_add_epi16(al, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(bl, al), 1), wv));
        __m128i hi = _mm_add_epi16(ah, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(bh, ah), 1), wv));
        Store16(out + x, _mm_packus_epi16(lo, hi));
    }
    for (; x < n; ++x) out[x] = Lerp15(a[x], b[x], weight);
}

// Left pixels of one half (four outputs) by word shuffle; the right pixels are
// the same selection one word further on.
template <int Pattern>
inline void HalfPixels(const uint8_t* s, __m128i& left, __m128i& right) {
    // Each pattern bit, high to low, says whether the next output steps one source pixel on.
    // Example: Pattern 5 (binary 101) gives offsets 0, 1, 1, 2, so left picks words 0, 1, 1, 2 and
    // right words 1, 2, 2, 3. At most five of the eight loaded pixels are used.
    constexpr int o1 = (Pattern >> 2) & 1;
    constexpr int o2 = o1 + ((Pattern >> 1) & 1);
    constexpr int o3 = o2 + (Pattern & 1);
    constexpr int sel = (o3 << 6) | (o2 << 4) | (o1 << 2);
    __m128i w = _mm_unpacklo_epi8(Load8(s), _mm_setzero_si128());
    left = _mm_shufflelo_epi16(w, sel);
    right = _mm_shufflelo_epi16(_mm_srli_si128(w, 2), sel);
}

// Outputs 0..3 come from first by pattern First and outputs 4..7 from second by pattern Second;
// weights gives one weight per output, applied by the LerpRowSse2 rule.
template <int First, int Second>
void FragmentOf(const uint8_t* first, const uint8_t* second, const uint16_t* weights, uint8_t* out) {
    __m128i l0, r0, l1, r1;
    HalfPixels<First>(first, l0, r0);
    HalfPixels<Second>(second, l1, r1);
    __m128i left = _mm_unpacklo_epi64(l0, l1);
    __m128i right = _mm_unpacklo_epi64(r0, r1);
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
    __m128i diff = _mm_slli_epi16(_mm_sub_epi16(right, left), 1);
    __m128i res = _mm_add_epi16(left, _mm_mulhi_epi16(diff, w));
    Store8(out, _mm_packus_epi16(res, res));
}

template <size_t... I>
constexpr std::array<BilinearFragment, sizeof...(I)> MakeFamily(std::index_sequence<I...>) {
    return {&FragmentOf<static_cast<int>(I / 8), static_cast<int>(I % 8)>...};
}
// A namespace-scope constant, so the pointer PictureInitX86 hands out stays valid for the whole
// run.
constexpr auto kFragmentFamily = MakeFamily(std::make_index_sequence<64>{});

// ---------------------------------------------------------------- sinc

int SincRowSse2(const uint8_t* s, const int32_t* index, const int16_t* taps, uint8_t* out, int n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(kSincRound);
    // Reads output k's four source bytes at s + index[k] through memcpy, at any alignment.
    auto four = [&](int k) {
        int32_t v;
        std::memcpy(&v, s + index[k], 4);
        return _mm_cvtsi32_si128(v);
    };
    int i = 0;
    // Works in groups of four and returns the count done, n rounded down to a multiple of 4 (10
    // gives 8); the caller handles the rest.
    for (; i + 4 <= n; i += 4) {
        __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(four(i), four(i + 1)), zero);
        __m128i p23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(four(i + 2), four(i + 3)), zero);
        // Four taps per output, so the first register holds the taps of outputs i and i + 1 and
        // the second those of i + 2 and i + 3, matching p01 and p23.
        const __m128i* t = reinterpret_cast<const __m128i*>(taps + 4 * static_cast<size_t>(i));
        __m128i m01 = _mm_madd_epi16(p01, _mm_loadu_si128(t));
        __m128i m23 = _mm_madd_epi16(p23, _mm_loadu_si128(t + 1));
        __m128 f01 = _mm_castsi128_ps(m01), f23 = _mm_castsi128_ps(m23);
        __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0))),
                                     _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1))));
        // Rounds with kSincRound, drops 12 fraction bits and clamps to 0..255 through the two
        // packs.
        sums = _mm_srai_epi32(_mm_add_epi32(sums, round), 12);
        sums = _mm_packs_epi32(sums, sums);
        int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(sums, sums));
        std::memcpy(out + i, &v, 4);
    }
    return i;
}

// The four rows' samples paired (rows 0 and 1, rows 2 and 3) so that one
// multiply-add gives two taps' sum in 32 bits: the four taps are summed at
// full precision and rounded once, as the scalar form does.
void SincColumnSse2(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    const int16_t* coef, uint8_t* out, int n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(kSincRound);
    // Puts a in the low word and b in the high word of each 32-bit lane, so a multiply-add on word
    // pairs (r0, r1) gives r0 x a + r1 x b.
    auto pair = [](int16_t a, int16_t b) {
        return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16 |
                                                   static_cast<uint16_t>(a)));
    };
    const __m128i c01 = pair(coef[0], coef[1]), c23 = pair(coef[2], coef[3]);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m128i a = _mm_unpacklo_epi8(Load8(r0 + x), Load8(r1 + x));  // r0 r1 byte pairs
        const __m128i b = _mm_unpacklo_epi8(Load8(r2 + x), Load8(r3 + x));
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(a, zero), c01),
                                         _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), c23));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(a, zero), c01),
                                         _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), c23));
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 12),
                                              _mm_srai_epi32(_mm_add_epi32(hi, round), 12));
        Store8(out + x, _mm_packus_epi16(words, words));
    }
    // The remaining columns by the scalar rule, one sample at a time.
    for (; x < n; ++x) out[x] = SincColumnSample(r0[x], r1[x], r2[x], r3[x], coef);
}

}  // namespace

void PictureInitX86(PictureFunctions& f, int32_t cpuLevel) {
    // At the scalar-only level every entry stays as the caller set it.
    if (cpuLevel == kScalarOnly) return;
    // The steps take SSE2 at every level: x86-64 always has it, and the
    // level only chooses the soften rounding for them.
    f.rgb24Pair = RgbPairSse2<3>;
    f.rgb32Pair = RgbPairSse2<4>;
    f.yuy2Pair = Yuy2PairSse2;
    f.softenBlockRow[kSoftenHalving] = SoftenBlockRowSse2<kSoftenHalving>;
    f.softenBlockRow[kSoftenAverage] = SoftenBlockRowSse2<kSoftenAverage>;
    f.softenPenultimateRow[kSoftenHalving] = SoftenPenultimateRowSse2<kSoftenHalving>;
    f.softenPenultimateRow[kSoftenAverage] = SoftenPenultimateRowSse2<kSoftenAverage>;
    f.softenLastChromaRow[kSoftenHalving] = SoftenLastChromaRowSse2<kSoftenHalving>;
    f.softenLastChromaRow[kSoftenAverage] = SoftenLastChromaRowSse2<kSoftenAverage>;
    f.orRow = OrRowSse2;
    f.sincRow = SincRowSse2;
    f.sincColumn = SincColumnSse2;
    // With AVX2 the sinc pair is replaced and sincRowGroups filled; nothing else here sets
    // sincRowGroups.
    if (Avx2ServesAt(cpuLevel)) {
        f.sincRow = SincRowAvx2;
        f.sincColumn = SincColumnAvx2;
        f.sincRowGroups = SincRowGroupsAvx2;
    }
    // The bilinear scaler's fragments only from the integer SSE level on.
    if (cpuLevel < kSse2Level) return;
    f.lerpRow = LerpRowSse2;
    f.bilinearFragments = kFragmentFamily.data();
}

}  // namespace kx::engine
