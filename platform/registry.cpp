// The registry: one REGEDIT4 text file per hive in the user's config folder.
// A reader takes the file as the last rename left it; a writer holds the
// file's lock across read, change and rename, so no process loses another's
// write. Key and value names ignore letter case and keep the first spelling.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/internal.h"
#include "platform/win32.h"

namespace kx::win {
namespace {
using detail::IEquals;
using detail::Lower;

struct Value {
    std::string name;  // "" is the key's default value ("@")
    DWORD type = REG_SZ;
    std::string data;  // REG_SZ: the text without its terminator; otherwise the raw bytes
};

struct Key {
    std::string path;  // below the hive's root, components joined by '\'; "" is the root
    std::vector<Value> values;
};

struct Hive {
    std::vector<Key> keys;
    bool damaged = false;
};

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
            for (Key& k : hive.keys)
                if (IEquals(k.path, path)) current = &k;
            if (!current) current = &hive.keys.emplace_back(Key{path, {}});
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
            ok = readQuoted(data, p, v.data);
        } else if (data.rfind("dword:", 0) == 0) {
            v.type = REG_DWORD;
            std::string digits(data.substr(6));
            char* end = nullptr;
            unsigned long d = std::strtoul(digits.c_str(), &end, 16);
            ok = !digits.empty() && digits.size() <= 8 && *end == '\0';
            uint32_t d32 = static_cast<uint32_t>(d);
            v.data.assign(reinterpret_cast<const char*>(&d32), 4);
        } else if (data.rfind("hex:", 0) == 0) {
            v.type = 3;
            ok = parseHex(data.substr(4), v.data);
        } else if (data.rfind("hex(", 0) == 0) {
            size_t close = data.find("):");
            ok = close != std::string_view::npos;
            if (ok) {
                v.type = static_cast<DWORD>(std::strtoul(std::string(data.substr(4, close - 4)).c_str(), nullptr, 16));
                ok = parseHex(data.substr(close + 2), v.data);
                if (ok && v.type == REG_SZ) {
                    auto nul = v.data.find('\0');
                    if (nul != std::string::npos) v.data.resize(nul);
                }
            }
        } else {
            ok = false;
        }
        if (!ok) {
            hive.damaged = true;
            continue;
        }
        bool replaced = false;
        for (Value& old : current->values)
            if (IEquals(old.name, v.name)) {
                old = v;
                replaced = true;
            }
        if (!replaced) current->values.push_back(std::move(v));
    }
    return hive;
}

// ---- hives in memory ------------------------------------------------------------------

struct Cached {
    std::string text;
    Hive hive;
    bool valid = false;
};
std::mutex g_mu;
std::map<HKEY, Cached> g_cache;

