/*
 * Converts interleaved 16-bit PCM between sample rates and between mono and stereo, one chunk per
 * Resample call. Build derives fixed-point per-channel state from the rate ratio. Resample splits
 * the input into per-channel buffers, runs each through RunChannel (averaging for large shrinks,
 * then interpolation), interleaves the result again and corrects drift. Position, previous sample
 * and partial sums carry across calls, so chunks must come in stream order.
 */
#include "engine/audio/pcm_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kx::engine {

// The output rate comes before the input rate in the argument list.
std::unique_ptr<PcmResampler> PcmResampler::Build(int32_t inputChannels, int32_t outputChannels,
                                                  int32_t outputRate, int32_t inputRate) {
    if (inputChannels < 1 || inputChannels > 2 || outputChannels < 1 || outputChannels > 2)
        return nullptr;
    if (outputRate <= 0 || inputRate <= 0) return nullptr;
    double ratio = static_cast<double>(outputRate) / inputRate;
    // The step and the averaging multiplier are single-precision-derived
    // integers; outside these factors they lose their meaning (a step of 0
    // never advances, a multiplier of 0 silences) or the sum overflows.
    float x = static_cast<float>(1.0 / ratio);
    if (!(x >= 1.0f / 64.0f && x <= 1024.0f)) return nullptr;

    std::unique_ptr<PcmResampler> r(new (std::nothrow) PcmResampler());
    if (!r) return nullptr;
    r->ratio = ratio;
    r->inputChannels = inputChannels;
    r->outputChannels = outputChannels;
    r->channels = std::min(inputChannels, outputChannels);
    // x is input samples per output sample. Going from 22050 to 44100 gives x = 0.5, n = 1 and
    // step 32768, so each input yields two outputs. Going from 44100 to 22050 gives x = 2, n = 2
    // and step 65536, so pairs are averaged and then copied without interpolation.
    int32_t n = std::max(1, static_cast<int32_t>(std::floor(x)));
    PcmChannelState s;
    s.n = n;
    s.step = static_cast<int32_t>(x / static_cast<float>(n) * 65536.0f);
    // A position of 65536 with previous 0 makes the first output exactly the first input sample.
    s.position = 65536;
    s.previous = 0;
    s.countdown = n;
    s.sum = 0;
    s.multiplier = 65536 / n;
    r->left = s;
    r->right = s;
    return r;
}

int64_t PcmResampler::MaxOutputFrames(int64_t frames) const {
    // For 1024 frames with n = 1 and step 32768, this gives 1025 averaged frames, then 1026 ×
    // 65536 / 32768 + 2 = 2054, plus 100 of room for a drift pad, which makes 2154.
    if (channels == inputChannels && ratio == 1.0) return frames;
    const PcmChannelState& s = left;
    int64_t averaged = frames / s.n + 1;
    int64_t interpolated = s.step == 65536 ? averaged : (averaged + 1) * 65536 / s.step + 2;
    return interpolated + kMaxCorrection;
}

int32_t PcmResampler::RunChannel(PcmChannelState& s, std::vector<int16_t>& in, int32_t count,
                                 std::vector<int16_t>& out) {
    int16_t* src = in.data();
    int32_t m = count;
    if (s.n > 1) {
        // Averaging carries its sum and countdown across calls; the averaged
        // samples overwrite the input, which is never read behind the writer.
        int32_t k = 0;
        for (int32_t i = 0; i < count; ++i) {
            s.sum += src[i];
            if (s.countdown == 1) {
                // The multiplier stands in for a division. With n = 3 it is 21845, so a sum of 300
                // gives 99.
                src[k++] = static_cast<int16_t>((static_cast<int64_t>(s.sum) * s.multiplier) >> 16);
                s.sum = 0;
                s.countdown = s.n;
            } else {
                --s.countdown;
            }
        }
        m = k;
    }
    // A chunk that only fed the countdown gives nothing and leaves the interpolation state as it
    // was.
    if (m == 0) return 0;
    int16_t* dst = out.data();
    if (s.step == 65536) {
        std::memcpy(dst, src, static_cast<size_t>(m) * sizeof(int16_t));
        return m;
    }
    int32_t idx = 0;
    int32_t b = src[0];
    int32_t c = s.previous;
    int32_t pos = s.position;
    int32_t k = 0;
    // When shrinking, the last call may have stopped past its last sample;
    // catch up before the first output so chunk borders leave no trace.
    while (pos > 65536) {
        pos -= 65536;
        if (idx + 1 >= m) {
            s.previous = b;
            s.position = pos;
            return 0;
        }
        c = b;
        b = src[++idx];
    }
    for (;;) {
        // pos weights the newer sample b and 65536 − pos the older c. A pos of 16384 gives a
        // quarter of b plus three quarters of c.
        dst[k++] = static_cast<int16_t>(
            (static_cast<int64_t>(pos) * b + static_cast<int64_t>(65536 - pos) * c) >> 16);
        pos += s.step;
        while (pos > 65535) {
            pos -= 65536;
            // Running out of input saves the last sample and the leftover position, so the next
            // call interpolates across the chunk border.
            if (idx + 1 >= m) {
                s.previous = b;
                s.position = pos;
                return k;
            }
            c = b;
            b = src[++idx];
        }
    }
}

