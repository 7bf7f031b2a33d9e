#include "foundation/Seinireader.h"

#include <vector>

#include "platform/win32.h"
#include "vcl/sysutils.h"

namespace kx::foundation {

namespace {
std::vector<std::string> Split(const std::string& text, size_t firstFields) {
    // The first firstFields fields end at a comma; the last one is the rest of the text.
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < firstFields; ++i) {
        size_t comma = text.find(',', start);
        out.push_back(vcl::Trim(text.substr(start, comma - start)));
        start = comma + 1;
    }
    out.push_back(vcl::Trim(text.substr(start)));
    return out;
}

size_t Commas(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == ',';
    return n;
}
}  // namespace

std::string CSEIniReader::ReadString(const std::string& section, const std::string& key,
                                     const std::string& def) const {
    char buffer[2048];
    win::GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buffer, sizeof buffer,
                                  fileName_.c_str());
    return buffer;
}

int CSEIniReader::ReadInteger(const std::string& section, const std::string& key, int def) const {
    return int(win::GetPrivateProfileIntA(section.c_str(), key.c_str(), def, fileName_.c_str()));
}

bool CSEIniReader::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

vcl::TRect CSEIniReader::ReadRect(const std::string& section, const std::string& key,
                                  const vcl::TRect& def) const {
    std::string text = ReadString(section, key, "");
    if (text.empty() || Commas(text) < 3) return def;
    auto f = Split(text, 3);
    return vcl::Rect(vcl::StrToInt(f[0]), vcl::StrToInt(f[1]), vcl::StrToInt(f[2]), vcl::StrToInt(f[3]));
}

vcl::TPoint CSEIniReader::ReadPoint(const std::string& section, const std::string& key,
                                    const vcl::TPoint& def) const {
    std::string text = ReadString(section, key, "");
    if (text.empty() || Commas(text) < 1) return def;
    auto f = Split(text, 1);
    return vcl::Point(vcl::StrToInt(f[0]), vcl::StrToInt(f[1]));
}

int CSEIniReader::ReadSkinEntry(const std::string& section, const std::string& key, std::string& file) const {
    std::string text = ReadString(section, key, "");
    if (text.empty() || Commas(text) < 1) return 0;
    auto f = Split(text, 1);
    int count = vcl::StrToInt(f[1]);
    file = f[0];
    return count;
}

}  // namespace kx::foundation
