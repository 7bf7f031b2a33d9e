// CProgramStreamMuxer: one video stream and up to six audio streams into
// MPEG-1 system streams, VCD, MPEG-2 program streams and SVCD files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "audio_ring.h"
#include "engine/mpeg/mux/large_buffer.h"
#include "engine/dvd/nav_index.h"
#include "engine/mpeg/mux/mux_output_type.h"
#include "engine/mpeg/picture_type.h"
#include "kestro/I_PROGRAMSTREAMMUXER.h"
#include "pack_writer.h"

namespace kx::engine {


I_QXUNKNOWN* CreateProgramStreamMuxer();

// Upper-cases the last path component only: folders keep their case.
std::string UpperCaseFileName(const std::string& path);

class CProgramStreamMuxer : public QxShared<I_PROGRAMSTREAMMUXER, CProgramStreamMuxer> {
public:
    CProgramStreamMuxer();
    ~CProgramStreamMuxer() override;

    bool Init() override;
    bool Open(const char* path, int32_t type) override;
    void Close() override;
    int64_t GetBytesWritten() override;
    int32_t NextOutputFile(const char* path) override;
    int32_t AddStream(int32_t type, int32_t bitRate) override;
    uint8_t* GetStreamBuffer(int32_t slot) override;
    bool CommitStreamData(int32_t slot, int32_t bytes, int64_t ts) override;
    bool PutVideoUnit(const uint8_t* data, int32_t size, int32_t pictureType, int32_t displayIndex, int64_t pts,
                      int64_t dts) override;
    void Flush() override;
    void GetScr(int64_t* scr) override;
    int32_t GetPackCount() override;
    void SetNavInfo(int32_t audioChannels, int32_t frameRateCode, int32_t gopLength, int32_t pulldown,
                    int32_t aspectCode) override;
    int64_t GetStartDelay() override { return timeOffset_; }
    bool WriteHasFailed() override { return writeFailed_; }

    // The rate the packs declare (units of 50 bytes/s) and the units that
    // reached their decoder late, for checks from outside.
    uint32_t MuxRate() const { return muxRate_; }
    int64_t LateUnits() const { return lateUnits_; }

    static constexpr uint32_t kUnitRingBytes = 4u << 20;
    static constexpr uint32_t kMaxQueued = 99;

private:
    // The decoder buffer of one stream as the multiplexer fills it: bytes
    // arrive with their pack and leave at their decoding time.
    struct BufferModel {
        struct Unit {
            int64_t removal;
            uint32_t bytes;
        };
        std::unique_ptr<Unit[]> units;
        uint32_t cap = 0, head = 0, count = 0;
        uint64_t total = 0;
        uint32_t size = 0;
        void Reset(uint32_t bufferSize);
        void Push(int64_t removal, uint32_t bytes);
        void Expire(int64_t now);
        // Earliest time at which n more bytes fit.
        int64_t FreeTime(uint32_t n) const;
    };

    struct Stream {
        MuxStreamType type = MuxStreamType::None;
        int32_t number = 0;
        int32_t bitRate = 0;
        uint32_t payload = 0;
        int64_t lead = 0;
        bool firstPacket = true;
        CAudioRing ring;
        BufferModel model;
        bool overflowReported = false;  // audio thread only
    };

    struct QueuedUnit {
        uint32_t offset, size;
        int64_t pts, dts;
        PictureType type;
        uint16_t display;
        bool newFile;  // the first I picture after a switch request
    };

    struct CarrySegment {
        int64_t removal;
        uint32_t bytes;
    };

