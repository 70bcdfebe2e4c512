#pragma once

#include <cstdint>

#include <imgui.h>

#include "app/input.h"
#include "config.h"
#include "history.h"

namespace glintridge {

enum class Page { DownloadPage = 0, HistoryPage = 1, SettingsPage = 2, HelpPage = 3 };

// Everything the window keeps between frames. Owned by the frame loop on the main thread; the
// pages add their own fields below the core ones.
struct AppState {
    // Core
    Config config;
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

    // History page
    DownloadHistory history;

    // Frame loop: a step that needs another frame soon (a running download) asks for it here;
    // the loop otherwise sleeps until an event arrives. Milliseconds, negative for none.
    int repaint_within_ms = -1;

    // Keyboard, mouse and input-method state the frame loop feeds in.
    InputState input;
};

// Builds the state: fonts, config.json, history.json, theme, derived fields. Never fails.
AppState create_app_state(ImGuiIO& io);

// Draws one frame: theme step, run step, navigation rail, the current page, completion window.
void update(AppState& state);

// Asks the frame loop to draw the next frame within `ms` milliseconds.
void request_repaint(AppState& state, int ms);

}  // namespace glintridge
