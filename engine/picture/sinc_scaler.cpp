#include "engine/picture/sinc_scaler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace kx::engine {

void SincScaler::Coefficients(double ratio, CoefficientTable& out) {
    const double a = std::min(ratio, 1.0);
    for (int p = 0; p < 16; ++p) {
        double s[4];
        double sum = 0;
        for (int j = 0; j < 4; ++j) {
            const double t = (j - 1 - p / 16.0) * a;
            s[j] = t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            sum += s[j];
        }
        const double k = 4096.0 / sum;
        for (int j = 0; j < 4; ++j)
            out[p][j] = static_cast<int16_t>(std::trunc(k * static_cast<double>(static_cast<float>(s[j]))));
    }
}

int32_t SincScaler::StepOf(int sourceSize, int outputSize) {
    if (outputSize <= 0) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(sourceSize) << 16) / outputSize);
}

bool SincScaler::Init(int dstWidth, int dstHeight, int srcWidth, int srcHeight) {
    dstW_ = 0;
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || srcWidth > 16384 ||
        srcHeight > 16384 || dstWidth > 16384 || dstHeight > 16384)
        return false;
    colStep_ = StepOf(srcWidth, dstWidth);
    rowStep_ = StepOf(srcHeight, dstHeight);
    Coefficients(static_cast<double>(dstWidth) / srcWidth, colCoef_);
    Coefficients(static_cast<double>(dstHeight) / srcHeight, rowCoef_);
    k0_ = static_cast<int>((65536 + colStep_ - 1) / colStep_);
    try {
        colIndex_.assign(dstWidth, 0);
        colPhase_.assign(dstWidth, 0);
        colTaps_.assign(static_cast<size_t>(dstWidth) * 4 + 8, 0);
        for (int i = 0; i < dstWidth; ++i) {
            const int64_t a = -65536 + static_cast<int64_t>(i) * colStep_;
            colIndex_[i] = static_cast<int32_t>(a >> 16);
            colPhase_[i] = static_cast<int32_t>((a >> 12) & 15);
            std::memcpy(&colTaps_[4 * static_cast<size_t>(i)], colCoef_[colPhase_[i]], 8);
        }
        ringPitch_ = (dstWidth + 15) & ~15;
        ring_.assign(static_cast<size_t>(ringPitch_) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    srcW_ = srcWidth;
    srcH_ = srcHeight;
    dstW_ = dstWidth;
    dstH_ = dstHeight;
    return true;
}

namespace {
inline uint8_t Clip(int sum) { return static_cast<uint8_t>(sum < 0 ? 0 : std::min(sum >> 12, 255)); }
}  // namespace

void SincScaler::InnerRun(int w, int n, int& inner, int& innerEnd) const {
    inner = 0;
    while (inner < n && colIndex_[inner] < 0) ++inner;
    innerEnd = inner;
    while (innerEnd < n && colIndex_[innerEnd] + 3 <= w - 1) ++innerEnd;
}

void SincScaler::FilterRow(const uint8_t* s, int w, uint8_t* out, int n, int inner, int innerEnd) const {
    auto edge = [&](int i) {
        const int idx = colIndex_[i];
        const int16_t* c = &colTaps_[4 * static_cast<size_t>(i)];
        int sum = 0;
        for (int j = 0; j < 4; ++j) sum += s[std::clamp(idx + j, 0, w - 1)] * c[j];
        out[i] = Clip(sum);
    };
    for (int i = 0; i < inner; ++i) edge(i);
    int i = inner;
    {
        const __m128i zero = _mm_setzero_si128();
        auto four = [&](int k) {
            int32_t v;
            std::memcpy(&v, s + colIndex_[k], 4);
            return _mm_cvtsi32_si128(v);
        };
        for (; i + 4 <= innerEnd; i += 4) {
            __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(four(i), four(i + 1)), zero);
            __m128i p23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(four(i + 2), four(i + 3)), zero);
            const __m128i* taps = reinterpret_cast<const __m128i*>(&colTaps_[4 * static_cast<size_t>(i)]);
            __m128i m01 = _mm_madd_epi16(p01, _mm_loadu_si128(taps));
            __m128i m23 = _mm_madd_epi16(p23, _mm_loadu_si128(taps + 1));
            __m128 f01 = _mm_castsi128_ps(m01), f23 = _mm_castsi128_ps(m23);
            __m128i sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0))),
                                         _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1))));
            sums = _mm_srai_epi32(sums, 12);
            sums = _mm_packs_epi32(sums, sums);
            int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(sums, sums));
            std::memcpy(out + i, &v, 4);
        }
    }
    for (; i < n; ++i) edge(i);
}

