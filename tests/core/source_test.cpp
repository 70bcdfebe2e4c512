#include "api/source.h"

#include "search_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <string>
#include <vector>

namespace glintridge {
namespace {

using standin::Reply;

// The lookup from an identifier is exact: "Pixabay" with a capital and the empty text give
// nothing. The position in kAllSources is checked too, since the searches follow that order.
TEST(ApiSourceTest, IdentifiersAndDisplayNamesInSearchOrder) {
    const struct {
        ApiSource source;
        const char* id;
        const char* name;
    } rows[] = {{ApiSource::Pixabay, "pixabay", "Pixabay"},
                {ApiSource::Pexels, "pexels", "Pexels"},
                {ApiSource::Unsplash, "unsplash", "Unsplash"}};
    // Fatal, because the loop below indexes both lists with one counter.
    ASSERT_EQ(kAllSources.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(kAllSources[i], rows[i].source);
        EXPECT_STREQ(source_id(rows[i].source), rows[i].id);
        EXPECT_STREQ(source_display_name(rows[i].source), rows[i].name);
        EXPECT_EQ(source_from_id(rows[i].id), rows[i].source);
    }
    EXPECT_EQ(source_from_id("Pixabay"), std::nullopt);
    EXPECT_EQ(source_from_id(""), std::nullopt);
}

TEST(ApiSourceTest, EndpointOfEachSource) {
    const Endpoints endpoints = public_endpoints();
    EXPECT_EQ(endpoints[ApiSource::Pixabay], (Endpoint{"pixabay.com", 443}));
    EXPECT_EQ(endpoints[ApiSource::Pexels], (Endpoint{"api.pexels.com", 443}));
    EXPECT_EQ(endpoints[ApiSource::Unsplash], (Endpoint{"api.unsplash.com", 443}));
}

// A space becomes a plus, so a real plus has to become %2B to stay distinguishable. Other text is
// encoded byte by byte in upper-case hex: the first syllable of the Korean row is the three bytes
// EA B3 A0.
TEST(EncodeQueryTest, KeepsUnreservedAndEncodesEveryOtherByte) {
    const struct {
        // A std::string rather than a C string, so that one row can hold a zero byte with its
        // length of 2 given explicitly.
        std::string in;
        std::string out;
    } rows[] = {
        {"cat", "cat"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"living room", "living+room"},
        {"고양이", "%EA%B3%A0%EC%96%91%EC%9D%B4"},
        {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
        {"  ", "++"},
        {"\t\n", "%09%0A"},
        {std::string("\x00\xff", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(encode_query(row.in), row.out) << row.in;
    }
}

// Just the exact text "all" drops the parameter. "All" and the empty text are passed on as they
// are, so an empty result is a value and not the same as none.
TEST(MapOrientationTest, AllIsNoParameterOthersMappedOrPassedOn) {
    EXPECT_EQ(map_orientation("all"), std::nullopt);
    EXPECT_EQ(map_orientation("horizontal"), "landscape");
    EXPECT_EQ(map_orientation("vertical"), "portrait");
    EXPECT_EQ(map_orientation("squarish"), "squarish");
    EXPECT_EQ(map_orientation("All"), "All");
    EXPECT_EQ(map_orientation(""), "");
}

// In UTF-8 the no-break space takes two bytes and the ideographic space three, so each must be
// removed as a whole sequence. White space between other characters stays.
TEST(TrimKeyTest, RemovesSurroundingWhiteSpaceOnly) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {"\tab c\r\n", "ab c"},
        {"   ", ""},
        {"", ""},
        {"\n\v\f", ""},
        {" a-b_c ", "a-b_c"},
        // The no-break and ideographic spaces that pasting and Korean input bring along.
        {"\u00A0abc\u3000", "abc"},
        {"\u3000\u3000", ""},
        {"a\u00A0b", "a\u00A0b"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(trim_key(row.in), row.out) << row.in;
    }
}

// An Endpoint made without a port uses 443, which the address omits; 8443 is written out.
TEST(ServiceUrlTest, LeavesOutTheDefaultPort) {
    EXPECT_EQ(service_url(Endpoint{"pixabay.com"}, "/api/", "q=a"), "https://pixabay.com/api/?q=a");
    EXPECT_EQ(service_url(Endpoint{"127.0.0.1", 8443}, "/v1/search", "query=a"),
              "https://127.0.0.1:8443/v1/search?query=a");
}

// The request and read steps that every client shares, run through each of the three.
class SearchFlowTest : public SearchTest {
  protected:
    struct Service {
        ApiSource source;
        const char* path;
        std::string key;
        const char* name;
    };

    // The keys come from the server itself, so it accepts the requests made with them. Tests also
    // index this list directly: 0 is Pixabay, 1 Pexels and 2 Unsplash.
    std::vector<Service> services() const {
        return {{ApiSource::Pixabay, "/api/", server.keys()[ApiSource::Pixabay], "Pixabay"},
                {ApiSource::Pexels, "/v1/search", server.keys()[ApiSource::Pexels], "Pexels"},
                {ApiSource::Unsplash, "/search/photos", server.keys()[ApiSource::Unsplash], "Unsplash"}};
    }

    // Asks for page 1 with default options. The agent is a parameter so that a test can bring one
    // with another time limit.
    SearchResult search(HttpAgent& with, const Service& service, const std::string& query = "cat") {
        return search_source(service.source, with, server.endpoint(), service.key, query, 1, {});
    }

    // The address the service's first request went to, the Pixabay key masked.
    std::string address(const Service& service) const {
        const auto requests = server.requests();
        if (requests.empty()) {
            return "(no request)";
        }
        std::string query = requests.front().query;
        // The server records the query as it was sent, while error messages show the key masked,
        // so both need the same form before they are compared.
        mask_secret(query, service.key);
        return origin() + service.path + "?" + query;
    }
};

TEST_F(SearchFlowTest, ReadsAnAnswerOfExactlyTenMebibytesAndRefusesOneByteMore) {
    const auto list = services();
    // An answer at the limit is read whole and handed to the parser. It is not JSON, so the
    // parser stops at once: a ten-megabyte parse takes many seconds in a sanitizer build.
    const std::string page = "<html>" + std::string(kMaxSearchBody - 6, 'x');
    // The six characters of "<html>" and the filler of kMaxSearchBody - 6 make exactly 10485760
    // bytes, the largest body that is still accepted.
    Reply fits = Reply::with_body(page, "text/html");
    // Sent in chunks the answer has no Content-Length, so the bytes have to be counted as they
    // arrive.
    fits.chunked = true;
    server.script(list[0].path, fits);
    const std::string message = error_of(search(agent, list[0]));
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // message begins with this text. The tests below use the same form.
    EXPECT_EQ(message.rfind("Pixabay 파싱 실패: parse error", 0), 0u) << message.substr(0, 300);
    const std::string tail = " | 응답: " + page.substr(0, 200);
    // The message ends with the first 200 characters of the answer. The min keeps the start
    // position from wrapping round when the message is shorter than the expected tail.
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), tail.size())), tail);

