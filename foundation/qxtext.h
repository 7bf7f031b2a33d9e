// Texts of the language file: code page 936 built from UTF-8 sources, and the
// one-line form of texts with line breaks.
#pragma once
#include <string>
#include <string_view>

// The text in code page 936; characters it lacks become '?'.
std::string QxUtf8ToCp936(std::string_view utf8);

// A line break (LF, CR LF or CR) becomes the two characters backslash and n,
// so a value stays on one line of the file. The inverse of QXMULTILANG::SetText.
std::string QxEscapeLineBreaks(std::string_view text);
// Backslash-n becomes a line feed, as QXMULTILANG::SetText does.
std::string QxUnescapeLineBreaks(std::string_view text);
