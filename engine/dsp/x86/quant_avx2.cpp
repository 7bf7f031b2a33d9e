// Sixteen coefficients a step; the intra float steps are the scalar ones lane
// by lane (a multiply, an add, no fused form), the non-intra levels an integer
// division with the same results, the dequantisers work in 32-bit lanes as the
// scalar references do, so every input gives the same block.
#include <immintrin.h>

#include <cstdlib>

#include "engine/dsp/quant.h"
#include "engine/dsp/quant_shared.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/dsp/x86/quant_avx2.h"

namespace kx::engine {

namespace {

// Lanes of packs_epi32 come back in 64-bit quarters 0, 2, 1, 3.
inline __m256i PackInOrder(__m256i lo, __m256i hi) {
    // packs_epi32 works per 128-bit lane and gives lo 0..3, hi 0..3, lo 4..7, hi 4..7; the 0xD8
    // permute restores lo 0..7 then hi 0..7. Values outside the int16 range saturate.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

// Each level is trunc(|c| x mul + kIntraBias), capped at limit. sign_epi16 gives it c's sign and
// turns the level of any zero coefficient into 0, whatever the bias.
inline __m256i QuantiseIntraSixteen(__m256i c, const float* mul, __m256i limit) {
    const __m256i a = _mm256_abs_epi16(c);
    // |c| of -32768 reads 32768 as an unsigned lane, as the scalar abs does.
    __m256 fLo = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(a)));
    __m256 fHi = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1)));
    const __m256 bias = _mm256_set1_ps(dsp::kIntraBias);
    fLo = _mm256_add_ps(_mm256_mul_ps(fLo, _mm256_loadu_ps(mul)), bias);
    fHi = _mm256_add_ps(_mm256_mul_ps(fHi, _mm256_loadu_ps(mul + 8)), bias);
    __m256i level = PackInOrder(_mm256_cvttps_epi32(fLo), _mm256_cvttps_epi32(fHi));
    level = _mm256_min_epi16(level, limit);
    return _mm256_sign_epi16(level, c);
}

inline __m256i Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Eight values of 32 bits: the sign of l (0 for l = 0), then the range
// -2048..2047.
inline __m256i SignAndSaturate(__m256i v, __m256i l) {
    v = _mm256_sign_epi32(v, l);
    return _mm256_max_epi32(_mm256_min_epi32(v, _mm256_set1_epi32(2047)), _mm256_set1_epi32(-2048));
}

inline void MismatchControl(int16_t* block) {
    // The parity of the sum is the parity of the low bits.
    __m256i x = _mm256_xor_si256(_mm256_xor_si256(Load(block), Load(block + 16)),
                                 _mm256_xor_si256(Load(block + 32), Load(block + 48)));
    __m128i y = _mm_xor_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    // The shift by 7 moves each word's bit 0 to the top of its low byte. movemask gathers the byte
    // tops and 0x5555 keeps the low bytes, so the popcount parity is the parity of the 64
    // coefficients' sum, negatives included. An even sum flips the lowest bit of coefficient 63.
    const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(y, 7))) & 0x5555u;
    if ((__builtin_popcount(bits) & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

}  // namespace

void QuantiseIntraAvx2(int16_t* block, const VideoQuantTables& t) {
    // Taken from block[0] before the loop overwrites it, and put back afterwards.
    const int16_t dc = dsp::DcLevel(block[0]);
    const __m256i limit = _mm256_set1_epi16(t.limit);
    for (int i = 0; i < 64; i += 16)
        Store(block + i, QuantiseIntraSixteen(Load(block + i), t.intraMul + i, limit));
    block[0] = dc;
}

bool QuantiseNonIntraAvx2(int16_t* block, const VideoQuantTables& t) {
    const __m256i limit = _mm256_set1_epi16(t.limit);
    const __m256i magic = _mm256_set1_epi16(static_cast<int16_t>(t.nonIntraMagic));
    const __m128i shift = _mm_cvtsi32_si128(t.nonIntraShift);
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16) {
        const __m256i c = Load(block + i);
        // Levels from the header's multiply-high and shift, given c's sign (0 for a zero c);
        // OR-ing them lets one test tell whether any level is nonzero.
        const __m256i l = _mm256_sign_epi16(dsp::NonIntraLevelsAvx2(c, magic, shift, limit), c);
        any = _mm256_or_si256(any, l);
        Store(block + i, l);
    }
    return !_mm256_testz_si256(any, any);
}

void DequantiseIntraAvx2(int16_t* block, const VideoQuantTables& t) {
    // Saved before the loop writes block[0], then stored back as block[0] x 8 without the 2047
    // cap. This happens before mismatch control, so the DC counts toward the parity.
    const int32_t dc = block[0] * 8;
    const __m256i one = _mm256_set1_epi32(1);
    for (int i = 0; i < 64; i += 16) {
        __m256i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i l = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8 * h)));
            const __m256i w = _mm256_cvtepi16_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i*>(t.intraScaled + i + 8 * h)));
            __m256i v = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_abs_epi32(l), w), 3);
            // (v - 1) | 1 steps an even v down to odd and keeps an odd v: 10 gives 9, and 9 stays
            // 9.
            if (!t.mpeg2) v = _mm256_or_si256(_mm256_sub_epi32(v, one), one);
            out[h] = SignAndSaturate(v, l);
        }
        Store(block + i, PackInOrder(out[0], out[1]));
    }
    block[0] = static_cast<int16_t>(dc);
    if (t.mpeg2) MismatchControl(block);
}

void DequantiseNonIntraAvx2(int16_t* block, const VideoQuantTables& t) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i q = _mm256_set1_epi32(t.q);
    for (int i = 0; i < 64; i += 16) {
        __m256i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i l = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8 * h)));
            const __m256i twice = _mm256_add_epi32(_mm256_slli_epi32(_mm256_abs_epi32(l), 1), one);
            // Example: l = -3, q = 4 gives (2 x 3 + 1) x 4 = 28, then 27 outside MPEG-2 mode, then
            // -27. A zero level stays 0 because the sign step zeroes it.
            __m256i v = _mm256_mullo_epi32(twice, q);
            if (!t.mpeg2) v = _mm256_or_si256(_mm256_sub_epi32(v, one), one);
            out[h] = SignAndSaturate(v, l);
        }
        Store(block + i, PackInOrder(out[0], out[1]));
    }
    if (t.mpeg2) MismatchControl(block);
}

uint64_t NonZeroMaskAvx2(const int16_t* block) {
    const __m256i zero = _mm256_setzero_si256();
    uint64_t mask = 0;
    for (int i = 0; i < 2; ++i) {
        const __m256i z = _mm256_packs_epi16(_mm256_cmpeq_epi16(Load(block + 32 * i), zero),
                                             _mm256_cmpeq_epi16(Load(block + 32 * i + 16), zero));
        // packs_epi16 interleaves the lanes, and the permute restores coefficient order. After
        // inversion, bit k is set when coefficient k is nonzero, so a block with only coefficients
        // 0 and 63 set gives 1 | 1 << 63.
        const __m256i ordered = _mm256_permute4x64_epi64(z, 0xD8);
        mask |= static_cast<uint64_t>(~static_cast<uint32_t>(_mm256_movemask_epi8(ordered))) << (32 * i);
    }
    return mask;
}

}  // namespace kx::engine

#pragma GCC pop_options
