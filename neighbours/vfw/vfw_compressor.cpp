// Open compressors: handles, messages and sequence compression.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "neighbours/vfw/vfw_internal.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/rational.h>
}

namespace kx::vfw {
namespace {

// Deleters that let unique_ptr release FFmpeg objects through their own free functions.
struct SwsCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Per-handle state. Every public entry point that reaches it holds lock, and shared ownership
// keeps it alive for a call in progress after ICClose has removed the handle.
struct Compressor {
    std::mutex lock;
    CodecSpec spec;
    UINT mode = 0;
    CodecOptions options;
    // ICM_COMPRESS_FRAMES_INFO
    int rateNum = 25, rateDen = 1;
    LONG infoKey = 0, infoDataRate = 0, infoQuality = ICQUALITY_DEFAULT;
    // Between ICM_COMPRESS_BEGIN and ICM_COMPRESS_END.
    CodecContextPtr ctx;
    // Copy of the input header from BeginCompress; CompressOne checks each frame's header against
    // it.
    BITMAPINFOHEADER in{};
    InputKind kind = InputKind::None;
    LONG keyFrames = 0;
    int64_t frameIndex = 0;
    // Present only when the input needs conversion; otherwise frames are encoded straight from the
    // caller's buffer.
    std::unique_ptr<SwsContext, SwsCloser> sws;
    std::unique_ptr<AVFrame, FrameCloser> converted;
    std::unique_ptr<AVPacket, PacketCloser> packet;
    std::vector<uint8_t> out;  // the last frame, valid until the next
};

std::mutex g_handleLock;
std::map<HIC, std::shared_ptr<Compressor>> g_handles;  // under g_handleLock
HIC g_nextHandle = 0x1000;                             // never reused, so a stale handle finds nothing

// Memory the layer hands out in COMPVARS, freed only by the layer.
std::mutex g_allocLock;
// Every pointer LayerAlloc has handed out and LayerFree has not yet freed, guarded by g_allocLock.
std::set<void*> g_allocs;

// Hands out zero-filled storage and records it in g_allocs, so LayerFree can tell it apart from
// memory the caller owns.
void* LayerAlloc(size_t n) {
    void* p = ::operator new(n);
    std::memset(p, 0, n);
    std::lock_guard lock(g_allocLock);
    g_allocs.insert(p);
    return p;
}
// Deletes p and returns true only if LayerAlloc made it. A null or foreign pointer returns false
// and is left alone.
bool LayerFree(void* p) {
    if (!p) return false;
    {
        std::lock_guard lock(g_allocLock);
        if (!g_allocs.erase(p)) return false;  // the caller's own
    }
    ::operator delete(p);
    return true;
}

// Copies the shared pointer out under the map lock, so the compressor outlives a concurrent
// ICClose while the caller uses it.
std::shared_ptr<Compressor> Find(HIC hic) {
    std::lock_guard lock(g_handleLock);
    auto it = g_handles.find(hic);
    return it == g_handles.end() ? nullptr : it->second;
}

// The state blob: magic, version, handler, quality, high-quality flag, check.
constexpr uint32_t kStateMagic = 0x5356584B;  // "KXVS"
constexpr uint32_t kStateVersion = 1;
// Five 32-bit fields followed by a 32-bit check over the first 20 bytes: 6 × 4 = 24.
constexpr size_t kStateSize = 24;

// Byte-wise hash: starting from a fixed seed, each byte is xored in and the result multiplied by a
// fixed factor.
uint32_t Check(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}
// Fields are stored in host byte order through memcpy, so the buffer needs no alignment.
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// With buf null, returns the 24 bytes needed. A shorter buffer gets ICERR_BADSIZE; otherwise it
// writes magic, version, fourcc, quality, high-quality flag and the check, in that order.
LRESULT GetState(Compressor& c, uint8_t* buf, uintptr_t cb) {
    if (!buf) return kStateSize;
    if (cb < kStateSize) return ICERR_BADSIZE;
    Put32(buf, kStateMagic);
    Put32(buf + 4, kStateVersion);
    Put32(buf + 8, c.spec.entry.fourcc);
    Put32(buf + 12, static_cast<uint32_t>(c.options.quality));
    Put32(buf + 16, static_cast<uint32_t>(c.options.highQuality));
    Put32(buf + 20, Check(buf, 20));
    return kStateSize;
}

// A blob that is not ours, not for this compressor, or damaged is refused
// whole: the options stay as they were.
LRESULT SetState(Compressor& c, const uint8_t* buf, uintptr_t cb) {
    // A null blob resets the options to their defaults.
    if (!buf) {
        c.options = CodecOptions{};
        return 0;
    }
    // A refused blob returns 0 and an accepted one returns 24, so the caller can tell the two
    // apart.
    if (cb != kStateSize) return 0;
    if (Get32(buf) != kStateMagic || Get32(buf + 4) != kStateVersion || Get32(buf + 8) != c.spec.entry.fourcc ||
        Get32(buf + 20) != Check(buf, 20))
        return 0;
    const auto q = static_cast<int32_t>(Get32(buf + 12));
    const auto hq = static_cast<int32_t>(Get32(buf + 16));
    // Also refuses a quality outside -1..ICQUALITY_HIGH or a flag other than 0 or 1.
    if (q < -1 || q > ICQUALITY_HIGH || (hq != 0 && hq != 1)) return 0;
    c.options.quality = q;
    c.options.highQuality = hq;
    return kStateSize;
}

// Combines the input size with the FramesInfo values and the stored options. The height is made
// absolute, since its sign only marks row order. Example: 4000 pixels per metre across and 3000
// down reduce to a 3:4 sample aspect, with both terms capped at 65535.
EncodeSetup SetupFor(const Compressor& c, const BITMAPINFOHEADER& in) {
    EncodeSetup s;
    s.width = in.biWidth;
    s.height = std::abs(in.biHeight);
    s.keyFrames = c.infoKey;
    s.dataRate = c.infoDataRate;
    s.quality = c.infoQuality;
    s.rateNum = c.rateNum;
    s.rateDen = c.rateDen;
    s.options = c.options;
    // Pixels per metre across and down give the pixel's shape; either left 0
    // means square pixels.
    if (in.biXPelsPerMeter > 0 && in.biYPelsPerMeter > 0)
        av_reduce(&s.sarNum, &s.sarDen, in.biYPelsPerMeter, in.biXPelsPerMeter, 65535);
    return s;
}

// Whether the encoder opens at this size, remembered for the process: the
// chooser and the lookups ask every compressor about the same picture.
std::mutex g_opensLock;
// Keyed by fourcc, width and height.
std::map<std::tuple<DWORD, int, int>, bool> g_opens;  // under g_opensLock

// Only the trial open runs outside the lock, so two threads asking at once may both open an
// encoder and both store a result. Logging is silenced during the trial and restored afterwards,
// so a refused size prints nothing.
bool OpensAt(Compressor& c, int w, int h) {
    const auto key = std::make_tuple(c.spec.entry.fourcc, w, h);
    {
        std::lock_guard lock(g_opensLock);
        auto it = g_opens.find(key);
        if (it != g_opens.end()) return it->second;
    }
    EncodeSetup s;
    s.width = w;
    s.height = h;
    s.dataRate = kDefaultDataRate;
    int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    bool ok = OpenEncoder(c.spec, s) != nullptr;
    av_log_set_level(level);
    std::lock_guard lock(g_opensLock);
    g_opens[key] = ok;
    return ok;
}

// Formats ClassifyInput does not know are refused first. Test codecs answer through their accepts
// predicate instead of opening an encoder; a missing predicate means yes.
bool Accepts(Compressor& c, const BITMAPINFOHEADER& in) {
    if (ClassifyInput(in) == InputKind::None) return false;
    if (c.spec.test) return !c.spec.accepts || c.spec.accepts(in);
    return OpensAt(c, in.biWidth, std::abs(in.biHeight));
}

// When out is given, it must carry this codec's fourcc and the input's width and absolute height.
// The sign of the height may differ.
LRESULT Query(Compressor& c, const BITMAPINFO* in, const BITMAPINFO* out) {
    if (!in) return ICERR_BADPARAM;
    if (!Accepts(c, in->bmiHeader)) return ICERR_BADFORMAT;
    if (out) {
        const BITMAPINFOHEADER& o = out->bmiHeader;
        if (o.biCompression != c.spec.entry.fourcc || o.biWidth != in->bmiHeader.biWidth ||
            std::abs(o.biHeight) != std::abs(in->bmiHeader.biHeight))
            return ICERR_BADFORMAT;
    }
    return ICERR_OK;
}

// Upper bound for one encoded frame: 6 bytes a pixel plus 65536. For example, 640×480 gives
// 1,843,200 + 65,536 = 1,908,736 bytes. Compress refuses larger output, and GetFormat reports the
// bound as biSizeImage.
size_t MaxFrameBytes(int w, int h) { return static_cast<size_t>(w) * h * 6 + 65536; }

// The output format: the header and the codec's extradata behind it.
LRESULT GetFormat(Compressor& c, const BITMAPINFO* in, BITMAPINFO* out) {
    if (!in) return ICERR_BADPARAM;
    if (!Accepts(c, in->bmiHeader)) return ICERR_BADFORMAT;
    const int w = in->bmiHeader.biWidth, h = std::abs(in->bmiHeader.biHeight);
    // The live session's context is reused when its size and sample aspect match. Otherwise a
    // temporary encoder is opened only to read its extradata and bit depth, and it is freed on
    // return.
    CodecContextPtr temp;
    AVCodecContext* ctx = c.ctx.get();
    const EncodeSetup setup = SetupFor(c, in->bmiHeader);
    if (!ctx || ctx->width != w || ctx->height != h ||
        av_cmp_q(ctx->sample_aspect_ratio, AVRational{setup.sarNum, setup.sarDen}) != 0) {
        temp = OpenEncoder(c.spec, setup);
        if (!temp) return ICERR_BADFORMAT;
        ctx = temp.get();
    }
    const size_t extra = ctx->extradata ? static_cast<size_t>(ctx->extradata_size) : 0;
    const size_t total = sizeof(BITMAPINFOHEADER) + extra;
    // With out null, returns the byte count the caller must allocate: the header plus the
    // extradata.
    if (!out) return static_cast<LRESULT>(total);
    BITMAPINFOHEADER& o = out->bmiHeader;
    std::memset(&o, 0, sizeof o);
    o.biSize = static_cast<DWORD>(total);
    o.biWidth = w;
    // The height is written positive whatever the input's sign.
    o.biHeight = h;
    o.biPlanes = 1;
    // Falls back to 24 when the encoder reports no coded depth.
    o.biBitCount = static_cast<WORD>(ctx->bits_per_coded_sample > 0 ? ctx->bits_per_coded_sample : 24);
    o.biCompression = c.spec.entry.fourcc;
    o.biSizeImage = static_cast<DWORD>(MaxFrameBytes(w, h));
    o.biXPelsPerMeter = in->bmiHeader.biXPelsPerMeter;
    o.biYPelsPerMeter = in->bmiHeader.biYPelsPerMeter;
    if (extra) std::memcpy(reinterpret_cast<uint8_t*>(out) + sizeof(BITMAPINFOHEADER), ctx->extradata, extra);
    return ICERR_OK;
}

// Drops the session. The FramesInfo values, the options and the last output in out survive.
void EndCompress(Compressor& c) {
    c.ctx.reset();
    c.sws.reset();
    c.converted.reset();
    c.packet.reset();
    c.kind = InputKind::None;
    c.frameIndex = 0;
}

// Any earlier session ends first, and ctx is stored only at the very end. Every failure therefore
// leaves no session, and CompressOne then answers ICERR_ERROR.
LRESULT BeginCompress(Compressor& c, const BITMAPINFOHEADER& in, LONG keyFrames, LONG dataRate, LONG quality) {
    EndCompress(c);
    if (!Accepts(c, in)) return ICERR_BADFORMAT;
    EncodeSetup s = SetupFor(c, in);
    s.keyFrames = keyFrames;
    s.dataRate = dataRate;
    s.quality = quality;
    CodecContextPtr ctx = OpenEncoder(c.spec, s);
    if (!ctx) return ICERR_BADFORMAT;
    c.kind = ClassifyInput(in);
    const bool yuv = c.kind == InputKind::YV12 || c.kind == InputKind::I420;
    const AVPixelFormat dst = EncoderPixelFormat(c.spec);
    const bool fullRange = c.spec.pixfmt == AV_PIX_FMT_YUVJ420P;
    // Frames go straight to the encoder only for YV12 or I420 input into a plain YUV420P encoder.
    // RGB input, another encoder format or a full-range encoder needs a same-size scaler and a
    // frame to receive its output.
    if (!yuv || dst != AV_PIX_FMT_YUV420P || fullRange) {
        AVPixelFormat src = yuv ? AV_PIX_FMT_YUV420P : (c.kind == InputKind::BGR24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA);
        c.sws.reset(sws_getContext(s.width, s.height, src, s.width, s.height, dst, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr));
        c.converted.reset(av_frame_alloc());
        if (!c.sws || !c.converted) return ICERR_MEMORY;
        if (fullRange) {
            // Captured pictures are in video range; JPEG wants the full one.
            const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
            // The source range is video for YUV input and full for RGB input; the destination is
            // always full.
            sws_setColorspaceDetails(c.sws.get(), coeffs, yuv ? 0 : 1, coeffs, 1, 0, 1 << 16, 1 << 16);
        }
        c.converted->width = s.width;
        c.converted->height = s.height;
        c.converted->format = dst;
        if (fullRange) c.converted->color_range = AVCOL_RANGE_JPEG;
        if (av_frame_get_buffer(c.converted.get(), 0) < 0) return ICERR_MEMORY;
    }
    c.packet.reset(av_packet_alloc());
    if (!c.packet) return ICERR_MEMORY;
    // Kept so CompressOne can check each frame's header against it.
    c.in = in;
    c.keyFrames = keyFrames;
    c.ctx = std::move(ctx);
    return ICERR_OK;
}

// One frame in, one out, into c.out.
LRESULT CompressOne(Compressor& c, const BITMAPINFOHEADER* inFormat, const void* bits, bool forceKey, bool* key) {
    // Needs a session opened by BeginCompress.
    if (!c.ctx) return ICERR_ERROR;
    if (!bits) return ICERR_BADPARAM;
    // A frame of another size would be read past its end.
    if (inFormat && (inFormat->biWidth != c.in.biWidth || inFormat->biHeight != c.in.biHeight ||
                     inFormat->biCompression != c.in.biCompression || inFormat->biBitCount != c.in.biBitCount))
        return ICERR_BADFORMAT;
    const int w = c.ctx->width, h = c.ctx->height;
    const auto* p = static_cast<const uint8_t*>(bits);
    uint8_t* src[4] = {};
    int srcStride[4] = {};
    if (c.kind == InputKind::YV12 || c.kind == InputKind::I420) {
        // YV12 is I420 with the chroma planes the other way round: swap the pointers.
        const size_t ySize = static_cast<size_t>(w) * h, cSize = ySize / 4;
        src[0] = const_cast<uint8_t*>(p);
        uint8_t* first = const_cast<uint8_t*>(p + ySize);
        uint8_t* second = const_cast<uint8_t*>(p + ySize + cSize);
        src[1] = c.kind == InputKind::YV12 ? second : first;
        src[2] = c.kind == InputKind::YV12 ? first : second;
        srcStride[0] = w;
        srcStride[1] = srcStride[2] = w / 2;
    } else {
        const int bpp = c.kind == InputKind::BGR24 ? 3 : 4;
        // DIB rows are padded to 4 bytes. For example, 641 pixels of BGR24 are 1923 bytes, rounded
        // up to 1924.
        const int stride = (w * bpp + 3) & ~3;
        // A positive height puts the last row first in memory, so reading starts at the final row
        // and steps back with a negative stride.
        if (c.in.biHeight > 0) {  // bottom-up
            src[0] = const_cast<uint8_t*>(p) + static_cast<size_t>(h - 1) * stride;
            srcStride[0] = -stride;
        } else {
            src[0] = const_cast<uint8_t*>(p);
            srcStride[0] = stride;
        }
    }
    // Points into the caller's planes without copying them.
    AVFrame direct{};
    AVFrame* frame = &direct;
    if (c.sws) {
        if (av_frame_make_writable(c.converted.get()) < 0) return ICERR_MEMORY;
        sws_scale(c.sws.get(), src, srcStride, 0, h, c.converted->data, c.converted->linesize);
        frame = c.converted.get();
    } else {
        for (int i = 0; i < 3; ++i) {
            direct.data[i] = src[i];
            direct.linesize[i] = srcStride[i];
        }
        direct.width = w;
        direct.height = h;
        direct.format = AV_PIX_FMT_YUV420P;
    }
    // The grid is the encoder's own key interval; forcing a key frame on it
    // too only makes x264 demote the IDR it would have made to an I picture.
    const bool wantKey = forceKey || c.frameIndex == 0;
    frame->pict_type = wantKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->key_frame = wantKey ? 1 : 0;
    // pts counts frames; with rateNum/rateDen this gives each frame's time.
    frame->pts = c.frameIndex;
    // FFV1 takes the shape from each frame, the MPEG family from the context.
    frame->sample_aspect_ratio = c.ctx->sample_aspect_ratio;
    int rc = avcodec_send_frame(c.ctx.get(), frame);
    // The converted frame is reused by later calls, so its forced type is cleared once the frame
    // is sent.
    if (frame == c.converted.get()) frame->pict_type = AV_PICTURE_TYPE_NONE;
    if (rc < 0) return ICERR_ERROR;
    rc = avcodec_receive_packet(c.ctx.get(), c.packet.get());
    if (rc < 0) return ICERR_ERROR;  // an encoder that holds frames back breaks one in, one out
    // Copied out so the packet can be unreferenced; the data stays in c.out until the next frame.
    c.out.assign(c.packet->data, c.packet->data + c.packet->size);
    if (key) *key = (c.packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(c.packet.get());
    ++c.frameIndex;
    return ICERR_OK;
}

// Checks the message block and its buffers, encodes one frame and copies it to lpOutput, which
// must hold MaxFrameBytes for the session's size.
LRESULT Compress(Compressor& c, ICCOMPRESS* ic, uintptr_t cb) {
    if (!ic || cb < sizeof(ICCOMPRESS) || !ic->lpbiInput || !ic->lpbiOutput || !ic->lpOutput) return ICERR_BADPARAM;
    bool key = false;
    LRESULT rc = CompressOne(c, ic->lpbiInput, ic->lpInput, (ic->dwFlags & ICCOMPRESS_KEYFRAME) != 0, &key);
    if (rc != ICERR_OK) return rc;
    if (c.out.size() > MaxFrameBytes(c.ctx->width, c.ctx->height)) return ICERR_BADSIZE;
    std::memcpy(ic->lpOutput, c.out.data(), c.out.size());
    // The output header's biSizeImage carries the actual encoded length.
    ic->lpbiOutput->biSizeImage = static_cast<DWORD>(c.out.size());
    if (ic->lpdwFlags) *ic->lpdwFlags = key ? AVIIF_KEYFRAME : 0;
    if (ic->lpckid) *ic->lpckid = 0;
    return ICERR_OK;
}

// A zero rate or scale is refused, and both are clamped to fit an int.
LRESULT FramesInfo(Compressor& c, const ICCOMPRESSFRAMES* f, uintptr_t cb) {
    if (!f || cb < sizeof(ICCOMPRESSFRAMES)) return ICERR_BADPARAM;
    if (f->dwRate == 0 || f->dwScale == 0) return ICERR_BADPARAM;
    c.rateNum = static_cast<int>(std::min<DWORD>(f->dwRate, 0x7FFFFFFF));
    c.rateDen = static_cast<int>(std::min<DWORD>(f->dwScale, 0x7FFFFFFF));
    c.infoKey = f->lKeyRate;
    // The data rate arrives in bytes per second and is kept in units of 1024, so 1,048,576 becomes
    // 1024. Zero or a negative value means no rate.
    c.infoDataRate = f->lDataRate > 0 ? f->lDataRate / 1024 : 0;
    c.infoQuality = f->lQuality;
    return ICERR_OK;
}

// With dw1 null, the value itself is returned; otherwise it is written through dw1 and ICERR_OK is
// returned.
LRESULT DefaultValue(uintptr_t dw1, DWORD value) {
    if (!dw1) return value;
    *reinterpret_cast<DWORD*>(dw1) = value;
    return ICERR_OK;
}

}  // namespace
}  // namespace kx::vfw

using namespace kx::vfw;

// Accepts a type of 0, ICTYPE_VIDEO or 'VIDC'. A handler below the count of present codecs is an
// index into them, which is how KxChooserOffers enumerates; any other value is matched as a
// fourcc.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info) {
    if (!info) return 0;
    if (fccType != 0 && fccType != ICTYPE_VIDEO && fccType != KxMakeFourcc('V', 'I', 'D', 'C')) return 0;
    const auto codecs = PresentCodecs();
    if (fccHandler < codecs.size()) {
        FillInfo(codecs[fccHandler], info);
        return 1;
    }
    for (const CodecSpec& c : codecs)
        if (c.entry.fourcc == fccHandler) {
            FillInfo(c, info);
            return 1;
        }
    return 0;
}

