// A small deterministic mutator for the readers of outside data: every case is
// a pure function of (seed, reader, case number), so a failure found by a long
// run can be repeated alone.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kx::fuzz {

// splitmix64: tiny, good enough, and the same on every machine.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1; 0 when n is 0.
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
    bool OneIn(size_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

inline uint64_t CaseSeed(uint64_t seed, std::string_view reader, uint64_t caseNumber) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the reader's name
    for (char c : reader) h = (h ^ uint8_t(c)) * 1099511628211ull;
    Rng r(seed ^ h ^ (caseNumber * 0xD6E8FEB86659FD93ull));
    return r.Next();
}

enum class Shape { Text, Binary };

struct MutatorOptions {
    Shape shape = Shape::Text;
    // Pieces a text mutation may plant (the syntax of the format at hand).
    std::vector<std::string> tokens;
    size_t maxSize = 1 << 20;
};

inline std::vector<std::string_view> SplitKeepingEnds(std::string_view s) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find('\n', pos);
        end = end == std::string_view::npos ? s.size() : end + 1;
        out.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// One mutation of `data` in place.
inline void MutateOnce(std::string& data, Rng& rng, const MutatorOptions& o) {
    static const int64_t kInteresting[] = {0, 1, -1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                           0x7FFFFFFF, INT32_MIN, 0xFFFFFFFFll, INT64_MAX, INT64_MIN,
                                           2048, 1 << 20, 27000000};
    static const char kBytes[] = {'\n', '\r', '\0', '"', '\\', '[', ']', '=', ';', '@', ':', ',', ' ',
                                  '\t', '\x7F', '\xFF', '\xEF', 'n', '%', '0'};
    const size_t n = data.size();
    const int textOps = o.shape == Shape::Text ? 4 : 0;
    switch (rng.Below(7 + size_t(textOps))) {
        case 0:  // bit flip
            if (n) data[rng.Below(n)] ^= char(1u << rng.Below(8));
            break;
        case 1: {  // byte insert
            char c = rng.OneIn(2) ? kBytes[rng.Below(sizeof kBytes)] : char(rng.Next());
            data.insert(rng.Below(n + 1), 1, c);
            break;
        }
        case 2:  // byte(s) delete
            if (n) {
                size_t at = rng.Below(n);
                data.erase(at, 1 + rng.Below(std::min<size_t>(8, n - at)));
            }
            break;
        case 3: {  // splice: a piece of the file copied elsewhere, inserted or over
            if (!n) break;
            size_t from = rng.Below(n), len = 1 + rng.Below(std::min<size_t>(n - from, 64));
            std::string piece = data.substr(from, len);
            size_t to = rng.Below(n + 1);
            if (rng.OneIn(2))
                data.insert(to, piece);
            else
                data.replace(to, std::min(piece.size(), n - to), piece);
            break;
        }
        case 4: {  // an interesting value over 1, 2, 4 or 8 bytes, little-endian
            if (!n) break;
            int64_t v = kInteresting[rng.Below(std::size(kInteresting))];
            size_t width = size_t(1) << rng.Below(4);
            if (width > n) width = n;
            size_t at = rng.Below(n - width + 1);
            for (size_t i = 0; i < width; ++i) data[at + i] = char(uint64_t(v) >> (8 * i));
            break;
        }
        case 5:  // truncation
            if (n) data.resize(rng.Below(n));
            break;
        case 6:  // random bytes over a short run
            for (size_t i = 0, at = rng.Below(n + 1), len = 1 + rng.Below(8); i < len && at + i < n; ++i)
                data[at + i] = char(rng.Next());
            break;
        case 7:  // a token of the format
            if (!o.tokens.empty()) data.insert(rng.Below(n + 1), o.tokens[rng.Below(o.tokens.size())]);
            break;
        case 8:
        case 9:
        case 10: {  // line duplication, deletion, swap
            std::vector<std::string_view> lines = SplitKeepingEnds(data);
            if (lines.empty()) break;
            std::vector<std::string> out(lines.begin(), lines.end());
            size_t a = rng.Below(out.size()), b = rng.Below(out.size());
            if (!out.back().empty() && out.back().back() != '\n') out.back() += '\n';
            int op = int(rng.Below(3));
            if (op == 0)
                out.insert(out.begin() + long(b), out[a]);
            else if (op == 1)
                out.erase(out.begin() + long(a));
            else
                std::swap(out[a], out[b]);
            data.clear();
            for (auto& l : out) data += l;
            break;
        }
    }
    if (data.size() > o.maxSize) data.resize(o.maxSize);
}

