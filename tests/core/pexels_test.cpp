/*
 * Runs searches through search_source against a local test server and checks both ends: the
 * request that arrives and the page or error that comes back. The fixture wraps the call with the
 * server's address and key, and a test can script the body of an answer before it searches.
 * Without a script, the server answers from its own catalogue. The key travels in the
 * Authorization header here, so it must be absent from query strings and from later image
 * downloads.
 */
#include "api/pexels.h"

#include "search_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace glintridge {
namespace {

using standin::Reply;

class PexelsTest : public SearchTest {
  protected:
    // Uses the key the server accepts. Default options add no orientation to the query, as the
    // address in the refused-key test shows.
    SearchResult search(const std::string& query, std::uint32_t page = 1,
                        const SearchOptions& options = {}) {
        return search_source(ApiSource::Pexels, agent, server.endpoint(), server.keys()[ApiSource::Pexels], query, page, options);
    }

    // The answer has to be scripted before the search sends its request. The path must be the one
    // the search asks for, or the script would not apply.
    std::string error_for_body(const std::string& body) {
        server.script("/v1/search", Reply::with_body(body));
        return error_of(search("cat"));
    }
};

TEST_F(PexelsTest, SendsOnlyTheOrientationOfTheOptions) {
    // An orientation of "all" leaves the parameter out, horizontal and vertical are translated to
    // landscape and portrait, and other values pass through URL-encoded. The keyword "all" is an
    // ordinary search word and must still be sent. In "a&b" the ampersand becomes %26, so it
    // cannot start a new parameter.
    const struct {
        std::string query;
        std::uint32_t page;
        SearchOptions options;
        std::string expected;
    } rows[] = {
        {"cat", 1, options_of("all", "all", 0, 0), "query=cat&page=1&per_page=80"},
        {"cat", 2, options_of("photo", "horizontal", 0, 0),
         "query=cat&page=2&per_page=80&orientation=landscape"},
        {"고양이", 1, options_of("all", "vertical", 0, 0),
         "query=%EA%B3%A0%EC%96%91%EC%9D%B4&page=1&per_page=80&orientation=portrait"},
        // Image type and minimum sizes are not this service's business.
        {"living room", 4, options_of("vector", "all", 1920, 1080),
         "query=living+room&page=4&per_page=80"},
        {"all", 1, options_of("all", "squarish", 0, 0),
         "query=all&page=1&per_page=80&orientation=squarish"},
        {"a&b", 1, options_of("all", "land scape&x", 0, 0),
         "query=a%26b&page=1&per_page=80&orientation=land+scape%26x"},
    };
    for (const auto& row : rows) {
        // Forgets the requests of the previous row, so that the count of one and requests[0] below
        // belong to this row.
        server.clear_requests();
        const auto result = search(row.query, row.page, row.options);
        EXPECT_NE(page_of(result), nullptr) << row.query << ": " << error_of(result);
        const auto requests = server.requests();
        // Stops the test here if the count is wrong, since requests[0] would otherwise be read
        // from an empty list.
        ASSERT_EQ(requests.size(), 1u) << row.query;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/v1/search");
        EXPECT_EQ(requests[0].query, row.expected) << row.query;
        EXPECT_EQ(requests[0].header("Authorization"), server.keys()[ApiSource::Pexels]);
        EXPECT_EQ(requests[0].header("User-Agent"), "Lumenbrook/2.0");
    }
}

TEST_F(PexelsTest, MapsPhotosToHitsWhoseImagesComeWithoutTheKey) {
    const auto result = search("cat");
    const SearchPage* page = page_of(result);
    ASSERT_NE(page, nullptr) << error_of(result);
    EXPECT_EQ(page->total, 8000u);
    // A page asks for 80 results, so the first page must list the first 80 catalogue ids in the
    // same order.
    const auto ids = server.catalogue_ids("pexels", "cat", 0, 80);
    ASSERT_EQ(page->hits.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(page->hits[i].id, ids[i]);
    }
    const SearchHit& hit = page->hits[0];
    const std::string original =
        origin() + "/photos/" + ids[0] + "/pexels-photo-" + ids[0] + ".jpeg";
    EXPECT_EQ(hit.source, ApiSource::Pexels);
    EXPECT_EQ(hit.download_url, original);
    // The preview is the same photo with query parameters that ask for a smaller, compressed
    // rendering, while the download address has none.
    EXPECT_EQ(hit.preview_url, original + "?auto=compress&cs=tinysrgb&h=350");
    EXPECT_EQ(hit.description, "Sample photo of cat");
    // The hit is a photo whatever the answer says, as the service's entries carry no type field in
    // these tests.
    EXPECT_EQ(hit.image_type, "photo");
    EXPECT_EQ(hit.width, 4000u);
    EXPECT_EQ(hit.height, 6000u);

    server.clear_requests();
    // Fetches the image with the same agent that has just sent the key. No headers are passed, so
    // an Authorization header in the request could only have been carried over from the search.
    const auto image = agent.get(hit.download_url, {}, kMaxSearchBody);
    // std::get on the next line throws if the result holds an error instead of the body.
    ASSERT_TRUE(std::holds_alternative<std::string>(image));
    EXPECT_EQ(std::get<std::string>(image), server.image_bytes("pexels", ids[0]));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST_F(PexelsTest, ReadsEveryFieldAndDefaultsTheOptionalOnes) {
    // The first id is 2^64 - 1, which a double cannot hold exactly, so it has to be read as an
    // integer to come out digit for digit. The height 4294967295 is 2^32 - 1, the largest unsigned
    // 32-bit value. Fields that are not mapped, such as photographer and liked, are ignored.
    server.script("/v1/search", Reply::with_body(R"({"page":1,"photos":[
        {"id":18446744073709551615,"width":1,"height":2,"alt":"a","photographer":"p",
         "src":{"original":"o","large":"l","medium":"m","tiny":"t"},"liked":false},
        {"id":3,"width":0,"height":4294967295,"src":{}}],"total_results":9})"));
    const auto result = search("cat");
    const SearchPage* page = page_of(result);
    ASSERT_NE(page, nullptr) << error_of(result);
    EXPECT_EQ(page->total, 9u);
    ASSERT_EQ(page->hits.size(), 2u);
    const SearchHit& full = page->hits[0];
    EXPECT_EQ(full.id, "18446744073709551615");
    EXPECT_EQ(full.width, 1u);
    EXPECT_EQ(full.height, 2u);
    EXPECT_EQ(full.description, "a");
    EXPECT_EQ(full.download_url, "o");
    // The preview comes from src.medium, not from the large or tiny entry beside it.
    EXPECT_EQ(full.preview_url, "m");
    // A photo without alt and with an empty src is kept; its download fails later.
    const SearchHit& bare = page->hits[1];
    EXPECT_EQ(bare.id, "3");
    EXPECT_EQ(bare.height, 4294967295u);
    EXPECT_TRUE(bare.description.empty() && bare.download_url.empty() && bare.preview_url.empty());
    EXPECT_EQ(bare.image_type, "photo");
}

TEST_F(PexelsTest, AnswersWithoutPhotosAreEmptyPages) {
    const struct {
        const char* body;
        std::uint32_t total;
    } rows[] = {{"{}", 0}, {R"({"total_results":12})", 12}, {R"({"photos":[]})", 0}};
    // An absent photos list and an empty one are both success with no hits, and an absent total
    // counts as 0.
    for (const auto& row : rows) {
        server.script("/v1/search", Reply::with_body(row.body));
        const auto result = search("cat");
        ASSERT_NE(page_of(result), nullptr) << row.body << ": " << error_of(result);
        EXPECT_TRUE(page_of(result)->hits.empty());
        EXPECT_EQ(page_of(result)->total, row.total);
    }
    // Past the last match the service lists nothing but still reports the total.
    const auto past = search("cat", 101);
    ASSERT_NE(page_of(past), nullptr) << error_of(past);
    EXPECT_TRUE(page_of(past)->hits.empty());
    EXPECT_EQ(page_of(past)->total, 8000u);
}

TEST_F(PexelsTest, RefusesMissingRequiredFieldsAndWrongTypes) {
    // Shared by the rows that test some other field, so that a missing src does not cause the
    // error. Being a plain pointer, it needs a std::string on its left before + can join the
    // pieces.
    const char* const src = R"("src":{"original":"o"})";
    // A field left out and a field set to null are different errors: even the optional alt may be
    // absent but not null. An id of 1.0 is refused as a wrong type, while -3 is an integer out of
    // range and is reported as a wrong value. Each message gives the path to the bad field, with
    // "the response" standing for the top level.
    const struct {
        std::string body;
        const char* description;
    } rows[] = {
        {std::string(R"({"photos":[{"id":1,"height":2,)") + src + "}]}",
         "missing field `width` in photos[0]"},
        {std::string(R"({"photos":[{"width":1,"height":2,)") + src + "}]}",
         "missing field `id` in photos[0]"},
        {R"({"photos":[{"id":1,"width":1,"height":2}]})", "missing field `src` in photos[0]"},
        {R"({"photos":[{"id":1,"width":1,"height":2,"src":null}]})",
         "invalid type at photos[0].src: expected an object, found null"},
        {std::string(R"({"photos":[{"id":1,"width":1,"height":2,"alt":null,)") + src + "}]}",
         "invalid type at photos[0].alt: expected a string, found null"},
        {R"({"photos":[{"id":1,"width":1,"height":2,"src":{"large":7}}]})",
         "invalid type at photos[0].src.large: expected a string, found number 7"},
        {R"({"photos":[{"id":1,"width":1,"height":2,"src":{"medium":null}}]})",
         "invalid type at photos[0].src.medium: expected a string, found null"},
        {std::string(R"({"photos":[{"id":1.0,"width":1,"height":2,)") + src + "}]}",
         "invalid type at photos[0].id: expected an unsigned 64-bit integer, found number 1.0"},
        {R"({"total_results":-3})",
         "invalid value at total_results: -3 is not an unsigned 32-bit integer"},
        {R"({"photos":"none"})", "invalid type at photos: expected an array, found string"},
        {"null", "invalid type at the response: expected an object, found null"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(error_for_body(row.body), std::string("Pexels 파싱 실패: ") + row.description);
    }
    const std::string malformed = error_for_body(R"({"photos":[{"id":1,)");
    // rfind with position 0 can only match at the start, so this tests the prefix without
    // searching the rest. The parser's own wording after it is left open.
    EXPECT_EQ(malformed.rfind("Pexels 파싱 실패: parse error", 0), 0u) << malformed;
    // Unlike the Pixabay messages, a Pexels parse failure does not quote the answer it could not
    // read.
    EXPECT_EQ(malformed.find("응답"), std::string::npos) << malformed;
}

TEST_F(PexelsTest, ARefusedKeyIsARequestFailureWithTheStatus) {
    const auto result = search_source(ApiSource::Pexels, agent, server.endpoint(), "not-the-key", "cat", 1, {});
    // The address can appear in full because the key is sent in a header and is no part of it.
    EXPECT_EQ(error_of(result), "Pexels 요청 실패: 접근 거부 - HTTP status 401 (" + origin() +
                                    "/v1/search?query=cat&page=1&per_page=80)");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The key goes out exactly as given, and it is the server that refuses it.
    EXPECT_EQ(requests[0].header("Authorization"), "not-the-key");
}

}  // namespace
}  // namespace glintridge
