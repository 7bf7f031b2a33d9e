// INI profiles under mutated files: reads never run past the caller's buffer,
// values whose lines the damage did not reach read as written, and a write of
// an unrelated key changes no other value and keeps every other line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mutator.h"
#include "platform/win32.h"
#include "testutil.h"

namespace {
using namespace kx::win;
using namespace kx::fuzz;
using kx::test::ReadFile;
using kx::test::WriteFile;

struct SeedValue {
    std::string section, key, value;
    size_t header = 0, line = 0;  // lines of the section header and of the key in the seed
};

struct Seed {
    std::vector<SeedValue> values;
    std::string text;
};

std::string IniPath() { return std::string(std::getenv("KX_TEST_TMP")) + "/fuzz.ini"; }

// Reads into a buffer of exactly `size` bytes, so that a byte written past it
// is a sanitizer report.
std::string ReadString(const char* section, const char* key, DWORD size, DWORD* returned = nullptr) {
    std::vector<char> buffer(size ? size : 1, '\x55');
    DWORD n = GetPrivateProfileStringA(section, key, "<missing>", size ? buffer.data() : nullptr, size,
                                       IniPath().c_str());
    if (returned) *returned = n;
    if (!size) return std::string();
    EXPECT_LT(n, size);
    return std::string(buffer.data(), std::min<size_t>(n, size));
}

std::string Value(const SeedValue& v) { return ReadString(v.section.c_str(), v.key.c_str(), 65536); }

Seed MakeSeed(kx::fuzz::Rng& rng, int sections) {
    static const char* kValues[] = {"plain", "", "\"quoted\"", "'single'", "with = sign", "; semicolon",
                                    "[bracket]", "trailing\\", "\xB2\xE2\xCA\xD4", "line\\nbreak", "0x7fffffff",
                                    "-2147483648", "  inner  blanks  "};
    Seed s;
    std::remove(IniPath().c_str());
    int n = 0;
    for (int i = 0; i < sections; ++i) {
        std::string section = "s" + std::to_string(i) + "q";
        for (int k = 1 + int(rng.Below(5)); k > 0; --k, ++n) {
            SeedValue v{section, "k" + std::to_string(n) + "q", kValues[rng.Below(std::size(kValues))]};
            EXPECT_TRUE(WritePrivateProfileStringA(v.section.c_str(), v.key.c_str(), v.value.c_str(),
                                                   IniPath().c_str()));
            s.values.push_back(v);
        }
    }
    s.text = ReadFile(IniPath());
    std::vector<std::string> lines = Lines(s.text);
    for (auto& v : s.values) {
        v.value = Value(v);  // as read: blanks and one pair of quotes go
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind("[" + v.section + "]", 0) == 0) v.header = i;
            if (lines[i].rfind(v.key + "=", 0) == 0) v.line = i;
        }
    }
    return s;
}

MutatorOptions Options() {
    MutatorOptions o;
    o.tokens = {"[s1q]\r\n", "[", "]", "=", "\r\n", "k1q=", ";", "\"", "\xEF\xBB\xBF", "[S0Q]\n", "\n[]\n",
                "=\n", "0x", "-", "0b"};
    return o;
}

TEST(IniFuzz, MutatedFilesKeepWhatNobodyWrote) {
    const RunPlan plan = Plan(1500);
    Rng seedRng(plan.seed);
    std::vector<Seed> seeds;
    for (int sections : {1, 3, 6}) seeds.push_back(MakeSeed(seedRng, sections));
    const MutatorOptions options = Options();
    for (uint64_t c = 0; c < plan.cases; ++c) {
        if (plan.only >= 0 && c != uint64_t(plan.only)) continue;
        Rng rng(CaseSeed(plan.seed, "inifile", c));
        const Seed& s = seeds[rng.Below(seeds.size())];
        const std::string mutated = Mutate(s.text, rng, options);
        SCOPED_TRACE("KX_FUZZ_SEED=" + std::to_string(plan.seed) + " KX_FUZZ_CASE=" + std::to_string(c) +
                     "\nfile:\n" + Escaped(mutated));
        WriteFile(IniPath(), mutated);

        // Lists and values into buffers of every size keep within them.
        const DWORD size = DWORD(rng.Below(40));
        ReadString(nullptr, nullptr, size);
        const SeedValue& any = s.values[rng.Below(s.values.size())];
        ReadString(any.section.c_str(), nullptr, size);
        std::string cut = ReadString(any.section.c_str(), any.key.c_str(), size);
        if (size) {
            EXPECT_EQ(Value(any).compare(0, std::strlen(cut.c_str()), cut.c_str()), 0);
        }
        GetPrivateProfileIntA(any.section.c_str(), any.key.c_str(), -7, IniPath().c_str());

        // Only the first section of a name counts and in it the first key:
        // damage after a key cannot reach it, damage before it only by naming it.
        const std::vector<std::string> before = Lines(s.text), after = Lines(mutated);
        const Damage d = Diff(before, after);
        const std::string damaged = DamagedText(after, d);
        for (const auto& v : s.values) {
            if (!d.SpanUntouched(v.header, v.line) || damaged.find(v.key) != std::string::npos ||
                damaged.find(v.section) != std::string::npos)
                continue;
            EXPECT_EQ(Value(v), v.value) << v.section << "/" << v.key;
        }

        // An unrelated write: a new key, a new section, or another value for one key.
        std::vector<std::string> was;
        for (const auto& v : s.values) was.push_back(Value(v));
        const std::string fresh = "n" + std::to_string(c) + "q";
        const SeedValue& target = s.values[rng.Below(s.values.size())];
        std::string section = target.section, key = fresh;
        switch (rng.Below(3)) {
            case 0: section = fresh; break;
            case 1: break;
            default: key = target.key;
        }
        const std::string oldText = ReadFile(IniPath());
        ASSERT_TRUE(WritePrivateProfileStringA(section.c_str(), key.c_str(), "new value", IniPath().c_str()));
        EXPECT_EQ(ReadString(section.c_str(), key.c_str(), 65536), "new value");
        for (size_t i = 0; i < s.values.size(); ++i)
            if (!(Lower(s.values[i].key) == Lower(key) && Lower(s.values[i].section) == Lower(section))) {
                EXPECT_EQ(Value(s.values[i]), was[i]) << s.values[i].key << " changed by an unrelated write";
            }
        if (key == fresh) {
            // Nothing of the file is lost: its lines stand in the new file in order.
            EXPECT_TRUE(LinesKept(oldText, ReadFile(IniPath()))) << "after:\n" << Escaped(ReadFile(IniPath()));
        }
        if (HasFailure()) break;
    }
}

}  // namespace
