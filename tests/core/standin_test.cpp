// The stand-in's own behaviour: the client, engine and end-to-end tests rely on it answering
// the way the services document.
#include "standin/standin.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace glintridge::standin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture object for each TEST_F, so every test in this group talks to its
// own StandIn with default options. Scripts, shared image bytes and recorded requests therefore
// can't leak from one test into the next.
class StandInTest : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to ask a
    // server that didn't start for its port or CA file.
    void SetUp() override { ASSERT_TRUE(server.running()); }

    // A GET through a second HTTP library, so that error answers can be read too.
    httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
        httplib::SSLClient client("127.0.0.1", server.port());
        client.set_ca_cert_path(server.ca_file().c_str());
        client.enable_server_certificate_verification(true);
        return client.Get(target.c_str(), headers);
    }

    // Meant for requests that must succeed. A missing answer (reported as -1) or any status but
    // 200 records a non-fatal failure and yields an empty object; indexing that with a key gives
    // null, whose size() is 0, so the caller's size check fails too instead of crashing.
    json get_json(const std::string& target, const httplib::Headers& headers = {}) {
        const auto res = get(target, headers);
        if (!res || res->status != 200) {
            ADD_FAILURE() << target << ": " << (res ? res->status : -1);
            return json::object();
        }
        return json::parse(res->body);
    }

    // The rest is appended as it stands, so it must be empty or begin with "&".
    std::string pixabay(const std::string& rest) {
        return "/api/?key=" + server.keys()[ApiSource::Pixabay] + "&q=cat" + rest;
    }
    httplib::Headers pexels_auth() const { return {{"Authorization", server.keys()[ApiSource::Pexels]}}; }
    httplib::Headers unsplash_auth() const {
        // Unlike Pexels, which takes the bare key, Unsplash needs the "Client-ID " prefix, and the
        // tests below check that the bare key is refused.
        return {{"Authorization", "Client-ID " + server.keys()[ApiSource::Unsplash]}};
    }

    StandIn server;
};

// Sizes outside 3 to 200 are refused rather than clamped, and a page that starts at or past result
// 500 is an error rather than an empty list. With 200 a page, page 3 starts at 400 and holds the
// last 100, while page 4 would start at 600. With 50 a page, page 10 ends exactly at 500 and page
// 11 gets a 400.
TEST_F(StandInTest, PixabayChecksThePageSizeAndReachesFiveHundredResults) {
    const struct {
        std::string rest;
        int status;
        // Read for 200 rows alone; the zeros beside the 400s are never compared.
        std::size_t hits;
    } rows[] = {
        {"&per_page=2", 400, 0},
        {"&per_page=3", 200, 3},
        {"&per_page=200", 200, 200},
        {"&per_page=201", 400, 0},
        {"", 200, 20},
        {"&per_page=200&page=3", 200, 100},
        {"&per_page=200&page=4", 400, 0},
        {"&per_page=50&page=10", 200, 50},
        {"&per_page=50&page=11", 400, 0},
        {"&page=0", 400, 0},
    };
    for (const auto& row : rows) {
        const auto res = get(pixabay(row.rest));
        ASSERT_TRUE(res) << row.rest;
        EXPECT_EQ(res->status, row.status) << row.rest;
        if (row.status == 200) {
            const json body = json::parse(res->body);
            EXPECT_EQ(body["hits"].size(), row.hits) << row.rest;
            // The two counts differ on purpose: total is what matches the query, totalHits is how
            // many of those can be reached by paging.
            EXPECT_EQ(body["total"], 1234);
            EXPECT_EQ(body["totalHits"], 500);
        } else {
            // rfind with position 0 can match at the very start alone, so it works as a "starts
            // with" test. Here it lets a charset follow the media type.
            EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
            EXPECT_EQ(res->body.rfind("[ERROR 400]", 0), 0u) << res->body;
        }
    }
}

