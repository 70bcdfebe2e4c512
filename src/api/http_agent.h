#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace glintridge {

// Where one service's API lives. Tests point these at the loopback stand-in; the program always
// uses the public hosts.
struct Endpoint {
    std::string host;
    std::uint16_t port = 443;

    bool operator==(const Endpoint&) const = default;
};

struct AgentOptions {
    // PEM bundle to verify servers against; empty means the system CA store.
    std::string ca_file;
    // Whole request (name resolution to the body's last byte) of get(), and connecting alone
    // for every request. Tests that wait for a time-out give shorter ones.
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds connect_timeout{30000};
    // A download() may take as long as its body keeps coming: it gives up only once fewer than
    // `stall_bytes_per_second` have arrived per second for `stall_time` (libcurl's low-speed
    // limit, which counts whole seconds). Tests that wait for a stall give a shorter time.
    long stall_bytes_per_second = 1024;
    std::chrono::seconds stall_time{30};
    long max_redirects = 5;
};

// Why a request gave no usable body.
enum class HttpFailureKind {
    NoResponse,  // name resolution, connection, TLS, refused scheme: nothing came back
    Timeout,     // the 30-second limit ran out before a response arrived
    Status,      // a response with status 400 or more, or a redirect without a location
    Read,        // a response came (status below 400) but its body could not be read whole
    TooLarge,    // the body passed the caller's cap; the transfer was aborted there
    Stalled,     // a download moved too little for the stall time; the transfer was aborted there
    Cancelled,   // the caller's cancel flag was set; the transfer was aborted
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::NoResponse;
    long status = 0;  // the HTTP status for Status, else 0
    // What went wrong in a few Korean words ("서버를 찾을 수 없음", "시간 초과", ...); empty for a
    // kind without a name of its own.
    std::string reason;
    // Ready for a log line: the reason, " - ", then the HTTP library's own text and the address.
    // Never contains a query-string secret.
    std::string description;
    // For Status: the start of the answer's body (at most kErrorBodyKept bytes), which tells
    // one refusal from another; not for a log line.
    std::string body;
};

// How much of an error answer's body a failure keeps.
inline constexpr std::size_t kErrorBodyKept = 1024;

struct HttpHeader {
    std::string name;
    std::string value;
};

// The header lines of the answer a request ended with (not those of a redirect it followed),
// in the order received, values without surrounding blanks.
class ResponseHeaders {
  public:
    // The first value of `name`, compared without regard to case; nothing when absent.
    std::optional<std::string> find(std::string_view name) const;
    void add(std::string name, std::string value);
    void clear() { list_.clear(); }
    bool empty() const { return list_.empty(); }

  private:
    std::vector<HttpHeader> list_;
};

using HttpResult = std::variant<std::string, HttpFailure>;

// Replaces every occurrence of `secret` in `text` by "***" (nothing when `secret` is empty).
void mask_secret(std::string& text, const std::string& secret);

// One per run; keeps connections alive between requests. Used from one thread at a time.
class HttpAgent {
  public:
    explicit HttpAgent(AgentOptions options = {});
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // GET over HTTPS only (the first address and every redirect). An `Authorization` among
    // `headers` goes to the first host only, never to a redirect target on another host, port
    // or scheme. The body is capped at `max_body` bytes while reading (the transfer is aborted
    // there). `secret` (when not empty) is masked in every description and kept body. When
    // `received` is given it ends up holding the headers of the last answer, a failed one's too.
    HttpResult get(const std::string& url, const std::vector<HttpHeader>& headers,
                   std::size_t max_body, const std::string& secret = {},
                   ResponseHeaders* received = nullptr);

    // GET of a large body (an image), as get() without headers but with no limit on the whole
    // transfer: a slow link still brings a large body home. It gives up when the transfer
    // stalls (Stalled), when the body passes `max_body` (TooLarge), and as soon as `cancel`
    // (when given) is set (Cancelled).
    HttpResult download(const std::string& url, std::size_t max_body,
                        const std::atomic<bool>* cancel = nullptr);

  private:
    // What limits a request's time besides connecting.
    enum class Patience { WholeRequest, WhileFlowing };
    HttpResult perform(const std::string& url, const std::vector<HttpHeader>& headers,
                       std::size_t max_body, const std::string& secret, ResponseHeaders* received,
                       Patience patience, const std::atomic<bool>* cancel);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace glintridge
