// Byte writers of the program-stream multiplexer: pack headers, system
// headers and packet headers of MPEG-1 systems (ISO/IEC 11172-1) and MPEG-2
// program streams (ISO/IEC 13818-1), assembled in one pack buffer.
#pragma once
#include <cstdint>

namespace kx::engine {

enum class MuxStreamType : int32_t {
    None = 0,
    Video = 1,
    MpegAudio = 2,
    Ac3 = 3,
    Padding = 8,
    Pci = 10,
    Dsi = 11,
};

constexpr uint32_t kMaxPackSize = 2324;

// Writes the 5-byte time stamp field of a time in 27 MHz ticks.
void WriteTimeStamp(uint8_t* p, int prefix, int64_t ticks);

// The P-STD buffer size a packet may announce (MPEG-2 PES extension, MPEG-1
// STD fields): units of 1,024 bytes when scale1024, else 128 bytes.
struct PStdBuffer {
    bool present = false;
    bool scale1024 = false;
    uint16_t size = 0;
};

class PackBuilder {
public:
    // mpeg2: 14-byte pack headers and MPEG-2 packet headers; vcdAudio: the
    // two stuffing bytes in front of MPEG-1 audio packet headers.
    void Configure(uint32_t packSize, bool mpeg2, bool vcdAudio);

    void BeginPack(int64_t scr, uint32_t muxRate);
    // MPEG-1 system header: the video or the audio variant (15 bytes).
    // videoBoundKiB: the video decoder buffer the header declares.
    void SystemHeaderMpeg1(bool audioVariant, uint32_t rateBound, uint32_t videoBoundKiB = 46);
    // MPEG-2 system header: audioStreams counts MPEG audio and AC-3 together.
    void SystemHeaderMpeg2(uint32_t rateBound, int audioStreams, bool dvd);
    // Audio, AC-3, padding, PCI and DSI packets. pts 0: none.
    void BeginPacket(MuxStreamType kind, int number, int64_t pts, PStdBuffer pstd = {});
    // Video packets. pts 0: none; dts 0: PTS only. stuffing: extra 0xFF bytes
    // (MPEG-2 only; MPEG-1 headers have a fixed size).
    void BeginVideoPacket(int64_t pts, int64_t dts, uint32_t stuffing, PStdBuffer pstd = {});
    // The AC-3 substream header of the open packet: how many frames start in
    // its payload and where the first one starts (1 = the first payload byte;
    // 0 with no frame). The multiplexer knows its frame boundaries; scanning
    // the payload for sync words would count ones inside frame data.
    void SetAc3Units(uint32_t frames, uint32_t firstPointer);
    void Append(const uint8_t* bytes, uint32_t count);
    void Fill(uint32_t count);
    void EndPacket();
    // A padding packet from packPos to end (end - packPos must be at least
    // PaddingMinimum()).
    void PaddingTo(uint32_t end);
    uint32_t PaddingMinimum() const { return mpeg2_ ? 6 : 7; }
    // Zero-fills up to the pack size and answers the finished pack.
    const uint8_t* Finish();
    void Discard() { packPos_ = 0; ac3HeaderPos_ = 0; }

    uint32_t Room() const { return packSize_ - packPos_; }
    uint32_t Pos() const { return packPos_; }
    uint32_t PackSize() const { return packSize_; }
    bool Mpeg2() const { return mpeg2_; }
    const uint8_t* Data() const { return packBuffer_; }

private:
    void Put(uint8_t b) {
        if (packPos_ < packSize_) packBuffer_[packPos_++] = b;
    }
    void PutStamp(int prefix, int64_t ticks);
    void PacketStart(uint8_t streamId);
    void PutPStdExtension(PStdBuffer pstd);

    uint8_t packBuffer_[kMaxPackSize] = {};
    uint32_t packPos_ = 0;
    uint32_t pesStart_ = 0;
    uint32_t ac3HeaderPos_ = 0;
    uint32_t ac3Frames_ = 0;
    uint32_t ac3FirstPointer_ = 0;
    uint32_t packSize_ = 2048;
    bool mpeg2_ = true;
    bool vcdAudio_ = false;
};

}  // namespace kx::engine
