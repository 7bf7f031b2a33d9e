/*
 * Turns 8x8 coefficient blocks into quantised levels and back, for intra and non-intra blocks, in
 * MPEG-1 or MPEG-2 mode. VideoQuantTables::Set precomputes reciprocals and scaled matrix weights
 * for one scale code. The scalar and SSE2 quantisers both read those tables and use the same float
 * steps, so their levels agree; the *For functions pick one by CPU level. Dequantisation undoes
 * the scaling, then applies MPEG-1 oddification or MPEG-2 mismatch control and saturation.
 */
#include "engine/mpeg/video_quant.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

#include "engine/mpeg/video_vlc_tables.h"

namespace kx::engine {

namespace {
// Intra levels round up once the fraction reaches 0.625; non-intra levels get no bias and
// truncate.
constexpr float kIntraBias = 0.375f;

// Rounds c0/8 to nearest with halves away from zero (12 gives 2, -12 gives -2, 11 gives 1), then
// clamps to -128..127.
inline int16_t DcLevel(int32_t c0) {
    int32_t level = c0 >= 0 ? (c0 + 4) >> 3 : -((4 - c0) >> 3);
    return static_cast<int16_t>(std::clamp(level, -128, 127));
}
}  // namespace

// Stores reciprocals so quantising multiplies: intra level = |c| x 8 / (weight x scaleCode),
// non-intra level = |c| / (2 x scaleCode).
void VideoQuantTables::Set(int32_t scaleCode, bool isMpeg2) {
    q = scaleCode;
    mpeg2 = isMpeg2;
    limit = isMpeg2 ? 2047 : 255;
    for (int i = 0; i < 64; ++i) {
        int32_t wq = kVideoIntraMatrix[i] * scaleCode;
        intraScaled[i] = static_cast<int16_t>(wq);
        intraMul[i] = 8.0f / static_cast<float>(wq);
    }
    nonIntraMul = 1.0f / static_cast<float>(2 * scaleCode);
}

// The float steps are single multiplies and adds (no contraction), the same
// operations the vector path performs lane by lane.
void QuantiseIntraScalar(int16_t* block, const VideoQuantTables& t) {
    // DC is taken before the loop overwrites block[0], then restored. Example: c = -37 with
    // intraMul 0.25 gives 9.25 + 0.375, truncated to 9, stored as -9.
    int16_t dc = DcLevel(block[0]);
    for (int i = 0; i < 64; ++i) {
        int32_t c = block[i];
        int32_t a = std::abs(c);
        float f = static_cast<float>(a) * t.intraMul[i];
        f = f + kIntraBias;
        int32_t level = std::min<int32_t>(static_cast<int32_t>(f), t.limit);
        block[i] = static_cast<int16_t>(c < 0 ? -level : level);
    }
    block[0] = dc;
}

bool QuantiseNonIntraScalar(int16_t* block, const VideoQuantTables& t) {
    int32_t any = 0;
    for (int i = 0; i < 64; ++i) {
        int32_t c = block[i];
        int32_t a = std::abs(c);
        float f = static_cast<float>(a) * t.nonIntraMul;
        int32_t level = std::min<int32_t>(static_cast<int32_t>(f), t.limit);
        // The result is false only when every level is zero.
        any |= level;
        block[i] = static_cast<int16_t>(c < 0 ? -level : level);
    }
    return any != 0;
}

namespace {

// Eight coefficients: |c| x mul (+ bias), truncated, limited, signed again.
template <bool kBias>
inline __m128i QuantiseEight(__m128i c, __m128i mulLo, __m128i mulHi, __m128i limit) {
    const __m128i zero = _mm_setzero_si128();
    // sign is 0 or -1 per lane; xor then subtract gives |c|, and the same pair at the end restores
    // the sign.
    __m128i sign = _mm_srai_epi16(c, 15);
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
    // Truncation matches static_cast; packs saturates to 32767 before the min, which with limit at
    // most 2047 gives the scalar level.
    __m128i level = _mm_packs_epi32(_mm_cvttps_epi32(fLo), _mm_cvttps_epi32(fHi));
    level = _mm_min_epi16(level, limit);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

}  // namespace

void QuantiseIntraSse2(int16_t* block, const VideoQuantTables& t) {
    int16_t dc = DcLevel(block[0]);
    const __m128i limit = _mm_set1_epi16(t.limit);
    auto* p = reinterpret_cast<__m128i*>(block);
    const auto* mul = reinterpret_cast<const __m128i*>(t.intraMul);
    // Eight coefficients take two vectors of four intraMul floats.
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
    // Zero lanes set mask bits, so 0xFFFF means an all-zero block.
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}

namespace {

inline int32_t Saturate2048(int32_t v) { return std::clamp(v, -2048, 2047); }

// MPEG-2 mismatch control: an even coefficient sum toggles the lowest bit of block[63], making the
// sum odd.
inline void Mpeg2Mismatch(int16_t* block) {
    int32_t sum = 0;
    for (int i = 0; i < 64; ++i) sum += block[i];
    if ((sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

}  // namespace

void DequantiseIntra(int16_t* block, const VideoQuantTables& t) {
    int32_t dc = block[0] * 8;
    for (int i = 1; i < 64; ++i) {
        int32_t l = block[i];
        if (l == 0) continue;
        int32_t v = (std::abs(l) * t.intraScaled[i]) >> 3;
        // Oddifies toward zero: 10 becomes 9 and 9 stays 9.
        if (!t.mpeg2) v = (v - 1) | 1;
        v = Saturate2048(l < 0 ? -v : v);
        block[i] = static_cast<int16_t>(v);
    }
    block[0] = static_cast<int16_t>(dc);
    if (t.mpeg2) Mpeg2Mismatch(block);
}

void DequantiseNonIntra(int16_t* block, const VideoQuantTables& t) {
    for (int i = 0; i < 64; ++i) {
        int32_t l = block[i];
        if (l == 0) continue;
        // Example: l = 3, q = 4 gives 7 x 4 = 28, or 27 in MPEG-1.
        int32_t v = (2 * std::abs(l) + 1) * t.q;
        if (!t.mpeg2) v = (v - 1) | 1;
        v = Saturate2048(l < 0 ? -v : v);
        block[i] = static_cast<int16_t>(v);
    }
    if (t.mpeg2) Mpeg2Mismatch(block);
}

// cpuLevel 2 or more selects SSE2.
QuantIntraFunction QuantiseIntraFor(int32_t cpuLevel) {
    return cpuLevel >= 2 ? QuantiseIntraSse2 : QuantiseIntraScalar;
}

QuantNonIntraFunction QuantiseNonIntraFor(int32_t cpuLevel) {
    return cpuLevel >= 2 ? QuantiseNonIntraSse2 : QuantiseNonIntraScalar;
}

}  // namespace kx::engine
