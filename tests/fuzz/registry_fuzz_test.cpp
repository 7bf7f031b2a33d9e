// The REGEDIT4 hive reader under mutated hives: nothing crashes, values whose
// lines the damage did not reach read as written, and a later write of an
// unrelated value changes no other value and loses no line of the file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <map>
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
    std::string key;  // below HKEY_CURRENT_USER
    std::string name;  // "" is the key's default value
    DWORD type;
    std::string data;  // as handed to RegSetValueExA
};

struct Seed {
    std::vector<SeedValue> values;
    std::string text;  // the hive our writer made of them
};

// rc starts as ERROR_FILE_NOT_FOUND; the defaulted == compares rc, type and bytes, so a failing
// read must fail the same way to count as equal.
struct Read {
    LONG rc = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::string bytes;
    bool operator==(const Read&) const = default;
};

// Lets gtest print a Read with its bytes escaped.
void PrintTo(const Read& r, std::ostream* os) {
    *os << "rc " << r.rc << " type " << r.type << " \"" << Escaped(r.bytes) << "\"";
}

std::string HivePath() { return ConfigFolder() + "/HKCU.reg"; }

// Names in the configuration folder, leaving out those that start with a dot.
std::vector<std::string> ConfigFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(ConfigFolder().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Each case starts from an empty configuration folder, so Kept finds no copy of an earlier hive.
void ClearConfig() {
    for (const auto& n : ConfigFiles()) unlink((ConfigFolder() + "/" + n).c_str());
}

// Asks for the size first, then the data; the result is cut to the smaller of the two sizes, so a
// second answer larger than the first cannot grow the bytes. A failing call's code is kept.
Read ReadValue(const std::string& key, const std::string& name) {
    Read r;
    HKEY h = 0;
    r.rc = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), &h);
    if (r.rc != ERROR_SUCCESS) return r;
    DWORD cb = 0;
    r.rc = RegQueryValueExA(h, name.c_str(), &r.type, nullptr, &cb);
    if (r.rc == ERROR_SUCCESS) {
        r.bytes.assign(cb, '\0');
        DWORD cb2 = cb;
        r.rc = RegQueryValueExA(h, name.c_str(), &r.type, reinterpret_cast<BYTE*>(r.bytes.data()), &cb2);
        r.bytes.resize(cb2 <= cb ? cb2 : cb);
    }
    RegCloseKey(h);
    return r;
}

LONG WriteValue(const std::string& key, const std::string& name, DWORD type, const std::string& data) {
    HKEY h = 0;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), &h);
    if (rc != ERROR_SUCCESS) return rc;
    // A REG_SZ is passed with its terminating NUL, which std::string keeps after its last
    // character.
    rc = RegSetValueExA(h, name.c_str(), type, reinterpret_cast<const BYTE*>(data.data()),
                        DWORD(data.size() + (type == REG_SZ ? 1 : 0)));
    RegCloseKey(h);
    return rc;
}

// Matches WriteValue: a REG_SZ reads back with one NUL added.
Read Expected(const SeedValue& v) {
    Read r;
    r.rc = ERROR_SUCCESS;
    r.type = v.type;
    r.bytes = v.data;
    if (v.type == REG_SZ) r.bytes.push_back('\0');
    return r;
}

