// The program-stream multiplexer as its callers see it: one video stream and
// up to six audio streams in, packs of MPEG-1 system streams, VCD, MPEG-2
// program streams, SVCD and DVD VOB files out.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

namespace kx::engine {

constexpr uint32_t kProgramStreamMuxerId = 0x2AA3ECA;  // CProgramStreamMuxer

struct I_PROGRAMSTREAMMUXER : I_QXUNKNOWN {
    // type 1..6: MPEG-1, non-standard VCD, VCD, MPEG-2 PS, SVCD, DVD.
    virtual bool Open(const char* path, int32_t type) = 0;
    virtual void Close() = 0;
    // Bytes in the current output file; 0 while a switch is pending.
    virtual int64_t GetBytesWritten() = 0;
    // The switch happens at the next I picture; non-zero when it is pending.
    virtual int32_t NextOutputFile(const char* path) = 0;
    // type 2 MPEG audio, 3 AC-3. Slot 1 to 6, or 0 when refused (no free
    // slot, unknown type, below 8,000 bit/s).
    virtual int32_t AddStream(int32_t type, int32_t bitRate) = 0;
    // Where the audio thread writes one coded frame (at most 100,000 bytes).
    virtual uint8_t* GetStreamBuffer(int32_t slot) = 0;
    // Queues that frame with its time stamp (27 MHz ticks; 0: none).
    virtual bool CommitStreamData(int32_t slot, int32_t bytes, int64_t ts) = 0;
    virtual bool PutVideoUnit(const uint8_t* data, int32_t size, int32_t pictureType, int32_t displayIndex,
                              int64_t pts, int64_t dts) = 0;
    // Writes everything queued and ends the file.
    virtual void Flush() = 0;
    virtual void GetScr(int64_t* scr) = 0;
    virtual int32_t GetPackCount() = 0;
    virtual void SetNavInfo(int32_t audioChannels, int32_t frameRateCode, int32_t gopLength, int32_t pulldown,
                            int32_t aspectCode) = 0;
    // How far (27 MHz ticks) the multiplexer moves the stamps it is handed,
    // so that its decoder buffers fill before the first picture is due; set
    // by Open.
    virtual int64_t GetStartDelay() = 0;
    // A write failed: nothing more goes to the disk until the next Open.
    virtual bool WriteHasFailed() = 0;
};

}  // namespace kx::engine
