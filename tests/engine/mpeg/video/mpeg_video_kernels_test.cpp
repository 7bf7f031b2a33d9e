// The vector kernels of the video encoder against their scalar references,
// and the inverse DCT against the IEEE 1180 accuracy limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../../picture/picture_test_util.h"
#include "engine/dsp/dct.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/me_cmp.h"
#include "engine/dsp/quant.h"
#include "engine/dsp/scan.h"

using namespace kx::engine;

namespace {

// Builds count blocks of 64 values drawn uniformly from lo..hi by a Mersenne Twister seeded with
// seed, so a given seed always yields the same blocks. It then appends six saturating blocks,
// three for lo and three for hi, giving count + 6 in all. Callers keep lo and hi inside the
// int16_t range, because each value is narrowed to int16_t.
std::vector<std::vector<int16_t>> TestBlocks(int lo, int hi, int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<std::vector<int16_t>> blocks;
    for (int n = 0; n < count; ++n) {
        std::vector<int16_t> b(64);
        for (auto& v : b) v = static_cast<int16_t>(d(rng));
        blocks.push_back(b);
    }
    // Saturating patterns: extremes, checkerboards, single spikes.
    for (int16_t a : {lo, hi}) {
        // A flat block holding only a, the largest DC input of that sign.
        blocks.emplace_back(64, a);
        std::vector<int16_t> cb(64), spike(64, 0);
        // Sample i sits at row i / 8 and column i % 8. It takes hi where row plus column is even,
        // so sample 0 is hi and sample 1 is lo, and the block alternates between the two extremes
        // in both directions.
        for (int i = 0; i < 64; ++i) cb[i] = ((i / 8 + i % 8) & 1) ? static_cast<int16_t>(lo) : static_cast<int16_t>(hi);
        // The spike block is zero except at its first and last samples, the two opposite corners
        // of the 8x8 block.
        spike[0] = a;
        spike[63] = a;
        blocks.push_back(cb);
        blocks.push_back(spike);
    }
    return blocks;
}

// Residuals of +-255 in the sign pattern of each pair of basis functions: the
// largest sums of every coefficient and of the intermediate rows.
std::vector<std::vector<int16_t>> ExtremeResiduals() {
    // Each row is a pattern of +1 and -1 over eight positions. The block's value at row i, column
    // j is the product of row k's entry at i and row l's entry at j, scaled by s.
    static constexpr int kSign[8][8] = {
        {1, 1, 1, 1, 1, 1, 1, 1},      {1, 1, 1, 1, -1, -1, -1, -1}, {1, 1, -1, -1, -1, -1, 1, 1},
        {1, -1, -1, -1, 1, 1, 1, -1},  {1, -1, -1, 1, 1, -1, -1, 1}, {1, -1, 1, 1, -1, -1, 1, -1},
        {1, -1, 1, -1, -1, 1, -1, 1},  {1, -1, 1, -1, 1, -1, 1, -1},
    };
    std::vector<std::vector<int16_t>> blocks;
    // This gives 8 x 8 sign pairs times three magnitudes, so 192 blocks.
    for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 8; ++l)
            for (int s : {255, -255, 256}) {
                std::vector<int16_t> b(64);
                for (int i = 0; i < 64; ++i) {
                    // With s = 256 the positive products become 255 and the negative ones stay
                    // -256. So that pass reaches the negative end of the range, which s = -255
                    // cannot reach. With k = l = 0 and s = 256, every sample is 255.
                    const int v = s * kSign[k][i / 8] * kSign[l][i % 8];
                    b[i] = static_cast<int16_t>(v == 256 ? 255 : v);  // -256..255
                }
                blocks.push_back(b);
            }
    return blocks;
}

// The scalar and SSE2 transforms must give identical integers, not just values that are close.
// ASSERT_EQ stops the test at the first block that differs.
TEST(MpegVideoKernels, DctPathsGiveTheSameCoefficientsAndSamples) {
    for (auto b : ExtremeResiduals()) {
        auto s = b, v = b;
        ForwardDctScalar(s.data());
        ForwardDctSse2(v.data());
        ASSERT_EQ(s, v);
    }
    // Each range contributes 2000 random blocks plus the six saturating ones. All of them use seed
    // 7, so every run sees the same blocks.
    for (auto [lo, hi] : {std::pair{-256, 255}, std::pair{-128, 127}, std::pair{-5, 5}}) {
        for (auto b : TestBlocks(lo, hi, 2000, 7)) {
            auto s = b, v = b;
            ForwardDctScalar(s.data());
            ForwardDctSse2(v.data());
            ASSERT_EQ(s, v);
        }
    }
    // The inverse paths are also compared on inputs beyond the -2048..2047 coefficient range, up
    // to the whole int16_t range, so the two paths must agree even where intermediate sums
    // overflow 16 bits.
    for (auto [lo, hi] : {std::pair{-2048, 2047}, std::pair{-300, 300}, std::pair{-32768, 32767}}) {
        for (auto b : TestBlocks(lo, hi, 2000, 9)) {
            auto s = b, v = b;
            InverseDctScalar(s.data());
            InverseDctSse2(v.data());
            ASSERT_EQ(s, v);
        }
    }
}

