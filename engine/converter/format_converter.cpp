#include "engine/converter/format_converter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/cpu_level.h"

namespace kx::engine {

namespace {

// Largest picture side the converter takes; the scalers stop there too.
constexpr int32_t kMaxSide = 16384;

int BytesPerSourcePixel(SourcePixelFormat f) {
    switch (f) {
        case SourcePixelFormat::RGB24: return 3;
        case SourcePixelFormat::RGB32: return 4;
        case SourcePixelFormat::YUY2: return 2;
        case SourcePixelFormat::YV12: return 1;
    }
    return 0;
}

Yv12Planes Below(const Yv12Planes& p, int rows) {
    Yv12Planes q = p;
    q.y += static_cast<ptrdiff_t>(rows) * p.yPitch;
    q.u += static_cast<ptrdiff_t>(rows / 2) * p.cPitch;
    q.v += static_cast<ptrdiff_t>(rows / 2) * p.cPitch;
    return q;
}

}  // namespace

bool FormatConverterInit() {
    ProbeCpuLevel();
    return true;
}

void FormatConverterExit() {}

CFormatConverter::~CFormatConverter() {
    Reset();
    overlay_.Clear();
}

bool CFormatConverter::Init() {
    Reset();
    return true;
}

void CFormatConverter::ClearVideo() {
    videoSet_ = false;
    video_ = VideoFormat{};
    flags_ = VideoFlags{};
    cropLeft_ = cropTop_ = cropRight_ = cropBottom_ = 0;
    if (scaler_ == ScalerKind::Bilinear) bilinear_.Free();
    scaler_ = ScalerKind::None;
    conv_.Release();
    out_.Release();
    current_ = nullptr;
    planes_ = ConstFramePlanes{};
    bandTopSize_ = bandBottomStart_ = 0;
    bandTopRows_ = 0;
}

void CFormatConverter::Reset() {
    ClearVideo();
    audio_.Reset();
}

bool CFormatConverter::SetVideoFormat(VideoFormat* format) {
    ClearVideo();
    if (!format) return false;
    VideoFormat f = *format;
    // Sizes first: nothing below may divide by or allocate from a bad one.
    for (int32_t* side : {&f.sourceWidth, &f.sourceHeight, &f.destWidth, &f.destHeight}) {
        if (*side <= 0 || *side > kMaxSide) return false;
        *side &= ~1;
        if (*side == 0) return false;
    }
    const auto code = static_cast<int32_t>(f.pixelFormat);
    if (code < 0 || code > 3) return false;
    // The vector steps work in whole groups of 16 luma pixels, soften on 4 rows.
    if (f.destWidth % 16 != 0 || f.destHeight < 4) return false;
    const int64_t rowBytes = static_cast<int64_t>(f.sourceWidth) * BytesPerSourcePixel(f.pixelFormat);
    if (f.sourceStride < rowBytes) return false;
    if (f.pixelFormat == SourcePixelFormat::YV12 && f.sourceStride % 2 != 0) return false;
    if (f.adjustHeight == 0) f.adjustHeight = 100;
    if (f.adjustHeight < 0 || f.adjustHeight > 100) return false;

    VideoFlags flags;
    flags.colour = f.pixelFormat != SourcePixelFormat::YV12;
    flags.repack = !flags.colour && f.sourceStride != f.destWidth;
    flags.soften = f.blur != 0;
    flags.flip = f.overTurn != 0;

    // The crop rectangle is kept inside the source, on even rows and columns
    // so that the chroma planes cut at the same place; an empty one is no crop.
    int cl = 0, ct = 0, cr = f.sourceWidth, cb = f.sourceHeight;
    if (f.clipBottom != 0 && f.clipRight != 0) {
        cl = std::clamp(f.clipLeft, 0, f.sourceWidth) & ~1;
        ct = std::clamp(f.clipTop, 0, f.sourceHeight) & ~1;
        cr = std::min((std::clamp(f.clipRight, 0, f.sourceWidth) + 1) & ~1, f.sourceWidth);
        cb = std::min((std::clamp(f.clipBottom, 0, f.sourceHeight) + 1) & ~1, f.sourceHeight);
        if (cr > cl && cb > ct) {
            flags.crop = true;
        } else {
            cl = ct = 0;
            cr = f.sourceWidth;
            cb = f.sourceHeight;
        }
    }

    const int band = static_cast<int>(
        (static_cast<uint32_t>(f.destHeight) * static_cast<uint32_t>(f.adjustHeight) / 100u) & ~3u);
    if (band <= 0) return false;

    flags.resize = f.sourceWidth != f.destWidth || f.sourceHeight != band;
    ScalerKind scaler = ScalerKind::None;
    if (flags.resize) {
        const int sw = flags.crop ? cr - cl : f.sourceWidth;
        const int sh = flags.crop ? cb - ct : f.sourceHeight;
        if (f.destWidth >= sw && band >= sh && bilinear_.Init(sw, sh, f.destWidth, band, HasIntegerSse(GetCpuLevel())))
            scaler = ScalerKind::Bilinear;
        else if (sinc_.Init(f.destWidth, band, sw, sh))
            scaler = ScalerKind::Sinc;
        else
            return false;
        flags.repack = false;  // the scaler reads a YV12 source in place
    }

    // The top band keeps an even number of rows so that the chroma planes
    // start on a whole row below it.
    const int topRows = ((f.destHeight - band) / 2) & ~1;

    const size_t w = static_cast<size_t>(std::max(f.destWidth, f.sourceWidth));
    const size_t h = static_cast<size_t>(std::max(f.destHeight, f.sourceHeight));
    const size_t frameBytes = w * h * 3 / 2 + w;
    if (!conv_.Allocate(frameBytes) || !out_.Allocate(frameBytes)) {
        ClearVideo();
        return false;
    }

    f.adjustHeight = band;
    format->sourceWidth = f.sourceWidth;
    format->sourceHeight = f.sourceHeight;
    format->destWidth = f.destWidth;
    format->destHeight = f.destHeight;
    format->adjustHeight = band;

    video_ = f;
    flags_ = flags;
    scaler_ = scaler;
    cropLeft_ = cl;
    cropTop_ = ct;
    cropRight_ = cr;
    cropBottom_ = cb;
    bandTopRows_ = topRows;
    bandTopSize_ = static_cast<uint32_t>(topRows) * static_cast<uint32_t>(f.destWidth);
    bandBottomStart_ = static_cast<uint32_t>(topRows + band) * static_cast<uint32_t>(f.destWidth);
    videoSet_ = true;
    return true;
}

void CFormatConverter::FillBands(const Yv12Planes& d) const {
    const int W = video_.destWidth, H = video_.destHeight;
    const size_t top = bandTopSize_;
    const size_t bottom = bandBottomStart_;
    const size_t all = static_cast<size_t>(W) * H;
    std::memset(d.y, 0, top);
    std::memset(d.y + bottom, 0, all - bottom);
    std::memset(d.u, 128, top / 4);
    std::memset(d.u + bottom / 4, 128, (all - bottom) / 4);
    std::memset(d.v, 128, top / 4);
    std::memset(d.v + bottom / 4, 128, (all - bottom) / 4);
}

void CFormatConverter::Run(const uint8_t* src, const FramePlanes* into) {
    if (!videoSet_ || !src) return;
    if (into && (!into->y || !into->u || !into->v)) return;
    const VideoFormat& f = video_;
    const int Ws = f.sourceWidth, Hs = f.sourceHeight;
    const int W = f.destWidth, H = f.destHeight, band = f.adjustHeight;
    const int S = f.sourceStride;

    // The picture to work from, in YV12. The caller's frame is only ever read: a
    // step that writes works on a copy in the conversion frame.
    Yv12ConstPlanes cur;
    Yv12Planes writable;  // set when cur lies in the conversion frame
    if (flags_.colour) {
        writable = PackedYv12(conv_.data(), Ws, Hs);
        if (f.pixelFormat == SourcePixelFormat::YUY2)
            ConvertYuy2ToYv12(src, S, writable, Ws, Hs);
        else
            ConvertRgbToYv12(src, S, writable, Ws, Hs, !flags_.flip,
                             f.pixelFormat == SourcePixelFormat::RGB24 ? 3 : 4);
        cur = writable;
    } else if (flags_.repack || flags_.flip) {
        writable = PackedYv12(conv_.data(), Ws, Hs);
        RepackYv12(PackedYv12(src, S, Hs), writable, Ws, Hs);
        cur = writable;
    } else {
        cur = PackedYv12(src, S, Hs);
    }

    // Upside-down sources turn over: RGB through its row order, YUY2 and YV12 here.
    if (flags_.flip && (f.pixelFormat == SourcePixelFormat::YUY2 || f.pixelFormat == SourcePixelFormat::YV12))
        TurnUpsideDown(writable, Ws, Hs);

    Yv12Planes dst = into ? Yv12Planes{into->y, into->u, into->v, W, W / 2} : PackedYv12(out_.data(), W, H);
    const Yv12Planes picture = Below(dst, bandTopRows_);

    Yv12Planes result;
    bool haveResult = false;
    if (flags_.resize) {
        // Scale the source, or its crop rectangle, into the band.
        if (band < H) FillBands(dst);
        Yv12ConstPlanes s = cur;
        if (flags_.crop) {
            s.y += static_cast<ptrdiff_t>(cropTop_) * s.yPitch + cropLeft_;
            s.u += static_cast<ptrdiff_t>(cropTop_ / 2) * s.cPitch + cropLeft_ / 2;
            s.v += static_cast<ptrdiff_t>(cropTop_ / 2) * s.cPitch + cropLeft_ / 2;
        }
        if (scaler_ == ScalerKind::Bilinear)
            bilinear_.Scale(s, picture);
        else
            sinc_.Scale(s, picture);
        result = dst;
        haveResult = true;
    } else {
        // Same size: copy between the bands, or keep the frame.
        if (band < H) {
            FillBands(dst);
            RepackYv12(cur, picture, W, band);
            result = dst;
            haveResult = true;
        } else if (into) {
            RepackYv12(cur, dst, W, H);
            result = dst;
            haveResult = true;
        } else if (writable.y) {
            result = writable;
            haveResult = true;
        } else if (flags_.crop || flags_.soften || overlay_.hasImage()) {
            RepackYv12(cur, dst, W, H);
            result = dst;
            haveResult = true;
        }
        if (flags_.crop && haveResult)
            BlackOutsideCrop(Below(result, bandTopRows_), W, band, cropLeft_, cropTop_, cropRight_, cropBottom_);
    }

    if (!haveResult) {
        // Nothing changes the picture: the caller's frame is the result.
        current_ = cur.y;
        planes_ = ConstFramePlanes{cur.y, cur.u, cur.v};
        return;
    }
    // Soften the whole frame, then lay the overlay on it.
    if (flags_.soften) Soften(result, W, H);
    overlay_.Apply(result.y, W, W, band);
    current_ = result.y;
    planes_ = ConstFramePlanes{result.y, result.u, result.v};
}

void CFormatConverter::ConvertVideo(const uint8_t* frame) { Run(frame, nullptr); }

void CFormatConverter::ConvertVideoInto(const uint8_t* frame, const FramePlanes& planes) {
    Run(frame, &planes);
}

bool CFormatConverter::SetAudioFormat(const AudioFormat* format) {
    if (!format) {
        audio_.Reset();
        return false;
    }
    return audio_.SetFormat(*format);
}

void CFormatConverter::ConvertAudio(const void* data, int32_t bytes) { audio_.Convert(data, bytes); }

int32_t CFormatConverter::GetAudio(const uint8_t** data) { return audio_.Get(data); }

void CFormatConverter::GetPlanes(ConstFramePlanes* planes) {
    if (planes) *planes = planes_;
}

bool CFormatConverter::SetOverlay(const void* bitmap, size_t length) {
    return overlay_.SetOverlay(static_cast<const uint8_t*>(bitmap), length);
}

}  // namespace kx::engine
