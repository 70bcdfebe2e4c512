#pragma once

#include <string>
#include <string_view>

namespace glintridge {

// Small Unicode helpers for user texts (pasted keys, keywords, search filters). Text is UTF-8;
// bytes that are not valid UTF-8 are kept as they are and never match a white-space or letter.

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);

// `text` without the leading and trailing characters of Unicode's White_Space property (the
// no-break and ideographic spaces included, which pasting from web pages and Korean input
// methods brings along).
std::string_view trim_white_space(std::string_view text);

// Unicode's simple lower-case mapping applied to every character ("ÄB" -> "äb", "ＡＢ" -> "ａｂ").
std::string to_lower(std::string_view text);

// Whether `part` occurs in `text` once both are lower-cased; an empty `part` occurs everywhere.
bool contains_ignoring_case(std::string_view text, std::string_view part);

}  // namespace glintridge