TEST(MpegVideoKernels, ForwardDctHasTheStandardScaling) {
    std::vector<int16_t> b(64, 100);
    ForwardDctScalar(b.data());
    // The DC term is 8 x the mean, and a flat block of 100 gives 800.
    EXPECT_EQ(b[0], 800);  // 8 x the mean
    for (int i = 1; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
}

// Both syntaxes at six scales, 300 + 6 blocks per scale, seeded with the scale. The non-intra
// quantisers must also agree on their returned flag.
TEST(MpegVideoKernels, QuantiserPathsAgreeAtEveryScaleAndSyntax) {
    for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
        for (int q : {1, 2, 5, 8, 17, 31}) {
            VideoQuantTables t;
            t.Set(q, mpeg2 != 0);
            for (auto b : TestBlocks(-2048, 2047, 300, static_cast<uint32_t>(q))) {
                auto s = b, v = b;
                QuantiseIntraScalar(s.data(), t);
                QuantiseIntraSse2(v.data(), t);
                ASSERT_EQ(s, v);
                s = b;
                v = b;
                bool as = QuantiseNonIntraScalar(s.data(), t);
                bool av = QuantiseNonIntraSse2(v.data(), t);
                ASSERT_EQ(s, v);
                ASSERT_EQ(as, av);
                // Every non-intra level the scalar path gives stays within the limit that Set
                // derived for this scale and syntax.
                for (int16_t l : s) ASSERT_LE(std::abs(l), t.limit);
            }
        }
}

// A flat block has no AC energy, so after the transform and the intra quantiser only the DC level
// may remain.
TEST(MpegVideoKernels, FlatIntraBlockHasOnlyADcLevel) {
    VideoQuantTables t;
    t.Set(4, true);
    for (int sample : {0, 37, 128, 200, 255}) {
        // The residual is the sample less 128. For sample 37 that is -91, which the transform
        // turns into a DC of 8 x -91 = -728 and the quantiser at scale 4 brings back to a level of
        // -91.
        std::vector<int16_t> b(64, static_cast<int16_t>(sample - 128));
        ForwardDctScalar(b.data());
        QuantiseIntraScalar(b.data(), t);
        EXPECT_EQ(b[0], sample == 255 ? 127 : sample - 128);
        for (int i = 1; i < 64; ++i) EXPECT_EQ(b[i], 0);
    }
}

TEST(MpegVideoKernels, DequantisersFollowTheStandards) {
    // t1 uses the MPEG-1 rules and t2 the MPEG-2 rules, both at scale 3.
    VideoQuantTables t1, t2;
    t1.Set(3, false);
    t2.Set(3, true);
    std::vector<int16_t> b(64, 0);
    b[1] = 2;  // W = 16: 2 x 16 x 3 / 8 = 12
    auto m1 = b, m2 = b;
    // Each dequantiser works in place on its own copy of the same levels.
    DequantiseIntra(m1.data(), t1);
    DequantiseIntra(m2.data(), t2);
    EXPECT_EQ(m1[1], 11);  // MPEG-1 makes it odd
    EXPECT_EQ(m2[1], 12);  // MPEG-2 keeps it ...
    // In the MPEG-2 result the coefficients sum to 12, which is even, so coefficient 63 goes from
    // 0 to 1.
    EXPECT_EQ(m2[63], 1);  // ... and toggles coefficient 63 (sum even)
    std::vector<int16_t> n(64, 0);
    n[5] = -1;  // (2 + 1) x 3 = 9, odd sum: no toggle
    // The MPEG-2 non-intra dequantiser keeps the sign, giving -9. The sum -9 is odd, so
    // coefficient 63 stays 0.
    auto n2 = n;
    DequantiseNonIntra(n2.data(), t2);
    EXPECT_EQ(n2[5], -9);
    EXPECT_EQ(n2[63], 0);
}

// IEEE 1180: random blocks, reference DCT in double precision, the inverse
// under test against the exact inverse of the rounded coefficients.
TEST(MpegVideoKernels, InverseDctMeetsIeee1180) {
    // Each value range is run once as drawn and once negated. With sign -1, the range -256..255
    // becomes -255..256.
    struct Range {
        int lo, hi;
        int sign;
    };
    // cosTable holds the orthonormal DCT basis: 0.5 x cos((2n + 1) k pi / 16), with row 0 scaled
    // by 1 / sqrt(8) instead, which is sqrt(0.125).
    double cosTable[8][8];
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            cosTable[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * M_PI / 16);
    for (Range r : {Range{-256, 255, 1}, Range{-5, 5, 1}, Range{-300, 300, 1}, Range{-256, 255, -1},
                    Range{-5, 5, -1}, Range{-300, 300, -1}}) {
        // The generator restarts from 1 for every range, so each range and its negation use the
        // same raw sequence.
        uint32_t randx = 1;
        // A linear congruential step. The masked value is at most 0x7ffffffe, so x stays below 1
        // and the result lies in lo..hi inclusive. For example, x = 0.5 with lo = -5 and hi = 5
        // gives int(5.5) - 5 = 0.
        auto ieeeRand = [&](int lo, int hi) {
            randx = randx * 1103515245u + 12345u;
            double x = static_cast<double>(randx & 0x7ffffffeu) / 0x7fffffff;
            return static_cast<int>(x * (hi - lo + 1)) + lo;
        };
        double peak = 0, sumErr[64] = {}, sumSq[64] = {};
        const int kBlocks = 10000;
        for (int n = 0; n < kBlocks; ++n) {
            double x[64], coef[64];
            for (int i = 0; i < 64; ++i) x[i] = ieeeRand(r.lo, r.hi) * r.sign;
            int16_t in[64];
            // The double-precision forward transform, rounded to the nearest integer and clamped
            // to -2048..2047. The result is both the input of the inverse under test and the
            // reference's exact coefficients.
            for (int u = 0; u < 8; ++u)
                for (int v = 0; v < 8; ++v) {
                    double s = 0;
                    for (int i = 0; i < 8; ++i)
                        for (int j = 0; j < 8; ++j) s += cosTable[u][i] * cosTable[v][j] * x[i * 8 + j];
                    coef[u * 8 + v] = std::clamp(std::round(s), -2048.0, 2047.0);
                    in[u * 8 + v] = static_cast<int16_t>(coef[u * 8 + v]);
                }
            // Transforms the 64 rounded coefficients in place into the samples under test.
            InverseDctSse2(in);
            // The reference is the exact double-precision inverse of the same rounded
            // coefficients, rounded and clamped to -256..255.
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    double s = 0;
                    for (int u = 0; u < 8; ++u)
                        for (int v = 0; v < 8; ++v) s += cosTable[u][i] * cosTable[v][j] * coef[u * 8 + v];
                    double ref = std::clamp(std::round(s), -256.0, 255.0);
                    // The output under test is clamped to the same range before comparing, so only
                    // errors inside the sample range count.
                    double got = std::clamp(static_cast<double>(in[i * 8 + j]), -256.0, 255.0);
                    double e = got - ref;
                    // peak holds the largest absolute error at any position. sumErr and sumSq hold
                    // the per-position sums that become the mean error and the mean square error.
                    peak = std::max(peak, std::fabs(e));
                    sumErr[i * 8 + j] += e;
                    sumSq[i * 8 + j] += e * e;
                }
        }
        double totalSq = 0, totalErr = 0;
        for (int i = 0; i < 64; ++i) {
            // Limits at each of the 64 positions over 10000 blocks: mean square error at most
            // 0.06, and absolute mean error at most 0.015.
            EXPECT_LE(sumSq[i] / kBlocks, 0.06) << "position " << i;
            EXPECT_LE(std::fabs(sumErr[i] / kBlocks), 0.015) << "position " << i;
            totalSq += sumSq[i];
            totalErr += sumErr[i];
        }
        // Whole-block limits: no error above 1, overall mean square error at most 0.02, and
        // overall absolute mean error at most 0.0015.
        EXPECT_LE(peak, 1.0);
        EXPECT_LE(totalSq / (64.0 * kBlocks), 0.02);
        EXPECT_LE(std::fabs(totalErr / (64.0 * kBlocks)), 0.0015);
    }
}

