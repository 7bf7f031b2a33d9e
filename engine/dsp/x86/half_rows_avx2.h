// Successive two-row predictions of a 16-wide block of one half-sample kind.
// The four-sample kind keeps each row's pair means and differences for the
// next two rows instead of loading them again. Include only after the
// file's `#pragma GCC target("avx2")`.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "engine/dsp/me_cmp.h"
#include "engine/dsp/x86/rows_avx2.h"

namespace kx::engine::avx2 {

template <int32_t kKind>
class PredictRows {
public:
    PredictRows(const uint8_t* r, int32_t stride) : r_(r), s_(stride) {
        if constexpr (kKind == kHalfHV) Pairs(Rows2(r, stride), Rows2(r + 1, stride), &mean_, &diff_);
    }

    // Rows 2n and 2n + 1 on the n-th call; kLast on the eighth, which reads
    // no row beyond the seventeenth.
    template <bool kLast = false>
    __m256i Next() {
        const uint8_t* r = r_;
        r_ += 2 * s_;
        switch (kKind) {
        case kHalfH: return _mm256_avg_epu8(Rows2(r, s_), Rows2(r + 1, s_));
        case kHalfV: return _mm256_avg_epu8(Rows2(r, s_), Rows2(r + s_, s_));
        case kHalfHV: {
            __m256i mean, diff;
            const uint8_t* below = r + 2 * s_;
            if constexpr (kLast)
                Pairs(_mm256_castsi128_si256(Load16(below)), _mm256_castsi128_si256(Load16(below + 1)), &mean, &diff);
            else
                Pairs(Rows2(below, s_), Rows2(below + 1, s_), &mean, &diff);
            // Rows y + 1 and y + 2: the high half of these and the low of the next.
            const __m256i q = _mm256_permute2x128_si256(mean_, mean, 0x21);
            const __m256i qd = _mm256_permute2x128_si256(diff_, diff, 0x21);
            const __m256i v = Mean4(mean_, q, diff_, qd);
            mean_ = mean;
            diff_ = diff;
            return v;
        }
        default: return Rows2(r, s_);
        }
    }

private:
    static __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Pairs(__m256i a, __m256i b, __m256i* mean, __m256i* diff) {
        *mean = _mm256_avg_epu8(a, b);
        *diff = _mm256_xor_si256(a, b);
    }

    const uint8_t* r_;
    int32_t s_;
    __m256i mean_, diff_;
};

}  // namespace kx::engine::avx2
