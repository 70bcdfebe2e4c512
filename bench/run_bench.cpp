// Two cases against the local stand-in.
//
// The paced case: one 200-image run with the program's real pacing, compared with the same run
// without any waits. Prints the wall time, the waits the run is required to make, and
// wall time / (required waits + the unpaced run's time): how much the pacing costs beyond itself.
//
// The concurrent case: 200 images of 500 KiB, each answered after 100 ms, with the real pacing,
// at 1, 5 and 10 images at once. Each run is a process of its own (so its peak memory is its
// own); prints its wall time, CPU time per image and peak memory.
//
// Usage: run_bench [folder]   (default: the system temp folder)

#include "engine/downloader.h"
#include "machine.h"
#include "standin/standin.h"
#include "support/files.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace glintridge;
using Clock = std::chrono::steady_clock;

namespace {

// Pixabay gives its 100 in one page of 200; Unsplash needs four pages of 30 (three page pauses).
constexpr std::uint32_t kPerSource = 100;
constexpr std::uint32_t kUnsplashPages = (kPerSource + 29) / 30;

// The concurrent case: Pixabay alone, all of it on one page of 200.
constexpr std::uint32_t kImages = 200;
constexpr std::size_t kImageBytes = std::size_t{500} * 1024;
constexpr std::chrono::milliseconds kLatency{100};
constexpr const char* kKeyword = "mountain lake";

struct Outcome {
    double wall = 0;
    ProgressState state;
};

DownloadJob job_in(const fs::path& folder, const Endpoints& endpoints, const std::string& ca_file,
                   const standin::Keys& keys) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    DownloadJob job;
    job.config.api_keys = {keys[ApiSource::Pixabay], keys[ApiSource::Pexels],
                           keys[ApiSource::Unsplash]};
    job.config.settings.download_path = path_to_utf8(folder / "images");
    job.config.settings.auto_translate = false;
    job.keywords = {kKeyword};
    job.progress = std::make_shared<SharedProgress>(folder / "error.log");
    job.stop_flag = std::make_shared<std::atomic<bool>>(false);
    job.pause_flag = std::make_shared<std::atomic<bool>>(false);
    job.endpoints = endpoints;
    job.agent_options.ca_file = ca_file;
    job.history_file = folder / "history.json";
    return job;
}

Outcome run_once(const standin::StandIn& server, const fs::path& folder, const Pacing& pacing) {
    DownloadJob job = job_in(folder, server.endpoints(), server.ca_file(), server.keys());
    job.config.settings.max_per_keyword = kPerSource;
    job.config.settings.concurrent_downloads = 1;
    job.use_source[ApiSource::Pexels] = false;
    job.pacing = pacing;
    const ProgressHandle progress = job.progress;

    const auto start = Clock::now();
    run_download_job(std::move(job));
    return {std::chrono::duration<double>(Clock::now() - start).count(), progress->snapshot()};
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One run of the concurrent case in this process: "<wall> <cpu> <peak MiB> <saved>".
int concurrent_run(std::uint32_t slots, std::uint16_t port, const std::string& ca_file,
                   const fs::path& folder) {
    Endpoints endpoints;
    for (ApiSource source : kAllSources) {
        endpoints[source] = Endpoint{"127.0.0.1", port};
    }
    DownloadJob job = job_in(folder, endpoints, ca_file, standin::Keys{});
    job.config.settings.max_per_keyword = kImages;
    job.config.settings.concurrent_downloads = slots;
    job.use_source[ApiSource::Pexels] = job.use_source[ApiSource::Unsplash] = false;
    const ProgressHandle progress = job.progress;
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    run_download_job(std::move(job));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.3f %.4f %.1f %u\n", wall, cpu_seconds() - cpu_before, peak_mib(),
                progress->snapshot().downloaded);
    fs::remove_all(folder);
    return 0;
}

