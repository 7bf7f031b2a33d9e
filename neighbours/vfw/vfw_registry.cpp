// The FOURCC registry: which libavcodec encoder stands behind which handler,
// and which of them this machine can use.
#include <cstring>
#include <map>

#include "neighbours/vfw/vfw_internal.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace kx::vfw {
namespace {

// The array reference counts the literal's terminating zero, so only four-letter literals compile.
constexpr DWORD F(const char (&s)[5]) { return KxMakeFourcc(s[0], s[1], s[2], s[3]); }

struct KnownCodec {
    KxCodecEntry entry;
    AVPixelFormat pixfmt;
    bool rateControl;
    bool intraOnly;
};

// Lookups by name take the first entry whose name holds the text, so the
// entry a name is meant for comes before any other that contains it.
const KnownCodec kKnown[] = {
    {{F("DIVX"), "DivX MPEG-4", "DivX-compatible MPEG-4 Part 2", "mpeg4"}, AV_PIX_FMT_YUV420P, true, false},
    {{F("XVID"), "Xvid MPEG-4", "Xvid-compatible MPEG-4 Part 2", "mpeg4"}, AV_PIX_FMT_YUV420P, true, false},
    {{F("DX50"), "DX50 MPEG-4", "MPEG-4 Part 2 (DX50 tag)", "mpeg4"}, AV_PIX_FMT_YUV420P, true, false},
    {{F("FMP4"), "FFmpeg MPEG-4", "MPEG-4 Part 2 (FMP4 tag)", "mpeg4"}, AV_PIX_FMT_YUV420P, true, false},
    {{F("DIV3"), "DIV3 MS MPEG-4", "Microsoft MPEG-4 v3 (DIV3 tag)", "msmpeg4"}, AV_PIX_FMT_YUV420P, true, false},
    {{F("MP43"), "MS MPEG-4 v3", "Microsoft MPEG-4 v3", "msmpeg4"}, AV_PIX_FMT_YUV420P, true, false},
    {{F("MP42"), "MS MPEG-4 v2", "Microsoft MPEG-4 v2", "msmpeg4v2"}, AV_PIX_FMT_YUV420P, true, false},
    {{F("MJPG"), "Motion JPEG", "Motion JPEG, every frame a picture", "mjpeg"}, AV_PIX_FMT_YUVJ420P, true, true},
    {{F("HFYU"), "Huffyuv", "Huffyuv lossless", "huffyuv"}, AV_PIX_FMT_YUV422P, false, true},
    {{F("FFV1"), "FFV1 lossless", "FFV1 lossless intra-frame", "ffv1"}, AV_PIX_FMT_YUV420P, false, true},
    {{F("cvid"), "Cinepak", "Cinepak vector quantiser", "cinepak"}, AV_PIX_FMT_RGB24, false, false},
    {{F("H264"), "x264 H.264", "H.264 / AVC by x264", "libx264"}, AV_PIX_FMT_YUV420P, true, false},
};

// Guards only the test list and its flag. The probed list is built once in a function-local
// static, whose initialisation the language serialises, and is never changed afterwards.
std::mutex g_lock;
std::vector<CodecSpec> g_tests;  // under g_lock
bool g_testsOnly = false;        // under g_lock

// Opens each entry's encoder once for the probe picture.
const std::vector<CodecSpec>& ProbedCodecs() {
    // Built on first use and kept for the life of the process, so an encoder that appears later is
    // not seen. Each row is opened at 720x480 with the default data rate, which puts
    // rate-controlled encoders on the bit-rate path. The opened context is freed at once and only
    // the row is kept.
    static const std::vector<CodecSpec> present = [] {
        std::vector<CodecSpec> out;
        int level = av_log_get_level();
        av_log_set_level(AV_LOG_QUIET);  // a missing or refusing encoder is an answer, not a fault
        for (const KnownCodec& k : kKnown) {
            CodecSpec spec{k.entry, k.pixfmt, k.rateControl, k.intraOnly, false, {}};
            EncodeSetup setup;
            setup.width = 720;
            setup.height = 480;
            setup.dataRate = kDefaultDataRate;
            if (OpenEncoder(spec, setup)) out.push_back(spec);
        }
        av_log_set_level(level);
        return out;
    }();
    return present;
}

}  // namespace

// Returns a new copy on each call, with test compressors first. When only tests are asked for, the
// probe never runs. The lock is released before probing, so opening encoders does not hold it.
std::vector<CodecSpec> PresentCodecs() {
    std::vector<CodecSpec> out;
    {
        std::lock_guard lock(g_lock);
        out = g_tests;
        if (g_testsOnly) return out;
    }
    const auto& probed = ProbedCodecs();
    out.insert(out.end(), probed.begin(), probed.end());
    return out;
}

