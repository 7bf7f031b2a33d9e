// Macroblock coding: transform, quantisation, skipping, the variable-length
// codes of the macroblock layer and the in-place reconstruction.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/mpeg/video/video_encoder.h"
#include "engine/mpeg/video/video_vlc_tables.h"

namespace kx::engine {

namespace {

// MPEG-1's escape code with its 8- or 16-bit level, or MPEG-2's with its
// 12-bit level, as (bits << 5) | length.
uint64_t EscapeCode(bool mpeg2, int32_t run, int32_t level) {
    const uint64_t head = ((kVideoDctEscape.code << 6) | static_cast<uint32_t>(run)) & 0xFFF;
    if (mpeg2) return ((head << 12 | (static_cast<uint32_t>(level) & 0xFFF)) << 5) | 24;
    if (level >= -127 && level <= 127) return ((head << 8 | (static_cast<uint32_t>(level) & 0xFF)) << 5) | 20;
    const uint32_t l = level < 0 ? 0x8000u | (static_cast<uint32_t>(level) & 0xFF) : static_cast<uint32_t>(level) & 0xFF;
    return ((head << 16 | l) << 5) | 28;
}

// Every code by run (0..63, all a block has) and signed level (-64..63, as
// level + 64): table zero's with its sign bit, else the escape, above five
// bits of length, so one load gives both and only levels outside the table
// (or 0) take a branch. Rows by level, of 64 runs: the codes a block uses
// most (small levels, short runs) share fewer cache lines than in rows by
// run, and the coder's loads wait less for them.
struct RunLevelCodes {
    static constexpr int32_t kRuns = 64, kLevels = 128, kMid = 64;
    uint32_t of[kLevels * kRuns];
    uint32_t first[kLevels];  // run 0 as the first coefficient of a non-intra block
    explicit RunLevelCodes(bool mpeg2) : of{}, first{} {
        for (int32_t r = 0; r < kRuns; ++r)
            for (int32_t l = -kMid; l < kMid; ++l) {
                if (!l) continue;
                const VideoVlc v = VideoDctCoefficient(r, std::abs(l));
                const uint32_t len = v.len + 1u, code = static_cast<uint32_t>(v.code) << 1 | (l < 0 ? 1u : 0u);
                of[(kMid + l) * kRuns + r] = v.len ? code << 5 | len : static_cast<uint32_t>(EscapeCode(mpeg2, r, l));
            }
        for (int32_t i = 0; i < kLevels; ++i) first[i] = of[i * kRuns];
        first[kMid + 1] = 2u << 5 | 2u;
        first[kMid - 1] = 3u << 5 | 2u;
    }
};
const RunLevelCodes kRunLevel1(false), kRunLevel2(true);

// motion_code, sign and the two residual bits of f_code 3 by the delta
// modulo 128 (delta + 64), packed as the coefficient codes are.
struct MotionCodes {
    uint32_t of[128];
    MotionCodes() : of{} {
        for (int32_t d = -64; d < 64; ++d) {
            if (d == 0) {
                of[64] = 1u << 5 | 1u;
                continue;
            }
            const int32_t m = std::abs(d) - 1;
            const VideoVlc& vlc = kVideoMotionCode[(m >> 2) + 1];
            const uint32_t code = ((static_cast<uint32_t>(vlc.code) << 1 | (d < 0 ? 1u : 0u)) << 2) | (m & 3);
            of[d + 64] = code << 5 | (vlc.len + 3u);
        }
    }
};
const MotionCodes kMotion;

struct CodedBlocks {
    uint8_t of[64];
    constexpr CodedBlocks() : of{} {
        for (int p = 0; p < 64; ++p)
            for (int b = 0; b < 6; ++b)
                if (p & (32 >> b)) of[p] = static_cast<uint8_t>(of[p] | (1 << b));
    }
};
constexpr CodedBlocks kCodedBlocks;

// macroblock_type by picture type and flags, packed as above.
struct MacroblockTypes {
    uint32_t of[4][32];
    MacroblockTypes() : of{} {
        for (int t = 0; t < 4; ++t)
            for (int f = 0; f < 32; ++f) {
                const VideoVlc v = VideoMacroblockType(static_cast<PictureType>(t), f);
                of[t][f] = static_cast<uint32_t>(v.code) << 5 | v.len;
            }
    }
};
const MacroblockTypes kMacroblockTypes;

// 0 <= v < 2^30. With the low bit set, 0 gives 0 without a zero test: the
// DC differential is often 0, but not predictably, so its branch would miss.
inline int32_t BitLength(int32_t v) { return 31 - __builtin_clz(static_cast<uint32_t>(v) << 1 | 1u); }

}  // namespace

namespace {
// A row of 128 (stride 0) for the intra offset.
alignas(16) const uint8_t kMid[16] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};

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

// Transformed straight from the picture: no residual pass through blocks_.
uint32_t MpegVideoEncoder::TransformIntraBlocks(int32_t x, int32_t y) {
    const int32_t ys = width_, cs = width_ / 2;
    const uint8_t* py = current_->plane[0] + y * ys + x;
    const uint8_t* pu = current_->plane[1] + (y / 2) * cs + x / 2;
    const uint8_t* pv = current_->plane[2] + (y / 2) * cs + x / 2;
    PrefetchChromaAhead(pu, pv, cs);
    // In an I picture nothing else brings the next macroblock's luma in
    // (a search does in the others), and the transform waits on its loads.
    for (int r = 0; r < 16; ++r) __builtin_prefetch(py + r * ys + 16);
    const DctQuantSamplesFunction f = dct_->forwardQuantIntraSamples;
    return f(py, py + 8, ys, blocks_[0], blocks_[1], quant_, scanMasks_) |
           f(py + 8 * ys, py + 8 * ys + 8, ys, blocks_[2], blocks_[3], quant_, scanMasks_ + 2) |
           f(pu, pv, cs, blocks_[4], blocks_[5], quant_, scanMasks_ + 4);
}

namespace {

// A reference picture at a vector's whole samples, and the half-sample kinds.
struct Reference {
    const uint8_t* luma;
    ChromaPlanes chroma;
    int32_t lumaKind, chromaKind;
};

Reference Locate(const uint8_t* const* plane, int32_t x, int32_t y, int32_t ys, VideoVector v) {
    const int32_t cs = ys / 2;
    const int32_t vx = v.x, vy = v.y;
    Reference r;
    // Luma: arithmetic shifts round toward minus infinity, as the decoder does.
    r.luma = plane[0] + (y + (vy >> 1)) * ys + x + (vx >> 1);
    r.lumaKind = (vx & 1) | ((vy & 1) << 1);
    // Chroma: half the vector, truncated toward zero.
    const int32_t cvx = vx / 2, cvy = vy / 2;
    r.chromaKind = (cvx & 1) | ((cvy & 1) << 1);
    const int32_t off = (y / 2 + (cvy >> 1)) * cs + x / 2 + (cvx >> 1);
    r.chroma = ChromaPlanes{plane[1] + off, plane[2] + off};
    // The next macroblocks' vectors are mostly alike: their reference chroma comes early too.
    for (int row = 0; row < 9; ++row) {
        __builtin_prefetch(r.chroma.u + row * cs + 40);
        __builtin_prefetch(r.chroma.v + row * cs + 40);
    }
    return r;
}

}  // namespace

uint32_t MpegVideoEncoder::InterpolatedCost(int32_t x, int32_t y, VideoVector fwd, VideoVector bwd) {
    // The cost looks at luma only; its prediction stays in pred_ for the
    // coding step, which builds the chroma.
    const int32_t ys = width_;
    const uint8_t* past = pastReference_->plane[0] + (y + (fwd.y >> 1)) * ys + x + (fwd.x >> 1);
    const uint8_t* future = futureReference_->plane[0] + (y + (bwd.y >> 1)) * ys + x + (bwd.x >> 1);
    return recon_->biCost[(fwd.x & 1) | ((fwd.y & 1) << 1)][(bwd.x & 1) | ((bwd.y & 1) << 1)](
        current_->plane[0] + y * ys + x, past, future, ys, pred_);
}

void MpegVideoEncoder::PredictMacroblock(int32_t x, int32_t y, int32_t flags, VideoVector fwd, VideoVector bwd,
                                         uint32_t cost) {
    const int32_t ys = width_, cs = width_ / 2;
    const uint8_t* const cur = current_->plane[0] + y * ys + x;
    const ChromaPlanes curChroma{current_->plane[1] + (y / 2) * cs + x / 2, current_->plane[2] + (y / 2) * cs + x / 2};
    PrefetchChromaAhead(curChroma.u, curChroma.v, cs);
    const bool forward = (flags & kMbForward) != 0;
    const Reference a = Locate(forward ? pastReference_->plane : futureReference_->plane, x, y, ys, forward ? fwd : bwd);
    // Luma without a residual leaves its blocks alone: only an anchor
    // picture's reconstruction reads the prediction, a B picture's needs none.
    const bool lumaCoded = cost > static_cast<uint32_t>(32 * qualityLevel_);
    if (forward && (flags & kMbBackward)) {
        const Reference b = Locate(futureReference_->plane, x, y, ys, bwd);
        if (lumaCoded && pictureType_ == PictureType::B) {
            // Both directions are chosen only after their cost, which left the prediction.
            kernels_->diff16(cur, ys, pred_, 16, blocks_[0]);
        } else if (lumaCoded) {
            recon_->lumaResidualBi[a.lumaKind][b.lumaKind](cur, a.luma, b.luma, ys, pred_, blocks_[0]);
        } else if (pictureType_ != PictureType::B) {
            alignas(16) uint8_t second[256];
            kernels_->predict16[a.lumaKind](a.luma, ys, pred_, 16, 16);
            kernels_->predict16[b.lumaKind](b.luma, ys, second, 16, 16);
            kernels_->average(pred_, second, pred_, 256);
        }
        recon_->chromaResidualBi[a.chromaKind][b.chromaKind](curChroma, a.chroma, b.chroma, cs, pred_ + 256, blocks_[4]);
    } else {
        if (lumaCoded)
            recon_->lumaResidual[a.lumaKind](cur, a.luma, nullptr, ys, pred_, blocks_[0]);
        else if (pictureType_ != PictureType::B)
            kernels_->predict16[a.lumaKind](a.luma, ys, pred_, 16, 16);
        recon_->chromaResidual[a.chromaKind](curChroma, a.chroma, a.chroma, cs, pred_ + 256, blocks_[4]);
    }
}

bool MpegVideoEncoder::CodeMacroblock(int32_t flags, VideoVector fwd, VideoVector bwd, int32_t addressIncrement,
                                      int32_t x, int32_t y, uint32_t cost) {
    int32_t cbp = 0;
    mbQuant_ = &quant_;
    int32_t mbQ = qualityLevel_;
    if (flags & kMbIntra) {
        const uint32_t atLimit = TransformIntraBlocks(x, y) & (kDctQuantLimitA | kDctQuantLimitB);
        cbp = 63;
        if (atLimit) {  // MPEG-1 only: coarser, from the samples again
            LoadIntraBlocks(x, y);
            mbQ = AvoidLevelOverflow(true, &cbp);
        }
        if (coefficientCap_ < 64) CapCoefficients(true, &cbp);
    } else {
        PredictMacroblock(x, y, flags, fwd, bwd, cost);
        const bool lumaCoded = cost > static_cast<uint32_t>(32 * qualityLevel_);
        uint32_t atLimit = 0;
        for (int b = lumaCoded ? 0 : 4; b < 6; b += 2) {
            const uint32_t r = dct_->forwardQuantNonIntraPair(blocks_[b], blocks_[b + 1], quant_, scanMasks_ + b);
            // Which blocks have levels is data: set into the pattern, not branched on.
            static_assert(kDctQuantCodedA == 1 && kDctQuantCodedB == 2);
            cbp |= static_cast<int32_t>(((r & kDctQuantCodedA) << 1 | (r & kDctQuantCodedB) >> 1) << (4 - b));
            atLimit |= r & (kDctQuantLimitA | kDctQuantLimitB);
        }
        if (atLimit) {  // MPEG-1 only: coarser, from the residual again
            PredictMacroblock(x, y, flags, fwd, bwd, cost);
            if (!lumaCoded) std::memset(blocks_, 0, sizeof(int16_t) * 64 * 4);
            mbQ = AvoidLevelOverflow(false, &cbp);
        }
        if (coefficientCap_ < 64) CapCoefficients(false, &cbp);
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
    if (bmi2Writer_)
        WriteMacroblockBmi2(flags, addressIncrement, cbp, fwd, bwd);
    else
        WriteMacroblock(flags, addressIncrement, cbp, fwd, bwd);
    if (pictureType_ != PictureType::B) ReconstructMacroblock(flags, cbp, x, y);
    return false;
}

// MPEG-1 levels stop at 255: when one reaches the limit the macroblock is
// quantised again, coarser, until none does. Called with the residual in
// blocks_ again: this rare case transforms it once more, so that no block
// needs a copy of its coefficients. Answers the quantiser used.
int32_t MpegVideoEncoder::AvoidLevelOverflow(bool intra, int32_t* cbp) {
    for (int b = 0; b < 6; b += 2) dct_->forwardPair(blocks_[b], blocks_[b + 1]);
    std::memcpy(dctCopy_, blocks_, sizeof(dctCopy_));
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
            scanMasks_[b] = scanFns_->zigzagMask(blocks_[b]);
        }
        if (!intra) *cbp = pattern;
        if (!over || q == 31) break;
    }
    mbQuant_ = &quantMb_;
    return q;
}