TEST(MpegVideoKernels, MotionKernelsAgreeAndInterpolateAsTheStandard) {
    // A 48-byte stride over 40 rows leaves room for the offsets into ref and for the extra row and
    // column that the half-sample kinds read.
    const int stride = 48;
    std::vector<uint8_t> cur(stride * 40), ref(stride * 40);
    std::mt19937 rng(3);
    // The scalar and SSE2 tables are shared and read only here. Entry k of sad, predict16 and
    // predict8 is one of the four prediction kinds.
    const auto& s = ScalarMotionKernels();
    const auto& v = Sse2MotionKernels();
    for (int round = 0; round < 200; ++round) {
        // Every fifth round sets cur to all 255 and every seventh round sets ref to all 0, so sums
        // reach their extremes. Other rounds keep the low byte of each random draw.
        for (auto& p : cur) p = static_cast<uint8_t>(round % 5 == 0 ? 255 : rng());
        for (auto& p : ref) p = static_cast<uint8_t>(round % 7 == 0 ? 0 : rng());
        for (int k = 0; k < 4; ++k) {
            // ref is offset by 1, 3, 5 and 2 in the calls below, so the reference rows start at
            // unaligned addresses.
            ASSERT_EQ(s.sad[k](cur.data(), ref.data() + 1, stride), v.sad[k](cur.data(), ref.data() + 1, stride));
            uint8_t a[256], b[256];
            s.predict16[k](ref.data() + 3, stride, a, 16, 16);
            v.predict16[k](ref.data() + 3, stride, b, 16, 16);
            ASSERT_EQ(0, std::memcmp(a, b, 256));
            s.predict8[k](ref.data() + 5, stride, a, 8, 8);
            v.predict8[k](ref.data() + 5, stride, b, 8, 8);
            ASSERT_EQ(0, std::memcmp(a, b, 64));
        }
        uint8_t pa[384], pb[384];
        // The 384-byte average overwrites pa and pb. pa then serves as the prediction that both
        // sadPred kernels compare against.
        s.average(cur.data(), ref.data(), pa, 384);
        v.average(cur.data(), ref.data(), pb, 384);
        ASSERT_EQ(0, std::memcmp(pa, pb, 384));
        ASSERT_EQ(s.sadPred(cur.data(), stride, pa), v.sadPred(cur.data(), stride, pa));
        int16_t da[64], db[64];
        s.diff8(cur.data(), stride, ref.data() + 2, stride, da);
        v.diff8(cur.data(), stride, ref.data() + 2, stride, db);
        ASSERT_EQ(0, std::memcmp(da, db, sizeof(da)));
        int16_t res[64];
        // Every third round the residuals are only 32767 or -32768, which drive the clamped
        // additions past 16 bits. Otherwise they lie in -512..511.
        for (auto& r : res) r = static_cast<int16_t>(round % 3 == 0 ? (rng() & 1 ? 32767 : -32768) : static_cast<int>(rng() % 1024) - 512);
        // Adds the residual to 8 rows of ref and writes them with a destination stride of 8,
        // reusing pa and pb as 64-byte outputs.
        s.addClamp8(ref.data(), stride, res, pa, 8);
        v.addClamp8(ref.data(), stride, res, pb, 8);
        ASSERT_EQ(0, std::memcmp(pa, pb, 64));
        int16_t ma[256], mb[256];
        // Every fourth round the second operand has stride 0, so one row of ref is subtracted from
        // all 16 rows of cur.
        s.diff16(cur.data(), stride, ref.data() + 2, round % 4 == 0 ? 0 : stride, ma);
        v.diff16(cur.data(), stride, ref.data() + 2, round % 4 == 0 ? 0 : stride, mb);
        ASSERT_EQ(0, std::memcmp(ma, mb, sizeof(ma)));
        int16_t res2[128];
        for (auto& r : res2) r = static_cast<int16_t>(round % 3 == 0 ? (rng() & 1 ? 32767 : -32768) : static_cast<int>(rng() % 1024) - 512);
        // With a destination stride of 16, the 128 residuals cover 8 rows of 16, which is the 128
        // bytes compared below.
        s.addClamp16(ref.data(), stride, res2, pa, 16);
        v.addClamp16(ref.data(), stride, res2, pb, 16);
        ASSERT_EQ(0, std::memcmp(pa, pb, 128));
        ASSERT_EQ(s.pixelSum(cur.data(), stride), v.pixelSum(cur.data(), stride));
        ASSERT_EQ(s.squareSum(cur.data(), stride), v.squareSum(cur.data(), stride));
        ASSERT_EQ(s.squaredError(cur.data(), ref.data(), stride), v.squaredError(cur.data(), ref.data(), stride));
    }
    // Both even samples: the rounded mean, (2 + 4 + 1) >> 1 = 3; four samples (a+b+c+d+2)>>2.
    std::vector<uint8_t> r(stride * 20, 0);
    r[0] = 2;
    r[1] = 4;
    r[stride] = 6;
    r[stride + 1] = 8;
    uint8_t out[256];
    v.predict16[kHalfH](r.data(), stride, out, 16, 16);
    EXPECT_EQ(out[0], 3);
    // The four-sample mean is (2 + 4 + 6 + 8 + 2) >> 2 = 22 >> 2 = 5.
    v.predict16[kHalfHV](r.data(), stride, out, 16, 16);
    EXPECT_EQ(out[0], 5);
}

}  // namespace

