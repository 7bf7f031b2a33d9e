// The writer of the MPEG family of outputs: video encoder, audio encoder and
// program-stream multiplexer behind one interface.
#pragma once
#include <cstdint>

#include "engine/mpeg/mpeg_video_params.h"
#include "kestro/I_FORMATCONVERTER.h"
#include "kestro/qxframework.h"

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
};
