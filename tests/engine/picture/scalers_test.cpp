/*
 * Tests the bilinear and sinc scalers and the bitmap overlay. It checks fixed steps and
 * coefficient tables, and compares each forced CPU level and each row and column kernel with a
 * written-out model or the scalar sums. It also follows where lines and dots land through the sinc
 * scaler and checks that flat levels are kept. For the overlay, it checks header rejection and the
 * centred, ORed placement of the image. Sources and kernel inputs sit in GuardedBuffer, so a read
 * past their last byte faults. Outputs start filled with 0xCD, so unwritten bytes show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/cpu_level.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/picture.h"
#include "engine/picture/bilinear_scaler.h"
#include "engine/picture/overlay.h"
#include "engine/picture/sinc_scaler.h"
#include "picture_test_util.h"

namespace {
using namespace kx::engine;
using kx::test::GuardedBuffer;
using kx::test::TestBytes;

// A source frame with its own pitch, ending at an unreadable page.
struct Source {
    int w, h, pitch;
    GuardedBuffer buf;
    Source(int w_, int h_, int extra, uint32_t seed, int pattern = 0)
        : w(w_), h(h_), pitch(w_ + extra), buf(PackedYv12Size(w_ + extra, h_)) {
        buf.assign(TestBytes(buf.size(), seed, pattern));
    }
    Yv12ConstPlanes planes() const { return PackedYv12(buf.data(), pitch, h); }
};

struct Output {
    int w, h;
    std::vector<uint8_t> bytes;
    // The 0xCD fill makes any byte the scaler fails to write differ from the model.
    Output(int w_, int h_) : w(w_), h(h_), bytes(PackedYv12Size(w_, h_), 0xCD) {}
    Yv12Planes planes() { return PackedYv12(bytes.data(), w, h); }
};

// ------------------------------------------------------------------ bilinear

TEST(BilinearScaler, StepsAndTables) {
    // The step is the source size times 32768 over the output size, truncated: 352*32768/720 =
    // 16019.9, giving 16019, and equal sizes give 32768.
    EXPECT_EQ(BilinearScaler::Step(352, 720), 16019);
    EXPECT_EQ(BilinearScaler::Step(240, 576), 13653);
    EXPECT_EQ(BilinearScaler::Step(480, 576), 27306);
    EXPECT_EQ(BilinearScaler::Step(720, 720), 32768);

    BilinearScaler s;
    ASSERT_TRUE(s.Init(352, 288, 720, 576, true));
    const auto& rows = s.rowTables();
    // Output i reads position (i*16019)>>15. Output 718 gives 351 remainder 74 and output 719
    // gives 351.49, so the last two outputs both start at the last source column 351. Output 0 has
    // no move and weight 0.
    EXPECT_EQ(rows.positions[718], 351);
    EXPECT_EQ(rows.positions[719], 351);
    EXPECT_EQ(rows.moves[0], 0);
    EXPECT_EQ(rows.weights[0], 0);
    EXPECT_TRUE(s.usesFragments());

    ASSERT_TRUE(s.Init(720, 480, 720, 576, true));
    // At a step of 32768, every output after the first moves one column with weight 0. So each of
    // the 180 groups of four outputs has all three move bits set, giving pattern 7, and the
    // vertical step for 480 to 576 rows is 27306.
    for (int i = 1; i < 720; ++i) ASSERT_EQ(s.rowTables().moves[i], 1);
    for (int i = 0; i < 720; ++i) ASSERT_EQ(s.rowTables().weights[i], 0);
    for (int g = 0; g < 180; ++g) ASSERT_EQ(s.rowTables().groupPatterns[g], 7);
    EXPECT_EQ(s.columnTables().step, 27306);

    // 176 to 704 is exactly four times wider, which turns fragments off. Passing false turns them
    // off too, and a smaller output makes Init fail.
    EXPECT_TRUE(s.Init(176, 144, 704, 576, true));
    EXPECT_FALSE(s.usesFragments()) << "four times the width takes the scalar rows";
    EXPECT_TRUE(s.Init(352, 288, 720, 576, false));
    EXPECT_FALSE(s.usesFragments());
    EXPECT_FALSE(s.Init(720, 576, 352, 288, true)) << "reduction is not for this scaler";
}

TEST(BilinearScaler, GroupPatternsFollowTheMoves) {
    BilinearScaler s;
    ASSERT_TRUE(s.Init(352, 288, 720, 576, true));
    const auto& t = s.rowTables();
    for (size_t g = 0; g < t.groupPatterns.size(); ++g) {
        const size_t c = 4 * g;
        // Group g covers outputs 4g to 4g+3. Its pattern packs the moves of its second, third and
        // fourth outputs into bits 2, 1 and 0, and its offset is the first output's source
        // position.
        ASSERT_EQ(t.groupPatterns[g], 4 * t.moves[c + 1] + 2 * t.moves[c + 2] + t.moves[c + 3]) << g;
        ASSERT_EQ(t.groupOffsets[g], t.positions[c]);
    }
}

// The rule written out: position and weight of output i from i x step.
std::vector<uint8_t> BilinearModel(const Yv12ConstPlanes& src, int sw, int sh, int dw, int dh) {
    // rs steps across and cs steps down, both from the scaler's own Step, so the model and the
    // scaler share the same truncation.
    const int64_t rs = BilinearScaler::Step(sw, dw), cs = BilinearScaler::Step(sh, dh);
    std::vector<uint8_t> out(PackedYv12Size(dw, dh));
    auto plane = [&](const uint8_t* s, int pitch, int w, int h, uint8_t* o, int ow, int oh) {
        std::vector<int> temp(static_cast<size_t>(h) * ow);
        // Q15 interpolation. The shift floors a negative difference, so a falling edge rounds down
        // toward the lower sample.
        auto lerp = [](int a, int b, int wt) { return a + (((b - a) * wt) >> 15); };
        for (int r = 0; r < h; ++r)
            for (int i = 0; i < ow; ++i) {
                // The integer part of i*rs is the left source column; the low 15 bits are the
                // weight of the right one.
                const int p = static_cast<int>((i * rs) >> 15), wt = static_cast<int>((i * rs) & 32767);
                const uint8_t* row = s + r * pitch;
                // At the last column (p+1 >= w) the sample is copied, because there is no right
                // neighbour to blend with. Rows are scaled across first into int temp, then
                // blended down.
                temp[r * ow + i] = p + 1 >= w ? row[w - 1] : lerp(row[p], row[p + 1], wt);
            }
        for (int k = 0; k < oh; ++k) {
            const int p = static_cast<int>((k * cs) >> 15), wt = static_cast<int>((k * cs) & 32767);
            for (int i = 0; i < ow; ++i)
                o[k * ow + i] = static_cast<uint8_t>(
                    p + 1 >= h ? temp[(h - 1) * ow + i] : lerp(temp[p * ow + i], temp[(p + 1) * ow + i], wt));
        }
    };
    auto o = PackedYv12(out.data(), dw, dh);
    plane(src.y, src.yPitch, sw, sh, o.y, dw, dh);
    // Chroma planes use half sizes and the chroma pitch, so the padding of a wide pitch is never
    // read.
    plane(src.u, src.cPitch, sw / 2, sh / 2, o.u, dw / 2, dh / 2);
    plane(src.v, src.cPitch, sw / 2, sh / 2, o.v, dw / 2, dh / 2);
    return out;
}

TEST(BilinearScaler, EveryLevelMatchesTheRuleWithoutReadingPastTheSource) {
    const int sizes[][4] = {{352, 288, 720, 576}, {352, 240, 720, 480}, {720, 480, 720, 576},
                            {176, 144, 720, 576}, {64, 32, 64, 32},    {30, 10, 62, 26},
                            {18, 6, 40, 8},       {16, 16, 32, 32},    {2, 2, 16, 4}};
    for (auto [sw, sh, dw, dh] : sizes)
        for (int extra : {0, 6, 13})
            for (int pattern : {0, 1}) {
                Source src(sw, sh, extra, sw * 7 + extra, pattern);
                auto want = BilinearModel(src.planes(), sw, sh, dw, dh);
                for (int level = 0; level <= 3; ++level) {
                    ScopedCpuLevel forced(level);
                    BilinearScaler s;
                    ASSERT_TRUE(s.Init(sw, sh, dw, dh));
                    // With no fragment argument, Init uses fragments only from level 2 up and only
                    // when the output is less than four times the source width.
                    EXPECT_EQ(s.usesFragments(), level >= 2 && dw < 4 * sw);
                    Output out(dw, dh);
                    s.Scale(src.planes(), out.planes());
                    ASSERT_EQ(out.bytes, want) << sw << "x" << sh << "->" << dw << "x" << dh << " level " << level;
                }
            }
}

TEST(BilinearScaler, EqualSizesAreTheIdentity) {
    // The source has no extra pitch, so its packed bytes can be compared with the output whole.
    Source src(48, 20, 0, 5);
    for (bool fragments : {false, true}) {
        BilinearScaler s;
        ASSERT_TRUE(s.Init(48, 20, 48, 20, fragments));
        Output out(48, 20);
        s.Scale(src.planes(), out.planes());
        ASSERT_EQ(out.bytes, src.buf.bytes());
    }
}

// ------------------------------------------------------------------ sinc

TEST(SincScaler, CoefficientsAndSteps) {
    SincScaler::CoefficientTable c;
    SincScaler::Coefficients(1.0, c);
    // Coefficients fills 16 phases of four taps in Q12, each phase summing to about 4096. At ratio
    // 1, phase 0 is the centre tap alone; phase 8 is symmetric, near -1024 and 3072.
    EXPECT_EQ(c[0][0], 0);
    EXPECT_EQ(c[0][1], 4096);
    EXPECT_EQ(c[0][2], 0);
    EXPECT_EQ(c[0][3], 0);
    EXPECT_EQ(c[8][0], c[8][3]);
    EXPECT_EQ(c[8][1], c[8][2]);
    EXPECT_NEAR(c[8][0], -1024, 2);
    EXPECT_NEAR(c[8][1], 3072, 2);
    for (int p = 0; p < 16; ++p) EXPECT_NEAR(c[p][0] + c[p][1] + c[p][2] + c[p][3], 4096, 4) << p;

    SincScaler::Coefficients(352.0 / 720.0, c);
    // At the ratio 352/720, phase 0 spreads over the three nearer taps and all four taps are
    // positive.
    EXPECT_NEAR(c[0][0], 1146, 2);
    EXPECT_NEAR(c[0][1], 1762, 2);
    EXPECT_NEAR(c[0][2], 1146, 2);
    EXPECT_NEAR(c[0][3], 40, 2);
    for (int j = 0; j < 4; ++j) EXPECT_GT(c[0][j], 0);

    SincScaler s;
    // SincScaler::Init takes the output size first, then the source size: here 720x576 is scaled
    // down to 352x288.
    ASSERT_TRUE(s.Init(352, 288, 720, 576));
    // Steps are Q16 source pixels per output pixel: 720*65536/352 = 134050.9, truncated to 134050;
    // rows are exactly 2.0.
    EXPECT_EQ(s.columnStep(), 134050);
    EXPECT_EQ(s.rowStep(), (576 << 16) / 288);
    EXPECT_EQ(s.firstInnerColumn(), 1);
}

// Thin lines and a dot keep their place: source centre x lands on output
// (x + 1/2) x out / in - 1/2. Grey ground so that no lobe clips, and the
// centroid is taken of the signed difference near where the geometry puts it.
// Four source taps at a halving weigh a line differently by its phase, so a
// single line may sit up to about half an output pixel off; over the lines
// of a picture that averages out, where a shifted grid stays a quarter off.
TEST(SincScaler, LinesAndDotLandWhereTheCentresMapTo) {
    constexpr int sw = 720, sh = 576;
    constexpr uint8_t kGround = 96, kLine = 224;
    auto expected = [](double x, int in, int out) { return (x + 0.5) * out / in - 0.5; };
    // Weighted centre of row (or column) samples around `near` on a 1-D run.
    auto centroid = [](const std::vector<double>& run, double near) {
        double m0 = 0, m1 = 0;
        // The window runs from near-3 to near+4, clipped to the run. Weights are signed
        // differences from the ground, so ringing lobes count with their sign.
        const int lo = std::max(0, static_cast<int>(near) - 3);
        const int hi = std::min(static_cast<int>(run.size()) - 1, static_cast<int>(near) + 4);
        for (int i = lo; i <= hi; ++i) {
            m0 += run[i] - kGround;
            m1 += (run[i] - kGround) * i;
        }
        return m1 / m0;
    };
    struct Pattern {
        const char* what;
        std::vector<int> columns, rows;  // one-pixel lines; a dot when one of each
        bool dot;
    };
    std::vector<Pattern> patterns{{"vertical lines", {}, {}, false},
                                  {"horizontal lines", {}, {}, false},
                                  {"dot", {358}, {284}, true}};
    // Vertical lines every 37 columns from 9 and horizontal lines every 29 rows from 7, kept eight
    // pixels clear of the edges.
    for (int x = 9; x < sw - 8; x += 37) patterns[0].columns.push_back(x);
    for (int y = 7; y < sh - 8; y += 29) patterns[1].rows.push_back(y);
    for (auto [dw, dh] : {std::pair{352, 288}, {480, 576}})
        for (const Pattern& pat : patterns) {
            // Luma from the pattern; chroma its own lines at half the positions.
            std::vector<uint8_t> src(PackedYv12Size(sw, sh), kGround);
            const Yv12ConstPlanes sp = PackedYv12(src.data(), sw, sh);
            auto paint = [&](uint8_t* plane, int pitch, int w, int h, int div) {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // A chroma sample is painted where its doubled coordinate is a luma line,
                        // so only even lines appear in chroma; odd ones are skipped when
                        // measuring.
                        const bool col = std::find(pat.columns.begin(), pat.columns.end(), x * div) != pat.columns.end();
                        const bool row = std::find(pat.rows.begin(), pat.rows.end(), y * div) != pat.rows.end();
                        if (pat.dot ? col && row : col || row) plane[y * pitch + x] = kLine;
                    }
            };
            // sp views the mutable vector as const planes, so painting casts the constness away.
            paint(const_cast<uint8_t*>(sp.y), sp.yPitch, sw, sh, 1);
            paint(const_cast<uint8_t*>(sp.u), sp.cPitch, sw / 2, sh / 2, 2);
            SincScaler s;
            ASSERT_TRUE(s.Init(dw, dh, sw, sh));
            // Level -1 runs the scalar path with no forced level; levels 0 to 3 run the by-level
            // path under that level.
            for (int level = -1; level <= 3; ++level) {
                std::optional<ScopedCpuLevel> forced;
                if (level >= 0) forced.emplace(level);
                Output out(dw, dh);
                s.Scale(sp, out.planes(), level < 0 ? StepPath::Scalar : StepPath::ByLevel);
                const Yv12Planes op = out.planes();
                struct Plane {
                    const uint8_t* p;
                    int pitch, w, h, div;
                } planes[] = {{op.y, op.yPitch, dw, dh, 1}, {op.u, op.cPitch, dw / 2, dh / 2, 2}};
                for (const Plane& pl : planes) {
                    std::vector<double> errors;
                    const int iw = sw / pl.div, ih = sh / pl.div;
                    auto sample = [&](int x, int y) { return static_cast<double>(pl.p[y * pl.pitch + x]); };
                    // Across: every painted column, along the middle output row (or the dot's row).
                    for (int cx : pat.columns) {
                        if (cx % pl.div) continue;
                        const double ex = expected(cx / pl.div, iw, pl.w);
                        // For the dot, the across profile is taken at the output row its centre
                        // maps to, rounded; for lines, at the middle row.
                        const int yr = pat.dot ? static_cast<int>(std::lround(expected(pat.rows[0] / pl.div, ih, pl.h)))
                                               : pl.h / 2;
                        std::vector<double> run(pl.w);
                        for (int x = 0; x < pl.w; ++x) run[x] = pat.dot ? 0 : sample(x, yr);
                        // For the dot, each column sums its difference over all rows. The ground
                        // is then added back, because centroid subtracts it.
                        if (pat.dot)  // the dot's column sums over its rows
                            for (int x = 0; x < pl.w; ++x)
                                for (int y = 0; y < pl.h; ++y) run[x] += sample(x, y) - kGround;
                        if (pat.dot)
                            for (double& v : run) v += kGround;
                        errors.push_back(centroid(run, ex) - ex);
                    }
                    for (int cy : pat.rows) {
                        if (cy % pl.div) continue;
                        const double ey = expected(cy / pl.div, ih, pl.h);
                        std::vector<double> run(pl.h, 0);
                        for (int y = 0; y < pl.h; ++y) {
                            if (pat.dot)
                                for (int x = 0; x < pl.w; ++x) run[y] += sample(x, y) - kGround;
                            else
                                run[y] = sample(pl.w / 2, y) - kGround;
                            run[y] += kGround;
                        }
                        errors.push_back(centroid(run, ey) - ey);
                    }
                    double mean = 0, worst = 0;
                    for (double e : errors) {
                        mean += e / static_cast<double>(errors.size());
                        worst = std::max(worst, std::abs(e));
                    }
                    const std::string where = std::string(pat.what) + " plane /" + std::to_string(pl.div) + " to " +
                                              std::to_string(dw) + "x" + std::to_string(dh) + " level " +
                                              std::to_string(level);
                    // The mean is bounded only with more than four lines. Any single line may be
                    // up to 0.75 of an output pixel off.
                    if (errors.size() > 4) {
                        EXPECT_NEAR(mean, 0, 0.05) << where;
                    }
                    EXPECT_LE(worst, 0.75) << where;
                }
            }
        }
}

TEST(SincScaler, RatioOneIsTheIdentity) {
    Source src(64, 24, 5, 9);
    SincScaler s;
    ASSERT_TRUE(s.Init(64, 24, 64, 24));
    for (StepPath path : {StepPath::Scalar, StepPath::Vector}) {
        Output out(64, 24);
        s.Scale(src.planes(), out.planes(), path);
        auto sp = src.planes();
        auto op = out.planes();
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(op.y[y * 64 + x], sp.y[y * src.pitch + x]);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 32; ++x) {
                ASSERT_EQ(op.u[y * 32 + x], sp.u[y * sp.cPitch + x]);
                ASSERT_EQ(op.v[y * 32 + x], sp.v[y * sp.cPitch + x]);
            }
    }
}

// Each pass sums its four taps and rounds once: a flat picture keeps its
// level in every plane at every ratio and on every path. (Truncating each
// pass, and in the column pass each tap, lost two to four levels.)
TEST(SincScaler, FlatPictureKeepsItsLevel) {
    const int sizes[][4] = {{720, 576, 352, 288}, {720, 576, 352, 240}, {720, 480, 352, 240},
                            {720, 576, 480, 576}, {720, 576, 720, 560}, {720, 576, 352, 576},
                            {640, 480, 352, 288}, {1280, 720, 720, 576}, {37, 21, 18, 10}};
    for (auto [sw, sh, dw, dh] : sizes)
        for (int level : {0, 16, 128, 235, 255}) {
            std::vector<uint8_t> src(PackedYv12Size(sw, sh), static_cast<uint8_t>(level));
            SincScaler s;
            ASSERT_TRUE(s.Init(dw, dh, sw, sh));
            // Path -1 is the plain scalar path; 0 to 4 force each level and dispatch by it. Every
            // output byte must equal the level exactly.
            for (int path = -1; path <= 4; ++path) {
                std::optional<ScopedCpuLevel> forced;
                if (path >= 0) forced.emplace(path);
                Output out(dw, dh);
                s.Scale(PackedYv12(static_cast<const uint8_t*>(src.data()), sw, sh), out.planes(), path < 0 ? StepPath::Scalar : StepPath::ByLevel);
                for (size_t i = 0; i < out.bytes.size(); ++i)
                    ASSERT_EQ(out.bytes[i], level) << sw << "x" << sh << " to " << dw << "x" << dh << " path " << path
                                                   << " at byte " << i;
            }
        }
}

TEST(SincScaler, EdgesClampToTheFirstAndLastPixels) {
    // A flat picture stays flat (within the coefficient truncation) right to the edges.
    Source src(100, 40, 0, 1, 2);
    SincScaler s;
    ASSERT_TRUE(s.Init(48, 16, 100, 40));
    Output out(48, 16);
    s.Scale(src.planes(), out.planes());
    for (uint8_t b : out.bytes) ASSERT_GE(b, 250);
}

TEST(SincScaler, VectorMatchesScalarAtEverySizeWithoutReadingPastTheSource) {
    const int sizes[][4] = {{720, 576, 352, 288}, {1280, 720, 720, 576}, {1920, 1080, 960, 540},
                            {1920, 1080, 1280, 1000}, {720, 576, 720, 432}, {37, 21, 18, 10},
                            {16, 8, 6, 4},           {8, 8, 2, 2},          {64, 64, 60, 30},
                            {352, 576, 720, 432},   // enlarging across, reducing down
                            {720, 576, 480, 576},   {37, 22, 20, 22}};  // across only
    for (auto [sw, sh, dw, dh] : sizes)
        for (int extra : {0, 3})
            for (int pattern : {0, 1}) {
                Source src(sw, sh, extra, sw + dw + extra, pattern);
                SincScaler s;
                ASSERT_TRUE(s.Init(dw, dh, sw, sh));
                Output a(dw, dh);
                // The scalar output is computed once; the default path under each forced level
                // must give identical bytes.
                s.Scale(src.planes(), a.planes(), StepPath::Scalar);
                for (int level = 0; level <= 3; ++level) {
                    ScopedCpuLevel forced(level);
                    Output b(dw, dh);
                    s.Scale(src.planes(), b.planes());
                    ASSERT_EQ(a.bytes, b.bytes) << sw << "x" << sh << "->" << dw << "x" << dh;
                }
            }
}

// Each row kernel against the scalar sums, with the row, the index, the taps
// and the output each ending at an unreadable page: uniform steps from
// enlarging to beyond four (taps wider than one 16-byte load), steps that
// stand still, and indexes that jump back.
TEST(SincScaler, RowKernelsMatchTheScalarSumsWithoutReadingPastTheirInputs) {
    struct Shape {
        double step;
        // With jumps 1, positions never fall; with jumps 2, positions go anywhere below 4n,
        // including backwards.
        int jumps;  // 0: uniform; 1: random steps 0..5; 2: random positions
    };
    const Shape shapes[] = {{0.5, 0}, {1.0, 0}, {1.5, 0}, {720.0 / 352, 0}, {3.0, 0}, {4.0, 0}, {4.5, 0},
                            {0, 1},   {0, 2}};
    const kx::engine::SincRowFunction scalar = PictureFunctionsFor(dsp::kScalarOnly).sincRow;
    std::vector<std::pair<const char*, kx::engine::SincRowFunction>> kernels{
        {"sse2", PictureFunctionsFor(dsp::kSse2Only).sincRow}, {"level 3", PictureFunctionsFor(3).sincRow}};
    if (dsp::HasAvx2()) kernels.emplace_back("avx2", &SincRowAvx2);
    std::mt19937 rng(77);
    for (const Shape& shape : shapes)
        for (int n : {1, 7, 8, 9, 16, 23, 24, 67, 352})
        for (bool periodic : {false, true}) {
            std::vector<int32_t> idx(n);
            int32_t pos = 0;
            for (int i = 0; i < n; ++i) {
                if (shape.jumps == 0) idx[i] = static_cast<int32_t>(i * shape.step);
                else if (shape.jumps == 1) idx[i] = pos += static_cast<int32_t>(rng() % 6);
                else idx[i] = static_cast<int32_t>(rng() % (4 * n));
            }
            // The row holds the largest index plus four bytes, so every four-tap window fits.
            const int32_t w = *std::max_element(idx.begin(), idx.end()) + 4;
            // Indexes take four bytes per output and taps eight (four int16), each in its own
            // guarded buffer.
            GuardedBuffer row(w), index(4 * static_cast<size_t>(n)), taps(8 * static_cast<size_t>(n));
            row.assign(TestBytes(w, n + w));
            std::memcpy(index.data(), idx.data(), index.size());
            auto* t = reinterpret_cast<int16_t*>(taps.data());
            // Taps that repeat every eight outputs, as a scaler's do at ratios such
            // as 3:2, let a uniform run repeat its first group.
            for (int i = 0; i < 4 * n; ++i)
                t[i] = i >= 32 && periodic ? t[i - 32] : static_cast<int16_t>(static_cast<int>(rng() % 9000) - 2500);
            // The last output's last tap is the row's last byte: loads may go no further.
            reinterpret_cast<int32_t*>(index.data())[n - 1] = w - 4;
            const auto* ix = reinterpret_cast<const int32_t*>(index.data());
            std::vector<uint8_t> want(n);
            // The scalar function must do all n outputs; its bytes are the reference.
            ASSERT_EQ(scalar(row.data(), ix, t, want.data(), n), n);
            // Groups are laid out for n/8 whole groups of eight outputs, and the layout buffer is
            // guarded too.
            GuardedBuffer laid(sizeof(SincRowGroup) * static_cast<size_t>(n / 8));
            SincRowGroups(ix, t, n, reinterpret_cast<SincRowGroup*>(laid.data()));
            const auto* groups = reinterpret_cast<const SincRowGroup*>(laid.data());
            // At step 1.5 with periodic taps, 352 outputs make 44 groups, and the first group must
            // repeat at least 40 times.
            if (periodic && shape.jumps == 0 && shape.step == 1.5 && n == 352) {
                ASSERT_GE(groups[0].repeats, 40);
            }
            auto check = [&](const char* name, auto&& run) {
                GuardedBuffer got(n);
                const int done = run(got.data());
                // A kernel may finish fewer than n outputs. Only the count it returns is checked
                // against the scalar bytes.
                ASSERT_GE(done, 0);
                ASSERT_LE(done, n);
                for (int i = 0; i < done; ++i)
                    ASSERT_EQ(got.data()[i], want[i]) << name << " step " << shape.step << " jumps " << shape.jumps
                                                      << " n " << n << " periodic " << periodic << " at " << i;
            };
            for (auto [name, kernel] : kernels)
                check(name, [&](uint8_t* out) { return kernel(row.data(), ix, t, out, n); });
            std::vector<std::pair<const char*, kx::engine::SincRowGroupFunction>> grouped;
            // The grouped kernel at level 3 is tested only when the level-3 table provides one.
            if (auto f = PictureFunctionsFor(3).sincRowGroups) grouped.emplace_back("groups, level 3", f);
            if (dsp::HasAvx2()) grouped.emplace_back("groups, avx2", &SincRowGroupsAvx2);
            for (auto [name, kernel] : grouped)
                check(name, [&](uint8_t* out) { return kernel(row.data(), ix, groups, t, out, n); });
        }
}

// The column kernels against the scalar sums: coefficients of the scalers'
// tables and random ones over the whole 16-bit range, rows ending at an
// unreadable page, lengths around the vector widths.
TEST(SincScaler, ColumnKernelsMatchTheScalarSumsWithoutReadingPastTheRows) {
    const kx::engine::SincColumnFunction scalar = PictureFunctionsFor(dsp::kScalarOnly).sincColumn;
    std::vector<std::pair<const char*, kx::engine::SincColumnFunction>> kernels{
        {"sse2", PictureFunctionsFor(dsp::kSse2Only).sincColumn}, {"level 3", PictureFunctionsFor(3).sincColumn}};
    if (dsp::HasAvx2()) kernels.emplace_back("avx2", &SincColumnAvx2);
    std::vector<std::array<int16_t, 4>> coefs{
        {0, 4096, 0, 0}, {-32768, 32767, 32767, -32768}, {32767, 32767, 32767, 32767}};
    SincScaler::CoefficientTable table;
    for (double ratio : {288.0 / 576, 352.0 / 720, 1.0}) {
        SincScaler::Coefficients(ratio, table);
        // All 16 phases of three ratios' tables are added, followed by 20 random sets over the
        // full 16-bit range.
        for (const auto& c : table) coefs.push_back({c[0], c[1], c[2], c[3]});
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 20; ++i)
        coefs.push_back({static_cast<int16_t>(rng()), static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                         static_cast<int16_t>(rng())});
    for (int n : {1, 7, 8, 15, 16, 17, 31, 33, 176, 352}) {
        GuardedBuffer r0(n), r1(n), r2(n), r3(n);
        int pattern = 0;
        for (GuardedBuffer* r : {&r0, &r1, &r2, &r3}) {
            // Each of the four rows gets its own guarded buffer, alternating random bytes with
            // only 0 and 255.
            r->assign(TestBytes(n, n + pattern, pattern % 2));
            ++pattern;
        }
        for (const auto& c : coefs) {
            std::vector<uint8_t> want(n);
            scalar(r0.data(), r1.data(), r2.data(), r3.data(), c.data(), want.data(), n);
            for (auto [name, kernel] : kernels) {
                GuardedBuffer got(n);
                kernel(r0.data(), r1.data(), r2.data(), r3.data(), c.data(), got.data(), n);
                ASSERT_EQ(got.bytes(), want) << name << " n " << n << " coef " << c[0] << "," << c[1] << "," << c[2]
                                             << "," << c[3];
            }
        }
    }
}

// ------------------------------------------------------------------ overlay

std::vector<uint8_t> Bitmap(int w, int h, uint8_t b, uint8_t g, uint8_t r, int bits = 24, int compression = 0) {
    // Rows are padded to four bytes: a width of 5 takes 15 bytes, rounded to 16.
    const int rowBytes = (3 * w + 3) & ~3;
    // A 40-byte header precedes the pixels. A negative height leaves no pixel bytes, so the header
    // alone is built.
    std::vector<uint8_t> v(40 + static_cast<size_t>(rowBytes) * std::max(h, 0), 0);
    auto put32 = [&](int at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    };
    // Little-endian header fields: header size at 0, width at 4, height at 8, one plane at 12, bit
    // count at 14, compression at 16. Pixels are stored B, G, R.
    put32(0, 40);
    put32(4, static_cast<uint32_t>(w));
    put32(8, static_cast<uint32_t>(h));
    v[12] = 1;
    v[14] = static_cast<uint8_t>(bits);
    put32(16, static_cast<uint32_t>(compression));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &v[40 + static_cast<size_t>(y) * rowBytes + 3 * x];
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    return v;
}

TEST(Overlay, HeaderChecks) {
    OverlayImage o;
    auto good = Bitmap(5, 3, 0, 0, 0);
    EXPECT_TRUE(o.SetOverlay(good.data(), good.size()));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"32 bits", Bitmap(5, 3, 0, 0, 0, 32)},
        {"compressed", Bitmap(5, 3, 0, 0, 0, 24, 1)},
        {"zero width", Bitmap(0, 3, 0, 0, 0)},
        {"negative height", Bitmap(5, -3, 0, 0, 0)},
        {"huge width", Bitmap(5000, 1, 0, 0, 0)},
        {"short pixels", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
    };
    for (auto& c : bad) {
        EXPECT_FALSE(o.SetOverlay(c.bytes.data(), c.bytes.size())) << c.what;
        // A good bitmap was set first, so a rejected one must also leave no image behind.
        EXPECT_FALSE(o.hasImage()) << c.what;
    }
    auto header = good;
    header[0] = 39;
    EXPECT_FALSE(o.SetOverlay(header.data(), header.size()));
    // A header size of 39 is too small, and one of 200 runs past the data; both are rejected, and
    // so is a null pointer.
    header[0] = 200;  // header longer than the data
    EXPECT_FALSE(o.SetOverlay(header.data(), header.size()));
    EXPECT_FALSE(o.SetOverlay(nullptr, 0));
}

TEST(Overlay, OddImageCentredAndOredOnEveryPath) {
    OverlayImage o;
    auto white = Bitmap(21, 5, 255, 255, 255);  // odd sizes: every pixel converted
    ASSERT_TRUE(o.SetOverlay(white.data(), white.size()));
    ASSERT_EQ(o.width(), 21);
    // White converts to luma 235 at each of the 21*5 pixels, odd last column and row included.
    for (int i = 0; i < 21 * 5; ++i) ASSERT_EQ(o.luma()[i], 235) << i;
    for (StepPath path : {StepPath::Scalar, StepPath::Vector}) {
        std::vector<uint8_t> y(48 * 12, 0x02);
        o.Apply(y.data(), 48, 48, 12, path);
        for (int r = 0; r < 12; ++r)
            for (int x = 0; x < 48; ++x) {
                // Centring 21 by 5 in 48 by 12 starts at column (48-21)/2 = 13 and row (12-5)/2 =
                // 3. The overlay luma is ORed into the frame: 235|2 is 235, and samples outside
                // keep 2.
                const bool inside = r >= 3 && r < 8 && x >= 13 && x < 34;
                ASSERT_EQ(y[r * 48 + x], inside ? (235 | 2) : 2) << r << "," << x;
            }
    }
}

TEST(Overlay, LargerImageIsCutAndNoImageChangesNothing) {
    OverlayImage o;
    std::vector<uint8_t> y(16 * 4, 0);
    // With no image set, Apply must leave the frame as it was.
    o.Apply(y.data(), 16, 16, 4);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t b) { return b == 0; }));
    // The 40 by 9 black image is cut to the 16 by 4 frame, and 0 ORed with 16 leaves each sample
    // at 16.
    auto big = Bitmap(40, 9, 0, 0, 0);  // black: luma 16
    ASSERT_TRUE(o.SetOverlay(big.data(), big.size()));
    o.Apply(y.data(), 16, 16, 4);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t b) { return b == 16; }));
}

}  // namespace