void MpegVideoEncoder::CapCoefficients(bool intra, int32_t* cbp) {
    const int32_t cap = intra ? std::max(coefficientCap_, 1) : coefficientCap_;
    const uint64_t keep = cap >= 64 ? ~uint64_t{0} : (uint64_t{1} << cap) - 1;
    for (int b = 0; b < 6; ++b) {
        if (!intra && !(*cbp & (32 >> b))) continue;
        // The intra DC level is coded apart from the mask and always stays.
        uint64_t drop = scanMasks_[b] & ~keep & (intra ? ~uint64_t{1} : ~uint64_t{0});
        for (; drop; drop &= drop - 1) blocks_[b][kVideoZigzag[__builtin_ctzll(drop)]] = 0;
        scanMasks_[b] &= keep | (intra ? uint64_t{1} : 0);
        if (!intra && !scanMasks_[b]) *cbp &= ~(32 >> b);
    }
}

namespace {

[[gnu::always_inline]] inline void PutPacked(VideoBitSink& s, uint32_t e) { s.Put(e >> 5, static_cast<int>(e & 31)); }

// f_code 3: r_size 2, vectors -64..63 half-pels; the delta wraps modulo 128.
[[gnu::always_inline]] inline void PutMotion(VideoBitSink& s, int32_t d) { PutPacked(s, kMotion.of[(d + 64) & 127]); }

// A code not yet put: at most 28 bits.
struct Bits {
    uint32_t value;
    int len;
};

[[gnu::always_inline]] inline Bits Unpack(uint64_t e) { return {static_cast<uint32_t>(e >> 5), static_cast<int>(e & 31)}; }

// Both components of a vector: at most 13 bits each.
[[gnu::always_inline]] inline Bits MotionPair(int32_t dx, int32_t dy) {
    const uint32_t x = kMotion.of[(dx + 64) & 127], y = kMotion.of[(dy + 64) & 127];
    const int ly = static_cast<int>(y & 31);
    return {(x >> 5) << ly | (y >> 5), static_cast<int>(x & 31) + ly};
}

template <bool kMpeg2>
[[gnu::noinline]] Bits EscapeBits(int32_t run, int32_t level) {
    return Unpack(EscapeCode(kMpeg2, run, level));
}

template <bool kMpeg2>
[[gnu::always_inline]] inline const RunLevelCodes& Codes() {
    return kMpeg2 ? kRunLevel2 : kRunLevel1;
}

// run 0..63. Every level of the table's range has its code or escape
// there (none is 0: a coded level is never 0), so only a level beyond the
// range branches to the escape builder.
template <bool kMpeg2>
[[gnu::always_inline]] inline Bits CoefficientCode(uint64_t run, int32_t level) {
    const uint64_t col = static_cast<uint32_t>(level + RunLevelCodes::kMid);
    if (__builtin_expect(col >= RunLevelCodes::kLevels, 0)) return EscapeBits<kMpeg2>(static_cast<int32_t>(run), level);
    return Unpack(Codes<kMpeg2>().of[col * RunLevelCodes::kRuns + run]);
}

template <bool kMpeg2>
[[gnu::always_inline]] inline void PutCoefficient(VideoBitSink& s, int32_t run, int32_t level) {
    const Bits c = static_cast<uint32_t>(run) < RunLevelCodes::kRuns && level
                       ? CoefficientCode<kMpeg2>(static_cast<uint32_t>(run), level)
                       : EscapeBits<kMpeg2>(run, level);
    s.Put(c.value, c.len);
}

inline void PutCoefficient(VideoBitSink& s, int32_t run, int32_t level, bool mpeg2) {
    if (mpeg2)
        PutCoefficient<true>(s, run, level);
    else
        PutCoefficient<false>(s, run, level);
}

// The scan position of the lowest bit of m (not 0). tzcnt's 64-bit result
// needs no widening, which the builtin's int does; without BMI it runs as
// bsf, the same for a nonzero m.
[[gnu::always_inline]] inline uint64_t LowestBit(uint64_t m) {
#if defined(__x86_64__)
    uint64_t r;
    asm("tzcnt %1, %0" : "=r"(r) : "r"(m));
    return r;
#else
    return static_cast<uint64_t>(__builtin_ctzll(m));
#endif
}

// The scan table with a 65th entry, read for a code that is not there
// (the lowest bit of an empty mask is 64).
struct ScanWithEnd {
    uint8_t of[65];
    ScanWithEnd() : of{} { std::memcpy(of, kVideoZigzag, 64); }
};
const ScanWithEnd kScanWithEnd;

// The next coefficient's code, or length 0 once the mask is empty: no
// branch on whether there is one.
template <bool kMpeg2>
[[gnu::always_inline]] inline Bits NextCode(const int16_t* block, uint64_t& mask, uint64_t& next) {
    const uint64_t pos = LowestBit(mask);
    const int32_t present = -static_cast<int32_t>(mask != 0);
    mask &= mask - 1;
    // Level 0 has no code (row of zeros), whatever the run.
    const int32_t level = block[kScanWithEnd.of[pos]] & present;
    const uint64_t run = (pos - next) & (RunLevelCodes::kRuns - 1);
    next = pos + 1;
    return CoefficientCode<kMpeg2>(run, level);
}

// The coefficients of a block from scan position `next` on, scan order
// bits in mask, then the end of block; `head` (DC or first coefficient, may
// be empty) goes first. Where the block's codes end is data, so a loop exit
// after each code or pair would miss about once a block: the first three
// codes are taken without a branch (absent ones of length 0), which covers
// about two blocks in three at high rates, and only longer blocks loop, by
// pairs. Codes go two to a put, the end of block with the last ones.
template <bool kMpeg2>
[[gnu::always_inline]] inline void PutRunLevels(VideoBitSink& s, const int16_t* block, uint64_t mask, uint64_t next,
                                                Bits head) {
    Bits c = NextCode<kMpeg2>(block, mask, next);
    s.Put(static_cast<uint64_t>(head.value) << c.len | c.value, head.len + c.len);
    c = NextCode<kMpeg2>(block, mask, next);
    Bits d = NextCode<kMpeg2>(block, mask, next);
    uint64_t pending = static_cast<uint64_t>(c.value) << d.len | d.value;
    int pendingLen = c.len + d.len;
    while (mask) {
        s.Put(pending, pendingLen);
        c = NextCode<kMpeg2>(block, mask, next);
        d = NextCode<kMpeg2>(block, mask, next);
        pending = static_cast<uint64_t>(c.value) << d.len | d.value;
        pendingLen = c.len + d.len;
    }
    if constexpr (!kMpeg2) {
        // Two of MPEG-1's long escapes leave no room for the end of block.
        if (__builtin_expect(pendingLen > VideoBitSink::kMaxPut - kVideoEndOfBlock.len, 0)) {
            s.Put(pending, pendingLen);
            pendingLen = 0;
        }
    }
    s.Put(pending << kVideoEndOfBlock.len | kVideoEndOfBlock.code, pendingLen + kVideoEndOfBlock.len);
}

// A non-intra block: a first coefficient of +1 or -1 has the short code 1s.
template <bool kMpeg2>
[[gnu::always_inline]] inline void PutNonIntraBlock(VideoBitSink& s, const int16_t* block, uint64_t mask) {
    // Whether the block starts with a coefficient is data: no branch on it.
    const uint64_t first = mask & 1;
    const int32_t l = block[0];
    const uint32_t col = static_cast<uint32_t>(l + RunLevelCodes::kMid) & (RunLevelCodes::kLevels - 1);
    const uint32_t e = Codes<kMpeg2>().first[col] & (0u - static_cast<uint32_t>(first));
    Bits head = Unpack(e);
    if (__builtin_expect(first && static_cast<uint32_t>(l + RunLevelCodes::kMid) >= RunLevelCodes::kLevels, 0))
        head = EscapeBits<kMpeg2>(0, l);
    PutRunLevels<kMpeg2>(s, block, mask & ~uint64_t{1}, first, head);
}

// An intra block: the size code and the DC differential in one code, then
// the coefficients after it.
template <bool kMpeg2>
[[gnu::always_inline]] inline void PutIntraBlock(VideoBitSink& s, const int16_t* block, uint64_t mask,
                                                 const VideoVlc* sizeCodes, int32_t& pred) {
    const int32_t level = block[0];
    const int32_t diff = level - pred;
    pred = level;
    const int32_t size = BitLength(std::abs(diff));
    const VideoVlc& sv = sizeCodes[size];
    // A negative differential goes out as diff + 2^size - 1: the offset under
    // a mask of the sign, which is no more predictable than the size.
    const Bits dc{static_cast<uint32_t>(sv.code) << size | static_cast<uint32_t>(diff + (((1 << size) - 1) & (diff >> 31))),
                  sv.len + size};
    PutRunLevels<kMpeg2>(s, block, mask & ~uint64_t{1}, 1, dc);
}

// The blocks of a macroblock. An intra macroblock's masks and predictors
// are copied into locals: the sink's stores may alias the encoder's members,
// which would otherwise be read again after every store. A non-intra block
// reads its mask once, straight from the member (no wait on a copy's store).
template <bool kMpeg2>
[[gnu::always_inline]] inline void PutBlocks(VideoBitSink& s, const int16_t (*blocks)[64], const uint64_t* scanMasks,
                                             bool intra, int32_t cbp, int32_t* dcPred) {
    if (intra) {
        uint64_t masks[6];
        std::memcpy(masks, scanMasks, sizeof(masks));
        int32_t pred[3] = {dcPred[0], dcPred[1], dcPred[2]};
        for (int b = 0; b < 4; ++b) PutIntraBlock<kMpeg2>(s, blocks[b], masks[b], kVideoDcSizeLuma, pred[0]);
        PutIntraBlock<kMpeg2>(s, blocks[4], masks[4], kVideoDcSizeChroma, pred[1]);
        PutIntraBlock<kMpeg2>(s, blocks[5], masks[5], kVideoDcSizeChroma, pred[2]);
        dcPred[0] = pred[0];
        dcPred[1] = pred[1];
        dcPred[2] = pred[2];
    } else {
        // Bit 5 of the pattern is block 0: reversed, the coded blocks come
        // out lowest first and the loop visits only them.
        for (uint32_t m = kCodedBlocks.of[cbp & 63]; m; m &= m - 1) {
            const int b = __builtin_ctz(m);
            PutNonIntraBlock<kMpeg2>(s, blocks[b], scanMasks[b]);
        }
    }
}

[[gnu::always_inline]] inline void PutIncrement(VideoBitSink& s, int32_t increment) {
    while (increment > 33) {
        s.Put(kVideoAddressEscape.code, kVideoAddressEscape.len);
        increment -= 33;
    }
    const VideoVlc& ai = kVideoAddressIncrement[increment];
    s.Put(ai.code, ai.len);
}

}  // namespace