int32_t PcmResampler::Resample(int16_t* out, const void* in, int32_t frames) {
    if (frames <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(in);
    if (channels == inputChannels && inputChannels == outputChannels && ratio == 1.0) {
        std::memcpy(out, bytes, static_cast<size_t>(frames) * inputChannels * sizeof(int16_t));
        return frames;
    }
    size_t need = static_cast<size_t>(frames);
    size_t needOut = static_cast<size_t>(MaxOutputFrames(frames));
    for (int32_t ch = 0; ch < channels; ++ch) {
        // Half again as much as asked, so that chunks of slowly varying size
        // settle on one allocation.
        if (in_[ch].size() < need) in_[ch].resize(need + need / 2);
        if (out_[ch].size() < needOut) out_[ch].resize(needOut + needOut / 2);
        int16_t* dst = in_[ch].data();
        size_t stride = static_cast<size_t>(inputChannels) * sizeof(int16_t);
        // The copy goes byte by byte because the input may be unaligned. Channel ch begins ch
        // samples into each frame.
        const uint8_t* p = bytes + ch * sizeof(int16_t);
        for (size_t i = 0; i < need; ++i, p += stride) std::memcpy(&dst[i], p, sizeof(int16_t));
    }
    int32_t count = 0;
    for (int32_t ch = 0; ch < channels; ++ch)
        count = RunChannel(ch == 0 ? left : right, in_[ch], frames, out_[ch]);

    for (int32_t i = 0; i < count; ++i) {
        for (int32_t ch = 0; ch < outputChannels; ++ch) {
            // Output channels past the processed ones repeat the last processed channel, so mono
            // becomes stereo by duplication. Stereo to mono reads channel 0 only.
            int32_t from = ch < channels ? ch : channels - 1;
            out[i * outputChannels + ch] = out_[from][i];
        }
    }

    inputTotal += frames;
    sinceCheck += frames;
    outputTotal += count;
    if (sinceCheck > kCheckInterval) {
        sinceCheck = 0;
        // With ratio 0.5 and 70000 input frames, 35000 frames are expected. If 34998 were given,
        // two copies of the last frame are appended, using the kMaxCorrection room that
        // MaxOutputFrames reserves.
        int64_t expected = static_cast<int64_t>(std::floor(static_cast<double>(inputTotal) * ratio));
        int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(expected - outputTotal));
        diff = std::clamp(diff, -kMaxCorrection, kMaxCorrection);
        if (diff > 0) {
            // Copies of the last frame given: this call's, or the stream's
            // when this call gave none.
            int16_t frame[2];
            for (int32_t ch = 0; ch < outputChannels; ++ch)
                frame[ch] = count > 0 ? out[(count - 1) * outputChannels + ch] : lastFrame[ch];
            for (int32_t i = 0; i < diff; ++i)
                for (int32_t ch = 0; ch < outputChannels; ++ch)
                    out[(count + i) * outputChannels + ch] = frame[ch];
            count += diff;
            outputTotal += diff;
        } else if (diff < 0) {
            // Frames are dropped from the end of this call's output, and never more than it holds.
            int32_t drop = std::min(-diff, count);
            count -= drop;
            outputTotal -= drop;
        }
    }
    if (count > 0)
        for (int32_t ch = 0; ch < outputChannels; ++ch)
            lastFrame[ch] = out[(count - 1) * outputChannels + ch];
    return count;
}

}  // namespace kx::engine