// ---- AVX2 forms against the scalar references, each buffer ending right
// before an unreadable page ----

namespace {

using kx::test::GuardedBuffer;

// A block of 64 int16 whose last byte touches the guard page.
struct GuardedBlock {
    // 128 bytes hold the 64 int16_t values, with the last one against the guard page, so a kernel
    // that reads or writes past the block faults.
    GuardedBuffer mem{128};
    int16_t* data() { return reinterpret_cast<int16_t*>(mem.data()); }
    // Copies exactly 128 bytes, so b must hold at least 64 values.
    void Set(const std::vector<int16_t>& b) { std::memcpy(mem.data(), b.data(), 128); }
    std::vector<int16_t> Get() { return std::vector<int16_t>(data(), data() + 64); }
};

// Ends the test as skipped on processors without AVX2. The macro expands to a plain if statement
// that calls GTEST_SKIP.
#define KX_NEED_AVX2() \
    if (!kx::engine::dsp::HasAvx2()) GTEST_SKIP() << "no AVX2 on this processor"

TEST(MpegVideoAvx2Kernels, DctPairsGiveTheScalarBlocks) {
    KX_NEED_AVX2();
    // The pair kernel transforms two blocks in one call. Each block is placed in its own guarded
    // buffer, so either one overrunning its end faults.
    GuardedBlock a, b;
    auto check = [&](DctFunction scalar, DctPairFunction pair, const std::vector<std::vector<int16_t>>& blocks) {
        // Neighbouring blocks form the pairs (0, 1), (1, 2) and so on, so every inner block is
        // checked once as a and once as b.
        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
            auto s0 = blocks[i], s1 = blocks[i + 1];
            scalar(s0.data());
            scalar(s1.data());
            a.Set(blocks[i]);
            b.Set(blocks[i + 1]);
            pair(a.data(), b.data());
            ASSERT_EQ(a.Get(), s0) << i;
            ASSERT_EQ(b.Get(), s1) << i;
        }
    };
    check(ForwardDctScalar, ForwardDctPairAvx2, ExtremeResiduals());
    for (auto [lo, hi] : {std::pair{-256, 255}, std::pair{-128, 127}, std::pair{-5, 5}})
        check(ForwardDctScalar, ForwardDctPairAvx2, TestBlocks(lo, hi, 2000, 17));
    for (auto [lo, hi] : {std::pair{-2048, 2047}, std::pair{-300, 300}, std::pair{-32768, 32767}, std::pair{-2, 2}}) {
        auto blocks = TestBlocks(lo, hi, 2000, 19);
        // Rows with only a DC term take the decoder's shortcut.
        for (int n = 0; n < 200; ++n) {
            std::vector<int16_t> dcRows = blocks[n];
            for (int r = 0; r < 8; ++r)
                if ((n >> (r % 4)) & 1)
                    for (int k = 1; k < 8; ++k) dcRows[8 * r + k] = 0;
            blocks.push_back(dcRows);
        }
        check(InverseDctScalar, InverseDctPairAvx2, blocks);
    }
}

// The one-step transform and quantiser of every level against the two steps
// of the scalar references, blocks and answers.
TEST(MpegVideoAvx2Kernels, OneStepTransformAndQuantiserGiveTheTwoSteps) {
    GuardedBlock a, b;
    std::vector<std::vector<int16_t>> blocks = ExtremeResiduals();
    // Each range adds 150 random blocks plus the six saturating ones, seeded with the range's
    // upper end.
    for (auto [lo, hi] : {std::pair{-256, 255}, std::pair{-128, 127}, std::pair{-40, 40}, std::pair{-2, 2}})
        for (auto& blk : TestBlocks(lo, hi, 150, static_cast<uint32_t>(hi))) blocks.push_back(blk);
    // The all-zero block comes last, so the final pair checks a block that quantises to nothing.
    blocks.emplace_back(64, 0);
    // No AVX2 check here: every one of the four levels is run through DctFunctionsFor, and its
    // one-step functions are compared with the scalar two-step pair.
    for (int32_t level : {dsp::kScalarOnly, 2, 3, dsp::kSse2Only}) {
        const DctFunctions& f = DctFunctionsFor(level);
        for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
            for (int q : {1, 2, 6, 31}) {
                VideoQuantTables t;
                t.Set(q, mpeg2 != 0);
                for (size_t i = 0; i + 1 < blocks.size(); ++i) {
                    for (bool intra : {true, false}) {
                        auto s0 = blocks[i], s1 = blocks[i + 1];
                        // The masks under test start as all ones, so any bit the kernel leaves
                        // unwritten shows up as a mismatch.
                        uint64_t wantMasks[2], masks[2] = {~uint64_t{0}, ~uint64_t{0}};
                        // The scalar reference transforms and quantises s0 and s1 in place. Its
                        // return value is a set of answer flags such as kDctQuantCodedA.
                        const uint32_t want = intra ? ForwardQuantIntraPairScalar(s0.data(), s1.data(), t, wantMasks)
                                                    : ForwardQuantNonIntraPairScalar(s0.data(), s1.data(), t, wantMasks);
                        a.Set(blocks[i]);
                        b.Set(blocks[i + 1]);
                        const uint32_t got = (intra ? f.forwardQuantIntraPair : f.forwardQuantNonIntraPair)(
                            a.data(), b.data(), t, masks);
                        ASSERT_EQ(got, want) << level << " " << i << " " << intra;
                        ASSERT_EQ(a.Get(), s0) << level << " " << i << " " << intra;
                        ASSERT_EQ(b.Get(), s1) << level << " " << i << " " << intra;
                        // The masks are those of the blocks, the intra DC level left out.
                        const uint64_t dc = intra ? ~uint64_t{1} : ~uint64_t{0};
                        // After the call s0 and s1 hold the expected levels, so their zigzag masks
                        // are recomputed from them rather than taken from wantMasks.
                        ASSERT_EQ(masks[0], ZigzagMaskScalar(s0.data()) & dc) << level << " " << i << " " << intra;
                        ASSERT_EQ(masks[1], ZigzagMaskScalar(s1.data()) & dc) << level << " " << i << " " << intra;
                    }
                }
            }
    }
}