// Every name is unique in the hive and no name is part of another, so a
// damaged line can only speak of a value when its text names it.
Seed MakeSeed(Rng& rng, int keys) {
    // Texts that stress quoting and escapes: quotes, backslashes, line breaks, look-alikes of
    // comments and key headers, and bytes above 0x7F.
    static const char* kTexts[] = {"plain text", "", "quote \" and back\\slash", "two\nlines", "cr\rhere",
                                   "; not a comment", "[not a key]", "=@\"", "tab\tand %percent%",
                                   "\xB2\xE2\xCA\xD4 cp936", "ends with backslash\\"};
    Seed s;
    int n = 0;
    bool defaultTaken = false;
    // Keys are Software\Kx<k>q, half of them with Sub<k>q below; value names are numbered across
    // the whole seed and end in q, so v1q is not part of v12q.
    for (int k = 0; k < keys; ++k) {
        std::string key = "Software\\Kx" + std::to_string(k) + "q";
        if (rng.OneIn(2)) key += "\\Sub" + std::to_string(k) + "q";
        int values = 1 + int(rng.Below(5));
        for (int i = 0; i < values; ++i, ++n) {
            SeedValue v;
            v.key = key;
            v.name = "v" + std::to_string(n) + "q";
            // At most one default value in the whole seed, since its line is spoken as "@" and two
            // of them could not be told apart in the damaged text.
            if (!defaultTaken && rng.OneIn(6)) {
                v.name.clear();
                defaultTaken = true;
            }
            // One case in four is a DWORD, two are REG_SZ, and the last gives type 3 or 7 with 0
            // to 11 random bytes.
            switch (rng.Below(4)) {
                case 0: {
                    v.type = REG_DWORD;
                    uint32_t d = uint32_t(rng.Next());
                    v.data.assign(reinterpret_cast<const char*>(&d), 4);
                    break;
                }
                case 1:
                case 2:
                    v.type = REG_SZ;
                    v.data = kTexts[rng.Below(std::size(kTexts))];
                    break;
                default:
                    v.type = rng.OneIn(2) ? 3 : 7;
                    for (size_t b = rng.Below(12); b > 0; --b) v.data += char(rng.Next());
            }
            s.values.push_back(v);
        }
    }
    // The folder is cleared before writing, so the hive text is exactly what the writer made of
    // these values, and each value must read back as written.
    ClearConfig();
    for (const auto& v : s.values) EXPECT_EQ(WriteValue(v.key, v.name, v.type, v.data), ERROR_SUCCESS);
    s.text = ReadFile(HivePath());
    for (const auto& v : s.values) EXPECT_EQ(ReadValue(v.key, v.name), Expected(v)) << v.name;
    return s;
}

// The lines of the seed text: where each value's key starts and where the value stands.
struct Layout {
    size_t header = 0, line = 0;
};

std::map<std::string, Layout> Locate(const Seed& s) {
    std::map<std::string, Layout> at;
    std::vector<std::string> lines = Lines(s.text);
    size_t header = 0;
    std::string key;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (!l.empty() && l[0] == '[') {
            header = i;
            // The key is cut out between the 19-character "[HKEY_CURRENT_USER\" prefix and the
            // closing bracket: "[HKEY_CURRENT_USER\Software\Kx0q]" gives "Software\Kx0q".
            key = Lower(l.substr(std::string("[HKEY_CURRENT_USER\\").size(), l.size() - 20));
            continue;
        }
        for (const auto& v : s.values) {
            std::string start = v.name.empty() ? "@=" : "\"" + v.name + "\"=";
            if (Lower(v.key) == key && l.rfind(start, 0) == 0) at[v.key + "|" + v.name] = {header, i};
        }
    }
    return at;
}

std::map<std::string, Read> ReadAll(const Seed& s) {
    std::map<std::string, Read> out;
    for (const auto& v : s.values) out[v.key + "|" + v.name] = ReadValue(v.key, v.name);
    return out;
}

// The text survives in the hive or in a copy kept beside it.
bool Kept(const std::string& text) {
    // Any file whose name begins with HKCU.reg counts, the hive itself or a copy beside it.
    for (const auto& n : ConfigFiles())
        if (n.rfind("HKCU.reg", 0) == 0 && ReadFile(ConfigFolder() + "/" + n).find(text) != std::string::npos)
            return true;
    return false;
}

MutatorOptions Options() {
    MutatorOptions o;
    // Tokens of the hive syntax: key headers, hex and dword prefixes, line continuations,
    // deletions, a version line and a whole value line.
    o.tokens = {"[HKEY_CURRENT_USER\\Software\\Kx1q]\n", "hex(1):", "hex(7):", "hex:", "dword:", "=hex(1):41,00,42,00\n",
                "\\\n", "00,", "ff,", "\"=\"", "@=", "=-\n", "[-HKEY_CURRENT_USER\\Software]\n",
                "Windows Registry Editor Version 5.00\n", "dword:ffffffff\n", "\"v1q\"=\"x\"\n", "hex(ffffffff):"};
    return o;
}

