// Our conversion and scalers against libswscale on the same smooth pictures.
// FFmpeg has no YV12: its YUV420P planes are compared with ours by name.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

#include "engine/picture/bilinear_scaler.h"
#include "engine/picture/picture_steps.h"
#include "engine/picture/sinc_scaler.h"

namespace {
using namespace kx::engine;

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        se += d * d;
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
}

// A colourful picture with broad gradients and a finer ripple (B, G, R, top row first).
std::vector<uint8_t> SmoothBgr(int w, int h) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const double ripple = 25 * std::sin(60.0 * fx) * std::cos(45.0 * fy);
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(128 + 90 * std::sin(6.0 * fx + 2.0 * fy) + ripple);
            p[1] = static_cast<uint8_t>(128 + 95 * std::cos(4.0 * fy - 3.0 * fx) - ripple);
            p[2] = static_cast<uint8_t>(128 + 90 * std::sin(5.0 * fx * fy + 1.0) + ripple);
        }
    return v;
}

// YUV420P (Y, U, V planes packed) of our own RGB conversion.
struct Planar {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Planar(int w_, int h_) : w(w_), h(h_), y(w_ * h_), u(w_ / 2 * (h_ / 2)), v(w_ / 2 * (h_ / 2)) {}
    Yv12Planes planes() { return Yv12Planes{y.data(), u.data(), v.data(), w, w / 2}; }
    Yv12ConstPlanes cplanes() const { return Yv12ConstPlanes(y.data(), u.data(), v.data(), w, w / 2); }
};

Planar Swscale(const uint8_t* const src[3], const int srcStride[3], AVPixelFormat srcFmt, int sw, int sh, int dw,
               int dh, int flags) {
    Planar out(dw, dh);
    SwsContext* ctx = sws_getContext(sw, sh, srcFmt, dw, dh, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
    EXPECT_NE(ctx, nullptr);
    uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    int dstStride[3] = {dw, dw / 2, dw / 2};
    sws_scale(ctx, src, srcStride, 0, sh, dst, dstStride);
    sws_freeContext(ctx);
    return out;
}

void ExpectPsnr(const Planar& ours, const Planar& theirs, double minimum, const char* what) {
    const double py = Psnr(ours.y.data(), theirs.y.data(), ours.y.size());
    const double pu = Psnr(ours.u.data(), theirs.u.data(), ours.u.size());
    const double pv = Psnr(ours.v.data(), theirs.v.data(), ours.v.size());
    EXPECT_GE(py, minimum) << what << " Y";
    EXPECT_GE(pu, minimum) << what << " U";
    EXPECT_GE(pv, minimum) << what << " V";
    std::printf("%s: PSNR Y %.1f U %.1f V %.1f dB\n", what, py, pu, pv);
}

Planar OurRgb(const std::vector<uint8_t>& bgr, int w, int h) {
    Planar p(w, h);
    ConvertRgbToYv12(bgr.data(), w * 3, p.planes(), w, h, false, 3);
    return p;
}

TEST(AgainstFfmpeg, Rgb24ToYv12) {
    const int w = 720, h = 576;
    auto bgr = SmoothBgr(w, h);
    const uint8_t* src[3] = {bgr.data(), nullptr, nullptr};
    int stride[3] = {w * 3, 0, 0};
    auto theirs = Swscale(src, stride, AV_PIX_FMT_BGR24, w, h, w, h, SWS_BILINEAR | SWS_ACCURATE_RND);
    ExpectPsnr(OurRgb(bgr, w, h), theirs, 40, "RGB24 to YV12");
}

TEST(AgainstFfmpeg, BilinearEnlargement) {
    const int sw = 352, sh = 288, dw = 720, dh = 576;
    auto source = OurRgb(SmoothBgr(sw, sh), sw, sh);
    const uint8_t* src[3] = {source.y.data(), source.u.data(), source.v.data()};
    int stride[3] = {sw, sw / 2, sw / 2};
    auto theirs = Swscale(src, stride, AV_PIX_FMT_YUV420P, sw, sh, dw, dh, SWS_BILINEAR | SWS_ACCURATE_RND);
    BilinearScaler s;
    ASSERT_TRUE(s.Init(sw, sh, dw, dh));
    Planar ours(dw, dh);
    s.Scale(source.cplanes(), ours.planes());
    ExpectPsnr(ours, theirs, 35, "bilinear 352x288 to 720x576");
}

TEST(AgainstFfmpeg, SincReduction) {
    const int sw = 720, sh = 576, dw = 352, dh = 288;
    auto source = OurRgb(SmoothBgr(sw, sh), sw, sh);
    const uint8_t* src[3] = {source.y.data(), source.u.data(), source.v.data()};
    int stride[3] = {sw, sw / 2, sw / 2};
    auto theirs = Swscale(src, stride, AV_PIX_FMT_YUV420P, sw, sh, dw, dh, SWS_LANCZOS | SWS_ACCURATE_RND);
    SincScaler s;
    ASSERT_TRUE(s.Init(dw, dh, sw, sh));
    Planar ours(dw, dh);
    s.Scale(source.cplanes(), ours.planes());
    ExpectPsnr(ours, theirs, 30, "sinc 720x576 to 352x288");
}

}  // namespace
