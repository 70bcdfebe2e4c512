// Screenshots of the download page for docs/screenshots: the page in the middle of a run (top
// and scrolled down to the log) and the completion window, in both themes, at the window's
// initial size and at its minimum size. The program's own window and frames draw them; the run
// goes to the local stand-in.
//
//     page_shots <output-folder>      (needs an X display, e.g. under Xvfb)
#include <SDL_opengl.h>
#include <stb/stb_image_write.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/program_hooks.h"
#include "app/window_shell.h"
#include "standin/standin.h"
#include "store/config.h"
#include "support/files.h"
#include "ui/fonts.h"

namespace {

using namespace glintridge;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Shot {
    int width;
    int height;
    bool dark;
};

// The back buffer of the frame just drawn, as PNG. OpenGL's rows run bottom-up; PNG's
// top-down. Alpha made opaque.
bool save_frame(const fs::path& path, int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<unsigned char> flipped(pixels.size());
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::copy_n(&pixels[(height - 1 - y) * row], row, &flipped[y * row]);
    }
    for (std::size_t i = 3; i < flipped.size(); i += 4) {
        flipped[i] = 255;
    }
    return stbi_write_png(path.c_str(), width, height, 4, flipped.data(), static_cast<int>(row));
}

// Whether the stand-in serves an image on `path` (not a search, nor Unsplash's download
// tracking).
bool is_image_request(const std::string& path) {
    const auto starts = [&](const char* prefix) { return path.rfind(prefix, 0) == 0; };
    const std::string_view tracking = "/download";
    const bool is_tracking =
        path.size() >= tracking.size() && path.substr(path.size() - tracking.size()) == tracking;
    return starts("/get/") || starts("/photo-") || (starts("/photos/") && !is_tracking);
}

// The program's frames, with a run started once the first one is on screen and the three
// pictures taken on the way: mid-run at the top, mid-run scrolled to the log, and the
// completion window. The window closes after the last one.
class ShotHooks : public FrameHooks {
  public:
    ShotHooks(AppState& state, const Shot& shot, fs::path stem, std::promise<void>& shots_taken)
        : state_(state), program_(state), shot_(shot), stem_(std::move(stem)),
          shots_taken_(shots_taken) {}
    ~ShotHooks() override { release_run(); }
    ShotHooks(const ShotHooks&) = delete;
    ShotHooks& operator=(const ShotHooks&) = delete;

    InputState& input() override { return program_.input(); }

    FrameWishes draw() override {
        if (countdown_ > 0 && --countdown_ == 0) {
            take_ = picture_names[static_cast<int>(step_)];
        }
        FrameWishes wishes = program_.draw();
        // The running shots wait until the page shows the run held by the stand-in after its
        // 40th image; the last one until the completion window is open. Each is taken a frame or two later,
        // once the window has settled.
        if (countdown_ == 0 && take_.empty()) {
            const auto& shown = state_.run.snapshot();
            if (step_ == Step::Running && shown && shown->downloaded >= 40) {
                countdown_ = 1;
            } else if (step_ == Step::Completed && state_.run.completion_open()) {
                countdown_ = 2;
            }
        }
        // Frames keep coming, whatever the program waits for.
        wishes.repaint_within_ms = 10;
        wishes.close = step_ == Step::Done || Clock::now() > deadline_;
        return wishes;
    }

    void first_frame_shown() override {
        program_.first_frame_shown();
        start_run(state_);
        step_ = Step::Running;
    }

    bool close_requested() override { return program_.close_requested(); }

    // A picture is taken of a frame with every glyph in the atlas; one drawn while a glyph
    // was still missing waits for the next.
    void frame_rendered() override {
        if (take_.empty() || fonts_need_refresh()) {
            return;
        }
        if (!save_frame(stem_.string() + take_, shot_.width, shot_.height)) {
            std::fprintf(stderr, "could not write %s%s\n", stem_.c_str(), take_.c_str());
        }
        take_.clear();
        switch (step_) {
            case Step::Running:
                state_.input.wheel_y = -100;
                step_ = Step::Scrolled;
                countdown_ = 2;
                break;
            case Step::Scrolled:
                release_run();
                step_ = Step::Completed;
                break;
            default:
                step_ = Step::Done;
                break;
        }
    }

    bool done() const { return step_ == Step::Done; }

  private:
    enum class Step { Start, Running, Scrolled, Completed, Done };
    static constexpr const char* picture_names[] = {"", "-running.png", "-running-log.png",
                                                    "-complete.png", ""};

    void release_run() {
        if (!released_) {
            released_ = true;
            shots_taken_.set_value();
        }
    }

    AppState& state_;
    ProgramHooks program_;
    Shot shot_;
    fs::path stem_;
    std::promise<void>& shots_taken_;
    bool released_ = false;
    Step step_ = Step::Start;
    int countdown_ = 0;  // frames until the next picture, 0 while waiting for its moment
    std::string take_;   // the picture this frame is for
    Clock::time_point deadline_ = Clock::now() + 120s;
};

bool take(const Shot& shot, const fs::path& out, standin::StandIn& server) {
    const fs::path images = fs::temp_directory_path() / "glintridge-page-shots";
    fs::remove_all(images);
    // A fresh data folder for every shot: no config.json or history.json of an earlier one.
    const fs::path data = fs::temp_directory_path() / "glintridge-page-shots-data";
    fs::remove_all(data);
    fs::create_directories(data);

    WindowOptions options;
    options.width = shot.width;
    options.height = shot.height;
    WindowShell shell(std::move(options));
    AppState state = create_app_state(ImGui::GetIO(), data, HistoryStart::Held);
    Settings& settings = state.config.settings;
    settings.dark_mode = shot.dark;
    settings.download_path = path_to_utf8(images / "내 사진");
    settings.max_per_keyword = 10;
    settings.open_folder_on_complete = false;
    state.config.api_keys = server.keys();
    state.download.use_source.values.fill(true);
    state.download.keywords = {"고양이", "sunset", "바다"};
    state.run_endpoints = server.endpoints();
    state.run_agent_options.ca_file = server.ca_file();
    state.run_pacing.page_pause = 0ms;
    state.run_pacing.image_pause = 40ms;
    state.input.mouse_pos =
        ImVec2(static_cast<float>(shot.width) * 0.6f, static_cast<float>(shot.height) * 0.5f);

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
    ShotHooks hooks(state, shot, out / stem, shots_taken);
    if (const auto failure = shell.run(hooks)) {
        std::fprintf(stderr, "no window: %s\n", failure->c_str());
    }
    state.run.stop();
    if (!hooks.done()) {
        return false;
    }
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
    return status;
}