TEST(RegistryFuzz, MutatedHivesKeepWhatNobodyWrote) {
    const RunPlan plan = Plan(600);
    // Seeds of 1, 3 and 6 keys come from plan.seed alone and are built once; each case then picks
    // one with its own generator.
    Rng seedRng(plan.seed);
    std::vector<Seed> seeds;
    for (int keys : {1, 3, 6}) seeds.push_back(MakeSeed(seedRng, keys));
    std::vector<std::map<std::string, Layout>> layouts;
    for (const auto& s : seeds) layouts.push_back(Locate(s));
    const MutatorOptions options = Options();
    for (uint64_t c = 0; c < plan.cases; ++c) {
        if (plan.only >= 0 && c != uint64_t(plan.only)) continue;
        Rng rng(CaseSeed(plan.seed, "registry", c));
        const size_t which = rng.Below(seeds.size());
        const Seed& s = seeds[which];
        const std::string mutated = Mutate(s.text, rng, options);
        SCOPED_TRACE("KX_FUZZ_SEED=" + std::to_string(plan.seed) + " KX_FUZZ_CASE=" + std::to_string(c) +
                     "\nhive:\n" + Escaped(mutated));
        ClearConfig();
        WriteFile(HivePath(), mutated);

        // Values the damage did not reach read as our writer left them.
        const std::vector<std::string> before = Lines(s.text), after = Lines(mutated);
        Damage d = Diff(before, after);
        if (d.suffix) --d.suffix;  // a damaged hex line ending in '\' takes the next line with it
        const std::string damaged = DamagedText(after, d);
        std::map<std::string, Read> first = ReadAll(s);
        for (const auto& v : s.values) {
            const Layout& at = layouts[which].at(v.key + "|" + v.name);
            // A value is skipped when its lines touch the damage or a damaged line names it, by
            // "@" for the default value or by its lower-case name.
            const std::string spoken = v.name.empty() ? "@" : Lower(v.name);
            if (!d.SpanUntouched(at.header, at.line) || damaged.find(spoken) != std::string::npos) continue;
            EXPECT_EQ(first[v.key + "|" + v.name], Expected(v)) << "value " << v.key << "\\" << v.name;
        }

        // Two rounds of an unrelated write; before the second, a line no
        // reader takes is planted in the file.
        for (int round = 0; round < 2 && !HasFailure(); ++round) {
            // Unique per case and round, e.g. kxjunk5r1.
            const std::string junk = "kxjunk" + std::to_string(c) + "r" + std::to_string(round);
            if (round == 1) {
                std::vector<std::string> lines = Lines(ReadFile(HivePath()));
                // Planted anywhere from before the first line to after the last, and the file is
                // rewritten with LF endings.
                lines.insert(lines.begin() + long(rng.Below(lines.size() + 1)), junk);
                std::string text;
                for (auto& l : lines) text += l + "\n";
                WriteFile(HivePath(), text);
            }
            // Every seed value, failed reads included, must read the same after a value is written
            // under a key of its own.
            std::map<std::string, Read> was = ReadAll(s);
            const std::string key = "Software\\Fresh" + std::to_string(c) + "r" + std::to_string(round) + "q";
            const std::string text = "written " + std::to_string(c) + "." + std::to_string(round);
            ASSERT_EQ(WriteValue(key, "w", REG_SZ, text), ERROR_SUCCESS);
            Read mine = ReadValue(key, "w");
            // A REG_SZ read back carries its terminating NUL.
            EXPECT_EQ(mine.bytes, text + std::string(1, '\0'));
            std::map<std::string, Read> now = ReadAll(s);
            for (const auto& [name, r] : was) EXPECT_EQ(now[name], r) << "value " << name << " changed by an unrelated write";
            // A damaged line is never dropped, not even once a copy exists.
            if (round == 1) {
                EXPECT_TRUE(Kept(junk)) << junk << " was dropped";
            }
        }
        // Stops at the first failing case so the report shows one hive.
        if (HasFailure()) break;
    }
}

}  // namespace
