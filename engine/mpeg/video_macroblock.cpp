// Macroblock coding: transform, quantisation, skipping, the variable-length
// codes of the macroblock layer and the in-place reconstruction.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/mpeg/video_encoder.h"
#include "engine/mpeg/video_vlc_tables.h"

namespace kx::engine {

namespace {

// Keeps reconstructed samples in 0..255 after adding the prediction or the 128 offset.
inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Number of significant bits, 0 for 0; 5 gives 3. Callers pass a magnitude, and the result indexes
// the 12-entry dc_size tables.
inline int32_t BitLength(int32_t v) {
    int32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

// Copies the six 8x8 blocks into blocks_, luma 0..3 in raster order, then planes 1 and 2 at half
// width and height, subtracting 128 so the forward DCT sees signed values.
void MpegVideoEncoder::LoadIntraBlocks(int32_t x, int32_t y) {
    const int32_t ys = width_, cs = width_ / 2;
    const uint8_t* py = current_->plane[0] + y * ys + x;
    for (int b = 0; b < 4; ++b) {
        const uint8_t* src = py + (b >> 1) * 8 * ys + (b & 1) * 8;
        int16_t* dst = blocks_[b];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) dst[r * 8 + c] = static_cast<int16_t>(src[r * ys + c] - 128);
    }
    for (int p = 1; p <= 2; ++p) {
        const uint8_t* src = current_->plane[p] + (y / 2) * cs + x / 2;
        int16_t* dst = blocks_[3 + p];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) dst[r * 8 + c] = static_cast<int16_t>(src[r * cs + c] - 128);
    }
}

// Fills pred_ from the past or future reference (luma 16x16 at 0, planes 1 and 2 as 8x8 at 256 and
// 320), then puts current minus prediction into blocks_.
void MpegVideoEncoder::PredictMacroblock(int32_t x, int32_t y, int32_t vx, int32_t vy, bool forward,
                                         uint32_t cost) {
    const Picture* ref = forward ? pastReference_ : futureReference_;
    const int32_t ys = width_, cs = width_ / 2;
    uint8_t* predY = pred_;
    uint8_t* predU = pred_ + 256;
    uint8_t* predV = pred_ + 320;
    // Luma: arithmetic shifts round toward minus infinity, as the decoder does.
    kernels_->predict16[(vx & 1) | ((vy & 1) << 1)](
        ref->plane[0] + (y + (vy >> 1)) * ys + x + (vx >> 1), ys, predY, 16, 16);
    // Chroma: half the vector, truncated toward zero.
    const int32_t cvx = vx / 2, cvy = vy / 2;
    // Example vx = -3: cvx = -1, odd so a half-pel kernel, and -1 >> 1 = -1 puts the base one
    // column left, giving -0.5 chroma samples.
    const int32_t kind = (cvx & 1) | ((cvy & 1) << 1);
    const int32_t off = (y / 2 + (cvy >> 1)) * cs + x / 2 + (cvx >> 1);
    kernels_->predict8[kind](ref->plane[1] + off, cs, predU, 8, 8);
    kernels_->predict8[kind](ref->plane[2] + off, cs, predV, 8, 8);

    // Residual.
    if (cost <= static_cast<uint32_t>(32 * qualityLevel_)) {
        std::memset(blocks_, 0, sizeof(int16_t) * 64 * 4);
    } else {
        const uint8_t* cy = current_->plane[0] + y * ys + x;
        for (int b = 0; b < 4; ++b) {
            const int32_t bo = (b >> 1) * 8, bx = (b & 1) * 8;
            int16_t* dst = blocks_[b];
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    dst[r * 8 + c] = static_cast<int16_t>(cy[(bo + r) * ys + bx + c] - predY[(bo + r) * 16 + bx + c]);
        }
    }
    for (int p = 1; p <= 2; ++p) {
        const uint8_t* src = current_->plane[p] + (y / 2) * cs + x / 2;
        const uint8_t* pr = p == 1 ? predU : predV;
        int16_t* dst = blocks_[3 + p];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) dst[r * 8 + c] = static_cast<int16_t>(src[r * cs + c] - pr[r * 8 + c]);
    }
}

