#include <gtest/gtest.h>

#include "engine/cpu_level.h"

namespace {
using namespace kx::engine;

constexpr uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26;
constexpr uint32_t NOW3D = 1u << 31, AMDMMX = 1u << 22;

TEST(CpuLevel, TableOfIdentificationWords) {
    struct Case {
        uint32_t edx;
        bool ext;
        uint32_t extEdx;
        int32_t level;
    } cases[] = {
        {MMX | SSE | SSE2, true, 0, 3},            // Intel with SSE2
        {MMX | SSE, true, 0, 2},                   // SSE without SSE2
        {MMX, false, 0, 0},                        // MMX only
        {MMX | SSE | SSE2, true, NOW3D | AMDMMX, 2},  // AMD with SSE2
        {MMX, true, NOW3D, 1},                     // 3DNow without the extensions
        {MMX | SSE | SSE2, false, NOW3D | AMDMMX, 3},  // no extended leaf: bits count as clear
        {0, true, 0, -1},                          // no MMX
    };
    for (const auto& c : cases)
        EXPECT_EQ(LevelFromCpuId({c.edx, c.ext, c.extEdx}), c.level) << std::hex << c.edx;
}

TEST(CpuLevel, ThisMachineIsAtLeastIntegerSseAndOverridesHold) {
    ASSERT_TRUE(ProbeCpuLevel());
    int32_t probed = GetCpuLevel();
    EXPECT_GE(probed, 2);  // x86-64 always has SSE2
    {
        ScopedCpuLevel forced(0);
        EXPECT_EQ(GetCpuLevel(), 0);
        ProbeCpuLevel();  // a probe does not undo a forced level
        EXPECT_EQ(GetCpuLevel(), 0);
    }
    EXPECT_EQ(GetCpuLevel(), probed);
}
}  // namespace
