/*
 * Runs Pixabay searches through search_source against a local test server and checks the request,
 * the mapped hits and the error texts. The key is part of the query string here, so error messages
 * that name an address must show it masked. Parse failures also quote the start of the answer,
 * which pixabay_excerpt limits to 200 bytes without splitting a character. Tests script an answer
 * for /api/ before searching, or let the server reply from its catalogue. The last test sends the
 * key back through redirects and bodies to show that no error text repeats it.
 */
#include "api/pixabay.h"

#include "search_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace glintridge {
namespace {

using standin::Reply;

class PixabayTest : public SearchTest {
  protected:
    // Searches with the key the server accepts. Tests that need a different key call search_with
    // directly.
    SearchResult search(const std::string& query, std::uint32_t page = 1,
                        const SearchOptions& options = {}) {
        return search_with(server.keys()[ApiSource::Pixabay], query, page, options);
    }

    // Leaves the key to the caller, so a test can send one that is wrong or holds reserved
    // characters.
    SearchResult search_with(const std::string& key, const std::string& query,
                             std::uint32_t page = 1, const SearchOptions& options = {}) {
        return search_source(ApiSource::Pixabay, agent, server.endpoint(), key, query, page, options);
    }

    // The error message of a search whose answer is `body`; the stand-in's key must not be in it.
    std::string error_for_body(const std::string& body) {
        server.script("/api/", Reply::with_body(body));
        std::string message = error_of(search("cat"));
        // Checked on each call, because the key is in the request address and could slip into a
        // message that has nothing to do with it.
        EXPECT_EQ(message.find(server.keys()[ApiSource::Pixabay]), std::string::npos) << message;
        return message;
    }
};

TEST_F(PixabayTest, SendsTheParametersInOrderAndOnlyTheOptionsThatAreSet) {
    const std::string key = "key=" + server.keys()[ApiSource::Pixabay];
    // The expected strings fix the order of the parameters as well as their values. An image type
    // or orientation of "all" and a minimum size of 0 are left out one by one: with 1920 by 0 only
    // min_width is sent. A plus sign in the keyword becomes %2B, because a bare plus stands for a
    // space.
    const struct {
        std::string query;
        std::uint32_t page;
        SearchOptions options;
        std::string expected;
    } rows[] = {
        {"cat", 1, options_of("all", "all", 0, 0),
         key + "&q=cat&page=1&per_page=200&safesearch=true"},
        {"고양이", 2, options_of("vector", "vertical", 1920, 0),
         key + "&q=%EA%B3%A0%EC%96%91%EC%9D%B4&page=2&per_page=200&safesearch=true"
               "&image_type=vector&orientation=vertical&min_width=1920"},
        {"living room", 1, options_of("photo", "horizontal", 0, 1080),
         key + "&q=living+room&page=1&per_page=200&safesearch=true&image_type=photo"
               "&orientation=horizontal&min_height=1080"},
        {"sunset", 3, options_of("illustration", "all", 640, 480),
         key + "&q=sunset&page=3&per_page=200&safesearch=true&image_type=illustration"
               "&min_width=640&min_height=480"},
        {"all", 1, options_of("all", "all", 0, 0),
         key + "&q=all&page=1&per_page=200&safesearch=true"},
        // Hand-edited settings go out as typed, but cannot add parameters of their own.
        {"c++ & co", 1, options_of("Photo&x=1", "squarish", 0, 0),
         key + "&q=c%2B%2B+%26+co&page=1&per_page=200&safesearch=true"
               "&image_type=Photo%26x%3D1&orientation=squarish"},
    };
    for (const auto& row : rows) {
        // Drops the previous row's request, so requests[0] below is the one this row sent.
        server.clear_requests();
        const auto result = search(row.query, row.page, row.options);
        EXPECT_NE(page_of(result), nullptr) << row.query << ": " << error_of(result);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << row.query;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/api/");
        EXPECT_EQ(requests[0].query, row.expected) << row.query;
        EXPECT_EQ(requests[0].header("User-Agent"), "Lumenbrook/2.0");
        // The key must travel in one place only, the query string.
        EXPECT_FALSE(requests[0].has_header("Authorization"));
    }
}

TEST_F(PixabayTest, AnOddCharacterInTheKeyCannotAddParameters) {
    // The result is ignored because only the request matters here. Unescaped, this key would have
    // added a second safesearch parameter that contradicts the real one.
    search_with("abc&safesearch=false", "cat");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The & becomes %26 and the = becomes %3D, so the whole text stays the value of key.
    EXPECT_EQ(requests[0].query,
              "key=abc%26safesearch%3Dfalse&q=cat&page=1&per_page=200&safesearch=true");
}

TEST_F(PixabayTest, MapsTheServiceAnswerToHits) {
    const auto result = search("cat", 1, options_of("vector", "all", 0, 0));
    const SearchPage* page = page_of(result);
    ASSERT_NE(page, nullptr) << error_of(result);
    EXPECT_EQ(page->total, 1234u);
    // One page asks for 200 results, so the hits must be the first 200 catalogue ids in order.
    const auto ids = server.catalogue_ids("pixabay", "cat", 0, 200);
    ASSERT_EQ(page->hits.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(page->hits[i].id, ids[i]);
    }
    const SearchHit& hit = page->hits[0];
    EXPECT_EQ(hit.source, ApiSource::Pixabay);
    EXPECT_EQ(hit.preview_url, origin() + "/photo/2023/04/18/09/31/" + ids[0] + "_150.jpg");
    EXPECT_EQ(hit.download_url, origin() + "/get/" + ids[0] + "_1280.jpg");
    EXPECT_EQ(hit.description, "cat, nature, landscape");
    // The type is taken from the answer and not from the option: the search asked for "vector" and
    // the hit says "vector/svg".
    EXPECT_EQ(hit.image_type, "vector/svg");
    EXPECT_EQ(hit.width, 6000u);
    EXPECT_EQ(hit.height, 4000u);
}

TEST_F(PixabayTest, ReadsEveryFieldAtItsLimitsAndDefaultsTheAbsentOnes) {
    // The total and the first hit use the largest values that fit, 2^32 - 1 and 2^64 - 1. Unknown
    // fields are skipped whatever they hold, including the nested views object and the null in
    // extra. The second hit has nothing but an id, the one field that is required.
    server.script("/api/", Reply::with_body(R"({"total":4294967295,"totalHits":500,"hits":[
        {"id":18446744073709551615,"previewURL":"p","largeImageURL":"l","imageWidth":4294967295,
         "imageHeight":0,"tags":"a, b","type":"illustration","views":{"x":[1,null]}},
        {"id":0}],"extra":null})"));
    const auto result = search("cat");
    const SearchPage* page = page_of(result);
    ASSERT_NE(page, nullptr) << error_of(result);
    // The page takes total, not totalHits, which is 500 in this answer.
    EXPECT_EQ(page->total, 4294967295u);
    ASSERT_EQ(page->hits.size(), 2u);
    const SearchHit& full = page->hits[0];
    EXPECT_EQ(full.id, "18446744073709551615");
    EXPECT_EQ(full.preview_url, "p");
    EXPECT_EQ(full.download_url, "l");
    EXPECT_EQ(full.width, 4294967295u);
    EXPECT_EQ(full.height, 0u);
    EXPECT_EQ(full.description, "a, b");
    EXPECT_EQ(full.image_type, "illustration");
    const SearchHit& bare = page->hits[1];
    // Zero is a valid id and is not treated as a missing one.
    EXPECT_EQ(bare.id, "0");
    EXPECT_EQ(bare.source, ApiSource::Pixabay);
    EXPECT_TRUE(bare.preview_url.empty() && bare.download_url.empty() && bare.description.empty() &&
                bare.image_type.empty());
    EXPECT_EQ(bare.width, 0u);
    EXPECT_EQ(bare.height, 0u);
}

