#pragma once

#include "api/http_agent.h"
#include "api/per_source.h"
#include "api/quota.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace glintridge {

// "pixabay", "pexels", "unsplash": config.json's key names, file names, history keys, log tags.
const char* source_id(ApiSource source);
// "Pixabay", "Pexels", "Unsplash": search-phase log tags and the first word of client errors.
const char* source_display_name(ApiSource source);
std::optional<ApiSource> source_from_id(std::string_view id);
// "Pixabay Content License", "Pexels License", "Unsplash License": the credits file's column.
const char* source_license(ApiSource source);

// `url`, a link back to the service, as the service asks such links to be: with the program
// named as referrer (utm_source, utm_medium) where it asks for that, else unchanged.
std::string referral_link(ApiSource source, const std::string& url);

// Its limit headers, how its windows reset and how it refuses a request.
const ServiceRules& source_rules(ApiSource source);

// Where each service's API lives: the public hosts, or the loopback stand-in in tests.
using Endpoints = PerSource<Endpoint>;
Endpoints public_endpoints();

struct SearchOptions {
    std::string image_type = "all";   // "photo", "illustration", "vector" or "all"
    std::string orientation = "all";  // "all", "horizontal" or "vertical"
    std::uint32_t min_width = 0;      // 0: no minimum
    std::uint32_t min_height = 0;     // 0: no minimum
};

struct SearchHit {
    std::string id;
    ApiSource source = ApiSource::Pixabay;
    std::string preview_url;
    std::string download_url;
    std::string description;
    std::string image_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // For the credits file; empty when the answer did not say.
    std::string photographer;
    std::string photographer_url;
    std::string page_url;  // the image's own page on the service
    // Where the service asks to be told that the image was downloaded (Unsplash's
    // download_location); empty when it asks for nothing.
    std::string tracking_url;
};

struct SearchPage {
    std::vector<SearchHit> hits;
    std::uint32_t total = 0;
    // The last page the service serves for the query, from the count it reported (Pixabay's
    // totalHits, Pexels' total_results, Unsplash's total_pages); nothing when it reported none.
    // A page past it is never asked for.
    std::optional<std::uint32_t> last_page;
};

// A page of results, or the finished error message (it starts with the display name).
using SearchResult = std::variant<SearchPage, std::string>;

// Largest search answer read, in bytes; one byte more fails the read.
inline constexpr std::size_t kMaxSearchBody = 10485760;

// Percent-encodes a query's UTF-8 bytes: letters, digits and "-._~" stay, a space becomes "+",
// every other byte becomes "%XX" with upper-case hex digits.
std::string encode_query(std::string_view text);

// The orientation parameter for Pexels and Unsplash: none for "all", "landscape" for
// "horizontal", "portrait" for "vertical", any other text unchanged.
std::optional<std::string> map_orientation(std::string_view orientation);

// A key without the white space around it (Unicode's White_Space, as the settings page trims
// keys); an empty result means the service is not searched.
std::string trim_key(std::string_view key);

// "https://host[:port]/path?query"; the port is left out when it is 443.
std::string service_url(const Endpoint& endpoint, std::string_view path, std::string_view query);

// What one search request brought back. On success `text` holds the body made valid UTF-8;
// on failure `error` holds the finished "요청 실패" or "응답 읽기 실패" message of the
// service, and a refusal its status and the start of its body. The key is masked, as sent and
// as encoded in an address, in the failure description and in the body, so neither a parser's
// description nor an excerpt of an answer that echoes it can show it, not even in part.
struct SearchBody {
    std::string text;
    std::string error;   // empty on success
    std::string reason;  // the failure's Korean name, when it has one
    long status = 0;     // the HTTP status of a refusal, else 0
    std::string refusal_body;
    ResponseHeaders headers;  // of the answer, a refusal's too: the service's limit headers
};
SearchBody fetch_search_body(HttpAgent& agent, ApiSource source, const std::string& url,
                             const std::vector<HttpHeader>& headers, const std::string& key);

// Pages needed for `count` results at `per_page` a page (rounded up).
std::uint32_t pages_for(std::uint32_t count, std::uint32_t per_page);

// One search request as the service takes it: the address, the key's header if the service
// takes it in one, and the search's own parameters without the key.
struct SearchRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    std::string query;
};
SearchRequest search_request(ApiSource source, const Endpoint& endpoint, const std::string& key,
                             const std::string& query, std::uint32_t page,
                             const SearchOptions& options);

// The page in a search answer's text, or the service's "파싱 실패" message.
SearchResult parse_search(ApiSource source, const std::string& text);

// The headers that carry `key` to its service: none for a service that takes it in the query.
std::vector<HttpHeader> key_headers(ApiSource source, const std::string& key);

// Whether `url` is an HTTPS address on the service's own host and port, the only place its key
// may be sent.
bool on_service_host(const Endpoint& endpoint, std::string_view url);

// Searches one service: one request, page numbers from 1. `key` is already trimmed. A failure
// is the finished message, starting with the service's display name.
SearchResult search_source(ApiSource source, HttpAgent& agent, const Endpoint& endpoint,
                           const std::string& key, const std::string& query, std::uint32_t page,
                           const SearchOptions& options);

}  // namespace glintridge
