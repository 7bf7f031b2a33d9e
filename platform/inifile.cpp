// INI profile functions with the Windows rules: sections and keys ignore
// letter case, blanks around names and values go, one pair of quotes around a
// value goes, ';' starts a comment line, LF and CRLF are read and CRLF is
// written, a key is replaced where it stands. Writers hold the file's lock
// across read, change and rename, like the registry.
#include <unistd.h>

#include <cstring>

#include "platform/internal.h"
#include "platform/win32.h"

namespace kx::win {
namespace {
using detail::IEquals;
using detail::Trim;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

// The lines of a text as views (without their CR), for reading without copies.
std::vector<std::string_view> viewLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// A section header's name, or false when the line is none.
bool sectionName(std::string_view line, std::string_view& name) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return false;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = Trim(line.substr(1, close - 1));
    return true;
}

// A "key=value" line's parts; false for comments, blanks and lines without '='.
bool keyLine(std::string_view line, std::string_view& key, std::string_view& value) {
    line = Trim(line);
    if (line.empty() || line.front() == ';') return false;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Drops a UTF-8 byte order mark (an editor may add one); true when there was one.
bool dropBom(std::string& text) {
    if (text.compare(0, kBom.size(), kBom) != 0) return false;
    text.erase(0, kBom.size());
    return true;
}

bool readProfile(const char* file, std::string& text) {
    if (!file || !*file) return false;  // no file: nothing to read
    if (!detail::ReadWholeFile(file, text)) return false;
    dropBom(text);
    return true;
}

// Copies a list of names, each ended by a zero, the list by one more. When
// they do not fit, the last one is cut, two zeros end it and the result is size - 2.
DWORD copyList(const std::vector<std::string>& names, char* out, DWORD size) {
    if (!out || size == 0) return 0;
    size_t left = size - 1;  // room before the list's final zero
    char* p = out;
    for (const auto& n : names) {
        if (n.size() + 1 >= left) {
            if (left > 0) {
                std::memcpy(p, n.data(), std::min(n.size(), left - 1));
                p += left - 1;
                *p++ = '\0';
            }
            *p = '\0';
            return size >= 2 ? size - 2 : 0;
        }
        std::memcpy(p, n.data(), n.size());
        p += n.size();
        *p++ = '\0';
        left -= n.size() + 1;
    }
    *p = '\0';
    return static_cast<DWORD>(p - out);
}

DWORD copyValue(std::string_view value, char* out, DWORD size) {
    if (!out || size == 0) return 0;
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

bool hasLineBreak(const char* s) { return s && (std::strchr(s, '\r') || std::strchr(s, '\n')); }

// Looks a key up; found is false when section or key is missing.
std::string lookup(const std::string& text, const char* section, const char* key, bool& found) {
    found = false;
    bool inSection = false;
    for (std::string_view line : viewLines(text)) {
        std::string_view name, k, v;
        if (sectionName(line, name)) {
            if (inSection) return std::string();  // only the first section of the name counts
            inSection = IEquals(name, section);
            continue;
        }
        if (inSection && keyLine(line, k, v) && IEquals(k, key)) {
            found = true;
            return std::string(unquote(v));
        }
    }
    return std::string();
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* out, DWORD size, const char* file) {
    std::string text;
    bool haveFile = readProfile(file, text);
    if (!section) {
        std::vector<std::string> names;
        if (haveFile)
            for (std::string_view line : viewLines(text)) {
                std::string_view name;
                if (sectionName(line, name)) names.emplace_back(name);
            }
        return copyList(names, out, size);
    }
    if (!key) {
        std::vector<std::string> names;
        bool inSection = false;
        if (haveFile)
            for (std::string_view line : viewLines(text)) {
                std::string_view name, k, v;
                if (sectionName(line, name)) {
                    if (inSection) break;
                    inSection = IEquals(name, section);
                } else if (inSection && keyLine(line, k, v)) {
                    names.emplace_back(k);
                }
            }
        return copyList(names, out, size);
    }
    bool found = false;
    std::string value = haveFile ? lookup(text, section, key, found) : std::string();
    if (found) return copyValue(value, out, size);
    // The default loses its trailing blanks, as Windows does.
    std::string_view def = defaultValue ? defaultValue : "";
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    return copyValue(def, out, size);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                           const char* file) {
    char buf[32];
    // Windows reads at most 30 characters here.
    DWORD n = GetPrivateProfileStringA(section, key, "", buf, 30, file);
    if (n == 0 || !section || !key) return static_cast<UINT>(defaultValue);
    // Leading blanks, a sign, then decimal, or hex after "0x" (also "0o", "0b");
    // the number ends at the first other character.
    const char* p = buf;
    while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) base = 16, p += 2;
    else if (p[0] == '0' && (p[1] == 'o' || p[1] == 'O')) base = 8, p += 2;
    else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) base = 2, p += 2;
    uint32_t value = 0;
    for (;; ++p) {
        unsigned digit;
        char c = *p;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else break;
        if (digit >= base) break;
        value = value * base + digit;
    }
    return negative ? static_cast<UINT>(0u - value) : value;
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* file) {
    if (!file || !*file) {
        SetLastError(ERROR_FILE_NOT_FOUND);  // no file: nothing is made
        return 0;
    }
    if (!section) return 1;  // on Windows this only flushes the profile cache
    // A line break would split the entry and plant others in the file.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
        std::strchr(section, ']') || (key && std::strchr(key, '='))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool removing = !key || !value;
    detail::LockedFile f(file, !removing);
    if (!f.ok() && removing && access(file, F_OK) != 0) return 1;  // nothing there to remove
    if (!f.ok()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::string body = f.content();
    bool bom = dropBom(body);
    std::vector<std::string> lines = splitLines(body);
    std::string_view wantSection = Trim(section);
    std::string_view wantKey = key ? Trim(key) : std::string_view();

    // Where the first section of that name starts and ends.
    size_t start = std::string::npos, end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (!sectionName(lines[i], name)) continue;
        if (start != std::string::npos) {
            end = i;
            break;
        }
        if (IEquals(name, wantSection)) start = i;
    }
    bool changed = false;
    if (start == std::string::npos) {
        if (key && value) {
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + std::string(wantSection) + "]");
            lines.push_back(std::string(wantKey) + "=" + value);
            changed = true;
        }
    } else if (!key) {
        lines.erase(lines.begin() + static_cast<long>(start), lines.begin() + static_cast<long>(end));
        changed = true;
    } else {
        size_t at = std::string::npos, lastEntry = start;
        for (size_t i = start + 1; i < end; ++i) {
            std::string_view k, v;
            if (!Trim(lines[i]).empty()) lastEntry = i;
            if (at == std::string::npos && keyLine(lines[i], k, v) && IEquals(k, wantKey)) at = i;
        }
        if (at != std::string::npos) {
            if (!value) {
                lines.erase(lines.begin() + static_cast<long>(at));
            } else {
                std::string_view k, v;
                keyLine(lines[at], k, v);
                lines[at] = std::string(k) + "=" + value;  // the key keeps its spelling and place
            }
            changed = true;
        } else if (value) {
            lines.insert(lines.begin() + static_cast<long>(lastEntry + 1),
                         std::string(wantKey) + "=" + value);
            changed = true;
        }
    }
    if (!changed && f.existed()) return 1;
    std::string text = bom ? std::string(kBom) : std::string();  // kept as found
    for (const auto& line : lines) text += line + "\r\n";
    if (!f.Replace(text)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return 1;
}

namespace {
// A line of the file with its own end ("\r\n", "\n" or none), kept as read.
struct RawLine {
    std::string text, end;
};

std::vector<RawLine> rawLines(const std::string& body) {
    std::vector<RawLine> lines;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        RawLine l;
        if (nl == std::string::npos) {
            l.text = body.substr(pos);
            pos = body.size();
        } else {
            l.text = body.substr(pos, nl - pos);
            l.end = "\n";
            pos = nl + 1;
        }
        if (!l.text.empty() && l.text.back() == '\r') {
            l.text.pop_back();
            l.end = "\r" + l.end;
        }
        lines.push_back(std::move(l));
    }
    return lines;
}
}  // namespace

