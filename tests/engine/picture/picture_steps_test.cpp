/*
 * Tests the picture steps: RGB and YUY2 conversion to YV12, repacking between pitches, flipping,
 * blacking out around a crop, and softening. Fixed colours and rows check known output values.
 * Beyond that, the vector path and each forced CPU level must give the same bytes as the scalar
 * path, or as SoftenModel, which writes the soften rules out per sample. Frame holds one packed
 * YV12 picture and reads samples back from it. GuardedBuffer sources and frames end just before an
 * unreadable page, so any read past the last byte faults.
 */
#include "engine/picture/picture_steps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/cpu_level.h"
#include "picture_test_util.h"

namespace {
using namespace kx::engine;
using kx::test::GuardedBuffer;
using kx::test::TestBytes;

struct Frame {
    int w, h;
    std::vector<uint8_t> bytes;
    // The buffer is sized by PackedYv12Size so that planes() can map all three planes onto it; the
    // fill value lets a test tell untouched samples apart.
    Frame(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), bytes(PackedYv12Size(w_, h_), fill) {}
    Yv12Planes planes() { return PackedYv12(bytes.data(), w, h); }
    uint8_t Y(int x, int y) const { return bytes[y * w + x]; }
    // V sits directly after the w*h luma samples and U after V, so the packed order is Y, V, U,
    // with chroma rows w/2 wide.
    uint8_t V(int x, int y) const { return bytes[w * h + y * (w / 2) + x]; }
    uint8_t U(int x, int y) const { return bytes[w * h + (w / 2) * (h / 2) + y * (w / 2) + x]; }
};

// A bottom-up RGB frame of one colour per picture row (top row first in `colours`).
std::vector<uint8_t> RgbRows(int w, int pitch, int bpp, const std::vector<std::array<uint8_t, 3>>& colours) {
    // Picture row r goes to buffer row h-1-r (with h=4, row 0 is stored last). Bytes past w*bpp in
    // each pitch, and the fourth byte of each 4-byte pixel, keep the 0x5A fill.
    const int h = static_cast<int>(colours.size());
    std::vector<uint8_t> v(static_cast<size_t>(pitch) * h, 0x5A);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[static_cast<size_t>(h - 1 - r) * pitch + x * bpp];
            p[0] = colours[r][0];
            p[1] = colours[r][1];
            p[2] = colours[r][2];
        }
    return v;
}

TEST(RgbToYv12, KnownColoursOnBothPathsAndPixelSizes) {
    struct Case {
        std::array<uint8_t, 3> bgr;
        uint8_t y, u, v;
    } cases[] = {{{0, 0, 255}, 81, 90, 239}, {{255, 255, 255}, 235, 128, 128}, {{0, 0, 0}, 16, 128, 128}};
    for (int bpp : {3, 4})
        for (StepPath path : {StepPath::Scalar, StepPath::Vector})
            for (const auto& c : cases) {
                const int w = 38, h = 4;  // vector groups and a scalar tail
                auto src = RgbRows(w, w * bpp, bpp, {c.bgr, c.bgr, c.bgr, c.bgr});
                Frame f(w, h);
                ConvertRgbToYv12(src.data(), w * bpp, f.planes(), w, h, true, bpp, path);
                // The colour is the same in every row, so checking the last luma row and the last
                // chroma row is enough for each column.
                for (int x = 0; x < w; ++x) ASSERT_EQ(f.Y(x, 3), c.y) << bpp;
                for (int x = 0; x < w / 2; ++x) {
                    ASSERT_EQ(f.U(x, 1), c.u) << bpp;
                    ASSERT_EQ(f.V(x, 1), c.v) << bpp;
                }
            }
}

