#include "api/source.h"

#include "api/pexels.h"
#include "api/pixabay.h"
#include "api/unsplash.h"
#include "support/utf8.h"

#include <cstdio>
#include <iterator>

namespace glintridge {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// What the core knows of each service, in the order of ApiSource.
struct SourceInfo {
    const char* id;
    const char* display_name;
    const char* license;
    Endpoint Endpoints::*endpoint;
    ServiceRules rules;
    SearchResult (*search)(HttpAgent& agent, const Endpoint& endpoint, const std::string& key,
                           const std::string& query, std::uint32_t page,
                           const SearchOptions& options);
};

constexpr SourceInfo kSources[] = {
    {"pixabay", "Pixabay", "Pixabay Content License", &Endpoints::pixabay,
     {"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset", ResetRule::SecondsLeft,
      429, nullptr, 400, "Invalid or missing API key"},
     search_pixabay},
    {"pexels", "Pexels", "Pexels License", &Endpoints::pexels,
     {"X-Ratelimit-Limit", "X-Ratelimit-Remaining", "X-Ratelimit-Reset", ResetRule::UnixTime, 429,
      nullptr, 401, nullptr},
     search_pexels},
    {"unsplash", "Unsplash", "Unsplash License", &Endpoints::unsplash,
     {"X-Ratelimit-Limit", "X-Ratelimit-Remaining", nullptr, ResetRule::HourAfterFirstRequest, 403,
      "Rate Limit Exceeded", 401, nullptr},
     search_unsplash},
};
static_assert(std::size(kSources) == kAllSources.size());

const SourceInfo& info(ApiSource source) {
    return kSources[static_cast<std::size_t>(source)];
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

std::optional<ApiSource> source_from_id(std::string_view id) {
    for (const ApiSource source : kAllSources) {
        if (id == source_id(source)) {
            return source;
        }
    }
    return std::nullopt;
}

const ServiceRules& source_rules(ApiSource source) {
    return info(source).rules;
}

const Endpoint& source_endpoint(const Endpoints& endpoints, ApiSource source) {
    return endpoints.*info(source).endpoint;
}

std::string encode_query(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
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
    return std::string(orientation);
}

std::string trim_key(std::string_view key) {
    return std::string(trim_white_space(key));
}

std::string service_url(const Endpoint& endpoint, std::string_view path, std::string_view query) {
    std::string url = "https://" + endpoint.host;
    if (endpoint.port != 443) {
        url += ':' + std::to_string(endpoint.port);
    }
    url += path;
    url += '?';
    url += query;
    return url;
}

SearchBody fetch_search_body(HttpAgent& agent, ApiSource source, const std::string& url,
                             const std::vector<HttpHeader>& headers, const std::string& key) {
    const std::string encoded_key = encode_query(key);
    HttpResult result = agent.get(url, headers, kMaxSearchBody, encoded_key);
    if (auto* body = std::get_if<std::string>(&result)) {
        std::string text = to_valid_utf8(*body);
        mask_secret(text, encoded_key);
        mask_secret(text, key);
        return SearchBody{std::move(text), {}};
    }
    auto& failure = std::get<HttpFailure>(result);
    mask_secret(failure.description, key);
    const bool read_failed =
        failure.kind == HttpFailureKind::Read || failure.kind == HttpFailureKind::TooLarge;
    const char* what = read_failed ? " 응답 읽기 실패: " : " 요청 실패: ";
    return SearchBody{{}, source_display_name(source) + std::string(what) + failure.description};
}

std::uint32_t pages_for(std::uint32_t count, std::uint32_t per_page) {
    return static_cast<std::uint32_t>((std::uint64_t{count} + per_page - 1) / per_page);
}

SearchResult search_source(ApiSource source, HttpAgent& agent, const Endpoints& endpoints,
                           const std::string& key, const std::string& query, std::uint32_t page,
                           const SearchOptions& options) {
    return info(source).search(agent, source_endpoint(endpoints, source), key, query, page, options);
}

}  // namespace glintridge