// One to four mutations.
inline std::string Mutate(std::string data, Rng& rng, const MutatorOptions& o) {
    size_t count = 1 + (rng.OneIn(2) ? 0 : rng.Below(4));
    for (size_t i = 0; i < count; ++i) MutateOnce(data, rng, o);
    return data;
}

// Where two versions differ: units [0, prefix) and the last `suffix` units of
// each are the same; everything between is the damage.
struct Damage {
    size_t prefix = 0, suffix = 0;
    size_t before = 0, after = 0;  // unit counts of the input and the mutated version
    bool Untouched(size_t i) const { return i < prefix || i >= before - suffix; }
    // The unit range [first, last] lies wholly on one side of the damage.
    bool SpanUntouched(size_t first, size_t last) const {
        return last < prefix || first >= before - suffix;
    }
};

template <class T>
Damage Diff(const std::vector<T>& a, const std::vector<T>& b) {
    Damage d;
    d.before = a.size();
    d.after = b.size();
    while (d.prefix < a.size() && d.prefix < b.size() && a[d.prefix] == b[d.prefix]) ++d.prefix;
    const size_t room = std::min(a.size(), b.size()) - d.prefix;
    while (d.suffix < room && a[a.size() - 1 - d.suffix] == b[b.size() - 1 - d.suffix]) ++d.suffix;
    return d;
}

// Lines without their line feed (a CR stays: readers differ on it).
inline std::vector<std::string> Lines(std::string_view s) {
    std::vector<std::string> out;
    for (std::string_view l : SplitKeepingEnds(s)) {
        if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
        out.emplace_back(l);
    }
    return out;
}

inline std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

inline std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The mutated lines of a damage, lower case, with quotes and backslashes gone,
// so that a name they could spell by escapes is still found in them.
inline std::string DamagedText(const std::vector<std::string>& mutatedLines, const Damage& d) {
    std::string out;
    for (size_t i = d.prefix; i + d.suffix < mutatedLines.size(); ++i) {
        for (char c : mutatedLines[i])
            if (c != '"' && c != '\\') out += c;
        out += '\n';
    }
    return Lower(out);
}

// Every line of `before` stands in `after`, in order (a UTF-8 byte order mark
// and line-ending CRs aside): a rewrite lost nothing of the file.
inline bool LinesKept(std::string_view before, std::string_view after) {
    auto clean = [](std::string_view text) {
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        std::vector<std::string> lines = Lines(text);
        for (auto& l : lines)
            if (!l.empty() && l.back() == '\r') l.pop_back();
        return lines;
    };
    const std::vector<std::string> was = clean(before), now = clean(after);
    size_t j = 0;
    for (size_t i = 0; i < now.size() && j < was.size(); ++i)
        if (now[i] == was[j]) ++j;
    return j == was.size();
}

// Cases to run and the seed: a few thousand in CI, as many as asked by hand.
struct RunPlan {
    uint64_t seed = 20240601;
    uint64_t cases = 0;
    int64_t only = -1;  // one case alone, to repeat a failure
};

inline RunPlan Plan(uint64_t defaultCases) {
    RunPlan p;
    p.cases = defaultCases;
    if (const char* s = std::getenv("KX_FUZZ_SEED")) p.seed = std::strtoull(s, nullptr, 0);
    if (const char* s = std::getenv("KX_FUZZ_CASES")) p.cases = std::strtoull(s, nullptr, 0);
    if (const char* s = std::getenv("KX_FUZZ_CASE")) p.only = std::strtoll(s, nullptr, 0);
    return p;
}

// Printable form of an input for a failure message.
inline std::string Escaped(std::string_view s, size_t limit = 4000) {
    std::string out;
    char b[8];
    for (size_t i = 0; i < s.size() && i < limit; ++i) {
        unsigned char c = uint8_t(s[i]);
        if (c == '\n') out += "\\n\n";
        else if (c == '\\') out += "\\\\";
        else if (c >= 0x20 && c < 0x7F) out += char(c);
        else {
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    if (s.size() > limit) out += "...";
    return out;
}

}  // namespace kx::fuzz