// The first match wins, so a test compressor with a probed entry's fourcc hides that entry.
std::optional<CodecSpec> FindCodec(DWORD fourcc) {
    for (const CodecSpec& c : PresentCodecs())
        if (c.entry.fourcc == fourcc) return c;
    return std::nullopt;
}

AVPixelFormat EncoderPixelFormat(const CodecSpec& spec) {
    return spec.pixfmt == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : spec.pixfmt;
}

LONG DefaultKeyFrames(const CodecSpec& spec) { return spec.intraOnly ? 1 : 250; }

// Accepts widths of 1..16384 and nonzero heights up to 16384 in either sign. A negative height,
// meaning a top-down picture, passes for RGB but not for the planar formats, which also need 12
// bits and even sizes. IYUV counts as I420.
InputKind ClassifyInput(const BITMAPINFOHEADER& in) {
    if (in.biWidth <= 0 || in.biWidth > 16384 || in.biHeight == 0 || in.biHeight > 16384 || in.biHeight < -16384)
        return InputKind::None;
    if (in.biPlanes != 1) return InputKind::None;
    const bool yuv = in.biCompression == KX_FOURCC_YV12 || in.biCompression == KX_FOURCC_I420 ||
                     in.biCompression == KX_FOURCC_IYUV;
    if (yuv) {
        // Planar pictures are top-down; 4:2:0 wants whole chroma samples.
        if (in.biHeight < 0 || in.biBitCount != 12 || (in.biWidth & 1) || (in.biHeight & 1)) return InputKind::None;
        return in.biCompression == KX_FOURCC_YV12 ? InputKind::YV12 : InputKind::I420;
    }
    if (in.biCompression == BI_RGB) {
        if (in.biBitCount == 24) return InputKind::BGR24;
        if (in.biBitCount == 32) return InputKind::BGRA;
    }
    return InputKind::None;
}

// Any failure gives null and CodecContextPtr frees the context: no such encoder, a non-positive
// size, or avcodec_open2 refusing.
CodecContextPtr OpenEncoder(const CodecSpec& spec, const EncodeSetup& s) {
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.entry.encoder);
    if (!codec || s.width <= 0 || s.height <= 0) return nullptr;
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    AVCodecContext* c = ctx.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = EncoderPixelFormat(spec);
    if (spec.pixfmt == AV_PIX_FMT_YUVJ420P) c->color_range = AVCOL_RANGE_JPEG;
    // time_base is the length of one frame, so the rate is inverted: 30000/1001 fps gives a time
    // base of 1001/30000.
    c->time_base = AVRational{s.rateDen > 0 ? s.rateDen : 1, s.rateNum > 0 ? s.rateNum : 25};
    c->framerate = AVRational{c->time_base.den, c->time_base.num};
    c->codec_tag = spec.entry.fourcc;
    // One frame in, one out: no reordering, no frame threads.
    c->max_b_frames = 0;
    c->thread_count = 1;
    // Without lKey, x264 gets a key-frame distance of 100000 where the others get 600; it also
    // takes its own options below.
    const bool x264 = std::strcmp(spec.entry.encoder, "libx264") == 0;
    // Without lKey only the first frame must be a key frame; the MPEG family
    // takes at most 600 between them.
    c->gop_size = spec.intraOnly ? 1 : (s.keyFrames > 0 ? s.keyFrames : (x264 ? 100000 : 600));
    c->keyint_min = 1;  // x264 turns a forced IDR too close to the last into a plain I picture
    c->sample_aspect_ratio = AVRational{s.sarNum, s.sarDen};
    // Uses the opening's quality, then the stored ICM state, then 7500; ICQUALITY_DEFAULT is
    // negative, so it falls through to the next.
    const LONG q = s.quality >= 0 ? s.quality : (s.options.quality >= 0 ? s.options.quality : kDefaultQuality);
    AVDictionary* opts = nullptr;
    // A data rate takes precedence over quality: 1000 KB/s becomes 1000*1024*8 = 8,192,000 bit/s.
    // Without one, non-x264 encoders use a fixed quantiser from 2 at quality 10000 to 31 at
    // quality 0; the default 7500 gives 2 + 2500*29/10000 = 9.
    if (spec.rateControl && s.dataRate > 0) {
        const int64_t bps = static_cast<int64_t>(s.dataRate) * 1024 * 8;
        c->bit_rate = bps;
    } else if (spec.rateControl && !x264) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        int qs = 2 + static_cast<int>((ICQUALITY_HIGH - std::min<LONG>(q, ICQUALITY_HIGH)) * 29 / ICQUALITY_HIGH);
        c->global_quality = FF_QP2LAMBDA * qs;
    }
    // Without a data rate, x264 uses CRF from 18 at quality 10000 to 48 at quality 0; 7500 gives
    // 18 + 2500*30/10000 = 25. Zero lookahead and no B frames keep one picture out for each
    // picture in.
    if (x264) {
        av_dict_set(&opts, "preset", s.options.highQuality ? "medium" : "veryfast", 0);
        av_dict_set(&opts, "tune", "zerolatency", 0);
        av_dict_set(&opts, "forced-idr", "1", 0);
        if (!(spec.rateControl && s.dataRate > 0)) {
            int crf = 18 + static_cast<int>((ICQUALITY_HIGH - std::min<LONG>(q, ICQUALITY_HIGH)) * 30 / ICQUALITY_HIGH);
            av_dict_set_int(&opts, "crf", crf, 0);
        }
        av_dict_set(&opts, "x264-params", "sliced-threads=0:threads=1:rc-lookahead=0:sync-lookahead=0:bframes=0", 0);
    } else if (s.options.highQuality && spec.rateControl) {
        c->mb_decision = FF_MB_DECISION_RD;
        c->trellis = 1;
    }
    if (std::strcmp(spec.entry.encoder, "ffv1") == 0) av_dict_set(&opts, "slicecrc", "0", 0);
    if (std::strcmp(spec.entry.encoder, "cinepak") == 0) {
        // Its default search takes seconds a frame at full size; one strip
        // and no extra codebook passes keep it within reach of a recording.
        av_dict_set(&opts, "max_extra_cb_iterations", "0", 0);
        av_dict_set(&opts, "min_strips", "1", 0);
        av_dict_set(&opts, "max_strips", "1", 0);
    }
    // The dictionary is freed whether or not the open succeeds; any options the encoder did not
    // take are dropped without being reported.
    int rc = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (rc < 0) return nullptr;
    return ctx;
}

