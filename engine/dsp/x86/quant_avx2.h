// What the AVX2 quantisers share: include it after the AVX2 target pragma.
#pragma once
#include <immintrin.h>

#include "engine/dsp/quant.h"

namespace kx::engine::dsp {

// Sixteen non-intra levels, unsigned and limited (the caller gives the
// sign): |c| / (2q) rounded down by the tables' multiply-high and shift.
// For every 16-bit c these are the integers of the float quantiser
// (|c| x 1/(2q) truncated); |-32768| reads 32768 as an unsigned lane.
[[gnu::always_inline]] inline __m256i NonIntraLevelsUnlimitedAvx2(__m256i c, __m256i magic, __m128i shift) {
    return _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(c), magic), shift);
}
[[gnu::always_inline]] inline __m256i NonIntraLevelsAvx2(__m256i c, __m256i magic, __m128i shift, __m256i limit) {
    return _mm256_min_epi16(NonIntraLevelsUnlimitedAvx2(c, magic, shift), limit);
}

}  // namespace kx::engine::dsp
