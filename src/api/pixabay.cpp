#include "api/pixabay.h"

#include "api/json_fields.h"
#include "support/utf8.h"

namespace glintridge {

namespace {

namespace jf = json_fields;
using jf::Need;

// How much of an unparsable answer the error message quotes.
constexpr std::size_t kExcerptBytes = 200;

}  // namespace

SearchPage parse_pixabay_page(const std::string& text) {
    const jf::json root = jf::parse(text);
    const jf::json& response = jf::object(root, "");
    SearchPage page;
    page.total = jf::u32(response, "total", "", Need::Optional);
    // `total` counts every match; `totalHits` is how many of them the service lets a query reach.
    if (const auto reachable = jf::count(response, "totalHits")) {
        page.last_page = pages_for(*reachable, kPixabayPerPage);
    }
    const jf::json* hits = jf::list(response, "hits", "", Need::Optional);
    if (hits == nullptr) {
        return page;
    }
    page.hits.reserve(hits->size());
    for (std::size_t i = 0; i < hits->size(); ++i) {
        const std::string where = jf::path("", "hits", i);
        const jf::json& hit = jf::object((*hits)[i], where);
        SearchHit out;
        out.id = std::to_string(jf::u64(hit, "id", where, Need::Required));
        out.source = ApiSource::Pixabay;
        out.preview_url = jf::text(hit, "previewURL", where, Need::Optional);
        out.download_url = jf::text(hit, "largeImageURL", where, Need::Optional);
        out.width = jf::u32(hit, "imageWidth", where, Need::Optional);
        out.height = jf::u32(hit, "imageHeight", where, Need::Optional);
        out.description = jf::text(hit, "tags", where, Need::Optional);
        out.image_type = jf::text(hit, "type", where, Need::Optional);
        out.photographer = jf::credit_text(hit, "user");
        out.photographer_url =
            pixabay_user_page(out.photographer, jf::credit_text(hit, "user_id"));
        out.page_url = jf::credit_text(hit, "pageURL");
        page.hits.push_back(std::move(out));
    }
    return page;
}

std::string pixabay_user_page(const std::string& user, const std::string& user_id) {
    if (user.empty() || user_id.empty()) {
        return {};
    }
    // A path segment, not a query: a space is %20 there, and encode_query writes it as "+"
    // (a real "+" it writes as %2B).
    std::string segment;
    for (const char c : encode_query(user + "-" + user_id)) {
        segment += c == '+' ? std::string("%20") : std::string(1, c);
    }
    return "https://pixabay.com/users/" + segment + "/";
}

std::string pixabay_excerpt(const std::string& text) {
    if (text.size() <= kExcerptBytes) {
        return text;
    }
    // Cut at the start of the character that byte 200 falls in.
    return text.substr(0, floor_char_boundary(text, kExcerptBytes));
}

}  // namespace glintridge
