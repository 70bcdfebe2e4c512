#pragma once

#include "api/source.h"

#include <cstdint>
#include <string>

namespace glintridge {

// Results asked for in one page: the most the service serves.
inline constexpr std::uint32_t kPixabayPerPage = 200;

// The photographer's page on Pixabay, built from the answer's `user` and `user_id` (the answer
// names no such address); empty when either is missing.
std::string pixabay_user_page(const std::string& user, const std::string& user_id);

// The start of an answer quoted in the parsing message: its first 200 bytes, cut back to the
// last whole UTF-8 character.
std::string pixabay_excerpt(const std::string& text);

// The page in the text of a Pixabay answer. Throws on malformed JSON, a missing required field or a
// value of the wrong type; search_source turns that into its "파싱 실패" message.
SearchPage parse_pixabay_page(const std::string& text);

}  // namespace glintridge
