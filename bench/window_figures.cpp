// Starts the program in a real window on a private Xvfb server and prints what it costs:
// time from start to the first frame on screen, resident memory after start, CPU used while
// idle for 10 s. With a folder argument it also saves screenshots of the download page in both
// themes there (download_page_dark.png, download_page_light.png).
// Then, in rounds on one display, the first frame of a bare SDL2 + OpenGL 3 window, of the same
// window drawing one textured quad through the renderer's shaders (what any OpenGL interface
// pays at least), of the program, and of the program with a history of 1,000,000 ids and
// 1,000,000 digests; medians and their ratios. The machine's load is printed before and after:
// on a shared machine it says how far the figures can be trusted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "big_history.h"
#include "machine.h"
#include "store/config.h"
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
    std::chrono::steady_clock::time_point shown;
    const auto image = wait_for_image(display.x(), *window, 60s,
                                      [dark](const Image& i) { return drawn(i, dark); }, &met,
                                      &shown);
    const auto first_frame = shown - program.start_time();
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

struct FirstFrame {
    double ms = 0;
    double cpu_ms = 0;
};

// Starts `executable` with `files` beside it and times its first frame on screen: the moment
// `drawn` first holds for the window's picture.
std::optional<FirstFrame> first_frame(const VirtualDisplay& display, const fs::path& executable,
                                      const std::string& title,
                                      const std::vector<std::pair<std::string, std::string>>& files,
                                      const std::function<bool(const Image&)>& drawn) {
    ProgramRun program(executable, display.name(), files);
    const auto window = wait_for_window(display.x(), title, 60s);
    if (!window) {
        std::fprintf(stderr, "no window appeared\n%s", program.stderr_text().c_str());
        return std::nullopt;
    }
    bool met = false;
    std::chrono::steady_clock::time_point shown;
    wait_for_image(display.x(), *window, 60s, drawn, &met, &shown);
    const auto elapsed = shown - program.start_time();
    const auto cpu = program.cpu_time();
    request_close(display.x(), *window);
    program.wait_exit(15s);
    if (!met) {
        std::fprintf(stderr, "the first frame of %s did not show\n", title.c_str());
        return std::nullopt;
    }
    return FirstFrame{std::chrono::duration<double, std::milli>(elapsed).count(),
                      static_cast<double>(cpu.count())};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool compare_with_bare_window() {
    VirtualDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return false;
    }
    const std::string config = config_to_json(default_config()).value_or("");
    const std::string big = glintridge::history_to_json(make_big_history(1000000));
    const auto bare_drawn = [](const Image& i) {
        return i.width >= 860 && i.at(20, 450) == Rgb{15, 17, 21} && i.at(600, 500) == Rgb{15, 17, 21};
    };
    const auto program_drawn = [](const Image& i) { return drawn(i, true); };
    constexpr int kRounds = 9;
    std::vector<double> bare, textured, program, with_history, bare_cpu, textured_cpu, program_cpu,
        history_cpu;
    for (int round = 0; round < kRounds; ++round) {
        const auto b = first_frame(display, GLINTRIDGE_BARE_WINDOW, "bare window", {}, bare_drawn);
        const auto t =
            first_frame(display, GLINTRIDGE_BARE_TEXTURED_WINDOW, "bare window", {}, bare_drawn);
        const auto p = first_frame(display, GLINTRIDGE_EXECUTABLE, "GlintRidge",
                                   {{"config.json", config}}, program_drawn);
        const auto h = first_frame(display, GLINTRIDGE_EXECUTABLE, "GlintRidge",
                                   {{"config.json", config}, {"history.json", big}}, program_drawn);
        if (!b || !t || !p || !h) {
            return false;
        }
        bare.push_back(b->ms);
        bare_cpu.push_back(b->cpu_ms);
        textured.push_back(t->ms);
        textured_cpu.push_back(t->cpu_ms);
        program.push_back(p->ms);
        program_cpu.push_back(p->cpu_ms);
        with_history.push_back(h->ms);
        history_cpu.push_back(h->cpu_ms);
    }
    std::printf("first frame, median of %d rounds:\n", kRounds);
    std::printf("  bare SDL2 + OpenGL 3 window: %.0f ms (CPU %.0f ms)\n", median(bare),
                median(bare_cpu));
    std::printf("  the same with one textured quad: %.0f ms (CPU %.0f ms), %.2fx the bare window\n",
                median(textured), median(textured_cpu), median(textured) / median(bare));
    std::printf("  program:                     %.0f ms (CPU %.0f ms), %.2fx the bare window, "
                "%.2fx the textured quad\n",
                median(program), median(program_cpu), median(program) / median(bare),
                median(program) / median(textured));
    std::printf("  program with a history of 1,000,000 ids and 1,000,000 digests (%.1f MiB): "
                "%.0f ms (CPU %.0f ms), %.2fx the start without it\n",
                big.size() / 1048576.0, median(with_history), median(history_cpu),
                median(with_history) / median(program));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path screenshots = argc > 1 ? fs::path(argv[1]) : fs::path();
    print_machine_load("before");
    const bool ok = measure(true, screenshots) && measure(false, screenshots) &&
                    compare_with_bare_window();
    print_machine_load("after");
    return ok ? 0 : 1;
}