    // Without a Content-Length the cap can only act while reading; with one it acts at once.
    const struct {
        std::size_t service;
        bool chunked;
    } rows[] = {{0, true}, {0, false}, {1, false}, {2, false}};
    for (const auto& row : rows) {
        const Service& service = list[row.service];
        Reply over = Reply::with_body(standin::padded_json(kMaxSearchBody + 1));
        over.chunked = row.chunked;
        server.script(service.path, over);
        // Without this, address() would return a request from an earlier row, perhaps one with
        // another service's query.
        server.clear_requests();
        const std::string refused = error_of(search(agent, service));
        EXPECT_EQ(refused,
                  std::string(service.name) +
                      " 응답 읽기 실패: 파일이 너무 큼 - body larger than 10485760 bytes (" +
                      address(service) + ")");
    }
}

// The Korean reason before the code depends on the status: 403, 429 and the 5xx rows have one,
// while 400 goes straight to "HTTP status 400".
TEST_F(SearchFlowTest, AStatusOfFourHundredOrMoreIsARequestFailureWithItsCode) {
    for (const auto& service : services()) {
        const struct {
            int status;
            std::string reason;
        } rows[] = {{400, ""},
                    {403, "접근 거부 - "},
                    {429, "요청 한도 초과 - "},
                    {500, "서버 오류 - "},
                    {503, "서버 오류 - "}};
        for (const auto& row : rows) {
            server.script(service.path, row.status == 429
                                            ? Reply::too_many_requests(60)
                                            : Reply::with_status(row.status, R"({"error":"no"})"));
            server.clear_requests();
            const std::string message = error_of(search(agent, service));
            EXPECT_EQ(message, std::string(service.name) + " 요청 실패: " + row.reason +
                                   "HTTP status " + std::to_string(row.status) + " (" +
                                   address(service) + ")");
        }
    }
}

