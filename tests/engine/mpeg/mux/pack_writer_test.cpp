// Golden bytes of the pack, system and packet headers. The expected bytes of
// pack headers are built field by field from the systems syntax with a small
// bit writer, independently of the code under test.
#include <gtest/gtest.h>

#include <vector>

#include "engine/mpeg/mux/pack_writer.h"

using namespace kx::engine;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes bits most significant first into whole bytes; bits of an unfinished byte stay in acc_ and
// never reach out.
class Bits {
public:
    void Put(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            // Only bit i of value is taken, so oversized values are cut to count bits: Put(base >>
            // 15, 15) writes bits 15 to 29 of base.
            acc_ = uint8_t((acc_ << 1) | ((value >> i) & 1));
            if (++n_ == 8) out.push_back(acc_), acc_ = 0, n_ = 0;
        }
    }
    Bytes out;

private:
    uint8_t acc_ = 0;
    int n_ = 0;
};

// The 27 MHz SCR splits into a 90 kHz base and a 0–299 extension, for example 12,345 gives base 41
// and extension 45; with markers, the 22-bit rate, reserved bits and a stuffing length of 0 the
// header is 112 bits, that is 14 bytes.
Bytes Mpeg2PackHeader(int64_t scr, uint32_t rate) {
    Bits b;
    b.Put(0x000001BA, 32);
    const uint64_t base = uint64_t(scr / 300), ext = uint64_t(scr % 300);
    b.Put(1, 2), b.Put(base >> 30, 3), b.Put(1, 1), b.Put(base >> 15, 15), b.Put(1, 1), b.Put(base, 15), b.Put(1, 1);
    b.Put(ext, 9), b.Put(1, 1), b.Put(rate, 22), b.Put(3, 2), b.Put(0x1F, 5), b.Put(0, 3);
    return b.out;
}

// MPEG-1 keeps only the 33-bit 90 kHz part, dropping the remainder below 300, and its header is 96
// bits, that is 12 bytes.
Bytes Mpeg1PackHeader(int64_t scr, uint32_t rate) {
    Bits b;
    b.Put(0x000001BA, 32);
    const uint64_t v = uint64_t(scr / 300);
    b.Put(2, 4), b.Put(v >> 30, 3), b.Put(1, 1), b.Put(v >> 15, 15), b.Put(1, 1), b.Put(v, 15), b.Put(1, 1);
    b.Put(1, 1), b.Put(rate, 22), b.Put(1, 1);
    return b.out;
}

// A 5-byte time stamp: a 4-bit prefix, then 33 bits of 90 kHz time split 3/15/15, with a marker
// bit after each piece.
Bytes Stamp(int prefix, int64_t ticks) {
    Bits b;
    const uint64_t v = uint64_t(ticks / 300);
    b.Put(prefix, 4), b.Put(v >> 30, 3), b.Put(1, 1), b.Put(v >> 15, 15), b.Put(1, 1), b.Put(v, 15), b.Put(1, 1);
    return b.out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// n stuffing bytes of 0xFF.
Bytes Ff(int n) { return Bytes(size_t(n), 0xFF); }

// Everything written since the last BeginPack.
Bytes Built(const PackBuilder& b) { return Bytes(b.Data(), b.Data() + b.Pos()); }

}  // namespace

TEST(PackHeaders, Mpeg2MatchesTheSyntaxAndTheKnownBytes) {
    PackBuilder b;
    b.Configure(2048, true, false);
    b.BeginPack(1, 25200);
    EXPECT_EQ(Built(b), (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x03, 0x01, 0x89, 0xC3, 0xF8}));
    // The SCRs probe edge cases: 299 is the largest extension with base 0, 300 carries into the
    // base, the fourth value needs more than 32 bits, and the last is the largest 33-bit base with
    // extension 299.
    for (int64_t scr : {int64_t(0), int64_t(299), int64_t(300), int64_t(27000000) * 3600 * 26 + 12345,
                        (int64_t(1) << 33) * 300 - 1}) {
        // (1 << 22) - 1 is the largest rate the 22-bit field holds.
        for (uint32_t rate : {25200u, 6972u, (1u << 22) - 1}) {
            b.BeginPack(scr, rate);
            EXPECT_EQ(Built(b), Mpeg2PackHeader(scr, rate)) << scr << " " << rate;
        }
    }
}

