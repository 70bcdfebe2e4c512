#pragma once

#include "api/http_agent.h"
#include "api/source.h"

#include <cstdint>
#include <string>

namespace glintridge {

// One page of Pixabay search results for `query` (page numbers from 1) with the trimmed `key`,
// or the finished error message starting with "Pixabay".
SearchResult search_pixabay(HttpAgent& agent, const Endpoint& endpoint, const std::string& key,
                            const std::string& query, std::uint32_t page,
                            const SearchOptions& options);

// The photographer's page on Pixabay, built from the answer's `user` and `user_id` (the answer
// names no such address); empty when either is missing.
std::string pixabay_user_page(const std::string& user, const std::string& user_id);

// The start of an answer quoted in the parsing message: its first 200 bytes, cut back to the
// last whole UTF-8 character.
std::string pixabay_excerpt(const std::string& text);

// The page in the text of a Pixabay answer. Throws on malformed JSON, a missing required field or a
// value of the wrong type; search_pixabay turns that into its "파싱 실패" message.
SearchPage parse_pixabay_page(const std::string& text);

}  // namespace glintridge