// The line runs where the answer begins: a reset before it is a failed request, while a reset or
// an early end inside the body is a failed read. The last two share one text.
TEST_F(SearchFlowTest, TellsAFailedRequestFromAFailedRead) {
    const struct {
        Reply::Cut cut;
        const char* what;
    } rows[] = {
        {Reply::Cut::ResetBeforeAnswer, " 요청 실패: "},
        {Reply::Cut::ResetInBody, " 응답 읽기 실패: 수신 중단 - body read failed: "},
        {Reply::Cut::TruncateBody, " 응답 읽기 실패: 수신 중단 - body read failed: "},
    };
    for (const auto& service : services()) {
        for (const auto& row : rows) {
            Reply reply;
            reply.cut = row.cut;
            server.script(service.path, reply);
            const std::string message = error_of(search(agent, service));
            EXPECT_EQ(message.rfind(service.name + std::string(row.what), 0), 0u) << message;
            // Pixabay's key is part of the address, so a message that quotes the address could
            // carry it.
            EXPECT_EQ(message.find(server.keys()[ApiSource::Pixabay]), std::string::npos) << message;
        }
    }
}

TEST_F(SearchFlowTest, ATimeOutIsARequestFailureBeforeTheAnswerAndAReadFailureInsideIt) {
    // Starts from the fixture's options so that this agent trusts the same server certificate.
    AgentOptions quick = agent_options();
    quick.timeout = std::chrono::milliseconds(1000);
    HttpAgent impatient(quick);
    const Service service = services()[0];
    // Each timed request goes over a connection made beforehand with a small answer: under
    // load a fresh TLS handshake in a sanitizer build can take most of the limit by itself.
    const auto connect = [&] {
        // connect replaces whatever was scripted for the path, so the slow answer has to be
        // scripted after it. The assertion inside leaves the lambda alone, not the test.
        server.script(service.path, Reply::with_body("{}"));
        ASSERT_NE(page_of(search(impatient, service)), nullptr);
    };
    connect();
    Reply late;
    // Five seconds against a limit of one, so the limit decides the outcome even on a slow
    // machine.
    late.delay = std::chrono::milliseconds(5000);
    server.script(service.path, late);
    const std::string before = error_of(search(impatient, service));
    // address() returns the request made by connect() here. That works because both requests have
    // the same query and page and so the same address.
    EXPECT_EQ(before,
              "Pixabay 요청 실패: 시간 초과 - no response within 1 s (" + address(service) + ")");

    Reply stalls = Reply::with_body(standin::padded_json(4096));
    stalls.delay_in_body = std::chrono::milliseconds(5000);
    // The timed-out request left its answer outstanding on the old connection, so another one is
    // prepared before the second measurement.
    connect();
    server.script(service.path, stalls);
    const std::string inside = error_of(search(impatient, service));
    EXPECT_EQ(inside.rfind("Pixabay 응답 읽기 실패: ", 0), 0u) << inside;
    EXPECT_EQ(inside.find(service.key), std::string::npos) << inside;
}

TEST_F(SearchFlowTest, InvalidUtf8InTheAnswerBecomesReplacementCharacters) {
    // E9 is a lone lead byte and gives one replacement character. ED A0 80 would encode a
    // surrogate, which UTF-8 forbids, and gives three, one for each byte.
    const std::string bad = "caf\xE9 \xED\xA0\x80 ok";
    const std::string shown = "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD ok";
    // In the order of services(). The text sits in a different member each time, tags, alt or
    // description, and must end up in the description of the hit.
    const std::string bodies[] = {
        R"({"hits":[{"id":1,"tags":")" + bad + R"("}]})",
        R"({"photos":[{"id":1,"width":1,"height":1,"alt":")" + bad + R"(","src":{}}]})",
        R"({"results":[{"id":"a","width":1,"height":1,"description":")" + bad + R"(","urls":{}}]})",
    };
    const auto list = services();
    for (std::size_t i = 0; i < list.size(); ++i) {
        server.script(list[i].path, Reply::with_body(bodies[i]));
        const auto result = search(agent, list[i]);
        ASSERT_NE(page_of(result), nullptr) << list[i].name << ": " << error_of(result);
        ASSERT_EQ(page_of(result)->hits.size(), 1u);
        EXPECT_EQ(page_of(result)->hits[0].description, shown) << list[i].name;
    }
}

