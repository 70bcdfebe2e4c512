#include "api/source.h"

#include "api/pexels.h"
#include "api/pixabay.h"
#include "api/unsplash.h"
#include "support/unicode_text.h"

#include <cstdio>

namespace glintridge {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
// On 0, `bad` is the length of the maximal ill-formed prefix to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view bytes, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    bad = 1;
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // No overlong forms, no surrogates.
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        // No overlong forms, nothing past U+10FFFF.
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= bytes.size()) {
            return 0;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            return 0;
        }
        bad = i + 1;
    }
    return need + 1;
}

}  // namespace

const char* source_id(ApiSource source) {
    switch (source) {
        case ApiSource::Pixabay:
            return "pixabay";
        case ApiSource::Pexels:
            return "pexels";
        case ApiSource::Unsplash:
            return "unsplash";
    }
    return "";
}

const char* source_display_name(ApiSource source) {
    switch (source) {
        case ApiSource::Pixabay:
            return "Pixabay";
        case ApiSource::Pexels:
            return "Pexels";
        case ApiSource::Unsplash:
            return "Unsplash";
    }
    return "";
}

std::optional<ApiSource> source_from_id(std::string_view id) {
    for (const ApiSource source : kAllSources) {
        if (id == source_id(source)) {
            return source;
        }
    }
    return std::nullopt;
}

const Endpoint& source_endpoint(const Endpoints& endpoints, ApiSource source) {
    switch (source) {
        case ApiSource::Pexels:
            return endpoints.pexels;
        case ApiSource::Unsplash:
            return endpoints.unsplash;
        case ApiSource::Pixabay:
            break;
    }
    return endpoints.pixabay;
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

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Well-formed runs are copied whole; answers are ASCII almost throughout.
    std::size_t run = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t bad = 1;
        const std::size_t n = utf8_sequence(bytes.substr(at), bad);
        if (n > 0) {
            at += n;
            continue;
        }
        out.append(bytes.substr(run, at - run));
        out += kReplacement;
        at += bad;
        run = at;
    }
    out.append(bytes.substr(run));
    return out;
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
    const Endpoint& endpoint = source_endpoint(endpoints, source);
    switch (source) {
        case ApiSource::Pexels:
            return search_pexels(agent, endpoint, key, query, page, options);
        case ApiSource::Unsplash:
            return search_unsplash(agent, endpoint, key, query, page, options);
        case ApiSource::Pixabay:
            break;
    }
    return search_pixabay(agent, endpoint, key, query, page, options);
}

}  // namespace glintridge
