// The motion search's AVX2 form (the current block in registers, every
// comparison inlined) against the search through the scalar kernel table:
// the same vector and cost for every macroblock of many pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../../picture/picture_test_util.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/me_cmp.h"
#include "engine/mpeg/video/video_motion.h"

using namespace kx::engine;
using kx::test::GuardedBuffer;

namespace {

// The search's forms: the table form over the scalar (and, when asked, the
// SSE2) kernels, and the AVX2 form where the processor has it.
std::vector<VideoMotionKernels> SearchForms(bool withSse2) {
    std::vector<VideoMotionKernels> forms{ScalarMotionKernels()};
    if (withSse2) forms.push_back(Sse2MotionKernels());
    if (kx::engine::dsp::HasAvx2()) {
        VideoMotionKernels avx2 = Sse2MotionKernels();
        MeCmpInitAvx2(avx2);
        forms.push_back(avx2);
    }
    return forms;
}

enum class Content { Noise, Gradient, Pan, Flat, Edges, Mixed };

// A luma plane w x h; `phase` moves the picture content (a pan).
std::vector<uint8_t> Plane(Content content, int32_t w, int32_t h, int32_t phase, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = x + 3 * phase, sy = y + 2 * phase;
            int32_t v = 0;
            switch (content) {
            case Content::Noise: v = static_cast<int32_t>(rng() & 255); break;
            case Content::Gradient: v = (sx * 3 + sy * 2) / 4 + static_cast<int32_t>(rng() % 3); break;
            case Content::Pan:
                v = static_cast<int32_t>(128 + 60 * std::sin(sx * 0.21) + 50 * std::cos(sy * 0.17) +
                                         ((sx * 7 + sy * 13) % 11));
                break;
            case Content::Flat: v = 90; break;
            case Content::Edges: v = ((sx / 5 + sy / 7) & 1) ? 255 : 0; break;
            case Content::Mixed:
                v = x < w / 3   ? 200
                    : y < h / 2 ? static_cast<int32_t>(rng() & 255)
                                : (sx * 5 + sy) & 255;
                break;
            }
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    return p;
}

struct Searcher {
    explicit Searcher(const VideoMotionKernels& k, int32_t rows) {
        search.SetKernels(&k);
        EXPECT_TRUE(search.Allocate(rows));
    }
    VideoMotionSearch search;
};

TEST(MpegVideoMotionSearch, Avx2FormFindsTheTableFormsVectorsAndCosts) {
    if (!kx::engine::dsp::HasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    VideoMotionKernels avx2 = Sse2MotionKernels();
    MeCmpInitAvx2(avx2);
    ASSERT_EQ(avx2.searchForm, kSearchAvx2);
    const VideoMotionKernels& scalar = ScalarMotionKernels();
    ASSERT_EQ(scalar.searchForm, kSearchByTable);

    struct Size {
        int32_t columns, rows;
    };
    uint32_t seed = 1;
    for (Size size : {Size{1, 1}, Size{2, 3}, Size{5, 4}, Size{9, 7}, Size{45, 3}}) {
        const int32_t w = size.columns * 16, h = size.rows * 16;
        for (Content content : {Content::Noise, Content::Gradient, Content::Pan, Content::Flat, Content::Edges,
                                Content::Mixed}) {
            Searcher a(avx2, size.rows), s(scalar, size.rows);
            // Pictures end right before an unreadable page: a read past the
            // last row or column faults.
            GuardedBuffer cur(static_cast<size_t>(w) * h), past(cur.size()), future(cur.size());
            // Several pictures without clearing the tables: their entries
            // carry the last picture's vectors into the next search.
            for (int32_t picture = 0; picture < 4; ++picture) {
                cur.assign(Plane(content, w, h, 2 * picture + 1, ++seed));
                past.assign(Plane(content, w, h, 2 * picture, ++seed));
                future.assign(Plane(picture == 2 ? Content::Noise : content, w, h, 2 * picture + 3, ++seed));
                a.search.StartPicture();
                s.search.StartPicture();
                for (int32_t r = 0; r < size.rows; ++r)
                    for (int32_t c = 0; c < size.columns; ++c)
                        // Both directions of a B macroblock, in either order.
                        for (int32_t t = 0; t < 2; ++t) {
                            const int32_t table = (c + r + picture) % 2 ? t : 1 - t;
                            const uint8_t* ref = table == 0 ? past.data() : future.data();
                            VideoVector va, vs;
                            const uint32_t ca = a.search.Search(c, r, cur.data(), ref, table, size.columns,
                                                                size.rows, &va);
                            const uint32_t cs = s.search.Search(c, r, cur.data(), ref, table, size.columns,
                                                                size.rows, &vs);
                            ASSERT_EQ(ca, cs) << "mb " << c << "," << r << " picture " << picture << " size "
                                              << size.columns << "x" << size.rows << " content "
                                              << static_cast<int>(content);
                            ASSERT_EQ(va.x, vs.x) << "mb " << c << "," << r;
                            ASSERT_EQ(va.y, vs.y) << "mb " << c << "," << r;
                        }
            }
        }
    }
}

// A B macroblock's two searches in one call find what two calls in the same
// order find, in either form: the same vectors and costs, and the same table
// entries for the macroblocks after it.
TEST(MpegVideoMotionSearch, PairFindsWhatTwoSearchesFind) {
    const std::vector<VideoMotionKernels> forms = SearchForms(true);
    struct Size {
        int32_t columns, rows;
    };
    uint32_t seed = 100;
    for (const VideoMotionKernels& k : forms)
        for (Size size : {Size{1, 1}, Size{3, 2}, Size{9, 7}}) {
            const int32_t w = size.columns * 16, h = size.rows * 16;
            for (Content content : {Content::Noise, Content::Pan, Content::Edges, Content::Mixed}) {
                Searcher pair(k, size.rows), single(k, size.rows);
                GuardedBuffer cur(static_cast<size_t>(w) * h), past(cur.size()), future(cur.size());
                for (int32_t picture = 0; picture < 3; ++picture) {
                    cur.assign(Plane(content, w, h, 2 * picture + 1, ++seed));
                    past.assign(Plane(content, w, h, 2 * picture, ++seed));
                    future.assign(Plane(picture == 1 ? Content::Noise : content, w, h, 2 * picture + 3, ++seed));
                    pair.search.StartPicture();
                    single.search.StartPicture();
                    for (int32_t r = 0; r < size.rows; ++r)
                        for (int32_t c = 0; c < size.columns; ++c) {
                            const int32_t first = (c + r + picture) % 2;
                            const uint8_t* ref0 = first == 0 ? past.data() : future.data();
                            const uint8_t* ref1 = first == 0 ? future.data() : past.data();
                            VideoVector p0, p1, s0, s1;
                            uint32_t pc1 = 0;
                            const uint32_t pc0 = pair.search.SearchPair(c, r, cur.data(), ref0, first, ref1,
                                                                        size.columns, size.rows, &p0, &p1, &pc1);
                            const uint32_t sc0 =
                                single.search.Search(c, r, cur.data(), ref0, first, size.columns, size.rows, &s0);
                            const uint32_t sc1 = single.search.Search(c, r, cur.data(), ref1, 1 - first,
                                                                      size.columns, size.rows, &s1);
                            ASSERT_EQ(pc0, sc0) << "mb " << c << "," << r << " picture " << picture;
                            ASSERT_EQ(pc1, sc1) << "mb " << c << "," << r << " picture " << picture;
                            ASSERT_EQ(p0.x, s0.x);
                            ASSERT_EQ(p0.y, s0.y);
                            ASSERT_EQ(p1.x, s1.x);
                            ASSERT_EQ(p1.y, s1.y);
                        }
                }
            }
        }
}

// A search's vector and cost depend only on its block, its reference and
// the tables, never on how many searches came before: the costs it
// remembers from an earlier search must not pass for its own. Searches of
// flat blocks, which stop at the zero vector, sit between two searches of
// a panned picture; the second must find what it finds with none between.
TEST(MpegVideoMotionSearch, EarlierSearchesDoNotLeakIntoLaterOnes) {
    const std::vector<VideoMotionKernels> forms = SearchForms(false);
    constexpr int32_t kColumns = 4, kRows = 4, kW = kColumns * 16, kH = kRows * 16;
    // The panned picture: the reference's content 5 columns right and 3
    // rows down of the current one's.
    std::vector<uint8_t> refPlane(static_cast<size_t>(kW) * kH), curPlane(refPlane.size()),
        flat(refPlane.size(), 128);
    auto smooth = [](int32_t x, int32_t y) {
        return static_cast<uint8_t>(128 + 60 * std::sin(x * 0.21) + 50 * std::cos(y * 0.17));
    };
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            refPlane[static_cast<size_t>(y) * kW + x] = smooth(x, y);
            curPlane[static_cast<size_t>(y) * kW + x] = smooth(x + 5, y + 3);
        }
    GuardedBuffer cur(refPlane.size()), ref(refPlane.size()), flatCur(refPlane.size()), flatRef(refPlane.size());
    cur.assign(curPlane);
    ref.assign(refPlane);
    flatCur.assign(flat);
    flatRef.assign(flat);

    for (const VideoMotionKernels& k : forms)
        for (int32_t between : {0, 1, 63, 1023, 2047, 4095}) {
            Searcher fresh(k, kRows), busy(k, kRows);
            VideoVector v;
            fresh.search.Search(1, 1, cur.data(), ref.data(), 0, kColumns, kRows, &v);
            busy.search.Search(1, 1, cur.data(), ref.data(), 0, kColumns, kRows, &v);
            ASSERT_EQ(v.x, 10);
            ASSERT_EQ(v.y, 6);
            for (int32_t i = 0; i < between; ++i)
                ASSERT_EQ(busy.search.Search(1, 1, flatCur.data(), flatRef.data(), 1, kColumns, kRows, &v), 0u);
            VideoVector vf, vb;
            const uint32_t cf = fresh.search.Search(1, 1, cur.data(), ref.data(), 0, kColumns, kRows, &vf);
            const uint32_t cb = busy.search.Search(1, 1, cur.data(), ref.data(), 0, kColumns, kRows, &vb);
            EXPECT_EQ(cb, cf) << between << " searches between";
            EXPECT_EQ(vb.x, vf.x) << between << " searches between";
            EXPECT_EQ(vb.y, vf.y) << between << " searches between";
        }
}

// A block that is its reference interpolated half a sample away, in each of
// the eight directions, is found exactly: the half-pel candidate with cost 0
// wins over the full-pel position and the other candidates, whatever order
// they are compared in.
TEST(MpegVideoMotionSearch, HalfPelShiftsAreFoundExactly) {
    const std::vector<VideoMotionKernels> forms = SearchForms(true);
    constexpr int32_t kColumns = 4, kRows = 4, kW = kColumns * 16, kH = kRows * 16;
    std::vector<uint8_t> refPlane(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            refPlane[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(
                128 + 50 * std::sin(x * 0.7) + 40 * std::cos(y * 0.9) + 20 * std::sin((x + y) * 0.37));
    auto at = [&](int32_t x, int32_t y) -> int32_t {
        return refPlane[static_cast<size_t>(std::clamp(y, 0, kH - 1)) * kW + std::clamp(x, 0, kW - 1)];
    };
    GuardedBuffer cur(refPlane.size()), ref(refPlane.size());
    ref.assign(refPlane);
    for (const VideoMotionKernels& k : forms)
        for (int32_t hy = -1; hy <= 1; ++hy)
            for (int32_t hx = -1; hx <= 1; ++hx) {
                if (hx == 0 && hy == 0) continue;
                // Two full samples right and one up, then the half step.
                const int32_t vx = 4 + hx, vy = -2 + hy;
                std::vector<uint8_t> curPlane(refPlane.size());
                for (int32_t y = 0; y < kH; ++y)
                    for (int32_t x = 0; x < kW; ++x) {
                        const int32_t ax = x + (vx >> 1), ay = y + (vy >> 1);
                        const int32_t bx = ax + (vx & 1), by = ay + (vy & 1);
                        curPlane[static_cast<size_t>(y) * kW + x] =
                            static_cast<uint8_t>((at(ax, ay) + at(bx, ay) + at(ax, by) + at(bx, by) + 2) >> 2);
                    }
                cur.assign(curPlane);
                Searcher s(k, kRows);
                VideoVector v;
                const uint32_t cost = s.search.Search(1, 1, cur.data(), ref.data(), 0, kColumns, kRows, &v);
                EXPECT_EQ(cost, 0u) << "shift " << vx << "," << vy << " form " << k.searchForm;
                EXPECT_EQ(v.x, vx) << "shift " << vx << "," << vy << " form " << k.searchForm;
                EXPECT_EQ(v.y, vy) << "shift " << vx << "," << vy << " form " << k.searchForm;
            }
}

}  // namespace
