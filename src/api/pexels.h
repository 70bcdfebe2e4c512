#pragma once

#include "api/http_agent.h"
#include "api/source.h"

#include <cstdint>
#include <string>

namespace glintridge {

// One page of Pexels search results for `query` (page numbers from 1) with the trimmed `key`,
// or the finished error message starting with "Pexels".
SearchResult search_pexels(HttpAgent& agent, const Endpoint& endpoint, const std::string& key,
                           const std::string& query, std::uint32_t page,
                           const SearchOptions& options);

}  // namespace glintridge