// Opens only in compress and query modes. An exact fourcc match is preferred over a case-folded
// one.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode) {
    if (fccType != ICTYPE_VIDEO && fccType != KxMakeFourcc('V', 'I', 'D', 'C')) return 0;
    if (mode != ICMODE_COMPRESS && mode != ICMODE_FASTCOMPRESS && mode != ICMODE_QUERY) return 0;
    std::optional<CodecSpec> spec = FindCodec(fccHandler);
    if (!spec) {
        // Handlers are matched without regard to case when no exact one exists.
        auto lower = [](DWORD f) { return f | 0x20202020u; };
        // Setting bit 0x20 in every byte of both sides folds ASCII capitals to small letters.
        for (const CodecSpec& c : PresentCodecs())
            if (lower(c.entry.fourcc) == lower(fccHandler)) {
                spec = c;
                break;
            }
    }
    if (!spec) return 0;
    auto c = std::make_shared<Compressor>();
    c->spec = *spec;
    c->mode = mode;
    std::lock_guard lock(g_handleLock);
    HIC h = g_nextHandle++;
    g_handles[h] = std::move(c);
    return h;
}

// Unlinks the handle first so new lookups fail, then waits on the compressor's lock so a message
// already in progress finishes before the session is torn down.
LRESULT ICClose(HIC hic) {
    std::shared_ptr<Compressor> c;
    {
        std::lock_guard lock(g_handleLock);
        auto it = g_handles.find(hic);
        if (it == g_handles.end()) return ICERR_BADHANDLE;
        c = std::move(it->second);
        g_handles.erase(it);
    }
    std::lock_guard lock(c->lock);
    EndCompress(*c);
    return ICERR_OK;
}

