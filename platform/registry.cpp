// The registry: one REGEDIT4 text file per hive in the user's config folder.
// A reader takes the file as the last rename left it; a writer holds the
// file's lock across read, change and rename, so no process loses another's
// write. Key and value names ignore letter case and keep the first spelling.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/telephony.h"
#include "platform/win32.h"

namespace kx::win {
namespace {
using detail::IEquals;
using detail::Lower;

struct Value {
    std::string name;  // "" is the key's default value ("@")
    DWORD type = REG_SZ;
    // REG_SZ: the text without its terminator; otherwise the raw bytes. A REG_SZ
    // read from bytes that are not one text and one terminator (an embedded or
    // missing zero) keeps every byte as it was stored (raw), so a write of
    // another value never changes it.
    std::string data;
    bool raw = false;
};

// Names of keys and values ignore ASCII letter case; the maps below are keyed
// by the lower-case form, so lookups do not walk every key.
struct Key {
    std::string path;  // below the hive's root, components joined by '\'; "" is the root
    std::vector<Value> values;
    std::unordered_map<std::string, size_t> byName;

    Value* find(std::string_view name) {
        auto it = byName.find(Lower(name));
        return it == byName.end() ? nullptr : &values[it->second];
    }
    // A new value, or the existing one of that name (which keeps its spelling).
    Value& set(Value v) {
        auto [it, added] = byName.emplace(Lower(v.name), values.size());
        if (added) return values.emplace_back(std::move(v));
        Value& old = values[it->second];
        old.type = v.type;
        old.data = std::move(v.data);
        old.raw = v.raw;
        return old;
    }
    bool erase(std::string_view name) {
        auto it = byName.find(Lower(name));
        if (it == byName.end()) return false;
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
        byName.clear();
        for (size_t i = 0; i < values.size(); ++i) byName.emplace(Lower(values[i].name), i);
        return true;
    }
};

struct Hive {
    std::vector<Key> keys;
    std::unordered_map<std::string, size_t> byPath;
    // Every key and every key above one (parents are implied), with the spelling it first had.
    std::unordered_map<std::string, std::string> known;
    bool damaged = false;

    Key* find(const std::string& path) {
        auto it = byPath.find(Lower(path));
        return it == byPath.end() ? nullptr : &keys[it->second];
    }
    Key& add(const std::string& path) {
        std::string lower = Lower(path);
        auto [it, added] = byPath.emplace(lower, keys.size());
        if (!added) return keys[it->second];
        for (size_t i = 0; i <= lower.size(); ++i)
            if (i == lower.size() || lower[i] == '\\') known.emplace(lower.substr(0, i), path.substr(0, i));
        return keys.emplace_back(Key{path, {}, {}});
    }
    // A key exists when written itself or when a key below it exists.
    bool exists(const std::string& path) const { return path.empty() || known.count(Lower(path)); }
    // The spelling a new key gets: the longest existing part keeps its spelling.
    std::string spelled(const std::string& path) const {
        std::string lower = Lower(path);
        for (size_t end = lower.size(); end > 0;) {
            auto it = known.find(lower.substr(0, end));
            if (it != known.end()) return it->second + path.substr(end);
            size_t sep = lower.rfind('\\', end - 1);
            if (sep == std::string::npos) break;
            end = sep;
        }
        return path;
    }
};

// Names cannot hold a line break or another control character: a hive line could not carry it.
bool hasControl(std::string_view s, bool del = false) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || (del && c == 0x7F)) return true;
    return false;
}

const char* rootName(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string hivePath(HKEY root) {
    return ConfigFolder() + (root == HKEY_LOCAL_MACHINE ? "/HKLM.reg" : "/HKCU.reg");
}

// ---- the text form ----------------------------------------------------------------

std::string quoteString(std::string_view s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') r += '\\';
        r += c;
    }
    return r + '"';
}

std::string hexBytes(std::string_view bytes) {
    std::string r;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
        if (i) r += ',';
        r += b;
    }
    return r;
}

