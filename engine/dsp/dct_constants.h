// The transform constants that the scalar and the vector DCT share.
#pragma once
#include <cstdint>

namespace kx::engine::dsp {

// kBasis[k][n] = round(2^15 x c(k)/2 x cos((2n + 1) k pi / 16)), c(0) = 1/sqrt(2):
// the orthonormal 8-point DCT basis at 15 bits.
inline constexpr int16_t kBasis[8][8] = {
    {11585, 11585, 11585, 11585, 11585, 11585, 11585, 11585},
    {16069, 13623, 9102, 3196, -3196, -9102, -13623, -16069},
    {15137, 6270, -6270, -15137, -15137, -6270, 6270, 15137},
    {13623, -3196, -16069, -9102, 9102, 16069, 3196, -13623},
    {11585, -11585, -11585, 11585, 11585, -11585, -11585, 11585},
    {9102, -16069, 3196, 13623, -13623, -3196, 16069, -9102},
    {6270, -15137, 15137, -6270, -6270, 15137, -15137, 6270},
    {3196, -9102, 13623, -16069, 16069, -13623, 9102, -3196},
};

// The vector forms take the even outputs from (x[j] + x[7-j]) +- (x[3-j] + x[4+j])
// and the odd ones from x[j] - x[7-j]: they rely on these symmetries.
constexpr bool BasisIsSymmetric() {
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 4; ++n) {
            if (kBasis[k][n] != ((k & 1) ? -kBasis[k][7 - n] : kBasis[k][7 - n])) return false;
            if ((k & 1) == 0 && kBasis[k][n] != ((k & 2) ? -kBasis[k][3 - n] : kBasis[k][3 - n])) return false;
        }
    return true;
}
static_assert(BasisIsSymmetric());

// Scales of the passes: the forward transform works on samples x 8 and keeps
// three fraction bits between its passes.
inline constexpr int kFwdShift1 = 15, kFwdShift2 = 18;

// The inverse transform is the separable integer IDCT that common software
// decoders use (constants 16384 x sqrt(2) x cos(k pi / 16), 16383 for k = 4;
// rows rounded and shifted by 11, columns by 20, a row with only a DC term
// taken as DC x 8). Reconstructing exactly as the decoder does keeps P
// pictures from drifting away from what players show.
inline constexpr int32_t W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;
inline constexpr int kRowShift = 11, kColShift = 20;
inline constexpr int32_t kRowRound = 1 << (kRowShift - 1);
inline constexpr int32_t kColRound = W4 * ((1 << (kColShift - 1)) / W4);
// kInverse[n][k]: weight of input k in output n.
inline constexpr int16_t kInverse[8][8] = {
    {W4, W1, W2, W3, W4, W5, W6, W7},
    {W4, W3, W6, -W7, -W4, -W1, -W2, -W5},
    {W4, W5, -W6, -W1, -W4, W7, W2, W3},
    {W4, W7, -W2, -W5, W4, W3, -W6, -W1},
    {W4, -W7, -W2, W5, W4, -W3, -W6, W1},
    {W4, -W5, -W6, W1, -W4, -W7, W2, -W3},
    {W4, -W3, W6, W7, -W4, W1, -W2, W5},
    {W4, -W1, W2, -W3, W4, -W5, W6, -W7},
};

}  // namespace kx::engine::dsp
