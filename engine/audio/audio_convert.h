// The sound half of the format converter: whole sample frames, sample
// conversion to 16 bits, channel mix to stereo and the rate change.
#pragma once
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/pcm_resampler.h"
#include "kestro/records.h"

namespace kx::engine {

// Bytes of one sample frame for a sample code, or 0 for compressed sound and
// unknown codes. The float codes are twice their bit width.
int32_t SampleFrameBytes(int32_t sampleCode, int32_t channels);

// Converts `samples` samples of `sampleCode` (8, 16, 24, 32, 64, 128; any
// alignment) to signed 16-bit. Integers keep their upper bits, unsigned bytes
// are centred, floats are scaled by 32768, truncated toward zero and
// saturated to -32768..32767 (NaN gives 0).
void ConvertSamplesTo16(const void* src, size_t samples, int32_t sampleCode, int16_t* dst);

// Interleaved 16-bit frames of `channels` channels (any alignment) to
// stereo: one channel goes to both sides; of three or more, the first two
// are kept.
void MixToStereo(const void* src, size_t frames, int32_t channels, int16_t* dst);

class AudioConverter {
public:
    // Prepares the steps for a format. Refused (false, state cleared) when the
    // sample code is unknown, or, for PCM, when there are no channels or a
    // rate is not positive.
    bool SetFormat(const AudioFormat& format);
    // Runs the steps on one chunk; the result stays until the next call.
    void Convert(const void* data, int32_t bytes);
    // The last result; 0 bytes when everything was carried or nothing is set.
    int32_t Get(const uint8_t** data) const;
    // Frees the resampler and the buffers and clears the state.
    void Reset();

    bool IsSet() const { return set_; }
    const AudioFormat& Format() const { return format_; }
    bool ChannelFlag() const { return channelFlag_; }
    bool SampleFlag() const { return sampleFlag_; }
    const PcmResampler* Resampler() const { return resampler_.get(); }

private:
    // Grows a buffer to hold `count` elements; buffers never shrink while a
    // job runs, so steady chunk sizes allocate nothing.
    template <class T>
    static T* Room(std::vector<T>& buffer, size_t count) {
        if (buffer.size() < count) buffer.resize(count + count / 2);
        return buffer.data();
    }

    AudioFormat format_{};
    bool set_ = false;
    bool channelFlag_ = false;
    bool sampleFlag_ = false;
    std::unique_ptr<PcmResampler> resampler_;
    std::vector<uint8_t> carry_;
    std::vector<int16_t> samples_, stereo_, resampled_;
    const uint8_t* current_ = nullptr;
    int32_t currentBytes_ = 0;
    std::vector<uint8_t> remainder_;
    int32_t remainderBytes_ = 0;
};

}  // namespace kx::engine