// Copies at most cb bytes of the info and returns how many were copied. An unknown handle or null
// info returns 0.
LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD cb) {
    auto c = Find(hic);
    if (!c || !info) return 0;
    ICINFO full;
    FillInfo(c->spec, &full);
    const DWORD n = std::min<DWORD>(cb, sizeof full);
    std::memcpy(info, &full, n);
    return n;
}

// The compressor's lock is held for the whole message, so messages on one handle run one at a
// time.
LRESULT ICSendMessage(HIC hic, UINT msg, uintptr_t dw1, uintptr_t dw2) {
    auto c = Find(hic);
    if (!c) return ICERR_BADHANDLE;
    std::lock_guard lock(c->lock);
    switch (msg) {
    case ICM_GETINFO: {
        // dw1 is the info buffer and dw2 its size in bytes.
        if (!dw1) return 0;
        ICINFO full;
        FillInfo(c->spec, &full);
        const size_t n = std::min<size_t>(dw2, sizeof full);
        std::memcpy(reinterpret_cast<void*>(dw1), &full, n);
        return static_cast<LRESULT>(n);
    }
    case ICM_GETSTATE:
        return GetState(*c, reinterpret_cast<uint8_t*>(dw1), dw2);
    case ICM_SETSTATE:
        return SetState(*c, reinterpret_cast<const uint8_t*>(dw1), dw2);
    case ICM_GETDEFAULTKEYFRAMERATE:
        return DefaultValue(dw1, static_cast<DWORD>(DefaultKeyFrames(c->spec)));
    case ICM_GETDEFAULTQUALITY:
        return DefaultValue(dw1, static_cast<DWORD>(kDefaultQuality));
    case ICM_GETQUALITY:
        return DefaultValue(dw1, static_cast<DWORD>(c->options.quality >= 0 ? c->options.quality : kDefaultQuality));
    case ICM_SETQUALITY: {
        // The quality travels in dw1 itself, not through a pointer.
        const auto q = static_cast<LONG>(dw1);
        if (q < -1 || q > ICQUALITY_HIGH) return ICERR_BADPARAM;
        c->options.quality = q;
        return ICERR_OK;
    }
    case ICM_COMPRESS_QUERY:
        return Query(*c, reinterpret_cast<const BITMAPINFO*>(dw1), reinterpret_cast<const BITMAPINFO*>(dw2));
    case ICM_COMPRESS_GET_FORMAT:
        return GetFormat(*c, reinterpret_cast<const BITMAPINFO*>(dw1), reinterpret_cast<BITMAPINFO*>(dw2));
    case ICM_COMPRESS_GET_SIZE: {
        const auto* in = reinterpret_cast<const BITMAPINFO*>(dw1);
        // An unknown input format returns 0 instead of a size.
        if (!in || ClassifyInput(in->bmiHeader) == InputKind::None) return 0;
        return static_cast<LRESULT>(MaxFrameBytes(in->bmiHeader.biWidth, std::abs(in->bmiHeader.biHeight)));
    }
    case ICM_COMPRESS_FRAMES_INFO:
        return FramesInfo(*c, reinterpret_cast<const ICCOMPRESSFRAMES*>(dw1), dw2);
    case ICM_COMPRESS_BEGIN: {
        const auto* in = reinterpret_cast<const BITMAPINFO*>(dw1);
        if (!in) return ICERR_BADPARAM;
        // Begin uses the values last set by ICM_COMPRESS_FRAMES_INFO, or their defaults.
        if (Query(*c, in, reinterpret_cast<const BITMAPINFO*>(dw2)) != ICERR_OK) return ICERR_BADFORMAT;
        return BeginCompress(*c, in->bmiHeader, c->infoKey, c->infoDataRate, c->infoQuality);
    }
    case ICM_COMPRESS:
        return Compress(*c, reinterpret_cast<ICCOMPRESS*>(dw1), dw2);
    case ICM_COMPRESS_END:
        EndCompress(*c);
        return ICERR_OK;
    default:
        return ICERR_UNSUPPORTED;
    }
}