std::string serialize(HKEY root, const Hive& hive) {
    std::string out = "REGEDIT4\n";
    for (const Key& k : hive.keys) {
        out += "\n[";
        out += rootName(root);
        if (!k.path.empty()) out += "\\" + k.path;
        out += "]\n";
        for (const Value& v : k.values) {
            if (v.raw) {
                out += (v.name.empty() ? "@" : quoteString(v.name)) + "=hex(1):" + hexBytes(v.data) + '\n';
                continue;
            }
            out += v.name.empty() ? "@" : quoteString(v.name);
            out += '=';
            bool plain = v.type == REG_SZ;
            if (plain)
                for (char c : v.data)
                    if (static_cast<unsigned char>(c) < 0x20) plain = false;
            if (plain) {
                out += quoteString(v.data);
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                uint32_t d;
                std::memcpy(&d, v.data.data(), 4);
                char b[20];
                std::snprintf(b, sizeof b, "dword:%08x", d);
                out += b;
            } else if (v.type == REG_SZ) {
                // Line breaks cannot stand in a quoted string: keep the bytes.
                out += "hex(1):" + hexBytes(v.data + std::string(1, '\0'));
            } else {
                char b[16];
                std::snprintf(b, sizeof b, "hex(%x):", v.type);
                out += (v.type == 3 ? std::string("hex:") : std::string(b)) + hexBytes(v.data);
            }
            out += '\n';
        }
    }
    return out;
}

// Reads a quoted string starting at s[pos] == '"'; pos ends after the closing quote.
bool readQuoted(std::string_view s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '\\' && pos + 1 < s.size()) {
            out += s[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

bool parseHex(std::string_view s, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ',' || s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        if (i + 1 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
            return false;
        out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return true;
}

bool isHexNumber(std::string_view s) {
    if (s.empty() || s.size() > 8) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Joins key paths: components split at backslashes, empty ones dropped.
std::string joinPath(const std::string& base, const char* sub) {
    std::string out = base;
    std::string part;
    auto flush = [&] {
        if (part.empty()) return;
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
    };
    for (const char* p = sub ? sub : ""; *p; ++p) {
        if (*p == '\\')
            flush();
        else
            part += *p;
    }
    flush();
    return out;
}

Hive parse(HKEY root, const std::string& text) {
    Hive hive;
    std::vector<std::string> lines;
    {
        size_t pos = 0;
        std::string pending;
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A hex list may go on over lines ending in '\'.
            if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
                pending += line.substr(0, line.size() - 1);
                continue;
            }
            if (!pending.empty()) {
                line = pending + std::string(detail::Trim(line));
                pending.clear();
            }
            lines.push_back(line);
        }
    }
    std::string prefix = rootName(root);
    Key* current = nullptr;
    bool headerSeen = false;
    for (const std::string& raw : lines) {
        std::string_view line = detail::Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (!headerSeen) {
            headerSeen = true;
            if (line != "REGEDIT4") hive.damaged = true;
            if (line == "REGEDIT4" || line.rfind("Windows Registry Editor", 0) == 0) continue;
        }
        if (line.front() == '[') {
            current = nullptr;
            if (line.back() != ']') {
                hive.damaged = true;
                continue;
            }
            std::string_view name = line.substr(1, line.size() - 2);
            if (!name.empty() && name[0] == '-') continue;
            if (!IEquals(name.substr(0, prefix.size()), prefix) ||
                (name.size() > prefix.size() && name[prefix.size()] != '\\')) {
                hive.damaged = true;
                continue;
            }
            std::string rest(name.size() > prefix.size() ? name.substr(prefix.size() + 1) : "");
            std::string path = joinPath(std::string(), rest.c_str());  // stray separators go
            current = &hive.add(path);
            continue;
        }
        if (!current) {
            hive.damaged = true;
            continue;
        }
        Value v;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!readQuoted(line, pos, v.name)) {
            hive.damaged = true;
            continue;
        }
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size() || line[pos] != '=') {
            hive.damaged = true;
            continue;
        }
        std::string_view data = detail::Trim(line.substr(pos + 1));
        bool ok = true;
        if (data == "-") continue;
        if (!data.empty() && data[0] == '"') {
            size_t p = 0;
            v.type = REG_SZ;
            ok = readQuoted(data, p, v.data) && detail::Trim(data.substr(p)).empty();
        } else if (data.rfind("dword:", 0) == 0) {
            v.type = REG_DWORD;
            std::string digits(data.substr(6));
            ok = isHexNumber(digits);
            unsigned long d = ok ? std::strtoul(digits.c_str(), nullptr, 16) : 0;
            uint32_t d32 = static_cast<uint32_t>(d);
            v.data.assign(reinterpret_cast<const char*>(&d32), 4);
        } else if (data.rfind("hex:", 0) == 0) {
            v.type = 3;
            ok = parseHex(data.substr(4), v.data);
        } else if (data.rfind("hex(", 0) == 0) {
            size_t close = data.find("):");
            ok = close != std::string_view::npos && isHexNumber(data.substr(4, close - 4));
            if (ok) {
                v.type = static_cast<DWORD>(std::strtoul(std::string(data.substr(4, close - 4)).c_str(), nullptr, 16));
                ok = parseHex(data.substr(close + 2), v.data);
                if (ok && v.type == REG_SZ) {
                    // One text and its terminator is a plain text; any other bytes stay as they are.
                    auto nul = v.data.find('\0');
                    if (nul != std::string::npos && nul + 1 == v.data.size())
                        v.data.pop_back();
                    else
                        v.raw = true;
                }
            }
        } else {
            ok = false;
        }
        if (!ok) {
            hive.damaged = true;
            continue;
        }
        current->set(std::move(v));
    }
    return hive;
}

