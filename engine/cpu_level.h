// The processor level by which the engine's vector code picks its paths:
// 0 MMX only, 1 3DNow (treated as 0), 2 integer SSE, 3 SSE2.
#pragma once
#include <atomic>
#include <cstdint>

namespace kx::engine {

// Process-wide; 0 before the first probe. Written only with the same value,
// so a relaxed load is enough for readers on any thread.
extern std::atomic<int32_t> CpuLevel;

inline int32_t GetCpuLevel() { return CpuLevel.load(std::memory_order_relaxed); }

// Integer SSE (level 2 on): the level from which the bilinear scaler runs its
// vector passes and the soften step averages with rounding, as pavgb does.
inline constexpr int32_t kIntegerSseLevel = 2;
inline bool HasIntegerSse(int32_t level) { return level >= kIntegerSseLevel; }

// The identification words the probe looks at.
struct CpuIdWords {
    uint32_t leaf1Edx = 0;       // CPUID leaf 1, EDX
    bool hasExtendedLeaf = false;  // leaf 0x80000001 exists
    uint32_t ext1Edx = 0;        // CPUID leaf 0x80000001, EDX
};

// The level those words give, or -1 when MMX is missing.
int32_t LevelFromCpuId(const CpuIdWords& words);
CpuIdWords ReadCpuId();

// Probes this processor and sets CpuLevel; false (and CpuLevel untouched)
// without MMX. A ScopedCpuLevel in force wins over the probe.
bool ProbeCpuLevel();

// Forces a level for the lifetime of the object (tests and benchmarks).
class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(int32_t level);
    ~ScopedCpuLevel();
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;

private:
    int32_t previous_;
    bool previousForced_;
};

}  // namespace kx::engine