// Returns true when the macroblock is skipped, in which case nothing is written. Intra codes all
// six blocks, so cbp is 63.
bool MpegVideoEncoder::CodeMacroblock(int32_t flags, int32_t vx, int32_t vy, int32_t addressIncrement,
                                      int32_t x, int32_t y, uint32_t cost) {
    int32_t cbp = 0;
    if (flags & kMbIntra) {
        LoadIntraBlocks(x, y);
        for (auto& b : blocks_) {
            forwardDct_(b);
            quantIntra_(b, quant_);
        }
        cbp = 63;
    } else {
        PredictMacroblock(x, y, vx, vy, (flags & kMbForward) != 0, cost);
        const bool lumaCoded = cost > static_cast<uint32_t>(32 * qualityLevel_);
        for (int b = 0; b < 6; ++b) {
            if (b < 4 && !lumaCoded) continue;
            forwardDct_(blocks_[b]);
            // A block with any nonzero quantised level sets its bit, 32 for block 0 down to 1 for
            // block 5, the order kVideoCbp is indexed by.
            if (quantNonIntra_(blocks_[b], quant_)) cbp |= 32 >> b;
        }
        if (cbp) flags |= kMbPattern;

        // Skip: never the first or last macroblock of a slice.
        if (cbp == 0 && x != 0 && x != width_ - 16) {
            bool skip;
            // Type 2 (P) skips only a zero vector; otherwise flags and vector must repeat the
            // previous macroblock's.
            if (pictureType_ == 2)
                skip = vx == 0 && vy == 0;
            else
                skip = flags == prevFlags_ && vx == prevVx_ && vy == prevVy_;
            if (skip) {
                // A skipped P macroblock resets the motion predictors and is rebuilt with cbp 0, a
                // copy of the zero-vector prediction; a skipped B macroblock changes no state.
                if (pictureType_ == 2) {
                    pmv_[0][0] = pmv_[0][1] = pmv_[1][0] = pmv_[1][1] = 0;
                    prevVx_ = prevVy_ = 0;
                    prevFlags_ = flags;
                    ReconstructMacroblock(flags, 0, x, y);
                }
                return true;
            }
        }
    }
    // Recorded so the next macroblock's B skip test compares against this one.
    prevFlags_ = flags;
    prevVx_ = vx;
    prevVy_ = vy;
    WriteMacroblock(flags, addressIncrement, cbp, vx, vy);
    // Must follow WriteMacroblock: it dequantises and inverse-transforms blocks_ in place,
    // destroying the levels the writer reads. Type 3 pictures are not reconstructed.
    if (pictureType_ != 3) ReconstructMacroblock(flags, cbp, x, y);
    return false;
}

// Wraps the difference modulo 128 into -64..63, so 70 becomes -58. Zero is the single bit 1;
// otherwise m = |d| - 1 gives motion code (m >> 2) + 1 with the sign as a low bit, then the two
// bits m & 3. Example d = -6: m = 5, code index 2, sign 1, residual 1.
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

// Writes the table code with the sign as an extra low bit, or, for a pair without a code, escape
// and 6-bit run in 12 bits followed by the level.
void MpegVideoEncoder::PutRunLevel(int32_t run, int32_t level) {
    const int32_t a = std::abs(level);
    const VideoVlc vlc = VideoDctCoefficient(run, a);
    if (vlc.len) {
        writer_.PutBits((static_cast<uint32_t>(vlc.code) << 1) | (level < 0 ? 1u : 0u), vlc.len + 1);
        return;
    }
    writer_.PutBits((kVideoDctEscape.code << 6) | static_cast<uint32_t>(run), 12);
    if (mpeg2_) {
        writer_.PutBits(static_cast<uint32_t>(level) & 0xFFF, 12);
    } else if (level >= -127 && level <= 127) {
        writer_.PutBits(static_cast<uint32_t>(level) & 0xFF, 8);
    } else {
        // Beyond -127..127 MPEG-1 takes 16 bits: 0x80 then the low byte for negatives, a zero byte
        // then the level for positives; -200 writes 0x8038.
        writer_.PutBits(level < 0 ? 0x8000u | (static_cast<uint32_t>(level) & 0xFF) : static_cast<uint32_t>(level) & 0xFF, 16);
    }
}

// The DC term is coded as a difference from the last DC of the same component (0 luma, 1 and 2
// chroma), which it then replaces; AC terms follow in zigzag order from position 1, trailing zeros
// left to end-of-block.
void MpegVideoEncoder::PutIntraBlock(const int16_t* block, int32_t component) {
    const int32_t level = block[0];
    const int32_t diff = level - dcPred_[component];
    dcPred_[component] = level;
    const int32_t size = BitLength(std::abs(diff));
    const VideoVlc& sv = component == 0 ? kVideoDcSizeLuma[size] : kVideoDcSizeChroma[size];
    writer_.PutBits(sv.code, sv.len);
    // Negative differences are sent as diff + 2^size - 1 so the leading bit is 0; diff -5 has size
    // 3 and writes 2.
    if (size > 0) writer_.PutBits(static_cast<uint32_t>(diff < 0 ? diff + (1 << size) - 1 : diff), size);
    int32_t run = 0;
    for (int i = 1; i < 64; ++i) {
        const int32_t l = block[kVideoZigzag[i]];
        if (l == 0) {
            ++run;
            continue;
        }
        PutRunLevel(run, l);
        run = 0;
    }
    writer_.PutBits(kVideoEndOfBlock.code, kVideoEndOfBlock.len);
}