void MpegVideoEncoder::PutMotionDelta(int32_t d) {
    VideoBitSink s(writer_);
    PutMotion(s, d);
}

void MpegVideoEncoder::PutRunLevel(int32_t run, int32_t level) {
    VideoBitSink s(writer_);
    PutCoefficient(s, run, level, mpeg2_);
}

void MpegVideoEncoder::PutNonIntraCoefficients(const int16_t* block) {
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (block[kVideoZigzag[i]]) mask |= uint64_t{1} << i;
    VideoBitSink s(writer_);
    if (mpeg2_)
        PutNonIntraBlock<true>(s, block, mask);
    else
        PutNonIntraBlock<false>(s, block, mask);
}

void MpegVideoEncoder::PutAddressIncrement(int32_t increment) {
    // Any number of escapes, more than one sink may hold.
    while (increment > 33) {
        writer_.PutBits(kVideoAddressEscape.code, kVideoAddressEscape.len);
        increment -= 33;
    }
    VideoBitSink s(writer_);
    PutIncrement(s, increment);
}

void MpegVideoEncoder::WriteMacroblock(int32_t flags, int32_t addressIncrement, int32_t cbp, VideoVector fwd,
                                       VideoVector bwd) {
    WriteMacroblockBody(flags, addressIncrement, cbp, fwd, bwd);
}