// One request on the HTTPS side shows that the redirect was received, and none on the plain side
// shows that it was not followed.
TEST_F(SearchFlowTest, ARedirectToPlainHttpIsRefused) {
    for (const auto& service : services()) {
        server.clear_requests();
        server.script(service.path,
                      Reply::redirect(server.plain_url(std::string(service.path) + "?query=cat")));
        const std::string message = error_of(search(agent, service));
        EXPECT_EQ(message.rfind(service.name + std::string(" 요청 실패: "), 0), 0u) << message;
        EXPECT_EQ(server.requests().size(), 1u) << service.name;
    }
    // The plain listener answers like the service, so only its record tells a follower apart.
    EXPECT_TRUE(server.plain_requests().empty());
}

TEST_F(SearchFlowTest, ACrossHostRedirectKeepsTheKeyHeaderBehind) {
    for (const auto& service : services()) {
        if (service.source == ApiSource::Pixabay) {
            continue;  // its key travels in the address, not in a header
        }
        server.clear_requests();
        server.script(service.path,
                      Reply::redirect(server.url(std::string(service.path) + "?query=moved&page=1",
                                                 "localhost")));
        const std::string message = error_of(search(agent, service));
        // The second host refuses the request that arrives without the key.
        EXPECT_EQ(
            message.rfind(service.name + std::string(" 요청 실패: 접근 거부 - HTTP status 401"), 0),
            0u)
            << message;
        const auto requests = server.requests();
        // Fatal, since the two lines below read both entries.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_TRUE(requests[0].has_header("Authorization"));
        EXPECT_FALSE(requests[1].has_header("Authorization"));
    }
}

// The last page is the count divided by the page size, rounded up. Pixabay's 1234 is first cut to
// 500, and 500 / 200 gives 3. The other rows fit pages of 80 and 30: 81 gives 2 for Pexels, and
// 133 gives 5 for Unsplash. A count of 0 gives last page 0, which differs from having no last
// page.
TEST_F(SearchFlowTest, TheReportedCountGivesTheLastPage) {
    const auto list = services();
    const struct {
        std::size_t service;
        std::uint32_t total;
        std::uint32_t last_page;
    } rows[] = {
        // Pixabay reports how many of its matches a query may reach (500 at most), 200 a page.
        {0, 199, 1}, {0, 200, 1}, {0, 201, 2}, {0, 1234, 3}, {0, 0, 0},
        {1, 79, 1},  {1, 81, 2},  {1, 8000, 100},
        {2, 29, 1},  {2, 31, 2},  {2, 133, 5},
    };
    for (const auto& row : rows) {
        const Service& service = list[row.service];
        server.set_total(source_id(service.source), row.total);
        // Kept in a variable because page points into it.
        const SearchResult result = search(agent, service);
        const SearchPage* page = page_of(result);
        ASSERT_NE(page, nullptr) << error_of(result);
        EXPECT_EQ(page->last_page, row.last_page) << service.name << " " << row.total;
    }
    // A count that is missing or not a count bounds nothing and fails nothing.
    const std::string unbounded[] = {R"({"hits":[],"results":[],"photos":[]})",
                                     R"({"totalHits":"9","total_pages":-1,"photos":[]})",
                                     R"({"totalHits":4294967296,"total_pages":1.5})"};
    // The bodies cover a missing count, one written as text, a negative, a fraction and
    // 4294967296, which is one more than 32 bits hold. Each must still give a page, just without a
    // last page.
    for (const auto& service : list) {
        for (const auto& body : unbounded) {
            server.script(service.path, Reply::with_body(body));
            const SearchResult result = search(agent, service);
            const SearchPage* page = page_of(result);
            ASSERT_NE(page, nullptr) << service.name << " " << body << ": " << error_of(result);
            EXPECT_FALSE(page->last_page.has_value()) << service.name << " " << body;
        }
    }
}