// The buffer holds the picture bottom-up. With the flag true, output row 0 is red (81) and row 3
// is white (235), and chroma row 0 (rows 0–1) is red, so V is 239. With the flag false, the buffer
// is read top-down: row 0 is white, and red lands in row 3 and in chroma row 1.
TEST(RgbToYv12, BottomUpFlagDecidesRowOrder) {
    const std::array<uint8_t, 3> red{0, 0, 255}, white{255, 255, 255};
    auto src = RgbRows(16, 48, 3, {red, red, white, white});  // picture: red above white
    Frame up(16, 4), down(16, 4);
    ConvertRgbToYv12(src.data(), 48, up.planes(), 16, 4, true, 3);
    ConvertRgbToYv12(src.data(), 48, down.planes(), 16, 4, false, 3);
    EXPECT_EQ(up.Y(0, 0), 81);
    EXPECT_EQ(up.Y(0, 3), 235);
    EXPECT_EQ(up.V(0, 0), 239);
    EXPECT_EQ(down.Y(0, 0), 235);
    EXPECT_EQ(down.Y(0, 3), 81);
    EXPECT_EQ(down.V(0, 1), 239);
}

TEST(RgbToYv12, OddSizesConvertEveryPixel) {
    const std::array<uint8_t, 3> red{0, 0, 255};
    for (StepPath path : {StepPath::Scalar, StepPath::Vector}) {
        auto src = RgbRows(21, 64, 3, {red, red, red});
        // A 21 by 3 frame laid out by hand: luma pitch 21, and two 10-wide chroma rows sharing c,
        // since 21/2 is 10 and 3/2 is 1. Only the luma is checked: all 63 samples, including the
        // odd last column and the odd last row.
        std::vector<uint8_t> y(21 * 3, 0), c(10 * 1 * 2, 0);
        Yv12Planes p{y.data(), c.data(), c.data() + 10, 21, 10};
        ConvertRgbToYv12(src.data(), 64, p, 21, 3, true, 3, path);
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t b) { return b == 81; }));
    }
}

TEST(Yuy2ToYv12, ChromaFromTheUpperRowOnly) {
    // Each row carries six bytes of padding. Every 4-byte group is Y0 U Y1 V: luma r*50+x and
    // r*50+x+1, U 100+r, V 200+r.
    const int w = 40, h = 4, pitch = 2 * w + 6;
    std::vector<uint8_t> src(pitch * h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w / 2; ++x) {
            uint8_t* p = &src[r * pitch + 4 * x];
            p[0] = static_cast<uint8_t>(r * 50 + x);
            p[1] = static_cast<uint8_t>(100 + r);
            p[2] = static_cast<uint8_t>(r * 50 + x + 1);
            p[3] = static_cast<uint8_t>(200 + r);
        }
    for (StepPath path : {StepPath::Scalar, StepPath::Vector}) {
        Frame f(w, h);
        ConvertYuy2ToYv12(src.data(), pitch, f.planes(), w, h, path);
        // Y(39,3) is the second sample of group 19 in row 3: 3*50 + 19 + 1 = 170.
        EXPECT_EQ(f.Y(0, 1), 50);
        EXPECT_EQ(f.Y(39, 3), 150 + 20);
        for (int x = 0; x < w / 2; ++x) {
            EXPECT_EQ(f.U(x, 0), 100);
            EXPECT_EQ(f.V(x, 0), 200);
            // Chroma row 1 copies source row 2 (U 102, V 202) and chroma row 0 copies row 0 (100,
            // not 100.5), so no averaging with the lower row takes place.
            EXPECT_EQ(f.U(x, 1), 102);
            EXPECT_EQ(f.V(x, 1), 202);
        }
    }
}

TEST(Repack, CopiesBetweenPitches) {
    // The source is packed at width 16 (chroma pitch 8), and only its left 10 columns must land in
    // the 10-wide packed destination.
    const int w = 10, h = 4, s = 16;
    auto src = TestBytes(PackedYv12Size(s, h), 3);
    Frame f(w, h);
    RepackYv12(PackedYv12(src.data(), s, h), f.planes(), w, h);
    auto sp = PackedYv12(src.data(), s, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(f.Y(x, y), sp.y[y * s + x]);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            ASSERT_EQ(f.U(x, y), sp.u[y * s / 2 + x]);
            ASSERT_EQ(f.V(x, y), sp.v[y * s / 2 + x]);
        }
}

