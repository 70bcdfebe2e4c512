/*
 * Builds, sends and reads one search for each service, with the differences between services held
 * as rows of one constant table. A search goes through search_request, fetch_search_body and
 * parse_search; search_source chains the three for a caller that needs only the page or a message.
 * Failures travel as text: a failed request fills SearchBody::error, and a parser's exception
 * becomes a message. The key is masked in an answer's text before that text is parsed or quoted.
 * No function here keeps state between calls.
 */
#include "api/source.h"

#include "api/pexels.h"
#include "api/pixabay.h"
#include "api/unsplash.h"
#include "support/app_info.h"
#include "support/utf8.h"

#include <cstdio>
#include <iterator>

namespace glintridge {

namespace {

// Explicit ranges keep the test independent of the locale, which std::isalnum would not be. Bytes
// of multi-byte UTF-8 characters fall outside them and get encoded.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// How a service takes the key: as a query parameter, or in a header with a prefix.
struct KeyPlacement {
    const char* query_param;  // nullptr: sent in the header
    const char* header;
    const char* header_prefix;
};

// Which of the search options a service's query carries.
enum class Filters {
    All,             // image_type, orientation as chosen, min_width, min_height
    OrientationOnly  // orientation as the service names it (map_orientation)
};

// Everything the core knows of one service: one row each, in the order of ApiSource.
struct SourceInfo {
    const char* id;
    const char* display_name;
    const char* license;
    const char* host;
    const char* path;
    const char* query_param;  // the search words' parameter
    std::uint32_t per_page;
    // Appended as it stands, so a value that is not empty must bring its own leading "&" and be
    // encoded already.
    const char* fixed_params;  // sent with every search, after per_page
    KeyPlacement key;
    Filters filters;
    ServiceRules rules;
    // Reports a bad answer by throwing; parse_search is where that is caught.
    SearchPage (*parse)(const std::string& text);
    bool quote_unparsable_answer;  // the parsing message ends with the start of the answer
    bool referral_links;           // links back to it name the program as their referrer
};

// info() indexes this by the enum's value, so a row's position decides which service it describes.
// The `rules` values are positional too and must follow the field order of ServiceRules.
constexpr SourceInfo kSources[] = {
    {.id = "pixabay",
     .display_name = "Pixabay",
     .license = "Pixabay Content License",
     .host = "pixabay.com",
     .path = "/api/",
     .query_param = "q",
     .per_page = kPixabayPerPage,
     .fixed_params = "&safesearch=true",
     .key = {.query_param = "key", .header = nullptr, .header_prefix = nullptr},
     .filters = Filters::All,
     .rules = {"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset",
               ResetRule::SecondsLeft, 429, nullptr, 400, "Invalid or missing API key"},
     .parse = parse_pixabay_page,
     .quote_unparsable_answer = true,
     .referral_links = false},
    {.id = "pexels",
     .display_name = "Pexels",
     .license = "Pexels License",
     .host = "api.pexels.com",
     .path = "/v1/search",
     .query_param = "query",
     .per_page = kPexelsPerPage,
     .fixed_params = "",
     .key = {.query_param = nullptr, .header = "Authorization", .header_prefix = ""},
     .filters = Filters::OrientationOnly,
     .rules = {"X-Ratelimit-Limit", "X-Ratelimit-Remaining", "X-Ratelimit-Reset",
               ResetRule::UnixTime, 429, nullptr, 401, nullptr},
     .parse = parse_pexels_page,
     .quote_unparsable_answer = false,
     .referral_links = false},
    {.id = "unsplash",
     .display_name = "Unsplash",
     .license = "Unsplash License",
     .host = "api.unsplash.com",
     .path = "/search/photos",
     .query_param = "query",
     .per_page = kUnsplashPerPage,
     .fixed_params = "",
     .key = {.query_param = nullptr, .header = "Authorization", .header_prefix = "Client-ID "},
     .filters = Filters::OrientationOnly,
     .rules = {"X-Ratelimit-Limit", "X-Ratelimit-Remaining", nullptr,
               ResetRule::HourAfterFirstRequest, 403, "Rate Limit Exceeded", 401, nullptr},
     .parse = parse_unsplash_page,
     .quote_unparsable_answer = false,
     .referral_links = true},
};
// Checks only the number of rows. Two swapped rows would still compile and send one service's key
// to the other's host.
static_assert(std::size(kSources) == kAllSources.size());

const SourceInfo& info(ApiSource source) {
    return kSources[static_cast<std::size_t>(source)];
}

// The search's parameters in the order the service documents them. Settings come from a file
// the user may edit by hand: encoding keeps an odd value from adding parameters and leaves the
// listed values as they are.
std::string search_query(const SourceInfo& row, const std::string& query, std::uint32_t page,
                         const SearchOptions& options) {
    // For Pixabay, the words "red fox" on page 2 give
    // "q=red+fox&page=2&per_page=200&safesearch=true", before any filters.
    std::string q = std::string(row.query_param) + "=" + encode_query(query) +
                    "&page=" + std::to_string(page) + "&per_page=" + std::to_string(row.per_page) +
                    row.fixed_params;
    switch (row.filters) {
        case Filters::All:
            // "all" and 0 mean no filter, and the parameter is then left out altogether.
            if (options.image_type != "all") {
                q += "&image_type=" + encode_query(options.image_type);
            }
            if (options.orientation != "all") {
                q += "&orientation=" + encode_query(options.orientation);
            }
            if (options.min_width != 0) {
                q += "&min_width=" + std::to_string(options.min_width);
            }
            if (options.min_height != 0) {
                q += "&min_height=" + std::to_string(options.min_height);
            }
            break;
        // The image type and the minimum sizes are not sent to these services, so their results
        // may not match those settings.
        case Filters::OrientationOnly:
            if (const auto orientation = map_orientation(options.orientation)) {
                q += "&orientation=" + encode_query(*orientation);
            }
            break;
    }
    return q;
}

}  // namespace

const char* source_id(ApiSource source) {
    return info(source).id;
}

const char* source_display_name(ApiSource source) {
    return info(source).display_name;
}

const char* source_license(ApiSource source) {
    return info(source).license;
}

// The match is exact, including case; an unknown or empty id gives nothing.
std::optional<ApiSource> source_from_id(std::string_view id) {
    for (const ApiSource source : kAllSources) {
        if (id == source_id(source)) {
            return source;
        }
    }
    return std::nullopt;
}

// The reference points into the constant table, so it stays valid for the whole program.
const ServiceRules& source_rules(ApiSource source) {
    return info(source).rules;
}

std::string referral_link(ApiSource source, const std::string& url) {
    if (!info(source).referral_links || url.empty()) {
        return url;
    }
    // A link that already has a query is extended with "&", because a second "?" would become part
    // of its last value.
    const char joint = url.find('?') == std::string::npos ? '?' : '&';
    return url + joint + "utm_source=" + encode_query(APP_NAME) + "&utm_medium=referral";
}

Endpoints public_endpoints() {
    Endpoints endpoints;
    for (const ApiSource source : kAllSources) {
        // Only the host is set; the port keeps the default of Endpoint.
        endpoints[source] = Endpoint{info(source).host};
    }
    return endpoints;
}

SearchRequest search_request(ApiSource source, const Endpoint& endpoint, const std::string& key,
                             const std::string& query, std::uint32_t page,
                             const SearchOptions& options) {
    const SourceInfo& row = info(source);
    SearchRequest request;
    // Holds the search parameters without the key, even for a service whose URL carries it.
    request.query = search_query(row, query, page, options);
    if (row.key.query_param != nullptr) {
        // Real keys need no encoding; an odd character in a pasted key must not add parameters.
        request.url = service_url(
            endpoint, row.path,
            std::string(row.key.query_param) + "=" + encode_query(key) + "&" + request.query);
    } else {
        request.url = service_url(endpoint, row.path, request.query);
        request.headers = key_headers(source, key);
    }
    return request;
}

// Empty for a service that takes the key in its URL. Otherwise the key goes out unencoded after
// the prefix: bare for Pexels, after "Client-ID " for Unsplash. A row that names a header must
// also give a prefix, if only "", since nullptr cannot be joined to a string.
std::vector<HttpHeader> key_headers(ApiSource source, const std::string& key) {
    const KeyPlacement& placement = info(source).key;
    if (placement.header == nullptr) {
        return {};
    }
    return {{placement.header, placement.header_prefix + key}};
}

bool on_service_host(const Endpoint& endpoint, std::string_view url) {
    // service_url ends the origin with the path's "/"; anything else after the host (a port,
    // "@", ".evil") is another place.
    const std::string origin = service_url(endpoint, "/", "");
    // With an empty query the built URL ends in "/?"; dropping the last character leaves the
    // origin with its closing "/". That slash must be matched too, or a longer host that merely
    // begins with this one would pass. The comparison is case-sensitive.
    return url.starts_with(std::string_view(origin).substr(0, origin.size() - 1));
}

std::string encode_query(std::string_view text) {
    std::string out;
    // Each input byte becomes at most three characters, so the string does not grow again.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would widen to FFFFFFC3 and be cut to "%FF" in
        // the buffer. As unsigned it gives "%C3", so "é" becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            // Room for "%", two hex digits and the terminating zero.
            char triplet[4];
            std::snprintf(triplet, sizeof triplet, "%%%02X", static_cast<unsigned>(c));
            out += triplet;
        }
    }
    return out;
}

