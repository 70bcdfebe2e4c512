#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/input.h"
#include "config.h"
#include "downloader.h"
#include "history.h"
#include "history_load.h"

namespace glintridge {

enum class Page { DownloadPage = 0, HistoryPage = 1, SettingsPage = 2, HelpPage = 3 };

// Everything the window keeps between frames. Owned by the frame loop on the main thread; the
// pages add their own fields below the core ones.
struct AppState {
    // Core
    Config config;
    // The folder of config.json, history.json and error.log, chosen once at start and shown on
    // the settings page; every load and save of the window goes there.
    std::filesystem::path data_folder = app_data_folder();
    Page page = Page::DownloadPage;
    int settings_tab = 0;  // 0..2, kept while the user switches pages

    // Theme
    bool applied_dark_mode = true;  // the theme installed last

    // Settings and history pages (texts and flags of the page, never saved)
    // What the three key fields show and edit, and whether each shows its text in clear, in
    // the order Pixabay, Pexels, Unsplash. The fields start as copies of the stored keys.
    std::array<std::string, 3> key_inputs;
    std::array<bool, 3> key_visible{};
    std::string history_filter;  // the history page's search text

    // History page: the window's copy of the history and the load that will replace it, if one
    // is under way. The window shows and resets only records and totals, so its copy is loaded
    // without the duplicate index; the load runs off this thread, and while it is under way the
    // copy is neither shown nor reset.
    DownloadHistory history;
    std::optional<HistoryLoad> history_load;

    // Download page
    // Keyword tags of the next run, in the order committed, and the text of their input field.
    std::vector<std::string> keywords;
    std::string keyword_input;
    // Service toggles: on at start exactly for the services with a key; never saved.
    bool use_pixabay = false;
    bool use_pexels = false;
    bool use_unsplash = false;
    // Type and orientation choices; start at the first choice on every launch.
    unsigned image_type_index = 0;
    unsigned orientation_index = 0;
    // The resolution fields, any text while typing; read as numbers when a run starts.
    std::string min_width_text;
    std::string min_height_text;
    // The run: the record the worker writes, the window's latest copy of it while a run is
    // active, and the two flags the worker polls.
    ProgressHandle progress = std::make_shared<SharedProgress>();
    std::optional<ProgressState> progress_snapshot;
    SharedFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
    SharedFlag pause_flag = std::make_shared<std::atomic<bool>>(false);
    bool running = false;             // started and not yet seen to end
    bool show_completion = false;     // the completion window is open
    bool run_end_noticed = false;     // the run's end was seen (notice sent, attention asked)
    // A completed run asks the frame loop to flash the window when it is not focused; the
    // loop clears it.
    bool wants_attention = false;
    // The D-Bus address for desktop notices; empty: the session bus. Tests use a private one.
    std::string notice_bus_address;
    std::uint64_t frame_counter = 0;  // frames drawn while running; never reset
    // Where a run's requests go and how long it waits; the defaults are the public services
    // and the real pacing. Tests point them at a local stand-in.
    Endpoints run_endpoints;
    AgentOptions run_agent_options;
    Pacing run_pacing;

    // Frame loop: a step that needs another frame soon (a running download) asks for it here;
    // the loop otherwise sleeps until an event arrives. Milliseconds, negative for none.
    int repaint_within_ms = -1;

    // Keyboard, mouse and input-method state the frame loop feeds in.
    InputState input;
};

// Builds the state: fonts, config.json, history.json, theme, derived fields. Never fails.
// `data_folder` holds config.json, history.json and error.log (main passes app_data_folder()).
AppState create_app_state(ImGuiIO& io, const std::filesystem::path& data_folder);

// Draws one frame: theme step, run step, navigation rail, the current page, completion window.
void update(AppState& state);

// Asks the frame loop to draw the next frame within `ms` milliseconds.
void request_repaint(AppState& state, int ms);

// Starts a fresh load of history.json into the window's copy; a load under way is dropped.
void reload_history(AppState& state);
// Whether the window's copy is still being loaded.
bool history_loading(const AppState& state);
// Once per frame: takes over a finished load; while one is under way, asks for frames soon
// enough to show it without delay.
void history_step(AppState& state);

}  // namespace glintridge
