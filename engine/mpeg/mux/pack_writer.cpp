/*
 * Assembles one pack at a time in a fixed buffer. BeginPack writes the pack header and an optional
 * system header may follow. Each packet is opened by BeginPacket or BeginVideoPacket, filled by
 * Append and Fill, and closed by EndPacket, which patches its length field. Finish zero-fills the
 * pack to its size. Every write is clipped to the configured pack size, so an overfull pack loses
 * bytes rather than overrunning. The packet length and the AC-3 substream header are placeholders
 * filled at EndPacket, so EndPacket must run before the next packet or pack begins.
 */
#include "pack_writer.h"

#include <cstring>

#include "engine/byte_order.h"

namespace kx::engine {

// The 27 MHz ticks become a 33-bit 90 kHz value, split 3, 15 and 15 bits behind the 4-bit prefix,
// each part closed by a marker bit; 27,000,000 ticks give 90,000.
void WriteTimeStamp(uint8_t* p, int prefix, int64_t ticks) {
    uint64_t v = uint64_t(ticks / 300) & 0x1FFFFFFFFull;
    p[0] = uint8_t((prefix << 4) | (((v >> 30) & 7) << 1) | 1);
    p[1] = uint8_t((v >> 22) & 0xFF);
    p[2] = uint8_t((((v >> 15) & 0x7F) << 1) | 1);
    p[3] = uint8_t((v >> 7) & 0xFF);
    p[4] = uint8_t(((v & 0x7F) << 1) | 1);
}

void PackBuilder::Configure(uint32_t packSize, bool mpeg2, bool vcdAudio) {
    // The cap keeps every write inside packBuffer_, which holds kMaxPackSize bytes.
    packSize_ = packSize > kMaxPackSize ? kMaxPackSize : packSize;
    mpeg2_ = mpeg2;
    vcdAudio_ = vcdAudio;
    packPos_ = pesStart_ = ac3HeaderPos_ = 0;
}

void PackBuilder::PutStamp(int prefix, int64_t ticks) {
    // Without room the pack is marked full, so the Puts that follow are dropped too instead of
    // leaving a partial stamp.
    if (packPos_ + 5 > packSize_) {
        packPos_ = packSize_;
        return;
    }
    WriteTimeStamp(packBuffer_ + packPos_, prefix, ticks);
    packPos_ += 5;
}

void PackBuilder::BeginPack(int64_t scr, uint32_t muxRate) {
    packPos_ = 0;
    ac3HeaderPos_ = 0;
    Put(0x00), Put(0x00), Put(0x01), Put(0xBA);
    // MPEG-1 gives a 12-byte header: the SCR with prefix 2, then the 22-bit mux rate framed by
    // marker bits.
    if (!mpeg2_) {
        PutStamp(2, scr);
        Put(uint8_t(0x80 | ((muxRate >> 15) & 0x7F)));
        Put(uint8_t((muxRate >> 7) & 0xFF));
        Put(uint8_t(((muxRate << 1) + 1) & 0xFF));
        return;
    }
    // MPEG-2 splits the clock into a 90 kHz base and a 0..299 extension (scr 301 gives base 1,
    // extension 1), then the mux rate with two marker bits and a last byte that declares no
    // stuffing: 14 bytes in all.
    uint64_t base = uint64_t(scr / 300) & 0x1FFFFFFFFull;
    uint32_t ext = uint32_t(scr % 300);
    Put(uint8_t(0x44 | (((base >> 30) & 7) << 3) | ((base >> 28) & 3)));
    Put(uint8_t((base >> 20) & 0xFF));
    Put(uint8_t((((base >> 15) & 0x1F) << 3) | 0x04 | ((base >> 13) & 3)));
    Put(uint8_t((base >> 5) & 0xFF));
    Put(uint8_t(((base & 0x1F) << 3) | 0x04 | ((ext >> 7) & 3)));
    Put(uint8_t(((ext & 0x7F) << 1) | 1));
    Put(uint8_t((muxRate >> 14) & 0xFF));
    Put(uint8_t((muxRate >> 6) & 0xFF));
    Put(uint8_t(((muxRate << 2) + 3) & 0xFF));
    Put(0xF8);
}

void PackBuilder::SystemHeaderMpeg1(bool audioVariant, uint32_t rateBound, uint32_t videoBoundKiB) {
    // The header length 9 counts the three rate-bound bytes, three flag and reserved bytes, and
    // one three-byte stream entry.
    Put(0x00), Put(0x00), Put(0x01), Put(0xBB), Put(0x00), Put(0x09);
    Put(uint8_t(0x80 | ((rateBound >> 15) & 0x7F)));
    Put(uint8_t((rateBound >> 7) & 0xFF));
    Put(uint8_t(((rateBound << 1) + 1) & 0xFF));
    if (audioVariant) {
        Put(0x04), Put(0x20), Put(0xFF), Put(0xC0), Put(0xC0), Put(0x20);
    } else {
        // Video: buffer_bound_scale 1 (KiB), 13 bits of size bound.
        Put(0x00), Put(0x21), Put(0xFF), Put(0xE0);
        // The 13-bit bound is split 5 and 8 bits; 46 KiB gives 0xE0 and 0x2E.
        Put(uint8_t(0xE0 | ((videoBoundKiB >> 8) & 0x1F))), Put(uint8_t(videoBoundKiB & 0xFF));
    }
}

void PackBuilder::SystemHeaderMpeg2(uint32_t rateBound, int audioStreams, bool dvd) {
    // A DVD always declares an audio entry and adds two private-stream entries. A DVD header gives
    // 4 entries and length 18; video alone gives 1 entry and length 9.
    const bool audioEntry = audioStreams > 0 || dvd;
    const int entries = 1 + (audioEntry ? 1 : 0) + (dvd ? 2 : 0);
    const int length = 6 + 3 * entries;
    Put(0x00), Put(0x00), Put(0x01), Put(0xBB);
    Put(uint8_t(length >> 8)), Put(uint8_t(length & 0xFF));
    Put(uint8_t(0x80 | ((rateBound >> 15) & 0x7F)));
    Put(uint8_t((rateBound >> 7) & 0xFF));
    Put(uint8_t(((rateBound << 1) + 1) & 0xFF));
    // The audio bound fills the upper six bits, so counts above 63 wrap.
    Put(uint8_t((audioStreams & 0x3F) << 2));
    Put(dvd ? 0x61 : 0x21);
    Put(0xFF);
    // Each entry is a stream id followed by two buffer-bound bytes.
    Put(0xB9), Put(0xE0), Put(0xE8);
    if (audioEntry) Put(0xB8), Put(0xC0), Put(0x20);
    if (dvd) {
        Put(0xBD), Put(0xE0), Put(0x3A);
        Put(0xBF), Put(0xE0), Put(0x02);
    }
}

void PackBuilder::PacketStart(uint8_t streamId) {
    Put(0x00), Put(0x00), Put(0x01), Put(streamId);
    Put(0x00), Put(0x00);
    // The two zero bytes are the length placeholder; pesStart_ marks the first byte it counts, for
    // EndPacket.
    pesStart_ = packPos_;
}

void PackBuilder::PutPStdExtension(PStdBuffer pstd) {
    // PES extension: only the P-STD buffer flag (reserved bits set).
    Put(0x1E);
    // The bits are 01, the scale bit, then the 13-bit size split 5 and 8.
    Put(uint8_t(0x40 | (pstd.scale1024 ? 0x20 : 0) | ((pstd.size >> 8) & 0x1F)));
    Put(uint8_t(pstd.size & 0xFF));
}

void PackBuilder::BeginPacket(MuxStreamType kind, int number, int64_t pts, PStdBuffer pstd) {
    ac3HeaderPos_ = 0;
    switch (kind) {
    case MuxStreamType::MpegAudio:
    case MuxStreamType::Ac3:
        PacketStart(kind == MuxStreamType::Ac3 ? 0xBD : uint8_t(0xC0 + (number & 0x1F)));
        if (mpeg2_) {
            // The header data length is the same with or without a PTS: five stuffing bytes
            // replace the stamp, so every audio header of one kind has one size and payload room
            // can be counted ahead. The stuffing comes after the extension.
            const uint8_t ext = pstd.present ? 0x01 : 0x00;
            const uint8_t len = uint8_t(5 + (pstd.present ? 3 : 0));
            Put(0x81);
            if (pts != 0) {
                Put(uint8_t(0x80 | ext)), Put(len);
                PutStamp(2, pts);
                if (pstd.present) PutPStdExtension(pstd);
            } else {
                Put(ext), Put(len);
                if (pstd.present) PutPStdExtension(pstd);
                Fill(5);
            }
        } else {
            // VCD MPEG audio headers are two bytes longer because of these two leading stuffing
            // bytes.
            if (vcdAudio_ && kind == MuxStreamType::MpegAudio) Put(0xFF), Put(0xFF);
            if (pts != 0) {
                PutStamp(2, pts);
            } else {
                // Four stuffing bytes in place of the time stamp, so the
                // header keeps its size and the pack needs no zero tail.
                Fill(4);
                Put(0x0F);
            }
        }
        if (kind == MuxStreamType::Ac3) {
            // The counts are reset so that a packet without SetAc3Units gets zeros. The three
            // placeholder bytes after the substream number are patched by EndPacket.
            ac3Frames_ = ac3FirstPointer_ = 0;
            Put(uint8_t(0x80 + (number & 0x07)));
            ac3HeaderPos_ = packPos_;
            Put(0x00), Put(0x00), Put(0x00);
        }
        break;
    case MuxStreamType::Padding:
        PacketStart(0xBE);
        // MPEG-2 padding has no header past the length, but MPEG-1 adds this byte, so
        // PaddingMinimum is 7 there and 6 for MPEG-2.
        if (!mpeg2_) Put(0x0F);
        break;
    case MuxStreamType::Pci:
        // PCI and DSI share stream 0xBF and differ by their first payload byte.
        PacketStart(0xBF);
        Put(0x00);
        break;
    case MuxStreamType::Dsi:
        PacketStart(0xBF);
        Put(0x01);
        break;
    default:
        break;
    }
}

void PackBuilder::BeginVideoPacket(int64_t pts, int64_t dts, uint32_t stuffing, PStdBuffer pstd) {
    ac3HeaderPos_ = 0;
    PacketStart(0xE0);
    if (mpeg2_) {
        const uint8_t ext = pstd.present ? 0x01 : 0x00;
        // len always counts ten stamp bytes, and missing stamps become stuffing below. The header
        // is therefore 9 + len bytes: 19 with both stamps and no extension or stuffing.
        const uint8_t len = uint8_t(10 + stuffing + (pstd.present ? 3 : 0));
        Put(0x81);
        if (pts != 0 && dts != 0) {
            Put(uint8_t(0xC0 | ext)), Put(len);
            PutStamp(3, pts);
            PutStamp(1, dts);
        } else if (pts != 0) {
            Put(uint8_t(0x80 | ext)), Put(len);
            PutStamp(2, pts);
        } else {
            Put(ext), Put(len);
        }
        if (pstd.present) PutPStdExtension(pstd);
        if (pts == 0) Fill(10);
        else if (dts == 0) Fill(5);
        Fill(stuffing);
        return;
    }
    // MPEG-1 video headers are always 12 bytes after the length field: two buffer bytes with both
    // stamps, 7 stuffing bytes with a PTS, or 11 stuffing bytes with 0x0F.
    if (pts != 0 && dts != 0) {
        Put(0x60), Put(0x2E);
        PutStamp(3, pts);
        PutStamp(1, dts);
    } else if (pts != 0) {
        Fill(7);
        PutStamp(2, pts);
    } else {
        Fill(11);
        Put(0x0F);
    }
}

void PackBuilder::SetAc3Units(uint32_t frames, uint32_t firstPointer) {
    ac3Frames_ = frames;
    // A pointer means nothing without a frame, so it is forced to 0.
    ac3FirstPointer_ = frames == 0 ? 0 : firstPointer;
}

void PackBuilder::Append(const uint8_t* bytes, uint32_t count) {
    // Payload beyond Room() is dropped silently.
    uint32_t n = count < Room() ? count : Room();
    if (n == 0) return;  // an empty payload may come without a buffer
    std::memcpy(packBuffer_ + packPos_, bytes, n);
    packPos_ += n;
}

void PackBuilder::Fill(uint32_t count) {
    uint32_t n = count < Room() ? count : Room();
    std::memset(packBuffer_ + packPos_, 0xFF, n);
    packPos_ += n;
}

void PackBuilder::EndPacket() {
    // The length counts everything after the length field, header data and payload included.
    uint32_t length = packPos_ - pesStart_;
    PutBe16(packBuffer_ + pesStart_ - 2, length);
    if (ac3HeaderPos_ != 0) {
        // The frame count has one byte, so larger counts saturate at 255.
        packBuffer_[ac3HeaderPos_] = uint8_t(ac3Frames_ > 255 ? 255 : ac3Frames_);
        PutBe16(packBuffer_ + ac3HeaderPos_ + 1, ac3FirstPointer_);
        ac3HeaderPos_ = 0;
    }
}

void PackBuilder::PaddingTo(uint32_t end) {
    if (end > packSize_) end = packSize_;
    // A gap too small for a padding header is left to Finish's zero fill. For MPEG-2 at 2000 with
    // end 2048 there are 6 header bytes and 42 of 0xFF, so the length is 42.
    if (end < packPos_ + PaddingMinimum()) return;
    BeginPacket(MuxStreamType::Padding, 0, 0);
    if (end > packPos_) Fill(end - packPos_);
    EndPacket();
}

const uint8_t* PackBuilder::Finish() {
    // packPos_ returns to 0, and the returned bytes stay valid until the next write.
    if (packPos_ < packSize_) std::memset(packBuffer_ + packPos_, 0, packSize_ - packPos_);
    packPos_ = 0;
    return packBuffer_;
}

}  // namespace kx::engine
