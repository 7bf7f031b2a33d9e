/*
 * Turns chunks of captured sound into interleaved stereo signed 16-bit at the output rate, or
 * passes compressed sound through as it came. SetFormat checks the format, builds a resampler only
 * when the source and output rates differ, and sizes the working buffers. Convert runs each chunk
 * through up to four steps: joining bytes carried from the last chunk, converting samples to 16
 * bits, reducing to two channels, and resampling. Each step writes into its own reused buffer and
 * hands that pointer to the next step. The result lives in those buffers until the next Convert or
 * Reset, and Get reads it.
 */
#include "engine/audio/audio_convert.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace kx::engine {

namespace sc = kx::samplecode;

namespace {

constexpr int32_t kMaxChannels = 256;

// Initial sizes; a larger chunk grows them once.
constexpr size_t kCarryBytes = 65536;
constexpr size_t kSampleCount = 32768;
constexpr size_t kResampledCount = 262144;

// A code answering 0 here cannot be split into frames; SetFormat refuses such a code unless it is
// Compressed.
int32_t BytesPerSample(int32_t code) {
    switch (code) {
        case sc::U8: return 1;
        case sc::S16: return 2;
        case sc::S24: return 3;
        case sc::S32: return 4;
        case sc::Float: return 4;
        case sc::Double: return 8;
        default: return 0;
    }
}

// Example: a float of 1.0 scales to 32768 and saturates to 32767, and 0.5 gives exactly 16384.
int16_t Saturate(double v) {
    if (!(v == v)) return 0;  // NaN
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);  // truncates toward zero
}

}  // namespace

int32_t SampleFrameBytes(int32_t sampleCode, int32_t channels) {
    int32_t b = BytesPerSample(sampleCode);
    if (b == 0 || channels < 1) return 0;
    return b * channels;
}

void ConvertSamplesTo16(const void* src, size_t samples, int32_t sampleCode, int16_t* dst) {
    const auto* p = static_cast<const uint8_t*>(src);
    switch (sampleCode) {
        case sc::U8:
            for (size_t i = 0; i < samples; ++i)
                dst[i] = static_cast<int16_t>((static_cast<int32_t>(p[i]) - 128) * 256);
            break;
        case sc::S16:
            std::memcpy(dst, p, samples * 2);
            break;
        case sc::S24:
            for (size_t i = 0; i < samples; ++i, p += 3)
                dst[i] = static_cast<int16_t>(static_cast<uint16_t>(p[2] << 8 | p[1]));
            break;
        case sc::S32:
            for (size_t i = 0; i < samples; ++i, p += 4)
                dst[i] = static_cast<int16_t>(static_cast<uint16_t>(p[3] << 8 | p[2]));
            break;
        case sc::Float:
            for (size_t i = 0; i < samples; ++i, p += 4) {
                float f;
                std::memcpy(&f, p, 4);
                dst[i] = Saturate(static_cast<double>(f) * 32768.0);
            }
            break;
        case sc::Double:
            for (size_t i = 0; i < samples; ++i, p += 8) {
                double d;
                std::memcpy(&d, p, 8);
                dst[i] = Saturate(d * 32768.0);
            }
            break;
        default:
            break;
    }
}

void MixToStereo(const void* src, size_t frames, int32_t channels, int16_t* dst) {
    const auto* p = static_cast<const uint8_t*>(src);
    // The source must already be 16-bit, so one frame is channels × 2 bytes; memcpy reads each
    // value at any alignment.
    size_t stride = static_cast<size_t>(channels) * 2;
    for (size_t i = 0; i < frames; ++i, p += stride) {
        int16_t l, r;
        std::memcpy(&l, p, 2);
        if (channels >= 2)
            std::memcpy(&r, p + 2, 2);
        else
            r = l;
        dst[2 * i] = l;
        dst[2 * i + 1] = r;
    }
}

bool AudioConverter::SetFormat(const AudioFormat& format) {
    Reset();
    const int32_t code = format.sourceBits;
    if (code != sc::Compressed && BytesPerSample(code) == 0) return false;
    if (code == sc::Compressed) {
        format_ = format;
        set_ = true;
        return true;
    }
    if (format.sourceChannels < 1 || format.sourceChannels > kMaxChannels) return false;
    if (format.sourceSampleRate <= 0 || format.audioSampleRate <= 0) return false;
    if (format.sourceSampleRate != format.audioSampleRate) {
        // The resampler runs last, on stereo 16-bit data, so it is built for two channels whatever
        // the source has.
        resampler_ = PcmResampler::Build(2, 2, format.audioSampleRate, format.sourceSampleRate);
        if (!resampler_) return false;
    }
    // These flags pick the steps Convert runs. Stereo S16 at the output rate runs none of them,
    // and apart from the carried partial frame it passes through unchanged.
    channelFlag_ = format.sourceChannels != 2;
    sampleFlag_ = code != sc::S16;
    carry_.resize(kCarryBytes);
    samples_.resize(kSampleCount);
    stereo_.resize(kSampleCount);
    resampled_.resize(kResampledCount);
    // remainder_ holds one frame, since a carried tail is always shorter than a whole frame.
    remainder_.resize(static_cast<size_t>(SampleFrameBytes(code, format.sourceChannels)));
    format_ = format;
    set_ = true;
    return true;
}

