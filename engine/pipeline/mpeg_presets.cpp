#include "engine/pipeline/mpeg_presets.h"

#include <cstdio>
#include <cstdlib>

#include "engine/engine_notifier.h"
#include "engine/mpeg/video/video_encoder.h"

namespace kx::engine {
namespace {

struct Preset {
    int32_t muxType;
    uint8_t mpeg2;
    uint8_t qualityFloor;
    int32_t bitRate;       // -1 = no target
    int32_t width;         // 0 = the job's own size
    int32_t heightPal;
    int32_t heightNtsc;
    int32_t sampleRate;    // 0 = the job's own rate
    int32_t audioBitRate;  // 0 = the job's own rate
};

// By MpegKind. The VCD rows run at the rate the White Book fixes; SVCD at an
// average that leaves room for its 2.5 Mbit/s peak beside 224 kbit/s sound.
constexpr Preset kPresets[6] = {
    {1, 0, 1, -1, 0, 0, 0, 0, 0},                          // MPEG1
    {4, 1, 1, 9000000, 0, 0, 0, 0, 0},                     // MPEG2
    {2, 0, 1, 1150000, 352, 288, 240, 44100, 0},           // NULLVCD
    {3, 0, 0, 1150000, 352, 288, 240, 44100, 224000},      // VCD
    {5, 1, 1, 2400000, 480, 576, 480, 44100, 224000},      // SVCD
    {6, 1, 1, 9000000, 720, 576, 480, 48000, 0},           // DVD, MINIDVD
};

constexpr int32_t kDefaultSampleRate = 48000;
constexpr int32_t kDefaultAudioBitRate = 224000;

// a:b and c:d name the same shape, to within the 16-pixel rounding of coded sizes.
bool SameShape(int64_t a, int64_t b, int64_t c, int64_t d) {
    return a > 0 && b > 0 && c > 0 && d > 0 && std::llabs(a * d - b * c) * 50 <= b * c;
}

// The shape the source's picture is shown at: the device's own aspect when it
// reports one; under AUTO 4:3 for the sizes capture cards deliver (their
// pixels are not square), else the picture's own shape.
void SourceAspect(const VideoFormat& vf, const MpegEncodeParams& m, uint32_t* x, uint32_t* y) {
    if (m.aspectX > 0 && m.aspectY > 0) {
        *x = static_cast<uint32_t>(m.aspectX);
        *y = static_cast<uint32_t>(m.aspectY);
    } else if (IsStandardCaptureSize(vf.sourceWidth, vf.sourceHeight)) {
        *x = 4;
        *y = 3;
    } else {
        *x = static_cast<uint32_t>(vf.sourceWidth > 0 ? vf.sourceWidth : 0);
        *y = static_cast<uint32_t>(vf.sourceHeight > 0 ? vf.sourceHeight : 0);
    }
}

// Square pixels: the source's display aspect is the shape of its picture.
bool SquarePixelSource(const VideoFormat& vf, uint32_t aspectX, uint32_t aspectY) {
    return SameShape(vf.sourceWidth, vf.sourceHeight, aspectX, aspectY);
}

}  // namespace

bool IsStandardCaptureSize(int32_t w, int32_t h) {
    switch (w) {
    case 720:
    case 704:
    case 480: return h == 480 || h == 576;
    case 352: return h == 240 || h == 288;
    default: return false;
    }
}

int32_t PresetHeightPercent(uint32_t w, uint32_t h, uint32_t aspectX, uint32_t aspectY, int32_t aspectCode) {
    const uint32_t y = (aspectX != 0 && aspectY != 0) ? w * aspectY / aspectX : h;
    uint32_t v;
    if (aspectCode == 1)
        return 100;  // square pixels: the picture keeps the source's shape
    if (aspectCode == 3)
        v = 1600u * y / (9u * w);
    else if (aspectCode == 8 || aspectCode == 12)
        v = 17600u * y / (135u * w);
    else
        v = 400u * y / (3u * w);
    return static_cast<int32_t>(v > 100 ? 100 : v);
}

bool BuildMpegPresets(EncodeParams* params, MpegVideoParams* video, MpegMuxParams* mux) {
    if (!params || !video || !mux) return false;
    MpegEncodeParams& m = params->kind.mpeg;

    // The frame rate rounded to whole frames per second, and the standard it implies.
    uint32_t rate = (static_cast<uint32_t>(params->frameRate) + 500u) / 1000u * 1000u;
    if (rate == 0) rate = 25000;
    params->frameRate = static_cast<int32_t>(rate);
    int32_t code = static_cast<int32_t>(m.frameCode);
    if (code == -1) code = rate == 25000 ? 3 : 4;
    const bool pal = code == 3;
    code = pal ? 3 : 4;

    // The kind's row: picture size, bit rates and sound rate.
    if (m.mpegKind == MpegKind::MINIDVD) m.mpegKind = MpegKind::DVD;
    const int32_t kind = static_cast<int32_t>(m.mpegKind);
    if (kind < 0 || kind > 5) return false;
    const Preset& row = kPresets[kind];
    VideoFormat& vf = params->video;
    int32_t width = row.width, height = pal ? row.heightPal : row.heightNtsc;
    if (width == 0) {
        // The job's own size; none given means the source's. Coded sizes are
        // whole macroblocks.
        width = vf.destWidth > 0 ? vf.destWidth : vf.sourceWidth;
        height = vf.destHeight > 0 ? vf.destHeight : vf.sourceHeight;
        width = width / 16 * 16;
        height = height / 16 * 16;
    }
    if (width < 16 || width > MpegVideoEncoder::kMaxWidth || height < 16 || height > MpegVideoEncoder::kMaxHeight) {
        // Said before any file is made: the output path is not to blame.
        char text[200];
        std::snprintf(text, sizeof text,
                      "The picture is %d x %d pixels; MPEG video takes 16 to %d pixels across and 16 to %d "
                      "lines. Choose a smaller output size.",
                      width, height, MpegVideoEncoder::kMaxWidth, MpegVideoEncoder::kMaxHeight);
        NotifyUser(NoticeLevel::Stop, "STOP", text);
        return false;
    }
    int32_t sampleRate = row.sampleRate ? row.sampleRate : params->audio.audioSampleRate;
    if (sampleRate <= 0) sampleRate = kDefaultSampleRate;
    int32_t audioBitRate = row.audioBitRate ? row.audioBitRate : m.audioBitsRate;
    if (audioBitRate <= 0) audioBitRate = kDefaultAudioBitRate;
    vf.destWidth = width;
    vf.destHeight = height;
    params->audio.audioSampleRate = sampleRate;

    // Group length by standard; MPEG-2 streams carry a display aspect (4:3
    // or 16:9, by the DVD rule), MPEG-1 streams the pel aspect of the standard.
    const int32_t gopLength = pal ? 12 : 15;
    uint32_t shapeX = 0, shapeY = 0;
    SourceAspect(vf, m, &shapeX, &shapeY);
    int32_t aspect;
    if (row.mpeg2) {
        aspect = static_cast<int32_t>(m.aspectCode);
        if (aspect != 2 && aspect != 3) aspect = 9u * shapeX >= 16u * shapeY && shapeX != 0 ? 3 : 2;
    } else if (row.width == 0 && SquarePixelSource(vf, shapeX, shapeY) &&
               SameShape(width, height, vf.sourceWidth, vf.sourceHeight)) {
        // A square-pixel picture kept at its own shape: square pels.
        aspect = 1;
    } else {
        aspect = pal ? 8 : 12;
    }

    // The letterbox height, unless the user set one.
    if (vf.sourceWidth > 0 && (vf.adjustHeight == 0 || vf.adjustHeight == 100))
        vf.adjustHeight = PresetHeightPercent(static_cast<uint32_t>(vf.sourceWidth),
                                              static_cast<uint32_t>(vf.sourceHeight), shapeX, shapeY, aspect);

    // The video encoder's and the multiplexer's records.
    video->frameRate = static_cast<int32_t>(rate);
    video->destWidth = width;
    video->destHeight = height;
    video->bitRate = row.bitRate;
    video->frameRateCode = code;
    video->aspectCode = aspect;
    video->gopLength = gopLength;
    video->quaty = m.quaty < 2 ? 2 : (m.quaty > 6 ? 6 : m.quaty);
    video->mpeg2 = row.mpeg2;
    video->qualityFloor = row.qualityFloor;
    video->bySpeed = m.bySpeed ? 1 : 0;
    // MPEG-1 knows no fields; MPEG-2 marks an interlaced source as such.
    video->fieldOrder = row.mpeg2 && params->fieldOrder <= 2 ? params->fieldOrder : 0;

    mux->audioSampleRate = params->hasAudio ? sampleRate : 0;
    mux->audioBitsRate = params->hasAudio ? audioBitRate : 0;
    mux->muxType = row.muxType;
    mux->constSize = m.constSize;
    mux->totalFrames = m.totalFrames;
    mux->diskTotal = m.diskTotal;
    return true;
}

}  // namespace kx::engine
