// Sample-rate change of interleaved 16-bit PCM: whole-factor averaging when
// shrinking, then linear interpolation in 16.16 fixed point, with a drift
// correction that keeps the output in step with the input clock.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace kx::engine {

struct PcmChannelState {
    int32_t step = 0;          // 16.16 input samples per output sample
    int32_t position = 65536;  // 16.16, weight of the newer sample
    int32_t previous = 0;      // last input sample of the previous call
    int32_t n = 1;             // averaging length
    int32_t countdown = 1;
    int32_t sum = 0;
    int32_t multiplier = 65536;  // 65536 / n
};

class PcmResampler {
public:
    // Input frames after which the drift correction runs.
    static constexpr int32_t kCheckInterval = 65536;
    // Most frames one correction adds or drops.
    static constexpr int32_t kMaxCorrection = 100;

    // None when a channel count is outside 1..2 or a rate is not positive.
    static std::unique_ptr<PcmResampler> Build(int32_t inputChannels, int32_t outputChannels,
                                               int32_t outputRate, int32_t inputRate);

    // Frames that one call with `frames` input frames can give at most.
    int64_t MaxOutputFrames(int64_t frames) const;

    // Resamples `frames` interleaved frames of `in` (any alignment) into
    // `out`, which must hold MaxOutputFrames(frames) frames. Returns the
    // frames written.
    int32_t Resample(int16_t* out, const void* in, int32_t frames);

    // State, public for inspection.
    PcmChannelState left, right;
    double ratio = 1.0;  // output rate / input rate
    int32_t outputChannels = 2, inputChannels = 2;
    int32_t channels = 2;  // min(input, output)
    int64_t inputTotal = 0;
    int64_t outputTotal = 0;
    int32_t sinceCheck = 0;
    // The last frame given, copied when a correction adds frames to a call
    // that produced none.
    int16_t lastFrame[2] = {0, 0};

private:
    PcmResampler() = default;
    int32_t RunChannel(PcmChannelState& s, std::vector<int16_t>& in, int32_t count,
                       std::vector<int16_t>& out);

    // Working buffers; they grow with the largest chunk seen and are reused.
    std::vector<int16_t> in_[2], out_[2];
};

}  // namespace kx::engine
