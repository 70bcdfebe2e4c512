// StandIn for the Windows build's tests: the server itself runs in the stand-in hub on Linux
// (standin/hub.cpp), reached over loopback; this side forwards every call to it. The hub's port
// is in the file GLINTRIDGE_STANDIN_HUB_FILE names, written when ctest starts the hub.
#include "standin/standin.h"

#include "standin/wire.h"
#include "support/files.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace glintridge::standin {

using wire::json;

// Holds two connections to the hub. Calls and their answers take turns on control, while events
// carries the requests the hub reports of its own accord, so a report never mixes with the answer
// to a call.
struct StandIn::Impl {
    Options options;
    // One request and its answer at a time on the control connection.
    mutable std::mutex control_mu;
    mutable wire::Connection control;
    std::uint64_t id = 0;
    // This and the fields below keep their defaults when there is no hub or it refuses to start a
    // server.
    bool running = false;
    std::uint16_t port = 0;
    std::string ca_file;
    std::string plain_origin;

    // Guards listener, which on_request replaces while the events thread reads it.
    std::mutex listener_mu;
    std::function<void(const RecordedRequest&)> listener;
    std::unique_ptr<wire::Connection> events;
    std::thread events_thread;

    // Returns 0 when the file is missing, which the constructor takes as having no hub.
    static std::uint16_t hub_port() {
        const auto text = read_whole_file(path_from_utf8(GLINTRIDGE_STANDIN_HUB_FILE));
        if (!text) {
            std::fprintf(stderr, "no stand-in hub: %s is missing\n", GLINTRIDGE_STANDIN_HUB_FILE);
            return 0;
        }
        return static_cast<std::uint16_t>(std::stoul(*text));
    }

    // Sends and receives under one lock, so each caller gets the answer to its own message when
    // several threads call. A lost connection gives an empty object, from which callers read their
    // defaults. An answer holding "error" is printed and still returned.
    json call(const json& message) const {
        std::lock_guard lock(control_mu);
        if (!control.send(message)) {
            return json::object();
        }
        auto reply = control.receive();
        if (!reply) {
            return json::object();
        }
        if (reply->contains("error")) {
            std::fprintf(stderr, "stand-in hub: %s\n", reply->at("error").get<std::string>().c_str());
        }
        return *reply;
    }

    // The hub waits for "done" after each request it reports, so the listener runs before the
    // request is answered, as it does beside the server.
    void start_events() {
        // The events connection is opened once and kept until destruction; a later on_request only
        // swaps the listener.
        if (events) {
            return;
        }
        auto connection = std::make_unique<wire::Connection>(wire::Connection::to_loopback(hub_port()));
        // This is a second connection, so it has to name the server by its id; messages on the
        // control connection carry none.
        if (!connection->send({{"op", "events"}, {"id", id}}) || !connection->receive()) {
            return;
        }
        // Set only after the hub has accepted, so a non-null events means the thread was started.
        // The destructor relies on that when it joins.
        events = std::move(connection);
        events_thread = std::thread([this] {
            // Receiving gives nothing once the connection is shut down, which ends the thread.
            while (const auto message = events->receive()) {
                const RecordedRequest request = wire::request_from(*message);
                std::function<void(const RecordedRequest&)> call_back;
                {
                    // The listener is copied under the lock and run without it, so it may call
                    // on_request itself without a deadlock.
                    std::lock_guard lock(listener_mu);
                    call_back = listener;
                }
                if (call_back) {
                    call_back(request);
                }
                // The empty object is the "done" the hub waits for, and it is sent even when no
                // listener is set.
                if (!events->send(json::object())) {
                    break;
                }
            }
        });
    }
};

StandIn::StandIn(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.options = std::move(options);
    const std::uint16_t hub = Impl::hub_port();
    if (hub == 0) {
        return;
    }
    s.control = wire::Connection::to_loopback(hub);
    // The server is built in the hub from these options; the copy kept here only serves keys().
    const json started = s.call({{"op", "start"}, {"options", wire::to_json(s.options)}});
    if (!started.contains("id")) {
        return;
    }
    s.id = started.at("id").get<std::uint64_t>();
    s.running = started.at("running").get<bool>();
    s.port = started.at("port").get<std::uint16_t>();
    // Wine shows the Linux file system as drive Z:.
    s.ca_file = "Z:" + started.at("ca_file").get<std::string>();
    s.plain_origin = started.at("plain_origin").get<std::string>();
}

