// The zigzag masks of every processor level against the scalar reference,
// and the reference against the scan table itself.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../picture/picture_test_util.h"
#include "engine/dsp/dsp_level.h"
#include "engine/dsp/scan.h"
#include "engine/mpeg/video/video_vlc_tables.h"

using namespace kx::engine;

namespace {

TEST(VideoScan, EachPositionMapsToItsScanBit) {
    for (int p = 0; p < 64; ++p) {
        int16_t block[64] = {};
        block[kVideoZigzag[p]] = -1;
        EXPECT_EQ(ZigzagMaskScalar(block), uint64_t{1} << p) << p;
    }
    int16_t none[64] = {};
    EXPECT_EQ(ZigzagMaskScalar(none), 0u);
    // The vector tables' copy of the order.
    for (int p = 0; p < 64; ++p) EXPECT_EQ(dsp::kScanOrder[p], kVideoZigzag[p]) << p;
}

// Sparse to dense blocks, the extremes of int16, every single position and
// every run of zeros before the last coefficient.
std::vector<std::vector<int16_t>> Blocks() {
    std::mt19937 rng(5);
    std::vector<std::vector<int16_t>> blocks;
    const int16_t extremes[] = {1, -1, 2, -2, 255, -256, 2047, -2048, 32767, -32768};
    for (int density : {1, 3, 8, 32, 56, 63, 64})
        for (int n = 0; n < 2000; ++n) {
            std::vector<int16_t> b(64, 0);
            for (auto& v : b)
                if (static_cast<int>(rng() % 64) < density)
                    v = (n & 1) ? extremes[rng() % 10] : static_cast<int16_t>(rng());
            blocks.push_back(b);
        }
    for (int i = 0; i < 64; ++i)
        for (int16_t v : {int16_t{1}, int16_t{-32768}}) {
            std::vector<int16_t> one(64, 0), upTo(64, 0), from(64, 0);
            one[i] = v;
            for (int k = 0; k <= i; ++k) upTo[k] = v;
            for (int k = i; k < 64; ++k) from[k] = v;
            blocks.push_back(one);
            blocks.push_back(upTo);
            blocks.push_back(from);
        }
    return blocks;
}

TEST(VideoScan, EveryLevelGivesTheScalarMask) {
    std::vector<std::pair<const char*, ZigzagMaskFunction>> forms = {
        {"sse2", ZigzagMaskSse2},
        {"level 0", ScanFunctionsFor(0).zigzagMask},
        {"level 3", ScanFunctionsFor(3).zigzagMask},
        {"sse2 only", ScanFunctionsFor(dsp::kSse2Only).zigzagMask},
    };
    if (dsp::HasAvx2()) forms.emplace_back("avx2", ZigzagMaskAvx2);
    // The block's last byte touches a guard page.
    kx::test::GuardedBuffer mem(128);
    auto* guarded = reinterpret_cast<int16_t*>(mem.data());
    for (const auto& b : Blocks()) {
        std::memcpy(guarded, b.data(), 128);
        const uint64_t want = ZigzagMaskScalar(b.data());
        for (const auto& [name, f] : forms) ASSERT_EQ(f(guarded), want) << name;
    }
}

}  // namespace
