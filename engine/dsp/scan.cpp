/*
 * Gives the zigzag-order nonzero mask of a quantised block, either by a direct scalar scan or by
 * remapping the SSE2 natural-order mask through a table built on first use. ScanInit picks the
 * mask function and macroblock writer form for a processor level, and ScanFunctionsFor returns
 * that level's filled table.
 */
#include "engine/dsp/scan.h"

#include "engine/dsp/dsp_level.h"
#include "engine/dsp/quant.h"

namespace kx::engine {

using namespace dsp;

namespace {

// Scan-order bits of each byte of a natural-order mask.
struct ScanBytes {
    uint64_t of[8][256];
    ScanBytes() : of{} {
        uint8_t position[64];
        // Inverts kScanOrder, natural index to scan position: kScanOrder[2] is 8, so position[8]
        // is 2.
        for (int p = 0; p < 64; ++p) position[dsp::kScanOrder[p]] = static_cast<uint8_t>(p);
        for (int b = 0; b < 8; ++b)
            for (int v = 0; v < 256; ++v)
                for (int i = 0; i < 8; ++i)
                    if (v & (1 << i)) of[b][v] |= uint64_t{1} << position[8 * b + i];
    }
};

}  // namespace

uint64_t ZigzagMaskScalar(const int16_t* block) {
    uint64_t mask = 0;
    for (int p = 0; p < 64; ++p)
        if (block[dsp::kScanOrder[p]] != 0) mask |= uint64_t{1} << p;
    return mask;
}

// The natural-order mask of the SSE2 quantiser family, moved to scan order a
// byte at a time.
uint64_t ZigzagMaskSse2(const int16_t* block) {
    static const ScanBytes table;
    uint64_t natural = NonZeroMaskSse2(block), scan = 0;
#pragma GCC unroll 8
    // Byte b covers natural indices 8b..8b+7; each maps to distinct scan bits, so OR joins them.
    for (int b = 0; b < 8; ++b, natural >>= 8) scan |= table.of[b][natural & 0xFF];
    return scan;
}

void ScanInit(ScanFunctions& f, int32_t cpuLevel) {
    f.zigzagMask = ZigzagMaskScalar;
    f.writerForm = kWriterPortable;
    // Below SSE2 the scalar mask and portable writer stay.
    if (cpuLevel < kSse2Level) return;
    f.zigzagMask = ZigzagMaskSse2;
    if (Avx2ServesAt(cpuLevel)) {
        f.zigzagMask = ZigzagMaskAvx2;
#if defined(__x86_64__)
        // The BMI2 writer is chosen only on x86-64 with AVX2 serving.
        if (HasBmi2()) f.writerForm = kWriterBmi2;
#endif
    }
}

const ScanFunctions& ScanFunctionsFor(int32_t cpuLevel) { return TableForLevel<ScanFunctions, ScanInit>(cpuLevel); }

}  // namespace kx::engine
