// A download run in a real window with a history of 1,000,000 ids and 1,000,000 digests: the
// program's frame update, rendered through OpenGL on a private Xvfb server, drives a run against
// the local stand-in (short waits) through its completion, when the window's history copy is
// reloaded. Prints the longest gap between two frames from the start of the run until the
// reloaded copy is shown, and the peak memory of the whole process beside one loaded history
// plus the window. The machine's load is printed before and after.
#include <SDL.h>
#include <SDL_opengl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "app/app_state.h"
#include "big_history.h"
#include "machine.h"
#include "store/config.h"
#include "standin/standin.h"
#include "support/files.h"
#include "ui/fonts.h"
#include "ui/input.h"
#include "ui/theme.h"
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

// The program's window and one frame of its loop, as main() draws it.
class ProgramWindow {
  public:
    ProgramWindow() {
        window_ = SDL_CreateWindow("GlintRidge v2.3.0", 0, 0, 1080, 780,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!window_) {
            return;
        }
        gl_ = SDL_GL_CreateContext(window_);
        SDL_GL_MakeCurrent(window_, gl_);
        ImGui::CreateContext();
        ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
        ImGui_ImplOpenGL3_Init("#version 130");
        ImGuiIO& io = ImGui::GetIO();
        io.ImeSetInputScreenPosFn = nullptr;
        set_key_map(io);
    }
    ~ProgramWindow() {
        if (!window_) {
            return;
        }
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        SDL_GL_DeleteContext(gl_);
        SDL_DestroyWindow(window_);
    }
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    bool ok() const { return window_ && gl_; }

    void frame(AppState& state) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        ImGuiIO& io = ImGui::GetIO();
        rebuilt_ = false;
        // As the window does: the atlas is built before the first frame, then beside the frames.
        if (shown_ ? take_built_fonts(io) : refresh_fonts(io)) {
            rebuilt_ = true;
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            io.Fonts->ClearTexData();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        apply_input(state.input, io);
        ImGui::NewFrame();
        state.repaint_within_ms = -1;
        update(state);
        ImGui::Render();
        const ImVec4 clear = to_vec4(palette(state.config.settings.dark_mode).page_bg);
        glViewport(0, 0, 1080, 780);
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window_);
        if (!shown_) {
            shown_ = true;
            add_typing_glyphs();
        }
        build_fonts_in_background();
    }

    bool rebuilt_ = false;  // a new atlas was taken for this frame

  private:
    bool shown_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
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
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    int status = 0;
    {
        standin::StandIn server;
        ProgramWindow window;
        if (!server.running() || !window.ok()) {
            std::fprintf(stderr, "no stand-in or no window\n");
            return 1;
        }
        const fs::path images = fs::temp_directory_path() / "glintridge-run-window-bench";
        fs::remove_all(images);
        AppState state = create_app_state(ImGui::GetIO(), data_folder);
        Settings& settings = state.config.settings;
        settings.download_path = path_to_utf8(images);
        settings.max_per_keyword = 30;
        settings.open_folder_on_complete = false;
        state.config.api_keys = {server.keys()[ApiSource::Pixabay], server.keys()[ApiSource::Pexels], server.keys()[ApiSource::Unsplash]};
        state.download.use_source[ApiSource::Pixabay] = state.download.use_source[ApiSource::Pexels] = state.download.use_source[ApiSource::Unsplash] = true;
        state.download.keywords = {"고양이", "sunset"};
        state.run_endpoints = server.endpoints();
        state.run_agent_options.ca_file = server.ca_file();
        state.run_pacing.page_pause = 0ms;
        state.run_pacing.image_pause = 20ms;
        // The window as a user sees it before starting: first frames drawn, history shown.
        for (int i = 0; i < 10 || history_loading(state); ++i) {
            window.frame(state);
            std::this_thread::sleep_for(16ms);
        }
        const double window_mib = resident_mib() - before_window;

        start_run(state);
        auto last = Clock::now();
        Clock::duration longest{};
        std::size_t frames = 0;
        const auto deadline = Clock::now() + 600s;
        // Until the completion window is open and the reloaded copy is in, then a little more.
        std::optional<Clock::time_point> settled;
        while (Clock::now() < deadline && (!settled || Clock::now() < *settled + 500ms)) {
            const auto begun = Clock::now();
            window.frame(state);
            ++frames;
            const auto now = Clock::now();
            if (now - last > 100ms) {
                std::printf("  gap of %.0f ms before frame %zu, the frame itself %.0f ms (status %d, "
                            "downloaded %u, new font atlas %d)\n",
                            std::chrono::duration<double, std::milli>(now - last).count(), frames,
                            std::chrono::duration<double, std::milli>(now - begun).count(),
                            static_cast<int>(state.run.record().status),
                            state.run.record().downloaded, static_cast<int>(window.rebuilt_));
            }
            longest = std::max(longest, now - last);
            last = now;
            if (!settled && state.run.completion_open() && !history_loading(state)) {
                settled = now;
            }
            // The loop sleeps until the next repaint the frame asked for (every 50 ms in a run),
            // counted from the frame's start.
            const int wait = state.repaint_within_ms < 0 ? 50 : state.repaint_within_ms;
            std::this_thread::sleep_until(begun + std::chrono::milliseconds(std::min(wait, 50)));
        }
        if (!settled) {
            std::fprintf(stderr, "the run did not complete\n");
            status = 1;
        }
        const auto snapshot = state.run.record();
        const double peak = peak_mib();
        std::printf("run of %u images with a history of 1,000,000 ids and 1,000,000 digests: "
                    "%zu frames, longest gap between frames %.0f ms\n",
                    snapshot.downloaded, frames,
                    std::chrono::duration<double, std::milli>(longest).count());

        const double history_mib = loaded_history_mib(history_file);
        std::printf("peak memory of the whole process %.1f MiB; one loaded history %.1f MiB, "
                    "the window %.1f MiB: %.2fx their sum\n",
                    peak, history_mib, window_mib,
                    peak / (history_mib + window_mib + before_window));
        std::printf("  (%.1f MiB of the process before the window: the stand-in and the "
                    "libraries, counted in the sum)\n",
                    before_window);
        state.run.stop();
        fs::remove_all(images);
    }
    std::error_code ignored;
    fs::remove_all(data_folder, ignored);
    SDL_Quit();
    print_machine_load("after");
    std::fflush(stdout);
    std::_Exit(status);
}