std::optional<std::string> map_orientation(std::string_view orientation) {
    if (orientation == "all") {
        return std::nullopt;
    }
    if (orientation == "horizontal") {
        return "landscape";
    }
    if (orientation == "vertical") {
        return "portrait";
    }
    // Other values pass through unchanged, for instance "square"; search_query encodes the result.
    return std::string(orientation);
}

std::string trim_key(std::string_view key) {
    return std::string(trim_white_space(key));
}

std::string service_url(const Endpoint& endpoint, std::string_view path, std::string_view query) {
    std::string url = "https://" + endpoint.host;
    // 443 is the default port of https and is left out, so the usual URLs carry no port.
    if (endpoint.port != 443) {
        url += ':' + std::to_string(endpoint.port);
    }
    url += path;
    // Written even when the query is empty; on_service_host relies on this when it cuts the last
    // character.
    url += '?';
    url += query;
    return url;
}

SearchBody fetch_search_body(HttpAgent& agent, ApiSource source, const std::string& url,
                             const std::vector<HttpHeader>& headers, const std::string& key) {
    const std::string encoded_key = encode_query(key);
    SearchBody out;
    HttpResult result = agent.get(url, headers, kMaxSearchBody, encoded_key, &out.headers);
    if (auto* body = std::get_if<std::string>(&result)) {
        out.text = to_valid_utf8(*body);
        // An answer can repeat the key as it stood in the URL or as plain text, and the two differ
        // once the key holds a character that needs encoding. Both forms are masked.
        mask_secret(out.text, encoded_key);
        mask_secret(out.text, key);
        return out;
    }
    auto& failure = std::get<HttpFailure>(result);
    mask_secret(failure.description, key);
    // These two kinds concern reading the answer; all others, a failing status included, are
    // reported as a failed request.
    const bool read_failed =
        failure.kind == HttpFailureKind::Read || failure.kind == HttpFailureKind::TooLarge;
    const char* what = read_failed ? " 응답 읽기 실패: " : " 요청 실패: ";
    // Starts with the service's name, so it is never empty after a failure. Callers tell success
    // from failure by that alone.
    out.error = source_display_name(source) + std::string(what) + failure.description;
    out.reason = std::move(failure.reason);
    // Only an answer that came with a failing status has these. They are what classify_refusal
    // needs to tell a spent limit from a refused key.
    if (failure.kind == HttpFailureKind::Status) {
        out.status = failure.status;
        out.refusal_body = std::move(failure.body);
        mask_secret(out.refusal_body, key);
    }
    return out;
}

