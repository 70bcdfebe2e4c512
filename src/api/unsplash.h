#pragma once

#include "api/source.h"

#include <cstdint>
#include <string>

namespace glintridge {

// Results asked for in one page: the most the service serves.
inline constexpr std::uint32_t kUnsplashPerPage = 30;

// The page in the text of a Unsplash answer. Throws on malformed JSON, a missing required field or a
// value of the wrong type; search_source turns that into its "파싱 실패" message.
SearchPage parse_unsplash_page(const std::string& text);

}  // namespace glintridge
