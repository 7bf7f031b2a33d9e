// The kernel tables: a forced level must reach the kernels it names, or the
// tests that compare levels byte for byte would compare a path with itself.
#include <gtest/gtest.h>

#include "engine/cpu_level.h"
#include "engine/dsp/dct.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/me_cmp.h"
#include "engine/dsp/quant.h"
#include "engine/picture/picture_steps.h"

using namespace kx::engine;

namespace {

TEST(DspTables, EachLevelTakesItsKernels) {
    struct Case {
        int32_t level;
        bool sse2;
    };
    // The kSse2Only level is expected to take the same SSE2 kernels as levels 2 and 3, while
    // levels 0 and 1 take the scalar ones; AVX2 entries are expected only at levels 2 and 3.
    for (Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}, Case{dsp::kSse2Only, true}}) {
        SCOPED_TRACE(c.level);
        // AVX2 forms serve wherever the SSE2 ones do, when the processor has them.
        const bool avx2 = (c.level == 2 || c.level == 3) && dsp::HasAvx2();
        const DctFunctions& d = DctFunctionsFor(c.level);
        EXPECT_EQ(d.forward, c.sse2 ? ForwardDctSse2 : ForwardDctScalar);
        EXPECT_EQ(d.inverse, c.sse2 ? InverseDctSse2 : InverseDctScalar);
        // Without AVX2, a pair entry is DctPairOf built over the single-block kernel of that
        // level, so function pointers compare equal only when the template argument matches.
        EXPECT_EQ(d.forwardPair, avx2 ? ForwardDctPairAvx2
                                      : (c.sse2 ? DctPairOf<ForwardDctSse2> : DctPairOf<ForwardDctScalar>));
        EXPECT_EQ(d.inversePair, avx2 ? InverseDctPairAvx2
                                      : (c.sse2 ? DctPairOf<InverseDctSse2> : DctPairOf<InverseDctScalar>));
        const QuantFunctions& q = QuantFunctionsFor(c.level);
        EXPECT_EQ(q.intra, avx2 ? QuantiseIntraAvx2 : c.sse2 ? QuantiseIntraSse2 : QuantiseIntraScalar);
        EXPECT_EQ(q.nonIntra, avx2 ? QuantiseNonIntraAvx2 : c.sse2 ? QuantiseNonIntraSse2 : QuantiseNonIntraScalar);
        EXPECT_EQ(q.nonZeroMask, avx2 ? NonZeroMaskAvx2 : c.sse2 ? NonZeroMaskSse2 : NonZeroMaskScalar);
        // Dequantising has no SSE2 form here: every level without AVX2 shares DequantiseIntra and
        // DequantiseNonIntra.
        EXPECT_EQ(q.dequantIntra, avx2 ? DequantiseIntraAvx2 : DequantiseIntra);
        EXPECT_EQ(q.dequantNonIntra, avx2 ? DequantiseNonIntraAvx2 : DequantiseNonIntra);
        const VideoMotionKernels& m = MotionKernelsFor(c.level);
        // The expected motion table is built the same way the level's table should be: SSE2 or
        // scalar kernels, then the AVX2 overlay from MeCmpInitAvx2, compared entry by entry over
        // the four sizes.
        VideoMotionKernels ref = c.sse2 ? Sse2MotionKernels() : ScalarMotionKernels();
        if (avx2) MeCmpInitAvx2(ref);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(m.sad[k], ref.sad[k]);
            EXPECT_EQ(m.predict16[k], ref.predict16[k]);
            EXPECT_EQ(m.predict8[k], ref.predict8[k]);
        }
        EXPECT_EQ(m.addClamp8, ref.addClamp8);
        // Only SSE2 levels fill bilinearFragments; the scalar tables leave it null.
        EXPECT_EQ(PictureFunctionsFor(c.level).bilinearFragments != nullptr, c.sse2);

        // StepPath::ByLevel reads the current CPU level, so the forced level has to be in place
        // before the lookup below; it is released at the end of each iteration.
        ScopedCpuLevel forced(c.level);
        const PictureFunctions& byLevel = PictureFunctionsForPath(StepPath::ByLevel);
        EXPECT_EQ(byLevel.lerpRow, PictureFunctionsForPath(c.sse2 ? StepPath::Vector : StepPath::Scalar).lerpRow);
        // The picture steps run their vector form at every level.
        EXPECT_EQ(byLevel.rgb24Pair, PictureFunctionsForPath(StepPath::Vector).rgb24Pair);
        EXPECT_EQ(byLevel.softenBlockRow[kSoftenHalving],
                  PictureFunctionsForPath(StepPath::Vector).softenBlockRow[kSoftenHalving]);
    }
    // If the two motion tables held the same kernels, every comparison above would pass without
    // telling the levels apart.
    EXPECT_NE(ScalarMotionKernels().sad[0], Sse2MotionKernels().sad[0]);
}

// Each picture step must differ between the two paths, or a byte-for-byte comparison of Scalar
// against Vector would run the same code twice.
TEST(DspTables, ScalarAndVectorPathsAreDifferentCode) {
    const PictureFunctions& s = PictureFunctionsForPath(StepPath::Scalar);
    const PictureFunctions& v = PictureFunctionsForPath(StepPath::Vector);
    EXPECT_NE(s.rgb24Pair, v.rgb24Pair);
    EXPECT_NE(s.rgb32Pair, v.rgb32Pair);
    EXPECT_NE(s.yuy2Pair, v.yuy2Pair);
    for (int r : {kSoftenHalving, kSoftenAverage}) {
        EXPECT_NE(s.softenBlockRow[r], v.softenBlockRow[r]);
        EXPECT_NE(s.softenPenultimateRow[r], v.softenPenultimateRow[r]);
        EXPECT_NE(s.softenLastChromaRow[r], v.softenLastChromaRow[r]);
    }
    EXPECT_NE(s.orRow, v.orRow);
    EXPECT_NE(s.lerpRow, v.lerpRow);
    EXPECT_NE(s.sincRow, v.sincRow);
    EXPECT_NE(s.sincColumn, v.sincColumn);
    EXPECT_EQ(s.bilinearFragments, nullptr);
    EXPECT_NE(v.bilinearFragments, nullptr);
}

}  // namespace
