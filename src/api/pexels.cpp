/*
 * Turns the text of one Pexels answer into a SearchPage: the root object gives the totals, then
 * each entry of `photos` becomes one SearchHit, in the answer's order. Fields are read through
 * json_fields, whose exceptions pass straight through, so one bad photo loses the whole page.
 * parse_search calls this through the service's table row and makes the message.
 */
#include "api/pexels.h"

#include "api/json_fields.h"

namespace glintridge {

namespace jf = json_fields;
using jf::Need;

SearchPage parse_pexels_page(const std::string& text) {
    const jf::json root = jf::parse(text);
    const jf::json& response = jf::object(root, "");
    SearchPage page;
    page.total = jf::u32(response, "total_results", "", Need::Optional);
    // A wrong type has already thrown above, so this second read only tells an absent total from a
    // real 0: absent leaves last_page as constructed.
    if (const auto matches = jf::count(response, "total_results")) {
        page.last_page = pages_for(*matches, kPexelsPerPage);
    }
    const jf::json* photos = jf::list(response, "photos", "", Need::Optional);
    if (photos == nullptr) {
        return page;
    }
    page.hits.reserve(photos->size());
    for (std::size_t i = 0; i < photos->size(); ++i) {
        const std::string where = jf::path("", "photos", i);
        const jf::json& photo = jf::object((*photos)[i], where);
        SearchHit out;
        out.id = std::to_string(jf::u64(photo, "id", where, Need::Required));
        out.source = ApiSource::Pexels;
        out.width = jf::u32(photo, "width", where, Need::Required);
        out.height = jf::u32(photo, "height", where, Need::Required);
        out.description = jf::text(photo, "alt", where, Need::Optional);
        out.image_type = "photo";
        out.photographer = jf::credit_text(photo, "photographer");
        out.photographer_url = jf::credit_text(photo, "photographer_url");
        out.page_url = jf::credit_text(photo, "url");
        // Required throws on a missing `src`, so the pointer is never null here.
        const jf::json& src = *jf::child(photo, "src", where, Need::Required);
        const std::string src_where = jf::path(where, "src");
        out.download_url = jf::text(src, "original", src_where, Need::Optional);
        // Not used, but a wrong type here still means the answer is not what we expect.
        jf::text(src, "large", src_where, Need::Optional);
        out.preview_url = jf::text(src, "medium", src_where, Need::Optional);
        page.hits.push_back(std::move(out));
    }
    return page;
}

}  // namespace glintridge
