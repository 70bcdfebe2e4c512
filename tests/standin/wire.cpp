#include "standin/wire.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace glintridge::standin::wire {

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kNone = INVALID_SOCKET;
void close_native(Native s) { closesocket(s); }
#else
using Native = int;
constexpr Native kNone = -1;
void close_native(Native s) { ::close(s); }
#endif

// Handles are stored as intptr_t so the header needs no platform socket type; INVALID_SOCKET and
// the POSIX -1 both become the -1 that Connection tests for.
Native native(std::intptr_t s) { return static_cast<Native>(s); }

// Loops because one call may accept only part of the data: if 60 of 100 bytes go out, data moves
// on by 60 and size drops to 40. After a false return part of a message may already be on its way,
// so the stream cannot be resumed at a frame boundary.
bool send_all(std::intptr_t s, const char* data, std::size_t size) {
    while (size > 0) {
#ifdef _WIN32
        // Winsock takes the length as an int, so each call is capped at 1 MiB and a larger size
        // cannot overflow it.
        const int n = ::send(native(s), data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
#else
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process instead of returning an error.
        const ssize_t n = ::send(native(s), data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
#endif
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receive_all(std::intptr_t s, char* data, std::size_t size) {
    while (size > 0) {
#ifdef _WIN32
        const int n = ::recv(native(s), data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
#else
        const ssize_t n = ::recv(native(s), data, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
#endif
        // Zero means the peer closed its side; with bytes still owed that is a failure, even when
        // part of them has arrived.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

#ifdef _WIN32
bool start_sockets() {
    // The static makes WSAStartup run once, even with several threads connecting; its result,
    // failure included, is kept for later calls.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
bool start_sockets() { return true; }
#endif

// A list of pairs rather than a JSON object, because an object would merge repeated header names
// and lose their order.
json pairs_to_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
    json out = json::array();
    for (const auto& [name, value] : pairs) {
        out.push_back(json::array({name, value}));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> pairs_from(const json& j) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pair : j) {
        out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    return out;
}

json limit_to_json(const RateLimit& limit) {
    return json::array({limit.limit, limit.window});
}

RateLimit limit_from(const json& j) {
    return RateLimit{j.at(0).get<std::uint32_t>(), j.at(1).get<std::uint32_t>()};
}

}  // namespace

Connection::~Connection() {
    if (socket_ != -1) {
        close_native(native(socket_));
    }
}

Connection Connection::to_loopback(std::uint16_t port) {
    if (!start_sockets()) {
        return Connection();
    }
    const Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNone) {
        return Connection();
    }
    // Ownership passes to the Connection before connecting, so the early return below closes the
    // socket.
    Connection connection(static_cast<std::intptr_t>(s));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Connection();
    }
    // Small request and answer pairs: no waiting for a delayed ACK.
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return connection;
}

bool Connection::send(const json& message) {
    // CBOR copies string bytes as they are, whereas dumping to JSON text would throw on a body
    // that is not UTF-8.
    const std::vector<std::uint8_t> body = json::to_cbor(message);
    const auto n = static_cast<std::uint32_t>(body.size());
    // Highest byte first: a body of 300 bytes, 0x012C, gets the prefix 00 00 01 2C.
    std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
    frame.append(body.begin(), body.end());
    return open() && send_all(socket_, frame.data(), frame.size());
}

std::optional<json> Connection::receive() {
    unsigned char head[4];
    if (!open() || !receive_all(socket_, reinterpret_cast<char*>(head), sizeof head)) {
        return std::nullopt;
    }
    // The bytes are unsigned and widened before shifting, so one of 0x80 or more cannot
    // sign-extend into the others.
    const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                            (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    std::string body(n, '\0');
    if (!receive_all(socket_, body.data(), body.size())) {
        return std::nullopt;
    }
    // Strict parsing rejects bytes left over after the document, and with exceptions off a bad
    // document comes back as a discarded value. A zero length ends here too, since empty input is
    // no document.
    json message = json::from_cbor(body, true, false);
    if (message.is_discarded()) {
        return std::nullopt;
    }
    return message;
}

void Connection::shut_down() {
    // The descriptor stays open until the destructor, so its number cannot be reused while another
    // thread is still inside receive().
    if (socket_ != -1) {
#ifdef _WIN32
        ::shutdown(native(socket_), SD_BOTH);
#else
        ::shutdown(native(socket_), SHUT_RDWR);
#endif
    }
}

// Durations travel as bare counts, keep_alive in seconds and second in milliseconds. cert_dir is
// not carried, so the options read back have it empty.
json to_json(const Options& o) {
    return {{"port", o.port},
            {"public_host_names", o.public_host_names},
            {"keep_alive", o.keep_alive.count()},
            {"keys", {o.keys[ApiSource::Pixabay], o.keys[ApiSource::Pexels], o.keys[ApiSource::Unsplash]}},
            {"totals", {o.totals.pixabay, o.totals.pexels, o.totals.unsplash}},
            {"plain_http", o.plain_http},
            {"limits",
             {limit_to_json(o.limits.pixabay), limit_to_json(o.limits.pexels),
              limit_to_json(o.limits.pexels_hourly), limit_to_json(o.limits.unsplash),
              o.limits.unsplash_says_429}},
            {"second", o.second.count()}};
}

Options options_from(const json& j) {
    Options o;
    o.port = j.at("port").get<std::uint16_t>();
    o.public_host_names = j.at("public_host_names").get<bool>();
    o.keep_alive = std::chrono::seconds(j.at("keep_alive").get<long long>());
    const json& keys = j.at("keys");
    o.keys = Keys{keys.at(0), keys.at(1), keys.at(2)};
    const json& totals = j.at("totals");
    o.totals = Totals{totals.at(0), totals.at(1), totals.at(2)};
    o.plain_http = j.at("plain_http").get<bool>();
    const json& limits = j.at("limits");
    // Filled by position, in the order to_json writes: Pixabay, Pexels monthly, Pexels hourly,
    // Unsplash, then the flag. Reordering the fields of Limits would swap limits without a compile
    // error.
    o.limits = Limits{limit_from(limits.at(0)), limit_from(limits.at(1)),
                      limit_from(limits.at(2)), limit_from(limits.at(3)),
                      limits.at(4).get<bool>()};
    o.second = std::chrono::milliseconds(j.at("second").get<long long>());
    return o;
}

json to_json(const Reply& r) {
    return {{"status", r.status},
            {"body", r.body ? json(*r.body) : json(nullptr)},
            {"content_type", r.content_type},
            {"headers", pairs_to_json(r.headers)},
            {"delay", r.delay.count()},
            {"delay_in_body", r.delay_in_body.count()},
            {"cut", static_cast<int>(r.cut)},
            {"chunked", r.chunked},
            {"trickle_bytes", r.trickle_bytes},
            {"trickle_pause", r.trickle_pause.count()},
            {"endless", r.endless},
            {"after_path", r.after_path}};
}

Reply reply_from(const json& j) {
    Reply r;
    r.status = j.at("status").get<int>();
    if (!j.at("body").is_null()) {
        r.body = j.at("body").get<std::string>();
    }
    r.content_type = j.at("content_type").get<std::string>();
    r.headers = pairs_from(j.at("headers"));
    r.delay = std::chrono::milliseconds(j.at("delay").get<long long>());
    r.delay_in_body = std::chrono::milliseconds(j.at("delay_in_body").get<long long>());
    // The enum travels as its number, ResetInBody as 2 for instance, so both ends must declare the
    // values in the same order.
    r.cut = static_cast<Reply::Cut>(j.at("cut").get<int>());
    r.chunked = j.at("chunked").get<bool>();
    r.trickle_bytes = j.at("trickle_bytes").get<std::size_t>();
    r.trickle_pause = std::chrono::milliseconds(j.at("trickle_pause").get<long long>());
    r.endless = j.at("endless").get<bool>();
    r.after_path = j.at("after_path").get<std::string>();
    return r;
}

json to_json(const RecordedRequest& r) {
    return {{"method", r.method},
            {"path", r.path},
            {"query", r.query},
            {"headers", pairs_to_json(r.headers)},
            {"remote_port", r.remote_port}};
}

RecordedRequest request_from(const json& j) {
    RecordedRequest r;
    r.method = j.at("method").get<std::string>();
    r.path = j.at("path").get<std::string>();
    r.query = j.at("query").get<std::string>();
    r.headers = pairs_from(j.at("headers"));
    r.remote_port = j.at("remote_port").get<int>();
    return r;
}

}  // namespace glintridge::standin::wire
