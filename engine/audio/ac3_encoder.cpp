/*
 * Shares one AudioCodecContext on the libavcodec AC-3 encoder. Open answers the PCM bytes each
 * Encode call takes (frame samples × channels × 2), or 0 when refused.
 */
#include "ac3_encoder.h"

namespace kx::engine {

bool CAc3Encoder::Init() {
    codec_.Close();
    return true;
}

int32_t CAc3Encoder::Open(int32_t bitRate, int32_t sampleRate, int32_t channels) {
    if (!codec_.Open("ac3", bitRate, sampleRate, channels)) return 0;
    return codec_.FrameSamples() * channels * 2;  // PCM bytes: 6,144 for stereo
}

int32_t CAc3Encoder::Encode(const uint8_t* pcm, uint8_t* out) {
    return codec_.Encode(pcm, out, kAc3OutputRoom);
}

I_QXUNKNOWN* CreateAc3Encoder() { return QxSharedFactory<CAc3Encoder>(); }

}  // namespace kx::engine