// Packs the arguments into an ICCOMPRESS in field order and sends it as ICM_COMPRESS, so handle
// lookup, locking and checks are shared with the message path.
LRESULT ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* outFormat, void* outData, BITMAPINFOHEADER* inFormat,
                   void* inData, DWORD* ckid, DWORD* outFlags, LONG frameNum, DWORD frameSize, DWORD quality,
                   BITMAPINFOHEADER* prevFormat, void* prev) {
    ICCOMPRESS ic{flags, outFormat, outData, inFormat, inData, ckid, outFlags, frameNum, frameSize, quality,
                  prevFormat, prev};
    return ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<uintptr_t>(&ic), sizeof ic);
}

// Requires cbSize to equal sizeof(COMPVARS) and an open handle. It applies any saved state, checks
// the format, begins a session with the COMPVARS values, then replaces lpbiIn and lpbiOut with
// fresh layer-made copies.
BOOL ICSeqCompressFrameStart(COMPVARS* pc, const BITMAPINFO* in) {
    if (!pc || !in || pc->cbSize != static_cast<LONG>(sizeof(COMPVARS))) return 0;
    auto c = Find(pc->hic);
    if (!c) return 0;
    std::lock_guard lock(c->lock);
    // A state that is refused leaves the compressor's defaults.
    if (pc->lpState && pc->cbState > 0) SetState(*c, static_cast<const uint8_t*>(pc->lpState), pc->cbState);
    if (Query(*c, in, nullptr) != ICERR_OK) return 0;
    // Non-positive key interval and data rate values are passed as 0.
    const LONG key = pc->lKey > 0 ? pc->lKey : 0;
    if (BeginCompress(*c, in->bmiHeader, key, pc->lDataRate > 0 ? pc->lDataRate : 0, pc->lQ) != ICERR_OK) return 0;
    const LRESULT outSize = GetFormat(*c, in, nullptr);
    // If the format query fails, the session just begun is ended, so the call fails without
    // leaving an encoder running.
    if (outSize <= 0) {
        EndCompress(*c);
        return 0;
    }
    // Layer copies from a previous start are freed; pointers the caller put there are left
    // untouched.
    LayerFree(pc->lpbiIn);
    LayerFree(pc->lpbiOut);
    pc->lpbiIn = static_cast<BITMAPINFO*>(LayerAlloc(sizeof(BITMAPINFO)));
    pc->lpbiIn->bmiHeader = in->bmiHeader;
    // biSize is reset because only the header is copied, not anything that followed it.
    pc->lpbiIn->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // Allocates at least a full BITMAPINFO, even when the header plus extradata is smaller; the
    // second GetFormat call fills it.
    pc->lpbiOut = static_cast<BITMAPINFO*>(LayerAlloc(std::max<size_t>(outSize, sizeof(BITMAPINFO))));
    GetFormat(*c, in, pc->lpbiOut);
    pc->lFrame = 0;
    pc->lKeyCount = 0;
    pc->lpBitsOut = nullptr;
    return 1;
}

