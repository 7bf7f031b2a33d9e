/*
 * Holds one libavcodec audio encoder, with a reused frame and packet, opened for a fixed bit rate,
 * sample rate and channel count. Open drops any earlier state and opens the encoder. It then
 * allocates a frame buffer of frame_size samples, and it sets ctx_ only once every step has
 * succeeded; Encode and FrameSamples check ctx_ first. Encode takes interleaved signed 16-bit PCM
 * and rearranges it into the encoder's first listed sample format. It then sends one frame and
 * copies out every packet that fits.
 */
#include "audio_codec_context.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace kx::engine {

AudioCodecContext::~AudioCodecContext() { Close(); }

void AudioCodecContext::Close() {
    if (ctx_) avcodec_free_context(&ctx_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
    channels_ = 0;
}

bool AudioCodecContext::Open(const char* encoderName, int32_t bitRate, int32_t sampleRate, int32_t channels) {
    // Closing first means that a refused Open leaves ctx_ null, so a later Encode answers 0 rather
    // than using an old encoder.
    Close();
    if (bitRate <= 0 || sampleRate <= 0 || channels <= 0 || channels > 8) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return false;
    ctx->bit_rate = bitRate;
    ctx->sample_rate = sampleRate;
    // The default layout for the count, e.g. 2 gives stereo; counts above 8 were refused above.
    av_channel_layout_default(&ctx->ch_layout, channels);
    // The MP2 encoder takes interleaved s16; the AC-3 encoder planar float.
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // Refusals are answered through the return value; keep libavcodec quiet.
    int oldLevel = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    int rc = avcodec_open2(ctx, codec, nullptr);
    av_log_set_level(oldLevel);
    // libavcodec rounds a bit rate it does not know to a neighbour: refuse that.
    if (rc < 0 || ctx->bit_rate != bitRate || ctx->frame_size <= 0) {
        avcodec_free_context(&ctx);
        return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) {
        // The context is still only in the local ctx, so it is freed here; Close frees whichever
        // of frame_ and packet_ was allocated.
        avcodec_free_context(&ctx);
        Close();
        return false;
    }
    frame_->format = ctx->sample_fmt;
    frame_->nb_samples = ctx->frame_size;
    frame_->sample_rate = sampleRate;
    av_channel_layout_copy(&frame_->ch_layout, &ctx->ch_layout);
    if (av_frame_get_buffer(frame_, 0) < 0) {
        avcodec_free_context(&ctx);
        Close();
        return false;
    }
    ctx_ = ctx;
    channels_ = channels;
    return true;
}

int32_t AudioCodecContext::FrameSamples() const { return ctx_ ? ctx_->frame_size : 0; }

int32_t AudioCodecContext::Encode(const uint8_t* pcm, uint8_t* out, int32_t room) {
    if (!ctx_ || !pcm || !out) return 0;
    // The encoder may still hold a reference to the frame's buffers from the last send; this gives
    // a private copy before they are overwritten.
    if (av_frame_make_writable(frame_) < 0) return 0;
    const int samples = ctx_->frame_size;
    const int16_t* in = reinterpret_cast<const int16_t*>(pcm);
    if (ctx_->sample_fmt == AV_SAMPLE_FMT_S16) {
        // pcm must hold frame_size × channels interleaved samples; e.g. 1536 stereo samples are
        // 6,144 bytes.
        std::memcpy(frame_->data[0], pcm, size_t(samples) * size_t(channels_) * 2);
    } else if (ctx_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
        for (int c = 0; c < channels_; ++c) {
            float* plane = reinterpret_cast<float*>(frame_->data[c]);
            // Scaling by 1/32768 maps -32768 to -1.0 and 32767 to just under 1.0.
            for (int i = 0; i < samples; ++i) plane[i] = float(in[i * channels_ + c]) * (1.0f / 32768.0f);
        }
    } else if (ctx_->sample_fmt == AV_SAMPLE_FMT_S16P) {
        for (int c = 0; c < channels_; ++c) {
            int16_t* plane = reinterpret_cast<int16_t*>(frame_->data[c]);
            for (int i = 0; i < samples; ++i) plane[i] = in[i * channels_ + c];
        }
    } else {
        return 0;
    }
    if (avcodec_send_frame(ctx_, frame_) < 0) return 0;
    int32_t written = 0;
    // One frame in gives at most one frame out for these encoders; drain all
    // the same so nothing is left behind in the codec.
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
        int32_t n = packet_->size;
        // A packet that does not fit the rest of room is dropped whole, not cut, and the answer
        // counts only the bytes copied.
        if (written + n <= room) {
            std::memcpy(out + written, packet_->data, size_t(n));
            written += n;
        }
        av_packet_unref(packet_);
    }
    return written;
}

}  // namespace kx::engine
