// The encode job most engine tests start from: YV12 frames of one size,
// 48 kHz stereo sound, automatic frame and aspect codes.
#pragma once
#include <cstdint>

#include "kestro/records.h"

namespace kx::test {

// frameRate: frames per 1,000 s.
inline EncodeParams MpegJob(MpegKind kind, int32_t w, int32_t h, int32_t quality, int32_t frameRate = 25000) {
    EncodeParams p{};
    p.encoderKind = EncoderKind::MPEG;
    p.hasAudio = 1;
    p.frameRate = frameRate;
    p.video.sourceWidth = w;
    p.video.sourceHeight = h;
    p.video.pixelFormat = SourcePixelFormat::YV12;
    p.video.sourceStride = w;
    p.video.destWidth = w;
    p.video.destHeight = h;
    p.audio.sourceSampleRate = 48000;
    p.audio.sourceChannels = 2;
    p.audio.sourceBits = 16;
    p.audio.audioSampleRate = 48000;
    p.kind.mpeg.mpegKind = kind;
    p.kind.mpeg.quaty = quality;
    p.kind.mpeg.frameCode = FrameCode::AUTO;
    p.kind.mpeg.aspectCode = AspectCode::AUTO;
    p.kind.mpeg.audioBitsRate = 192000;
    return p;
}

}  // namespace kx::test
