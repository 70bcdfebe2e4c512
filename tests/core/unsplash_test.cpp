#include "api/unsplash.h"

#include "search_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace glintridge {
namespace {

using standin::Reply;

// Narrows the shared search fixture to one source, so the tests below vary just the query, the
// page, the options or the scripted answer.
class UnsplashTest : public SearchTest {
  protected:
    SearchResult search(const std::string& query, std::uint32_t page = 1,
                        const SearchOptions& options = {}) {
        return search_source(ApiSource::Unsplash, agent, server.endpoint(), server.keys()[ApiSource::Unsplash], query, page,
                               options);
    }

    // The body must be scripted before the search, because the reply has to be in place when the
    // request arrives. An answer read without error would show up as a mismatch with the expected
    // message.
    std::string error_for_body(const std::string& body) {
        server.script("/search/photos", Reply::with_body(body));
        return error_of(search("cat"));
    }

    // The one hit of an answer listing `photo`.
    SearchHit only_hit(const std::string& photo) {
        server.script("/search/photos",
                      Reply::with_body(R"({"total":1,"total_pages":1,"results":[)" + photo + "]}"));
        const auto result = search("cat");
        const SearchPage* page = page_of(result);
        // gtest's ASSERT macros need a function returning void, so this one reports the failure by
        // hand and returns an empty hit. That keeps hits[0] from being read on an error or an
        // empty page, and lets the caller's loop go on to its next row.
        if (page == nullptr || page->hits.size() != 1) {
            ADD_FAILURE() << photo << ": " << error_of(result);
            return {};
        }
        return page->hits[0];
    }
};

// Of the options, just the orientation may reach the query, in the service's own words: vertical
// becomes portrait, horizontal becomes landscape, squarish stays, and all leaves the parameter
// out. The vector row with 1920 and 1080 shows that the type and the sizes leave no trace. The
// last row searches for the word "all", which must be sent as text although the same word means no
// filter among the options.
TEST_F(UnsplashTest, SendsOnlyTheOrientationOfTheOptions) {
    const struct {
        std::string query;
        std::uint32_t page;
        SearchOptions options;
        std::string expected;
    } rows[] = {
        {"cat", 1, options_of("all", "all", 0, 0), "query=cat&page=1&per_page=30"},
        {"cat", 3, options_of("photo", "vertical", 0, 0),
         "query=cat&page=3&per_page=30&orientation=portrait"},
        {"고양이", 1, options_of("all", "horizontal", 0, 0),
         "query=%EA%B3%A0%EC%96%91%EC%9D%B4&page=1&per_page=30&orientation=landscape"},
        {"living room", 2, options_of("vector", "all", 1920, 1080),
         "query=living+room&page=2&per_page=30"},
        {"all", 1, options_of("illustration", "squarish", 0, 0),
         "query=all&page=1&per_page=30&orientation=squarish"},
    };
    for (const auto& row : rows) {
        // Without this the second row would find two recorded requests and fail the count below.
        server.clear_requests();
        const auto result = search(row.query, row.page, row.options);
        EXPECT_NE(page_of(result), nullptr) << row.query << ": " << error_of(result);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << row.query;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/search/photos");
        EXPECT_EQ(requests[0].query, row.expected) << row.query;
        EXPECT_EQ(requests[0].header("Authorization"), "Client-ID " + server.keys()[ApiSource::Unsplash]);
        EXPECT_EQ(requests[0].header("User-Agent"), "Lumenbrook/2.0");
    }
}

TEST_F(UnsplashTest, MapsResultsToHitsWhoseImagesComeWithoutTheKey) {
    const auto result = search("cat");
    const SearchPage* page = page_of(result);
    ASSERT_NE(page, nullptr) << error_of(result);
    EXPECT_EQ(page->total, 133u);
    // The expected ids are the first 30 of the catalogue, one full page of the 133 matches, and
    // the hits must keep their order.
    const auto ids = server.catalogue_ids("unsplash", "cat", 0, 30);
    ASSERT_EQ(page->hits.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(page->hits[i].id, ids[i]);
        EXPECT_EQ(page->hits[i].source, ApiSource::Unsplash);
        EXPECT_EQ(page->hits[i].image_type, "photo");
        EXPECT_EQ(page->hits[i].width, 5472u);
        EXPECT_EQ(page->hits[i].height, 3648u);
    }
    // The stand-in gives both descriptions, then a null description, then a null alt.
    EXPECT_EQ(page->hits[0].description, "cat in soft light");
    EXPECT_EQ(page->hits[1].description, "cat in soft light");
    EXPECT_EQ(page->hits[2].description, "A view of cat");
    const std::string base =
        origin() + "/photo-" + ids[0] + "?ixid=M3w1MDQ0fDB8MXxzZWFyY2h8MQ&ixlib=rb-4.0.3";
    // The two addresses share a base and differ in their parameters: the download asks for quality
    // 85 with no width, the preview for quality 80 at a width of 400.
    EXPECT_EQ(page->hits[0].download_url, base + "&q=85&fm=jpg&crop=entropy&cs=srgb");
    EXPECT_EQ(page->hits[0].preview_url,
              base + "&q=80&w=400&fm=jpg&crop=entropy&cs=tinysrgb&fit=max");

    // Drops the search from the record so that the image request is the only one counted. The same
    // agent has just sent the key with the search, so this shows that it does not carry the header
    // over to a later request.
    server.clear_requests();
    const auto image = agent.get(page->hits[0].download_url, {}, kMaxSearchBody);
    // Stops here on a failed fetch, since std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(image));
    EXPECT_EQ(std::get<std::string>(image), server.image_bytes("unsplash", ids[0]));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST_F(UnsplashTest, PrefersTheAltDescriptionAndTakesNullAsAbsent) {
    // Left without its closing brace: each row adds its fields, starting with a comma, and the
    // loop closes the object. The empty row thus gives a valid photo with neither description.
    const std::string head = R"({"id":"aB3-x_Z","width":10,"height":20,"urls":{"full":"f"})";
    const struct {
        const char* fields;
        const char* expected;
    } rows[] = {
        {R"(,"alt_description":"alt","description":"desc")", "alt"},
        {R"(,"alt_description":null,"description":"desc")", "desc"},
        {R"(,"description":"desc")", "desc"},
        {R"(,"alt_description":"alt","description":null)", "alt"},
        {R"(,"alt_description":null,"description":null)", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        const SearchHit hit = only_hit(head + row.fields + "}");
        EXPECT_EQ(hit.description, row.expected) << row.fields;
        EXPECT_EQ(hit.id, "aB3-x_Z");
        EXPECT_EQ(hit.width, 10u);
        EXPECT_EQ(hit.height, 20u);
        // The full address arrives unchanged, and a preview address missing from urls becomes
        // empty text, not an error.
        EXPECT_EQ(hit.download_url, "f");
        EXPECT_EQ(hit.preview_url, "");
    }
}

// At the top level both fields may be absent: no total counts as 0 and no results as an empty
// list. A total of 40 without results is kept as 40 and not corrected to the number of hits.
TEST_F(UnsplashTest, AnswersWithoutResultsAreEmptyPages) {
    const struct {
        const char* body;
        std::uint32_t total;
    } rows[] = {
        {"{}", 0}, {R"({"total":0,"total_pages":0,"results":[]})", 0}, {R"({"total":40})", 40}};
    for (const auto& row : rows) {
        server.script("/search/photos", Reply::with_body(row.body));
        const auto result = search("cat");
        ASSERT_NE(page_of(result), nullptr) << row.body << ": " << error_of(result);
        EXPECT_TRUE(page_of(result)->hits.empty());
        EXPECT_EQ(page_of(result)->total, row.total);
    }
}

// Inside a photo the rules are stricter than for the page around it. A missing id, height or urls
// is an error, and null is refused for id and urls.full although the descriptions accept it. Each
// message gives the path to the field, with the index of the photo in results.
TEST_F(UnsplashTest, RefusesMissingRequiredFieldsAndWrongTypes) {
    const struct {
        const char* photo;
        const char* description;
    } rows[] = {
        {R"({"id":"a","width":1,"height":2})", "missing field `urls` in results[0]"},
        {R"({"width":1,"height":2,"urls":{}})", "missing field `id` in results[0]"},
        {R"({"id":"a","width":1,"urls":{}})", "missing field `height` in results[0]"},
        {R"({"id":12,"width":1,"height":2,"urls":{}})",
         "invalid type at results[0].id: expected a string, found number 12"},
        {R"({"id":null,"width":1,"height":2,"urls":{}})",
         "invalid type at results[0].id: expected a string, found null"},
        {R"({"id":"a","width":1,"height":2,"urls":{},"description":5})",
         "invalid type at results[0].description: expected a string or null, found number 5"},
        {R"({"id":"a","width":1,"height":2,"urls":{},"alt_description":[]})",
         "invalid type at results[0].alt_description: expected a string or null, found array"},
        {R"({"id":"a","width":1,"height":2,"urls":{"full":null}})",
         "invalid type at results[0].urls.full: expected a string, found null"},
        {R"({"id":"a","width":1,"height":2,"urls":"f"})",
         "invalid type at results[0].urls: expected an object, found string"},
        {R"({"id":"a","width":"1","height":2,"urls":{}})",
         "invalid type at results[0].width: expected an unsigned 32-bit integer, found string"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(error_for_body(std::string(R"({"total":1,"results":[)") + row.photo + "]}"),
                  std::string("Unsplash 파싱 실패: ") + row.description);
    }
    // A fraction is refused, not rounded, and the path has no index because total belongs to the
    // page.
    EXPECT_EQ(error_for_body(R"({"total":1.5})"),
              "Unsplash 파싱 실패: invalid type at total: expected an unsigned 32-bit integer, "
              "found number 1.5");
    // For text that is not JSON at all, just the start of the message is fixed; rfind with
    // position 0 gives 0 only when the message begins with that prefix.
    const std::string malformed = error_for_body("{\"results\":[}");
    EXPECT_EQ(malformed.rfind("Unsplash 파싱 실패: parse error", 0), 0u) << malformed;
    EXPECT_EQ(malformed.find("응답"), std::string::npos) << malformed;
}

// The message carries the status and the whole address of the search. The key travels in the
// header, so it does not appear in that text.
TEST_F(UnsplashTest, ARefusedKeyIsARequestFailureWithTheStatus) {
    const auto result = search_source(ApiSource::Unsplash, agent, server.endpoint(), "not-the-key", "cat", 1, {});
    EXPECT_EQ(error_of(result), "Unsplash 요청 실패: 접근 거부 - HTTP status 401 (" + origin() +
                                    "/search/photos?query=cat&page=1&per_page=30)");
    const auto requests = server.requests();
    // One recorded request means that a 401 is not tried again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Client-ID not-the-key");
}

}  // namespace
}  // namespace glintridge
