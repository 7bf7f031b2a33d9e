// The capture engine's parts that need no graph: row layouts, snapshots, the
// virtual tuner and the DV transport.
#include <gtest/gtest.h>

#include <vector>

#include "kestro/I_XCAPTURE.h"
#include "neighbours/capture/frame_layout.h"
#include "neighbours/capture/snapshot.h"
#include "neighbours/capture/virtual_devices.h"
#include "testutil.h"

namespace {
using namespace kx::capture;

// Each case gives the row stride and whole-frame size MakeFrameLayout must report: the 18-byte
// RGB24 row of 6 pixels becomes 20, and the YV12 case adds two chroma planes of half width and
// half height, 6 × 4 luma plus 2 × 3 × 2 = 36.
TEST(FrameLayout, StridesAndSizes) {
    struct Case {
        SourcePixelFormat f;
        int w, h, stride;
        size_t bytes;
    } cases[] = {
        {SourcePixelFormat::RGB24, 6, 2, 20, 40},  // 18 bytes padded to 20
        {SourcePixelFormat::RGB24, 640, 480, 1920, 1920 * 480},
        {SourcePixelFormat::RGB32, 6, 2, 24, 48},
        {SourcePixelFormat::YUY2, 6, 2, 12, 24},
        {SourcePixelFormat::YV12, 6, 4, 6, 24 + 2 * 3 * 2},
    };
    for (const Case& c : cases) {
        FrameLayout l;
        ASSERT_TRUE(MakeFrameLayout(c.f, c.w, c.h, &l));
        EXPECT_EQ(l.stride, c.stride) << static_cast<int>(c.f) << " " << c.w;
        EXPECT_EQ(l.bytes, c.bytes) << static_cast<int>(c.f) << " " << c.w;
    }
    // Refused layouts: YV12 with an odd width, a zero width, and a format value outside the ones
    // used above.
    FrameLayout l;
    EXPECT_FALSE(MakeFrameLayout(SourcePixelFormat::YV12, 7, 4, &l));
    EXPECT_FALSE(MakeFrameLayout(SourcePixelFormat::YUY2, 0, 4, &l));
    EXPECT_FALSE(MakeFrameLayout(static_cast<SourcePixelFormat>(9), 8, 4, &l));
}

// Each source byte names its row and column; padding is 0xEE.
std::vector<uint8_t> Padded(int rowBytes, int rows, int stride, uint8_t base) {
    // Prefilling with 0xEE leaves the bytes between rowBytes and stride as marks a repack must not
    // copy; with base 0, row 1 byte 2 holds 18.
    std::vector<uint8_t> v(static_cast<size_t>(stride) * rows, 0xEE);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < rowBytes; ++c) v[r * stride + c] = static_cast<uint8_t>(base + r * 16 + c);
    return v;
}

TEST(FrameLayout, RgbRowsTurnBottomUpAndLosePadding) {
    for (auto [f, bpp] : {std::pair{SourcePixelFormat::RGB24, 3}, std::pair{SourcePixelFormat::RGB32, 4}}) {
        FrameLayout l;
        // Two pixels by four rows: RGB24 rows are 6 bytes laid out with stride 8, RGB32 rows 8
        // bytes, while the source stride of 16 adds padding to drop.
        ASSERT_TRUE(MakeFrameLayout(f, 2, 4, &l));
        auto src = Padded(2 * bpp, 4, 16, 0);
        SourcePlanes p;
        p.data[0] = src.data();
        p.stride[0] = 16;
        // Prefilled with 0x55 so the zero check on padding bytes proves RepackFrame writes them
        // itself.
        std::vector<uint8_t> out(l.bytes, 0x55);
        RepackFrame(p, l, out.data());
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < l.stride; ++c) {
                // Output row r must hold source row 3 − r, so output row 0 starts with byte 48;
                // bytes past the pixels are 0, never the source's 0xEE.
                const uint8_t want = c < 2 * bpp ? static_cast<uint8_t>((3 - r) * 16 + c) : 0;
                EXPECT_EQ(out[r * l.stride + c], want) << bpp << " row " << r << " byte " << c;
            }
    }
}