int concurrent_case(const char* self, standin::StandIn& server, const fs::path& base) {
    // Each image its own bytes (the same bytes would be saved once), answered after the latency.
    std::mt19937_64 random(42);
    for (const auto& id : server.catalogue_ids("pixabay", kKeyword, 0, kImages)) {
        std::string bytes(kImageBytes, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        standin::Reply reply = standin::Reply::with_body(std::move(bytes), "image/jpeg");
        reply.delay = kLatency;
        server.script("/get/" + id + "_1280.jpg", reply, -1);
    }
    std::printf("concurrent case: %u images of %zu KiB, %lld ms added latency each, real pacing\n",
                kImages, kImageBytes / 1024, static_cast<long long>(kLatency.count()));
    bool all_saved = true;
    double first_wall = 0;
    double first_cpu = 0;
    for (const std::uint32_t slots : {1u, 5u, 10u}) {
        const std::string command = std::string(self) + " --slots " + std::to_string(slots) +
                                    " " + std::to_string(server.port()) + " " + server.ca_file() +
                                    " " + path_to_utf8(base / ("concurrent-" + std::to_string(slots)));
        std::FILE* child = popen(command.c_str(), "r");
        double wall = 0;
        double cpu = 0;
        double peak = 0;
        unsigned saved = 0;
        const bool read = child != nullptr &&
                          std::fscanf(child, "%lf %lf %lf %u", &wall, &cpu, &peak, &saved) == 4;
        if (child != nullptr) {
            pclose(child);
        }
        if (!read) {
            std::fprintf(stderr, "the run at %u at once gave no figures\n", slots);
            return 1;
        }
        if (slots == 1) {
            first_wall = wall;
            first_cpu = cpu;
        }
        all_saved = all_saved && saved == kImages;
        std::printf("%2u at once: %u saved, wall %.3f s (%.3f of one at a time), CPU %.2f ms an "
                    "image (%.2f of one at a time), peak memory %.1f MiB\n",
                    slots, saved, wall, wall / first_wall, 1000.0 * cpu / kImages,
                    cpu / first_cpu, peak);
    }
    return all_saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--slots") {
        return concurrent_run(static_cast<std::uint32_t>(std::stoul(argv[2])),
                              static_cast<std::uint16_t>(std::stoul(argv[3])), argv[4],
                              path_from_utf8(argv[5]));
    }
    const fs::path base = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "run_bench";
    // No request limits: two runs of 100 Unsplash images each tell Unsplash of every download,
    // which its hourly limit would refuse; the figures are of pacing and transfer, not quotas.
    standin::Options options;
    options.limits = standin::Limits{{}, {}, {}, {}, false};
    standin::StandIn server(options);
    if (!server.running()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    print_machine_load("before");
    Pacing none;
    none.page_pause = none.image_pause = none.pause_poll = std::chrono::milliseconds{0};
    const Outcome unpaced = run_once(server, base / "unpaced", none);

    const Pacing real;
    const Outcome paced = run_once(server, base / "paced", real);

    const double required =
        paced.state.total * std::chrono::duration<double>(real.image_pause).count() +
        (kUnsplashPages - 1) * std::chrono::duration<double>(real.page_pause).count();
    std::printf("paced case, one image at a time\n");
    std::printf("images saved: %u of %u (unpaced run: %u)\n", paced.state.downloaded,
                paced.state.total, unpaced.state.downloaded);
    std::printf("unpaced run (transfer and work): %.3f s\n", unpaced.wall);
    std::printf("paced run: %.3f s, of which required waits %.3f s (%.1f%% of the run)\n",
                paced.wall, required, 100.0 * required / paced.wall);
    std::printf("wall / (required waits + transfer): %.4f\n",
                paced.wall / (required + unpaced.wall));

    const int concurrent = concurrent_case(argv[0], server, base);
    fs::remove_all(base);
    print_machine_load("after");
    return paced.state.downloaded == 2 * kPerSource && concurrent == 0 ? 0 : 1;
}
