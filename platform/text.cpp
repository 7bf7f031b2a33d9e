// Kestro's "ANSI" text is code page 936; Qt wants UTF-8.
#include <iconv.h>

#include <cerrno>
#include <string>
#include <utility>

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

bool Utf8ToCp936Exact(std::string_view utf8, std::string& cp936) {
    // What comes back unchanged had a place in the code page: a '?' of the
    // name itself does, a character made '?' does not.
    std::string converted = Utf8ToCp936(utf8);
    if (Cp936ToUtf8(converted) != utf8) return false;
    cp936 = std::move(converted);
    return true;
}

std::string Cp936Shown(std::string_view utf8) {
    auto hex = [](unsigned long v, int digits) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string h(size_t(digits), '0');
        for (int i = digits - 1; i >= 0; --i, v >>= 4) h[size_t(i)] = kDigits[v & 0xF];
        return h;
    };
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool whole = n > 0 && i + n <= utf8.size();
        for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            out += "<0x" + hex(lead, 2) + ">";
            ++i;
            continue;
        }
        std::string_view character = utf8.substr(i, n);
        std::string converted;
        if (Utf8ToCp936Exact(character, converted)) {
            out += converted;
        } else {
            unsigned long code = n == 1 ? lead : lead & (0xFF >> (n + 1));
            for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            out += "<U+" + hex(code, code > 0xFFFF ? 6 : 4) + ">";
        }
        i += n;
    }
    return out;
}

}  // namespace kx::win
