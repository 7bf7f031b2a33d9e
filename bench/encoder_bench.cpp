// Kestro's MPEG video encoder against FFmpeg's mpeg2video/mpeg1video on the
// same frames, one thread each. Reports frames per second.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/cpu_level.h"
#include "engine/dsp/dct.h"
#include "engine/mpeg/video/video_encoder.h"

using namespace kx::engine;

namespace {

constexpr int kFrames = 48;

// A moving scene with texture and camera noise, I420.
const std::vector<std::vector<uint8_t>>& Frames(int w, int h) {
    static std::vector<std::vector<uint8_t>> frames;
    static int fw = 0, fh = 0;
    if (fw == w && fh == h) return frames;
    frames.clear();
    fw = w;
    fh = h;
    uint32_t seed = 1;
    for (int n = 0; n < kFrames; ++n) {
        std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                double v = 128 + 60 * std::sin((x + 3 * n) * 0.03) * std::cos((y + n) * 0.025) +
                           (((x + 2 * n) / 24 + y / 24) % 2) * 40 + static_cast<int>((seed >> 24) % 9) - 4;
                f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::fmax(0, std::fmin(255, v)));
            }
        for (size_t i = static_cast<size_t>(w) * h; i < f.size(); ++i) f[i] = static_cast<uint8_t>(110 + (i / 7 + n) % 30);
        frames.push_back(std::move(f));
    }
    return frames;
}

int32_t Discard(int32_t) {
    VideoEncoder().ResetBitWriter();
    return 0;
}

void KestroEncode(benchmark::State& state, bool mpeg2, int w, int h, int bitRate, int level) {
    const auto& frames = Frames(w, h);
    // YV12 for the encoder.
    std::vector<std::vector<uint8_t>> yv12;
    const size_t y = static_cast<size_t>(w) * h, c = y / 4;
    for (const auto& f : frames) {
        std::vector<uint8_t> g(f.size());
        std::memcpy(g.data(), f.data(), y);
        std::memcpy(g.data() + y, f.data() + y + c, c);
        std::memcpy(g.data() + y + c, f.data() + y, c);
        yv12.push_back(std::move(g));
    }
    ScopedCpuLevel forced(level);
    MpegVideoParams p;
    p.destWidth = w;
    p.destHeight = h;
    p.mpeg2 = mpeg2 ? 1 : 0;
    p.aspectCode = mpeg2 ? 2 : 8;
    p.bitRate = bitRate;
    p.quaty = 3;
    int64_t coded = 0;
    // One encode across all iterations: the steady state of a recording.
    if (!InitVideoEncoder(&p)) {
        state.SkipWithError("encoder refused");
        return;
    }
    for (auto _ : state) {
        for (const auto& f : yv12) EncodeFrame(f.data(), Discard, false, nullptr);
        coded += kFrames;
    }
    CloseVideoEncoder();
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(coded), benchmark::Counter::kIsRate);
}

void FfmpegEncode(benchmark::State& state, bool mpeg2, int w, int h, int bitRate) {
    const auto& frames = Frames(w, h);
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder(mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
    if (!codec) {
        state.SkipWithError("FFmpeg has no MPEG video encoder");
        return;
    }
    int64_t coded = 0;
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->width = w;
        ctx->height = h;
        ctx->time_base = AVRational{1, 25};
        ctx->framerate = AVRational{25, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = 12;
        ctx->max_b_frames = 2;
        ctx->bit_rate = bitRate;
        ctx->thread_count = 1;
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            state.SkipWithError("avcodec_open2 failed");
            avcodec_free_context(&ctx);
            return;
        }
        AVFrame* frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = w;
        frame->height = h;
        av_frame_get_buffer(frame, 32);
        AVPacket* pkt = av_packet_alloc();
        for (int n = 0; n <= kFrames; ++n) {
            AVFrame* in = nullptr;
            if (n < kFrames) {
                av_frame_make_writable(frame);
                const uint8_t* src = frames[n].data();
                for (int pl = 0; pl < 3; ++pl) {
                    const int pw = pl ? w / 2 : w, ph = pl ? h / 2 : h;
                    for (int r = 0; r < ph; ++r) std::memcpy(frame->data[pl] + r * frame->linesize[pl], src + r * pw, pw);
                    src += static_cast<size_t>(pw) * ph;
                }
                frame->pts = n;
                in = frame;
            }
            avcodec_send_frame(ctx, in);
            while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        coded += kFrames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(coded), benchmark::Counter::kIsRate);
}

// The transforms alone, per block.
void Transform(benchmark::State& state, DctFunction f) {
    int16_t blocks[64][64];
    uint32_t seed = 7;
    for (auto& b : blocks)
        for (auto& v : b) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int16_t>(static_cast<int32_t>(seed >> 23) - 256);
        }
    int16_t work[64];
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(work, blocks[i++ & 63], sizeof(work));
        f(work);
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK_CAPTURE(Transform, forward_scalar, ForwardDctScalar);
BENCHMARK_CAPTURE(Transform, forward_sse2, ForwardDctSse2);
BENCHMARK_CAPTURE(Transform, inverse_scalar, InverseDctScalar);
BENCHMARK_CAPTURE(Transform, inverse_sse2, InverseDctSse2);

// DVD: MPEG-2 720x576 at 9 Mbit/s; VCD: MPEG-1 352x288 at 1.152 Mbit/s.
BENCHMARK_CAPTURE(KestroEncode, dvd_level3, true, 720, 576, 9000000, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(KestroEncode, dvd_level0, true, 720, 576, 9000000, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(KestroEncode, dvd_quality_no_target, true, 720, 576, -1, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FfmpegEncode, dvd_mpeg2video, true, 720, 576, 9000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(KestroEncode, vcd_level3, false, 352, 288, 1152000, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FfmpegEncode, vcd_mpeg1video, false, 352, 288, 1152000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
