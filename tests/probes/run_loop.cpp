// Runs one download of up to 200 Pixabay images for "sky" into the given folder, one image at a
// time, with the program's own checkpoints, against a stand-in on this machine; it is killed
// partway by the test that starts it.
//
//   run_loop <folder> <host> <port> <ca file> <key>
#include "engine/downloader.h"
#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    using namespace glintridge;
    if (argc != 6) {
        std::fprintf(stderr, "usage: run_loop <folder> <host> <port> <ca file> <key>\n");
        return 2;
    }
    const auto folder = path_from_utf8(argv[1]);
    DownloadJob job;
    job.config.api_keys[ApiSource::Pixabay] = argv[5];
    job.config.settings.download_path = path_to_utf8(folder / "images");
    job.config.settings.max_per_keyword = 200;
    job.config.settings.auto_translate = false;
    job.config.settings.concurrent_downloads = 1;
    job.keywords = {"sky"};
    job.use_source = {true, false, false};
    job.progress = std::make_shared<SharedProgress>(folder / "error.log");
    job.stop_flag = std::make_shared<std::atomic<bool>>(false);
    job.pause_flag = std::make_shared<std::atomic<bool>>(false);
    const Endpoint endpoint{argv[2], static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 10))};
    job.endpoints = Endpoints{endpoint, endpoint, endpoint};
    job.agent_options.ca_file = argv[4];
    job.pacing.page_pause = std::chrono::milliseconds(1);
    job.pacing.image_pause = std::chrono::milliseconds(1);
    job.history_file = folder / "history.json";
    run_download_job(std::move(job));
    return 0;
}
