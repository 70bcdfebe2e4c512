// The stand-in for tests that run elsewhere than the stand-in can (the Windows build's tests under
// Wine): each connection to the hub gets a stand-in of its own, driven by the messages of
// standin/wire.h, and loses it when the connection closes.
//
//   standin_hub start <dir>   runs the hub in the background on a free loopback port, writes
//                             <dir>/port and <dir>/pid, and returns once it accepts connections
//   standin_hub stop <dir>    ends the hub that `start` left there
//
// A hub that nobody stops ends itself after 30 idle minutes.
#include "standin/wire.h"

#include "support/files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace glintridge;
using namespace glintridge::standin;
using wire::json;

constexpr auto kIdleLimit = std::chrono::minutes(30);

// Where a stand-in reports its requests to a listener on the other side: one connection that
// carries each request and waits for the listener's "done".
struct EventChannel {
    std::mutex mu;
    std::unique_ptr<wire::Connection> connection;

    void deliver(const RecordedRequest& request) {
        std::lock_guard lock(mu);
        if (!connection) {
            return;
        }
        if (!connection->send(wire::to_json(request)) || !connection->receive()) {
            connection.reset();
        }
    }
};

struct Session {
    std::unique_ptr<StandIn> server;
    std::shared_ptr<EventChannel> events = std::make_shared<EventChannel>();
};

std::mutex sessions_mu;
std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
std::atomic<std::uint64_t> next_id{1};
std::atomic<int> active{0};
std::atomic<std::int64_t> last_activity{0};

std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

json answer(Session& session, const json& message) {
    StandIn& s = *session.server;
    const std::string op = message.at("op");
    if (op == "set_total") {
        s.set_total(message.at("source").get<std::string>(), message.at("total").get<std::uint32_t>());
    } else if (op == "set_photographer") {
        s.set_photographer(message.at("source").get<std::string>(),
                           message.at("name").get<std::string>());
    } else if (op == "share_image_bytes") {
        s.share_image_bytes(message.at("source").get<std::string>(),
                            message.at("id").get<std::string>(),
                            message.at("same_as").get<std::string>());
    } else if (op == "set_image_host") {
        s.set_image_host(message.at("source").get<std::string>(),
                         message.at("host").get<std::string>());
    } else if (op == "set_tracking_origin") {
        s.set_tracking_origin(message.at("origin").get<std::string>());
    } else if (op == "image_bytes") {
        return {{"bytes", s.image_bytes(message.at("source").get<std::string>(),
                                        message.at("id").get<std::string>())}};
    } else if (op == "catalogue_ids") {
        return {{"ids", s.catalogue_ids(message.at("source").get<std::string>(),
                                        message.at("query").get<std::string>(),
                                        message.at("first").get<std::uint32_t>(),
                                        message.at("count").get<std::uint32_t>())}};
    } else if (op == "script") {
        s.script(message.at("path").get<std::string>(), wire::reply_from(message.at("reply")),
                 message.at("times").get<int>());
    } else if (op == "clear_scripts") {
        s.clear_scripts();
    } else if (op == "requests" || op == "plain_requests") {
        json list = json::array();
        for (const auto& r : op == "requests" ? s.requests() : s.plain_requests()) {
            list.push_back(wire::to_json(r));
        }
        return {{"requests", list}};
    } else if (op == "clear_requests") {
        s.clear_requests();
    } else if (op == "listen") {
        auto events = session.events;
        if (message.at("on").get<bool>()) {
            s.on_request([events](const RecordedRequest& r) { events->deliver(r); });
        } else {
            s.on_request({});
        }
    } else {
        return {{"error", "unknown op " + op}};
    }
    return json::object();
}

