// Kestro's "ANSI" text is code page 936; Qt wants UTF-8.
#include <iconv.h>

#include <cerrno>

#include "platform/win32.h"

namespace kx::win {
namespace {

// Converts, putting a replacement for every sequence the target cannot take.
std::string convert(const char* to, const char* from, std::string_view in, const char* replacement,
                    size_t badStep) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t used = 0;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // Invalid or cut input: one replacement, then go on past the bad unit.
            size_t step = badStep;
            if (badStep == 0) {  // a UTF-8 sequence: skip its continuation bytes too
                step = 1;
                while (step < srcLeft && (static_cast<unsigned char>(src[step]) & 0xC0) == 0x80) ++step;
            }
            step = std::min(step, srcLeft);
            src += step;
            srcLeft -= step;
            std::string_view r(replacement);
            if (out.size() - used < r.size()) out.resize(out.size() * 2 + r.size());
            out.replace(used, r.size(), r);
            used += r.size();
        }
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv_close(cd);
    out.resize(used);
    return out;
}

}  // namespace

std::string Cp936ToUtf8(std::string_view cp936) {
    return convert("UTF-8", "CP936", cp936, "\xEF\xBF\xBD", 1);
}

std::string Utf8ToCp936(std::string_view utf8) { return convert("CP936", "UTF-8", utf8, "?", 0); }

}  // namespace kx::win
