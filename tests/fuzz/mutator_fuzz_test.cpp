// The mutator itself: a case is repeatable from its numbers alone, and the
// damage it reports covers every changed line.
#include <gtest/gtest.h>

#include "mutator.h"

namespace {
using namespace kx::fuzz;

TEST(Mutator, ACaseIsAFunctionOfSeedReaderAndNumber) {
    MutatorOptions o;
    o.tokens = {"[x]\n"};
    const std::string seed = "REGEDIT4\n\n[a]\n\"b\"=\"c\"\n";
    for (uint64_t c = 0; c < 200; ++c) {
        Rng a(CaseSeed(7, "registry", c)), b(CaseSeed(7, "registry", c));
        EXPECT_EQ(Mutate(seed, a, o), Mutate(seed, b, o));
    }
    EXPECT_NE(CaseSeed(7, "registry", 1), CaseSeed(7, "inifile", 1));
    EXPECT_NE(CaseSeed(7, "registry", 1), CaseSeed(8, "registry", 1));
}

TEST(Mutator, DamageCoversEveryChangedLine) {
    MutatorOptions o;
    const std::string seed = "l0\nl1\nl2\nl3\nl4\nl5\n";
    const auto before = Lines(seed);
    for (uint64_t c = 0; c < 2000; ++c) {
        Rng r(CaseSeed(1, "lines", c));
        const auto after = Lines(Mutate(seed, r, o));
        const Damage d = Diff(before, after);
        ASSERT_LE(d.prefix + d.suffix, std::min(before.size(), after.size()));
        // Outside the damage both versions hold the same lines, in the same places from each end.
        for (size_t i = 0; i < d.prefix; ++i) EXPECT_EQ(before[i], after[i]);
        for (size_t i = 0; i < d.suffix; ++i) EXPECT_EQ(before[before.size() - 1 - i], after[after.size() - 1 - i]);
        if (before == after) {
            EXPECT_EQ(d.prefix, before.size());
        }
    }
    // A duplicated line is damage of one line, not a shift of the rest.
    const Damage d = Diff(before, Lines("l0\nl1\nl1\nl2\nl3\nl4\nl5\n"));
    EXPECT_EQ(d.prefix, 2u);
    EXPECT_EQ(d.suffix, 4u);
    EXPECT_TRUE(d.SpanUntouched(0, 1));
    EXPECT_TRUE(d.SpanUntouched(2, 5));
    EXPECT_FALSE(d.SpanUntouched(1, 2));
}

}  // namespace