TEST(UpsideDown, TurnsAllPlanesOfWideAndNarrowFrames) {
    // Widths from 2 to 2050; `original` is copied before the flip. Luma row y must hold old row
    // h-1-y, and chroma flips within its own h/2 rows.
    for (int w : {2, 16, 1024, 2050}) {
        const int h = 6;
        Frame f(w, h);
        f.bytes = TestBytes(f.bytes.size(), w);
        const Frame original = f;
        TurnUpsideDown(f.planes(), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(f.Y(x, y), original.Y(x, h - 1 - y)) << w;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                ASSERT_EQ(f.U(x, y), original.U(x, h / 2 - 1 - y)) << w;
                ASSERT_EQ(f.V(x, y), original.V(x, h / 2 - 1 - y)) << w;
            }
    }
}

TEST(CropBlackout, OutsideBlackInsideKept) {
    const int w = 32, h = 16;
    Frame f(w, h, 77);
    // The crop spans columns 4 to 19 and rows 2 to 9 (ends exclusive). Luma outside becomes 0 and
    // chroma outside becomes 128, in the halved rectangle: columns 2 to 9, rows 1 to 4.
    BlackOutsideCrop(f.planes(), w, h, 4, 2, 20, 10);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(f.Y(x, y), (x >= 4 && x < 20 && y >= 2 && y < 10) ? 77 : 0) << x << "," << y;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const uint8_t want = (x >= 2 && x < 10 && y >= 1 && y < 5) ? 77 : 128;
            ASSERT_EQ(f.U(x, y), want);
            ASSERT_EQ(f.V(x, y), want);
        }
    Frame g(w, h, 77);
    // The clamped edges cover the whole frame, so every byte keeps its 77.
    BlackOutsideCrop(g.planes(), w, h, -5, 0, 999, 999);  // out-of-range edges are clamped
    EXPECT_TRUE(std::all_of(g.bytes.begin(), g.bytes.end(), [](uint8_t b) { return b == 77; }));
}

// The soften rules written out per sample, on a copy of the input frame.
std::vector<uint8_t> SoftenModel(std::vector<uint8_t> f, int w, int h, SoftenArithmetic a) {
    auto pair = [&](int x, int y) {
        // Average takes the rounded mean. Halving halves each input and rounds only the first,
        // capped at 255. For 255 and 255, Average gives 255 but Halving gives 127 + 127 = 254.
        return a == SoftenArithmetic::Average ? (x + y + 1) >> 1 : (std::min(x + 1, 255) >> 1) + (y >> 1);
    };
    // Plane offsets keep using the frame's real height, while softening runs on an even number of
    // rows. With h=3, two luma rows are softened and the chroma still starts at w*3.
    const int layoutH = h;
    h &= ~1;
    auto plane = [&](uint8_t* p, int pw, int ph, bool luma) {
        // Every rule reads neighbours from the copy `o`, so each sample mixes values from before
        // softening, except in the last luma row.
        std::vector<uint8_t> o(p, p + pw * ph);
        auto at = [&](int x, int y) { return int{o[y * pw + x]}; };
        // Luma uses the 2x2 rule in all rows but the last two; chroma uses it in all rows but the
        // last.
        const int blockRows = luma ? ph - 2 : ph - 1;
        for (int y = 0; y < blockRows; ++y)
            for (int x = 0; x < pw; ++x)
                p[y * pw + x] = static_cast<uint8_t>(
                    x < pw - 8 ? pair(pair(at(x, y), at(x + 1, y)), pair(at(x, y + 1), at(x + 1, y + 1)))
                               : pair(at(x, y), at(x, y + 1)));
        if (luma) {
            const int y = ph - 2;
            for (int x = 0; x < pw; ++x) {
                // On the second-last luma row, the last column's right neighbour is the first
                // sample of the next row, as in contiguous packed memory.
                int right = x + 1 < pw ? at(x + 1, y) : at(0, y + 1);
                p[y * pw + x] = static_cast<uint8_t>(pair(pair(at(x, y), right), at(x, y + 1)));
            }
            uint8_t* last = p + (ph - 1) * pw;
            // The last luma row runs in place, left to right: each sample takes the truncated mean
            // with its already softened left neighbour, whatever the arithmetic. So 200,0,0,0
            // becomes 200,100,50,25.
            for (int x = 1; x < pw; ++x) last[x] = static_cast<uint8_t>((last[x - 1] + last[x]) >> 1);
        } else {
            const int y = ph - 1;
            for (int x = 0; x < pw; ++x)
                p[y * pw + x] = static_cast<uint8_t>(pair(at(x, y), at(std::min(x + 1, pw - 1), y)));
        }
    };
    // Fewer than two even rows (h of 0 or 1) leaves the frame unchanged. A width of 0 or 1 leaves
    // no chroma columns, so the chroma is skipped.
    if (h < 2) return f;
    plane(f.data(), w, h, true);
    if (w / 2 == 0) return f;
    plane(f.data() + w * layoutH, w / 2, h / 2, false);
    plane(f.data() + w * layoutH + (w / 2) * (layoutH / 2), w / 2, h / 2, false);
    return f;
}