    void ResetFields();
    void SetOutputType(MuxOutputType type);
    bool IsOpen() const { return muxType_ != MuxOutputType::None; }
    bool FindPlace(uint32_t size, uint32_t* offset) const;
    void MuxOldest();
    void MuxPicture(const uint8_t* data, uint32_t size, PictureType type, int64_t pts, int64_t dts,
                    bool newFile = false, int display = -1);
    bool Schedule(int64_t t, bool videoWaiting, bool draining);
    void WriteAudioPack(int slot, uint32_t limit);
    void WritePaddingPack();
    // Moves the clock to time; the constant-rate VCD fills the gap with padding packs.
    void AdvanceTo(int64_t time);
    void WriteVideoTail();
    void WriteVideoPack(const CarrySegment* segs, int count, CarrySegment partial);
    void WriteMpeg1SystemPacks();
    void WriteMpeg2SystemPack();
    void WriteEndPack();
    // Flush: every stream's sound, scheduled.
    void DrainAudio();
    // Each stream's sound up to its first frame stamped at or after cut
    // (kAnyTime: up to the next frame start).
    void DrainAudioUntil(int64_t cut);
    void SwitchNow(int64_t cut);
    void WritePack();
    void WriteFailed();
    void FixMpeg1MuxRate(const uint8_t* data, uint32_t size, int64_t dts, int64_t pts);
    void ReportLateness();
    uint32_t AudioStreamCount() const;
    uint32_t VideoBufferBytes() const;
    PStdBuffer FirstPacketPStd(int slot);

    PackBuilder pack_;
    FILE* output_ = nullptr;
    std::string outputPath_;
    // Files asked for and not yet begun, in order. Each begins with the first
    // I picture queued after it was asked for; `marked` of them have that
    // picture in the queue already. A small limit of parts may wait so: the
    // queue holds a few seconds of pictures, and a small split size fills a
    // part in less.
    struct PendingFile {
        FILE* file = nullptr;
        std::string path;
    };
    std::deque<PendingFile> pending_;
    size_t marked_ = 0;
    static constexpr size_t kMaxPendingFiles = 16;
    void DropPendingFiles();
    // Bytes of pack data that what is queued for the file being filled
    // (the last one asked for) will take.
    int64_t QueuedBytesOfLastFile() const;
    uint32_t packsInFile_ = 0;
    uint32_t muxRate_ = 0;
    bool muxRateFixed_ = false;
    int64_t scr_ = 0;
    int64_t scrStep_ = 0;
    uint32_t packSize_ = 0;
    uint32_t timingBytes_ = 0;
    int64_t heldPts_ = 0, heldDts_ = 0;
    MuxOutputType muxType_ = MuxOutputType::None;
    // What the output type implies, set once with it.
    bool isMpeg2_ = false;       // MPEG-2 pack and packet headers
    bool isVcd_ = false;         // VCD sectors, either kind
    bool isPaddedVcd_ = false;   // constant rate: idle time is filled with padding packs
    bool isDvd_ = false;
    bool isPlainMpeg1_ = false;  // no fixed channel rate
    bool ended_ = false;
    bool writeFailed_ = false;
    int64_t timeOffset_ = 0;
    int64_t lateUnits_ = 0;
    int64_t lateReported_ = 0;

    LargeBuffer unitBuffer_;
    QueuedUnit queue_[kMaxQueued + 1] = {};
    uint32_t queueHead_ = 0, queueCount_ = 0;
    uint32_t unitWritePos_ = 0;

    uint8_t carry_[kMaxPackSize] = {};
    uint32_t carryLen_ = 0;
    CarrySegment carrySegs_[256] = {};
    int carrySegCount_ = 0;

    Stream streams_[7];
    uint32_t sector_ = 0;

    // DVD (mux_dvd.cpp): the navigation pack that opens a VOBU, and the
    // navigation index file of each title.
    void WriteNavPack(int64_t iPicturePts);
    void DvdFileSwitched();
    static bool DvdStartsTitle(const std::string& path);
    void DvdClose();
    uint32_t PackVideoBytes(const CarrySegment* segs, int count, CarrySegment partial) const;
    CNavIndexWriter nav_;

    struct NavInfo {
        int32_t audioChannels = 2, frameRateCode = 3, gopLength = 12, pulldown = 0, aspectCode = 0;
    } navInfo_;
};

}  // namespace kx::engine
