// Counts heap allocations of our own code while a recording runs through the
// encode pipeline: once the job is open and its first group of pictures has
// gone through, pictures and sound blocks must allocate nothing (libavcodec's
// own buffers are not counted here).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/engine/support/allocation_counter.h"
#include "engine/engine_components.h"
#include "engine/pipeline/encode_pipeline.h"
#include "kestro/ids.h"

using kx::test::g_allocations;

namespace {
using namespace kx::engine;

constexpr int kW = 720, kH = 576, kRate = 48000;

TEST(JobAllocations, NoneWhilePicturesAndSoundGoThrough) {
    for (MpegKind kind : {MpegKind::DVD, MpegKind::SVCD, MpegKind::VCD}) {
        const std::string path = "/tmp/kx_job_alloc_" + std::to_string(getpid()) + ".mpg";
        EncodeParams p{};
        p.encoderKind = EncoderKind::MPEG;
        p.hasAudio = 1;
        p.frameRate = 25000;
        p.video.sourceWidth = kW;
        p.video.sourceHeight = kH;
        p.video.pixelFormat = SourcePixelFormat::YV12;
        p.video.sourceStride = kW;
        p.audio.sourceSampleRate = kRate;
        p.audio.sourceChannels = 2;
        p.audio.sourceBits = 16;
        p.audio.audioSampleRate = kRate;
        p.kind.mpeg.mpegKind = kind;
        p.kind.mpeg.quaty = 3;
        p.kind.mpeg.frameCode = FrameCode::PAL;
        p.kind.mpeg.aspectCode = AspectCode::AUTO;
        p.kind.mpeg.audioBitsRate = 224000;
        auto* pipeline = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
        ASSERT_NE(pipeline, nullptr);
        ASSERT_TRUE(pipeline->Open(&p, path.c_str()));

        std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 3 / 2, 128);
        // 20 ms blocks of a tone: not a whole number of sound frames.
        std::vector<int16_t> pcm(kRate / 50 * 2);
        int64_t sample = 0;
        auto second = [&](int n0) {
            for (int n = n0; n < n0 + 25; ++n) {
                for (size_t i = 0; i < frame.size(); i += 97) frame[i] = static_cast<uint8_t>(i * 7 + n * 13);
                pipeline->PutVideoFrame(frame.data(), 10000000 + int64_t{n} * 400000, 0);
                for (int b = 0; b < 2; ++b) {
                    for (size_t i = 0; i < pcm.size(); ++i)
                        pcm[i] = static_cast<int16_t>(8000 * std::sin((sample + static_cast<int64_t>(i / 2)) * 0.0576));
                    pipeline->PutAudio(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int32_t>(pcm.size() * 2),
                                       10000000 + sample * 10000000 / kRate);
                    sample += static_cast<int64_t>(pcm.size() / 2);
                }
            }
        };
        second(0);  // the first group of pictures and the queues fill
        const long before = g_allocations.load();
        // Beyond the three seconds the multiplexer queues, so packs are written too.
        for (int s = 1; s < 5; ++s) second(25 * s);
        EXPECT_EQ(g_allocations.load() - before, 0) << "kind " << static_cast<int>(kind);
        EXPECT_GT(pipeline->GetBytesWritten(), 50000) << "kind " << static_cast<int>(kind);
        pipeline->Close();
        pipeline->Release();
        unlink(path.c_str());
    }
}

}  // namespace