void MpegVideoEncoder::PutNonIntraBlock(const int16_t* block) {
    int32_t run = 0;
    bool first = true;
    for (int i = 0; i < 64; ++i) {
        const int32_t l = block[kVideoZigzag[i]];
        if (l == 0) {
            ++run;
            continue;
        }
        // A leading ±1 at position 0 uses the 2-bit first-coefficient form, 1 then the sign; later
        // in the block the same pair takes the table's longer form.
        if (first && i == 0 && (l == 1 || l == -1))
            writer_.PutBits(l < 0 ? 3u : 2u, 2);
        else
            PutRunLevel(run, l);
        first = false;
        run = 0;
    }
    writer_.PutBits(kVideoEndOfBlock.code, kVideoEndOfBlock.len);
}

// Writes in bitstream order: address increment, type, forward then backward motion deltas,
// pattern, blocks. addressIncrement must be at least 1.
void MpegVideoEncoder::WriteMacroblock(int32_t flags, int32_t addressIncrement, int32_t cbp, int32_t vx,
                                       int32_t vy) {
    // Each escape stands for 33; 40 becomes one escape and the code at index 7.
    while (addressIncrement > 33) {
        writer_.PutBits(kVideoAddressEscape.code, kVideoAddressEscape.len);
        addressIncrement -= 33;
    }
    const VideoVlc& ai = kVideoAddressIncrement[addressIncrement];
    writer_.PutBits(ai.code, ai.len);
    const VideoVlc mt = VideoMacroblockType(pictureType_, flags);
    writer_.PutBits(mt.code, mt.len);
    // Both directions difference the same vx, vy, each against its own predictor pmv_[0] or
    // pmv_[1].
    if (flags & kMbForward) {
        PutMotionDelta(vx - pmv_[0][0]);
        PutMotionDelta(vy - pmv_[0][1]);
        pmv_[0][0] = vx;
        pmv_[0][1] = vy;
    }
    if (flags & kMbBackward) {
        PutMotionDelta(vx - pmv_[1][0]);
        PutMotionDelta(vy - pmv_[1][1]);
        pmv_[1][0] = vx;
        pmv_[1][1] = vy;
    }
    if (flags & kMbPattern) writer_.PutBits(kVideoCbp[cbp].code, kVideoCbp[cbp].len);
    // Intra resets the motion predictors; non-intra resets the DC predictors to zero.
    if (flags & kMbIntra) {
        for (int b = 0; b < 6; ++b) PutIntraBlock(blocks_[b], b < 4 ? 0 : b - 3);
        pmv_[0][0] = pmv_[0][1] = pmv_[1][0] = pmv_[1][1] = 0;
    } else {
        for (int b = 0; b < 6; ++b)
            if (cbp & (32 >> b)) PutNonIntraBlock(blocks_[b]);
        dcPred_[0] = dcPred_[1] = dcPred_[2] = 0;
    }
}

// Rebuilds the macroblock into current_ as a decoder would: dequantise, inverse DCT, add 128
// (intra) or the prediction (coded non-intra), clamp; an uncoded block copies the prediction. It
// overwrites the source samples.
void MpegVideoEncoder::ReconstructMacroblock(int32_t flags, int32_t cbp, int32_t x, int32_t y) {
    const int32_t ys = width_, cs = width_ / 2;
    auto planeAt = [&](int b, int32_t* stride) -> uint8_t* {
        if (b < 4) {
            *stride = ys;
            return current_->plane[0] + (y + (b >> 1) * 8) * ys + x + (b & 1) * 8;
        }
        *stride = cs;
        return current_->plane[b - 3] + (y / 2) * cs + x / 2;
    };
    auto predAt = [&](int b) -> const uint8_t* {
        // Offsets follow the pred_ layout of PredictMacroblock, whose luma stride is 16 and chroma
        // 8.
        if (b < 4) return pred_ + (b >> 1) * 8 * 16 + (b & 1) * 8;
        return pred_ + (b == 4 ? 256 : 320);
    };
    for (int b = 0; b < 6; ++b) {
        int32_t stride;
        uint8_t* dst = planeAt(b, &stride);
        int16_t* blk = blocks_[b];
        if (flags & kMbIntra) {
            DequantiseIntra(blk, quant_);
            inverseDct_(blk);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) dst[r * stride + c] = Clamp255(blk[r * 8 + c] + 128);
            continue;
        }
        const uint8_t* pr = predAt(b);
        const int32_t ps = b < 4 ? 16 : 8;
        if (cbp & (32 >> b)) {
            DequantiseNonIntra(blk, quant_);
            inverseDct_(blk);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) dst[r * stride + c] = Clamp255(pr[r * ps + c] + blk[r * 8 + c]);
        } else {
            for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, pr + r * ps, 8);
        }
    }
}

}  // namespace kx::engine