TEST(FrameLayout, Yuy2AndYv12KeepTheirRowsAndYv12PutsVBeforeU) {
    FrameLayout l;
    // YUY2 at 4 × 2 takes 8 bytes a row, so the 12-byte source stride loses its four padding
    // bytes, and the rows stay top down.
    ASSERT_TRUE(MakeFrameLayout(SourcePixelFormat::YUY2, 4, 2, &l));
    auto src = Padded(8, 2, 12, 0);
    SourcePlanes p;
    p.data[0] = src.data();
    p.stride[0] = 12;
    std::vector<uint8_t> out(l.bytes);
    RepackFrame(p, l, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23}));

    // Luma is 4 × 2 with stride 8; the U and V planes are 2 × 1 with stride 4, marked from 100 and
    // 200 so their order can be told apart: 8 luma bytes, then V, then U.
    ASSERT_TRUE(MakeFrameLayout(SourcePixelFormat::YV12, 4, 2, &l));
    auto y = Padded(4, 2, 8, 0);
    auto u = Padded(2, 1, 4, 100);
    auto v = Padded(2, 1, 4, 200);
    SourcePlanes q;
    q.data[0] = y.data();
    q.data[1] = u.data();
    q.data[2] = v.data();
    q.stride[0] = 8;
    q.stride[1] = q.stride[2] = 4;
    std::vector<uint8_t> out2(l.bytes);
    RepackFrame(q, l, out2.data());
    EXPECT_EQ(out2, (std::vector<uint8_t>{0, 1, 2, 3, 16, 17, 18, 19, 200, 201, 100, 101}));
}

TEST(Snapshot, WritesABottomUp24BitBmp) {
    kx::test::TempDir dir;
    // 3 x 2 BGRx: top row red, bottom row blue; stride with padding.
    std::vector<uint8_t> pic(2 * 16, 0);
    // Pixels are 4 bytes in B, G, R, x order, and the stride of 16 leaves 4 padding bytes after
    // each 12-byte row.
    for (int x = 0; x < 3; ++x) {
        pic[4 * x + 2] = 255;       // top: R
        pic[16 + 4 * x + 0] = 255;  // bottom: B
    }
    const std::string path = dir / "shot.bmp";
    ASSERT_TRUE(WriteBmp24(path, pic.data(), 3, 2, 16));
    const std::string f = kx::test::ReadFile(path);
    // A 54-byte header plus two rows of 3 × 3 = 9 bytes, each padded to 12.
    ASSERT_EQ(f.size(), 54u + 2 * 12);
    // Reads a little-endian 32-bit field at offset o, as BMP headers store them.
    auto u32 = [&](size_t o) {
        return static_cast<uint32_t>(static_cast<uint8_t>(f[o])) | static_cast<uint8_t>(f[o + 1]) << 8 |
               static_cast<uint8_t>(f[o + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(f[o + 3])) << 24;
    };
    EXPECT_EQ(f.substr(0, 2), "BM");
    // Header fields: total file size at 2, pixel data offset at 10, width at 18, height at 22 and
    // bits per pixel at 28.
    EXPECT_EQ(u32(2), f.size());
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(18), 3u);
    EXPECT_EQ(u32(22), 2u);
    EXPECT_EQ(static_cast<uint8_t>(f[28]), 24);
    // First stored row is the bottom (blue), then the top (red).
    EXPECT_EQ(static_cast<uint8_t>(f[54]), 255);
    EXPECT_EQ(static_cast<uint8_t>(f[56]), 0);
    // Offset 54 + 12 is the second stored row, the top one, and + 2 is its red byte.
    EXPECT_EQ(static_cast<uint8_t>(f[54 + 12 + 2]), 255);
    // No half file on failure, and a bad picture is refused.
    EXPECT_FALSE(WriteBmp24(dir / "missing/shot.bmp", pic.data(), 3, 2, 16));
    // A stride of 8 is shorter than the 12 bytes three 4-byte pixels need.
    EXPECT_FALSE(WriteBmp24(dir / "x.bmp", pic.data(), 3, 2, 8));
}

