/*
 * Fills a ReconFunctions table for a processor level. Without AVX2, each entry chains that level's
 * table kernels. Reconstruction runs dequantiser, inverse transform and add-clamp per block. The
 * residual entries run one or two predictions, their rounded mean and the difference. The
 * templates fix the level and the half-sample kinds at compile time, so each slot is its own
 * instantiation, and AVX2 replaces the reconstruction and residual entries with its own forms.
 */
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
        // Luma blocks advance 8 rows (128 bytes) per block row and 8 columns per block column
        // inside the 16-wide prediction, while U starts at 256 and V at 320. Block 3 lands at 136
        // in pred and at y + 8 x yStride + 8 in the picture.
        const int32_t predOffset = luma ? (b >> 1) * 128 + (b & 1) * 8 : 256 + 64 * (b - 4);
        const uint8_t* pr = kIntra ? kZeroRow : pred + predOffset;
        // Stride 0 over kZeroRow gives an all-zero prediction, so addClamp8 stores the transformed
        // residual alone.
        const int32_t predStride = kIntra ? 0 : (luma ? 16 : 8);
        const int32_t stride = luma ? yStride : cStride;
        uint8_t* dst = luma ? y + (b >> 1) * 8 * yStride + (b & 1) * 8 : (b == 4 ? u : v);
        // Block 0 tests bit 32 and block 5 tests bit 1. An uncoded block copies its prediction
        // straight into the picture.
        if (!kIntra && !(cbp & (32 >> b))) {
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, pr + r * predStride, 8);
            continue;
        }
        // Dequantisers and the inverse transform work in place, so the copy keeps the caller's
        // levels unchanged.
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

// The level's prediction, mean and residual kernels one after the other.
// kB < 0: one reference.
template <int32_t kLevel, int32_t kA, int32_t kB>
void LumaResidualByTables(const uint8_t* cur, const uint8_t* a, const uint8_t* b, int32_t stride, uint8_t* pred,
                          int16_t* residual) {
    const VideoMotionKernels& k = MotionKernelsFor(kLevel);
    k.predict16[kA](a, stride, pred, 16, 16);
    if constexpr (kB >= 0) {
        alignas(16) uint8_t second[256];
        k.predict16[kB](b, stride, second, 16, 16);
        // The average is taken in place, so pred is both an input and the output.
        k.average(pred, second, pred, 256);
    }
    k.diff16(cur, stride, pred, 16, residual);
}

template <int32_t kLevel, int32_t kA, int32_t kB>
void ChromaResidualByTables(ChromaPlanes cur, ChromaPlanes a, ChromaPlanes b, int32_t stride, uint8_t* pred,
                            int16_t* residual) {
    const VideoMotionKernels& k = MotionKernelsFor(kLevel);
    k.predict8[kA](a.u, stride, pred, 8, 8);
    // U fills the first 64 bytes of pred and V the next 64, matching the residual blocks at 0 and
    // 64.
    k.predict8[kA](a.v, stride, pred + 64, 8, 8);
    if constexpr (kB >= 0) {
        alignas(16) uint8_t second[128];
        k.predict8[kB](b.u, stride, second, 8, 8);
        k.predict8[kB](b.v, stride, second + 64, 8, 8);
        k.average(pred, second, pred, 128);
    }
    k.diff8(cur.u, stride, pred, 8, residual);
    k.diff8(cur.v, stride, pred + 64, 8, residual + 64);
}

template <int32_t kLevel, int32_t kA, int32_t kB>
uint32_t BiCostByTables(const uint8_t* cur, const uint8_t* a, const uint8_t* b, int32_t stride, uint8_t* pred) {
    const VideoMotionKernels& k = MotionKernelsFor(kLevel);
    alignas(16) uint8_t second[256];
    // Unlike the residual entries, this one always takes two references.
    k.predict16[kA](a, stride, pred, 16, 16);
    k.predict16[kB](b, stride, second, 16, 16);
    k.average(pred, second, pred, 256);
    return k.sadPred(cur, stride, pred);
}

template <int32_t kLevel>
void ResidualsByTables(ReconFunctions& f) {
// Each row pairs kind a with each kind B from 0 to 3.
#define KX_RESIDUAL_ROW(F, a) {F<kLevel, a, 0>, F<kLevel, a, 1>, F<kLevel, a, 2>, F<kLevel, a, 3>}
    const ReconFunctions r = {
        nullptr,
        nullptr,
        {LumaResidualByTables<kLevel, 0, -1>, LumaResidualByTables<kLevel, 1, -1>, LumaResidualByTables<kLevel, 2, -1>,
         LumaResidualByTables<kLevel, 3, -1>},
        {KX_RESIDUAL_ROW(LumaResidualByTables, 0), KX_RESIDUAL_ROW(LumaResidualByTables, 1),
         KX_RESIDUAL_ROW(LumaResidualByTables, 2), KX_RESIDUAL_ROW(LumaResidualByTables, 3)},
        {ChromaResidualByTables<kLevel, 0, -1>, ChromaResidualByTables<kLevel, 1, -1>,
         ChromaResidualByTables<kLevel, 2, -1>, ChromaResidualByTables<kLevel, 3, -1>},
        {KX_RESIDUAL_ROW(ChromaResidualByTables, 0), KX_RESIDUAL_ROW(ChromaResidualByTables, 1),
         KX_RESIDUAL_ROW(ChromaResidualByTables, 2), KX_RESIDUAL_ROW(ChromaResidualByTables, 3)},
        {KX_RESIDUAL_ROW(BiCostByTables, 0), KX_RESIDUAL_ROW(BiCostByTables, 1), KX_RESIDUAL_ROW(BiCostByTables, 2),
         KX_RESIDUAL_ROW(BiCostByTables, 3)},
    };
#undef KX_RESIDUAL_ROW
    // Only the residual and cost slots are copied, so intra and nonIntra keep what the caller set,
    // not r's nulls.
    for (int a = 0; a < 4; ++a) {
        f.lumaResidual[a] = r.lumaResidual[a];
        f.chromaResidual[a] = r.chromaResidual[a];
        for (int b = 0; b < 4; ++b) {
            f.lumaResidualBi[a][b] = r.lumaResidualBi[a][b];
            f.chromaResidualBi[a][b] = r.chromaResidualBi[a][b];
            f.biCost[a][b] = r.biCost[a][b];
        }
    }
}

}  // namespace

void ReconInit(ReconFunctions& f, int32_t cpuLevel) {
    // Below SSE2 the scalar chains serve. Otherwise the SSE2 chains fill the table first, and AVX2
    // then overwrites reconstruction and, through ResidualInitAvx2, the residual forms.
    if (cpuLevel < dsp::kSse2Level) {
        f.intra = ReconstructByTables<dsp::kScalarOnly, true>;
        f.nonIntra = ReconstructByTables<dsp::kScalarOnly, false>;
        ResidualsByTables<dsp::kScalarOnly>(f);
        return;
    }
    f.intra = ReconstructByTables<dsp::kSse2Only, true>;
    f.nonIntra = ReconstructByTables<dsp::kSse2Only, false>;
    ResidualsByTables<dsp::kSse2Only>(f);
    if (dsp::Avx2ServesAt(cpuLevel)) {
        f.intra = ReconstructIntraAvx2;
        f.nonIntra = ReconstructNonIntraAvx2;
        ResidualInitAvx2(f);
    }
}

const ReconFunctions& ReconFunctionsFor(int32_t cpuLevel) {
    return dsp::TableForLevel<ReconFunctions, ReconInit>(cpuLevel);
}

}  // namespace kx::engine