TEST(PackHeaders, Mpeg1MatchesTheSyntax) {
    PackBuilder b;
    b.Configure(2324, false, true);
    // 360,000 ticks is exactly 1,200 at 90 kHz; 301 checks that the remainder below 300 is
    // dropped.
    for (int64_t scr : {int64_t(1), int64_t(360000), int64_t(27000000) * 3600 * 30 + 301}) {
        for (uint32_t rate : {3528u, 4150u, 12336u}) {
            b.BeginPack(scr, rate);
            EXPECT_EQ(Built(b), Mpeg1PackHeader(scr, rate)) << scr << " " << rate;
        }
    }
}

TEST(SystemHeaders, Mpeg1VideoAndAudioVariants) {
    PackBuilder b;
    b.Configure(2324, false, true);
    b.BeginPack(1, 3528);
    // Offset just past the 12-byte MPEG-1 pack header; each BeginPack restarts at 0, so the same
    // offset holds for the later headers.
    const uint32_t start = b.Pos();
    b.SystemHeaderMpeg1(false, 3528);
    EXPECT_EQ(Bytes(b.Data() + start, b.Data() + b.Pos()),
              (Bytes{0, 0, 1, 0xBB, 0, 9, 0x80, 0x1B, 0x91, 0x00, 0x21, 0xFF, 0xE0, 0xE0, 0x2E}));
    b.BeginPack(1, 3528);
    b.SystemHeaderMpeg1(true, 3528);
    EXPECT_EQ(Bytes(b.Data() + start, b.Data() + b.Pos()),
              (Bytes{0, 0, 1, 0xBB, 0, 9, 0x80, 0x1B, 0x91, 0x04, 0x20, 0xFF, 0xC0, 0xC0, 0x20}));
    // The plain MPEG-1 kind's 2,046 KiB video buffer: 13 bits in KiB.
    b.BeginPack(1, 3528);
    b.SystemHeaderMpeg1(false, 3528, 2046);
    EXPECT_EQ(Bytes(b.Data() + start, b.Data() + b.Pos()),
              (Bytes{0, 0, 1, 0xBB, 0, 9, 0x80, 0x1B, 0x91, 0x00, 0x21, 0xFF, 0xE0, 0xE7, 0xFE}));
}

// The header length grows by three bytes per stream entry: 9 with one entry, 12 with two, 18 with
// four.
TEST(SystemHeaders, Mpeg2LengthFollowsTheEntries) {
    struct Case {
        int audio;
        bool dvd;
        Bytes expected;
    };
    const Case cases[] = {
        {0, false, {0, 0, 1, 0xBB, 0, 9, 0x80, 0xC4, 0xE1, 0x00, 0x21, 0xFF, 0xB9, 0xE0, 0xE8}},
        {1, false, {0, 0, 1, 0xBB, 0, 12, 0x80, 0xC4, 0xE1, 0x04, 0x21, 0xFF, 0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20}},
        // A DVD without audio keeps all four entries; its audio bound is 0.
        {0, true, {0, 0, 1, 0xBB, 0, 18, 0x80, 0xC4, 0xE1, 0x00, 0x61, 0xFF, 0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD,
                   0xE0, 0x3A, 0xBF, 0xE0, 0x02}},
    };
    PackBuilder b;
    b.Configure(2048, true, false);
    for (const auto& c : cases) {
        b.BeginPack(1, 25200);
        b.SystemHeaderMpeg2(25200, c.audio, c.dvd);
        // Byte 14 is where the system header begins, right after the MPEG-2 pack header.
        EXPECT_EQ(Bytes(b.Data() + 14, b.Data() + b.Pos()), c.expected);
    }
}

