/*
 * Enlarges a YV12 picture bilinearly in two passes. Init builds per-column and per-row tables of
 * source position and 15-bit weight, and sizes a temporary picture one row taller than the source.
 * For each plane, Scale first runs a row pass that interpolates every source row across into the
 * temporary, then a column pass that blends pairs of temporary rows into the output. A row pass
 * may hand whole groups of 8 columns to vector fragments, chosen by the pattern of source moves in
 * each group; the other columns, and all of them when fragments are off, take the scalar
 * interpolation.
 */
#include "engine/picture/bilinear_scaler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/cpu_level.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/picture_shared.h"

namespace kx::engine {

namespace {

// Moves, positions and weights of one direction.
template <typename Tables>
void BuildStepper(Tables& t, int s, int d) {
    t.step = BilinearScaler::Step(s, d);
    t.ratio = static_cast<double>(d) / s;
    t.moves.assign(d, 0);
    t.positions.assign(d, 0);
    t.weights.assign(d, 0);
    // acc carries the 15-bit fraction of the position. Since d >= s, the step is at most 32768, so
    // a column moves at most one source pixel. For s = 2 and d = 4 (step 16384), column 1 gets
    // position 0 with weight 16384, column 2 overflows to position 1 with weight 0, and column 3
    // gets position 1 with weight 16384. Column 0 keeps position 0 and weight 0.
    int32_t acc = 0, pos = 0;
    for (int i = 1; i < d; ++i) {
        acc += t.step;
        if (acc > 32767) {
            acc -= 32768;
            t.moves[i] = 1;
            ++pos;
        }
        t.positions[i] = pos;
        t.weights[i] = static_cast<uint16_t>(acc);
    }
}

int PatternOf(const std::vector<uint8_t>& moves, int c) {
    // Moves past the table's end count as 0, so a last partial group of four still gets a pattern.
    auto m = [&](int i) { return i < static_cast<int>(moves.size()) ? moves[i] : 0; };
    static constexpr uint8_t kList[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                                            {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
    // The list holds all eight 0/1 triples in binary order, so the match returns 4 m(c+1) + 2
    // m(c+2) + m(c+3).
    for (int p = 0; p < 8; ++p)
        if (m(c + 1) == kList[p][0] && m(c + 2) == kList[p][1] && m(c + 3) == kList[p][2]) return p;
    return 0;
}

int VectorGroups(const std::vector<int32_t>& pos, int srcW, int outW) {
    int g = 0;
    while (8 * g + 8 <= outW && pos[8 * g + 4] + 8 <= srcW) ++g;
    return g;
}

}  // namespace

int32_t BilinearScaler::Step(int sourceSize, int outputSize) {
    if (outputSize <= 0) return 0;
    // For source 3 and output 4, the step is 32768 x 3 / 4 = 24576. Equal sizes give 32768, so
    // every column moves one pixel with weight 0.
    return static_cast<int32_t>(32768.0f * static_cast<float>(sourceSize) / static_cast<float>(outputSize));
}

bool BilinearScaler::Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    return Init(srcWidth, srcHeight, dstWidth, dstHeight,
                PictureFunctionsFor(GetCpuLevel()).bilinearFragments != nullptr);
}

bool BilinearScaler::Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight, bool fragmentsAllowed) {
    // Freeing first means that a rejected or failed call leaves the scaler not ready.
    Free();
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth < srcWidth || dstHeight < srcHeight ||
        dstWidth > 16384 || dstHeight > 16384)
        return false;
    // Fragments come from the top level's table whatever the running level is; fragmentsAllowed
    // decides further down whether they are used.
    const BilinearFragment* family = PictureFunctionsFor(dsp::kTopLevel).bilinearFragments;
    try {
        BuildStepper(rows_, srcWidth, dstWidth);
        BuildStepper(cols_, srcHeight, dstHeight);
        // Columns go in groups of 4, the last one possibly partial: 10 columns give 3 groups, plus
        // one more offset that holds the last column's position.
        const int groups4 = (dstWidth + 3) / 4;
        rows_.groupOffsets.assign(groups4 + 1, 0);
        rows_.groupPatterns.assign(groups4, 0);
        for (int g = 0; g < groups4; ++g) {
            rows_.groupOffsets[g] = static_cast<uint16_t>(rows_.positions[4 * g]);
            rows_.groupPatterns[g] = static_cast<uint8_t>(PatternOf(rows_.moves, 4 * g));
        }
        rows_.groupOffsets[groups4] = static_cast<uint16_t>(rows_.positions[dstWidth - 1]);
        // Whole groups of weights for the fragments.
        rows_.weights.resize((dstWidth + 7) / 8 * 8 + 8, 0);
        // Each group of 8 columns picks its fragment from the patterns of its two halves, as 8 x
        // first + second, which indexes entries 0..63 of family. The two extra slots, and any
        // group past dstWidth / 8, stay null.
        fragmentTable_.assign(dstWidth / 8 + 2, nullptr);
        for (int g = 0; family && g < dstWidth / 8; ++g)
            fragmentTable_[g] = family[8 * rows_.groupPatterns[2 * g] + rows_.groupPatterns[2 * g + 1]];
        // Chroma groups use the same luma positions, measured against half the source and output
        // widths.
        vectorGroupsY_ = VectorGroups(rows_.positions, srcWidth, dstWidth);
        vectorGroupsC_ = VectorGroups(rows_.positions, srcWidth / 2, dstWidth / 2);
        // Temporary rows are rounded up to 16 bytes, so a width of 721 gives a pitch of 736.
        tempPitch_ = (dstWidth + 15) & ~15;
        temp_.assign(static_cast<size_t>(srcHeight + 1) * tempPitch_, 0);
    } catch (const std::bad_alloc&) {
        Free();
        return false;
    }
    srcW_ = srcWidth;
    srcH_ = srcHeight;
    dstW_ = dstWidth;
    dstH_ = dstHeight;
    // Fragments also need dstWidth to be below four times srcWidth. The column blend then comes
    // from the top level as well; otherwise it comes from the scalar table.
    fragments_ = fragmentsAllowed && family && dstWidth < 4 * srcWidth;
    lerpRow_ = PictureFunctionsFor(fragments_ ? dsp::kTopLevel : dsp::kScalarOnly).lerpRow;
    return true;
}

