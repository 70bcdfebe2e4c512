/*
 * Turns the JSON text of one search answer into a SearchPage, one hit per entry of `results` in
 * the order received. Nothing is caught here, so a single entry without a required field discards
 * the whole page.
 */
#include "api/unsplash.h"

#include "api/json_fields.h"

namespace glintridge {

namespace jf = json_fields;
using jf::Need;

SearchPage parse_unsplash_page(const std::string& text) {
    // Must outlive the loop: `response`, `results` and each `photo` refer into this tree.
    const jf::json root = jf::parse(text);
    const jf::json& response = jf::object(root, "");
    SearchPage page;
    page.total = jf::u32(response, "total", "", Need::Optional);
    page.last_page = jf::count(response, "total_pages");
    const jf::json* results = jf::list(response, "results", "", Need::Optional);
    // Without a list the page has no hits but keeps the counts read above.
    if (results == nullptr) {
        return page;
    }
    page.hits.reserve(results->size());
    for (std::size_t i = 0; i < results->size(); ++i) {
        const std::string where = jf::path("", "results", i);
        const jf::json& photo = jf::object((*results)[i], where);
        SearchHit out;
        out.id = jf::text(photo, "id", where, Need::Required);
        out.source = ApiSource::Unsplash;
        out.width = jf::u32(photo, "width", where, Need::Required);
        out.height = jf::u32(photo, "height", where, Need::Required);
        const auto description = jf::nullable_text(photo, "description", where);
        const auto alt_description = jf::nullable_text(photo, "alt_description", where);
        // The alternative text wins when present, then the description, else the text is empty.
        out.description = alt_description.value_or(description.value_or(""));
        out.image_type = "photo";
        out.photographer = jf::credit_text(photo, "user", "name");
        // The link lies at user.links.html, one level deeper than the name, so `user` itself is
        // passed as the parent once it is known to be an object.
        if (const auto user = photo.find("user"); user != photo.end() && user->is_object()) {
            out.photographer_url = jf::credit_text(*user, "links", "html");
        }
        out.page_url = jf::credit_text(photo, "links", "html");
        out.tracking_url = jf::credit_text(photo, "links", "download_location");
        const jf::json& urls = *jf::child(photo, "urls", where, Need::Required);
        const std::string urls_where = jf::path(where, "urls");
        out.download_url = jf::text(urls, "full", urls_where, Need::Optional);
        out.preview_url = jf::text(urls, "small", urls_where, Need::Optional);
        page.hits.push_back(std::move(out));
    }
    return page;
}

}  // namespace glintridge