TEST(Soften, FlatAreasAndTheHalvingRounding) {
    const int w = 32, h = 8;
    for (StepPath path : {StepPath::Scalar, StepPath::Vector}) {
        Frame avg(w, h, 255), half(w, h, 255), dark(w, h, 0);
        Soften(avg.planes(), w, h, path, SoftenArithmetic::Average);
        Soften(half.planes(), w, h, path, SoftenArithmetic::Halving);
        Soften(dark.planes(), w, h, path, SoftenArithmetic::Halving);
        EXPECT_TRUE(std::all_of(avg.bytes.begin(), avg.bytes.end(), [](uint8_t b) { return b == 255; }));
        EXPECT_TRUE(std::all_of(dark.bytes.begin(), dark.bytes.end(), [](uint8_t b) { return b == 0; }));
        // Halving turns 255 into 254 everywhere except the last luma row, where the in-place mean
        // of 255 and 255 stays 255.
        for (int y = 0; y < h; ++y) EXPECT_EQ(half.Y(5, y), y == h - 1 ? 255 : 254) << y;
        EXPECT_EQ(half.U(15, 3), 254);
        EXPECT_EQ(half.V(0, 0), 254);
    }
    // CPU levels 0 and 1 soften by halving; levels 2 and 3 by average.
    EXPECT_EQ(SoftenArithmeticForLevel(0), SoftenArithmetic::Halving);
    EXPECT_EQ(SoftenArithmeticForLevel(1), SoftenArithmetic::Halving);
    EXPECT_EQ(SoftenArithmeticForLevel(2), SoftenArithmetic::Average);
    EXPECT_EQ(SoftenArithmeticForLevel(3), SoftenArithmetic::Average);
}

TEST(Soften, LastLumaRowRunsLeftToRight) {
    const int w = 16, h = 4;
    Frame f(w, h, 0);
    // Only the first sample of the last luma row is set, and all rows above are 0, so the blocks
    // write 0 and only the last row's left-to-right run carries the value.
    for (int x = 0; x < w; ++x) f.bytes[3 * w + x] = x == 0 ? 200 : 0;
    Soften(f.planes(), w, h, StepPath::Scalar, SoftenArithmetic::Average);
    EXPECT_EQ(f.Y(0, 3), 200);
    EXPECT_EQ(f.Y(1, 3), 100);
    EXPECT_EQ(f.Y(2, 3), 50);
    EXPECT_EQ(f.Y(3, 3), 25);
}

