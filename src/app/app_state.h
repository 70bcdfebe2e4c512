#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "api/http_agent.h"
#include "api/source.h"
#include "app/run_controller.h"
#include "store/config.h"
#include "engine/downloader.h"
#include "store/history.h"
#include "store/history_load.h"
#include "pages/download_form.h"
#include "pages/history_page.h"
#include "pages/page.h"
#include "pages/settings_page.h"
#include "support/data_folder.h"
#include "ui/input.h"

namespace glintridge {

// Everything the window keeps between frames. Owned by the frame loop on the main thread.
struct AppState {
    Config config;
    // The folder of config.json, history.json and error.log, chosen once at start and shown on
    // the settings page; every load and save of the window goes there.
    std::filesystem::path data_folder = app_data_folder();
    Page page = Page::DownloadPage;
    bool applied_dark_mode = true;  // the theme installed last
    // The window's copy of history.json and the load that will replace it, if one is under
    // way. The window shows and resets only records and totals, so its copy is loaded without
    // the duplicate index; the load runs off this thread, and while it is under way the copy is
    // neither shown nor reset.
    DownloadHistory history;
    std::optional<HistoryLoad> history_load;
    bool history_held = false;  // the first load waits for reload_history (HistoryStart::Held)
    // Files found unreadable and kept aside (at start, by a load of the window or by a run),
    // shown above the page until the user closes each; and how many of the current run's
    // record has already been taken.
    std::vector<SetAside> set_aside_notices;
    std::size_t run_set_asides_taken = 0;

    // Each page's fields.
    DownloadForm download;
    SettingsForm settings;
    HistoryForm history_form;

    // The run: its shared record and flags, the window's copy, the completion window.
    RunController run;
    bool run_end_noticed = false;  // the run's end was seen (notice sent, attention asked)
    // A completed run asks the frame loop to flash the window when it is not focused; the
    // loop clears it.
    bool wants_attention = false;
    // The D-Bus address for desktop notices; empty: the session bus. Tests use a private one.
    std::string notice_bus_address;
    // Where a run's requests go and how long it waits; the defaults are the public services
    // and the real pacing. Tests point them at a local stand-in.
    Endpoints run_endpoints = public_endpoints();
    // What the services told of their request limits, kept from run to run.
    std::shared_ptr<QuotaBook> quotas = std::make_shared<QuotaBook>();
    AgentOptions run_agent_options;
    Pacing run_pacing;

    // Frame loop: a step that needs another frame soon (a running download) asks for it here;
    // the loop otherwise sleeps until an event arrives. Milliseconds, negative for none.
    int repaint_within_ms = -1;

    // The window was closed during a run: the run is stopping, and every page shows it until
    // the worker has saved its record and the window closes.
    bool stopping_to_close = false;

    // The missing Hangul font was written to error.log (once per start).
    bool hangul_font_noted = false;

    // Keyboard, mouse and input-method state the frame loop feeds in.
    InputState input;
};

// When the window's first load of history.json starts: at once, or held until the caller
// starts it with reload_history (the window does once its first frame is on screen, so the
// load does not compete with the window's start; the history shows as loading meanwhile).
enum class HistoryStart { Now, Held };

// Builds the state: fonts, config.json, history.json, theme, derived fields. Never fails.
// `data_folder` holds config.json, history.json and error.log (main passes app_data_folder()).
AppState create_app_state(ImGuiIO& io, const std::filesystem::path& data_folder,
                          HistoryStart history_start = HistoryStart::Now);

// Draws one frame: theme step, run step, navigation rail, the current page, completion window.
void update(AppState& state);

// Asks the frame loop to draw the next frame within `ms` milliseconds.
void request_repaint(AppState& state, int ms);

// Starts a run from the download page's fields: they are written into the settings, which are
// saved, and the job goes to the run controller.
void start_run(AppState& state);

// A click on a service without key: the settings page, on its API-key tab.
void open_key_settings(AppState& state);
// A file found unreadable and kept aside by the window: one Error line in error.log, and a
// notice above the page until the user closes it.
void report_set_aside(AppState& state, const SetAside& set_aside);
// The notices of files the run's worker set aside (it logged them itself) not taken yet.
void take_run_set_asides(AppState& state, const ProgressState& record);

// Starts a fresh load of history.json into the window's copy; a load under way is dropped.
void reload_history(AppState& state);
// Whether the window's copy is still being loaded, or its first load is held.
bool history_loading(const AppState& state);
// Once per frame: takes over a finished load; while one is under way, asks for frames soon
// enough to show it without delay.
void history_step(AppState& state);

}  // namespace glintridge