// Widens each byte by its unsigned value and stops at n or at the first zero. The remaining slots
// are zero-filled, and a null src gives an all-zero name.
void CopyName(WCHAR* dst, size_t n, const char* src) {
    size_t i = 0;
    for (; src && src[i] && i < n; ++i) dst[i] = static_cast<unsigned char>(src[i]);
    for (; i < n; ++i) dst[i] = 0;
}

// Zeroing first leaves every field not set here at zero. Crunch is offered only with rate control,
// and the temporal flags only when not every frame is a key frame.
void FillInfo(const CodecSpec& spec, ICINFO* info) {
    std::memset(info, 0, sizeof *info);
    info->dwSize = sizeof(ICINFO);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = spec.entry.fourcc;
    info->dwFlags = VIDCF_QUALITY | (spec.rateControl ? VIDCF_CRUNCH : 0) |
                    (spec.intraOnly ? 0 : VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC);
    info->dwVersion = 1;
    info->dwVersionICM = ICVERSION;
    CopyName(info->szName, 16, spec.entry.name);
    CopyName(info->szDescription, 128, spec.entry.description);
    CopyName(info->szDriver, 128, spec.entry.encoder);
}

}  // namespace kx::vfw

using namespace kx::vfw;

// Pads to four characters with spaces: "H26" gives "H26 ", and null or empty text gives four
// spaces.
DWORD KxFourccFromText(const char* text) {
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; text && text[i] && i < 4; ++i) c[i] = text[i];
    return KxMakeFourcc(c[0], c[1], c[2], c[3]);
}

// Reads the lowest byte first; any byte outside 32..126 shows as '?'.
std::string KxFourccText(DWORD fourcc) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char ch = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        s += (ch >= 32 && ch < 127) ? ch : '?';
    }
    return s;
}

std::vector<KxCodecEntry> KxKnownCodecs() {
    std::vector<KxCodecEntry> out;
    for (const auto& k : kKnown) out.push_back(k.entry);
    return out;
}

// Borrows the pixel format and flags of the table row with the same encoder name. The loop does
// not stop at a match, so the last match wins. An unknown or null encoder gives YUV420P, no rate
// control and not intra-only. Test entries are never probed.
void KxAddTestCompressor(const KxCodecEntry& entry, KxQueryHook accepts) {
    const KnownCodec* like = nullptr;
    for (const auto& k : kKnown)
        if (entry.encoder && std::strcmp(k.entry.encoder, entry.encoder) == 0) like = &k;
    CodecSpec spec{entry, like ? like->pixfmt : AV_PIX_FMT_YUV420P, like ? like->rateControl : false,
                   like ? like->intraOnly : false, true, std::move(accepts)};
    std::lock_guard lock(g_lock);
    g_tests.push_back(std::move(spec));
}

void KxClearTestCompressors() {
    std::lock_guard lock(g_lock);
    g_tests.clear();
}

void KxSetTestCompressorsOnly(bool only) {
    std::lock_guard lock(g_lock);
    g_testsOnly = only;
}
