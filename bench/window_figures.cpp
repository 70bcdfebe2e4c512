// Starts the program in a real window on a private Xvfb server and prints what it costs:
// time from start to the first frame on screen, resident memory after start, CPU used while
// idle for 10 s. With a folder argument it also saves screenshots of the download page in both
// themes there (download_page_dark.png, download_page_light.png).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "config.h"
#include "x11_session.h"

namespace {

using namespace glintridge;
using namespace glintridge::window_testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first frame is on screen once the rail and the page background show with their text.
bool drawn(const Image& image, bool dark) {
    const Rgb rail = dark ? Rgb{17, 19, 24} : Rgb{240, 238, 235};
    const Rgb page = dark ? Rgb{15, 17, 21} : Rgb{244, 244, 246};
    return image.width >= 860 && image.at(20, 450) == rail && image.at(600, 500) == page &&
           image.distinct_colors() >= 40;
}

bool measure(bool dark, const fs::path& screenshots) {
    VirtualDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return false;
    }
    Config config = default_config();
    config.settings.dark_mode = dark;
    ProgramRun program(GLINTRIDGE_EXECUTABLE, display.name(),
                       {{"config.json", config_to_json(config).value_or("")}});
    const auto window = wait_for_window(display.x(), "GlintRidge", 60s);
    if (!window) {
        std::fprintf(stderr, "no window appeared\n%s", program.stderr_text().c_str());
        return false;
    }
    bool met = false;
    const auto image = wait_for_image(display.x(), *window, 60s,
                                      [dark](const Image& i) { return drawn(i, dark); }, &met);
    const auto first_frame = std::chrono::steady_clock::now() - program.start_time();
    if (!met) {
        std::fprintf(stderr, "the first frame did not show\n");
        return false;
    }
    const auto cpu_at_first_frame = program.cpu_time();
    std::this_thread::sleep_for(2s);
    const auto rss = program.resident_bytes();
    const auto idle_start = program.cpu_time();
    std::this_thread::sleep_for(10s);
    const auto idle = program.cpu_time() - idle_start;
    if (!screenshots.empty()) {
        if (auto shot = grab(display.x(), *window)) {
            shot->save_png(screenshots /
                           (dark ? "download_page_dark.png" : "download_page_light.png"));
        }
    }
    std::printf("%s theme: start to first frame %lld ms (CPU %lld ms), resident memory after "
                "start %.1f MB, idle CPU over 10 s %lld ms (%.2f %% of a core)\n",
                dark ? "dark" : "light",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(first_frame).count()),
                static_cast<long long>(cpu_at_first_frame.count()), rss / 1e6,
                static_cast<long long>(idle.count()), idle.count() / 100.0);
    request_close(display.x(), *window);
    return program.wait_exit(15s) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path screenshots = argc > 1 ? fs::path(argv[1]) : fs::path();
    const bool ok = measure(true, screenshots) && measure(false, screenshots);
    return ok ? 0 : 1;
}