void SincScaler::Plane(const uint8_t* src, int srcPitch, int srcW, int srcH, uint8_t* dst, int dstPitch,
                       int outW, int outH, bool vec) {
    if (srcW <= 0 || srcH <= 0 || outW <= 0 || outH <= 0) return;
    uint8_t* slot[4];
    for (int k = 0; k < 4; ++k) slot[k] = ring_.data() + static_cast<size_t>(k) * ringPitch_;
    int64_t i = -2;
    int64_t d = 0x20000;
    const __m128i zero = _mm_setzero_si128();
    // Outputs whose four taps lie inside the row form one run; the scalar
    // reference takes all outputs by the edge rule.
    int inner = 0, innerEnd = 0;
    if (vec) InnerRun(srcW, outW, inner, innerEnd);
    for (int k = 0; k < outH; ++k) {
        while (i < (d >> 16)) {
            ++i;
            const int64_t row = std::clamp<int64_t>(i, 0, srcH - 1);
            FilterRow(src + row * srcPitch, srcW, slot[i & 3], outW, inner, innerEnd);
        }
        const int16_t* c = rowCoef_[(d >> 12) & 15];
        const uint8_t* r0 = slot[(i - 3) & 3];
        const uint8_t* r1 = slot[(i - 2) & 3];
        const uint8_t* r2 = slot[(i - 1) & 3];
        const uint8_t* r3 = slot[i & 3];
        uint8_t* out = dst + static_cast<ptrdiff_t>(k) * dstPitch;
        int x = 0;
        if (vec) {
            const __m128i c0 = _mm_set1_epi16(c[0]), c1 = _mm_set1_epi16(c[1]);
            const __m128i c2 = _mm_set1_epi16(c[2]), c3 = _mm_set1_epi16(c[3]);
            auto tap = [&](const uint8_t* r, __m128i coef) {
                __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x)), zero);
                return _mm_mulhi_epi16(_mm_slli_epi16(v, 4), coef);
            };
            for (; x + 8 <= outW; x += 8) {
                __m128i sum = _mm_add_epi16(_mm_add_epi16(tap(r0, c0), tap(r1, c1)),
                                            _mm_add_epi16(tap(r2, c2), tap(r3, c3)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sum, sum));
            }
        }
        for (; x < outW; ++x) {
            int sum = (((r0[x] << 4) * c[0]) >> 16) + (((r1[x] << 4) * c[1]) >> 16) +
                      (((r2[x] << 4) * c[2]) >> 16) + (((r3[x] << 4) * c[3]) >> 16);
            out[x] = static_cast<uint8_t>(std::clamp(sum, 0, 255));
        }
        d += rowStep_;
    }
}

void SincScaler::Scale(const Yv12ConstPlanes& src, const Yv12Planes& dst, StepPath path) {
    if (!ready()) return;
    const bool vec = UseVectorPath(path);
    Plane(src.y, src.yPitch, srcW_, srcH_, dst.y, dst.yPitch, dstW_, dstH_, vec);
    Plane(src.u, src.cPitch, srcW_ / 2, srcH_ / 2, dst.u, dst.cPitch, dstW_ / 2, dstH_ / 2, vec);
    Plane(src.v, src.cPitch, srcW_ / 2, srcH_ / 2, dst.v, dst.cPitch, dstW_ / 2, dstH_ / 2, vec);
}

}  // namespace kx::engine