TEST(PacketHeaders, Mpeg2Video) {
    // The PTS lies 2,100 ticks at 27 MHz, that is 7 ticks at 90 kHz, after the DTS.
    const int64_t pts = 27000000LL * 5 + 300 * 7, dts = 27000000LL * 5;
    PackBuilder b;
    b.Configure(2048, true, false);
    // Returns the packet header alone, starting after the 14-byte pack header.
    auto video = [&](int64_t p, int64_t d, uint32_t stuffing, PStdBuffer pstd) {
        b.BeginPack(1, 25200);
        b.BeginVideoPacket(p, d, stuffing, pstd);
        b.EndPacket();
        return Bytes(b.Data() + 14, b.Data() + b.Pos());
    };
    // Lengths count the bytes after the length field.
    EXPECT_EQ(video(pts, dts, 0, {}), Cat({{0, 0, 1, 0xE0, 0, 13, 0x81, 0xC0, 10}, Stamp(3, pts), Stamp(1, dts)}));
    // Header data stays 10 + 2 = 12 bytes: 5 PTS bytes, then the 5 bytes a DTS would take plus the
    // 2 stuffing bytes asked for, 7 0xFF in all.
    EXPECT_EQ(video(pts, 0, 2, {}), Cat({{0, 0, 1, 0xE0, 0, 15, 0x81, 0x80, 12}, Stamp(2, pts), Ff(7)}));
    // With no time stamps the 10 header data bytes become stuffing, so the header length does not
    // change.
    EXPECT_EQ(video(0, 0, 0, {}), Cat({{0, 0, 1, 0xE0, 0, 13, 0x81, 0x00, 10}, Ff(10)}));
    // The first packet of a stream announces its buffer: 232 x 1,024 bytes.
    EXPECT_EQ(video(pts, dts, 0, PStdBuffer{true, true, 232}),
              Cat({{0, 0, 1, 0xE0, 0, 16, 0x81, 0xC1, 13}, Stamp(3, pts), Stamp(1, dts), {0x1E, 0x60, 0xE8}}));
}

// Each MPEG-1 video packet header is 18 bytes, 6 fixed plus 12 more, whatever the time stamps.
TEST(PacketHeaders, Mpeg1VideoKeepsEighteenBytes) {
    const int64_t pts = 27000000LL * 2 + 600, dts = 27000000LL * 2;
    PackBuilder b;
    b.Configure(2324, false, true);
    auto video = [&](int64_t p, int64_t d) {
        b.BeginPack(1, 3528);
        b.BeginVideoPacket(p, d, 0);
        b.EndPacket();
        return Bytes(b.Data() + 12, b.Data() + b.Pos());
    };
    EXPECT_EQ(video(pts, dts), Cat({{0, 0, 1, 0xE0, 0, 12, 0x60, 0x2E}, Stamp(3, pts), Stamp(1, dts)}));
    // A missing DTS becomes 7 stuffing bytes in front of the PTS.
    EXPECT_EQ(video(pts, 0), Cat({{0, 0, 1, 0xE0, 0, 12}, Ff(7), Stamp(2, pts)}));
    // With no stamps: 11 stuffing bytes and the single byte that marks no time stamp.
    EXPECT_EQ(video(0, 0), Cat({{0, 0, 1, 0xE0, 0, 12}, Ff(11), {0x0F}}));
}

TEST(PacketHeaders, AudioByTypeWithAndWithoutTimeStamp) {
    const int64_t pts = 27000000LL * 3 + 900;
    struct Case {
        uint32_t packSize;
        bool mpeg2, vcd;
        int64_t pts;
        PStdBuffer pstd;
        Bytes expected;  // after the pack header, packet ended at once
    };
    const Case cases[] = {
        {2048, true, false, pts, {}, Cat({{0, 0, 1, 0xC1, 0, 8, 0x81, 0x80, 5}, Stamp(2, pts)})},
        {2048, true, false, 0, {}, Cat({{0, 0, 1, 0xC1, 0, 8, 0x81, 0x00, 5}, Ff(5)})},
        {2048, true, false, pts, PStdBuffer{true, false, 32},
         Cat({{0, 0, 1, 0xC1, 0, 11, 0x81, 0x81, 8}, Stamp(2, pts), {0x1E, 0x40, 0x20}})},
        // Plain MPEG-1: stuffing instead of the missing time stamp, no zero tail.
        {2048, false, false, pts, {}, Cat({{0, 0, 1, 0xC1, 0, 5}, Stamp(2, pts)})},
        {2048, false, false, 0, {}, Cat({{0, 0, 1, 0xC1, 0, 5}, Ff(4), {0x0F}})},
        // VCD: two stuffing bytes first.
        {2324, false, true, pts, {}, Cat({{0, 0, 1, 0xC1, 0, 7, 0xFF, 0xFF}, Stamp(2, pts)})},
        {2324, false, true, 0, {}, Cat({{0, 0, 1, 0xC1, 0, 7}, Ff(6), {0x0F}})},
    };
    for (const auto& c : cases) {
        PackBuilder b;
        b.Configure(c.packSize, c.mpeg2, c.vcd);
        b.BeginPack(1, 3528);
        const uint32_t start = b.Pos();
        // Stream index 1 gives stream id 0xC1.
        b.BeginPacket(MuxStreamType::MpegAudio, 1, c.pts, c.pstd);
        b.EndPacket();
        EXPECT_EQ(Bytes(b.Data() + start, b.Data() + b.Pos()), c.expected) << c.mpeg2 << c.vcd << c.pts;
    }
}

