// The telephony country list under HKLM, answered from the table shipped with
// the program: one line per country, "id<TAB>dialling code<TAB>name". The
// list belongs to the system, so writes under it are refused.
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/internal.h"
#include "platform/telephony.h"
#include "platform/win32.h"

namespace kx::win::detail {
namespace {

// Matched against the lowercased path, so the key is found in any letter case; the path must begin
// with it exactly, with no leading backslash.
constexpr std::string_view kListKey = "software\\microsoft\\windows\\currentversion\\telephony\\country list";

std::mutex g_mu;
std::string g_file;  // empty: the program's folder
// The path that g_table was last read from. Load compares it with TableFile(), so a different
// table file, or a different ProgramFolder() result, causes a fresh read.
std::string g_loadedFrom;
bool g_loaded = false;
std::map<int, kx::win::TelephonyCountry> g_table;

std::string TableFile() {
    return g_file.empty() ? ProgramFolder() + "/telephony-countries.txt" : g_file;
}

// Callers hold g_mu. The file is read once per path. A missing or unreadable file leaves the table
// empty and still counts as loaded, so that path is not tried again until SetTelephonyCountryFile
// clears g_loaded.
void Load() {
    std::string path = TableFile();
    if (g_loaded && g_loadedFrom == path) return;
    g_loaded = true;
    g_loadedFrom = path;
    g_table.clear();
    std::string text;
    if (!ReadWholeFile(path, text)) return;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Lines may end in CRLF; the carriage return is dropped before the line is checked.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Worked example: the line "12\t345\tName" gives t1 = 2 and t2 = 6, so id is 12, code is
        // 345 and name is "Name". A line with fewer than two tabs is skipped.
        size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        char* stop = nullptr;
        long id = std::strtol(line.c_str(), &stop, 10);
        // strtol must stop exactly at the first tab, so "12x" or an empty id is rejected. Ids from
        // 1 to 998 fit the three-digit key names that TelephonyPath accepts.
        if (stop != line.c_str() + t1 || id < 1 || id > 998) continue;
        long code = std::strtol(line.c_str() + t1 + 1, &stop, 10);
        if (stop != line.c_str() + t2 || code < 1 || code > 9999) continue;
        // The name is everything after the second tab, including any further tabs.
        std::string name = line.substr(t2 + 1);
        if (name.empty() || g_table.count(int(id))) continue;  // the first line of an id wins
        g_table[int(id)] = {int(id), int32_t(code), name};
    }
}

}  // namespace
}  // namespace kx::win::detail

namespace kx::win {
using namespace detail;

void SetTelephonyCountryFile(const std::string& path) {
    std::lock_guard lock(g_mu);
    g_file = path;
    // Clearing g_loaded makes the next lookup read the file again, even when the path is
    // unchanged.
    g_loaded = false;
}

std::vector<TelephonyCountry> TelephonyCountries() {
    std::lock_guard lock(g_mu);
    Load();
    std::vector<TelephonyCountry> out;
    // std::map keeps its keys in order, so the countries come out sorted by id.
    for (const auto& [id, c] : g_table) out.push_back(c);
    return out;
}

}  // namespace kx::win

namespace kx::win::detail {

// Takes g_mu itself, so callers must not hold it. Example: "Software\...\Country List\049" leaves
// rest as "049", atoi gives 49, and 49 is returned if the table holds that id. Leading zeros are
// accepted.
int TelephonyPath(HKEY root, const std::string& path) {
    if (root != HKEY_LOCAL_MACHINE) return 0;
    std::string lower = Lower(path);
    if (lower.compare(0, kListKey.size(), kListKey) != 0) return 0;
    if (lower.size() == kListKey.size()) return -1;
    // A longer sibling name such as "...country list2" is not under the list, so the answer is 0
    // rather than -2.
    if (lower[kListKey.size()] != '\\') return 0;
    std::string rest = lower.substr(kListKey.size() + 1);
    // A deeper path, a non-numeric name or more than three digits counts as under the list but no
    // such country.
    if (rest.empty() || rest.size() > 3 || rest.find_first_not_of("0123456789") != std::string::npos) return -2;
    std::lock_guard lock(g_mu);
    Load();
    int id = std::atoi(rest.c_str());
    return g_table.count(id) ? id : -2;
}

bool TelephonyValue(int id, const std::string& name, DWORD& type, std::string& bytes) {
    std::lock_guard lock(g_mu);
    Load();
    auto it = g_table.find(id);
    if (it == g_table.end()) return false;
    // Value names are compared ignoring case; any name other than the two below yields false.
    if (IEquals(name, "Name")) {
        type = REG_SZ;
        bytes = it->second.name;
        // REG_SZ data carries its terminating NUL inside bytes.
        bytes.push_back('\0');
        return true;
    }
    if (IEquals(name, "CountryCode")) {
        type = REG_DWORD;
        uint32_t v = uint32_t(it->second.code);
        // The four bytes are in host byte order.
        bytes.assign(reinterpret_cast<const char*>(&v), 4);
        return true;
    }
    return false;
}

}  // namespace kx::win::detail