void BilinearScaler::Free() {
    rows_ = {};
    cols_ = {};
    fragmentTable_.clear();
    temp_.clear();
    temp_.shrink_to_fit();
    srcW_ = srcH_ = dstW_ = dstH_ = 0;
    vectorGroupsY_ = vectorGroupsC_ = 0;
    fragments_ = false;
    lerpRow_ = nullptr;
}

void BilinearScaler::RowPass(const uint8_t* src, int srcPitch, int srcW, int srcH, int outW, int vectorGroups) {
    // With fragments off, every column takes the scalar loop, so the null entries of the fragment
    // table are never called.
    if (!fragments_) vectorGroups = 0;
    const int32_t* pos = rows_.positions.data();
    const uint16_t* weights = rows_.weights.data();
    for (int r = 0; r < srcH; ++r) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcPitch;
        uint8_t* out = temp_.data() + static_cast<ptrdiff_t>(r) * tempPitch_;
        for (int g = 0; g < vectorGroups; ++g)
            fragmentTable_[g](s + pos[8 * g], s + pos[8 * g + 4], weights + 8 * g, out + 8 * g);
        for (int i = vectorGroups * 8; i < outW; ++i) {
            const int p = pos[i];
            // A column whose position is the last source pixel copies that pixel, so no read goes
            // past the row's end.
            out[i] = p + 1 >= srcW ? s[srcW - 1] : dsp::Lerp15(s[p], s[p + 1], weights[i]);
        }
    }
}

void BilinearScaler::ColumnPass(uint8_t* dst, int dstPitch, int srcH, int outW, int outH) {
    for (int k = 0; k < outH; ++k) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(k) * dstPitch;
        const int p = cols_.positions[k];
        // Output rows at or past the last source row copy that row of the temporary.
        if (p + 1 >= srcH) {
            std::memcpy(out, temp_.data() + static_cast<ptrdiff_t>(srcH - 1) * tempPitch_, outW);
            continue;
        }
        const uint8_t* a = temp_.data() + static_cast<ptrdiff_t>(p) * tempPitch_;
        lerpRow_(a, a + tempPitch_, cols_.weights[k], out, outW);
    }
}

void BilinearScaler::Scale(const Yv12ConstPlanes& src, const Yv12Planes& dst) {
    if (!ready()) return;
    // Each row pass is followed by its column pass before the next row pass runs, because all
    // three planes share the one temporary.
    RowPass(src.y, src.yPitch, srcW_, srcH_, dstW_, vectorGroupsY_);
    ColumnPass(dst.y, dst.yPitch, srcH_, dstW_, dstH_);
    const int cw = srcW_ / 2, ch = srcH_ / 2;
    // A source under 2 pixels wide or high has no chroma to scale.
    if (cw <= 0 || ch <= 0) return;
    RowPass(src.u, src.cPitch, cw, ch, dstW_ / 2, vectorGroupsC_);
    ColumnPass(dst.u, dst.cPitch, ch, dstW_ / 2, dstH_ / 2);
    RowPass(src.v, src.cPitch, cw, ch, dstW_ / 2, vectorGroupsC_);
    ColumnPass(dst.v, dst.cPitch, ch, dstW_ / 2, dstH_ / 2);
}

}  // namespace kx::engine
