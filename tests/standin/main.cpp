// The stand-in as a process of its own, for runs of the real program; print_usage says how to run
// it.
#include "standin/standin.h"

#include "support/files.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

// Fills the keys, totals and limits from a default Options, the same values main starts from,
// since main overrides only the port, host names, certificate directory and keep-alive time. The
// arguments must stay in the order of the %s and %u marks in the text. It goes to stderr so that
// standard output carries nothing but the listening line.
void print_usage() {
    const glintridge::standin::Options defaults;
    std::fprintf(
        stderr,
        "usage: standin_server <port> <cert-dir> <request-log>\n"
        "\n"
        "Serves the Pixabay, Pexels and Unsplash search APIs and their image hosts over HTTPS\n"
        "on 127.0.0.1:<port> until SIGINT or SIGTERM.\n"
        "\n"
        "  <port>         1-65535; 443 for a run of the unchanged program, with pixabay.com,\n"
        "                 cdn.pixabay.com, api.pexels.com, images.pexels.com, api.unsplash.com\n"
        "                 and images.unsplash.com resolving to 127.0.0.1.\n"
        "  <cert-dir>     created if missing; ca.pem, the throwaway authority that signed the\n"
        "                 server certificate (for localhost, 127.0.0.1 and the six names\n"
        "                 above), is written there. Trust it in place of the system CA bundle.\n"
        "  <request-log>  appended with one JSON object per line for every request received:\n"
        "                 {\"method\", \"path\", \"query\" (raw, without '?'),\n"
        "                  \"headers\": {name: value}}, written before the answer is sent.\n"
        "\n"
        "Accepted keys:\n  Pixabay   %s\n  Pexels    %s\n  Unsplash  %s\n"
        "Every query matches %u (Pixabay, of which 500 are reachable), %u (Pexels) and %u\n"
        "(Unsplash) images, the same ids for the same query; image addresses in the answers name\n"
        "the public image hosts on <port>, and each image id is served with its own\n"
        "deterministic JPEG bytes. Idle connections are kept open for 30 s.\n"
        "Requests are counted and refused as the services do: Pixabay %u per %u s, Pexels %u per\n"
        "hour (its headers tell %u a month), Unsplash %u per hour, with each service's limit\n"
        "headers; Unsplash's download tracking (links.download_location) counts too.\n"
        "\n"
        "Once the server accepts connections it prints one line to standard output:\n"
        "  listening on 127.0.0.1:<port>, CA in <cert-dir>/ca.pem\n"
        "Exit status: 0 after a stop signal, 1 when it cannot start, 2 for bad arguments.\n",
        defaults.keys[glintridge::ApiSource::Pixabay].c_str(), defaults.keys[glintridge::ApiSource::Pexels].c_str(), defaults.keys[glintridge::ApiSource::Unsplash].c_str(),
        defaults.totals.pixabay, defaults.totals.pexels, defaults.totals.unsplash,
        defaults.limits.pixabay.limit, defaults.limits.pixabay.window,
        defaults.limits.pexels_hourly.limit, defaults.limits.pexels.limit,
        defaults.limits.unsplash.limit);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace glintridge;
    if (argc != 4) {
        print_usage();
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    // strtol leaves end at the first character it could not use, so "443x" stops at the x and is
    // refused. An empty argument parses as 0 and fails the range check, which also makes the later
    // cast to 16 bits lossless.
    if (*end != '\0' || port < 1 || port > 65535) {
        std::fprintf(stderr, "bad port: %s\n", argv[1]);
        return 2;
    }

    // Block the stop signals before any server thread exists so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A new thread inherits the signal mask of the thread that creates it, so this must come
    // before the StandIn below starts its threads.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Append mode keeps the lines of earlier runs. The log and its mutex are declared before the
    // server, so they are destroyed after it, when no server thread can call the listener any
    // more.
    std::ofstream log(path_from_utf8(argv[3]), std::ios::app);
    if (!log) {
        std::fprintf(stderr, "cannot open %s\n", argv[3]);
        return 1;
    }
    std::mutex log_mu;

    standin::Options options;
    options.port = static_cast<std::uint16_t>(port);
    // Makes the answers name the public image hosts, with the port added unless it is 443, instead
    // of 127.0.0.1.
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
        // A JSON object holds one value per name, so of a header sent twice the later value stays.
        for (const auto& [name, value] : request.headers) {
            headers[name] = value;
        }
        const nlohmann::json line = {{"method", request.method},
                                     {"path", request.path},
                                     {"query", request.query},
                                     {"headers", headers}};
        // Requests are handled on several worker threads at once; the lock keeps each line whole.
        std::lock_guard lock(log_mu);
        // The -1 keeps the object on one line. Bytes that are not valid UTF-8 become replacement
        // characters, where the default handler would throw. The flush lets a reader see the line
        // before the client has its answer.
        log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
            << std::flush;
    });
    // Printed after the listener is in place, so a caller that waits for this line finds all its
    // requests in the log.
    std::printf("listening on 127.0.0.1:%u, CA in %s\n", server.port(), server.ca_file().c_str());
    // Standard output is buffered when it goes to a pipe or file; without the flush the waiting
    // caller would see nothing until exit.
    std::fflush(stdout);

    int received = 0;
    // A blocked signal stays pending, so one that came during start-up ends the wait at once.
    sigwait(&stop_signals, &received);
    return 0;
}