TEST_F(SearchFlowTest, NestingDeeperThanSixtyFourLevelsIsAParseFailure) {
    // `depth` levels in all: the answer's own object and an ignored member nested below it.
    const auto nested = [](std::size_t depth) {
        // The outer object is the first level, so depth - 1 brackets bring the total to depth.
        return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    for (const auto& service : services()) {
        server.script(service.path, Reply::with_body(nested(64)));
        EXPECT_NE(page_of(search(agent, service)), nullptr) << service.name;
        // Brackets inside a text are not nesting.
        server.script(service.path,
                      Reply::with_body(R"({"x":")" + std::string(1000, '[') + R"(\"{"})"));
        // A thousand brackets are far past the limit but all lie within a string. The escaped
        // quote after them must not be taken for the end of that string.
        EXPECT_NE(page_of(search(agent, service)), nullptr) << service.name;

        // Both depths fail at the same place. The text before the brackets is 5 bytes long and the
        // 64th bracket opens level 65, at byte 5 + 64 = 69. The two million levels come to about 4
        // MB, below the body limit, so it is the nesting check that must stop them.
        for (const std::size_t depth : {std::size_t{65}, std::size_t{2'000'000}}) {
            server.script(service.path, Reply::with_body(nested(depth)));
            const std::string message = error_of(search(agent, service));
            EXPECT_EQ(message.rfind(std::string(service.name) +
                                        " 파싱 실패: syntax error at byte 69: arrays and "
                                        "objects nested deeper than 64 levels",
                                    0),
                      0u)
                << message.substr(0, 300);
        }
    }
}

TEST_F(SearchFlowTest, AnAnswerThatEchoesTheKeyNeverShowsIt) {
    for (const auto& service : services()) {
        const std::string& key = service.key;
        // Each body fails to parse in its own way: a raw line break inside a string, a bare word
        // as a value, and stray text after a valid start. In the last, 190 spaces and the ten
        // characters of "Client-ID " put the key at offset 200, right where the 200-character
        // excerpt ends.
        const std::string echoes[] = {
            // The parser's description quotes what it last read: here the key.
            "{\"error\":\"" + key + "\n\"}",
            "{\"error\": " + key + "}",
            "{\"photos\":[{\"id\":\"" + key + "\"}],\"hits\":[{\"id\":\"" + key +
                "\"}],\"results\":[{\"id\":1}], oops",
            std::string(190, ' ') + "Client-ID " + key,
        };
        for (const auto& body : echoes) {
            server.script(service.path, Reply::with_body(body));
            const std::string message = error_of(search(agent, service));
            EXPECT_EQ(message.rfind(std::string(service.name) + " 파싱 실패: ", 0), 0u) << message;
            // Looks for the first eight characters, so a key that was cut off or masked in part is
            // noticed as well.
            EXPECT_EQ(message.find(key.substr(0, 8)), std::string::npos) << message;
        }
    }
}

// Two servers with separate authorities are started, and the agent trusts the one it does not talk
// to. The connection must fail on the certificate before a request is sent, so the made-up key "k"
// never matters and the server's record stays empty.
TEST(SearchTrustTest, AServerCertificateFromAnUnknownAuthorityIsARequestFailure) {
    standin::StandIn server;
    standin::StandIn other;
    ASSERT_TRUE(server.running() && other.running());
    AgentOptions options;
    options.ca_file = other.ca_file();
    HttpAgent agent(options);
    for (const ApiSource source : kAllSources) {
        const std::string message =
            error_of(search_source(source, agent, server.endpoint(), "k", "cat", 1, {}));
        EXPECT_EQ(message.rfind(source_display_name(source) + std::string(" 요청 실패: "), 0), 0u)
            << message;
        // OpenSSL says "certificate", Schannel "CertGetCertificateChain".
        std::string lower = message;
        // Lower case lets one search match both spellings. The parameter is an unsigned char
        // because std::tolower is undefined for negative values other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_NE(lower.find("certificate"), std::string::npos) << message;
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace glintridge
