// What the MPEG output job needs of a program-stream multiplexer. The job
// talks to the multiplexer only through this, so that the real multiplexer
// component (through a thin adapter) and test doubles plug in alike.
#pragma once
#include <cstdint>

namespace kx::engine {

class MpegJobMuxer {
public:
    virtual ~MpegJobMuxer() = default;
    // muxType 1..6 (MPEG-1, non-standard VCD, VCD, MPEG-2 PS, SVCD, DVD).
    virtual bool Open(const char* path, int32_t muxType) = 0;
    virtual void Close() = 0;
    virtual int64_t GetBytesWritten() = 0;
    virtual bool NextOutputFile(const char* path) = 0;
    // type 2 MPEG audio, 3 AC-3; answers the slot (1..6), 0 when refused.
    virtual int32_t AddStream(int32_t type, int32_t bitRate) = 0;
    virtual uint8_t* GetStreamBuffer(int32_t slot) = 0;
    // ts in 27 MHz ticks.
    virtual bool CommitStreamData(int32_t slot, int32_t bytes, int64_t ts) = 0;
    virtual bool PutVideoUnit(const uint8_t* data, int32_t size, int32_t pictureType,
                              int32_t displayIndex, int64_t pts, int64_t dts) = 0;
    virtual void Flush() = 0;
    virtual int64_t GetPackCount() = 0;
    virtual void SetNavInfo(int32_t channels, int32_t frameRateCode, int32_t gopLength,
                            int32_t pulldown, int32_t aspectCode) = 0;
    // How far (27 MHz ticks) the multiplexer itself moves the stamps it is
    // handed, so that its decoder buffers fill before the first picture is due.
    virtual int64_t StartDelay() { return 0; }
    // A write to the output failed: the recording cannot go on.
    virtual bool WriteFailed() { return false; }
};

// Makes the multiplexer of one job; null when none is available.
using MpegJobMuxerFactory = MpegJobMuxer* (*)();

// The factory every later Open uses; null restores the built-in one.
void SetMpegJobMuxerFactory(MpegJobMuxerFactory factory);
MpegJobMuxer* CreateMpegJobMuxer();

}  // namespace kx::engine