void AudioConverter::Convert(const void* data, int32_t bytes) {
    current_ = nullptr;
    currentBytes_ = 0;
    if (!set_ || bytes <= 0 || !data) return;
    const auto* cur = static_cast<const uint8_t*>(data);
    // Compressed sound is handed on as it came, without carrying or splitting into frames.
    if (format_.sourceBits == sc::Compressed) {
        current_ = cur;
        currentBytes_ = bytes;
        return;
    }
    const int32_t channels = format_.sourceChannels;
    const size_t sampleBytes = static_cast<size_t>(BytesPerSample(format_.sourceBits));
    const size_t frameBytes = sampleBytes * static_cast<size_t>(channels);

    // A result that could not be counted in the 32-bit byte count is refused
    // whole; the carried bytes go with it, so the next chunk starts on a
    // frame of its own.
    size_t total = static_cast<size_t>(remainderBytes_) + static_cast<size_t>(bytes);
    int64_t frames = static_cast<int64_t>(total / frameBytes);
    int64_t outFrames = resampler_ ? resampler_->MaxOutputFrames(frames) : frames;
    // widest is the larger of the resampled stereo bytes and the 16-bit interleaved bytes before
    // the mix; either must fit the int32_t result count.
    int64_t widest = std::max<int64_t>(outFrames * 4, frames * channels * 2);
    if (frames > INT32_MAX || widest > INT32_MAX) {
        remainderBytes_ = 0;
        return;
    }

    size_t n = static_cast<size_t>(bytes);
    // Example: stereo S16 has 4-byte frames. With 3 carried bytes and a 10-byte chunk, 13 bytes
    // are joined here, 12 go on as 3 frames and 1 byte is carried again.
    if (remainderBytes_ > 0) {
        uint8_t* c = Room(carry_, total);
        std::memcpy(c, remainder_.data(), static_cast<size_t>(remainderBytes_));
        std::memcpy(c + remainderBytes_, cur, n);
        cur = c;
        n = total;
        remainderBytes_ = 0;
    }
    size_t whole = n - n % frameBytes;
    if (whole < n) {
        remainderBytes_ = static_cast<int32_t>(n - whole);
        std::memcpy(remainder_.data(), cur + whole, n - whole);
        n = whole;
    }
    if (sampleFlag_ && n > 0) {
        // After this step each sample is 2 bytes, so n becomes count × 2.
        size_t count = n / sampleBytes;
        int16_t* s = Room(samples_, count);
        ConvertSamplesTo16(cur, count, format_.sourceBits, s);
        cur = reinterpret_cast<const uint8_t*>(s);
        n = count * 2;
    }
    if (channelFlag_ && n > 0) {
        // Example: 1,200 bytes of 6-channel 16-bit audio are 100 frames, which leave as 400 stereo
        // bytes.
        size_t stereoFrames = n / 2 / static_cast<size_t>(channels);
        int16_t* st = Room(stereo_, stereoFrames * 2);
        MixToStereo(cur, stereoFrames, channels, st);
        cur = reinterpret_cast<const uint8_t*>(st);
        n = stereoFrames * 4;
    }
    if (resampler_ && n > 0) {
        // Data here is stereo 16-bit, so a frame is 4 bytes. The buffer is sized for the
        // resampler's largest output, and the byte count comes from the frames it actually
        // produced.
        auto in = static_cast<int32_t>(n / 4);
        int16_t* r = Room(resampled_, static_cast<size_t>(resampler_->MaxOutputFrames(in)) * 2);
        int32_t got = resampler_->Resample(r, cur, in);
        cur = reinterpret_cast<const uint8_t*>(r);
        n = static_cast<size_t>(got) * 4;
    }
    current_ = cur;
    currentBytes_ = static_cast<int32_t>(n);
}

int32_t AudioConverter::Get(const uint8_t** data) const {
    // The pointer is null whenever the byte count is 0, so a caller need not check both.
    if (data) *data = currentBytes_ > 0 ? current_ : nullptr;
    return currentBytes_;
}

void AudioConverter::Reset() {
    format_ = AudioFormat{};
    set_ = false;
    channelFlag_ = sampleFlag_ = false;
    resampler_.reset();
    // Swapping with an empty vector gives the capacity back, which clear would keep.
    for (auto* v : {&carry_, &remainder_}) std::vector<uint8_t>().swap(*v);
    for (auto* v : {&samples_, &stereo_, &resampled_}) std::vector<int16_t>().swap(*v);
    current_ = nullptr;
    currentBytes_ = 0;
    remainderBytes_ = 0;
}

}  // namespace kx::engine