// The hive as the file holds it now. The file is read every time (file
// stamps can repeat within a clock tick); it is parsed again only when its
// text changed.
Hive readHive(HKEY root) {
    std::string text;
    if (!detail::ReadWholeFile(hivePath(root), text)) return Hive{};
    std::lock_guard lock(g_mu);
    Cached& c = g_cache[root];
    if (!c.valid || c.text != text) {
        c.hive = parse(root, text);
        c.text = std::move(text);
        c.valid = true;
    }
    return c.hive;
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
    if (hive.damaged && !file.content().empty()) {
        // Keep what we could not read instead of dropping it on the next write.
        std::string keep = path + ".damaged";
        if (access(keep.c_str(), F_OK) != 0) detail::WriteFileAtomic(keep, file.content(), 0600);
        std::fprintf(stderr, "kxplatform: %s holds lines that are not REGEDIT4; copy kept in %s\n",
                     path.c_str(), keep.c_str());
    }
    bool write = false;
    LONG rc = change(hive, write);
    if (rc != ERROR_SUCCESS || !write) return rc;
    return file.Replace(serialize(root, hive)) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

Key* findKey(Hive& hive, const std::string& path) {
    for (Key& k : hive.keys)
        if (IEquals(k.path, path)) return &k;
    return nullptr;
}

// A key exists when written itself or when a key below it exists.
bool keyExists(const Hive& hive, const std::string& path) {
    if (path.empty()) return true;
    std::string lower = Lower(path);
    for (const Key& k : hive.keys) {
        std::string kl = Lower(k.path);
        if (kl == lower || (kl.size() > lower.size() && kl.compare(0, lower.size(), lower) == 0 &&
                            kl[lower.size()] == '\\'))
            return true;
    }
    return false;
}

// The spelling a new key gets: existing components keep theirs.
std::string spelledPath(const Hive& hive, const std::string& path) {
    std::string lower = Lower(path);
    for (const Key& k : hive.keys) {
        std::string kl = Lower(k.path);
        size_t common = 0;
        // Longest whole-component prefix shared with this key.
        for (size_t i = 0; i <= std::min(kl.size(), lower.size()); ++i) {
            bool endA = i == kl.size() || kl[i] == '\\';
            bool endB = i == lower.size() || lower[i] == '\\';
            if (endA && endB) common = i;
            if (i == kl.size() || i == lower.size() || kl[i] != lower[i]) break;
        }
        if (common > 0) return k.path.substr(0, common) + path.substr(common);
    }
    return path;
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

std::string desktopQuote(const std::string& arg) {
    bool needs = arg.empty();
    for (char c : arg)
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`=%", c)) needs = true;
    if (!needs) return arg;
    std::string r = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') r += '\\';
        r += c;
    }
    r += '"';
    // The desktop file's string level escapes backslashes once more.
    std::string out;
    for (char c : r) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void updateAutostart(HKEY root, const std::string& valueName, const std::string* command) {
    if (!IEquals(valueName, "AutoShow")) return;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = xdg && *xdg == '/' ? std::string(xdg)
                                          : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.config";
    std::string folder = base + "/autostart";
    std::string file = folder + (root == HKEY_LOCAL_MACHINE ? "/kestro-hklm-autoshow.desktop"
                                                            : "/kestro-hkcu-autoshow.desktop");
    if (!command) {
        unlink(file.c_str());
        return;
    }
    std::vector<std::string> args;
    std::string_view cmd = detail::Trim(*command);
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
    if (args.empty()) {
        unlink(file.c_str());
        return;
    }
    std::string exec;
    for (auto& a : args) {
        if (!exec.empty()) exec += ' ';
        std::string p = a;
        if (&a == &args.front())
            for (char& c : p)
                if (c == '\\') c = '/';
        exec += desktopQuote(p);
    }
    std::string name = args.front();
    auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                       "\nX-GNOME-Autostart-enabled=true\n";
    if (detail::MakeFolders(folder, 0700)) detail::WriteFileAtomic(file, text, 0644);
}

}  // namespace

LONG RegCreateKeyExA(HKEY parent, const char* subKey, HKEY* result, DWORD* disposition) {
    OpenKey base;
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    if (!resolve(parent, base)) return ERROR_INVALID_HANDLE;
    std::string path = joinPath(base.path, subKey);
    std::string spelled;
    bool created = false;
    LONG rc = modifyHive(base.root, [&](Hive& hive, bool& write) {
        if (keyExists(hive, path)) {
            spelled = path;
            return ERROR_SUCCESS;
        }
        spelled = spelledPath(hive, path);
        hive.keys.push_back(Key{spelled, {}});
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
    if (!keyExists(readHive(base.root), path)) return ERROR_FILE_NOT_FOUND;
    *result = newHandle(base.root, path);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* cbData) {
    OpenKey k;
    if (!resolve(key, k)) return ERROR_INVALID_HANDLE;
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    Hive hive = readHive(k.root);
    Key* found = findKey(hive, k.path);
    const Value* value = nullptr;
    if (found)
        for (const Value& v : found->values)
            if (IEquals(v.name, name ? name : "")) value = &v;
    if (!value) return ERROR_FILE_NOT_FOUND;
    std::string bytes = value->data;
    if (value->type == REG_SZ) bytes.push_back('\0');
    if (type) *type = value->type;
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
    Value v;
    v.name = name ? name : "";
    v.type = type;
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
    LONG rc = modifyHive(k.root, [&](Hive& hive, bool& write) {
        Key* target = findKey(hive, k.path);
        if (!target) target = &hive.keys.emplace_back(Key{spelledPath(hive, k.path), {}});
        write = true;
        for (Value& old : target->values)
            if (IEquals(old.name, v.name)) {
                old.type = v.type;  // the name keeps its first spelling
                old.data = v.data;
                return ERROR_SUCCESS;
            }
        target->values.push_back(v);
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS && isRunKey(k.path))
        updateAutostart(k.root, v.name, type == REG_SZ ? &v.data : nullptr);
    return rc;
}

LONG RegDeleteValueA(HKEY key, const char* name) {
    OpenKey k;
    if (!resolve(key, k)) return ERROR_INVALID_HANDLE;
    std::string n = name ? name : "";
    LONG rc = modifyHive(k.root, [&](Hive& hive, bool& write) {
        Key* target = findKey(hive, k.path);
        if (!target) return ERROR_FILE_NOT_FOUND;
        auto before = target->values.size();
        std::erase_if(target->values, [&](const Value& v) { return IEquals(v.name, n); });
        if (target->values.size() == before) return ERROR_FILE_NOT_FOUND;
        write = true;
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS && isRunKey(k.path)) updateAutostart(k.root, n, nullptr);
    return rc;
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    std::lock_guard lock(g_mu);
    return g_keys.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace kx::win