TEST(VirtualTuner, ChannelsInputsAndStations) {
    VirtualTuner t;
    int32_t lo, hi;
    // The aerial band spans channels 2 to 69 and holds seven stations.
    t.ChannelRange(&lo, &hi);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 69);
    int stations = 0;
    for (int ch = lo; ch <= hi; ++ch) stations += t.IsStation(ch);
    EXPECT_EQ(stations, 7);
    EXPECT_FALSE(t.SetChannel(70));
    EXPECT_TRUE(t.SetChannel(2));
    const int32_t a = t.Pattern();
    EXPECT_TRUE(t.SetChannel(4));
    EXPECT_NE(t.Pattern(), a);  // another station, another picture
    EXPECT_TRUE(t.SetChannel(3));
    EXPECT_EQ(t.Pattern(), 1);  // nothing broadcasts: snow
    EXPECT_EQ(t.Label(), "CH 03");
    // Cable raises the top channel to 125 and turns channel 3 into a station.
    t.SetCable(true);
    t.ChannelRange(&lo, &hi);
    EXPECT_EQ(hi, 125);
    EXPECT_TRUE(t.IsStation(3));
    EXPECT_TRUE(t.SetChannel(100));
    t.SetCable(false);
    EXPECT_EQ(t.Channel(), 69);  // clamped into the aerial band
    // Input 3 is refused and has no name; on input 1 the label shows the input instead of the
    // channel.
    EXPECT_FALSE(t.SetInput(3));
    EXPECT_TRUE(t.SetInput(1));
    EXPECT_EQ(t.Label(), "COMPOSITE");
    EXPECT_STREQ(VirtualTuner::InputName(2), "S-Video");
    EXPECT_EQ(VirtualTuner::InputName(3), nullptr);
}

TEST(VirtualTuner, CountriesChooseTheirRateAndStandard) {
    // The country code alone picks the frame rate and the TV standard; the standard for code 33
    // must be a bit in the tuner's supported mask.
    EXPECT_TRUE(CountryUsesNtscRate(1));
    EXPECT_TRUE(CountryUsesNtscRate(81));
    EXPECT_FALSE(CountryUsesNtscRate(86));
    EXPECT_FALSE(CountryUsesNtscRate(44));
    EXPECT_EQ(CountryStandard(1), kx::tvstandard::NTSC_M);
    EXPECT_EQ(CountryStandard(86), kx::tvstandard::PAL_D);
    EXPECT_EQ(CountryStandard(44), kx::tvstandard::PAL_I);
    EXPECT_TRUE(VirtualTuner::SupportedStandards() & CountryStandard(33));
}

TEST(DvTransport, CommandsMoveTheTimeCode) {
    int64_t now = 0;
    // The transport reads time in milliseconds through the injected clock, so advancing now moves
    // it without waiting.
    DvTransport dv([&] { return now; });
    EXPECT_EQ(dv.Mode(), 3);
    now += 5000;
    EXPECT_EQ(dv.Seconds(), 0);  // stopped: no movement
    // Command 1 plays at normal speed: 2500 ms later the position is 2500.
    EXPECT_TRUE(dv.Command(1));
    now += 2500;
    EXPECT_EQ(dv.PositionMs(), 2500);
    // The checks fit ten times speed both ways: 2500 + 1000 × 10 = 12500 ms (12 s) under command
    // 4, then 12500 − 500 × 10 = 7500 under command 5.
    EXPECT_TRUE(dv.Command(4));
    now += 1000;
    EXPECT_EQ(dv.Seconds(), 12);
    EXPECT_TRUE(dv.Command(5));
    now += 500;
    EXPECT_EQ(dv.PositionMs(), 7500);
    now += 5000;  // rewinds past the start: stops there
    EXPECT_EQ(dv.PositionMs(), 0);
    EXPECT_EQ(dv.Mode(), 3);
    // Command 2 is refused in this state and leaves the mode at 3.
    EXPECT_FALSE(dv.Command(2));
    EXPECT_EQ(dv.Mode(), 3);
}

TEST(Overlay, TimeCodeAndLabels) {
    // Time is in 100 ns units and the rate in thousandths of a frame per second: 3661 s gives
    // 01:01:01 and 480 ms at 25 fps is frame 12; a negative time shows as zero.
    EXPECT_EQ(TimeCode(0, 25000), "00:00:00:00");
    EXPECT_EQ(TimeCode((3661LL * 1000 + 480) * 10'000, 25000), "01:01:01:12");
    EXPECT_EQ(TimeCode(-5, 29970), "00:00:00:00");
    std::vector<uint8_t> y(40 * 20, 128);
    // Draws "1" at the top left of a 40 × 20 luma plane with stride 40, as a dark box of value 16
    // with glyph pixels of 235.
    DrawLabel(y.data(), 40, 40, 20, 0, 0, "1", 1);
    EXPECT_EQ(y[0], 16);                 // the box
    EXPECT_EQ(y[1 * 40 + 1 + 2], 235);   // the top of the "1"
    EXPECT_EQ(y[19 * 40 + 39], 128);     // untouched outside
    // A five-character label at (30, 15) runs past the right and bottom edges and must be clipped
    // to the plane.
    DrawLabel(y.data(), 40, 40, 20, 30, 15, "88888", 2);  // clipped, no overrun
}

}  // namespace
