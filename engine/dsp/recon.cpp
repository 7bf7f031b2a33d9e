#include "engine/dsp/recon.h"

#include <cstring>

#include "engine/dsp/dct.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/me_cmp.h"
#include "engine/dsp/quant.h"

namespace kx::engine {

namespace {

// A row of zeros (stride 0): the intra prediction.
alignas(16) const uint8_t kZeroRow[16] = {};

// The level's kernels one after the other, block by block.
template <int32_t kLevel, bool kIntra>
void ReconstructByTables(const int16_t (*blocks)[64], int32_t cbp, const VideoQuantTables& t, const uint8_t* pred,
                         uint8_t* y, int32_t yStride, uint8_t* u, uint8_t* v, int32_t cStride) {
    const DctFunctions& dct = DctFunctionsFor(kLevel);
    const QuantFunctions& quant = QuantFunctionsFor(kLevel);
    const VideoMotionKernels& k = MotionKernelsFor(kLevel);
    alignas(16) int16_t work[64];
    for (int b = 0; b < 6; ++b) {
        const bool luma = b < 4;
        const int32_t predOffset = luma ? (b >> 1) * 128 + (b & 1) * 8 : 256 + 64 * (b - 4);
        const uint8_t* pr = kIntra ? kZeroRow : pred + predOffset;
        const int32_t predStride = kIntra ? 0 : (luma ? 16 : 8);
        const int32_t stride = luma ? yStride : cStride;
        uint8_t* dst = luma ? y + (b >> 1) * 8 * yStride + (b & 1) * 8 : (b == 4 ? u : v);
        if (!kIntra && !(cbp & (32 >> b))) {
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, pr + r * predStride, 8);
            continue;
        }
        std::memcpy(work, blocks[b], sizeof(work));
        if (kIntra) {
            // The decoder's DC carries the 128 offset (predictor reset 128).
            quant.dequantIntra(work, t);
            work[0] = static_cast<int16_t>(work[0] + 8 * 128);
        } else {
            quant.dequantNonIntra(work, t);
        }
        dct.inverse(work);
        k.addClamp8(pr, predStride, work, dst, stride);
    }
}

}  // namespace

void ReconInit(ReconFunctions& f, int32_t cpuLevel) {
    if (cpuLevel < dsp::kSse2Level) {
        f.intra = ReconstructByTables<dsp::kScalarOnly, true>;
        f.nonIntra = ReconstructByTables<dsp::kScalarOnly, false>;
        return;
    }
    f.intra = ReconstructByTables<dsp::kSse2Only, true>;
    f.nonIntra = ReconstructByTables<dsp::kSse2Only, false>;
    if (dsp::Avx2ServesAt(cpuLevel)) {
        f.intra = ReconstructIntraAvx2;
        f.nonIntra = ReconstructNonIntraAvx2;
    }
}

const ReconFunctions& ReconFunctionsFor(int32_t cpuLevel) {
    return dsp::TableForLevel<ReconFunctions, ReconInit>(cpuLevel);
}

}  // namespace kx::engine
