/*
 * Tests the format converter: which steps and scaler SetVideoFormat chooses and what it writes
 * back into the caller's block, which formats it refuses, how letterbox bands, crop, flip and
 * overlay appear in the YV12 output, that the source frame is only read, and the sound path. Each
 * fixture test takes the instance from QxSharedFactory and releases it in TearDown. Format,
 * SourceBytes, GuardedFrame and Bitmap build inputs, and Scenarios lists the formats that
 * ReadOnlySourceAndConvertIntoGiveTheSameBytes runs through both ConvertVideo and
 * ConvertVideoInto. In the converter's own buffer, luma comes first, then V, then U.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/converter/format_converter.h"
#include "engine/cpu_level.h"
#include "kestro/ids.h"

namespace {
using namespace kx::engine;
using Flags = CFormatConverter::VideoFlags;
using Kind = CFormatConverter::ScalerKind;

// The band percentage defaults to 100; a negative stride means a packed pitch of width times the
// bytes per pixel looked up by the enum's value, so a 640-wide source at 3 bytes per pixel gets
// 1920.
VideoFormat Format(SourcePixelFormat pf, int sw, int sh, int dw, int dh, int adjust = 100, int stride = -1) {
    static const int bpp[] = {3, 4, 2, 1};
    VideoFormat f{};
    f.sourceWidth = sw;
    f.sourceHeight = sh;
    f.pixelFormat = pf;
    f.sourceStride = stride >= 0 ? stride : sw * bpp[static_cast<int>(pf)];
    f.destWidth = dw;
    f.destHeight = dh;
    f.adjustHeight = adjust;
    return f;
}

// YV12 adds two quarter-size chroma planes (× 3/2) to the luma; the packed formats are a single
// plane.
size_t SourceBytes(const VideoFormat& f) {
    return f.pixelFormat == SourcePixelFormat::YV12 ? static_cast<size_t>(f.sourceStride) * f.sourceHeight * 3 / 2
                                                    : static_cast<size_t>(f.sourceStride) * f.sourceHeight;
}

// A frame that ends on a page border, followed by an inaccessible page, and
// read-only once filled: a write into it or a read past its end is fatal.
class GuardedFrame {
public:
    // Maps the data pages plus one guard page, places the frame so its last byte sits just before
    // the guard page, fills it, then makes the data read-only; with 4096-byte pages, 622080 bytes
    // take 152 pages and start 512 bytes into the mapping.
    explicit GuardedFrame(size_t bytes) : bytes_(bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        dataPages_ = (bytes + page_ - 1) / page_;
        map_ = static_cast<uint8_t*>(
            mmap(nullptr, (dataPages_ + 1) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(map_, MAP_FAILED);
        EXPECT_EQ(mprotect(map_ + dataPages_ * page_, page_, PROT_NONE), 0);
        data_ = map_ + dataPages_ * page_ - bytes;
        uint32_t x = 12345;
        for (size_t i = 0; i < bytes; ++i) {
            // A linear congruential sequence gives reproducible bytes that vary, so a copied or
            // shifted region shows up, which a flat fill would hide.
            x = x * 1103515245u + 12345u;
            data_[i] = static_cast<uint8_t>(x >> 16);
        }
        // The copy is taken before the pages are made read-only, so Unchanged can compare against
        // it after conversion.
        copy_.assign(data_, data_ + bytes);
        EXPECT_EQ(mprotect(map_, dataPages_ * page_, PROT_READ), 0);
    }
    ~GuardedFrame() { munmap(map_, (dataPages_ + 1) * page_); }
    const uint8_t* data() const { return data_; }
    bool Unchanged() const { return std::memcmp(data_, copy_.data(), bytes_) == 0; }

private:
    size_t bytes_, page_ = 0, dataPages_ = 0;
    uint8_t* map_ = nullptr;
    uint8_t* data_ = nullptr;
    std::vector<uint8_t> copy_;
};

// A packed 24-bit bitmap of w x h, all pixels the given grey.
std::vector<uint8_t> Bitmap(int w, int h, uint8_t grey) {
    // Rows are rounded up to a multiple of 4 bytes: width 2 gives 6 bytes padded to 8, and width
    // 100 gives exactly 300.
    size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    std::vector<uint8_t> b(40 + row * h, grey);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(w));
    put32(8, static_cast<uint32_t>(h));
    uint16_t planes = 1, bits = 24;
    std::memcpy(&b[12], &planes, 2);
    std::memcpy(&b[14], &bits, 2);
    put32(16, 0);
    // The vector was filled with the grey value, so the header's remaining fields are zeroed here.
    for (size_t i = 20; i < 40; ++i) b[i] = 0;
    return b;
}

class Converter : public ::testing::Test {
protected:
    void SetUp() override {
        // Takes a reference to the shared instance, which TearDown releases.
        I_QXUNKNOWN* u = QxSharedFactory<CFormatConverter>();
        ASSERT_NE(u, nullptr);
        conv = static_cast<CFormatConverter*>(u);
    }
    void TearDown() override {
        if (conv) conv->Release();
    }
    CFormatConverter* conv = nullptr;
};

TEST_F(Converter, FlagMatrix) {
    constexpr auto RGB24 = SourcePixelFormat::RGB24, YUY2 = SourcePixelFormat::YUY2,
                   YV12 = SourcePixelFormat::YV12, RGB32 = SourcePixelFormat::RGB32;
    struct Case {
        const char* name;
        VideoFormat f;
        Flags flags;
        Kind scaler;
        int band, topRows;
    };
    // Copies a format, lets the lambda edit the copy and returns it, so a case can change one
    // field inline.
    auto with = [](VideoFormat f, auto change) {
        change(f);
        return f;
    };
    // band and topRows are the expected rows of the picture band and of the black rows above it.
    // When resizing, in this table any shrink picks Sinc and enlargement in both directions picks
    // Bilinear. Examples: 75% of 576 is 432, with (576 − 432) / 2 = 72 rows above; 98% of 586 is
    // about 574 but 572 is expected, with 7 margin rows cut to 6; 290 rows at 100% give 288, and
    // the single leftover row is dropped so the top stays 0.
    const Case cases[] = {
        {"YV12 same size", Format(YV12, 720, 576, 720, 576), {}, Kind::None, 576, 0},
        {"adjust 0 is 100", Format(YV12, 720, 576, 720, 576, 0), {}, Kind::None, 576, 0},
        {"YV12 other pitch", Format(YV12, 720, 576, 720, 576, 100, 768), {.repack = true}, Kind::None, 576, 0},
        {"YV12 other pitch, scaled", Format(YV12, 352, 288, 720, 576, 100, 384), {.resize = true}, Kind::Bilinear, 576, 0},
        {"VCD shrink", Format(YV12, 720, 576, 352, 288), {.resize = true}, Kind::Sinc, 288, 0},
        {"DV", with(Format(YUY2, 720, 576, 720, 576), [](auto& f) { f.blur = 1; }),
         {.colour = true, .soften = true}, Kind::None, 576, 0},
        {"webcam letterbox 75%", Format(RGB24, 640, 480, 720, 576, 75), {.resize = true, .colour = true}, Kind::Sinc, 432, 72},
        {"82% gives 472", Format(RGB32, 720, 472, 720, 576, 82), {.colour = true}, Kind::None, 472, 52},
        {"band as tall as the source", Format(YV12, 720, 432, 720, 576, 75), {}, Kind::None, 432, 72},
        {"enlarge into a band", Format(YV12, 352, 240, 720, 576, 75), {.resize = true}, Kind::Bilinear, 432, 72},
        {"odd sizes round down", Format(YV12, 721, 577, 720, 577, 100, 722), {.repack = true}, Kind::None, 576, 0},
        {"top band rows stay even", Format(YV12, 720, 288, 720, 290), {}, Kind::None, 288, 0},
        {"odd half margin: 7 rows become 6", Format(YV12, 352, 288, 720, 586, 98), {.resize = true}, Kind::Bilinear, 572, 6},
        {"crop, same size", with(Format(YV12, 720, 576, 720, 576), [](auto& f) { f.clipLeft = 8; f.clipTop = 16; f.clipRight = 712; f.clipBottom = 560; }),
         {.crop = true}, Kind::None, 576, 0},
        {"crop needs right and bottom", with(Format(YV12, 720, 576, 720, 576), [](auto& f) { f.clipLeft = 8; f.clipRight = 712; }),
         {}, Kind::None, 576, 0},
        {"empty crop is no crop", with(Format(YV12, 720, 576, 720, 576), [](auto& f) { f.clipLeft = 400; f.clipTop = 8; f.clipRight = 300; f.clipBottom = 100; }),
         {}, Kind::None, 576, 0},
        {"crop wholly outside is no crop", with(Format(YV12, 720, 576, 720, 576), [](auto& f) { f.clipLeft = 800; f.clipTop = 8; f.clipRight = 900; f.clipBottom = 100; }),
         {}, Kind::None, 576, 0},
        {"crop scaled to the output", with(Format(YV12, 720, 576, 352, 288), [](auto& f) { f.clipLeft = 180; f.clipTop = 144; f.clipRight = 540; f.clipBottom = 432; }),
         {.resize = true, .crop = true}, Kind::Sinc, 288, 0},
        {"small crop enlarged", with(Format(YV12, 720, 576, 352, 288), [](auto& f) { f.clipLeft = 180; f.clipTop = 144; f.clipRight = 360; f.clipBottom = 288; }),
         {.resize = true, .crop = true}, Kind::Bilinear, 288, 0},
        {"flip and soften", with(Format(YUY2, 640, 480, 640, 480), [](auto& f) { f.overTurn = 1; f.blur = 1; }),
         {.colour = true, .soften = true, .flip = true}, Kind::None, 480, 0},
    };
    for (const auto& c : cases) {
        VideoFormat f = c.f;
        ASSERT_TRUE(conv->SetVideoFormat(&f)) << c.name;
        const Flags& got = conv->Flags();
        EXPECT_EQ(got.resize, c.flags.resize) << c.name;
        EXPECT_EQ(got.colour, c.flags.colour) << c.name;
        EXPECT_EQ(got.crop, c.flags.crop) << c.name;
        EXPECT_EQ(got.soften, c.flags.soften) << c.name;
        EXPECT_EQ(got.repack, c.flags.repack) << c.name;
        EXPECT_EQ(got.flip, c.flags.flip) << c.name;
        EXPECT_EQ(conv->Scaler(), c.scaler) << c.name;
        // The caller's block gets the even sizes and the band in rows.
        EXPECT_EQ(f.adjustHeight, c.band) << c.name;
        EXPECT_EQ(f.sourceWidth % 2 + f.sourceHeight % 2 + f.destWidth % 2 + f.destHeight % 2, 0) << c.name;
        // Band offsets are in luma bytes: for the webcam case, 72 × 720 = 51840 bytes come before
        // the band, and the lower band starts at (72 + 432) × 720 = 362880.
        EXPECT_EQ(conv->BandTopSize(), static_cast<uint32_t>(c.topRows * f.destWidth)) << c.name;
        EXPECT_EQ(conv->BandBottomStart(), static_cast<uint32_t>((c.topRows + c.band) * f.destWidth)) << c.name;
        size_t w = std::max(f.destWidth, f.sourceWidth), h = std::max(f.destHeight, f.sourceHeight);
        // The work frame holds the larger of source and output in each direction as YV12, plus one
        // row of width w; for 352 × 240 into 720 × 576 that is 720 × 576 × 3 / 2 + 720 = 622800.
        EXPECT_EQ(conv->WorkFrameBytes(), w * h * 3 / 2 + w) << c.name;
        conv->Reset();
    }
}

TEST_F(Converter, CropRectangleIsClampedToTheSource) {
    VideoFormat f = Format(SourcePixelFormat::YV12, 720, 576, 352, 288);
    f.clipLeft = -20;
    f.clipTop = 33;
    f.clipRight = 5000;
    f.clipBottom = 401;
    ASSERT_TRUE(conv->SetVideoFormat(&f));
    EXPECT_TRUE(conv->Flags().crop);
    // Left and right are clamped to 0 and 720, top rounds down to 32 and bottom rounds up to 402,
    // so the rectangle stays inside the source on even rows.
    EXPECT_EQ(conv->CropLeft(), 0);
    EXPECT_EQ(conv->CropTop(), 32);  // even, so chroma cuts at the same place
    EXPECT_EQ(conv->CropRight(), 720);
    EXPECT_EQ(conv->CropBottom(), 402);
}

TEST_F(Converter, RefusesFormatsItCannotConvert) {
    struct Case {
        const char* name;
        VideoFormat f;
    };
    auto with = [](VideoFormat f, auto change) {
        change(f);
        return f;
    };
    const VideoFormat good = Format(SourcePixelFormat::YV12, 720, 576, 720, 576);
    const Case cases[] = {
        {"no source width", with(good, [](auto& f) { f.sourceWidth = 0; })},
        {"source width 1 rounds to 0", with(good, [](auto& f) { f.sourceWidth = 1; })},
        {"no source height", with(good, [](auto& f) { f.sourceHeight = 0; })},
        {"negative height", with(good, [](auto& f) { f.sourceHeight = -576; })},
        {"no output width", with(good, [](auto& f) { f.destWidth = 0; })},
        {"no output height", with(good, [](auto& f) { f.destHeight = 0; })},
        {"output width not in groups of 16", with(good, [](auto& f) { f.destWidth = 712; })},
        {"output height below 4", with(good, [](auto& f) { f.destHeight = 2; })},
        {"band rounds to nothing", with(good, [](auto& f) { f.destHeight = 6; f.adjustHeight = 50; })},
        {"unknown pixel format", with(good, [](auto& f) { f.pixelFormat = static_cast<SourcePixelFormat>(4); })},
        {"negative pixel format", with(good, [](auto& f) { f.pixelFormat = static_cast<SourcePixelFormat>(-1); })},
        {"pitch shorter than a row", Format(SourcePixelFormat::RGB24, 640, 480, 720, 576, 100, 1280)},
        {"odd YV12 pitch", Format(SourcePixelFormat::YV12, 720, 576, 720, 576, 100, 721)},
        {"band above 100%", with(good, [](auto& f) { f.adjustHeight = 101; })},
        {"huge", Format(SourcePixelFormat::YV12, 100000, 576, 720, 576)},
    };
    for (const auto& c : cases) {
        VideoFormat f = c.f;
        EXPECT_FALSE(conv->SetVideoFormat(&f)) << c.name;
        // A refused format leaves the caller's block exactly as given, whereas an accepted one is
        // rewritten.
        EXPECT_EQ(std::memcmp(&f, &c.f, sizeof f), 0) << c.name << ": the block must stay untouched";
        EXPECT_FALSE(conv->VideoReady()) << c.name;
        uint8_t frame[64] = {};
        conv->ConvertVideo(frame);  // no format: nothing happens
        EXPECT_EQ(conv->GetVideo(), nullptr) << c.name;
    }
    EXPECT_FALSE(conv->SetVideoFormat(nullptr));
    EXPECT_FALSE(conv->SetAudioFormat(nullptr));
}

TEST_F(Converter, LetterboxBandsAreBlackAroundThePicture) {
    VideoFormat f = Format(SourcePixelFormat::RGB24, 640, 480, 720, 576, 75);
    ASSERT_TRUE(conv->SetVideoFormat(&f));
    std::vector<uint8_t> rgb(640 * 480 * 3);
    // With blue 220, green 60 and red 40 the picture is mostly blue, so U ends up well above 128.
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 220, rgb[i + 1] = 60, rgb[i + 2] = 40;  // B, G, R
    conv->ConvertVideo(rgb.data());
    const uint8_t* y = conv->GetVideo();
    ASSERT_NE(y, nullptr);
    // V follows the luma plane and U follows V, each a quarter of the luma size.
    const uint8_t* v = y + 720 * 576;
    const uint8_t* u = y + 720 * 576 * 5 / 4;
    auto row = [&](const uint8_t* plane, int pitch, int r) { return std::vector<uint8_t>(plane + r * pitch, plane + (r + 1) * pitch); };
    // With 72 band rows above a 432-row picture, rows 0–71 and 504–575 are band: luma 0 there, and
    // chroma 128 in rows 0–35 and 252–287 of the half-height chroma planes.
    for (int r : {0, 71, 504, 575}) EXPECT_EQ(row(y, 720, r), std::vector<uint8_t>(720, 0)) << r;
    for (int r : {72, 300, 503})
        for (uint8_t px : row(y, 720, r)) ASSERT_GE(px, 50) << r;
    for (int r : {0, 35, 252, 287}) {
        EXPECT_EQ(row(u, 360, r), std::vector<uint8_t>(360, 128)) << r;
        EXPECT_EQ(row(v, 360, r), std::vector<uint8_t>(360, 128)) << r;
    }
    for (int r : {36, 251})
        for (uint8_t px : row(u, 360, r)) ASSERT_GT(px, 140) << r;  // blue picture
    ConstFramePlanes p;
    conv->GetPlanes(&p);
    // GetPlanes reports the same three pointers that the single buffer gives.
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.u, u);
    EXPECT_EQ(p.v, v);
}

TEST_F(Converter, RgbComesOutUprightUnlessTurned) {
    // A bottom-up bitmap: its last row in memory is the picture's top, white.
    std::vector<uint8_t> rgb(64 * 16 * 3, 0);
    // Rows are 64 × 3 = 192 bytes, and only row 15, the last one in memory, is white.
    std::memset(&rgb[15 * 64 * 3], 255, 64 * 3);
    for (int turn : {0, 1}) {
        VideoFormat f = Format(SourcePixelFormat::RGB24, 64, 16, 64, 16);
        f.overTurn = turn;
        ASSERT_TRUE(conv->SetVideoFormat(&f));
        conv->ConvertVideo(rgb.data());
        const uint8_t* y = conv->GetVideo();
        // Upright output puts the white row first and overTurn puts it last; full white becomes
        // luma 235 and black becomes 16.
        EXPECT_EQ(y[turn ? 15 * 64 : 0], 235) << turn;
        EXPECT_EQ(y[turn ? 0 : 15 * 64], 16) << turn;
        conv->Reset();
    }
}

TEST_F(Converter, CropWithoutResizingBlacksOutTheOutside) {
    VideoFormat f = Format(SourcePixelFormat::YV12, 64, 32, 64, 32);
    f.clipLeft = 8;
    f.clipTop = 4;
    f.clipRight = 48;
    f.clipBottom = 20;
    ASSERT_TRUE(conv->SetVideoFormat(&f));
    std::vector<uint8_t> src(64 * 32 * 3 / 2, 77);
    conv->ConvertVideo(src.data());
    ConstFramePlanes p;
    conv->GetPlanes(&p);
    // Luma in columns 8–47 of rows 4–19 keeps the value 77, and everything outside is 0.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c) {
            bool inside = r >= 4 && r < 20 && c >= 8 && c < 48;
            ASSERT_EQ(p.y[r * 64 + c], inside ? 77 : 0) << r << "," << c;
        }
    // Chroma is half size in both directions, so its rectangle is columns 4–23 of rows 2–9, with
    // 128 outside.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c) {
            bool inside = r >= 2 && r < 10 && c >= 4 && c < 24;
            ASSERT_EQ(p.u[r * 32 + c], inside ? 77 : 128);
            ASSERT_EQ(p.v[r * 32 + c], inside ? 77 : 128);
        }
    EXPECT_EQ(src, std::vector<uint8_t>(src.size(), 77)) << "the caller's frame is never written";
}

TEST_F(Converter, CropWithResizingFillsTheOutputWithTheRectangle) {
    // Inside the rectangle 200 (chroma 90), outside 0 (chroma 250): no outside
    // value may reach the output, whichever scaler runs. The sinc taps are
    // truncated one by one, so a flat area may come out a few units darker; a
    // leaked outside pixel would move it by tens.
    std::vector<uint8_t> src(720 * 576 * 3 / 2);
    // Luma is 200 only inside the crop rectangle; the chroma loop below does the same at half size
    // with 90 and 250.
    for (int r = 0; r < 576; ++r)
        for (int c = 0; c < 720; ++c) src[r * 720 + c] = (r >= 144 && r < 432 && c >= 180 && c < 540) ? 200 : 0;
    for (int r = 0; r < 288; ++r)
        for (int c = 0; c < 360; ++c) {
            uint8_t v = (r >= 72 && r < 216 && c >= 90 && c < 270) ? 90 : 250;
            src[720 * 576 + r * 360 + c] = src[720 * 576 * 5 / 4 + r * 360 + c] = v;
        }
    // 352 × 576 narrows the 360-wide crop and must pick Sinc, while 720 × 480 enlarges it both
    // ways and must pick Bilinear.
    for (auto [dw, dh] : {std::pair{352, 576}, {720, 480}}) {  // 360 x 288 by sinc, or enlarged by bilinear
        VideoFormat f = Format(SourcePixelFormat::YV12, 720, 576, dw, dh);
        f.clipLeft = 180;
        f.clipTop = 144;
        f.clipRight = 540;
        f.clipBottom = 432;
        ASSERT_TRUE(conv->SetVideoFormat(&f));
        EXPECT_EQ(conv->Scaler(), dw == 352 ? Kind::Sinc : Kind::Bilinear);
        conv->ConvertVideo(src.data());
        ConstFramePlanes p;
        conv->GetPlanes(&p);
        // The expected 197 and 87 sit a few units below 200 and 90; a tolerance of 5 covers tap
        // truncation but not a pulled-in outside value.
        for (int i = 0; i < dw * dh; ++i) ASSERT_NEAR(p.y[i], 197, 5) << dw << " at " << i;
        for (int i = 0; i < dw * dh / 4; ++i) {
            ASSERT_NEAR(p.u[i], 87, 5) << dw << " at " << i;
            ASSERT_NEAR(p.v[i], 87, 5) << dw << " at " << i;
        }
        conv->Reset();
    }
}

TEST_F(Converter, ABandAsTallAsTheSourceIsCopiedBetweenTheBands) {
    // 75% of 32 rows is 24, the source height, so the picture is copied unscaled with (32 − 24) /
    // 2 = 4 band rows above and below.
    VideoFormat f = Format(SourcePixelFormat::YV12, 64, 24, 64, 32, 75);
    ASSERT_TRUE(conv->SetVideoFormat(&f));
    ASSERT_FALSE(conv->Flags().resize);
    std::vector<uint8_t> src(64 * 24 * 3 / 2);
    // i × 7 + 1 gives neighbouring bytes different values, so a shifted copy would not match.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
    conv->ConvertVideo(src.data());
    ConstFramePlanes p;
    conv->GetPlanes(&p);
    // Bands of 4 rows above and below; chroma 2 rows.
    EXPECT_EQ(std::memcmp(p.y + 4 * 64, src.data(), 64 * 24), 0);
    // The source's V plane follows its luma and its U plane follows V, matching the output's
    // order.
    EXPECT_EQ(std::memcmp(p.v + 2 * 32, src.data() + 64 * 24, 32 * 12), 0);
    EXPECT_EQ(std::memcmp(p.u + 2 * 32, src.data() + 64 * 24 * 5 / 4, 32 * 12), 0);
    // These are the first and last bytes of the top band (0 and 255) and of the bottom band (1792
    // and 2047).
    for (int i : {0, 64 * 4 - 1, 64 * 28, 64 * 32 - 1}) EXPECT_EQ(p.y[i], 0) << i;
    for (int i : {0, 32 * 2 - 1, 32 * 14, 32 * 16 - 1}) EXPECT_EQ(p.u[i], 128) << i;
}

TEST_F(Converter, ANothingToDoFrameIsTheCallersOwn) {
    VideoFormat f = Format(SourcePixelFormat::YV12, 64, 16, 64, 16);
    ASSERT_TRUE(conv->SetVideoFormat(&f));
    std::vector<uint8_t> src(64 * 16 * 3 / 2, 9);
    conv->ConvertVideo(src.data());
    // With no step needed, the converter hands back the caller's buffer itself, so its planes sit
    // at the source's V and U offsets.
    EXPECT_EQ(conv->GetVideo(), src.data());
    ConstFramePlanes p;
    conv->GetPlanes(&p);
    EXPECT_EQ(p.v, src.data() + 64 * 16);
    EXPECT_EQ(p.u, src.data() + 64 * 16 * 5 / 4);
}

// A format, together with whether an overlay image is set while it runs.
struct Scenario {
    const char* name;
    VideoFormat f;
    bool overlay;
};

std::vector<Scenario> Scenarios() {
    using P = SourcePixelFormat;
    auto with = [](VideoFormat f, auto change) {
        change(f);
        return f;
    };
    // Each entry takes a different path: same-size steps alone, other pitches, scaling both ways,
    // crops, a band copy, YUY2 and RGB sources, tiny frames, and an RGB32 pitch of 1312, wider
    // than 320 × 4 = 1280.
    return {
        {"YV12 same size soften", with(Format(P::YV12, 720, 576, 720, 576), [](auto& f) { f.blur = 1; }), false},
        {"YV12 same size flip", with(Format(P::YV12, 720, 576, 720, 576), [](auto& f) { f.overTurn = 1; }), false},
        {"YV12 same size crop", with(Format(P::YV12, 720, 576, 720, 576), [](auto& f) { f.clipLeft = 16; f.clipTop = 16; f.clipRight = 700; f.clipBottom = 560; }), false},
        {"YV12 same size overlay", Format(P::YV12, 720, 576, 720, 576), true},
        {"YV12 same size nothing", Format(P::YV12, 720, 576, 720, 576), false},
        {"YV12 pitch 768 flip soften", with(Format(P::YV12, 720, 576, 720, 576, 100, 768), [](auto& f) { f.overTurn = 1; f.blur = 1; }), false},
        {"YV12 scaled and turned", with(Format(P::YV12, 352, 288, 720, 576, 100, 352), [](auto& f) { f.overTurn = 1; }), false},
        {"YV12 crop scaled", with(Format(P::YV12, 720, 576, 352, 288), [](auto& f) { f.clipLeft = 40; f.clipTop = 30; f.clipRight = 680; f.clipBottom = 546; }), true},
        {"YV12 band copy", with(Format(P::YV12, 720, 432, 720, 576, 75), [](auto& f) { f.clipLeft = 16; f.clipTop = 16; f.clipRight = 700; f.clipBottom = 400; f.blur = 1; }), true},
        {"DV soften", with(Format(P::YUY2, 720, 576, 720, 576), [](auto& f) { f.blur = 1; }), false},
        {"YUY2 turned", with(Format(P::YUY2, 640, 480, 640, 480), [](auto& f) { f.overTurn = 1; }), false},
        {"webcam letterbox", Format(P::RGB24, 640, 480, 720, 576, 75), true},
        {"RGB32 turned enlarge", with(Format(P::RGB32, 320, 240, 720, 480, 100, 1312), [](auto& f) { f.overTurn = 1; }), false},
        {"VCD", Format(P::YV12, 720, 576, 352, 288), false},
        {"tiny crop enlarged", with(Format(P::YV12, 720, 576, 352, 288), [](auto& f) { f.clipLeft = 100; f.clipTop = 50; f.clipRight = 102; f.clipBottom = 52; }), false},
        {"tiny source", Format(P::YV12, 2, 2, 16, 4), false},
        {"tiny RGB turned", with(Format(P::RGB24, 2, 2, 16, 4), [](auto& f) { f.overTurn = 1; f.blur = 1; }), false},
        {"wide shrink", Format(P::YUY2, 1920, 1080, 720, 576, 100), false},
    };
}

TEST_F(Converter, ReadOnlySourceAndConvertIntoGiveTheSameBytes) {
    auto bitmap = Bitmap(100, 40, 255);
    for (const auto& s : Scenarios()) {
        VideoFormat f = s.f;
        // SetOverlay returns true only when a bitmap is given, so clearing it with null must
        // return false.
        ASSERT_TRUE(conv->SetOverlay(s.overlay ? bitmap.data() : nullptr, s.overlay ? bitmap.size() : 0) == s.overlay);
        ASSERT_TRUE(conv->SetVideoFormat(&f)) << s.name;
        // Sized from the accepted format, so a write into the source or a read past its end ends
        // the run at once.
        GuardedFrame src(SourceBytes(f));
        const int W = f.destWidth, H = f.destHeight;

        conv->ConvertVideo(src.data());
        ASSERT_TRUE(src.Unchanged()) << s.name;
        ConstFramePlanes p;
        conv->GetPlanes(&p);
        ASSERT_EQ(p.y, conv->GetVideo());
        std::vector<uint8_t> a(p.y, p.y + W * H);
        a.insert(a.end(), p.u, p.u + W * H / 4);
        a.insert(a.end(), p.v, p.v + W * H / 4);

        // Separate caller planes, filled with garbage first.
        std::vector<uint8_t> y(W * H, 0xEE), u(W * H / 4, 0xEE), v(W * H / 4, 0xEE);
        // Any byte that ConvertVideoInto leaves unwritten still holds 0xEE and makes the
        // comparison below fail.
        conv->ConvertVideoInto(src.data(), FramePlanes{y.data(), u.data(), v.data()});
        conv->GetPlanes(&p);
        // After ConvertVideoInto, GetPlanes points at the caller's planes instead of the internal
        // frame.
        EXPECT_EQ(p.y, y.data());
        EXPECT_EQ(p.u, u.data());
        EXPECT_EQ(p.v, v.data());
        std::vector<uint8_t> b = y;
        b.insert(b.end(), u.begin(), u.end());
        b.insert(b.end(), v.begin(), v.end());
        EXPECT_TRUE(a == b) << s.name;

        // A second frame gives the same result again (no state leaks between frames).
        conv->ConvertVideo(src.data());
        conv->GetPlanes(&p);
        EXPECT_EQ(std::memcmp(p.y, a.data(), W * H), 0) << s.name;
        conv->Reset();
    }
    conv->SetOverlay(nullptr, 0);
}

TEST_F(Converter, OverlayIsOredIntoTheFrame) {
    auto bitmap = Bitmap(32, 8, 0);  // black: luma 16, sets bit 4
    ASSERT_TRUE(conv->SetOverlay(bitmap.data(), bitmap.size()));
    VideoFormat f = Format(SourcePixelFormat::YV12, 64, 16, 64, 16);
    ASSERT_TRUE(conv->SetVideoFormat(&f));
    std::vector<uint8_t> src(64 * 16 * 3 / 2, 0x01);
    conv->ConvertVideo(src.data());
    const uint8_t* y = conv->GetVideo();
    // An active overlay forces a copy, so the output is no longer the caller's frame.
    EXPECT_NE(y, src.data());
    // The 32 × 8 image is centred: (64 − 32) / 2 = 16 columns and (16 − 8) / 2 = 4 rows in, and
    // luma 0x01 ORed with 0x10 gives 0x11.
    EXPECT_EQ(y[4 * 64 + 16], 0x11);  // inside: rows 4..11, columns 16..47
    EXPECT_EQ(y[4 * 64 + 15], 0x01);
    EXPECT_EQ(y[3 * 64 + 16], 0x01);
    conv->Reset();
    f = Format(SourcePixelFormat::YV12, 64, 16, 64, 16);
    ASSERT_TRUE(conv->SetVideoFormat(&f));  // Reset keeps the image
    conv->ConvertVideo(src.data());
    EXPECT_EQ(conv->GetVideo()[4 * 64 + 16], 0x11);
    EXPECT_FALSE(conv->SetOverlay(bitmap.data(), 20));  // too short: refused, image cleared
    conv->ConvertVideo(src.data());
    // With the image cleared there is nothing left to do, so the caller's frame comes back
    // unchanged.
    EXPECT_EQ(conv->GetVideo(), src.data());
}

TEST_F(Converter, SoundGoesThroughTheConverter) {
    AudioFormat a{};
    a.sourceSampleRate = 44100;
    a.sourceChannels = 1;
    a.sourceBits = 8;
    a.audioSampleRate = 48000;
    ASSERT_TRUE(conv->SetAudioFormat(&a));
    // Both flags are set for this 8-bit mono 44100 Hz source converted to 48000 Hz, and a
    // resampler exists.
    EXPECT_TRUE(conv->Audio().ChannelFlag());
    EXPECT_TRUE(conv->Audio().SampleFlag());
    ASSERT_NE(conv->Audio().Resampler(), nullptr);
    std::vector<uint8_t> in(4410, 255);
    conv->ConvertAudio(in.data(), static_cast<int32_t>(in.size()));
    const uint8_t* out = nullptr;
    int32_t n = conv->GetAudio(&out);
    // 4410 bytes of 8-bit mono are 0.1 s, which is about 4800 output frames at 48000 Hz; the byte
    // count divided by 4 counts frames of 4 bytes.
    EXPECT_NEAR(n / 4, 4800, 2);
    int16_t first;
    std::memcpy(&first, out, 2);
    // Unsigned 8-bit 255 is 127 above the midpoint of 128, and widened to 16 bits that is 127 ×
    // 256 = 32512.
    EXPECT_EQ(first, 32512);
    // Zero channels is refused, and after Reset GetAudio reports no output.
    a.sourceChannels = 0;
    conv->Reset();
    EXPECT_FALSE(conv->SetAudioFormat(&a));
    EXPECT_EQ(conv->GetAudio(&out), 0);
}

TEST(ConverterComponent, OneInstancePerProcessAndTheInitCallbackProbes) {
    {
        ScopedCpuLevel forced(0);  // a forced level wins over the probe
        EXPECT_TRUE(FormatConverterInit());
        EXPECT_EQ(GetCpuLevel(), 0);
    }
    // Without a forced level the probe runs, and at least level 2 is expected.
    EXPECT_TRUE(FormatConverterInit());
    EXPECT_GE(GetCpuLevel(), 2);
    EXPECT_EQ(kx::id::FormatConverter, 0x4F62E8Au);

    // Both factory calls return the one instance and each adds a reference; releasing one leaves
    // it in CFormatConverter::instance, and releasing the last clears it.
    I_QXUNKNOWN* a = QxSharedFactory<CFormatConverter>();
    I_QXUNKNOWN* b = QxSharedFactory<CFormatConverter>();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(static_cast<CFormatConverter*>(a)->RefCount(), 2);
    b->Release();
    EXPECT_EQ(CFormatConverter::instance, a);
    a->Release();
    EXPECT_EQ(CFormatConverter::instance, nullptr);
}

}  // namespace