TEST_F(StandInTest, EachServiceRefusesAWrongKeyItsOwnWay) {
    const auto pixabay_res = get("/api/?key=nope&q=cat");
    ASSERT_TRUE(pixabay_res);
    EXPECT_EQ(pixabay_res->status, 400);
    EXPECT_EQ(pixabay_res->body, "[ERROR 400] Invalid or missing API key");

    // The third header set carries the Pexels key behind the Unsplash prefix, which is wrong for
    // both: Pexels sees an unexpected prefix and Unsplash sees another service's key.
    for (const auto& headers :
         {httplib::Headers{}, httplib::Headers{{"Authorization", "nope"}},
          httplib::Headers{{"Authorization", "Client-ID " + server.keys()[ApiSource::Pexels]}}}) {
        const auto pexels_res = get("/v1/search?query=cat", headers);
        ASSERT_TRUE(pexels_res);
        EXPECT_EQ(pexels_res->status, 401);
        const auto unsplash_res = get("/search/photos?query=cat", headers);
        ASSERT_TRUE(unsplash_res);
        EXPECT_EQ(unsplash_res->status, 401);
        EXPECT_TRUE(json::parse(unsplash_res->body)["errors"].is_array());
    }
    // The Unsplash key without its prefix is refused as well.
    const auto bare = get("/search/photos?query=cat", {{"Authorization", server.keys()[ApiSource::Unsplash]}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 401);
}

TEST_F(StandInTest, PexelsAndUnsplashCapThePageSize) {
    // Here an oversized per_page is cut down to the maximum and still answered with 200, where
    // Pixabay refuses it. Leaving the parameter out gives the default size, 15 for Pexels and 10
    // for Unsplash.
    EXPECT_EQ(get_json("/v1/search?query=cat&per_page=100", pexels_auth())["photos"].size(), 80u);
    EXPECT_EQ(get_json("/v1/search?query=cat", pexels_auth())["photos"].size(), 15u);
    EXPECT_EQ(get_json("/search/photos?query=cat&per_page=50", unsplash_auth())["results"].size(),
              30u);
    EXPECT_EQ(get_json("/search/photos?query=cat", unsplash_auth())["results"].size(), 10u);
    // The last Unsplash page of 133 holds the remaining 13.
    EXPECT_EQ(
        get_json("/search/photos?query=cat&per_page=30&page=5", unsplash_auth())["results"].size(),
        13u);
}

TEST_F(StandInTest, SameQuerySameIdsAndEveryIdItsOwnBytes) {
    const auto first = server.catalogue_ids("unsplash", "고양이", 0, 40);
    EXPECT_EQ(server.catalogue_ids("unsplash", "고양이", 0, 40), first);
    EXPECT_NE(server.catalogue_ids("unsplash", "cat", 0, 40), first);
    // A set drops repeats, so equal sizes mean that no id occurs twice in the list.
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size());

    const struct {
        const char* source;
        std::string path;
    } images[] = {
        {"pixabay", "/get/1000000001_1280.jpg"},
        {"pixabay", "/photo/2023/04/18/09/31/1000000002_150.jpg"},
        {"pexels", "/photos/7/pexels-photo-7.jpeg"},
        {"unsplash", "/photo-aB3-x_Z?ixid=1&fm=jpg"},
    };
    const char* ids[] = {"1000000001", "1000000002", "7", "aB3-x_Z"};
    std::set<std::string> seen;
    for (std::size_t i = 0; i < std::size(images); ++i) {
        // No key is sent, so this also shows that image downloads need none.
        const auto res = get(images[i].path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
        EXPECT_EQ(res->body, server.image_bytes(images[i].source, ids[i]));
        // These three bytes open every JPEG file.
        EXPECT_EQ(res->body.substr(0, 3), "\xFF\xD8\xFF");
        seen.insert(res->body);
    }
    // If two images had equal bytes, the set would hold fewer entries than the table.
    EXPECT_EQ(seen.size(), std::size(images));

    // From here on Pexels image 8 is served with the bytes of image 7, the deliberate exception to
    // one image, one content.
    server.share_image_bytes("pexels", "8", "7");
    const auto shared = get("/photos/8/pexels-photo-8.jpeg");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->body, server.image_bytes("pexels", "7"));
}

TEST_F(StandInTest, ScriptsAnswerInOrderAndThenTheNormalAnswerReturns) {
    // Scripts for the same path queue up behind each other. The first covers two requests and the
    // second, given no count, covers one, so the fourth request gets the ordinary image.
    server.script("/get/5_1280.jpg", Reply::too_many_requests(7), 2);
    server.script("/get/5_1280.jpg", Reply::with_status(503, "busy"));
    const int expected[] = {429, 429, 503, 200};
    for (const int status : expected) {
        const auto res = get("/get/5_1280.jpg");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, status);
        if (status == 429) {
            EXPECT_EQ(res->get_header_value("Retry-After"), "7");
        }
    }
    // Scripted answers are logged like normal ones, hence four entries for four requests.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/get/5_1280.jpg");
    EXPECT_TRUE(requests[0].query.empty());
}