TEST_F(PixabayTest, AnswersWithoutHitsAreEmptyPages) {
    // A total is kept even if no hits come with it, so the first row gives an empty page that
    // still reports 5.
    const struct {
        const char* body;
        std::uint32_t total;
    } rows[] = {{R"({"total":5})", 5}, {"{}", 0}, {R"({"hits":[],"total":0})", 0}};
    for (const auto& row : rows) {
        server.script("/api/", Reply::with_body(row.body));
        const auto result = search("cat");
        ASSERT_NE(page_of(result), nullptr) << row.body << ": " << error_of(result);
        EXPECT_TRUE(page_of(result)->hits.empty());
        EXPECT_EQ(page_of(result)->total, row.total);
    }
}

TEST_F(PixabayTest, RefusesMissingIdsAndWrongTypesWithTheParsingMessage) {
    // Absent fields other than id fall back to defaults, but a field that is present must have the
    // right type, and null does not count as absent. The imageHeight 4294967296 is 2^32, one more
    // than fits, so it is a wrong value, while 1.5 is a wrong type. The index in the path points
    // to the failing entry: in the second row hits[0] is fine and hits[1] is named.
    const struct {
        const char* body;
        const char* description;
    } rows[] = {
        {R"({"hits":[{"tags":"x"}]})", "missing field `id` in hits[0]"},
        {R"({"hits":[{"id":1},{"id":2,"tags":null}]})",
         "invalid type at hits[1].tags: expected a string, found null"},
        {R"({"hits":[{"id":"1"}]})",
         "invalid type at hits[0].id: expected an unsigned 64-bit integer, found string"},
        {R"({"hits":[{"id":-1}]})",
         "invalid value at hits[0].id: -1 is not an unsigned 64-bit integer"},
        {R"({"hits":[{"id":1,"imageWidth":1.5}]})",
         "invalid type at hits[0].imageWidth: expected an unsigned 32-bit integer, found number "
         "1.5"},
        {R"({"hits":[{"id":1,"imageHeight":4294967296}]})",
         "invalid value at hits[0].imageHeight: 4294967296 is not an unsigned 32-bit integer"},
        {R"({"hits":[{"id":1,"type":true}]})",
         "invalid type at hits[0].type: expected a string, found boolean"},
        {R"({"hits":[{"id":1,"largeImageURL":["u"]}]})",
         "invalid type at hits[0].largeImageURL: expected a string, found array"},
        {R"({"total":"12"})",
         "invalid type at total: expected an unsigned 32-bit integer, found string"},
        {R"({"total":null})",
         "invalid type at total: expected an unsigned 32-bit integer, found null"},
        {R"({"hits":null})", "invalid type at hits: expected an array, found null"},
        {R"({"hits":{"id":1}})", "invalid type at hits: expected an array, found object"},
        {R"({"hits":[7]})", "invalid type at hits[0]: expected an object, found number 7"},
        {R"([{"id":1}])", "invalid type at the response: expected an object, found array"},
    };
    for (const auto& row : rows) {
        // All these bodies are shorter than 200 bytes, so the message quotes them whole.
        EXPECT_EQ(error_for_body(row.body),
                  std::string("Pixabay 파싱 실패: ") + row.description + " | 응답: " + row.body);
    }
}