// The same code for processors with BMI2 and MOVBE: the sink's variable
// shifts leave the flags alone and its byte-swapped stores take one
// instruction. Integer code: the bytes are the same either way.
void MpegVideoEncoder::WriteMacroblockBmi2(int32_t flags, int32_t addressIncrement, int32_t cbp, VideoVector fwd,
                                           VideoVector bwd) {
    WriteMacroblockBody(flags, addressIncrement, cbp, fwd, bwd);
}

inline void MpegVideoEncoder::WriteMacroblockBody(int32_t flags, int32_t addressIncrement, int32_t cbp,
                                                  VideoVector fwd, VideoVector bwd) {
    VideoBitSink s(writer_);
    while (addressIncrement > 33) {
        s.Put(kVideoAddressEscape.code, kVideoAddressEscape.len);
        addressIncrement -= 33;
    }
    // The header in two puts: increment, type, quantiser and forward vector
    // (at most 48 bits), then backward vector and pattern (at most 35).
    const VideoVlc& ai = kVideoAddressIncrement[addressIncrement];
    const uint32_t mt = kMacroblockTypes.of[static_cast<int32_t>(pictureType_) & 3][flags & 31];
    uint64_t head = static_cast<uint64_t>(ai.code) << (mt & 31) | (mt >> 5);
    int headLen = ai.len + static_cast<int>(mt & 31);
    if (flags & kMbQuant) {
        head = head << 5 | (static_cast<uint32_t>(sliceQuant_) & 31);
        headLen += 5;
    }
    if (flags & kMbForward) {
        const Bits v = MotionPair(fwd.x - pmv_[0][0], fwd.y - pmv_[0][1]);
        head = head << v.len | v.value;
        headLen += v.len;
        pmv_[0][0] = fwd.x;
        pmv_[0][1] = fwd.y;
    }
    s.Put(head, headLen);
    if (flags & (kMbBackward | kMbPattern)) {
        head = 0;
        headLen = 0;
        if (flags & kMbBackward) {
            const Bits v = MotionPair(bwd.x - pmv_[1][0], bwd.y - pmv_[1][1]);
            head = v.value;
            headLen = v.len;
            pmv_[1][0] = bwd.x;
            pmv_[1][1] = bwd.y;
        }
        if (flags & kMbPattern) {
            head = head << kVideoCbp[cbp].len | kVideoCbp[cbp].code;
            headLen += kVideoCbp[cbp].len;
        }
        s.Put(head, headLen);
    }
    const bool intra = (flags & kMbIntra) != 0;
    if (mpeg2_)
        PutBlocks<true>(s, blocks_, scanMasks_, intra, cbp, dcPred_);
    else
        PutBlocks<false>(s, blocks_, scanMasks_, intra, cbp, dcPred_);
    if (intra) {
        pmv_[0][0] = pmv_[0][1] = pmv_[1][0] = pmv_[1][1] = 0;
    } else {
        dcPred_[0] = dcPred_[1] = dcPred_[2] = 0;
    }
}

void MpegVideoEncoder::ReconstructMacroblock(int32_t flags, int32_t cbp, int32_t x, int32_t y) {
    // The anchor being coded becomes the future reference; its samples may
    // be read from elsewhere.
    const int32_t ys = width_, cs = width_ / 2;
    uint8_t* const luma = futureReference_->plane[0] + y * ys + x;
    uint8_t* const u = futureReference_->plane[1] + (y / 2) * cs + x / 2;
    uint8_t* const v = futureReference_->plane[2] + (y / 2) * cs + x / 2;
    (flags & kMbIntra ? recon_->intra : recon_->nonIntra)(blocks_, cbp, *mbQuant_, pred_, luma, ys, u, v, cs);
}

}  // namespace kx::engine