StandIn::~StandIn() {
    // The hub stops the server (its last reports still reach the listener) before it answers.
    impl_->call({{"op", "stop"}});
    // Only now may the events thread end, since it had to keep answering the hub's reports during
    // the stop. It must be joined before Impl, whose members it uses, is destroyed.
    if (impl_->events) {
        impl_->events->shut_down();
        impl_->events_thread.join();
    }
}

bool StandIn::running() const {
    return impl_->running;
}

std::uint16_t StandIn::port() const {
    return impl_->port;
}

const std::string& StandIn::ca_file() const {
    return impl_->ca_file;
}

const Keys& StandIn::keys() const {
    return impl_->options.keys;
}

Endpoint StandIn::endpoint() const {
    return Endpoint{"127.0.0.1", impl_->port};
}

// One server plays all three services, so the three endpoints are the same.
Endpoints StandIn::endpoints() const {
    return Endpoints{endpoint(), endpoint(), endpoint()};
}

std::string StandIn::url(std::string_view path_and_query, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(impl_->port) +
           std::string(path_and_query);
}

void StandIn::set_total(std::string_view source, std::uint32_t total) {
    impl_->call({{"op", "set_total"}, {"source", source}, {"total", total}});
}

void StandIn::set_photographer(std::string_view source, std::string_view name) {
    impl_->call({{"op", "set_photographer"}, {"source", source}, {"name", name}});
}

void StandIn::share_image_bytes(std::string_view source, std::string_view id,
                                std::string_view same_as) {
    impl_->call({{"op", "share_image_bytes"}, {"source", source}, {"id", id}, {"same_as", same_as}});
}

void StandIn::set_image_host(std::string_view source, std::string host) {
    impl_->call({{"op", "set_image_host"}, {"source", source}, {"host", host}});
}

void StandIn::set_tracking_origin(std::string origin) {
    impl_->call({{"op", "set_tracking_origin"}, {"origin", origin}});
}

std::string StandIn::image_bytes(std::string_view source, std::string_view id) const {
    // Empty when the call failed or the answer has no "bytes".
    return impl_->call({{"op", "image_bytes"}, {"source", source}, {"id", id}})
        .value("bytes", std::string());
}

std::vector<std::string> StandIn::catalogue_ids(std::string_view source, std::string_view query,
                                                std::uint32_t first, std::uint32_t count) const {
    return impl_
        ->call({{"op", "catalogue_ids"},
                {"source", source},
                {"query", query},
                {"first", first},
                {"count", count}})
        .value("ids", std::vector<std::string>());
}

void StandIn::script(std::string path, Reply reply, int times) {
    impl_->call({{"op", "script"}, {"path", path}, {"reply", wire::to_json(reply)}, {"times", times}});
}

void StandIn::clear_scripts() {
    impl_->call({{"op", "clear_scripts"}});
}

namespace {

// An answer without "requests", such as the empty object of a failed call, gives an empty list.
std::vector<RecordedRequest> requests_in(const json& reply) {
    std::vector<RecordedRequest> out;
    for (const auto& r : reply.value("requests", json::array())) {
        out.push_back(wire::request_from(r));
    }
    return out;
}

}  // namespace

std::vector<RecordedRequest> StandIn::requests() const {
    return requests_in(impl_->call({{"op", "requests"}}));
}

// The origin comes from the hub's start answer and is empty if the start failed.
std::string StandIn::plain_url(std::string_view path_and_query) const {
    return impl_->plain_origin + std::string(path_and_query);
}

std::vector<RecordedRequest> StandIn::plain_requests() const {
    return requests_in(impl_->call({{"op", "plain_requests"}}));
}

void StandIn::clear_requests() {
    impl_->call({{"op", "clear_requests"}});
}

void StandIn::on_request(std::function<void(const RecordedRequest&)> listener) {
    // Read before the move below, which leaves the function in an unspecified state.
    const bool on = static_cast<bool>(listener);
    {
        std::lock_guard lock(impl_->listener_mu);
        impl_->listener = std::move(listener);
    }
    // The listener is stored before the events connection opens and before the hub is told to
    // listen, so the first report already finds it. When listening is turned off, the connection
    // stays open, and a report still under way is answered without a callback.
    if (on) {
        impl_->start_events();
    }
    impl_->call({{"op", "listen"}, {"on", on}});
}

}  // namespace glintridge::standin
