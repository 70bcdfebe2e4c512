#pragma once

// How the Windows tests drive the stand-in, which runs on Linux beside them (tests under Wine
// share the machine's loopback): a hub process serves one stand-in per control connection.
// Every message is a CBOR document behind its length as four big-endian bytes; byte strings
// (bodies, image bytes) travel unchanged.

#include "standin/standin.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <utility>

namespace glintridge::standin::wire {

using nlohmann::json;

// One TCP connection, closed when the object goes. Send and receive block.
class Connection {
  public:
    Connection() = default;
    explicit Connection(std::intptr_t socket) : socket_(socket) {}
    ~Connection();
    Connection(Connection&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }
    Connection& operator=(Connection&& other) noexcept {
        std::swap(socket_, other.socket_);
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A connection to 127.0.0.1:`port`; not open() when that fails.
    static Connection to_loopback(std::uint16_t port);

    bool open() const { return socket_ != -1; }
    bool send(const json& message);
    std::optional<json> receive();
    // Ends both directions at once, waking a thread blocked in receive().
    void shut_down();

  private:
    std::intptr_t socket_ = -1;
};

json to_json(const Options& options);
Options options_from(const json& j);
json to_json(const Reply& reply);
Reply reply_from(const json& j);
json to_json(const RecordedRequest& request);
RecordedRequest request_from(const json& j);

}  // namespace glintridge::standin::wire
