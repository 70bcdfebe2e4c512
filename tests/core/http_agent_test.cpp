#include "api/http_agent.h"

#include "standin/standin.h"
#include "support/files.h"
#include "test_env.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace glintridge {
namespace {

using standin::Reply;

// 10 * 1024 * 1024 bytes. The largest body scripted under this cap is 512 KiB, so tests about
// other things do not run into the size limit.
constexpr std::size_t kCap = 10485760;

// Gives null for a failure. The pointer reaches into the result passed in, so a temporary result
// may only be tested within the same expression, not kept.
const std::string* body_of(const HttpResult& result) {
    return std::get_if<std::string>(&result);
}

// The failure of a request that must fail; a success fails the test rather than passing for
// one of the failure kinds.
HttpFailure failure_of(const HttpResult& result) {
    if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        return *failure;
    }
    // ADD_FAILURE marks the test failed without returning, which lets this helper hand back a
    // value. The placeholder's status of -1 matches no status the tests expect.
    ADD_FAILURE() << "the request succeeded";
    return HttpFailure{HttpFailureKind::NoResponse, -1, {}, "succeeded", {}};
}

standin::Options with_plain_http() {
    standin::Options o;
    // Opens the unencrypted listener too, so a test can show that it received nothing, rather than
    // that nothing was there to receive it.
    o.plain_http = true;
    return o;
}

class HttpAgentTest : public testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(server.running()); }

    AgentOptions options() const {
        AgentOptions o;
        o.ca_file = server.ca_file();
        return o;
    }

    // Declared before the agent so the agent, and its kept-alive connections, go first.
    standin::StandIn server{with_plain_http()};
    // Members are built in declaration order, so options() can already ask the server for its
    // authority file here.
    HttpAgent agent{options()};
};

TEST_F(HttpAgentTest, SendsItsUserAgentAndReusesOneConnection) {
    const std::string url = server.url("/photos/7/pexels-photo-7.jpeg");
    const auto first = agent.get(url, {}, kCap);
    const auto second = agent.get(url, {}, kCap);
    // The streamed text is evaluated only when the assertion fails, so failure_of does not report
    // a false error for a request that succeeded.
    ASSERT_NE(body_of(first), nullptr) << failure_of(first).description;
    ASSERT_NE(body_of(second), nullptr);
    EXPECT_EQ(*body_of(first), server.image_bytes("pexels", "7"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("User-Agent"), "Lumenbrook/2.0");
        EXPECT_FALSE(r.has_header("Authorization"));
    }
    // Each new TCP connection would come from its own client port, so equal ports mean the second
    // request went over the first one's connection.
    EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
}

TEST_F(HttpAgentTest, AuthorizationOfOneRequestDoesNotStickToTheNext) {
    agent.get(server.url("/v1/search?query=cat"), {{"Authorization", server.keys()[ApiSource::Pexels]}}, kCap);
    // Same agent, no headers given: anything left over from the request before would show up in
    // this one.
    agent.get(server.url("/photos/7/pexels-photo-7.jpeg"), {}, kCap);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), server.keys()[ApiSource::Pexels]);
    EXPECT_FALSE(requests[1].has_header("Authorization"));
}

