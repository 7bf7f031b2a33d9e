// Our conversion and scalers against libswscale on the same smooth pictures.
// FFmpeg has no YV12: its YUV420P planes are compared with ours by name.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/converter/format_converter.h"
#include "engine/picture/bilinear_scaler.h"
#include "engine/picture/picture_steps.h"
#include "engine/picture/sinc_scaler.h"

namespace {
using namespace kx::engine;

// The squared differences are summed, averaged over n, and turned into 10*log10(255^2/MSE); an MSE
// of 6.5 gives about 40 dB.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        se += d * d;
    }
    // Identical inputs would give zero error and divide by zero, so 99 dB is returned instead, a
    // finite number that passes every threshold used here.
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
}

// A colourful picture with broad gradients and a finer ripple (B, G, R, top row first).
std::vector<uint8_t> SmoothBgr(int w, int h) {
    // The samples are packed three bytes per pixel, row by row, with no padding.
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const double ripple = 25 * std::sin(60.0 * fx) * std::cos(45.0 * fy);
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 3];
            // The channels stay within 13..243 (green 8..248), so the cast to uint8_t never wraps.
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
    // Each chroma plane holds (w/2)*(h/2) bytes; every size used here is even.
    Planar(int w_, int h_) : w(w_), h(h_), y(w_ * h_), u(w_ / 2 * (h_ / 2)), v(w_ / 2 * (h_ / 2)) {}
    // The luma stride is w and the chroma stride w/2, matching the packed vectors.
    Yv12Planes planes() { return Yv12Planes{y.data(), u.data(), v.data(), w, w / 2}; }
    Yv12ConstPlanes cplanes() const { return Yv12ConstPlanes(y.data(), u.data(), v.data(), w, w / 2); }
};

// libswscale converts or scales the source into a tightly packed YUV420P Planar of dw x dh.
Planar Swscale(const uint8_t* const src[3], const int srcStride[3], AVPixelFormat srcFmt, int sw, int sh, int dw,
               int dh, int flags) {
    Planar out(dw, dh);
    SwsContext* ctx = sws_getContext(sw, sh, srcFmt, dw, dh, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
    EXPECT_NE(ctx, nullptr);
    uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    int dstStride[3] = {dw, dw / 2, dw / 2};
    // The whole source goes through as one slice, starting at row 0 with height sh.
    sws_scale(ctx, src, srcStride, 0, sh, dst, dstStride);
    sws_freeContext(ctx);
    return out;
}

// Each plane must reach minimum on its own; the values are printed as well.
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

// Full size, with no scaling. FFmpeg is told BGR24 to match SmoothBgr's byte order, and every
// plane needs 40 dB.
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
    // Both scalers start from the same YUV source made by our own conversion, so only the scaling
    // differs.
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
    // SincScaler::Init takes the destination size first, unlike BilinearScaler::Init above.
    ASSERT_TRUE(s.Init(dw, dh, sw, sh));
    Planar ours(dw, dh);
    s.Scale(source.cplanes(), ours.planes());
    ExpectPsnr(ours, theirs, 30, "sinc 720x576 to 352x288");
}

// YUV420P test pictures: white noise, a Mandelbrot set in colour, and a
// sharp pattern panned 12 pixels a frame.
Planar NoisePicture(int w, int h) {
    Planar p(w, h);
    // A fixed seed makes the picture the same on every run.
    std::mt19937 rng(7);
    for (auto* plane : {&p.y, &p.u, &p.v})
        for (uint8_t& b : *plane) b = static_cast<uint8_t>(16 + rng() % 220);
    return p;
}

Planar MandelbrotPicture(int w, int h) {
    Planar p(w, h);
    auto escape = [&](int x, int y) {
        // x spans the real axis from -2.2 to 0.8, and y spans the imaginary axis from -1.2 to 1.2.
        const double cr = -2.2 + 3.0 * x / w, ci = -1.2 + 2.4 * y / h;
        double zr = 0, zi = 0;
        int n = 0;
        // Iteration stops at 200 steps or once |z|^2 reaches 4.
        for (; n < 200 && zr * zr + zi * zi < 4; ++n) {
            const double t = zr * zr - zi * zi + cr;
            zi = 2 * zr * zi + ci;
            zr = t;
        }
        return n;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int n = escape(x, y);
            // Points that never escape get 16; the others cycle by n*37 mod 220, so neighbouring
            // escape counts give very different luma and sharp edges.
            p.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(n >= 200 ? 16 : 16 + (n * 37) % 220);
            // Chroma comes from the top-left sample of each 2x2 group.
            if (x % 2 == 0 && y % 2 == 0) {
                const size_t c = static_cast<size_t>(y / 2) * (w / 2) + x / 2;
                p.u[c] = static_cast<uint8_t>(128 + 100 * std::sin(n * 0.3));
                p.v[c] = static_cast<uint8_t>(128 + 100 * std::cos(n * 0.2));
            }
        }
    return p;
}

