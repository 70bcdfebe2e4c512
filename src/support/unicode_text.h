#pragma once

#include <string>
#include <string_view>

namespace glintridge {

// Case-insensitive matching for user texts (search filters). Text is UTF-8 (support/utf8.h);
// bytes that are not valid UTF-8 are kept as they are and never match a letter.

// Unicode's simple lower-case mapping applied to every character ("ÄB" -> "äb", "ＡＢ" -> "ａｂ").
std::string to_lower(std::string_view text);

// Whether `part` occurs in `text` once both are lower-cased; an empty `part` occurs everywhere.
bool contains_ignoring_case(std::string_view text, std::string_view part);

}  // namespace glintridge
