// Screenshots of the download page for docs/screenshots: the page in the middle of a run (top
// and scrolled down to the log) and the completion window, in both themes, at the window's
// initial size and at its minimum size. The run goes to the local stand-in.
//
//     page_shots <output-folder>      (needs an X display, e.g. under Xvfb)
#include <SDL.h>
#include <SDL_opengl.h>
#include <stb/stb_image_write.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "app/app_state.h"
#include "store/config.h"
#include "standin/standin.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"
#include "ui/fonts.h"
#include "ui/input.h"
#include "ui/theme.h"

namespace {

using namespace glintridge;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Shot {
    int width;
    int height;
    bool dark;
};

class Window {
  public:
    Window(int width, int height) : width_(width), height_(height) {
        window_ = SDL_CreateWindow("GlintRidge v2.3.0", 0, 0, width, height,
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
    ~Window() {
        if (!window_) {
            return;
        }
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        SDL_GL_DeleteContext(gl_);
        SDL_DestroyWindow(window_);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool ok() const { return window_ && gl_; }

    // One frame of the program's loop; with `save_to` set, the frame is also written as PNG.
    void frame(AppState& state, const fs::path& save_to = {}) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        ImGuiIO& io = ImGui::GetIO();
        if (refresh_fonts(io)) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        apply_input(state.input, io);
        ImGui::NewFrame();
        state.repaint_within_ms = -1;
        update(state);
        ImGui::Render();
        const ImVec4 clear = to_vec4(palette(state.config.settings.dark_mode).page_bg);
        glViewport(0, 0, width_, height_);
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (!save_to.empty()) {
            save(save_to);
        }
        SDL_GL_SwapWindow(window_);
    }

  private:
    void save(const fs::path& path) const {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width_) * height_ * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // OpenGL's rows run bottom-up; PNG's top-down. Alpha made opaque.
        std::vector<unsigned char> flipped(pixels.size());
        const std::size_t row = static_cast<std::size_t>(width_) * 4;
        for (int y = 0; y < height_; ++y) {
            std::copy_n(&pixels[(height_ - 1 - y) * row], row, &flipped[y * row]);
        }
        for (std::size_t i = 3; i < flipped.size(); i += 4) {
            flipped[i] = 255;
        }
        if (!stbi_write_png(path.c_str(), width_, height_, 4, flipped.data(),
                            static_cast<int>(row))) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
        }
    }

    int width_;
    int height_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
};

// Whether the stand-in serves an image on `path` (not a search, nor Unsplash's download
// tracking).
bool is_image_request(const std::string& path) {
    const auto starts = [&](const char* prefix) { return path.rfind(prefix, 0) == 0; };
    const std::string_view tracking = "/download";
    const bool is_tracking =
        path.size() >= tracking.size() && path.substr(path.size() - tracking.size()) == tracking;
    return starts("/get/") || starts("/photo-") || (starts("/photos/") && !is_tracking);
}

bool frames_until(Window& window, AppState& state, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        window.frame(state);
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool take(const Shot& shot, const fs::path& out, standin::StandIn& server) {
    const fs::path images = fs::temp_directory_path() / "glintridge-page-shots";
    fs::remove_all(images);
    // A fresh data folder for every shot: no config.json or history.json of an earlier one.
    const fs::path data = fs::temp_directory_path() / "glintridge-page-shots-data";
    fs::remove_all(data);
    fs::create_directories(data);

    Window window(shot.width, shot.height);
    if (!window.ok()) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        return false;
    }
    AppState state = create_app_state(ImGui::GetIO(), data);
    Settings& settings = state.config.settings;
    settings.dark_mode = shot.dark;
    settings.download_path = path_to_utf8(images / "내 사진");
    settings.max_per_keyword = 10;
    settings.open_folder_on_complete = false;
    state.config.api_keys = server.keys();
    state.download.use_source[ApiSource::Pixabay] = state.download.use_source[ApiSource::Pexels] = state.download.use_source[ApiSource::Unsplash] = true;
    state.download.keywords = {"고양이", "sunset", "바다"};
    state.run_endpoints = server.endpoints();
    state.run_agent_options.ca_file = server.ca_file();
    state.run_pacing.page_pause = 0ms;
    state.run_pacing.image_pause = 40ms;
    state.input.mouse_pos =
        ImVec2(static_cast<float>(shot.width) * 0.6f, static_cast<float>(shot.height) * 0.5f);
    window.frame(state);

    const std::string stem = std::string("download-") + (shot.dark ? "dark-" : "light-") +
                             std::to_string(shot.width) + "x" + std::to_string(shot.height);
    // The running shots are taken while the stand-in holds every image after the 40th: the run
    // cannot move on before them, however slow the frames are.
    std::promise<void> shots_taken;
    server.on_request([images = std::make_shared<std::atomic<int>>(0),
                       held = shots_taken.get_future().share()](const standin::RecordedRequest& r) {
        if (is_image_request(r.path) && ++*images > 40) {
            held.wait_for(120s);
        }
    });
    start_run(state);
    const bool running =
        frames_until(window, state, [&] { return state.run.record().downloaded >= 40; });
    if (running) {
        window.frame(state, out / (stem + "-running.png"));
        state.input.wheel_y = -100;
        window.frame(state);
        window.frame(state, out / (stem + "-running-log.png"));
    }
    shots_taken.set_value();
    if (!running) {
        state.run.stop();
        return false;
    }
    if (!frames_until(window, state, [&] { return state.run.completion_open(); })) {
        return false;
    }
    window.frame(state);
    window.frame(state, out / (stem + "-complete.png"));
    state.run.stop();
    fs::remove_all(images);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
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
        if (!server.running()) {
            std::fprintf(stderr, "the stand-in did not start\n");
            status = 1;
        }
        for (const Shot& shot : {Shot{1080, 780, true}, Shot{860, 600, true},
                                 Shot{1080, 780, false}, Shot{860, 600, false}}) {
            if (status == 0 && !take(shot, out, server)) {
                std::fprintf(stderr, "no screenshots at %dx%d\n", shot.width, shot.height);
                status = 1;
            }
        }
    }
    SDL_Quit();
    return status;
}
