// Macroblock reconstruction (dequantise, inverse transform, add the
// prediction) at every processor level against the scalar kernels one after
// the other, each buffer ending right before an unreadable page.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../picture/picture_test_util.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/me_cmp.h"
#include "engine/dsp/quant.h"
#include "engine/dsp/recon.h"

using namespace kx::engine;
using kx::test::GuardedBuffer;

namespace {

// Six blocks of levels in one of several shapes.
std::vector<int16_t> Levels(std::mt19937& rng, int shape) {
    // Six blocks of 64 coefficients start at zero, so shape 6 and above return all zeros without
    // drawing from rng; the other shapes advance rng by different amounts, so each shape's data
    // also depends on the shapes drawn before it.
    std::vector<int16_t> v(6 * 64, 0);
    // pick draws uniformly from the closed range [lo, hi] and narrows to int16_t; every range used
    // here fits int16, so nothing wraps.
    auto pick = [&](int lo, int hi) { return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    for (size_t i = 0; i < v.size(); ++i) {
        switch (shape) {
        case 0: v[i] = (rng() % 8 == 0) ? pick(-40, 40) : 0; break;  // what the quantiser gives
        // Shape 1 spans the 12-bit range and shape 2 the full int16 range, so any clamping inside
        // a kernel must match the scalar path bit for bit.
        case 1: v[i] = pick(-2048, 2047); break;
        case 2: v[i] = pick(-32768, 32767); break;
        case 3: v[i] = (i % 8 == 0) ? pick(-300, 300) : 0; break;  // rows with only a DC term
        // Every coefficient sits at one of the two 12-bit extremes, chosen by the low bit of a
        // draw.
        case 4: v[i] = (rng() & 1) ? 2047 : -2048; break;
        case 5: v[i] = (i % 64 == 63 || i % 64 == 0) ? pick(-3, 3) : 0; break;  // mismatch control's coefficient
        default: break;                                                          // all zero
        }
    }
    return v;
}

TEST(MpegVideoRecon, EveryLevelGivesTheScalarSamples) {
    // The scalar kernels give the expected bytes; every other level is held to them exactly.
    const ReconFunctions& ref = ReconFunctionsFor(dsp::kScalarOnly);
    std::mt19937 rng(41);
    // At stride 16 the luma rows touch with no gap; at 720, 704 bytes lie between rows. The chroma
    // stride is half, 8 or 360.
    for (int32_t yStride : {16, 720}) {
        const int32_t cStride = yStride / 2;
        // The macroblock ends each plane, so a read or write past its last
        // sample faults; the bytes between its rows must stay as they were.
        GuardedBuffer blocks(6 * 64 * 2), pred(384);
        // Each plane spans exactly one block: 15 full strides plus the last row's 16 samples. At
        // stride 720 that is 10816 bytes, and the chroma planes are 7*360+8 = 2528.
        GuardedBuffer want[3] = {GuardedBuffer(15 * yStride + 16), GuardedBuffer(7 * cStride + 8),
                                 GuardedBuffer(7 * cStride + 8)};
        // The buffers for the results under test match the expected buffers in size, so each level
        // writes into an identically guarded region.
        GuardedBuffer got[3] = {GuardedBuffer(want[0].size()), GuardedBuffer(want[1].size()),
                                GuardedBuffer(want[2].size())};
        // This covers 7 shapes (shape 6 is all zero), both quantiser standards, four scales and
        // all 64 coded block patterns.
        for (int shape = 0; shape < 7; ++shape)
            for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2)
                for (int q : {1, 2, 7, 31}) {
                    VideoQuantTables t;
                    // The tables are built once per scale and standard and then shared by all 64
                    // patterns.
                    t.Set(q, mpeg2 != 0);
                    for (int32_t cbp = 0; cbp < 64; ++cbp) {
                        // New levels are drawn for each pattern, so no two patterns see the same
                        // data.
                        const std::vector<int16_t> levels = Levels(rng, shape);
                        // The level bytes fill the guarded buffer exactly (768 bytes), so a read
                        // past the sixth block faults.
                        std::memcpy(blocks.data(), levels.data(), blocks.size());
                        // The bytes are viewed as six rows of 64, the form the recon functions
                        // take.
                        const auto* b = reinterpret_cast<const int16_t(*)[64]>(blocks.data());
                        // Predictions at the clamps (0 and 255, flat 255) or anywhere.
                        pred.assign(kx::test::TestBytes(pred.size(), rng(), cbp % 3));
                        std::vector<uint8_t> before[3];
                        // Each plane gets random starting bytes, shared by the scalar run and
                        // every level, so gap bytes compare equal only if every kernel leaves them
                        // alone.
                        for (int p = 0; p < 3; ++p) before[p] = kx::test::TestBytes(want[p].size(), rng());
                        for (bool intra : {false, true}) {
                            // Intra is tried only with all six blocks coded (cbp 63); the
                            // non-intra path runs for every pattern, 0 included.
                            if (intra && cbp != 63) continue;
                            auto run = [&](const ReconFunctions& f, GuardedBuffer* planes) {
                                // Restoring the starting bytes before every call means a
                                // comparison sees the effect of one call, not an accumulation
                                // across levels.
                                for (int p = 0; p < 3; ++p) planes[p].assign(before[p]);
                                (intra ? f.intra : f.nonIntra)(b, cbp, t, pred.data(), planes[0].data(), yStride,
                                                               planes[1].data(), planes[2].data(), cStride);
                            };
                            // The scalar result is computed once per case, and each level then
                            // writes into got.
                            run(ref, want);
                            for (int32_t level : {0, 2, 3, dsp::kSse2Only}) {
                                run(ReconFunctionsFor(level), got);
                                // Whole buffers are compared, including the bytes between rows.
                                for (int p = 0; p < 3; ++p)
                                    ASSERT_EQ(got[p].bytes(), want[p].bytes())
                                        << "plane " << p << " level " << level << " shape " << shape << " mpeg2 "
                                        << mpeg2 << " q " << q << " cbp " << cbp << " intra " << intra;
                                // The same levels feed every level's call, so they must come
                                // through each call unchanged.
                                ASSERT_EQ(0, std::memcmp(blocks.data(), levels.data(), blocks.size()));
                            }
                        }
                    }
                }
    }
}

// The prediction from one reference or the mean of two, of every pair of
// half-sample kinds, with its residual; each reference buffer holds exactly
// the samples its kind reads.
TEST(MpegVideoRecon, EveryLevelGivesTheScalarPredictionAndResidual) {
    // Scalar kernels again serve as the reference.
    const ReconFunctions& ref = ReconFunctionsFor(dsp::kScalarOnly);
    std::mt19937 rng(43);
    // The result is the bytes a reference of this kind reads: rows-1 strides plus the width, one
    // more row with kHalfV and one more column with kHalfH. With both flags, 16 rows, width 16 and
    // stride 720, that is 16*720+17 = 11537.
    auto refSize = [](int32_t kind, int32_t rows, int32_t width, int32_t stride) {
        return static_cast<size_t>((rows - 1 + ((kind & kHalfV) ? 1 : 0)) * stride + width + ((kind & kHalfH) ? 1 : 0));
    };
    // Strides 16 and 17 leave no gap or a one-byte gap between rows, and 17 also starts rows at
    // odd offsets; 48 and 720 leave wider gaps.
    for (int32_t stride : {16, 17, 48, 720}) {
        for (int round = 0; round < 6; ++round) {
            // Rounds 0 to 5 give the current block patterns 0,1,2,0,1,2, while (round/3)%3 gives
            // the first reference pattern 0 in rounds 0 to 2 and 1 in rounds 3 to 5.
            const int pattern = round % 3;
            // kb of -1 means a single reference; otherwise it is the second reference's kind,
            // giving 4*5 = 20 pairs per round.
            for (int32_t ka = 0; ka < 4; ++ka)
                for (int32_t kb = -1; kb < 4; ++kb) {
                    // Luma.
                    GuardedBuffer cur(15 * stride + 16), a(refSize(ka, 16, 16, stride)),
                        b(kb < 0 ? 1 : refSize(kb, 16, 16, stride));
                    cur.assign(kx::test::TestBytes(cur.size(), rng(), pattern));
                    a.assign(kx::test::TestBytes(a.size(), rng(), (round / 3) % 3));
                    // With one reference, b is a single guarded byte, so any read beyond it
                    // faults.
                    b.assign(kx::test::TestBytes(b.size(), rng(), 0));
                    // A 16x16 prediction takes 256 bytes, and its residual takes 256 int16 values,
                    // or 512 bytes.
                    GuardedBuffer predWant(256), predGot(256), resWant(512), resGot(512);
                    auto luma = [&](const ReconFunctions& f, GuardedBuffer& pred, GuardedBuffer& res) {
                        (kb < 0 ? f.lumaResidual[ka] : f.lumaResidualBi[ka][kb])(
                            cur.data(), a.data(), b.data(), stride, pred.data(), reinterpret_cast<int16_t*>(res.data()));
                    };
                    luma(ref, predWant, resWant);
                    for (int32_t level : {0, 2, 3, dsp::kSse2Only}) {
                        luma(ReconFunctionsFor(level), predGot, resGot);
                        ASSERT_EQ(predGot.bytes(), predWant.bytes()) << "luma level " << level << " kinds " << ka << "," << kb
                                                                     << " stride " << stride;
                        ASSERT_EQ(resGot.bytes(), resWant.bytes()) << "luma level " << level << " kinds " << ka << "," << kb
                                                                   << " stride " << stride;
                        // The bidirectional cost exists only for pairs of references.
                        if (kb < 0) continue;
                        // The bidirectional cost: the scalar SAD, and the same prediction left behind.
                        GuardedBuffer costPred(256);
                        // biCost both returns the cost and writes the prediction into costPred.
                        const uint32_t cost =
                            ReconFunctionsFor(level).biCost[ka][kb](cur.data(), a.data(), b.data(), stride, costPred.data());
                        // The cost must equal the scalar motion kernels' biSad for the same pair
                        // of kinds.
                        ASSERT_EQ(cost, ScalarMotionKernels().biSad[ka][kb](cur.data(), a.data(), b.data(), stride))
                            << "cost level " << level << " kinds " << ka << "," << kb << " stride " << stride;
                        ASSERT_EQ(costPred.bytes(), predWant.bytes()) << "cost level " << level << " kinds " << ka << ","
                                                                      << kb << " stride " << stride;
                    }
                    // Chroma: U and V of each picture in buffers of their own.
                    GuardedBuffer cu(7 * stride + 8), cv(7 * stride + 8);
                    // The chroma references are sized for 8x8 blocks; with both half-sample flags
                    // at stride 16 that is 8*16+9 = 137 bytes.
                    GuardedBuffer au(refSize(ka, 8, 8, stride)), av(refSize(ka, 8, 8, stride));
                    GuardedBuffer bu(kb < 0 ? 1 : refSize(kb, 8, 8, stride)), bv(kb < 0 ? 1 : refSize(kb, 8, 8, stride));
                    for (GuardedBuffer* g : {&cu, &cv, &au, &av, &bu, &bv})
                        g->assign(kx::test::TestBytes(g->size(), rng(), g == &cu ? pattern : 0));
                    // Two 8x8 predictions take 128 bytes, and their residuals take 128 int16
                    // values, or 256 bytes.
                    GuardedBuffer cPredWant(128), cPredGot(128), cResWant(256), cResGot(256);
                    auto chroma = [&](const ReconFunctions& f, GuardedBuffer& pred, GuardedBuffer& res) {
                        (kb < 0 ? f.chromaResidual[ka] : f.chromaResidualBi[ka][kb])(
                            ChromaPlanes{cu.data(), cv.data()}, ChromaPlanes{au.data(), av.data()},
                            ChromaPlanes{bu.data(), bv.data()}, stride, pred.data(), reinterpret_cast<int16_t*>(res.data()));
                    };
                    chroma(ref, cPredWant, cResWant);
                    for (int32_t level : {0, 2, 3, dsp::kSse2Only}) {
                        chroma(ReconFunctionsFor(level), cPredGot, cResGot);
                        ASSERT_EQ(cPredGot.bytes(), cPredWant.bytes()) << "chroma level " << level << " kinds " << ka
                                                                       << "," << kb << " stride " << stride;
                        ASSERT_EQ(cResGot.bytes(), cResWant.bytes()) << "chroma level " << level << " kinds " << ka
                                                                     << "," << kb << " stride " << stride;
                    }
                }
        }
    }
}

}  // namespace
