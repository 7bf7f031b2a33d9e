// Macroblock coding: transform, quantisation, skipping, the variable-length
// codes of the macroblock layer and the in-place reconstruction.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/mpeg/video/video_encoder.h"
#include "engine/mpeg/video/video_vlc_tables.h"

namespace kx::engine {

namespace {

// Inverse zigzag: natural index -> scan position.
struct ScanPositions {
    uint8_t of[64];
    ScanPositions() : of{} {
        for (int i = 0; i < 64; ++i) of[kVideoZigzag[i]] = static_cast<uint8_t>(i);
    }
};
const ScanPositions kScan;

// Table zero's codes with room for the sign bit, looked up without a call.
struct RunLevelCodes {
    struct Entry {
        uint32_t code;  // code << 1
        int32_t len;    // with the sign bit; 0 = escape
    };
    Entry of[32][41];
    RunLevelCodes() : of{} {
        for (int r = 0; r < 32; ++r)
            for (int l = 1; l <= 40; ++l) {
                const VideoVlc v = VideoDctCoefficient(r, l);
                of[r][l] = Entry{static_cast<uint32_t>(v.code) << 1, v.len ? v.len + 1 : 0};
            }
    }
};
const RunLevelCodes kRunLevel;

// Scan-order bits of each byte of a natural-order mask.
struct ScanBytes {
    uint64_t of[8][256];
    ScanBytes() : of{} {
        for (int b = 0; b < 8; ++b)
            for (int v = 0; v < 256; ++v)
                for (int i = 0; i < 8; ++i)
                    if (v & (1 << i)) of[b][v] |= uint64_t{1} << kScan.of[8 * b + i];
    }
};
const ScanBytes kScanBytes;

// Natural-order bit mask to scan order.
inline uint64_t ScanOrder(uint64_t natural) {
    uint64_t scan = 0;
    for (int b = 0; b < 8; ++b, natural >>= 8) scan |= kScanBytes.of[b][natural & 0xFF];
    return scan;
}

inline int32_t BitLength(int32_t v) {
    int32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

namespace {
// Rows of 128 and of 0 (stride 0) for the intra offset and reconstruction.
alignas(16) const uint8_t kMid[16] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
alignas(16) const uint8_t kZero[16] = {};

// The current chroma is first read by the residual, eight bytes a row, which
// the hardware's stream detection misses: lines five macroblocks on come early.
inline void PrefetchChromaAhead(const uint8_t* u, const uint8_t* v, int32_t cs) {
    for (int r = 0; r < 8; ++r) {
        __builtin_prefetch(u + r * cs + 40);
        __builtin_prefetch(v + r * cs + 40);
    }
}
}  // namespace

void MpegVideoEncoder::LoadIntraBlocks(int32_t x, int32_t y) {
    const int32_t ys = width_, cs = width_ / 2;
    const uint8_t* py = current_->plane[0] + y * ys + x;
    PrefetchChromaAhead(current_->plane[1] + (y / 2) * cs + x / 2, current_->plane[2] + (y / 2) * cs + x / 2, cs);
    kernels_->diff16(py, ys, kMid, 0, blocks_[0]);
    for (int p = 1; p <= 2; ++p)
        kernels_->diff8(current_->plane[p] + (y / 2) * cs + x / 2, cs, kMid, 0, blocks_[3 + p]);
}

void MpegVideoEncoder::BuildPrediction(uint8_t* dst, int32_t x, int32_t y, VideoVector v, bool forward) {
    const Picture* ref = forward ? pastReference_ : futureReference_;
    const int32_t ys = width_, cs = width_ / 2;
    const int32_t vx = v.x, vy = v.y;
    // Luma: arithmetic shifts round toward minus infinity, as the decoder does.
    kernels_->predict16[(vx & 1) | ((vy & 1) << 1)](
        ref->plane[0] + (y + (vy >> 1)) * ys + x + (vx >> 1), ys, dst, 16, 16);
    // Chroma: half the vector, truncated toward zero.
    const int32_t cvx = vx / 2, cvy = vy / 2;
    const int32_t kind = (cvx & 1) | ((cvy & 1) << 1);
    const int32_t off = (y / 2 + (cvy >> 1)) * cs + x / 2 + (cvx >> 1);
    // The next macroblocks' vectors are mostly alike: their reference chroma comes early too.
    for (int r = 0; r < 9; ++r) {
        __builtin_prefetch(ref->plane[1] + off + r * cs + 40);
        __builtin_prefetch(ref->plane[2] + off + r * cs + 40);
    }
    kernels_->predict8[kind](ref->plane[1] + off, cs, dst + 256, 8, 8);
    kernels_->predict8[kind](ref->plane[2] + off, cs, dst + 320, 8, 8);
}

uint32_t MpegVideoEncoder::InterpolatedCost(int32_t x, int32_t y, VideoVector fwd, VideoVector bwd) {
    // The cost looks at luma only; the coding step builds the whole prediction.
    const int32_t ys = width_;
    const uint8_t* past = pastReference_->plane[0];
    const uint8_t* future = futureReference_->plane[0];
    kernels_->predict16[(fwd.x & 1) | ((fwd.y & 1) << 1)](past + (y + (fwd.y >> 1)) * ys + x + (fwd.x >> 1), ys,
                                                           pred_, 16, 16);
    kernels_->predict16[(bwd.x & 1) | ((bwd.y & 1) << 1)](future + (y + (bwd.y >> 1)) * ys + x + (bwd.x >> 1), ys,
                                                           pred2_, 16, 16);
    kernels_->average(pred_, pred2_, pred_, 256);
    return kernels_->sadPred(current_->plane[0] + y * width_ + x, width_, pred_);
}

void MpegVideoEncoder::PredictMacroblock(int32_t x, int32_t y, int32_t flags, VideoVector fwd, VideoVector bwd,
                                         uint32_t cost) {
    const int32_t ys = width_, cs = width_ / 2;
    PrefetchChromaAhead(current_->plane[1] + (y / 2) * cs + x / 2, current_->plane[2] + (y / 2) * cs + x / 2, cs);
    if ((flags & kMbForward) && (flags & kMbBackward)) {
        BuildPrediction(pred_, x, y, fwd, true);
        BuildPrediction(pred2_, x, y, bwd, false);
        kernels_->average(pred_, pred2_, pred_, sizeof(pred_));
    } else {
        BuildPrediction(pred_, x, y, (flags & kMbForward) ? fwd : bwd, (flags & kMbForward) != 0);
    }
    const uint8_t* predY = pred_;
    const uint8_t* predU = pred_ + 256;
    const uint8_t* predV = pred_ + 320;

    // Residual.
    if (cost <= static_cast<uint32_t>(32 * qualityLevel_)) {
        std::memset(blocks_, 0, sizeof(int16_t) * 64 * 4);
    } else {
        kernels_->diff16(current_->plane[0] + y * ys + x, ys, predY, 16, blocks_[0]);
    }
    kernels_->diff8(current_->plane[1] + (y / 2) * cs + x / 2, cs, predU, 8, blocks_[4]);
    kernels_->diff8(current_->plane[2] + (y / 2) * cs + x / 2, cs, predV, 8, blocks_[5]);
}

bool MpegVideoEncoder::CodeMacroblock(int32_t flags, VideoVector fwd, VideoVector bwd, int32_t addressIncrement,
                                      int32_t x, int32_t y, uint32_t cost) {
    int32_t cbp = 0;
    mbQuant_ = &quant_;
    int32_t mbQ = qualityLevel_;
    if (flags & kMbIntra) {
        LoadIntraBlocks(x, y);
        for (int b = 0; b < 6; b += 2) dct_->forwardPair(blocks_[b], blocks_[b + 1]);
        for (int b = 0; b < 6; ++b) {
            if (!mpeg2_) std::memcpy(dctCopy_[b], blocks_[b], sizeof(dctCopy_[b]));
            quantFns_->intra(blocks_[b], quant_);
        }
        cbp = 63;
        if (!mpeg2_) mbQ = AvoidLevelOverflow(true, &cbp);
    } else {
        PredictMacroblock(x, y, flags, fwd, bwd, cost);
        const bool lumaCoded = cost > static_cast<uint32_t>(32 * qualityLevel_);
        if (lumaCoded) {
            dct_->forwardPair(blocks_[0], blocks_[1]);
            dct_->forwardPair(blocks_[2], blocks_[3]);
        }
        dct_->forwardPair(blocks_[4], blocks_[5]);
        for (int b = 0; b < 6; ++b) {
            if (b < 4 && !lumaCoded) {
                if (!mpeg2_) std::memset(dctCopy_[b], 0, sizeof(dctCopy_[b]));
                continue;
            }
            if (!mpeg2_) std::memcpy(dctCopy_[b], blocks_[b], sizeof(dctCopy_[b]));
            if (quantFns_->nonIntra(blocks_[b], quant_)) cbp |= 32 >> b;
        }
        if (!mpeg2_ && cbp) mbQ = AvoidLevelOverflow(false, &cbp);
        if (!cbp) mbQ = sliceQuant_;
        if (cbp) flags |= kMbPattern;

        // Skip: never the first or last macroblock of a slice.
        if (cbp == 0 && x != 0 && x != width_ - 16) {
            bool skip;
            if (pictureType_ == PictureType::P)
                skip = fwd.x == 0 && fwd.y == 0;
            else
                skip = flags == prevFlags_ && fwd.x == prevFwd_.x && fwd.y == prevFwd_.y && bwd.x == prevBwd_.x &&
                       bwd.y == prevBwd_.y;
            if (skip) {
                // A skipped macroblock resets the decoder's DC predictors.
                dcPred_[0] = dcPred_[1] = dcPred_[2] = 0;
                if (pictureType_ == PictureType::P) {
                    pmv_[0][0] = pmv_[0][1] = pmv_[1][0] = pmv_[1][1] = 0;
                    prevFwd_ = prevBwd_ = VideoVector{};
                    prevFlags_ = flags;
                    ReconstructMacroblock(flags, 0, x, y);
                }
                return true;
            }
        }
    }
    if (mbQ != sliceQuant_) {
        // Only coded macroblocks use (and may set) the quantiser.
        flags |= kMbQuant;
        sliceQuant_ = mbQ;
    }
    prevFlags_ = flags;
    prevFwd_ = fwd;
    prevBwd_ = bwd;
    WriteMacroblock(flags, addressIncrement, cbp, fwd, bwd);
    if (pictureType_ != PictureType::B) ReconstructMacroblock(flags, cbp, x, y);
    return false;
}

// MPEG-1 levels stop at 255: when one reaches the limit the macroblock is
// quantised again, coarser, until none does. Answers the quantiser used.
int32_t MpegVideoEncoder::AvoidLevelOverflow(bool intra, int32_t* cbp) {
    auto clipped = [&]() {
        for (int b = 0; b < 6; ++b)
            for (int i = intra ? 1 : 0; i < 64; ++i)
                if (blocks_[b][i] >= quant_.limit || blocks_[b][i] <= -quant_.limit) return true;
        return false;
    };
    if (!clipped()) return qualityLevel_;
    int32_t q = qualityLevel_;
    for (;;) {
        q = std::min(31, q + std::max(1, q / 2));
        quantMb_.Set(q, mpeg2_);
        bool over = false;
        int32_t pattern = 0;
        for (int b = 0; b < 6; ++b) {
            std::memcpy(blocks_[b], dctCopy_[b], sizeof(dctCopy_[b]));
            if (intra) {
                quantFns_->intra(blocks_[b], quantMb_);
            } else if (quantFns_->nonIntra(blocks_[b], quantMb_)) {
                pattern |= 32 >> b;
            }
            for (int i = intra ? 1 : 0; i < 64; ++i)
                if (blocks_[b][i] >= quantMb_.limit || blocks_[b][i] <= -quantMb_.limit) over = true;
        }
        if (!intra) *cbp = pattern;
        if (!over || q == 31) break;
    }
    mbQuant_ = &quantMb_;
    return q;
}

void MpegVideoEncoder::PutMotionDelta(int32_t d) {
    // f_code 3: r_size 2, vectors -64..63 half-pels.
    if (d > 63) d -= 128;
    if (d < -64) d += 128;
    if (d == 0) {
        writer_.PutBits(1, 1);
        return;
    }
    const int32_t m = std::abs(d) - 1;
    const VideoVlc& vlc = kVideoMotionCode[(m >> 2) + 1];
    writer_.PutBits((static_cast<uint32_t>(vlc.code) << 1) | (d < 0 ? 1u : 0u), vlc.len + 1);
    writer_.PutBits(static_cast<uint32_t>(m & 3), 2);
}

void MpegVideoEncoder::PutRunLevel(int32_t run, int32_t level) { WriteRunLevel(run, level); }

inline void MpegVideoEncoder::WriteRunLevel(int32_t run, int32_t level) {
    const int32_t a = std::abs(level);
    if (static_cast<uint32_t>(run) < 32 && a <= 40) {
        const RunLevelCodes::Entry& e = kRunLevel.of[run][a];
        if (e.len) {
            writer_.PutBits(e.code | (level < 0 ? 1u : 0u), e.len);
            return;
        }
    }
    writer_.PutBits((kVideoDctEscape.code << 6) | static_cast<uint32_t>(run), 12);
    if (mpeg2_) {
        writer_.PutBits(static_cast<uint32_t>(level) & 0xFFF, 12);
    } else if (level >= -127 && level <= 127) {
        writer_.PutBits(static_cast<uint32_t>(level) & 0xFF, 8);
    } else {
        writer_.PutBits(level < 0 ? 0x8000u | (static_cast<uint32_t>(level) & 0xFF) : static_cast<uint32_t>(level) & 0xFF, 16);
    }
}

void MpegVideoEncoder::PutIntraBlock(const int16_t* block, int32_t component) {
    const int32_t level = block[0];
    const int32_t diff = level - dcPred_[component];
    dcPred_[component] = level;
    const int32_t size = BitLength(std::abs(diff));
    const VideoVlc& sv = component == 0 ? kVideoDcSizeLuma[size] : kVideoDcSizeChroma[size];
    writer_.PutBits(sv.code, sv.len);
    if (size > 0) writer_.PutBits(static_cast<uint32_t>(diff < 0 ? diff + (1 << size) - 1 : diff), size);
    uint64_t mask = ScanOrder(quantFns_->nonZeroMask(block)) & ~uint64_t{1};
    int32_t last = 0;
    while (mask) {
        const int32_t pos = __builtin_ctzll(mask);
        mask &= mask - 1;
        WriteRunLevel(pos - last - 1, block[kVideoZigzag[pos]]);
        last = pos;
    }
    writer_.PutBits(kVideoEndOfBlock.code, kVideoEndOfBlock.len);
}

void MpegVideoEncoder::PutNonIntraBlock(const int16_t* block) {
    uint64_t mask = ScanOrder(quantFns_->nonZeroMask(block));
    int32_t last = -1;
    if (mask & 1) {
        // The first coefficient: +1 or -1 at position 0 has the short code 1s.
        const int32_t l = block[0];
        if (l == 1 || l == -1)
            writer_.PutBits(l < 0 ? 3u : 2u, 2);
        else
            WriteRunLevel(0, l);
        mask &= mask - 1;
        last = 0;
    }
    while (mask) {
        const int32_t pos = __builtin_ctzll(mask);
        mask &= mask - 1;
        WriteRunLevel(pos - last - 1, block[kVideoZigzag[pos]]);
        last = pos;
    }
    writer_.PutBits(kVideoEndOfBlock.code, kVideoEndOfBlock.len);
}

void MpegVideoEncoder::PutAddressIncrement(int32_t increment) {
    while (increment > 33) {
        writer_.PutBits(kVideoAddressEscape.code, kVideoAddressEscape.len);
        increment -= 33;
    }
    const VideoVlc& ai = kVideoAddressIncrement[increment];
    writer_.PutBits(ai.code, ai.len);
}

void MpegVideoEncoder::WriteMacroblock(int32_t flags, int32_t addressIncrement, int32_t cbp, VideoVector fwd,
                                       VideoVector bwd) {
    PutAddressIncrement(addressIncrement);
    const VideoVlc mt = VideoMacroblockType(pictureType_, flags);
    writer_.PutBits(mt.code, mt.len);
    if (flags & kMbQuant) writer_.PutBits(static_cast<uint32_t>(sliceQuant_), 5);
    if (flags & kMbForward) {
        PutMotionDelta(fwd.x - pmv_[0][0]);
        PutMotionDelta(fwd.y - pmv_[0][1]);
        pmv_[0][0] = fwd.x;
        pmv_[0][1] = fwd.y;
    }
    if (flags & kMbBackward) {
        PutMotionDelta(bwd.x - pmv_[1][0]);
        PutMotionDelta(bwd.y - pmv_[1][1]);
        pmv_[1][0] = bwd.x;
        pmv_[1][1] = bwd.y;
    }
    if (flags & kMbPattern) writer_.PutBits(kVideoCbp[cbp].code, kVideoCbp[cbp].len);
    if (flags & kMbIntra) {
        for (int b = 0; b < 6; ++b) PutIntraBlock(blocks_[b], b < 4 ? 0 : b - 3);
        pmv_[0][0] = pmv_[0][1] = pmv_[1][0] = pmv_[1][1] = 0;
    } else {
        for (int b = 0; b < 6; ++b)
            if (cbp & (32 >> b)) PutNonIntraBlock(blocks_[b]);
        dcPred_[0] = dcPred_[1] = dcPred_[2] = 0;
    }
}

void MpegVideoEncoder::ReconstructMacroblock(int32_t flags, int32_t cbp, int32_t x, int32_t y) {
    const int32_t ys = width_, cs = width_ / 2;
    // Dequantise, then transform the coded blocks two at a time.
    const bool intra = (flags & kMbIntra) != 0;
    int16_t* coded[6];
    int32_t count = 0;
    for (int b = 0; b < 6; ++b) {
        int16_t* blk = blocks_[b];
        if (intra) {
            // The decoder's DC carries the 128 offset (predictor reset 128).
            quantFns_->dequantIntra(blk, *mbQuant_);
            blk[0] = static_cast<int16_t>(blk[0] + 8 * 128);
        } else if (cbp & (32 >> b)) {
            quantFns_->dequantNonIntra(blk, *mbQuant_);
        } else {
            continue;
        }
        coded[count++] = blk;
    }
    int32_t i = 0;
    for (; i + 1 < count; i += 2) dct_->inversePair(coded[i], coded[i + 1]);
    if (i < count) dct_->inverse(coded[i]);
    uint8_t* const luma = current_->plane[0] + y * ys + x;
    uint8_t* const chroma[2] = {current_->plane[1] + (y / 2) * cs + x / 2, current_->plane[2] + (y / 2) * cs + x / 2};
    if (intra) {
        kernels_->addClamp16(kZero, 0, blocks_[0], luma, ys);
        kernels_->addClamp16(kZero, 0, blocks_[2], luma + 8 * ys, ys);
        kernels_->addClamp8(kZero, 0, blocks_[4], chroma[0], cs);
        kernels_->addClamp8(kZero, 0, blocks_[5], chroma[1], cs);
        return;
    }
    // Luma by halves: two blocks side by side share each row.
    for (int h = 0; h < 2; ++h) {
        const uint8_t* pr = pred_ + h * 128;
        uint8_t* dst = luma + h * 8 * ys;
        const int32_t pair = (cbp >> (4 - 2 * h)) & 3;  // 2: left block coded, 1: right
        if (pair == 3) {
            kernels_->addClamp16(pr, 16, blocks_[2 * h], dst, ys);
        } else if (pair == 0) {
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * ys, pr + r * 16, 16);
        } else {
            for (int side = 0; side < 2; ++side) {
                if (pair & (2 >> side))
                    kernels_->addClamp8(pr + 8 * side, 16, blocks_[2 * h + side], dst + 8 * side, ys);
                else
                    for (int r = 0; r < 8; ++r) std::memcpy(dst + r * ys + 8 * side, pr + r * 16 + 8 * side, 8);
            }
        }
    }
    for (int c = 0; c < 2; ++c) {
        const uint8_t* pr = pred_ + 256 + 64 * c;
        if (cbp & (2 >> c))
            kernels_->addClamp8(pr, 8, blocks_[4 + c], chroma[c], cs);
        else
            for (int r = 0; r < 8; ++r) std::memcpy(chroma[c] + r * cs, pr + r * 8, 8);
    }
}

}  // namespace kx::engine