TEST_F(PixabayTest, MalformedJsonQuotesTheParserAndTheBody) {
    for (const std::string body : {"not json", "", R"({"hits":[)", "<html>502</html>"}) {
        const std::string message = error_for_body(body);
        // Matches only at position 0, so it tests that the message starts with this prefix.
        EXPECT_EQ(message.rfind("Pixabay 파싱 실패: ", 0), 0u) << message;
        EXPECT_NE(message.find("parse error"), std::string::npos) << message;
        const std::string tail = " | 응답: " + body;
        // If the message were shorter than the tail, the unsigned subtraction below would wrap
        // around and substr would throw.
        ASSERT_GE(message.size(), tail.size());
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    }
}

// A plain test without the fixture, since pixabay_excerpt works on text alone and needs no server.
TEST(PixabayExcerptTest, QuotesAtMostTwoHundredBytesOfWholeCharacters) {
    const std::string cat = "고양이";  // three bytes per syllable
    // The expected value is a number of bytes. After 198 letters the first syllable would end at
    // byte 201, so it is dropped and 198 bytes remain. After 197 letters it ends exactly at 200
    // and is kept.
    const struct {
        std::string text;
        std::size_t expected;
    } rows[] = {
        {std::string(150, 'a'), 150},
        {std::string(200, 'a'), 200},
        {std::string(201, 'a'), 200},
        // A syllable that starts at byte 198, 199 or 200 of the text.
        {std::string(198, 'a') + cat, 198},
        {std::string(199, 'a') + cat, 199},
        {std::string(200, 'a') + cat, 200},
        {std::string(197, 'a') + cat, 200},
        {"", 0},
    };
    for (const auto& row : rows) {
        const std::string excerpt = pixabay_excerpt(row.text);
        // Compares with the start of the text itself, so a result of the right length but with
        // other content fails too.
        EXPECT_EQ(excerpt, row.text.substr(0, row.expected)) << row.text.size();
    }
}

