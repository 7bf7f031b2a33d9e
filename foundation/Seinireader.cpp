#include "foundation/Seinireader.h"

#include <vector>

#include "platform/win32.h"
#include "vcl/controls.h"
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

// Refused as a field that is no integer is: EConvertError, which the skin
// engine passes on with the section, key and file.
[[noreturn]] void Refuse(const std::string& text, const char* what, const std::string& why) {
    throw vcl::EConvertError("'" + text + "' is not a valid " + what + ": " + why);
}

// A number of a place: within the range a control can take.
int Place(const std::string& field, const std::string& text, const char* what) {
    const int v = vcl::StrToInt(field);
    if (v < -vcl::MaxControlCoord || v > vcl::MaxControlCoord)
        Refuse(text, what,
               field + " lies outside " + vcl::IntToStr(-vcl::MaxControlCoord) + ".." +
                   vcl::IntToStr(vcl::MaxControlCoord));
    return v;
}

// right - left (bottom - top): checked, and at most a control's largest extent.
int Extent(int from, int to, const std::string& text, const char* name) {
    int extent = 0;
    if (!CheckedSubtract(to, from, extent) || extent > vcl::MaxControlCoord)
        Refuse(text, "rectangle", std::string("its ") + name + " is out of range (at most " +
                                      vcl::IntToStr(vcl::MaxControlCoord) + ")");
    return extent;
}
}  // namespace

bool CheckedSubtract(int a, int b, int& out) {
    int r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return false;
    out = r;
    return true;
}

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
    // Every number is read (a field that is no integer is the first error), then the places.
    for (const std::string& field : f) vcl::StrToInt(field);
    int n[4];
    for (size_t i = 0; i < 4; ++i) n[i] = Place(f[i], text, "rectangle");  // in order: the first one out is named
    const vcl::TRect r = vcl::Rect(n[0], n[1], n[2], n[3]);
    Extent(r.Left, r.Right, text, "width (right - left)");
    Extent(r.Top, r.Bottom, text, "height (bottom - top)");
    return r;
}

vcl::TPoint CSEIniReader::ReadPoint(const std::string& section, const std::string& key,
                                    const vcl::TPoint& def) const {
    std::string text = ReadString(section, key, "");
    if (text.empty() || Commas(text) < 1) return def;
    auto f = Split(text, 1);
    for (const std::string& field : f) vcl::StrToInt(field);
    const int x = Place(f[0], text, "position");
    return vcl::Point(x, Place(f[1], text, "position"));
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