// ---- hives in memory ------------------------------------------------------------------

struct Cached {
    std::string text;
    std::shared_ptr<const Hive> hive;
};
std::mutex g_mu;
std::map<HKEY, Cached> g_cache;

// The hive as the file holds it now. The file is read every time (file
// stamps can repeat within a clock tick); it is parsed again only when its
// text changed.
std::shared_ptr<const Hive> readHive(HKEY root) {
    std::string text;
    if (!detail::ReadWholeFile(hivePath(root), text)) return std::make_shared<const Hive>();
    std::lock_guard lock(g_mu);
    Cached& c = g_cache[root];
    if (!c.hive || c.text != text) {
        c.hive = std::make_shared<const Hive>(parse(root, text));
        c.text = std::move(text);
    }
    return c.hive;
}

// Keeps a copy of a hive with lines we could not read before they go in a
// rewrite. Every damaged version is kept: the first as "<hive>.damaged",
// later different ones as "<hive>.damaged.2", ".3" ... (KeepDamagedCopy,
// shared with the task file).
void keepDamaged(const std::string& path, const std::string& content) {
    std::string kept, error;
    if (!KeepDamagedCopy(path, content, 0600, &kept, &error)) {
        std::fprintf(stderr, "kxplatform: %s holds lines that are not REGEDIT4 and no copy could be kept (%s)\n",
                     path.c_str(), error.c_str());
        return;
    }
    if (kept.empty()) return;  // kept already
    std::fprintf(stderr, "kxplatform: %s holds lines that are not REGEDIT4; copy kept in %s\n",
                 path.c_str(), kept.c_str());
}

// Changes a hive under its lock. change returns an error code; ERROR_SUCCESS writes.
template <typename Change>
LONG modifyHive(HKEY root, Change change) {
    std::string folder = ConfigFolder();
    if (!detail::MakeFolders(folder, 0700)) return ERROR_ACCESS_DENIED;
    std::string path = hivePath(root);
    detail::LockedFile file(path, true);
    if (!file.ok()) return ERROR_ACCESS_DENIED;
    Hive hive = parse(root, file.content());
    bool damaged = hive.damaged && !file.content().empty();
    bool write = false;
    LONG rc = change(hive, write);
    if (rc != ERROR_SUCCESS || !write) return rc;
    // Keep what we could not read instead of dropping it silently.
    if (damaged) keepDamaged(path, file.content());
    std::string text = serialize(root, hive);
    if (!file.Replace(text)) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(g_mu);
    hive.damaged = false;
    g_cache[root] = Cached{std::move(text), std::make_shared<const Hive>(std::move(hive))};
    return ERROR_SUCCESS;
}

// ---- handles ---------------------------------------------------------------------------

struct OpenKey {
    HKEY root;
    std::string path;
};
std::map<HKEY, OpenKey> g_keys;

bool resolve(HKEY key, OpenKey& out) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
        out = {key, std::string()};
        return true;
    }
    std::lock_guard lock(g_mu);
    auto it = g_keys.find(key);
    if (it == g_keys.end()) return false;
    out = it->second;
    return true;
}