// The intra step straight from the picture against the samples less 128
// through the scalar pair: blocks side by side (as luma) and apart (as U and
// V), every stride the encoder uses, each block's last row against a guard
// page.
TEST(MpegVideoAvx2Kernels, IntraStepFromSamplesGivesTheScalarPair) {
    std::vector<std::vector<uint8_t>> blocks;
    for (const auto& r : ExtremeResiduals()) {
        std::vector<uint8_t> b(64);
        // Each sign pattern of the extreme residuals becomes samples of 255 where positive and 0
        // elsewhere, which gives the largest differences from 128.
        for (int i = 0; i < 64; ++i) b[i] = r[i] > 0 ? 255 : 0;
        blocks.push_back(b);
    }
    // Pattern 0 gets 120 seeds and patterns 1 and 2 get four seeds each, all passed to TestBytes.
    for (int pattern = 0; pattern < 3; ++pattern)
        for (uint32_t seed = 1; seed <= (pattern ? 4u : 120u); ++seed)
            blocks.push_back(kx::test::TestBytes(64, seed * 7 + static_cast<uint32_t>(pattern), pattern));
    blocks.emplace_back(64, 0);
    GuardedBlock a, b;
    for (int32_t level : {dsp::kScalarOnly, 2, 3, dsp::kSse2Only}) {
        const DctFunctions& f = DctFunctionsFor(level);
        for (int32_t stride : {16, 360, 720})
            for (bool sideBySide : {true, false}) {
                // Side by side, b ends the buffer; apart, each ends its own.
                GuardedBuffer pic(7 * stride + 16), other(7 * stride + 8);
                uint8_t* pa = sideBySide ? pic.data() : pic.data() + 8;
                uint8_t* pb = sideBySide ? pa + 8 : other.data();
                for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
                    for (int q : {1, 6, 31}) {
                        VideoQuantTables t;
                        t.Set(q, mpeg2 != 0);
                        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
                            std::vector<int16_t> s0(64), s1(64);
                            // Writes each block into the picture at the stride and builds the
                            // scalar input, each sample less 128.
                            for (int n = 0; n < 64; ++n) {
                                pa[(n / 8) * stride + n % 8] = blocks[i][n];
                                pb[(n / 8) * stride + n % 8] = blocks[i + 1][n];
                                s0[n] = static_cast<int16_t>(blocks[i][n] - 128);
                                s1[n] = static_cast<int16_t>(blocks[i + 1][n] - 128);
                            }
                            uint64_t wantMasks[2], masks[2] = {~uint64_t{0}, ~uint64_t{0}};
                            const uint32_t want = ForwardQuantIntraPairScalar(s0.data(), s1.data(), t, wantMasks);
                            // Reads both 8x8 sample blocks straight from the picture and writes
                            // the levels into the guarded blocks a and b.
                            const uint32_t got = f.forwardQuantIntraSamples(pa, pb, stride, a.data(), b.data(), t, masks);
                            // where is called only when an assertion fails, since gtest evaluates
                            // the streamed message only then.
                            const auto where = [&] {
                                return testing::Message() << level << " " << stride << " " << sideBySide << " " << mpeg2
                                                          << " q" << q << " " << i;
                            };
                            ASSERT_EQ(got, want) << where();
                            ASSERT_EQ(a.Get(), s0) << where();
                            ASSERT_EQ(b.Get(), s1) << where();
                            ASSERT_EQ(masks[0], wantMasks[0]) << where();
                            ASSERT_EQ(masks[1], wantMasks[1]) << where();
                        }
                    }
            }
    }
}

// The answers of the reference: coded blocks, and levels at the MPEG-1 limit
// (the intra DC level aside, which has no such limit).
TEST(MpegVideoKernels, OneStepAnswersTellCodedBlocksAndLevelsAtTheLimit) {
    // m1 applies the MPEG-1 rules and m2 the MPEG-2 rules, both at scale 1, where the level limits
    // matter most.
    VideoQuantTables m1, m2;
    m1.Set(1, false);
    m2.Set(1, true);
    const std::vector<int16_t> zero(64, 0), flat(64, 127);
    std::vector<int16_t> edge(64);
    // Left half -128 and right half 127 gives a large horizontal AC term.
    for (int i = 0; i < 64; ++i) edge[i] = i % 8 < 4 ? -128 : 127;
    struct Case {
        const std::vector<int16_t>& a;
        const std::vector<int16_t>& b;
        bool intra;
        const VideoQuantTables& t;
        uint32_t want;
    };
    const Case cases[] = {
        {zero, zero, false, m1, 0},
        {flat, zero, false, m1, kDctQuantCodedA | kDctQuantLimitA},  // DC 1016: level 508
        {zero, flat, false, m2, kDctQuantCodedB},  // 508 < 2047
        {flat, flat, true, m1, kDctQuantCodedA | kDctQuantCodedB},  // a DC level only
        {zero, edge, true, m1, kDctQuantCodedA | kDctQuantCodedB | kDctQuantLimitB},
        {edge, edge, true, m2, kDctQuantCodedA | kDctQuantCodedB},
    };
    for (const Case& c : cases) {
        auto a = c.a, b = c.b;
        uint64_t masks[2];
        // The masks are written but not checked here. &c - cases is the index of the case, shown
        // if it fails.
        EXPECT_EQ((c.intra ? ForwardQuantIntraPairScalar : ForwardQuantNonIntraPairScalar)(a.data(), b.data(), c.t, masks),
                  c.want)
            << &c - cases;
    }
}

