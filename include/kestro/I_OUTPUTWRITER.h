// The interface of the engine's file writers (AVI, Windows Media, RealMedia):
// planar YV12 frames of the output size and 16-bit stereo PCM at the output
// rate in, one output file (or a series of parts) out.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

struct I_OUTPUTWRITER : I_QXUNKNOWN {
    // openRecord: the writer's own open record; path: the output path for the
    // writers that take it apart from the record (null otherwise). A writer
    // still open is closed first.
    virtual bool Open(const void* openRecord, const char* path) = 0;
    // Finishes the file.
    virtual void Close() = 0;
    // time in 100 ns units.
    virtual bool WriteVideo(const uint8_t* frame, int64_t time) = 0;
    virtual bool WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) = 0;
    // Bytes written to the current file so far (64-bit: parts may pass 2 GiB).
    virtual int64_t GetBytesWritten() = 0;
    // True when the new file was begun.
    virtual bool SwitchFile(const char* path) = 0;
    // A write or the finish of the file failed (a full disk): the writer
    // tells the user why, and the recording must stop.
    virtual bool OutputFailed() = 0;
};
