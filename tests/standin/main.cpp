// The stand-in as a process of its own, for runs of the real program:
//   standin_server <port> <cert-dir> <request-log>
// Writes ca.pem into <cert-dir>, answers on 127.0.0.1:<port> with image addresses on the public
// image host names, appends one JSON line per request to <request-log>, and stops on SIGINT or
// SIGTERM.
#include "standin/standin.h"

#include "support/files.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

int main(int argc, char** argv) {
    using namespace glintridge;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <port> <cert-dir> <request-log>\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) {
        std::fprintf(stderr, "bad port: %s\n", argv[1]);
        return 2;
    }

    // Block the stop signals before any server thread exists so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::ofstream log(path_from_utf8(argv[3]), std::ios::app);
    if (!log) {
        std::fprintf(stderr, "cannot open %s\n", argv[3]);
        return 1;
    }
    std::mutex log_mu;

    standin::Options options;
    options.port = static_cast<std::uint16_t>(port);
    options.public_host_names = true;
    options.cert_dir = path_from_utf8(argv[2]);
    options.keep_alive = std::chrono::seconds(30);
    standin::StandIn server(options);
    if (!server.running()) {
        std::fprintf(stderr, "could not start on 127.0.0.1:%ld\n", port);
        return 1;
    }
    server.on_request([&](const standin::RecordedRequest& request) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : request.headers) {
            headers[name] = value;
        }
        const nlohmann::json line = {{"method", request.method},
                                     {"path", request.path},
                                     {"query", request.query},
                                     {"headers", headers}};
        std::lock_guard lock(log_mu);
        log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
            << std::flush;
    });
    std::printf("listening on 127.0.0.1:%u, CA in %s\n", server.port(), server.ca_file().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
