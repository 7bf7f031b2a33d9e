// Byte-row helpers the AVX2 motion kernels share. Include only after the
// file's `#pragma GCC target("avx2")`: they compile to AVX2 instructions.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace kx::engine::avx2 {

// Two rows of a 16-wide block in one register.
inline __m256i Rows2(const uint8_t* p, int32_t stride) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

// (a + b + c + d + 2) >> 2 exactly from the pair means p = avg(a, b),
// q = avg(c, d) and a ^ b, c ^ d: the mean of the means, less one where both
// pairs rounded up together.
inline __m256i Mean4(__m256i p, __m256i q, __m256i ab, __m256i cd) {
    const __m256i fix = _mm256_and_si256(_mm256_and_si256(_mm256_or_si256(ab, cd), _mm256_xor_si256(p, q)),
                                         _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(p, q), fix);
}

inline __m256i Avg4(__m256i a, __m256i b, __m256i c, __m256i d) {
    return Mean4(_mm256_avg_epu8(a, b), _mm256_avg_epu8(c, d), _mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
}

}  // namespace kx::engine::avx2
