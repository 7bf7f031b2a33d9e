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

// AVX2 forms serve inside the top level when this processor and its system
// have them (YMM state saved); they give the same bytes as the SSE2 forms.
// Tests call those forms directly to compare them with the references.
bool HasAvx2();

template <typename Table, void (*Init)(Table&, int32_t)>
const Table& TableForLevel(int32_t level) {
    constexpr int32_t kCount = kTopLevel - kScalarOnly + 1;
    static const std::array<Table, kCount> tables = [] {
        std::array<Table, kCount> t{};
        for (int32_t l = kScalarOnly; l <= kTopLevel; ++l) Init(t[l - kScalarOnly], l);
        return t;
    }();
    return tables[std::clamp<int32_t>(level, kScalarOnly, kTopLevel) - kScalarOnly];
}

}  // namespace kx::engine::dsp