// The non-intra levels are an integer division standing in for the float
// quantiser: every 16-bit coefficient at every scale, limits of both syntaxes.
TEST(MpegVideoAvx2Kernels, NonIntraLevelsEqualTheFloatQuantiserForEveryCoefficient) {
    KX_NEED_AVX2();
    GuardedBlock g;
    std::vector<int16_t> b(64);
    for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
        for (int q = 1; q <= 31; ++q) {
            VideoQuantTables t;
            t.Set(q, mpeg2 != 0);
            // 1024 blocks of 64 consecutive values cover every int16_t coefficient exactly once,
            // at each of the 31 scales and in both syntaxes.
            for (int32_t first = -32768; first < 32768; first += 64) {
                for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(first + i);
                auto s = b;
                const bool any = QuantiseNonIntraScalar(s.data(), t);
                g.Set(b);
                // The flag that any level is non-zero must match along with the levels.
                ASSERT_EQ(QuantiseNonIntraAvx2(g.data(), t), any) << q << " " << first;
                ASSERT_EQ(g.Get(), s) << q << " " << first;
            }
        }
}

TEST(MpegVideoAvx2Kernels, QuantisersAndDequantisersGiveTheScalarLevels) {
    KX_NEED_AVX2();
    GuardedBlock g;
    for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
        for (int q : {1, 2, 5, 8, 17, 31}) {
            VideoQuantTables t;
            t.Set(q, mpeg2 != 0);
            for (auto [lo, hi] : {std::pair{-2048, 2047}, std::pair{-32768, 32767}, std::pair{-3, 3}})
                for (const auto& b : TestBlocks(lo, hi, 300, static_cast<uint32_t>(q * 7 + mpeg2))) {
                    auto s = b;
                    QuantiseIntraScalar(s.data(), t);
                    g.Set(b);
                    QuantiseIntraAvx2(g.data(), t);
                    ASSERT_EQ(g.Get(), s);

                    s = b;
                    const bool any = QuantiseNonIntraScalar(s.data(), t);
                    g.Set(b);
                    ASSERT_EQ(QuantiseNonIntraAvx2(g.data(), t), any);
                    ASSERT_EQ(g.Get(), s);

                    // The dequantisers see levels: the quantised block and the raw values.
                    for (const auto& in : {s, b}) {
                        auto d = in;
                        DequantiseIntra(d.data(), t);
                        g.Set(in);
                        DequantiseIntraAvx2(g.data(), t);
                        ASSERT_EQ(g.Get(), d);
                        d = in;
                        DequantiseNonIntra(d.data(), t);
                        g.Set(in);
                        DequantiseNonIntraAvx2(g.data(), t);
                        ASSERT_EQ(g.Get(), d);
                        g.Set(in);
                        // The non-zero masks are compared on the same inputs.
                        ASSERT_EQ(NonZeroMaskAvx2(g.data()), NonZeroMaskScalar(in.data()));
                    }
                }
        }
    // Mismatch control: an even sum toggles coefficient 63 both ways.
    VideoQuantTables t;
    // MPEG-2 at scale 2, with coefficient 5 set and coefficient 63 taking 0, 1, -1 and 2. The AVX2
    // toggle of coefficient 63 must match the scalar one in every case.
    t.Set(2, true);
    for (int16_t last : {0, 1, -1, 2}) {
        std::vector<int16_t> b(64, 0);
        b[5] = 2;
        b[63] = last;
        auto s = b;
        DequantiseNonIntra(s.data(), t);
        g.Set(b);
        DequantiseNonIntraAvx2(g.data(), t);
        EXPECT_EQ(g.Get(), s) << last;
    }
}

TEST(MpegVideoAvx2Kernels, MotionKernelsGiveTheScalarSums) {
    KX_NEED_AVX2();
    // v is a copy of the shared SSE2 table, so MeCmpInitAvx2 changes only this test's copy.
    VideoMotionKernels v = Sse2MotionKernels();
    MeCmpInitAvx2(v);
    const auto& s = ScalarMotionKernels();
    std::mt19937 rng(23);
    for (int32_t stride : {16, 17, 48, 720}) {
        for (int round = 0; round < 120; ++round) {
            const int pattern = round % 3;  // random, 0 and 255 only, flat 255
            // Current block: its last sample is the buffer's last byte.
            GuardedBuffer cur(15 * stride + 16);
            cur.assign(kx::test::TestBytes(cur.size(), rng(), pattern));
            for (int kind = 0; kind < 4; ++kind) {
                // Reference: exactly the samples the kind reads.
                const int32_t extraRow = (kind & kHalfV) ? 1 : 0, extraCol = (kind & kHalfH) ? 1 : 0;
                GuardedBuffer ref((15 + extraRow) * stride + 16 + extraCol);
                ref.assign(kx::test::TestBytes(ref.size(), rng(), (round / 3) % 3));
                ASSERT_EQ(v.sad[kind](cur.data(), ref.data(), stride), s.sad[kind](cur.data(), ref.data(), stride))
                    << "kind " << kind << " stride " << stride;
                for (int32_t rows : {16, 15, 1}) {
                    // The destination holds exactly rows x 16 bytes, so predicting 15 or 1 rows
                    // must not write row 16.
                    GuardedBuffer dv((rows - 1) * 16 + 16), ds((rows - 1) * 16 + 16);
                    v.predict16[kind](ref.data(), stride, dv.data(), 16, rows);
                    s.predict16[kind](ref.data(), stride, ds.data(), 16, rows);
                    ASSERT_EQ(dv.bytes(), ds.bytes()) << "kind " << kind << " rows " << rows;
                }
            }
            // Sums without interpolation read no extra row or column.
            GuardedBuffer ref(15 * stride + 16), pred(256);
            ref.assign(kx::test::TestBytes(ref.size(), rng(), round % 2));
            pred.assign(kx::test::TestBytes(256, rng(), 0));
            ASSERT_EQ(v.pixelSum(cur.data(), stride), s.pixelSum(cur.data(), stride));
            ASSERT_EQ(v.squareSum(cur.data(), stride), s.squareSum(cur.data(), stride));
            ASSERT_EQ(v.squaredError(cur.data(), ref.data(), stride), s.squaredError(cur.data(), ref.data(), stride));
            ASSERT_EQ(v.sadPred(cur.data(), stride, pred.data()), s.sadPred(cur.data(), stride, pred.data()));
        }
    }
    // The four-sample interpolation is exact where two rounded pair means
    // would be one too high: (1 + 0 + 0 + 0 + 2) >> 2 = 0, not 1.
    std::vector<uint8_t> r(64 * 17, 0), out(256);
    r[0] = 1;
    v.predict16[kHalfHV](r.data(), 64, out.data(), 16, 16);
    EXPECT_EQ(out[0], 0);
}

