#pragma once

#include "api/http_agent.h"
#include "api/source.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glintridge::standin {

// The keys the stand-in accepts; any other key is refused the way each service refuses it.
// The keys the stand-in accepts, one per service.
struct Keys : PerSource<std::string> {
    Keys()
        : Keys("24681357-5f0c3e9a7b1d2c4e6f8a0b9c1",
               "563492ad6f91700001000001c0ffee0ddba11deadbeef42",
               "Zq3vX8kT1mN4pR7sW0yB2cE5fH6jL9oU-aGdIiKlMnO") {}
    Keys(std::string pixabay, std::string pexels, std::string unsplash)
        : PerSource<std::string>{{std::move(pixabay), std::move(pexels), std::move(unsplash)}} {}
};

// How many images every query matches on each service, unless set_total changes it.
struct Totals {
    std::uint32_t pixabay = 1234;  // of which the first 500 are reachable, as on the service
    std::uint32_t pexels = 8000;
    std::uint32_t unsplash = 133;
};

// A request limit as a service keeps it: at most `limit` counted requests in each window of
// `window` seconds, a window starting with the first request after the last one ended.
struct RateLimit {
    std::uint32_t limit = 0;  // 0: no limit, and no limit headers
    std::uint32_t window = 0;
};

// Each service's limits, at their documented defaults. Searches count, and so do Unsplash's
// download-tracking requests; image downloads and requests with a refused key do not.
struct Limits {
    // X-RateLimit-Limit/-Remaining/-Reset (seconds left in the window); 429 over the limit.
    RateLimit pixabay{100, 60};
    // X-Ratelimit-Limit/-Remaining/-Reset (a UNIX time) on every 200 tell the monthly quota;
    // over it, and over the hourly limit the headers never mention, a 429 without them.
    RateLimit pexels{20000, 30 * 24 * 3600};
    RateLimit pexels_hourly{200, 3600};
    // X-Ratelimit-Limit/-Remaining, no reset; over the limit 403 "Rate Limit Exceeded", or a
    // 429 when `unsplash_says_429`.
    RateLimit unsplash{50, 3600};
    bool unsplash_says_429 = false;
};

struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port
    // Image addresses in search answers name the public image hosts (pixabay.com,
    // cdn.pixabay.com, images.pexels.com, images.unsplash.com) instead of 127.0.0.1; for a run
    // in which those names resolve to this server.
    bool public_host_names = false;
    // Where ca.pem is written; empty: a fresh folder under the system's temporary folder.
    std::filesystem::path cert_dir;
    // How long an idle kept-alive connection stays open on the server side.
    std::chrono::seconds keep_alive{2};
    Keys keys;
    Totals totals;
    Limits limits;
    // How long one of the services' seconds lasts: limit windows run and resets are announced
    // in these, so a test can meet a reset of a few seconds in a few milliseconds.
    std::chrono::milliseconds second{1000};
    // Also listen for plain HTTP on another port (see plain_url), answering the same way, so a
    // test can tell that a client never sent anything there.
    bool plain_http = false;
};

// One request as the server saw it.
struct RecordedRequest {
    std::string method;
    std::string path;   // without the query string
    std::string query;  // the raw query string, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    int remote_port = 0;  // tells connections apart: a reused connection keeps its port

    bool has_header(std::string_view name) const;
    std::string header(std::string_view name) const;  // first value, or empty
};

// How to answer one request on a path instead of (or on top of) the normal answer.
struct Reply {
    enum class Cut {
        None,
        ResetBeforeAnswer,  // the connection is reset before anything is sent
        ResetInBody,        // headers and half the body are sent, then the connection is reset
        TruncateBody,       // headers promise the whole body, half is sent, then a clean close
    };

