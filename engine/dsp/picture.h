// Row kernels of the picture steps and scalers: colour conversion to YV12,
// softening, overlay, and the inner loops of the bilinear and sinc scalers.
// The vector entries give the same bytes as the scalar ones.
#pragma once
#include <cstdint>

namespace kx::engine {

// Two source rows to two luma rows and one row each of U and V.
using RowPairFunction = void (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1,
                                 uint8_t* u, uint8_t* v, int width);
// A row softened with the row below (n), in place.
using SoftenRowFunction = void (*)(uint8_t* r, const uint8_t* n, int w);
using SoftenLastRowFunction = void (*)(uint8_t* r, int w);
using OrRowFunction = void (*)(uint8_t* dst, const uint8_t* src, int n);
// n outputs between two rows: a + ((b - a) x weight) >> 15, weight 15 bits.
using LerpRowFunction = void (*)(const uint8_t* a, const uint8_t* b, int weight, uint8_t* out, int n);
// Eight bilinear outputs from two runs of source pixels (four outputs each).
using BilinearFragment = void (*)(const uint8_t* first, const uint8_t* second, const uint16_t* weights,
                                  uint8_t* out);
// Four-tap outputs whose taps all lie in the row: index[i] is the first tap's
// source pixel, taps[4 i ..] its coefficients (sum 4096). Answers how many of
// the n outputs it wrote, from the first.
using SincRowFunction = int (*)(const uint8_t* s, const int32_t* index, const int16_t* taps, uint8_t* out, int n);
// Eight outputs of a row run laid out once for the shuffling row kernel: the
// first taps of outputs 0 and 4 and, per half, the byte picks that gather its
// four outputs' taps from the 16 source bytes there as words (taps 0 and 1 of
// each in one pick, taps 2 and 3 in the other), with the coefficients in the
// same order. fits is 0 where some output's taps lie outside those 16 bytes.
struct SincRowGroup {
    int32_t first[2];
    int32_t fits;
    // In the first group only: how many groups from the start repeat it (the
    // same picks and taps, each starting the same distance on), so that a
    // kernel may keep both in registers; 0 or 1 when the run does not repeat.
    int32_t repeats;
    uint8_t pick[2][32];
    int16_t taps[2][16];
};
// As SincRowFunction, with groups[k] laid out from index[8 k ..] by SincRowGroups.
using SincRowGroupFunction = int (*)(const uint8_t* s, const int32_t* index, const SincRowGroup* groups,
                                     const int16_t* taps, uint8_t* out, int n);
// n outputs from four filtered rows and their four coefficients.
using SincColumnFunction = void (*)(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                                    const int16_t* coef, uint8_t* out, int n);

// The soften roundings, as the tables index them.
enum SoftenRounding : int { kSoftenHalving = 0, kSoftenAverage = 1 };

struct PictureFunctions {
    RowPairFunction rgb24Pair;
    RowPairFunction rgb32Pair;
    RowPairFunction yuy2Pair;
    // By SoftenRounding: 2 x 2 except the last 8 samples (vertical only).
    SoftenRowFunction softenBlockRow[2];
    // The last luma pair's upper row: horizontal, then with the sample below;
    // its last sample pairs with the first of the row below.
    SoftenRowFunction softenPenultimateRow[2];
    // Horizontal only; the last sample pairs with itself.
    SoftenLastRowFunction softenLastChromaRow[2];
    OrRowFunction orRow;
    LerpRowFunction lerpRow;
    // 64 fragments by 8 x first run's pattern + second's; null where the
    // level has none.
    const BilinearFragment* bilinearFragments;
    SincRowFunction sincRow;
    SincColumnFunction sincColumn;
    // Null where the level has none: sincRow serves.
    SincRowGroupFunction sincRowGroups;
};

// Fills the table for a processor level: scalar, then what the level allows
// (the conversions, soften, overlay and sinc kernels take SSE2 at every level;
// the bilinear kernels from the integer SSE level on).
void PictureInit(PictureFunctions& f, int32_t cpuLevel);
void PictureInitX86(PictureFunctions& f, int32_t cpuLevel);
// The table of a level, filled once.
const PictureFunctions& PictureFunctionsFor(int32_t cpuLevel);

// The scalar conversions from column x0 on; bottom may be null (a lone last
// row: luma only).
void RgbRowsScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                   int x0, int width, int bytesPerPixel);
void Yuy2RowsScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                    int x0, int width);

// Lays out the n / 8 whole groups of a row run, whose outputs have their
// four taps each in `taps`.
void SincRowGroups(const int32_t* index, const int16_t* taps, int n, SincRowGroup* groups);

// The sinc kernels in AVX2 (engine/dsp/x86/picture_avx2.cpp).
int SincRowAvx2(const uint8_t* s, const int32_t* index, const int16_t* taps, uint8_t* out, int n);
int SincRowGroupsAvx2(const uint8_t* s, const int32_t* index, const SincRowGroup* groups, const int16_t* taps,
                      uint8_t* out, int n);
void SincColumnAvx2(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    const int16_t* coef, uint8_t* out, int n);

}  // namespace kx::engine