HKEY newHandle(HKEY root, const std::string& path) {
    HKEY h = detail::NewHandleNumber();
    std::lock_guard lock(g_mu);
    g_keys[h] = {root, path};
    return h;
}

// ---- the Run key and the session's autostart folder ---------------------------------

bool isRunKey(const std::string& path) {
    return IEquals(path, "software\\Microsoft\\windows\\CurrentVersion\\Run");
}

// One argument of a desktop entry's Exec key: quoted when it holds a
// reserved character, with '"', '`', '$' and '\' escaped inside the quotes,
// and '%' doubled (a single one would start a field code).
std::string execArgument(const std::string& arg) {
    bool needs = arg.empty();
    for (char c : arg)
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`=", c)) needs = true;
    std::string r = needs ? "\"" : "";
    for (char c : arg) {
        if (needs && (c == '"' || c == '`' || c == '$' || c == '\\')) r += '\\';
        r += c;
        if (c == '%') r += '%';
    }
    if (needs) r += '"';
    return r;
}

// The string level of a desktop entry value: backslashes are escaped once more.
std::string entryString(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string autostartFile(HKEY root) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = xdg && *xdg == '/' ? std::string(xdg)
                                          : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.config";
    return base + "/autostart" +
           (root == HKEY_LOCAL_MACHINE ? "/kestro-hklm-autoshow.desktop" : "/kestro-hkcu-autoshow.desktop");
}

// The desktop entry for a Run command; "" when the command names no program.
// False when the command cannot be one: a control character (a line break
// would start a line of its own in the entry).
bool autostartEntry(const std::string& command, std::string& text) {
    text.clear();
    if (hasControl(command, true)) return false;
    std::vector<std::string> args;
    std::string_view cmd = detail::Trim(command);
    if (!cmd.empty() && cmd.front() == '"') {
        args = detail::SplitCommandLine(cmd);
    } else if (!cmd.empty()) {
        // Unquoted, as the Run key allows: the shortest prefix at a blank that
        // names an existing file is the program; otherwise the whole text is.
        args = {std::string(cmd)};
        for (size_t sp = cmd.find(' '); sp != std::string_view::npos; sp = cmd.find(' ', sp + 1)) {
            std::string head(cmd.substr(0, sp));
            for (char& c : head)
                if (c == '\\') c = '/';
            struct stat st{};
            if (stat(head.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                args = detail::SplitCommandLine(cmd.substr(sp + 1));
                args.insert(args.begin(), std::string(cmd.substr(0, sp)));
                break;
            }
        }
    }
    if (args.empty() || args.front().empty()) return true;
    for (char& c : args.front())
        if (c == '\\') c = '/';
    std::string exec;
    for (const auto& a : args) {
        if (!exec.empty()) exec += ' ';
        exec += execArgument(a);
    }
    std::string name = args.front();
    auto slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    text = "[Desktop Entry]\nType=Application\nName=" + entryString(name) + "\nExec=" + entryString(exec) +
           "\nX-GNOME-Autostart-enabled=true\n";
    return true;
}

// Writes (or with an empty text removes) the session's autostart entry.
void updateAutostart(HKEY root, const std::string& text) {
    std::string file = autostartFile(root);
    if (text.empty()) {
        unlink(file.c_str());
        return;
    }
    std::string folder = file.substr(0, file.rfind('/'));
    if (detail::MakeFolders(folder, 0700)) detail::WriteFileAtomic(file, text, 0644);
}

}  // namespace

