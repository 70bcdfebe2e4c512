#include "harness.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/page_rehearsal.h"
#include "store/config.h"
#include "support/data_folder.h"
#include "support/platform.h"
#include "ui/fonts.h"
#include "ui/input.h"
#include "ui/widgets.h"

namespace glintridge::testing {

namespace {

ImGuiContext* make_context() {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    return context;
}

}  // namespace

const std::filesystem::path& data_folder() {
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::path(::testing::TempDir()) /
                          ("glintridge-ui-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

std::filesystem::path data_file(std::string_view name) {
    return app_file_path(data_folder(), name);
}

void start_run_without_worker(AppState& state) {
    state.run = RunController([](DownloadJob) { return std::optional<std::string>(); });
    state.run.start(DownloadJob{}, data_file("error.log"));
}

void remove_app_files() {
    for (const char* name : {"config.json", "history.json", "error.log", "config.json.invalid",
                             "history.json.invalid"}) {
        std::error_code ignored;
        std::filesystem::remove(data_file(name), ignored);
    }
    std::error_code ignored;
    std::filesystem::remove_all(data_file("search-cache"), ignored);
}

UiHarness::UiHarness(ImVec2 display)
    : context_(make_context()), display_(display), state_([&] {
          ImGuiIO& io = ImGui::GetIO();
          io.DisplaySize = display;
          set_key_map(io);
          return create_app_state(io, data_folder());
      }()) {
    // A completed run's desktop notice goes nowhere unless a test gives its own bus: never to
    // the desktop of whoever runs the tests.
    state_.notice_bus_address = "unix:path=/nonexistent/glintridge-test-bus";
    set_item_recording(true);
    // As the window does once its first frame is on screen.
    frame();
    rehearse_pages(state_);
    add_typing_glyphs();
    frame();
}

UiHarness::~UiHarness() {
    set_item_recording(false);
    ImGui::DestroyContext(context_);
}

void UiHarness::frame(int count) {
    for (int i = 0; i < count; ++i) {
        // Like the window, a frame that lacked glyphs or sizes, or after which events that
        // waited for it went in, is followed at once by another; a history load is waited for
        // and followed by the frame that shows it, as the window shows it a few frames later.
        for (;;) {
            if (one_frame() || fonts_need_refresh()) {
                continue;
            }
            if (!wait_for_history_ || !history_loading(state_)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

bool UiHarness::one_frame() {
    ImGuiIO& io = ImGui::GetIO();
    refresh_fonts(io);
    io.DisplaySize = display_;
    io.DeltaTime = 1.0f / 60.0f;
    clock_ms_ += 16;
    apply_input(state_.input, io);
    ImGui::NewFrame();
    clear_recorded_items();
    state_.repaint_within_ms = -1;
    if (extra_widgets_) {
        extra_widgets_();
    }
    update(state_);
    ImGui::Render();
    // What waited for this frame goes in now, in order, until one has to wait again.
    std::deque<SDL_Event> waiting;
    waiting.swap(held_);
    for (const SDL_Event& event : waiting) {
        feed(event);
    }
    return !waiting.empty();
}

void UiHarness::feed(const SDL_Event& event) {
    if (!held_.empty() || !process_event(state_.input, event, clock_ms_)) {
        held_.push_back(event);
    }
}

void UiHarness::move_mouse(ImVec2 pos) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Sint32>(pos.x);
    e.motion.y = static_cast<Sint32>(pos.y);
    feed(e);
    frame();
}

void UiHarness::click(ImVec2 pos) {
    move_mouse(pos);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = static_cast<Sint32>(pos.x);
    e.button.y = static_cast<Sint32>(pos.y);
    feed(e);
    frame();
    e.type = SDL_MOUSEBUTTONUP;
    feed(e);
    frame();
}

std::optional<ImRect> UiHarness::item(std::string_view label) const {
    return recorded_item(label);
}

bool UiHarness::click_item(std::string_view label) {
    const auto rect = recorded_item(label);
    if (!rect) {
        return false;
    }
    click(rect->GetCenter());
    return true;
}

void UiHarness::type_text(std::string_view utf8) {
    // SDL delivers text in pieces of at most 31 bytes, cut between characters.
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t n = std::min<std::size_t>(utf8.size() - i, SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
        while (n > 0 && i + n < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) {
            --n;
        }
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::memcpy(e.text.text, utf8.data() + i, n);
        feed(e);
        i += n;
    }
    frame();
}

void UiHarness::compose(std::string_view utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::memcpy(e.edit.text, utf8.data(),
                std::min<std::size_t>(utf8.size(), SDL_TEXTEDITINGEVENT_TEXT_SIZE - 1));
    e.edit.length = 0;
    feed(e);
    frame();
}

void UiHarness::press_key(SDL_Scancode key, SDL_Keymod modifiers) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = key;
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    e.key.keysym.mod = static_cast<Uint16>(modifiers);
    feed(e);
    frame();
    // The modifiers are let go with the key.
    e.type = SDL_KEYUP;
    e.key.keysym.mod = KMOD_NONE;
    feed(e);
    frame();
}

}  // namespace glintridge::testing
