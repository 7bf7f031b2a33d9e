// The writer of the MPEG family of outputs: video encoder, audio encoder and
// program-stream multiplexer behind one interface.
#pragma once
#include <cstdint>

#include "kestro/I_FORMATCONVERTER.h"
#include "kestro/qxframework.h"

namespace kx::engine {

// Built by the pipeline's MPEG presets; the video encoder reads it once.
struct MpegVideoParams {
    int32_t frameRate = 25000;   // frames per 1000 s as rounded by the presets
    int32_t destWidth = 720;     // multiple of 16, at most 1024
    int32_t destHeight = 576;    // multiple of 16, at most 2800
    int32_t bitRate = -1;        // bits per second; -1 = no target (rate control off)
    int32_t frameRateCode = 3;   // MPEG frame_rate_code 1..8
    int32_t aspectCode = 2;      // aspect_ratio_information as written
    int32_t gopLength = 12;      // pictures per GOP (low byte used)
    int32_t quaty = 2;           // quality level, 2 = highest ... 6 = lowest
    uint8_t mpeg2 = 1;           // 1 = MPEG-2 syntax, 0 = MPEG-1
    uint8_t qualityFloor = 1;    // rate control never goes finer than the quality level
    uint8_t bySpeed = 0;         // 1 = "By speed", 0 = "By quality"
    // Field order of the source: 0 progressive, 1 top field first, 2 bottom
    // field first. An MPEG-2 stream of an interlaced source is marked
    // interlaced (DVD-Video players expect it); coding stays frame based.
    uint8_t fieldOrder = 0;
};

}  // namespace kx::engine

// Built by the pipeline's MPEG presets; read by the job's Open.
struct MpegMuxParams {
    int32_t audioSampleRate;  // Hz of the 16-bit stereo PCM delivered; 0 = no audio stream
    int32_t audioBitsRate;    // bit/s of the coded audio
    int32_t muxType;          // 1 MPEG-1, 2 non-standard VCD, 3 VCD, 4 MPEG-2 PS, 5 SVCD, 6 DVD
    uint8_t constSize;        // 1 = constant-size control on
    int32_t totalFrames;      // expected source frames; 0 = not given
    int32_t diskTotal;        // target size in MB for the constant-size control
};

struct I_MPEGOUTPUTJOB : I_QXUNKNOWN {
    virtual bool Open(const kx::engine::MpegVideoParams* video, const MpegMuxParams* mux,
                      const char* path) = 0;
    virtual void Close() = 0;
    // time in 100 ns units; progress in per mille; converter: converts the
    // frame straight into the encoder's planes (null: the frame is YV12 of the
    // coded size).
    virtual void WriteVideo(const uint8_t* frame, int64_t time, int32_t progress,
                            I_FORMATCONVERTER* converter) = 0;
    // 16-bit stereo PCM at the output rate; answers the bytes held for the next call.
    virtual int32_t WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) = 0;
    virtual int64_t GetBytesWritten() = 0;
    virtual bool SwitchFile(const char* path) = 0;
    virtual void SetAudioChannels(int32_t channels) = 0;
    // DVD pass-through of captured AC-3; answers the bytes consumed, 0 when
    // pass-through is not active.
    virtual int32_t WriteAc3Audio(const uint8_t* data, int32_t bytes, int64_t time) = 0;
    // The output could not be written: frames are no longer taken.
    virtual bool OutputFailed() = 0;
    // Pictures handed to the multiplexer by the last job, also after its Close.
    virtual int64_t PicturesCoded() = 0;
};