std::uint32_t pages_for(std::uint32_t count, std::uint32_t per_page) {
    // Rounds up: 400 results at 200 a page give 2 pages, 401 give 3, and 0 give 0. The sum is
    // taken in 64 bits because a count near the 32-bit maximum would wrap. per_page must not be 0.
    return static_cast<std::uint32_t>((std::uint64_t{count} + per_page - 1) / per_page);
}

SearchResult parse_search(ApiSource source, const std::string& text) {
    const SourceInfo& row = info(source);
    try {
        return row.parse(text);
    } catch (const std::exception& e) {
        std::string message = row.display_name + std::string(" 파싱 실패: ") + e.what();
        if (row.quote_unparsable_answer) {
            message += " | 응답: " + pixabay_excerpt(text);
        }
        return message;
    }
}

// The result is a page or a message and nothing more: the answer's headers, status and refusal
// body are dropped. A caller that keeps a Quota needs the SearchBody from fetch_search_body
// instead.
SearchResult search_source(ApiSource source, HttpAgent& agent, const Endpoint& endpoint,
                           const std::string& key, const std::string& query, std::uint32_t page,
                           const SearchOptions& options) {
    const SearchRequest request = search_request(source, endpoint, key, query, page, options);
    SearchBody body = fetch_search_body(agent, source, request.url, request.headers, key);
    if (!body.error.empty()) {
        // `error` is a member, not a local variable, so without std::move it would be copied into
        // the result.
        return std::move(body.error);
    }
    return parse_search(source, body.text);
}

}  // namespace glintridge
