// JSON string values for the tools' one-line reports.
#pragma once
#include <cstdio>
#include <string>

namespace kx::tools {

// The text escaped for use between JSON quotes; line ends and tabs by their
// short escapes, other control bytes as \u00XX.
inline std::string JsonEscape(const std::string& utf8) {
    std::string out;
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

// The text as a quoted JSON string.
inline std::string JsonString(const std::string& utf8) { return "\"" + JsonEscape(utf8) + "\""; }

}  // namespace kx::tools