// The interpolated cost: the average of two half-pel predictions of every
// pair of kinds, each reference reading exactly its samples up to an
// unreadable page; and the same sum as predicting, averaging and comparing.
TEST(MpegVideoAvx2Kernels, BiPredictionSadsGiveTheScalarSums) {
    // No AVX2 check: the scalar and SSE2 two-reference sums run on every processor, and the AVX2
    // ones only when available.
    VideoMotionKernels v = Sse2MotionKernels();
    const bool avx2 = kx::engine::dsp::HasAvx2();
    if (avx2) MeCmpInitAvx2(v);
    const auto& s = ScalarMotionKernels();
    const auto& sse2 = Sse2MotionKernels();
    std::mt19937 rng(29);
    for (int32_t stride : {16, 17, 720}) {
        for (int round = 0; round < 60; ++round) {
            GuardedBuffer cur(15 * stride + 16);
            cur.assign(kx::test::TestBytes(cur.size(), rng(), round % 3));
            for (int ka = 0; ka < 4; ++ka)
                for (int kb = 0; kb < 4; ++kb) {
                    // Each reference is sized to exactly the samples its kind reads, as in the
                    // single-reference test.
                    auto refFor = [&](int kind) {
                        return std::make_unique<GuardedBuffer>(static_cast<size_t>((15 + ((kind & kHalfV) ? 1 : 0)) * stride +
                                                                                    16 + ((kind & kHalfH) ? 1 : 0)));
                    };
                    auto a = refFor(ka), b = refFor(kb);
                    a->assign(kx::test::TestBytes(a->size(), rng(), (round / 3) % 3));
                    b->assign(kx::test::TestBytes(b->size(), rng(), round % 2));
                    uint8_t pa[256], pb[256];
                    s.predict16[ka](a->data(), stride, pa, 16, 16);
                    s.predict16[kb](b->data(), stride, pb, 16, 16);
                    // The expected sum averages the two scalar predictions in place and compares
                    // them with cur, so each biSad entry must equal prediction, average and
                    // sadPred done in turn.
                    s.average(pa, pb, pa, 256);
                    const uint32_t want = s.sadPred(cur.data(), stride, pa);
                    ASSERT_EQ(s.biSad[ka][kb](cur.data(), a->data(), b->data(), stride), want)
                        << "kinds " << ka << "," << kb;
                    ASSERT_EQ(sse2.biSad[ka][kb](cur.data(), a->data(), b->data(), stride), want)
                        << "kinds " << ka << "," << kb;
                    if (avx2) {
                        ASSERT_EQ(v.biSad[ka][kb](cur.data(), a->data(), b->data(), stride), want)
                            << "kinds " << ka << "," << kb << " stride " << stride;
                    }
                }
        }
    }
}

// Residuals for every distance between blocks, from large values of both
// signs to the extremes; reconstruction sums beyond 16 bits both ways.
std::vector<int16_t> Residuals(size_t n, std::mt19937& rng, int pattern) {
    // Pattern 0 gives -512..511, pattern 1 only 32767 and -32768, and pattern 2 gives -300..299.
    std::vector<int16_t> r(n);
    for (auto& v : r) {
        const uint32_t x = rng();
        v = static_cast<int16_t>(pattern == 0 ? static_cast<int>(x % 1024) - 512
                                 : pattern == 1 ? ((x & 1) ? 32767 : -32768)
                                                : static_cast<int>(x % 600) - 300);
    }
    return r;
}

