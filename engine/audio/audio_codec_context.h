// A libavcodec audio encoder opened for one fixed frame layout; the shared
// part of the MP2 and AC-3 wrappers.
#pragma once
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kx::engine {

class AudioCodecContext {
public:
    AudioCodecContext() = default;
    ~AudioCodecContext();
    AudioCodecContext(const AudioCodecContext&) = delete;
    AudioCodecContext& operator=(const AudioCodecContext&) = delete;

    // Opens the named encoder; false (and nothing kept) when libavcodec
    // refuses, or when it would silently run at another bit rate.
    bool Open(const char* encoderName, int32_t bitRate, int32_t sampleRate, int32_t channels);
    void Close();
    bool IsOpen() const { return ctx_ != nullptr; }
    int32_t FrameSamples() const;
    int32_t Channels() const { return channels_; }

    // Encodes one frame of interleaved s16 PCM; answers the bytes written to
    // out (at most room), 0 on failure.
    int32_t Encode(const uint8_t* pcm, uint8_t* out, int32_t room);

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int32_t channels_ = 0;
};

}  // namespace kx::engine