LONG RegCreateKeyExA(HKEY parent, const char* subKey, HKEY* result, DWORD* disposition) {
    OpenKey base;
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    if (!resolve(parent, base)) return ERROR_INVALID_HANDLE;
    std::string path = joinPath(base.path, subKey);
    if (hasControl(path)) return ERROR_INVALID_PARAMETER;
    if (detail::TelephonyPath(base.root, path) != 0) return ERROR_ACCESS_DENIED;
    bool created = false;
    LONG rc = modifyHive(base.root, [&](Hive& hive, bool& write) {
        if (hive.exists(path)) return ERROR_SUCCESS;
        hive.add(hive.spelled(path));
        created = write = true;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(base.root, path);
    return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY parent, const char* subKey, HKEY* result) {
    OpenKey base;
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    if (!resolve(parent, base)) return ERROR_INVALID_HANDLE;
    std::string path = joinPath(base.path, subKey);
    if (int country = detail::TelephonyPath(base.root, path)) {
        if (country == -2) return ERROR_FILE_NOT_FOUND;
        *result = newHandle(base.root, path);
        return ERROR_SUCCESS;
    }
    if (!readHive(base.root)->exists(path)) return ERROR_FILE_NOT_FOUND;
    *result = newHandle(base.root, path);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* cbData) {
    OpenKey k;
    if (!resolve(key, k)) return ERROR_INVALID_HANDLE;
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    std::string bytes;
    DWORD valueType = 0;
    if (int country = detail::TelephonyPath(k.root, k.path)) {
        if (country < 0 || !detail::TelephonyValue(country, name ? name : "", valueType, bytes))
            return ERROR_FILE_NOT_FOUND;
    } else {
        std::shared_ptr<const Hive> hive = readHive(k.root);
        auto found = hive->byPath.find(Lower(k.path));
        if (found == hive->byPath.end()) return ERROR_FILE_NOT_FOUND;
        const Key& holder = hive->keys[found->second];
        auto at = holder.byName.find(Lower(name ? name : ""));
        if (at == holder.byName.end()) return ERROR_FILE_NOT_FOUND;
        const Value* value = &holder.values[at->second];
        bytes = value->data;
        if (value->type == REG_SZ && !value->raw) bytes.push_back('\0');
        valueType = value->type;
    }
    if (type) *type = valueType;
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (!cbData) return ERROR_SUCCESS;
    if (data && *cbData < needed) {
        *cbData = needed;
        return ERROR_MORE_DATA;
    }
    if (data) std::memcpy(data, bytes.data(), needed);
    *cbData = needed;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD cbData) {
    OpenKey k;
    if (!resolve(key, k)) return ERROR_INVALID_HANDLE;
    if (!data && cbData) return ERROR_INVALID_PARAMETER;
    if (detail::TelephonyPath(k.root, k.path) != 0) return ERROR_ACCESS_DENIED;
    Value v;
    v.name = name ? name : "";
    v.type = type;
    if (hasControl(v.name)) return ERROR_INVALID_PARAMETER;
    if (type == REG_DWORD) {
        if (cbData != 4) return ERROR_INVALID_PARAMETER;
        v.data.assign(reinterpret_cast<const char*>(data), 4);
    } else if (type == REG_SZ) {
        // The text ends at its terminator (cbData counts it) or at cbData.
        const char* p = reinterpret_cast<const char*>(data);
        size_t n = 0;
        while (n < cbData && p[n]) ++n;
        v.data.assign(p ? p : "", n);
    } else {
        v.data.assign(reinterpret_cast<const char*>(data), cbData);
    }
    // The session starts what the Run value names: a command that cannot be
    // an entry is refused before anything is written.
    bool autostart = isRunKey(k.path) && IEquals(v.name, "AutoShow");
    std::string entry;
    if (autostart && type == REG_SZ && !autostartEntry(v.data, entry)) return ERROR_INVALID_PARAMETER;
    LONG rc = modifyHive(k.root, [&](Hive& hive, bool& write) {
        Key* target = hive.find(k.path);
        if (!target) target = &hive.add(hive.spelled(k.path));
        write = true;
        target->set(v);
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS && autostart) updateAutostart(k.root, entry);
    return rc;
}

LONG RegDeleteValueA(HKEY key, const char* name) {
    OpenKey k;
    if (!resolve(key, k)) return ERROR_INVALID_HANDLE;
    std::string n = name ? name : "";
    if (detail::TelephonyPath(k.root, k.path) != 0) return ERROR_ACCESS_DENIED;
    LONG rc = modifyHive(k.root, [&](Hive& hive, bool& write) {
        Key* target = hive.find(k.path);
        if (!target || !target->erase(n)) return ERROR_FILE_NOT_FOUND;
        write = true;
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS && isRunKey(k.path) && IEquals(n, "AutoShow")) updateAutostart(k.root, "");
    return rc;
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    std::lock_guard lock(g_mu);
    return g_keys.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace kx::win
