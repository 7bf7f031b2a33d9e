// Shared inside the compressor layer: the registry and one open compressor.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/vfw/vfw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace kx::vfw {

// One registry entry with what the layer needs to drive its encoder.
struct CodecSpec {
    KxCodecEntry entry;
    AVPixelFormat pixfmt;  // what we feed the encoder; YUVJ420P: 4:2:0 in full range
    bool rateControl;      // lDataRate applies
    bool intraOnly;        // every frame a key frame
    bool test = false;     // a test compressor
    KxQueryHook accepts;   // test compressors only
};

// The entries present on this machine, test compressors first.
std::vector<CodecSpec> PresentCodecs();
std::optional<CodecSpec> FindCodec(DWORD fourcc);

// The options kept by ICM_GETSTATE/ICM_SETSTATE.
struct CodecOptions {
    int32_t quality = -1;     // 0..10000; -1: the default
    int32_t highQuality = 0;  // 1: slower, better decisions
};

enum class InputKind { None, YV12, I420, BGR24, BGRA };
InputKind ClassifyInput(const BITMAPINFOHEADER& in);

// Encoder settings for one opening.
struct EncodeSetup {
    int width = 0, height = 0;
    LONG keyFrames = 0;
    LONG dataRate = 0;  // KB/s
    LONG quality = ICQUALITY_DEFAULT;
    int rateNum = 25, rateDen = 1;  // frames per second
    int sarNum = 1, sarDen = 1;     // pixel shape, from the input's pixels per metre
    CodecOptions options;
};

struct AvCodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecCloser>;

// Opens the entry's encoder; null when libavcodec refuses.
CodecContextPtr OpenEncoder(const CodecSpec& spec, const EncodeSetup& setup);

LONG DefaultKeyFrames(const CodecSpec& spec);
// The encoder's pixel format (full range is a property of the context, not of a deprecated format).
AVPixelFormat EncoderPixelFormat(const CodecSpec& spec);
constexpr LONG kDefaultQuality = 7500;
constexpr LONG kDefaultDataRate = 1000;

void CopyName(WCHAR* dst, size_t n, const char* src);
void FillInfo(const CodecSpec& spec, ICINFO* info);

}  // namespace kx::vfw
