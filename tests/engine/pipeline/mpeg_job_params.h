// An MPEG job's settings as the encode pipeline takes them: a YV12 source of
// w x h at 25 frames a second with 48 kHz stereo sound.
#pragma once
#include <cstdint>

#include "kestro/records.h"

namespace kx::test {

inline EncodeParams MpegJobParams(MpegKind kind, int32_t w = 176, int32_t h = 144) {
    EncodeParams p{};
    p.encoderKind = EncoderKind::MPEG;
    p.hasAudio = 1;
    p.frameRate = 25000;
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
    p.kind.mpeg.quaty = 4;
    p.kind.mpeg.frameCode = FrameCode::AUTO;
    p.kind.mpeg.aspectCode = AspectCode::AUTO;
    p.kind.mpeg.audioBitsRate = 192000;
    return p;
}

}  // namespace kx::test
