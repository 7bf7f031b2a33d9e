/*
 * Turns CPUID words into the engine's processor level and publishes it in CpuLevel. ProbeCpuLevel
 * reads the words and stores the level unless a ScopedCpuLevel has forced one; the scope puts back
 * both the level and the forced flag it found. The AVX2 and BMI2 checks are each made once and
 * then cached.
 */
#include "engine/cpu_level.h"
#include "engine/dsp/dsp_level.h"

#include <cpuid.h>

namespace kx::engine {

std::atomic<int32_t> CpuLevel{0};

namespace {
std::atomic<bool> g_forced{false};
}

int32_t LevelFromCpuId(const CpuIdWords& w) {
    if (!(w.leaf1Edx & (1u << 23))) return -1;  // no MMX
    int32_t level = 0;
    if (w.leaf1Edx & (1u << 25)) level = 2;
    // Bit 25 (SSE) gives 2 and bit 26 (SSE2) gives 3; with both set the level is 3.
    if (w.leaf1Edx & (1u << 26)) level = 3;
    // The extended bits come last and overrule: AMD parts end at 1 or 2.
    uint32_t ext = w.hasExtendedLeaf ? w.ext1Edx : 0;
    // Example: SSE2 (3) together with extended bit 22 (AMD MMX extensions) ends at 2; 3DNow (bit
    // 31) without bit 22 gives 1.
    if (ext & (1u << 31)) level = 1;
    if (ext & (1u << 22)) level = 2;
    return level;
}

CpuIdWords ReadCpuId() {
    CpuIdWords w;
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d)) w.leaf1Edx = d;
    unsigned maxExt = __get_cpuid_max(0x80000000u, nullptr);
    if (maxExt >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
        w.hasExtendedLeaf = true;
        w.ext1Edx = d;
    }
    return w;
}

bool ProbeCpuLevel() {
    int32_t level = LevelFromCpuId(ReadCpuId());
    if (level < 0) return false;
    // While a level is forced, the probe still answers true but keeps the forced value.
    if (!g_forced.load()) CpuLevel.store(level, std::memory_order_relaxed);
    return true;
}

ScopedCpuLevel::ScopedCpuLevel(int32_t level)
    : previous_(CpuLevel.load()), previousForced_(g_forced.load()) {
    g_forced.store(true);
    CpuLevel.store(level);
}

ScopedCpuLevel::~ScopedCpuLevel() {
    // The earlier forced flag is restored too, so nested scopes unwind back to the state each one
    // found.
    CpuLevel.store(previous_);
    g_forced.store(previousForced_);
}

namespace dsp {
bool HasAvx2() {
    // GCC's probe also checks that the system saves the YMM registers.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool HasBmi2() {
    static const bool has = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                            __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("movbe") &&
                            __builtin_cpu_supports("popcnt");
    return has;
}
}  // namespace dsp

}  // namespace kx::engine