// A GET through a second HTTP library against `server`, whatever its status.
httplib::Result get_from(const StandIn& server, const std::string& target,
                         const httplib::Headers& headers = {}) {
    // The tests below need their own Options and so can't use the fixture's server; this takes the
    // server as an argument instead.
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(server.ca_file().c_str());
    client.enable_server_certificate_verification(true);
    return client.Get(target.c_str(), headers);
}

std::int64_t unix_now() {
    // The cast drops the fraction, so the result can lag the clock by almost a second. Comparisons
    // with it need some slack.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(StandInLimits, HeadersCountDownAndRefusalsAreEachServicesOwn) {
    Options options;
    // Each pair is the number of requests allowed and the window's length in seconds: three per
    // minute here, three per 30 days for Pexels and three per hour for Unsplash.
    options.limits.pixabay = {3, 60};
    options.limits.pexels = {3, 30 * 24 * 3600};
    options.limits.unsplash = {3, 3600};
    StandIn server(options);
    ASSERT_TRUE(server.running());
    const Keys& keys = server.keys();
    const httplib::Headers none;
    const httplib::Headers pexels_auth{{"Authorization", keys[ApiSource::Pexels]}};
    const httplib::Headers unsplash_auth{{"Authorization", "Client-ID " + keys[ApiSource::Unsplash]}};
    const struct {
        const char* service;
        std::string target;
        httplib::Headers headers;
        // Pixabay reads its key from the URL and needs a different target for a wrong one. The
        // other two keep their target and are refused for the "nope" header.
        std::string wrong_key_target;
        int refusal;
        std::string refusal_body;
        bool refusal_has_headers;
    } rows[] = {
        {"pixabay", "/api/?key=" + keys[ApiSource::Pixabay] + "&q=cat", none, "/api/?key=nope&q=cat", 429,
         "[ERROR 429] Too many requests", true},
        {"pexels", "/v1/search?query=cat", pexels_auth, "/v1/search?query=cat", 429,
         R"({"status":429,"code":"Too Many Requests"})", false},
        {"unsplash", "/search/photos?query=cat", unsplash_auth, "/search/photos?query=cat", 403,
         "Rate Limit Exceeded", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.service);
        // Image downloads and refused keys are not counted.
        ASSERT_TRUE(get_from(server, "/get/1_1280.jpg"));
        ASSERT_TRUE(get_from(server, "/photos/7/pexels-photo-7.jpeg"));
        ASSERT_TRUE(get_from(server, "/photo-abc?ixid=1"));
        // This runs before the countdown on purpose: had the refused key or the downloads used up
        // quota, the first counted answer below would show less than 2 remaining.
        const auto refused_key =
            get_from(server, row.wrong_key_target, {{"Authorization", "nope"}});
        ASSERT_TRUE(refused_key);
        EXPECT_NE(refused_key->status, 200);
        EXPECT_FALSE(refused_key->has_header("X-RateLimit-Remaining"));

        // The count includes the request being answered, so three allowed requests report 2, 1 and
        // 0, and the one that reports 0 is still served.
        for (int remaining = 2; remaining >= 0; --remaining) {
            const auto res = get_from(server, row.target, row.headers);
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200);
            // Header names are case-insensitive; httplib finds them whatever their case.
            EXPECT_EQ(res->get_header_value("x-ratelimit-limit"), "3");
            EXPECT_EQ(res->get_header_value("X-RateLimit-Remaining"), std::to_string(remaining));
            const std::string reset = res->get_header_value("X-Ratelimit-Reset");
            // Pixabay gives the seconds left in the window, so 59 is accepted in case a second
            // ticks over. Pexels gives the UNIX time at which the window ends, compared with five
            // seconds of tolerance. Unsplash sends no reset at all.
            if (std::string_view(row.service) == "pixabay") {
                EXPECT_GE(std::stoll(reset), 59);
                EXPECT_LE(std::stoll(reset), 60);
            } else if (std::string_view(row.service) == "pexels") {
                EXPECT_NEAR(std::stoll(reset), unix_now() + 30 * 24 * 3600, 5);
            } else {
                EXPECT_FALSE(res->has_header("X-Ratelimit-Reset"));
            }
        }
        // Asking twice shows that the refusal persists and that the remaining count stays at 0
        // rather than going below it.
        for (int over = 0; over < 2; ++over) {
            const auto res = get_from(server, row.target, row.headers);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, row.refusal);
            EXPECT_EQ(res->body, row.refusal_body);
            EXPECT_EQ(res->has_header("X-Ratelimit-Limit"), row.refusal_has_headers);
            if (row.refusal_has_headers) {
                EXPECT_EQ(res->get_header_value("X-Ratelimit-Remaining"), "0");
            }
        }
    }
}