BOOL WritePrivateProfileEntries(const std::vector<ProfileEntry>& entries, const char* file) {
    if (!file || !*file) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    for (const auto& e : entries)
        if (hasLineBreak(e.section.c_str()) || hasLineBreak(e.key.c_str()) || hasLineBreak(e.value.c_str()) ||
            e.section.find(']') != std::string::npos || e.key.find('=') != std::string::npos ||
            e.section.find('\0') != std::string::npos || e.key.find('\0') != std::string::npos ||
            e.value.find('\0') != std::string::npos || Trim(e.key).empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    if (entries.empty()) return 1;
    detail::LockedFile f(file, true);
    if (!f.ok()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::string body = f.content();
    bool bom = dropBom(body);
    std::vector<RawLine> lines = rawLines(body);
    // New lines take the end the file already uses (CRLF for a new file).
    std::string newEnd = "\r\n";
    for (const auto& l : lines)
        if (!l.end.empty()) {
            newEnd = l.end;
            break;
        }
    bool changed = false;
    for (const auto& e : entries) {
        std::string_view wantSection = Trim(e.section), wantKey = Trim(e.key);
        size_t start = std::string::npos, end = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string_view name;
            if (!sectionName(lines[i].text, name)) continue;
            if (start != std::string::npos) {
                end = i;
                break;
            }
            if (IEquals(name, wantSection)) start = i;
        }
        std::string entryLine = std::string(wantKey) + "=" + e.value;
        if (start == std::string::npos) {
            if (!lines.empty() && lines.back().end.empty()) lines.back().end = newEnd;
            if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back({"", newEnd});
            lines.push_back({"[" + std::string(wantSection) + "]", newEnd});
            lines.push_back({entryLine, newEnd});
            changed = true;
            continue;
        }
        size_t at = std::string::npos, lastEntry = start;
        for (size_t i = start + 1; i < end; ++i) {
            std::string_view k, v;
            if (!Trim(lines[i].text).empty()) lastEntry = i;
            if (at == std::string::npos && keyLine(lines[i].text, k, v) && IEquals(k, wantKey)) at = i;
        }
        if (at != std::string::npos) {
            std::string_view k, v;
            keyLine(lines[at].text, k, v);
            std::string replaced = std::string(k) + "=" + e.value;
            // An unchanged value keeps its line as it stands (spacing, quotes).
            if (unquote(v) != e.value && lines[at].text != replaced) {
                lines[at].text = replaced;
                changed = true;
            }
        } else {
            if (lines[lastEntry].end.empty()) lines[lastEntry].end = newEnd;
            lines.insert(lines.begin() + static_cast<long>(lastEntry + 1), RawLine{entryLine, newEnd});
            changed = true;
        }
    }
    if (!changed && f.existed()) return 1;
    std::string text = bom ? std::string(kBom) : std::string();
    for (const auto& l : lines) text += l.text + l.end;
    if (!f.Replace(text)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return 1;
}

}  // namespace kx::win