    int status = 0;                   // 0: the normal answer's status
    std::optional<std::string> body;  // replaces the normal answer's body
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};          // before anything is sent
    std::chrono::milliseconds delay_in_body{0};  // after the first half of the body
    Cut cut = Cut::None;
    // Sent in chunks without a Content-Length, so the client learns the size only by reading.
    bool chunked = false;
    // A slow link: the body goes out chunked, `trickle_bytes` at a time with `trickle_pause`
    // before each piece after the first.
    std::size_t trickle_bytes = 0;  // 0: no trickle
    std::chrono::milliseconds trickle_pause{0};
    // The (non-empty) body is sent chunked again and again without end, trickled when asked:
    // only the client can end the transfer.
    bool endless = false;
    // Held before anything is sent until a request on a path starting with this has reached
    // the server (at most 30 s): lets a test make requests meet, however the client runs.
    std::string after_path;

    static Reply with_status(int status, std::string body = {},
                             std::string content_type = "text/plain");
    static Reply too_many_requests(int retry_after_secs);
    static Reply redirect(std::string location, int status = 302);
    // Status 200 with this body, on any path.
    static Reply with_body(std::string body, std::string content_type = "application/json");
};

// A JSON object of exactly `size` bytes (at least 24) that parses as an empty page of any of
// the three services.
std::string padded_json(std::size_t size);

// A real HTTPS server on 127.0.0.1 that answers like the three search services and their image
// hosts, records every request and can be told how to misbehave per path.
//
// Paths: Pixabay "/api/", Pexels "/v1/search", Unsplash "/search/photos" and its download
// tracking "/photos/<id>/download"; images under "/get/" and "/photo/" (Pixabay), "/photos/"
// (Pexels) and "/photo-" (Unsplash). Every query matches a catalogue of `total` images per
// service (see set_total), the same ids for the same query text. Requests are counted against
// Options::limits and refused over them as each service refuses.
class StandIn {
  public:
    explicit StandIn(Options options = {});
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // False when the certificates could not be made or the port could not be bound.
    bool running() const;
    std::uint16_t port() const;
    // PEM file of the throwaway authority that signed the server certificate.
    const std::string& ca_file() const;
    const Keys& keys() const;

    // 127.0.0.1 and the port, for every service.
    Endpoint endpoint() const;
    Endpoints endpoints() const;
    // "https://<host>:<port><path_and_query>"; the certificate covers localhost, 127.0.0.1 and
    // the public service host names.
    std::string url(std::string_view path_and_query, std::string_view host = "127.0.0.1") const;

    // Number of matches each query has on a service ("pixabay", "pexels", "unsplash").
    void set_total(std::string_view source, std::uint32_t total);
    // The photographer's name in every answer of `source` from now on.
    void set_photographer(std::string_view source, std::string_view name);
    // The image `id` of `source` is served with exactly the bytes of `same_as`.
    void share_image_bytes(std::string_view source, std::string_view id, std::string_view same_as);
    // Unsplash answers give "<origin>/photos/<id>/download?ixid=..." as each photo's
    // links.download_location; the origin is the API host's unless set here (for instance
    // "https://localhost:<port>" or a plain-HTTP one).
    void set_tracking_origin(std::string origin);
    // Image addresses of `source` in answers from now on name `host` (without a port, for
    // instance "localhost", which the certificate covers) instead of 127.0.0.1: two image hosts
    // on one server.
    void set_image_host(std::string_view source, std::string host);
    // The bytes the image host serves for an image.
    std::string image_bytes(std::string_view source, std::string_view id) const;
    // The image ids a query's page would list, for assertions without a search.
    std::vector<std::string> catalogue_ids(std::string_view source, std::string_view query,
                                           std::uint32_t first, std::uint32_t count) const;

    // The next `times` requests on `path` (every one when negative) are answered by `reply`.
    // Scripts on one path queue up in the order given. A reply that sets both status and body
    // stands in for the service's answer whole: it is not counted against the limits.
    void script(std::string path, Reply reply, int times = 1);
    void clear_scripts();

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // "http://127.0.0.1:<plain port><path_and_query>", with Options::plain_http.
    std::string plain_url(std::string_view path_and_query) const;
    // What reached the plain HTTP listener; scripts do not apply there.
    std::vector<RecordedRequest> plain_requests() const;
    // Called on the server's threads after each request is recorded.
    void on_request(std::function<void(const RecordedRequest&)> listener);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace glintridge::standin
