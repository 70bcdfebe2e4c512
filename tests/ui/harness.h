#pragma once

#include <SDL.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app_state.h"

namespace glintridge::testing {

// Drives the window without a renderer: an ImGui context with the real fonts and display size,
// the real AppState and update(), and input fed through the same event path as the window.
// Widgets record where they were drawn, so a test clicks them by label like a user would.
// AppState keeps config.json and history.json in this process's data_folder();
// remove_app_files() gives a test a fresh start.
class UiHarness {
public:
    explicit UiHarness(ImVec2 display = ImVec2(1080, 780));
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    AppState& state() { return state_; }

    // Runs `count` frames.
    void frame(int count = 1);
    // Whether a frame that starts a history load waits for it (the default), so a test sees the
    // loaded page at once; off, the frames show the page while it loads.
    void set_wait_for_history(bool wait) { wait_for_history_ = wait; }

    // Widgets of a test's own, drawn every frame before the program's (their window stays on
    // top of the program's panels).
    void set_extra_widgets(std::function<void()> draw) { extra_widgets_ = std::move(draw); }

    // Feeds one SDL event the way the window's loop does (held back a frame when asked).
    void feed(const SDL_Event& event);

    void move_mouse(ImVec2 pos);
    // Press and release on `pos`, each in a frame of its own.
    void click(ImVec2 pos);
    // Clicks the centre of the widget recorded under `label` in the last frame; false when no
    // such widget was drawn.
    bool click_item(std::string_view label);
    std::optional<ImRect> item(std::string_view label) const;

    // Committed text, as an input method or a keyboard delivers it.
    void type_text(std::string_view utf8);
    // The syllable an input method is composing (empty text ends the composition).
    void compose(std::string_view utf8);
    // Press and release, each in a frame of its own, with `modifiers` held.
    void press_key(SDL_Scancode key, SDL_Keymod modifiers = KMOD_NONE);

private:
    // Returns true when events that waited for this frame went in after it.
    bool one_frame();

    ImGuiContext* context_ = nullptr;
    ImVec2 display_;
    AppState state_;
    std::deque<SDL_Event> held_;
    std::function<void()> extra_widgets_;
    Uint32 clock_ms_ = 1000;
    bool wait_for_history_ = true;
};

// This test process's own data folder (under the test temp folder, named by the process id), so
// tests in processes of their own run side by side. Created on first use.
const std::filesystem::path& data_folder();
// `name` in data_folder().
std::filesystem::path data_file(std::string_view name);

// Starts a run whose worker never runs: its record stays as the test writes it.
void start_run_without_worker(AppState& state);

// Deletes config.json, history.json and error.log in data_folder(), and the copies of broken
// files kept aside.
void remove_app_files();

}  // namespace glintridge::testing
