// Part of every module's glue: UTF-8 built-in texts become code page 936 once,
// when their record is constructed.
#include "foundation/qxtext.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "kestro/qxframework.h"

std::string QxUtf8ToCp936(std::string_view utf8) {
    iconv_t cd = iconv_open("CP936", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string out(utf8.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(utf8.data());
    size_t srcLeft = utf8.size();
    size_t used = 0;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // A sequence that is no character, or one the code page lacks: one '?'.
        size_t step = 1;
        while (step < srcLeft && (static_cast<unsigned char>(src[step]) & 0xC0) == 0x80) ++step;
        src += step;
        srcLeft -= step;
        if (used == out.size()) out.resize(out.size() * 2);
        out[used++] = '?';
    }
    iconv_close(cd);
    out.resize(used);
    return out;
}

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
