// How a kernel family turns the processor level into its table: one table per
// level, each filled once by the family's init on first use. Level kScalarOnly
// holds the scalar references alone, which tests and benchmarks compare with.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

namespace kx::engine::dsp {

// The SSE2 entries serve from the integer SSE level on: every processor that
// runs this x86-64 build has SSE2, and the paths give the same bytes anyway.
inline constexpr int32_t kSse2Level = 2;
inline constexpr int32_t kTopLevel = 3;
inline constexpr int32_t kScalarOnly = -1;

// A table of the SSE2 forms without the AVX2 ones, which tests and benchmarks
// compare with; no probe yields it.
inline constexpr int32_t kSse2Only = kTopLevel + 1;

// True when this processor and its system have AVX2 (YMM state saved).
bool HasAvx2();
// BMI1, BMI2, LZCNT and MOVBE: the bit writer's faster form.
bool HasBmi2();

// AVX2 forms serve wherever the SSE2 ones do, when the processor has them:
// AMD processors report the AMD MMX extensions and so probe as level 2 though
// they have SSE2 and AVX2. Both forms give the same bytes.
inline bool Avx2ServesAt(int32_t level) { return level >= kSse2Level && level <= kTopLevel && HasAvx2(); }

template <typename Table, void (*Init)(Table&, int32_t)>
const Table& TableForLevel(int32_t level) {
    constexpr int32_t kCount = kSse2Only - kScalarOnly + 1;
    static const std::array<Table, kCount> tables = [] {
        std::array<Table, kCount> t{};
        for (int32_t l = kScalarOnly; l <= kSse2Only; ++l) Init(t[l - kScalarOnly], l);
        return t;
    }();
    return tables[std::clamp<int32_t>(level, kScalarOnly, kSse2Only) - kScalarOnly];
}

}  // namespace kx::engine::dsp