// Every size, both arithmetics, both paths and every level agree with the
// model; the frames end at an unreadable page.
TEST(Soften, MatchesTheModelOnAllSizesWithoutReadingPastTheFrame) {
    // The sizes include odd heights (3, 1), a height of 1, a width of 0, and widths that are not
    // multiples of 8 or 16. Patterns 0, 1 and 2 give random bytes, only 0 and 255, and a flat 255.
    const int sizes[][2] = {{16, 4}, {32, 6}, {48, 8}, {720, 10}, {2, 2}, {6, 2}, {10, 4},
                            {18, 6}, {34, 2}, {50, 12}, {14, 3}, {40, 1}, {0, 4}};
    for (auto [w, h] : sizes)
        for (int pattern : {0, 1, 2}) {
            auto original = TestBytes(PackedYv12Size(w, h), w * 100 + h, pattern);
            for (SoftenArithmetic a : {SoftenArithmetic::Halving, SoftenArithmetic::Average}) {
                auto want = SoftenModel(original, w, h, a);
                for (StepPath path : {StepPath::Scalar, StepPath::Vector}) {
                    GuardedBuffer buf(original.size());
                    buf.assign(original);
                    Soften(PackedYv12(buf.data(), w, h), w, h, path, a);
                    ASSERT_EQ(buf.bytes(), want) << w << "x" << h << " pattern " << pattern;
                }
            }
            for (int level = 0; level <= 3; ++level) {
                ScopedCpuLevel forced(level);
                GuardedBuffer buf(original.size());
                buf.assign(original);
                // With no path given, Soften must pick both its path and its arithmetic from the
                // forced level, and match the model for that level's arithmetic.
                Soften(PackedYv12(buf.data(), w, h), w, h);
                ASSERT_EQ(buf.bytes(), SoftenModel(original, w, h, SoftenArithmeticForLevel(level))) << level;
            }
        }
}

// Vector and scalar give the same bytes on random and saturating sources of
// many sizes and pitches; the source ends at an unreadable page.
TEST(Conversions, VectorMatchesScalarWithoutReadingPastTheSource) {
    const int sizes[][2] = {{2, 2}, {8, 2}, {16, 4}, {22, 6}, {30, 2}, {64, 8}, {96, 10},
                            {352, 6}, {720, 4}, {13, 5}, {7, 3}, {41, 9}};
    for (auto [w, h] : sizes)
        for (int extra : {0, 1, 3, 17})
            for (int pattern : {0, 1}) {
                for (int bpp : {3, 4}) {
                    const int pitch = w * bpp + extra;
                    // The source stops right after the last pixel of the last row, leaving out
                    // that row's padding, so its final byte sits against the guard page.
                    auto bytes = TestBytes(static_cast<size_t>(pitch) * (h - 1) + w * bpp, w + extra, pattern);
                    GuardedBuffer src(bytes.size());
                    src.assign(bytes);
                    for (bool bottomUp : {true, false}) {
                        Frame a(w, h), b(w, h);
                        // The scalar result is taken once per row order; the default path under
                        // each forced level 0 to 3 must then reproduce it.
                        ConvertRgbToYv12(src.data(), pitch, a.planes(), w, h, bottomUp, bpp, StepPath::Scalar);
                        for (int level = 0; level <= 3; ++level) {
                            ScopedCpuLevel forced(level);
                            ConvertRgbToYv12(src.data(), pitch, b.planes(), w, h, bottomUp, bpp);
                            ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h << " bpp " << bpp << " +" << extra;
                        }
                    }
                }
                const int pitch = 2 * w + extra;
                // The YUY2 source carries 2w bytes per row, likewise ending at the last pixel of
                // the last row.
                auto bytes = TestBytes(static_cast<size_t>(pitch) * (h - 1) + 2 * w, w + extra + 7, pattern);
                GuardedBuffer src(bytes.size());
                src.assign(bytes);
                Frame a(w, h), b(w, h);
                ConvertYuy2ToYv12(src.data(), pitch, a.planes(), w, h, StepPath::Scalar);
                ConvertYuy2ToYv12(src.data(), pitch, b.planes(), w, h, StepPath::Vector);
                ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h << " +" << extra;
            }
}

}  // namespace
