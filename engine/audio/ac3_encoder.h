// CAc3Encoder: AC-3 through libavcodec; one instance per process.
#pragma once
#include "audio_codec_context.h"
#include "audio_encoder.h"

namespace kx::engine {

class CAc3Encoder : public QxShared<I_AUDIOENCODER, CAc3Encoder> {
public:
    bool Init() override;
    int32_t Open(int32_t bitRate, int32_t sampleRate, int32_t channels) override;
    int32_t Encode(const uint8_t* pcm, uint8_t* out) override;

private:
    AudioCodecContext codec_;
};

}  // namespace kx::engine
