// One 200-image run against the local stand-in with the program's real pacing, compared with the
// same run without any waits. Prints the wall time, the waits the run is required to make, and
// wall time / (required waits + the unpaced run's time): how much the pacing costs beyond itself.
// Usage: run_bench [folder]   (default: the system temp folder)

#include "engine/downloader.h"
#include "standin/standin.h"
#include "support/files.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace glintridge;
using Clock = std::chrono::steady_clock;

namespace {

// Pixabay gives its 100 in one page of 200; Unsplash needs four pages of 30 (three page pauses).
constexpr std::uint32_t kPerSource = 100;
constexpr std::uint32_t kUnsplashPages = (kPerSource + 29) / 30;

struct Outcome {
    double wall = 0;
    ProgressState state;
};

Outcome run_once(const standin::StandIn& server, const fs::path& folder, const Pacing& pacing) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    DownloadJob job;
    job.config.api_keys = {server.keys()[ApiSource::Pixabay], server.keys()[ApiSource::Pexels], server.keys()[ApiSource::Unsplash]};
    job.config.settings.download_path = path_to_utf8(folder / "images");
    job.config.settings.max_per_keyword = kPerSource;
    job.config.settings.auto_translate = false;
    job.keywords = {"mountain lake"};
    job.use_source[ApiSource::Pexels] = false;
    job.progress = std::make_shared<SharedProgress>(folder / "error.log");
    job.stop_flag = std::make_shared<std::atomic<bool>>(false);
    job.pause_flag = std::make_shared<std::atomic<bool>>(false);
    job.endpoints = server.endpoints();
    job.agent_options.ca_file = server.ca_file();
    job.pacing = pacing;
    job.history_file = folder / "history.json";
    const ProgressHandle progress = job.progress;

    const auto start = Clock::now();
    run_download_job(std::move(job));
    return {std::chrono::duration<double>(Clock::now() - start).count(), progress->snapshot()};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "run_bench";
    standin::StandIn server;
    if (!server.running()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    Pacing none;
    none.page_pause = none.image_pause = none.pause_poll = std::chrono::milliseconds{0};
    const Outcome unpaced = run_once(server, base / "unpaced", none);

    const Pacing real;
    const Outcome paced = run_once(server, base / "paced", real);
    fs::remove_all(base);

    const double required =
        paced.state.total * std::chrono::duration<double>(real.image_pause).count() +
        (kUnsplashPages - 1) * std::chrono::duration<double>(real.page_pause).count();
    std::printf("images saved: %u of %u (unpaced run: %u)\n", paced.state.downloaded,
                paced.state.total, unpaced.state.downloaded);
    std::printf("unpaced run (transfer and work): %.3f s\n", unpaced.wall);
    std::printf("paced run: %.3f s, of which required waits %.3f s (%.1f%% of the run)\n",
                paced.wall, required, 100.0 * required / paced.wall);
    std::printf("wall / (required waits + transfer): %.4f\n",
                paced.wall / (required + unpaced.wall));
    return paced.state.downloaded == 2 * kPerSource ? 0 : 1;
}
