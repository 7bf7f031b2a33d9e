/*
 * Derives the per-scale tables of VideoQuantTables and holds the scalar quantisers and the
 * dequantisers, which all work in place on 64-coefficient blocks. QuantInit fills a QuantFunctions
 * table with them before QuantInitX86 substitutes vector forms. Set must run first: the quantisers
 * read its float multipliers and limit, and the dequantisers read its scaled matrix, q and mpeg2.
 */
#include "engine/dsp/quant.h"

#include <algorithm>
#include <cstdlib>

#include "engine/dsp/dsp_level.h"
#include "engine/dsp/quant_shared.h"

namespace kx::engine {

using namespace dsp;

const uint8_t kVideoIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};

void VideoQuantTables::Set(int32_t scaleCode, bool isMpeg2) {
    q = scaleCode;
    mpeg2 = isMpeg2;
    limit = isMpeg2 ? 2047 : 255;
    for (int i = 0; i < 64; ++i) {
        int32_t wq = kVideoIntraMatrix[i] * scaleCode;
        intraScaled[i] = static_cast<int16_t>(wq);
        intraMul[i] = 8.0f / static_cast<float>(wq);
    }
    nonIntraMul = 1.0f / static_cast<float>(2 * scaleCode);
    // magic = ceil(2^k / d) overshoots 2^k / d by e / d with e = magic x d - 2^k;
    // |c| x e < 2^k keeps every quotient's floor, so the smallest such k serves.
    const uint32_t d = static_cast<uint32_t>(2 * std::max(scaleCode, 1));
    for (int32_t s = 0; s < 16; ++s) {
        const uint64_t k = uint64_t{1} << (16 + s), magic = (k + d - 1) / d;
        if (magic < 65536 && (magic * d - k) * 32768 < k) {
            nonIntraMagic = static_cast<uint16_t>(magic);
            nonIntraShift = s;
            break;
        }
    }
    // The source is row 4h + l % 4 of column k, so l and l + 4 read the same entry.
    for (int k = 0; k < 8; ++k)
        for (int h = 0; h < 2; ++h)
            for (int l = 0; l < 8; ++l) intraMulColumns[k][h][l] = intraMul[8 * (4 * h + l % 4) + k];
}

// The float steps are single multiplies and adds (no contraction), the same
// operations the vector path performs lane by lane.
void QuantiseIntraScalar(int16_t* block, const VideoQuantTables& t) {
    // The DC level comes from the original block[0] before the loop overwrites it, and it then
    // replaces the loop's result. For example, c = 100 with W x q = 32 gives 100 x 0.25 + 0.375 =
    // 25.375, which truncates to 25.
    int16_t dc = DcLevel(block[0]);
    for (int i = 0; i < 64; ++i) {
        int32_t c = block[i];
        int32_t a = std::abs(c);
        float f = static_cast<float>(a) * t.intraMul[i];
        f = f + kIntraBias;
        int32_t level = std::min<int32_t>(static_cast<int32_t>(f), t.limit);
        block[i] = static_cast<int16_t>(c < 0 ? -level : level);
    }
    block[0] = dc;
}

bool QuantiseNonIntraScalar(int16_t* block, const VideoQuantTables& t) {
    int32_t any = 0;
    for (int i = 0; i < 64; ++i) {
        int32_t c = block[i];
        int32_t a = std::abs(c);
        float f = static_cast<float>(a) * t.nonIntraMul;
        // Truncating toward zero turns each |c| below 2q into level 0.
        int32_t level = std::min<int32_t>(static_cast<int32_t>(f), t.limit);
        any |= level;
        block[i] = static_cast<int16_t>(c < 0 ? -level : level);
    }
    return any != 0;
}

namespace {

inline int32_t Saturate2048(int32_t v) { return std::clamp(v, -2048, 2047); }

inline void Mpeg2Mismatch(int16_t* block) {
    int32_t sum = 0;
    for (int i = 0; i < 64; ++i) sum += block[i];
    // When the sum of all 64 values is even, the lowest bit of coefficient 63 is toggled, which
    // makes the sum odd.
    if ((sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

}  // namespace

void DequantiseIntra(int16_t* block, const VideoQuantTables& t) {
    int32_t dc = block[0] * 8;
    for (int i = 1; i < 64; ++i) {
        int32_t l = block[i];
        if (l == 0) continue;
        // MPEG-1 example: level 3 with W x q = 54 gives 162 >> 3 = 20, and (20 - 1) | 1 = 19; an
        // odd 21 stays 21.
        int32_t v = (std::abs(l) * t.intraScaled[i]) >> 3;
        if (!t.mpeg2) v = (v - 1) | 1;
        v = Saturate2048(l < 0 ? -v : v);
        block[i] = static_cast<int16_t>(v);
    }
    block[0] = static_cast<int16_t>(dc);
    if (t.mpeg2) Mpeg2Mismatch(block);
}

void DequantiseNonIntra(int16_t* block, const VideoQuantTables& t) {
    for (int i = 0; i < 64; ++i) {
        int32_t l = block[i];
        if (l == 0) continue;
        // For example, q = 4 and level 3 give (6 + 1) x 4 = 28, which becomes 27 for MPEG-1.
        int32_t v = (2 * std::abs(l) + 1) * t.q;
        if (!t.mpeg2) v = (v - 1) | 1;
        v = Saturate2048(l < 0 ? -v : v);
        block[i] = static_cast<int16_t>(v);
    }
    if (t.mpeg2) Mpeg2Mismatch(block);
}

uint64_t NonZeroMaskScalar(const int16_t* block) {
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (block[i] != 0) mask |= uint64_t{1} << i;
    return mask;
}

void QuantInit(QuantFunctions& f, int32_t cpuLevel) {
    f.intra = QuantiseIntraScalar;
    f.nonIntra = QuantiseNonIntraScalar;
    f.dequantIntra = DequantiseIntra;
    f.dequantNonIntra = DequantiseNonIntra;
    f.nonZeroMask = NonZeroMaskScalar;
    QuantInitX86(f, cpuLevel);
}

const QuantFunctions& QuantFunctionsFor(int32_t cpuLevel) {
    return TableForLevel<QuantFunctions, QuantInit>(cpuLevel);
}

}  // namespace kx::engine
