/*
 * SSE2 quantisers for 64-coefficient blocks, eight coefficients a step. Both kinds take |c| to
 * float and multiply it: intra by a multiplier per coefficient plus kIntraBias, non-intra by one
 * multiplier for all. They then truncate, cap at the table limit and restore the sign.
 * NonZeroMaskSse2 sets one bit per nonzero coefficient. QuantInitX86 installs these from the SSE2
 * level on and swaps in the AVX2 forms, with the AVX2 dequantisers, where Avx2ServesAt allows.
 */
#include <emmintrin.h>

#include "engine/dsp/dsp_level.h"
#include "engine/dsp/quant.h"
#include "engine/dsp/quant_shared.h"

namespace kx::engine {

using namespace dsp;

namespace {

// Eight coefficients: |c| x mul (+ bias), truncated, limited, signed again.
template <bool kBias>
inline __m128i QuantiseEight(__m128i c, __m128i mulLo, __m128i mulHi, __m128i limit) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sign = _mm_srai_epi16(c, 15);
    // (c ^ sign) - sign is |c|. -32768 stays 0x8000, which the unsigned widening reads as 32768;
    // the same xor and subtract later put the sign back.
    __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
    __m128i aLo = _mm_unpacklo_epi16(a, zero);
    __m128i aHi = _mm_unpackhi_epi16(a, zero);
    __m128 fLo = _mm_mul_ps(_mm_cvtepi32_ps(aLo), _mm_castsi128_ps(mulLo));
    __m128 fHi = _mm_mul_ps(_mm_cvtepi32_ps(aHi), _mm_castsi128_ps(mulHi));
    if (kBias) {
        const __m128 bias = _mm_set1_ps(kIntraBias);
        fLo = _mm_add_ps(fLo, bias);
        fHi = _mm_add_ps(fHi, bias);
    }
    // Truncates toward zero, packs with saturation at 32767, then applies the limit.
    __m128i level = _mm_packs_epi32(_mm_cvttps_epi32(fLo), _mm_cvttps_epi32(fHi));
    level = _mm_min_epi16(level, limit);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

}  // namespace

void QuantiseIntraSse2(int16_t* block, const VideoQuantTables& t) {
    int16_t dc = DcLevel(block[0]);
    const __m128i limit = _mm_set1_epi16(t.limit);
    auto* p = reinterpret_cast<__m128i*>(block);
    // Dereferencing these pointers is an aligned load, so intraMul must sit on a 16-byte boundary;
    // it holds two registers of multipliers per eight coefficients.
    const auto* mul = reinterpret_cast<const __m128i*>(t.intraMul);
    for (int i = 0; i < 8; ++i) {
        __m128i c = _mm_loadu_si128(p + i);
        _mm_storeu_si128(p + i, QuantiseEight<true>(c, mul[2 * i], mul[2 * i + 1], limit));
    }
    block[0] = dc;
}

bool QuantiseNonIntraSse2(int16_t* block, const VideoQuantTables& t) {
    const __m128i limit = _mm_set1_epi16(t.limit);
    const __m128i mul = _mm_castps_si128(_mm_set1_ps(t.nonIntraMul));
    auto* p = reinterpret_cast<__m128i*>(block);
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        __m128i c = _mm_loadu_si128(p + i);
        __m128i l = QuantiseEight<false>(c, mul, mul, limit);
        any = _mm_or_si128(any, l);
        _mm_storeu_si128(p + i, l);
    }
    // True when some level is nonzero: the compare mask is 0xFFFF only when all eight words of the
    // OR are zero.
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}

uint64_t NonZeroMaskSse2(const int16_t* block) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        // Sixteen coefficients a step; bit k of the mask is set when block[k] is nonzero.
        mask |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(z))) << (16 * i);
    }
    return mask;
}

void QuantInitX86(QuantFunctions& f, int32_t cpuLevel) {
    if (cpuLevel < kSse2Level) return;
    f.intra = QuantiseIntraSse2;
    f.nonIntra = QuantiseNonIntraSse2;
    f.nonZeroMask = NonZeroMaskSse2;
    if (Avx2ServesAt(cpuLevel)) {
        f.intra = QuantiseIntraAvx2;
        f.nonIntra = QuantiseNonIntraAvx2;
        f.dequantIntra = DequantiseIntraAvx2;
        f.dequantNonIntra = DequantiseNonIntraAvx2;
        f.nonZeroMask = NonZeroMaskAvx2;
    }
}

}  // namespace kx::engine