TEST(MpegVideoAvx2Kernels, ReconKernelsGiveTheScalarSamples) {
    KX_NEED_AVX2();
    VideoMotionKernels v = Sse2MotionKernels();
    MeCmpInitAvx2(v);
    const auto& s = ScalarMotionKernels();
    std::mt19937 rng(29);
    // Both tables' output buffers start alike; bytes between rows must stay.
    auto same = [](GuardedBuffer& a, GuardedBuffer& b, uint32_t seed) {
        a.assign(kx::test::TestBytes(a.size(), seed, 0));
        b.assign(a.bytes());
    };
    for (int32_t stride : {16, 17, 48, 720}) {
        for (int round = 0; round < 60; ++round) {
            const int pattern = round % 3;
            for (int kind = 0; kind < 4; ++kind) {
                const int32_t extraRow = (kind & kHalfV) ? 1 : 0, extraCol = (kind & kHalfH) ? 1 : 0;
                // A destination stride of 8 packs the rows, while the picture's stride leaves gap
                // bytes that must keep the values from same.
                for (int32_t rows : {8, 7, 4, 1})
                    for (int32_t dstStride : {8, stride}) {
                        // The reference holds exactly the rows and columns the kind reads, ending
                        // at the guard page.
                        GuardedBuffer ref((rows - 1 + extraRow) * stride + 8 + extraCol);
                        ref.assign(kx::test::TestBytes(ref.size(), rng(), pattern));
                        GuardedBuffer dv((rows - 1) * dstStride + 8), ds((rows - 1) * dstStride + 8);
                        same(dv, ds, rng());
                        v.predict8[kind](ref.data(), stride, dv.data(), dstStride, rows);
                        s.predict8[kind](ref.data(), stride, ds.data(), dstStride, rows);
                        ASSERT_EQ(dv.bytes(), ds.bytes()) << "kind " << kind << " rows " << rows << " stride " << stride;
                    }
            }
            for (int32_t n : {16, 32, 48, 384}) {
                GuardedBuffer a(n), b(n), dv(n), ds(n);
                a.assign(kx::test::TestBytes(n, rng(), pattern));
                b.assign(kx::test::TestBytes(n, rng(), (round / 3) % 3));
                v.average(a.data(), b.data(), dv.data(), n);
                s.average(a.data(), b.data(), ds.data(), n);
                ASSERT_EQ(dv.bytes(), ds.bytes()) << n;
                // The in-place call writes over a, and its result must equal the out-of-place
                // scalar output ds.
                v.average(a.data(), b.data(), a.data(), n);  // in place, as the encoder calls it
                ASSERT_EQ(a.bytes(), ds.bytes()) << n;
            }
            // Residuals against a second block, and against a constant row (stride 0).
            for (int32_t bStride : {stride, 16, 0}) {
                // With bStride 0 the second operand is one 8-byte row, subtracted from every row.
                // o8v and o8s hold 64 int16_t results.
                GuardedBuffer a8(7 * stride + 8), b8(bStride ? 7 * bStride + 8 : 8), o8v(128), o8s(128);
                a8.assign(kx::test::TestBytes(a8.size(), rng(), pattern));
                b8.assign(kx::test::TestBytes(b8.size(), rng(), (round / 3) % 3));
                v.diff8(a8.data(), stride, b8.data(), bStride, reinterpret_cast<int16_t*>(o8v.data()));
                s.diff8(a8.data(), stride, b8.data(), bStride, reinterpret_cast<int16_t*>(o8s.data()));
                ASSERT_EQ(o8v.bytes(), o8s.bytes()) << "diff8 stride " << stride << " b stride " << bStride;
                // ov and os hold 256 int16_t results, the four 8x8 residual blocks of a 16x16
                // area.
                GuardedBuffer a16(15 * stride + 16), b16(bStride ? 15 * bStride + 16 : 16), ov(512), os(512);
                a16.assign(kx::test::TestBytes(a16.size(), rng(), pattern));
                b16.assign(kx::test::TestBytes(b16.size(), rng(), (round / 3) % 3));
                v.diff16(a16.data(), stride, b16.data(), bStride, reinterpret_cast<int16_t*>(ov.data()));
                s.diff16(a16.data(), stride, b16.data(), bStride, reinterpret_cast<int16_t*>(os.data()));
                ASSERT_EQ(ov.bytes(), os.bytes()) << "diff16 stride " << stride << " b stride " << bStride;
            }
            // Reconstruction from a prediction of stride 16 or 8, the picture's, or a constant row.
            for (int32_t pStride : {stride, 16, 0}) {
                GuardedBuffer res(256);
                // 128 residuals: addClamp8 uses the second 64, and addClamp16 uses all 128 as 8
                // rows of 16.
                const auto r = Residuals(128, rng, pattern);
                std::memcpy(res.data(), r.data(), 256);
                const int16_t* rp = reinterpret_cast<const int16_t*>(res.data());
                // With pStride 0 the prediction is a single row reused for all 8 rows.
                GuardedBuffer p8(pStride ? 7 * pStride + 8 : 8), dv8(7 * stride + 8), ds8(7 * stride + 8);
                p8.assign(kx::test::TestBytes(p8.size(), rng(), (round / 3) % 3));
                same(dv8, ds8, rng());
                v.addClamp8(p8.data(), pStride, rp + 64, dv8.data(), stride);
                s.addClamp8(p8.data(), pStride, rp + 64, ds8.data(), stride);
                ASSERT_EQ(dv8.bytes(), ds8.bytes()) << "addClamp8 stride " << stride << " pred stride " << pStride;
                GuardedBuffer p16(pStride ? 7 * pStride + 16 : 16), dv(7 * stride + 16), ds(7 * stride + 16);
                p16.assign(kx::test::TestBytes(p16.size(), rng(), (round / 3) % 3));
                same(dv, ds, rng());
                v.addClamp16(p16.data(), pStride, rp, dv.data(), stride);
                s.addClamp16(p16.data(), pStride, rp, ds.data(), stride);
                ASSERT_EQ(dv.bytes(), ds.bytes()) << "addClamp16 stride " << stride << " pred stride " << pStride;
            }
        }
    }
    // The macroblock forms keep the blocks' order: left above right, top above bottom.
    std::vector<uint8_t> mb(256), zero(16, 0);
    // Each quadrant holds its own value: top left 0, top right 1, bottom left 2, bottom right 3.
    for (int i = 0; i < 256; ++i) mb[i] = static_cast<uint8_t>(((i / 16) >= 8 ? 2 : 0) + ((i % 16) >= 8 ? 1 : 0));
    int16_t blocks[256];
    // Subtracting a zero row with stride 0 leaves the samples unchanged. Entry i must then equal i
    // / 64, so the output holds four consecutive 64-value blocks in the order top left, top right,
    // bottom left, bottom right.
    v.diff16(mb.data(), 16, zero.data(), 0, blocks);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(blocks[i], i / 64) << i;
}

}  // namespace