// One connection: either the control connection of a new stand-in ("start", then its
// operations) or the event connection of an existing one ("events").
void serve(wire::Connection connection) {
    ++active;
    const auto first = connection.receive();
    if (first && first->value("op", "") == "events") {
        const auto id = first->at("id").get<std::uint64_t>();
        std::shared_ptr<Session> session;
        {
            std::lock_guard lock(sessions_mu);
            if (const auto it = sessions.find(id); it != sessions.end()) {
                session = it->second;
            }
        }
        if (session && connection.send(json::object())) {
            std::lock_guard lock(session->events->mu);
            session->events->connection = std::make_unique<wire::Connection>(std::move(connection));
        }
        --active;
        return;
    }
    if (!first || first->value("op", "") != "start") {
        --active;
        return;
    }
    auto session = std::make_shared<Session>();
    session->server = std::make_unique<StandIn>(wire::options_from(first->at("options")));
    const std::uint64_t id = next_id++;
    {
        std::lock_guard lock(sessions_mu);
        sessions[id] = session;
    }
    connection.send({{"id", id},
                     {"running", session->server->running()},
                     {"port", session->server->port()},
                     {"ca_file", session->server->ca_file()},
                     {"plain_origin", session->server->plain_url("")}});
    while (const auto message = connection.receive()) {
        last_activity = now_secs();
        if (message->value("op", "") == "stop") {
            break;
        }
        json reply;
        try {
            reply = answer(*session, *message);
        } catch (const std::exception& e) {
            reply = {{"error", e.what()}};
        }
        if (!connection.send(reply)) {
            break;
        }
    }
    {
        std::lock_guard lock(sessions_mu);
        sessions.erase(id);
    }
    // The stand-in goes first: its server threads may still deliver events until it stops.
    session->server.reset();
    {
        std::lock_guard lock(session->events->mu);
        session->events->connection.reset();
    }
    connection.send(json::object());
    last_activity = now_secs();
    --active;
}

int run_hub(const fs::path& dir) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("standin_hub: listen");
        return 1;
    }
    last_activity = now_secs();
    // The pid first: whoever sees the port may already want to stop the hub.
    if (!write_file_atomic(dir / "pid", std::to_string(::getpid())) ||
        !write_file_atomic(dir / "port", std::to_string(ntohs(address.sin_port)))) {
        std::perror("standin_hub: writing the port");
        return 1;
    }
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        const int ready = ::poll(&p, 1, 10000);
        if (ready == 0) {
            const auto idle = std::chrono::seconds(now_secs() - last_activity.load());
            if (active == 0 && idle > kIdleLimit) {
                std::error_code ec;
                fs::remove(dir / "port", ec);
                fs::remove(dir / "pid", ec);
                return 0;
            }
            continue;
        }
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        last_activity = now_secs();
        std::thread(serve, wire::Connection(client)).detach();
    }
}

std::optional<pid_t> pid_in(const fs::path& dir) {
    const auto text = read_whole_file(dir / "pid");
    if (!text) {
        return std::nullopt;
    }
    try {
        return static_cast<pid_t>(std::stol(*text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int start(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::remove(dir / "port", ec);
    fs::remove(dir / "pid", ec);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("standin_hub: fork");
        return 1;
    }
    if (child == 0) {
        // Detached from whoever started it (ctest waits for its children's output to close).
        ::setsid();
        const int null = ::open("/dev/null", O_RDONLY);
        const int log = ::open((dir / "hub.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(null, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_IGN);
        std::_Exit(run_hub(dir));
    }
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(dir / "port")) {
            std::printf("stand-in hub %d on port %s\n", child,
                        read_whole_file(dir / "port").value_or("?").c_str());
            return 0;
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "standin_hub: the hub ended at start (see %s)\n",
                         (dir / "hub.log").c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "standin_hub: no port after 10 s\n");
    return 1;
}

int stop(const fs::path& dir) {
    const auto pid = pid_in(dir);
    // Only a hub is stopped, never a process that took over the number of one long gone (a hub
    // whose program was rebuilt meanwhile shows as "standin_hub (deleted)").
    std::error_code ec;
    const std::string program =
        pid ? fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec).filename().string()
            : std::string();
    if (!pid || program.rfind("standin_hub", 0) != 0) {
        return 0;
    }
    if (::kill(*pid, SIGTERM) == 0) {
        for (int i = 0; i < 500 && ::kill(*pid, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    fs::remove(dir / "port", ec);
    fs::remove(dir / "pid", ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "start") == 0) {
        return start(path_from_utf8(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "stop") == 0) {
        return stop(path_from_utf8(argv[2]));
    }
    std::fprintf(stderr, "usage: standin_hub start|stop <dir>\n");
    return 2;
}
