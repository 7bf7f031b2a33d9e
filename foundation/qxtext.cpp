// Part of every module's glue: UTF-8 built-in texts become code page 936 once,
// when their record is constructed.
#include "foundation/qxtext.h"

#include <cerrno>
#include <cstring>
#include <deque>

#include "kestro/qxframework.h"
#include "platform/win32.h"

std::string QxUtf8ToCp936(std::string_view utf8) { return kx::win::Utf8ToCp936(utf8); }

std::string QxEscapeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string QxUnescapeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {
// The converted built-in texts of this module. Made before the first record
// that needs it, so it outlives every record.
const char* keepCp936(const char8_t* utf8) {
    static std::deque<std::string> kept;
    const char* text = reinterpret_cast<const char*>(utf8 ? utf8 : u8"");
    kept.push_back(QxUtf8ToCp936(text));
    return kept.back().c_str();
}
}  // namespace

QXMULTILANG::QXMULTILANG(const char8_t* builtInUtf8) : QXMULTILANG(keepCp936(builtInUtf8)) {}