// An AC-3 packet carries 4 bytes after its header: 0x80 plus the stream index, the frame count,
// and a two-byte pointer.
TEST(PacketHeaders, Ac3HeaderCarriesTheFramesItIsGiven) {
    PackBuilder b;
    b.Configure(2048, true, false);
    auto ac3 = [&](const Bytes& payload, uint32_t frames, uint32_t pointer) {
        b.BeginPack(1, 25200);
        b.BeginPacket(MuxStreamType::Ac3, 0, 0, {});
        // The count and pointer written are the ones given here; the payload is not scanned for
        // sync words.
        b.SetAc3Units(frames, pointer);
        b.Append(payload.data(), uint32_t(payload.size()));
        b.EndPacket();
        return Bytes(b.Data() + 14, b.Data() + b.Pos());
    };
    // No frame starts here: count 0, pointer 0, whatever the caller's pointer.
    EXPECT_EQ(ac3({1, 2, 3}, 0, 7), Cat({{0, 0, 1, 0xBD, 0, 15, 0x81, 0x00, 5}, Ff(5), {0x80, 0, 0, 0, 1, 2, 3}}));
    // Sync words inside frame data are data: only the frames given count.
    const Bytes out = ac3({9, 9, 0x0B, 0x77, 5, 0x0B, 0x77}, 1, 3);
    EXPECT_EQ(Bytes(out.begin() + 14, out.begin() + 18), (Bytes{0x80, 1, 0, 3}));
    // A pointer beyond one byte, and a new packet starts from nothing.
    const Bytes wide = ac3({}, 2, 0x123);
    EXPECT_EQ(Bytes(wide.begin() + 14, wide.begin() + 18), (Bytes{0x80, 2, 0x01, 0x23}));
    b.BeginPack(1, 25200);
    b.BeginPacket(MuxStreamType::Ac3, 1, 0, {});
    b.EndPacket();
    // Offset 28 is the 14-byte pack header, the 9-byte packet header and 5 stuffing bytes; index 1
    // gives 0x81, and the count and pointer are 0 again, not taken from the previous packet.
    EXPECT_EQ(Bytes(b.Data() + 28, b.Data() + 32), (Bytes{0x81, 0, 0, 0}));
}

// PaddingTo writes one padding packet ending exactly at the given position: 12 + 6 + 2,286 =
// 2,304, and Finish fills the 20 bytes after it with zeros.
TEST(PacketHeaders, PaddingFillsToTheGivenEnd) {
    PackBuilder b;
    b.Configure(2324, false, true);
    b.BeginPack(1, 3528);
    b.PaddingTo(2324 - 20);
    EXPECT_EQ(b.Pos(), 2304u);
    const uint8_t* p = b.Data() + 12;
    EXPECT_EQ(Bytes(p, p + 7), (Bytes{0, 0, 1, 0xBE, 0x08, 0xEE, 0x0F}));  // 2,304 - 18 bytes follow
    const uint8_t* pack = b.Finish();
    for (int i = 2304; i < 2324; ++i) EXPECT_EQ(pack[i], 0);
    b.Configure(2048, true, false);
    b.BeginPack(1, 25200);
    b.PaddingTo(2048);
    // For MPEG-2 the padding packet runs to the 2,048-byte pack end: 14 + 6 + 2,028 bytes.
    EXPECT_EQ(Bytes(b.Data() + 14, b.Data() + 20), (Bytes{0, 0, 1, 0xBE, 0x07, 0xEC}));
    EXPECT_EQ(b.Room(), 0u);
}

// Append stops at the pack size and drops the rest of the 4,000 bytes, and Fill cannot write past
// the pack end either.
TEST(PacketHeaders, AppendAndFillStopAtThePackEnd) {
    PackBuilder b;
    b.Configure(2048, true, false);
    b.BeginPack(1, 25200);
    Bytes big(4000, 0x42);
    b.Append(big.data(), uint32_t(big.size()));
    EXPECT_EQ(b.Pos(), 2048u);
    b.Fill(10);
    EXPECT_EQ(b.Pos(), 2048u);
}