TEST(StandInLimits, PexelsHourlyLimitAndUnsplashsOther429) {
    Options options;
    // A second Pexels limit beside the monthly one: two requests an hour, with the monthly quota
    // left at its default. The third request is refused although the monthly count is far from
    // zero.
    options.limits.pexels_hourly = {2, 3600};
    options.limits.unsplash = {1, 3600};
    // Changes the status of an Unsplash refusal from 403 to 429; the body stays the same, so a
    // client can't tell the cases apart by text.
    options.limits.unsplash_says_429 = true;
    StandIn server(options);
    ASSERT_TRUE(server.running());
    const int pexels[] = {200, 200, 429};
    std::string remaining;
    for (const int status : pexels) {
        const auto res =
            get_from(server, "/v1/search?query=cat", {{"Authorization", server.keys()[ApiSource::Pexels]}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, status);
        remaining = res->get_header_value("X-Ratelimit-Remaining");
        if (status == 200) {
            // The headers tell only the monthly quota, far from spent.
            EXPECT_NE(remaining, "0");
        }
    }
    // Holds the value from the last answer, the 429. get_header_value returns an empty string for
    // an absent header, so this checks that the refusal carries no quota.
    EXPECT_EQ(remaining, "");
    const httplib::Headers auth{{"Authorization", "Client-ID " + server.keys()[ApiSource::Unsplash]}};
    EXPECT_EQ(get_from(server, "/search/photos?query=cat", auth)->status, 200);
    const auto over = get_from(server, "/search/photos?query=cat", auth);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 429);
    EXPECT_EQ(over->body, "Rate Limit Exceeded");
}

// A client that waits as long as the reset says finds the window over.
TEST(StandInLimits, WindowsEndWhenTheirResetSays) {
    // Windows of two real seconds: long enough that the refused request always lands in the
    // first one on a loaded machine, short enough to wait out.
    Options options;
    options.second = 100ms;
    options.limits.pixabay = {1, 20};
    options.limits.pexels = {1, 20};
    StandIn server(options);
    ASSERT_TRUE(server.running());
    const std::string pixabay = "/api/?key=" + server.keys()[ApiSource::Pixabay] + "&q=cat";
    ASSERT_EQ(get_from(server, pixabay)->status, 200);
    const auto refused = get_from(server, pixabay);
    ASSERT_EQ(refused->status, 429);
    const long long reset = std::stoll(refused->get_header_value("X-RateLimit-Reset"));
    EXPECT_GE(reset, 1);
    EXPECT_LE(reset, 20);
    std::this_thread::sleep_for(options.second * reset);
    const auto again = get_from(server, pixabay);
    ASSERT_EQ(again->status, 200);
    // With one request per window, the first request of the new window already uses it up.
    EXPECT_EQ(again->get_header_value("X-RateLimit-Remaining"), "0");

    const httplib::Headers auth{{"Authorization", server.keys()[ApiSource::Pexels]}};
    const auto first = get_from(server, "/v1/search?query=cat", auth);
    ASSERT_EQ(first->status, 200);
    ASSERT_EQ(get_from(server, "/v1/search?query=cat", auth)->status, 429);
    // The UNIX time counts the stand-in's seconds from now; a second of margin covers the
    // clock's turn between the two readings.
    const long long left = std::stoll(first->get_header_value("X-Ratelimit-Reset")) - unix_now();
    std::this_thread::sleep_for(options.second * (left + 1));
    EXPECT_EQ(get_from(server, "/v1/search?query=cat", auth)->status, 200);
}

