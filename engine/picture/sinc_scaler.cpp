#include "engine/picture/sinc_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "engine/dsp/picture_shared.h"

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

int32_t SincScaler::SamplePosition(int output, int sourceSize, int outputSize) {
    // Centre of output sample i at source (i + 1/2) x source / output - 1/2,
    // in sixteenths rounded to the nearest; the floor division keeps the
    // phase right where an enlarged first sample lies before source 0.
    const int64_t num = ((2 * static_cast<int64_t>(output) + 1) * sourceSize - outputSize) * 16 + outputSize;
    const int64_t den = 2 * static_cast<int64_t>(outputSize);
    const int64_t q = num / den;
    return static_cast<int32_t>(q * den > num ? q - 1 : q);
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
    try {
        colIndex_.assign(dstWidth, 0);
        colPhase_.assign(dstWidth, 0);
        colTaps_.assign(static_cast<size_t>(dstWidth) * 4 + 8, 0);
        for (int i = 0; i < dstWidth; ++i) {
            const int32_t at = SamplePosition(i, srcWidth, dstWidth);
            colIndex_[i] = (at >> 4) - 1;
            colPhase_[i] = at & 15;
            std::memcpy(&colTaps_[4 * static_cast<size_t>(i)], colCoef_[colPhase_[i]], 8);
        }
        k0_ = 0;
        while (k0_ < dstWidth && colIndex_[k0_] < 0) ++k0_;
        groupStart_ = 0;
        while (groupStart_ < dstWidth && colIndex_[groupStart_] < 0) ++groupStart_;
        groups_.assign(static_cast<size_t>(dstWidth - groupStart_) / 8, SincRowGroup{});
        SincRowGroups(colIndex_.data() + groupStart_, colTaps_.data() + 4 * static_cast<size_t>(groupStart_),
                      dstWidth - groupStart_, groups_.data());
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

void SincScaler::InnerRun(int w, int n, int& inner, int& innerEnd) const {
    inner = 0;
    while (inner < n && colIndex_[inner] < 0) ++inner;
    innerEnd = inner;
    while (innerEnd < n && colIndex_[innerEnd] + 3 <= w - 1) ++innerEnd;
}

void SincScaler::FilterRow(const PictureFunctions& k, const uint8_t* s, int w, uint8_t* out, int n, int inner,
                           int innerEnd) const {
    auto edge = [&](int i) {
        const int idx = colIndex_[i];
        const int16_t* c = &colTaps_[4 * static_cast<size_t>(i)];
        int sum = 0;
        for (int j = 0; j < 4; ++j) sum += s[std::clamp(idx + j, 0, w - 1)] * c[j];
        out[i] = dsp::SincClip(sum);
    };
    for (int i = 0; i < inner; ++i) edge(i);
    int i = inner;
    if (innerEnd > inner && k.sincRowGroups && inner == groupStart_)
        i += k.sincRowGroups(s, colIndex_.data() + inner, groups_.data(),
                             colTaps_.data() + 4 * static_cast<size_t>(inner), out + inner, innerEnd - inner);
    else if (innerEnd > inner)
        i += k.sincRow(s, colIndex_.data() + inner, colTaps_.data() + 4 * static_cast<size_t>(inner), out + inner,
                       innerEnd - inner);
    // What the kernel left of the run needs no clamping: a dozen outputs a
    // row, which by the edge rule cost a tenth of the whole scale.
    for (; i < innerEnd; ++i) {
        const uint8_t* p = s + colIndex_[i];
        const int16_t* c = &colTaps_[4 * static_cast<size_t>(i)];
        out[i] = dsp::SincClip(p[0] * c[0] + p[1] * c[1] + p[2] * c[2] + p[3] * c[3]);
    }
    for (; i < n; ++i) edge(i);
}

void SincScaler::Plane(const PictureFunctions& k, const uint8_t* src, int srcPitch, int srcW, int srcH,
                       uint8_t* dst, int dstPitch, int outW, int outH, bool inner) {
    if (srcW <= 0 || srcH <= 0 || outW <= 0 || outH <= 0) return;
    uint8_t* slot[4];
    for (int j = 0; j < 4; ++j) slot[j] = ring_.data() + static_cast<size_t>(j) * ringPitch_;
    // Outputs whose four taps lie inside the row form one run; the scalar
    // reference takes all outputs by the edge rule.
    int innerBegin = 0, innerEnd = 0;
    if (inner) InnerRun(srcW, outW, innerBegin, innerEnd);
    // Same height at step one: every output row is its source row filtered
    // across (phase 0 weighs only the middle tap, by 4096), so the rows go
    // straight to the output without the ring and the column pass.
    static constexpr int16_t kIdentity[4] = {0, 4096, 0, 0};
    if (inner && outH == srcH && rowStep_ == 0x10000 && std::equal(kIdentity, kIdentity + 4, rowCoef_[0])) {
        for (int row = 0; row < outH; ++row)
            FilterRow(k, src + static_cast<ptrdiff_t>(row) * srcPitch, srcW,
                      dst + static_cast<ptrdiff_t>(row) * dstPitch, outW, innerBegin, innerEnd);
        return;
    }
    // Output row k takes source rows b - 1 .. b + 2 of its sample position b,
    // clamped to the picture; i is the last row filtered into the ring.
    int64_t i = (SamplePosition(0, srcH, outH) >> 4) - 2;
    for (int row = 0; row < outH; ++row) {
        const int32_t at = SamplePosition(row, srcH, outH);
        while (i < (at >> 4) + 2) {
            ++i;
            const int64_t r = std::clamp<int64_t>(i, 0, srcH - 1);
            FilterRow(k, src + r * srcPitch, srcW, slot[i & 3], outW, innerBegin, innerEnd);
        }
        k.sincColumn(slot[(i - 3) & 3], slot[(i - 2) & 3], slot[(i - 1) & 3], slot[i & 3], rowCoef_[at & 15],
                     dst + static_cast<ptrdiff_t>(row) * dstPitch, outW);
    }
}

void SincScaler::Scale(const Yv12ConstPlanes& src, const Yv12Planes& dst, StepPath path) {
    if (!ready()) return;
    const PictureFunctions& k = PictureFunctionsForPath(path);
    const bool inner = path != StepPath::Scalar;
    Plane(k, src.y, src.yPitch, srcW_, srcH_, dst.y, dst.yPitch, dstW_, dstH_, inner);
    Plane(k, src.u, src.cPitch, srcW_ / 2, srcH_ / 2, dst.u, dst.cPitch, dstW_ / 2, dstH_ / 2, inner);
    Plane(k, src.v, src.cPitch, srcW_ / 2, srcH_ / 2, dst.v, dst.cPitch, dstW_ / 2, dstH_ / 2, inner);
}

}  // namespace kx::engine
