// Two rows of a 16-wide block in one register. The four-sample
// interpolation is exact ((a + b + c + d + 2) >> 2) in bytes: the average of
// the two pair averages, less one where both pairs rounded up together.
#include <immintrin.h>

#include "engine/dsp/me_cmp.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/dsp/x86/half_rows_avx2.h"
#include "engine/dsp/x86/rows_avx2.h"

namespace kx::engine {

namespace {

using avx2::Avg4;
using avx2::Rows2;

template <int32_t kKind>
inline __m256i Ref2(const uint8_t* r, int32_t stride) {
    switch (kKind) {
    case kHalfH: return _mm256_avg_epu8(Rows2(r, stride), Rows2(r + 1, stride));
    // _mm256_avg_epu8 rounds up, (a + b + 1) >> 1, so 3 and 4 give 4.
    case kHalfV: return _mm256_avg_epu8(Rows2(r, stride), Rows2(r + stride, stride));
    case kHalfHV:
        return Avg4(Rows2(r, stride), Rows2(r + 1, stride), Rows2(r + stride, stride), Rows2(r + stride + 1, stride));
    default: return Rows2(r, stride);
    }
}

// _mm256_sad_epu8 leaves four 64-bit partial sums. The two 128-bit halves are added, then the low
// 32 bits of the two remaining lanes. Truncating is enough, since a 16x16 total is at most 256 *
// 255 = 65280.
inline uint32_t Sum64(__m256i acc) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// Eight steps of two rows cover the 16x16 block, adding the byte-wise absolute differences into
// 64-bit lanes.
template <int32_t kKind>
uint32_t SadAvx2(const uint8_t* c, const uint8_t* r, int32_t stride) {
    __m256i acc = _mm256_setzero_si256();
    const int32_t two = 2 * stride;
    for (int y = 0; y < 16; y += 2, c += two, r += two)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Rows2(c, stride), Ref2<kKind>(r, stride)));
    return Sum64(acc);
}

// Writes two rows a step: the register's low half goes to dst and its high half one dstStride
// down. For rows = 5 the loop writes rows 0-3 and the tail writes row 4.
template <int32_t kKind>
void Predict16Avx2(const uint8_t* r, int32_t rStride, uint8_t* dst, int32_t dstStride, int32_t rows) {
    int y = 0;
    for (; y + 2 <= rows; y += 2, r += 2 * rStride, dst += 2 * dstStride) {
        const __m256i v = Ref2<kKind>(r, rStride);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + dstStride), _mm256_extracti128_si256(v, 1));
    }
    if (y < rows) {
        // A lone last row: the row below is read only where the kind needs it.
        auto at = [](const uint8_t* p) { return _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); };
        __m256i v = at(r);
        if (kKind == kHalfH) v = _mm256_avg_epu8(v, at(r + 1));
        if (kKind == kHalfV) v = _mm256_avg_epu8(v, at(r + rStride));
        if (kKind == kHalfHV) v = Avg4(v, at(r + 1), at(r + rStride), at(r + rStride + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
    }
}

// p is a packed prediction with a pitch of 16 bytes, so one 32-byte load holds the two rows that
// pair with a pair of current rows.
uint32_t SadPredAvx2(const uint8_t* c, int32_t stride, const uint8_t* p) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; y += 2, c += 2 * stride, p += 32)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Rows2(c, stride), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
    return Sum64(acc);
}

// A SAD against zero is the plain sum of the bytes, so this returns the total of the 256 samples.
uint32_t PixelSumAvx2(const uint8_t* c, int32_t stride) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; y += 2, c += 2 * stride)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Rows2(c, stride), _mm256_setzero_si256()));
    return Sum64(acc);
}

inline uint32_t Sum32(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
    s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Each row widens to sixteen words, and madd squares them and adds neighbours in pairs into 32-bit
// lanes. The largest total, 256 * 255 * 255 = 16646400, fits in 32 bits.
uint32_t SquareSumAvx2(const uint8_t* c, int32_t stride) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; ++y, c += stride) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, v));
    }
    return Sum32(acc);
}

uint32_t SquaredErrorAvx2(const uint8_t* c, const uint8_t* r, int32_t stride) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; ++y, c += stride, r += stride) {
        // Differences lie in -255..255, so one madd pair is at most 2 * 65025.
        const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
                                           _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r))));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, d));
    }
    return Sum32(acc);
}

// SAD against the rounded-up average of two predictions, each with its own half-sample kind. Seven
// unrolled steps take rows 0-13, and rows 14-15 go through Next<true>.
template <int32_t kA, int32_t kB>
uint32_t BiSadAvx2(const uint8_t* c, const uint8_t* a, const uint8_t* b, int32_t stride) {
    __m256i acc = _mm256_setzero_si256();
    avx2::PredictRows<kA> ra(a, stride);
    avx2::PredictRows<kB> rb(b, stride);
#pragma GCC unroll 7
    for (int y = 0; y < 14; y += 2, c += 2 * stride)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Rows2(c, stride), _mm256_avg_epu8(ra.Next(), rb.Next())));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Rows2(c, stride), _mm256_avg_epu8(ra.template Next<true>(),
                                                                                  rb.template Next<true>())));
    return Sum64(acc);
}

}  // namespace

// Only the entries named below are overwritten before k goes to ReconInitAvx2. Every other entry
// keeps its earlier value, such as the SSE2 kernel placed by MeCmpInitX86.
void MeCmpInitAvx2(VideoMotionKernels& k) {
    k.sad[kHalfNone] = SadAvx2<kHalfNone>;
    k.sad[kHalfH] = SadAvx2<kHalfH>;
    k.sad[kHalfV] = SadAvx2<kHalfV>;
    k.sad[kHalfHV] = SadAvx2<kHalfHV>;
    k.pixelSum = PixelSumAvx2;
    k.squareSum = SquareSumAvx2;
    k.squaredError = SquaredErrorAvx2;
    k.predict16[kHalfNone] = Predict16Avx2<kHalfNone>;
    k.predict16[kHalfH] = Predict16Avx2<kHalfH>;
    k.predict16[kHalfV] = Predict16Avx2<kHalfV>;
    k.predict16[kHalfHV] = Predict16Avx2<kHalfHV>;
    k.sadPred = SadPredAvx2;
    k.searchForm = kSearchAvx2;
    // Arrays can't be assigned whole, so the 4 by 4 table is built locally and copied entry by
    // entry.
    const BiSadFunction biSad[4][4] = {KX_BISAD_ROW(BiSadAvx2, 0), KX_BISAD_ROW(BiSadAvx2, 1),
                                       KX_BISAD_ROW(BiSadAvx2, 2), KX_BISAD_ROW(BiSadAvx2, 3)};
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) k.biSad[a][b] = biSad[a][b];
    ReconInitAvx2(k);
}

}  // namespace kx::engine

#pragma GCC pop_options