TEST_F(HttpAgentTest, AuthorizationNeverFollowsARedirectToAnotherHost) {
    // localhost and 127.0.0.1 reach the same server but are different hosts to the client.
    server.script("/start", Reply::redirect(server.url("/get/42_1280.jpg", "localhost")));
    const auto result =
        agent.get(server.url("/start"), {{"Authorization", "Client-ID secret-value"}}, kCap);
    ASSERT_NE(body_of(result), nullptr) << failure_of(result).description;
    // The body belongs to the redirect's target, which proves that the redirect was followed and
    // not just dropped along with the header.
    EXPECT_EQ(*body_of(result), server.image_bytes("pixabay", "42"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Client-ID secret-value");
    // The name in Host confirms that the second request counted as going to another host, the
    // condition this test depends on.
    EXPECT_EQ(requests[1].header("Host"), "localhost:" + std::to_string(server.port()));
    EXPECT_FALSE(requests[1].has_header("Authorization"));
    EXPECT_EQ(requests[1].header("User-Agent"), "Lumenbrook/2.0");
}

TEST_F(HttpAgentTest, RefusesEveryAddressThatIsNotHttps) {
    // A local file the agent could read if it accepted file addresses.
    const auto secret = std::filesystem::path(testing::TempDir()) / "agent-secret.txt";
    {
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement and is readable before any request is made.
        std::ofstream(secret) << "not for the network";
    }
    const std::string file_url = "file://" + secret.string();
    server.script("/to-http", Reply::redirect(server.plain_url("/get/1_1280.jpg")));
    server.script("/to-file", Reply::redirect(file_url));
    // The first three must be refused as given. The last two begin with an acceptable HTTPS
    // address and must be refused at the redirect, so the scheme rule has to hold for every hop.
    const std::string cases[] = {
        server.plain_url("/get/1_1280.jpg"),
        file_url,
        "ftp://127.0.0.1/x",
        server.url("/to-http"),
        server.url("/to-file"),
    };
    for (const auto& url : cases) {
        const auto failure = failure_of(agent.get(url, {}, kCap));
        EXPECT_EQ(failure.kind, HttpFailureKind::NoResponse) << url << ": " << failure.description;
    }
    // Only the two HTTPS starting points reached the server; nothing followed them.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(server.plain_requests().empty());
}

TEST_F(HttpAgentTest, FollowsFiveRedirectsButNotSix) {
    // Builds the chain /hop0 to /hop6, six redirects in all. Starting at /hop1 takes five and
    // arrives; starting at /hop0 takes six and must fail. Both requests walk through the same
    // hops, so the replies are scripted with -1 to outlast a single use.
    for (int i = 0; i < 6; ++i) {
        server.script("/hop" + std::to_string(i),
                      Reply::redirect(server.url("/hop" + std::to_string(i + 1))), -1);
    }
    server.script("/hop6", Reply::with_body("arrived", "text/plain"), -1);
    const auto five = agent.get(server.url("/hop1"), {}, kCap);
    ASSERT_NE(body_of(five), nullptr) << failure_of(five).description;
    EXPECT_EQ(*body_of(five), "arrived");
    EXPECT_EQ(failure_of(agent.get(server.url("/hop0"), {}, kCap)).kind,
              HttpFailureKind::NoResponse);
}

TEST(HttpAgentTrust, RefusesAServerCertificateFromAnUnknownAuthority) {
    standin::StandIn server;
    standin::StandIn other;  // its authority did not sign `server`'s certificate
    ASSERT_TRUE(server.running() && other.running());
    AgentOptions options;
    // The agent gets a valid authority file, just the wrong one, so the refusal comes from
    // checking the chain and not from a missing bundle.
    options.ca_file = other.ca_file();
    HttpAgent agent(options);
    const auto failure = failure_of(agent.get(server.url("/get/1_1280.jpg"), {}, kCap));
    EXPECT_EQ(failure.kind, HttpFailureKind::NoResponse);
    // OpenSSL says "certificate", Schannel "CertGetCertificateChain".
    std::string lower = failure.description;
    // Lower case lets one search cover both wordings: "CertGetCertificateChain" becomes
    // "certgetcertificatechain", which contains "certificate". The lambda takes unsigned char
    // because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(lower.find("certificate"), std::string::npos) << failure.description;
    EXPECT_EQ(failure.reason, "인증서 오류") << failure.description;
    // The handshake comes before any HTTP data, so a refused certificate means that not even the
    // request line was sent.
    EXPECT_TRUE(server.requests().empty());
}

#ifdef _WIN32
// Without a bundle of its own the agent checks against the Windows certificate store, where the
// stand-in's throwaway authority is not. Wine's Schannel leaves that check to the caller, so
// this runs on Windows only.
TEST(HttpAgentTrust, ChecksAgainstTheWindowsStoreByDefault) {
    // Wine's ntdll exports this function and the Windows one does not. The module is loaded in
    // every process, so looking up its handle is enough.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine's Schannel does not check server certificates by itself";
    }
    standin::StandIn server;
    ASSERT_TRUE(server.running());
    // Default options, with no authority file named, are the point here: this is the path that
    // falls back to the system store.
    HttpAgent agent;
    const auto failure = failure_of(agent.get(server.url("/get/1_1280.jpg"), {}, kCap));
    EXPECT_EQ(failure.kind, HttpFailureKind::NoResponse) << failure.description;
    // The library's name in the description ties the failure to the TLS layer; a refused
    // connection would also give NoResponse.
    EXPECT_NE(failure.description.find("schannel"), std::string::npos) << failure.description;
    EXPECT_TRUE(server.requests().empty());
}
#endif

// Each test runs in a process of its own under ctest, so here the variable is set before the
// first agent starts the TLS library.
TEST(HttpAgentTrust, WritesNoSessionSecretsWhereTheEnvironmentAsks) {
    // The process id keeps runs that share the temporary directory from seeing each other's file.
    const auto keylog =
        std::filesystem::temp_directory_path() / ("glintridge-keylog-" + std::to_string(test_env::process_id()));
    // A file left by an earlier run would fail the check below, whatever this agent does.
    std::filesystem::remove(keylog);
    test_env::set("SSLKEYLOGFILE", path_to_utf8(keylog));
    standin::StandIn server;
    ASSERT_TRUE(server.running());
    AgentOptions options;
    options.ca_file = server.ca_file();
    HttpAgent agent(options);
    const auto result = agent.get(server.url("/photos/7/pexels-photo-7.jpeg"), {}, kCap);
    // The request has to succeed first: without a completed handshake there would be no secrets to
    // write, and a missing file would prove nothing.
    ASSERT_NE(body_of(result), nullptr) << failure_of(result).description;
    EXPECT_FALSE(std::filesystem::exists(keylog));
    std::filesystem::remove(keylog);
}

TEST_F(HttpAgentTest, CapsTheBodyWhileReading) {
    struct Case {
        std::size_t size;
        bool chunked;  // without a Content-Length the cap can only act while reading
        bool fits;
    };
    const std::size_t cap = 100000;
    // The cap is inclusive: 100000 bytes fit and 100001 do not, with or without an announced
    // length. The last case is an empty chunked body, which must come back as an empty string and
    // not as a failure.
    const Case cases[] = {
        {cap, false, true},     {cap + 1, false, false}, {cap, true, true},
        {cap + 1, true, false}, {0, false, true},
    };
    for (const auto& c : cases) {
        Reply reply = Reply::with_body(std::string(c.size, 'b'), "application/octet-stream");
        reply.chunked = c.chunked;
        server.script("/blob", reply);
        const auto result = agent.get(server.url("/blob"), {}, cap);
        if (c.fits) {
            ASSERT_NE(body_of(result), nullptr) << c.size << ": " << failure_of(result).description;
            EXPECT_EQ(body_of(result)->size(), c.size);
        } else {
            EXPECT_EQ(failure_of(result).kind, HttpFailureKind::TooLarge) << c.size;
        }
    }
}

TEST_F(HttpAgentTest, TellsStatusFailuresWithTheirCode) {
    for (const int status : {400, 401, 404, 429, 500, 503}) {
        // Scripted anew on each round, since the reply is used up by the one request that follows.
        server.script("/get/5_1280.jpg", status == 429 ? Reply::too_many_requests(2)
                                                       : Reply::with_status(status, "no"));
        const auto failure = failure_of(agent.get(server.url("/get/5_1280.jpg"), {}, kCap));
        EXPECT_EQ(failure.kind, HttpFailureKind::Status);
        EXPECT_EQ(failure.status, status);
        EXPECT_NE(failure.description.find(std::to_string(status)), std::string::npos);
        EXPECT_NE(failure.description.find(server.url("/get/5_1280.jpg")), std::string::npos)
            << failure.description;
    }
    // A redirect that ends in an error status reports that status.
    server.script("/moved", Reply::redirect(server.url("/nowhere", "localhost")));
    const auto failure = failure_of(agent.get(server.url("/moved"), {}, kCap));
    EXPECT_EQ(failure.kind, HttpFailureKind::Status);
    EXPECT_EQ(failure.status, 404);
}

// The limit headers of the answer a request ended with are read whatever their case; those of
// a redirect on the way are not, and an error answer keeps its headers and the start of its
// body, the key masked.
TEST_F(HttpAgentTest, GivesTheLastAnswersHeadersAndAnErrorsBodyStart) {
    Reply hop = Reply::redirect(server.url("/counted"));
    // The hop says 1 and the final answer says 7, so the value found below tells which answer was
    // read.
    hop.headers.emplace_back("X-RateLimit-Remaining", "1");
    server.script("/start", hop);
    Reply counted = Reply::with_body("{}");
    // Assigning replaces the whole list, whereas the hop's header above was added to the ones its
    // redirect needs.
    counted.headers = {{"x-ratelimit-remaining", "7"}, {"X-Padded", "  spaced out  "}};
    server.script("/counted", counted);
    ResponseHeaders received;
    const auto result = agent.get(server.url("/start"), {}, kCap, {}, &received);
    ASSERT_NE(body_of(result), nullptr) << failure_of(result).description;
    EXPECT_EQ(received.find("X-RateLimit-Remaining"), "7");
    // Blanks around the value are stripped, those inside it are kept, and the name matches in
    // another case.
    EXPECT_EQ(received.find("x-padded"), "spaced out");
    EXPECT_EQ(received.find("Location"), std::nullopt);
    EXPECT_EQ(received.find("X-Absent"), std::nullopt);

    const std::string key = "k3y-value";
    // 24 bytes of text, 9 of key and 2000 dots make 2033 bytes, meant to be longer than the part
    // of an error body that is kept.
    Reply refused = Reply::with_status(403, "Rate Limit Exceeded for " + key + std::string(2000, '.'));
    refused.headers = {{"X-Ratelimit-Remaining", "0"}};
    server.script("/refused", refused);
    const HttpFailure failure =
        failure_of(agent.get(server.url("/refused"), {}, kCap, key, &received));
    EXPECT_EQ(failure.status, 403);
    // The body is cut to kErrorBodyKept first and masked afterwards: the 9 bytes of key become 3
    // asterisks, which leaves it 6 bytes shorter. Masking before the cut would give the full
    // kErrorBodyKept.
    EXPECT_EQ(failure.body.size(), kErrorBodyKept - key.size() + 3);
    // rfind with position 0 matches only at the start, so this is a prefix test. The three dots
    // are the first of the filler, not an ellipsis.
    EXPECT_EQ(failure.body.rfind("Rate Limit Exceeded for ***...", 0), 0u);
    EXPECT_EQ(received.find("x-ratelimit-remaining"), "0");

    // A request that gets no answer leaves no headers of an earlier one behind.
    agent.get(server.plain_url("/x"), {}, kCap, {}, &received);
    EXPECT_TRUE(received.empty());
}

TEST_F(HttpAgentTest, TellsAFailedRequestFromAFailedBodyRead) {
    struct Case {
        const char* name;
        Reply::Cut cut;
        HttpFailureKind kind;
        const char* reason;
    };
    // What separates the kinds is how far the exchange got: a cut before the answer is NoResponse,
    // a cut once the body has begun is Read. The reasons are compared as exact text, so rewording
    // them in the agent means changing them here.
    const Case cases[] = {
        {"reset before the answer", Reply::Cut::ResetBeforeAnswer, HttpFailureKind::NoResponse,
         "연결 끊김"},
        {"reset inside the body", Reply::Cut::ResetInBody, HttpFailureKind::Read, "수신 중단"},
        {"body shorter than announced", Reply::Cut::TruncateBody, HttpFailureKind::Read,
         "수신 중단"},
    };
    for (const auto& c : cases) {
        Reply reply;
        reply.cut = c.cut;
        server.script("/get/9_1280.jpg", reply);
        const auto failure = failure_of(agent.get(server.url("/get/9_1280.jpg"), {}, kCap));
        EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.description;
        // Status stays 0 even for the cuts inside the body; a code is reported only for Status
        // failures.
        EXPECT_EQ(failure.status, 0) << c.name;
        EXPECT_EQ(failure.reason, c.reason) << c.name << ": " << failure.description;
        // Every description opens with the short reason and " - ", with the detail after it.
        EXPECT_EQ(failure.description.rfind(std::string(c.reason) + " - ", 0), 0u) << c.name;
    }
    // Nothing listens on a port that was just released.
    std::uint16_t closed_port = 0;
    {
        standin::StandIn gone;
        closed_port = gone.port();
    }
    const auto refused = failure_of(
        agent.get("https://127.0.0.1:" + std::to_string(closed_port) + "/api/", {}, kCap));
    EXPECT_EQ(refused.kind, HttpFailureKind::NoResponse) << refused.description;
    EXPECT_EQ(refused.reason, "연결 거부") << refused.description;
    // A name no resolver knows (".invalid" is reserved for that).
    const auto unknown = failure_of(agent.get("https://glintridge.invalid/api/", {}, kCap));
    EXPECT_EQ(unknown.kind, HttpFailureKind::NoResponse) << unknown.description;
    EXPECT_EQ(unknown.reason, "서버를 찾을 수 없음") << unknown.description;
    // The agent still works after all of that.
    EXPECT_NE(body_of(agent.get(server.url("/get/9_1280.jpg"), {}, kCap)), nullptr);
}

TEST_F(HttpAgentTest, TimeOutBeforeTheAnswerIsATimeoutAndInsideTheBodyAReadFailure) {
    AgentOptions quick = options();
    quick.timeout = std::chrono::milliseconds(1000);
    HttpAgent impatient(quick);
    // Each timed request goes over a connection made beforehand: under load a fresh TLS
    // handshake in a sanitizer build can take most of the limit by itself.
    const auto connect = [&] {
        // A failed assertion in here returns from the lambda only; the test goes on, already
        // marked as failed.
        ASSERT_NE(body_of(impatient.get(server.url("/get/1_1280.jpg"), {}, kCap)), nullptr);
    };
    connect();

    Reply late;
    // Five seconds against a limit of one, so a slow machine cannot let the reply arrive in time
    // by chance.
    late.delay = std::chrono::milliseconds(5000);
    server.script("/get/3_1280.jpg", late);
    const auto before = failure_of(impatient.get(server.url("/get/3_1280.jpg"), {}, kCap));
    EXPECT_EQ(before.kind, HttpFailureKind::Timeout) << before.description;
    EXPECT_EQ(before.reason, "시간 초과");

    Reply stalls;
    stalls.delay_in_body = std::chrono::milliseconds(5000);
    // The request before this one was given up halfway, so a fresh connection is made ready for
    // the next timed request.
    connect();
    server.script("/get/3_1280.jpg", stalls);
    const auto inside = failure_of(impatient.get(server.url("/get/3_1280.jpg"), {}, kCap));
    // The same limit runs out, but the answer had already begun, so the failure counts as a broken
    // body read and not as Timeout.
    EXPECT_EQ(inside.kind, HttpFailureKind::Read) << inside.description;
}

TEST_F(HttpAgentTest, ADownloadTakesAsLongAsItsBodyKeepsComing) {
    AgentOptions quick = options();
    quick.timeout = std::chrono::milliseconds(100);
    HttpAgent agent_of_slow_links(quick);
    std::string body(std::size_t{512} * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        // i * 31 alone repeats every 256 bytes; adding i >> 9 shifts the pattern by one per
        // 512-byte block. Bytes 0 and 256 are both 0 while byte 512 is 1, so neighbouring blocks
        // differ and misplaced data shows in the comparison.
        body[i] = static_cast<char>(i * 31 + (i >> 9));
    }
    // Sixteen pieces with a pause before each but the first: the body takes at least 750 ms.
    Reply slow = Reply::with_body(body, "image/jpeg");
    slow.trickle_bytes = 32 * 1024;
    slow.trickle_pause = std::chrono::milliseconds(50);
    // Two uses: one for the get that must fail and one for the download that must succeed on the
    // very same reply.
    server.script("/get/5_1280.jpg", slow, 2);

    const auto whole = failure_of(agent_of_slow_links.get(server.url("/get/5_1280.jpg"), {}, kCap));
    // The 100 ms limit covers the whole get. On a slow machine it can run out before the answer
    // starts, which gives Timeout; otherwise it ends the body, which gives Read.
    EXPECT_TRUE(whole.kind == HttpFailureKind::Read || whole.kind == HttpFailureKind::Timeout)
        << whole.description;
    // Same agent and same 100 ms, yet a body lasting at least 750 ms must arrive whole, because
    // download does not hold the transfer to that limit.
    const auto flowing = agent_of_slow_links.download(server.url("/get/5_1280.jpg"), kCap);
    ASSERT_NE(body_of(flowing), nullptr) << failure_of(flowing).description;
    EXPECT_EQ(*body_of(flowing), body);
}

TEST_F(HttpAgentTest, ADownloadGivesUpWhenItStallsOrIsCancelled) {
    AgentOptions stall = options();
    stall.stall_time = std::chrono::seconds(1);
    HttpAgent impatient(stall);
    Reply silent;
    silent.delay = std::chrono::milliseconds(10000);
    Reply silent_in_body = Reply::with_body(std::string(4000, 'x'), "image/jpeg");
    silent_in_body.delay_in_body = std::chrono::milliseconds(10000);
    // 500 bytes a second, for ever.
    Reply trickle = Reply::with_body(std::string(100, 'x'), "image/jpeg");
    trickle.trickle_bytes = 100;
    trickle.trickle_pause = std::chrono::milliseconds(200);
    trickle.endless = true;
    struct Case {
        const char* name;
        Reply reply;
        std::string description;
    };
    // The stall rule is an average below 1024 bytes/s for one second, so 500 bytes/s counts as
    // stalled although data keeps coming. The second case gets half of its 4000 bytes before the
    // silence. The trickle's byte count depends on timing, so its text stops before the number.
    const Case cases[] = {
        {"silent before the answer", silent,
         "전송 멈춤 - transfer stalled after 0 bytes: under 1024 bytes/s for 1 s ("},
        {"silent inside the body", silent_in_body,
         "전송 멈춤 - transfer stalled after 2000 bytes: under 1024 bytes/s for 1 s ("},
        {"a trickle below the limit", trickle, "전송 멈춤 - transfer stalled after "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        server.script("/get/6_1280.jpg", c.reply);
        const auto failure = failure_of(impatient.download(server.url("/get/6_1280.jpg"), kCap));
        EXPECT_EQ(failure.kind, HttpFailureKind::Stalled) << failure.description;
        EXPECT_EQ(failure.description.rfind(c.description, 0), 0u) << failure.description;
        // One request per round, with the record cleared beforehand: a stalled download is not
        // tried again.
        EXPECT_EQ(server.requests().size(), 1u);
    }

    // Set while the endless body comes in (as the request arrives), the flag ends it.
    std::atomic<bool> cancel{false};
    server.on_request([&](const standin::RecordedRequest&) { cancel.store(true); });
    server.script("/get/7_1280.jpg", trickle);
    // Uses the fixture's agent, not the one with the one-second stall limit, which would end this
    // 500 bytes/s trickle as Stalled.
    const auto cancelled = failure_of(agent.download(server.url("/get/7_1280.jpg"), kCap, &cancel));
    EXPECT_EQ(cancelled.kind, HttpFailureKind::Cancelled) << cancelled.description;
    // The callback holds a reference to the local flag, and the server outlives this test body, so
    // it has to be removed before the flag goes out of scope.
    server.on_request(nullptr);
    // The agent still works after all of that.
    EXPECT_NE(body_of(impatient.download(server.url("/get/9_1280.jpg"), kCap)), nullptr);
}

TEST_F(HttpAgentTest, MasksTheSecretInEveryDescription) {
    const std::string secret = "k3y-0f-mine";
    server.script("/api/", Reply::with_status(400, "[ERROR 400] Invalid or missing API key"));
    Reply reset;
    reset.cut = Reply::Cut::ResetInBody;
    server.script("/get/1_1280.jpg", reset);
    // Three ways to fail with the key in the address: an error status, a body cut short and a
    // refused scheme. Each builds its description differently, and each has to mask the key.
    const std::string urls[] = {
        server.url("/api/?key=" + secret + "&q=cat"),
        server.url("/get/1_1280.jpg?key=" + secret),
        "http://127.0.0.1/api/?key=" + secret,
    };
    for (const auto& url : urls) {
        const auto failure = failure_of(agent.get(url, {}, kCap, secret));
        EXPECT_FALSE(failure.description.empty());
        EXPECT_EQ(failure.description.find(secret), std::string::npos) << failure.description;
        // Asks for the asterisks as well, so the address must still be there in masked form;
        // leaving it out would pass the check above.
        EXPECT_NE(failure.description.find("***"), std::string::npos) << failure.description;
    }
    const auto too_large =
        failure_of(agent.get(server.url("/get/2_1280.jpg?key=" + secret), {}, 10, secret));
    EXPECT_EQ(too_large.kind, HttpFailureKind::TooLarge);
    EXPECT_EQ(too_large.description.find(secret), std::string::npos) << too_large.description;
}

TEST_F(HttpAgentTest, RefusesHeaderValuesThatWouldAddHeaderLines) {
    // CR LF ends a header line, so this value sent as it stands would add X-Injected as a header
    // of its own. The agent must refuse the whole request before sending, which the empty record
    // confirms.
    const auto failure = failure_of(agent.get(server.url("/v1/search?query=cat"),
                                              {{"Authorization", "key\r\nX-Injected: 1"}}, kCap));
    EXPECT_EQ(failure.kind, HttpFailureKind::NoResponse);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace glintridge
