// A download run in a real window with a history of 1,000,000 ids and 1,000,000 digests: the
// program's own window shell and frames, on a private Xvfb server, drive a run against the local
// stand-in (short waits) through its completion, when the window's history copy is reloaded.
// Prints how long the shell took to put its first frame on screen, the longest gap between two
// frames from the start of the run until the reloaded copy is shown, and the peak memory of the
// whole process beside one loaded history plus the window. The machine's load is printed before
// and after.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <imgui.h>

#include "app/app_state.h"
#include "app/program_hooks.h"
#include "app/window_shell.h"
#include "big_history.h"
#include "machine.h"
#include "store/config.h"
#include "standin/standin.h"
#include "support/files.h"
#include "ui/fonts.h"
#include "x11_session.h"

namespace {

using namespace glintridge;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double resident_mib() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The resident memory one loaded history takes, measured in a process of its own so that what
// this one freed earlier does not hide in the figure.
double loaded_history_mib(const fs::path& file) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return 0;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const double before = resident_mib();
        const DownloadHistory loaded = DownloadHistory::load(file);
        const double mib = loaded.image_ids.empty() ? 0 : resident_mib() - before;
        _exit(write(pipe_ends[1], &mib, sizeof mib) == sizeof mib ? 0 : 1);
    }
    double mib = 0;
    if (read(pipe_ends[0], &mib, sizeof mib) != sizeof mib) {
        mib = 0;
    }
    waitpid(child, nullptr, 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return mib;
}

// The program's frames in its own window: once the first frames are drawn and the history is
// shown, a run starts; from then on the gaps between frames are measured, until the completion
// window is open and the reloaded history is in, and a little more. Then the window closes.
class BenchHooks : public FrameHooks {
  public:
    BenchHooks(AppState& state, double before_window)
        : state_(state), program_(state), before_window_(before_window) {}

    InputState& input() override { return program_.input(); }

    FrameWishes draw() override {
        const auto begun = Clock::now();
        FrameWishes wishes = program_.draw();
        ++frames_;
        if (!run_started_) {
            // The window as a user sees it before starting: first frames drawn, history shown.
            if (frames_ >= 10 && !history_loading(state_)) {
                window_mib_ = resident_mib() - before_window_;
                start_run(state_);
                run_started_ = true;
                last_ = Clock::now();
            }
            // Frames at a display's pace meanwhile.
            wishes.repaint_within_ms = 16;
            return wishes;
        }
        note_gap(begun);
        if (!settled_ && state_.run.completion_open() && !history_loading(state_)) {
            settled_ = last_;
        }
        if (settled_) {
            wishes.repaint_within_ms = 50;
            wishes.close = last_ > *settled_ + 500ms;
        }
        wishes.close = wishes.close || last_ > deadline_;
        return wishes;
    }

    void first_frame_shown() override {
        first_frame_ = Clock::now() - started_;
        program_.first_frame_shown();
    }

    bool close_requested() override { return program_.close_requested(); }

    bool settled() const { return settled_.has_value(); }
    std::size_t frames() const { return run_frames_; }
    Clock::duration longest() const { return longest_; }
    Clock::duration first_frame() const { return first_frame_; }
    double window_mib() const { return window_mib_; }

  private:
    void note_gap(Clock::time_point begun) {
        ++run_frames_;
        const auto now = Clock::now();
        if (now - last_ > 100ms) {
            std::printf("  gap of %.0f ms before frame %zu, the frame itself %.0f ms (status %d, "
                        "downloaded %u)\n",
                        std::chrono::duration<double, std::milli>(now - last_).count(),
                        run_frames_, std::chrono::duration<double, std::milli>(now - begun).count(),
                        static_cast<int>(state_.run.record().status),
                        state_.run.record().downloaded);
        }
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    AppState& state_;
    ProgramHooks program_;
    double before_window_;
    Clock::time_point started_ = Clock::now();
    Clock::duration first_frame_{};
    double window_mib_ = 0;
    std::size_t frames_ = 0;
    std::size_t run_frames_ = 0;
    bool run_started_ = false;
    Clock::time_point last_;
    Clock::duration longest_{};
    std::optional<Clock::time_point> settled_;
    Clock::time_point deadline_ = Clock::now() + 600s;
};

}  // namespace

int main() {
    print_machine_load("before");
    window_testing::VirtualDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.name().c_str(), 1);
    const fs::path data_folder = fs::temp_directory_path() / "glintridge-run-window-bench-data";
    fs::remove_all(data_folder);
    fs::create_directories(data_folder);
    const fs::path history_file = DownloadHistory::history_path(data_folder);
    // Written by a child process, so that building it counts nowhere in this one's peak.
    std::fflush(stdout);
    const pid_t writer = fork();
    if (writer == 0) {
        _exit(make_big_history(1000000).save(history_file) ? 0 : 1);
    }
    int written = 1;
    waitpid(writer, &written, 0);
    if (!WIFEXITED(written) || WEXITSTATUS(written) != 0) {
        std::fprintf(stderr, "cannot write %s\n", history_file.c_str());
        return 1;
    }
    const double before_window = resident_mib();
    int status = 0;
    {
        standin::StandIn server;
        if (!server.running()) {
            std::fprintf(stderr, "no stand-in\n");
            return 1;
        }
        const fs::path images = fs::temp_directory_path() / "glintridge-run-window-bench";
        fs::remove_all(images);
        prepare_fonts();
        WindowShell shell{WindowOptions{}};
        AppState state = create_app_state(ImGui::GetIO(), data_folder, HistoryStart::Held);
        Settings& settings = state.config.settings;
        settings.download_path = path_to_utf8(images);
        settings.max_per_keyword = 30;
        settings.open_folder_on_complete = false;
        state.config.api_keys = server.keys();
        state.download.use_source.values.fill(true);
        state.download.keywords = {"고양이", "sunset"};
        state.run_endpoints = server.endpoints();
        state.run_agent_options.ca_file = server.ca_file();
        state.run_pacing.page_pause = 0ms;
        state.run_pacing.image_pause = 20ms;
        BenchHooks bench(state, before_window);
        if (const auto failure = shell.run(bench)) {
            std::fprintf(stderr, "no window: %s\n", failure->c_str());
            return 1;
        }
        std::printf("first frame on screen %.0f ms after the shell started\n",
                    std::chrono::duration<double, std::milli>(bench.first_frame()).count());
        if (!bench.settled()) {
            std::fprintf(stderr, "the run did not complete\n");
            status = 1;
        }
        const auto snapshot = state.run.record();
        const double peak = peak_mib();
        std::printf("run of %u images with a history of 1,000,000 ids and 1,000,000 digests: "
                    "%zu frames, longest gap between frames %.0f ms\n",
                    snapshot.downloaded, bench.frames(),
                    std::chrono::duration<double, std::milli>(bench.longest()).count());

        const double history_mib = loaded_history_mib(history_file);
        std::printf("peak memory of the whole process %.1f MiB; one loaded history %.1f MiB, "
                    "the window %.1f MiB: %.2fx their sum\n",
                    peak, history_mib, bench.window_mib(),
                    peak / (history_mib + bench.window_mib() + before_window));
        std::printf("  (%.1f MiB of the process before the window: the stand-in and the "
                    "libraries, counted in the sum)\n",
                    before_window);
        state.run.stop();
        fs::remove_all(images);
    }
    std::error_code ignored;
    fs::remove_all(data_folder, ignored);
    print_machine_load("after");
    return status;
}