// Returns the encoded frame, valid until the next call on this compressor, or null on failure.
void* ICSeqCompressFrame(COMPVARS* pc, UINT, const void* bits, BOOL* key, LONG* size) {
    if (!pc || !bits) return nullptr;
    auto c = Find(pc->hic);
    if (!c) return nullptr;
    std::lock_guard lock(c->lock);
    bool isKey = false;
    // Passing the header from start makes CompressOne refuse frames if the caller has altered
    // lpbiIn since then.
    const BITMAPINFOHEADER* in = pc->lpbiIn ? &pc->lpbiIn->bmiHeader : nullptr;
    if (CompressOne(*c, in, bits, false, &isKey) != ICERR_OK) return nullptr;
    pc->lFrame++;
    // lKeyCount counts frames since the last key frame and is 0 on a key frame.
    pc->lKeyCount = isKey ? 0 : pc->lKeyCount + 1;
    pc->lpBitsOut = c->out.data();
    if (key) *key = isKey ? 1 : 0;
    if (size) *size = static_cast<LONG>(c->out.size());
    // An empty frame still needs an address the caller may hold.
    return c->out.empty() ? static_cast<void*>(pc) : c->out.data();
}

// Ends the session and frees the input copy. lpbiOut and the handle stay until ICCompressorFree.
void ICSeqCompressFrameEnd(COMPVARS* pc) {
    if (!pc) return;
    if (auto c = Find(pc->hic)) {
        std::lock_guard lock(c->lock);
        EndCompress(*c);
    }
    LayerFree(pc->lpbiIn);
    pc->lpbiIn = nullptr;
    pc->lpBitsOut = nullptr;
}

// Closes the handle and frees each block the layer made. lpState is cleared only when the layer
// made it, so caller-owned state is left as it was.
void ICCompressorFree(COMPVARS* pc) {
    if (!pc) return;
    if (pc->hic) ICClose(pc->hic);
    pc->hic = 0;
    LayerFree(pc->lpbiIn);
    LayerFree(pc->lpbiOut);
    if (LayerFree(pc->lpState)) {  // only when the layer made it
        pc->lpState = nullptr;
        pc->cbState = 0;
    }
    pc->lpbiIn = nullptr;
    pc->lpbiOut = nullptr;
    pc->lpBitsOut = nullptr;
    pc->lpBitsPrev = nullptr;
}