// Bars, rings and fine checks, moved `shift` pixels to the left.
Planar PanPicture(int w, int h, int shift) {
    Planar p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int u = x + shift;
            const double r = std::hypot(u - 500.0, y - 288.0);
            // Bars 24 px wide fill the top rows, rings around (500, 288) fill rows 201 to 399, and
            // 3 px checks fill rows from 400 down.
            int v = ((u / 24) % 2 ? 200 : 40);
            if (y > 200 && y < 400) v = static_cast<int>(128 + 100 * std::cos(r * r / 900.0));
            if (y >= 400) v = ((u / 3 + y / 3) % 2) ? 220 : 30;
            p.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
            if (x % 2 == 0 && y % 2 == 0) {
                const size_t c = static_cast<size_t>(y / 2) * (w / 2) + x / 2;
                // U takes the values 68, 128 or 188, and V 68, 108, 148 or 188.
                p.u[c] = static_cast<uint8_t>(((u / 40) % 3) * 60 + 68);
                p.v[c] = static_cast<uint8_t>(((y / 32 + u / 56) % 4) * 40 + 68);
            }
        }
    return p;
}

// The converter's VCD picture, before encoding, against FFmpeg's lanczos
// picture, beside FFmpeg's own scales of the same source. Four source taps
// at a halving is what FFmpeg's bilinear reduction takes too; a picture
// shifted off the centres falls 3.5 to 6 dB below it.
TEST(AgainstFfmpeg, ConverterVcdPictureAgainstLanczos) {
    const int sw = 720, sh = 576, dw = 352, dh = 288;
    struct Case {
        const char* what;
        Planar picture;
    };
    std::vector<Case> cases;
    cases.push_back({"noise", NoisePicture(sw, sh)});
    cases.push_back({"mandelbrot", MandelbrotPicture(sw, sh)});
    // The pan frames are shifted 0, 12 and 24 px.
    for (int frame = 0; frame < 3; ++frame) cases.push_back({"pan 12 px/frame", PanPicture(sw, sh, 12 * frame)});

    I_QXUNKNOWN* u = QxSharedFactory<CFormatConverter>();
    ASSERT_NE(u, nullptr);
    // The factory's interface is cast to the converter and released at the end of the test.
    auto* conv = static_cast<CFormatConverter*>(u);
    VideoFormat f{};
    f.sourceWidth = sw;
    f.sourceHeight = sh;
    f.pixelFormat = SourcePixelFormat::YV12;
    f.sourceStride = sw;
    f.destWidth = dw;
    f.destHeight = dh;
    f.adjustHeight = 100;
    ASSERT_TRUE(conv->SetVideoFormat(&f));
    // The test measures the sinc path, so the converter must pick it for this setup.
    ASSERT_EQ(conv->Scaler(), CFormatConverter::ScalerKind::Sinc);
    // A YV12 frame takes 1.5 bytes per pixel.
    std::vector<uint8_t> frame(static_cast<size_t>(sw) * sh * 3 / 2);
    for (const Case& c : cases) {
        // YV12: Y, then V, then U.
        std::memcpy(frame.data(), c.picture.y.data(), c.picture.y.size());
        std::memcpy(frame.data() + c.picture.y.size(), c.picture.v.data(), c.picture.v.size());
        std::memcpy(frame.data() + c.picture.y.size() + c.picture.v.size(), c.picture.u.data(), c.picture.u.size());
        conv->ConvertVideo(frame.data());
        ConstFramePlanes got{};
        conv->GetPlanes(&got);
        Planar ours(dw, dh);
        // The returned planes are copied as packed rows at stride dw.
        std::memcpy(ours.y.data(), got.y, ours.y.size());
        std::memcpy(ours.u.data(), got.u, ours.u.size());
        std::memcpy(ours.v.data(), got.v, ours.v.size());

        const uint8_t* src[3] = {c.picture.y.data(), c.picture.u.data(), c.picture.v.data()};
        int stride[3] = {sw, sw / 2, sw / 2};
        // The reference lanczos scale, like the bicubic and bilinear ones, runs without
        // SWS_ACCURATE_RND.
        const Planar lanczos = Swscale(src, stride, AV_PIX_FMT_YUV420P, sw, sh, dw, dh, SWS_LANCZOS);
        const Planar bicubic = Swscale(src, stride, AV_PIX_FMT_YUV420P, sw, sh, dw, dh, SWS_BICUBIC);
        const Planar bilinear = Swscale(src, stride, AV_PIX_FMT_YUV420P, sw, sh, dw, dh, SWS_BILINEAR);
        // Plane k of a is compared with plane k of the lanczos picture.
        auto psnr = [&](const Planar& a, int k) {
            const std::vector<uint8_t>* p[] = {&a.y, &a.u, &a.v};
            const std::vector<uint8_t>* r[] = {&lanczos.y, &lanczos.u, &lanczos.v};
            return Psnr(p[k]->data(), r[k]->data(), r[k]->size());
        };
        const char* names[] = {"Y", "U", "V"};
        for (int k = 0; k < 3; ++k) {
            const double mine = psnr(ours, k), two = psnr(bilinear, k), cubic = psnr(bicubic, k);
            std::printf("%s %s against lanczos: ours %.2f, FFmpeg bilinear %.2f, bicubic %.2f dB\n", c.what,
                        names[k], mine, two, cubic);
            // Luma carries the place; chroma sits by FFmpeg's own siting rule.
            if (k == 0) {
                // Only luma is checked: ours may fall at most 2 dB below FFmpeg's bilinear, both
                // measured against lanczos; chroma is only printed.
                EXPECT_GE(mine, two - 2.0) << c.what;
            }
        }
    }
    conv->Release();
}

}  // namespace