TEST_F(PixabayTest, AParseFailureQuotesTheStartOfALongAnswer) {
    const std::string head = R"({"hits":[{"tags":")";
    // The letters fill the body up to 199 bytes, so the first syllable takes bytes 199 to 201 and
    // crosses the limit of 200. The quote therefore ends at 199. The JSON itself is valid, which
    // makes the missing id the error and not the syntax.
    const std::string body = head + std::string(199 - head.size(), 'a') + "고양이\"}]}";
    EXPECT_EQ(error_for_body(body),
              "Pixabay 파싱 실패: missing field `id` in hits[0] | 응답: " + body.substr(0, 199));
}

TEST_F(PixabayTest, RefusedRequestsNameTheAddressWithTheKeyMasked) {
    // The address stays readable apart from the key, which appears as ***. Each expected text
    // below adds its own page number and the remaining parameters.
    const std::string address = origin() + "/api/?key=***&q=cat&page=";
    // The wrong key is masked as much as the right one.
    EXPECT_EQ(error_of(search_with("wrong-key-13579", "cat")),
              "Pixabay 요청 실패: HTTP status 400 (" + address + "1&per_page=200&safesearch=true)");
    // The service reaches 500 results per query: page 3 of 200 is the last one.
    EXPECT_NE(page_of(search("cat", 3)), nullptr);
    EXPECT_EQ(error_of(search("cat", 4)),
              "Pixabay 요청 실패: HTTP status 400 (" + address + "4&per_page=200&safesearch=true)");
    server.script("/api/", Reply::too_many_requests(30));
    // Status 429 gets an explanation of its own before the status, while the 400 answers above
    // show the bare status.
    EXPECT_EQ(error_of(search("cat")), "Pixabay 요청 실패: 요청 한도 초과 - HTTP status 429 (" +
                                           address + "1&per_page=200&safesearch=true)");
}

TEST_F(PixabayTest, NoFailureTextCarriesTheKey) {
    const std::string& key = server.keys()[ApiSource::Pixabay];
    // A plain http address on the server's own port, used below as a redirect target that has the
    // key in its query.
    const std::string http = "http://127.0.0.1:" + std::to_string(server.port());
    Reply reset;
    reset.cut = Reply::Cut::ResetInBody;
    Reply truncated;
    truncated.cut = Reply::Cut::TruncateBody;
    Reply gone;
    gone.cut = Reply::Cut::ResetBeforeAnswer;
    // Each answer brings the key near an error text in its own way. One body is a byte over the
    // size limit, and another is broken JSON that contains the key and would be quoted. With 190
    // spaces in front, only the first 10 bytes of the key fit into the 200-byte excerpt, so
    // masking that looked for the whole key after the cut could miss that piece.
    const Reply scripts[] = {
        Reply::redirect(http + "/api/?key=" + key + "&q=cat"),
        // Followed to an answer that refuses the page.
        Reply::redirect(server.url("/api/?key=" + key + "&q=dog&per_page=200&page=9", "localhost")),
        Reply::with_body(std::string(kMaxSearchBody + 1, ' ')),
        Reply::with_body("{\"key\":\"" + key + "\", oops"),
        Reply::with_body(std::string(190, ' ') + key),
        reset,
        truncated,
        gone,
    };
    for (const auto& reply : scripts) {
        server.script("/api/", reply);
        const std::string message = error_of(search("cat"));
        // The prefix also shows that the search did fail and gave a message, without which the
        // next check would prove nothing.
        EXPECT_EQ(message.rfind("Pixabay ", 0), 0u) << message;
        // Looks for the first 8 characters and not the whole key, so that a piece left by cutting
        // the text is found as well.
        EXPECT_EQ(message.find(key.substr(0, 8)), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace glintridge