TEST(StandInLimits, UnsplashTrackingIsServedCountedAndRecorded) {
    Options options;
    // Searches and tracking calls draw on the same quota of three: the search takes one, two
    // tracking calls take the rest, and the next call gets a 403.
    options.limits.unsplash = {3, 3600};
    StandIn server(options);
    ASSERT_TRUE(server.running());
    const httplib::Headers auth{{"Authorization", "Client-ID " + server.keys()[ApiSource::Unsplash]}};
    const auto search = get_from(server, "/search/photos?query=cat&per_page=2", auth);
    ASSERT_EQ(search->status, 200);
    const json photo = json::parse(search->body)["results"][0];
    const std::string id = photo["id"];
    const std::string location = photo["links"]["download_location"];
    const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(location, origin + "/photos/" + id + "/download?ixid=M3w1MDQ0fDB8MXxzZWFyY2h8MQ");

    // Drops the origin and keeps the path with its query, so the link is followed exactly as it
    // was handed out.
    const std::string target = location.substr(origin.size());
    EXPECT_EQ(get_from(server, target)->status, 401);
    const auto tracked = get_from(server, target, auth);
    ASSERT_EQ(tracked->status, 200);
    // Three minus the search and this call leaves 1, so the keyless request just before wasn't
    // counted.
    EXPECT_EQ(tracked->get_header_value("X-Ratelimit-Remaining"), "1");
    EXPECT_EQ(json::parse(tracked->body)["url"].get<std::string>().rfind(origin + "/photo-" + id, 0),
              0u);
    EXPECT_EQ(get_from(server, target, auth)->status, 200);
    EXPECT_EQ(get_from(server, target, auth)->status, 403);

    const auto requests = server.requests();
    // In order: the search, the keyless 401, two served tracking calls and the 403. Refused
    // requests are recorded too, which puts the first authorised tracking call at index 2.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].path, "/photos/" + id + "/download");
    EXPECT_EQ(requests[2].query, "ixid=M3w1MDQ0fDB8MXxzZWFyY2h8MQ");
    // The header was sent as "Authorization"; the lower-case lookup must find it as well.
    EXPECT_EQ(requests[2].header("authorization"), "Client-ID " + server.keys()[ApiSource::Unsplash]);

    Options unlimited;
    // An empty limit switches the quota off, and the limit headers go with it.
    unlimited.limits.unsplash = {};
    StandIn other(unlimited);
    // Changes the origin written into download links. The test reads the link without following
    // it, so nothing has to listen there.
    other.set_tracking_origin("https://localhost:1");
    const auto moved = get_from(other, "/search/photos?query=cat&per_page=1",
                                {{"Authorization", "Client-ID " + other.keys()[ApiSource::Unsplash]}});
    ASSERT_EQ(moved->status, 200);
    EXPECT_FALSE(moved->has_header("X-Ratelimit-Limit"));
    EXPECT_EQ(json::parse(moved->body)["results"][0]["links"]["download_location"]
                  .get<std::string>()
                  .rfind("https://localhost:1/photos/", 0),
              0u);
}

TEST(StandInOptionsTest, PublicHostNamesAndTotals) {
    Options options;
    options.public_host_names = true;
    options.totals.unsplash = 3;
    StandIn server(options);
    ASSERT_TRUE(server.running());
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(server.ca_file().c_str());
    client.enable_server_certificate_verification(true);
    const std::string port = ":" + std::to_string(server.port());

    const auto pixabay = client.Get(("/api/?key=" + server.keys()[ApiSource::Pixabay] + "&q=a").c_str());
    ASSERT_TRUE(pixabay);
    const json hit = json::parse(pixabay->body)["hits"][0];
    EXPECT_EQ(
        hit["largeImageURL"].get<std::string>().rfind("https://pixabay.com" + port + "/get/", 0),
        0u);
    // Previews and large images come from different Pixabay hosts, so a client has to accept both.
    EXPECT_EQ(hit["previewURL"].get<std::string>().rfind("https://cdn.pixabay.com" + port + "/", 0),
              0u);

    const auto pexels = client.Get("/v1/search?query=a", {{"Authorization", server.keys()[ApiSource::Pexels]}});
    ASSERT_TRUE(pexels);
    EXPECT_EQ(json::parse(pexels->body)["photos"][0]["src"]["original"].get<std::string>().rfind(
                  "https://images.pexels.com" + port + "/photos/", 0),
              0u);

    const auto unsplash = client.Get("/search/photos?query=a",
                                     {{"Authorization", "Client-ID " + server.keys()[ApiSource::Unsplash]}});
    ASSERT_TRUE(unsplash);
    const json body = json::parse(unsplash->body);
    EXPECT_EQ(body["total"], 3);
    // The total of 3 is below the default page size of 10, so the first page holds all there is.
    ASSERT_EQ(body["results"].size(), 3u);
    EXPECT_EQ(body["results"][0]["urls"]["full"].get<std::string>().rfind(
                  "https://images.unsplash.com" + port + "/photo-", 0),
              0u);
}

}  // namespace
}  // namespace glintridge::standin
