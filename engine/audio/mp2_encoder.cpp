#include "mp2_encoder.h"

namespace kx::engine {

bool CMp2Encoder::Init() {
    codec_.Close();
    return true;
}

int32_t CMp2Encoder::Open(int32_t bitRate, int32_t sampleRate, int32_t channels) {
    // libavcodec checks channels, sample rate and the Layer II rate table.
    if (!codec_.Open("mp2", bitRate, sampleRate, channels)) return 0;
    return codec_.FrameSamples();  // 1,152 samples per channel
}

int32_t CMp2Encoder::Encode(const uint8_t* pcm, uint8_t* out) {
    return codec_.Encode(pcm, out, kMp2MaxFrameBytes);
}

I_QXUNKNOWN* CreateMp2Encoder() { return QxPerQueryFactory<CMp2Encoder>(); }

}  // namespace kx::engine
