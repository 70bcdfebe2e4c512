/*
 * Builds the window's state at start and draws each frame from it, on the main thread. A frame
 * first settles what changed since the last one (theme, finished history load, the run's
 * progress), then draws the rail, the current page and the windows above it. Pages report the
 * user's wishes as return values, which are carried out after the page is drawn. The run and the
 * history load work apart from the frames, so their results are polled here, and request_repaint
 * keeps frames coming while they are awaited.
 */
#include "app/app_state.h"

#include "store/search_cache.h"

#include <algorithm>
#include <utility>

#include <imgui.h>

#include "app/run_notice.h"
#include "pages/completion_window.h"
#include "pages/download_page.h"
#include "pages/help_page.h"
#include "pages/history_page.h"
#include "pages/nav_rail.h"
#include "pages/set_aside_notice.h"
#include "pages/settings_page.h"
#include "pages/stopping_notice.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace glintridge {

namespace {

// How often the frames look for a history load to finish: soon enough that a small file shows
// at once, rarely enough that a large one costs the window nothing while it waits.
constexpr int kHistoryPollMs = 30;

// Both panels are fixed backgrounds. Without NoBringToFrontOnFocus a click on one could raise it
// over the completion window.
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

// Reinstalls the theme when the `dark_mode` setting changed since the last install.
void theme_step(AppState& state, ImGuiStyle& style) {
    // Compared with the theme installed last, so the style is rebuilt only in a frame after the
    // setting changed.
    const bool dark = state.config.settings.dark_mode;
    if (dark != state.applied_dark_mode) {
        apply_theme(style, dark);
        state.applied_dark_mode = dark;
    }
}

void draw_side_panel(AppState& state, ImVec2 display) {
    const bool dark = state.config.settings.dark_mode;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kRailWidth, display.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_u32(rail_panel_fill(dark)));
    ImGui::Begin("sb", nullptr, kPanelFlags);
    if (draw_nav_rail(state.page, state.config, state.data_folder)) {
        reload_history(state);
    }
    // The panel's separator: a one-pixel line centred half a pixel inside the right edge, so
    // it covers the rail's last pixel column exactly. A filled rectangle, because ImGui's lines
    // sit half a pixel further right and would smear over two columns.
    ImGui::GetWindowDrawList()->AddRectFilled(
        ImVec2(kRailWidth - 1, 0), ImVec2(kRailWidth, display.y),
        to_u32(theme_visuals(dark).noninteractive.border.color));
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

// What the user asked for on the download page, once the page is drawn.
void carry_out(AppState& state, const DownloadPageRequests& requests) {
    // Called once the page's child window is closed, so a run starting or a switch of page does
    // not change the state the page is being drawn from.
    switch (requests.run) {
        case RunRequest::Start:
            start_run(state);
            break;
        case RunRequest::TogglePause:
            state.run.toggle_pause();
            break;
        case RunRequest::Stop:
            state.run.stop();
            break;
        case RunRequest::None:
            break;
    }
    if (requests.open_key_settings) {
        open_key_settings(state);
    }
}

void draw_page(AppState& state) {
    const bool dark = state.config.settings.dark_mode;
    switch (state.page) {
        case Page::DownloadPage: {
            const DownloadRunView run{{state.run.running(), state.run.paused()},
                                      state.run.completion_open(),
                                      state.run.shown()};
            ImGui::BeginChild("dl");
            const DownloadPageRequests requests =
                draw_download_page(state.download, state.config, state.data_folder, run);
            ImGui::EndChild();
            carry_out(state, requests);
            break;
        }
        case Page::HistoryPage:
            ImGui::BeginChild("hs");
            draw_history_page(state.history_form, state.history, history_loading(state),
                              state.run.worker_active(), dark, state.data_folder);
            ImGui::EndChild();
            break;
        case Page::SettingsPage: {
            const std::filesystem::path cache =
                app_file_path(state.data_folder, kSearchCacheFolder);
            // Measured only while the general tab shows it: a few hundred small files.
            const std::uint64_t cache_bytes =
                state.settings.tab == GeneralTab ? search_cache_size(cache) : 0;
            ImGui::BeginChild("ss");
            const SettingsRequests requests = draw_settings_page(
                state.settings, state.config, state.download, state.data_folder, cache_bytes);
            ImGui::EndChild();
            // The size was measured before drawing, so the page shows the emptied cache from the
            // next frame on.
            if (requests.clear_search_cache) {
                clear_search_cache(cache);
            }
            break;
        }
        case Page::HelpPage: {
            const Palette& p = palette(dark);
            ImGui::BeginChild("hp");
            draw_help_page({p.text_primary, p.text_secondary, p.text_tertiary, p.card_fill,
                            p.card_border});
            ImGui::EndChild();
            break;
        }
    }
}

void draw_central_panel(AppState& state, ImVec2 display) {
    const bool dark = state.config.settings.dark_mode;
    ImGui::SetNextWindowPos(ImVec2(kRailWidth, 0));
    // A window narrower than the rail would otherwise give a negative width.
    ImGui::SetNextWindowSize(ImVec2(std::max(0.0f, display.x - kRailWidth), display.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_u32(palette(dark).page_bg));
    ImGui::Begin("central", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
    // Begin has already taken these values. They are popped before the notices and the page are
    // drawn, so that windows opened inside do not inherit them.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // The closed notice comes back as an index and is erased after the drawing, so the list does
    // not change under it. At most one goes per frame.
    if (const auto closed = draw_set_aside_notices(state.set_aside_notices, dark)) {
        state.set_aside_notices.erase(state.set_aside_notices.begin() +
                                      static_cast<std::ptrdiff_t>(*closed));
    }
    draw_page(state);
    ImGui::End();
}

// Without a Hangul font the download page says so; error.log gets it once, in the same words.
void note_missing_hangul_font(AppState& state) {
    if (state.hangul_font_noted || hangul_font_found()) {
        return;
    }
    state.hangul_font_noted = true;
    append_error_log(app_file_path(state.data_folder, "error.log"), "시스템", kNoHangulFontNotice);
}

}  // namespace

AppState create_app_state(ImGuiIO& io, const std::filesystem::path& data_folder,
                          HistoryStart history_start) {
    // Nothing of the window is remembered between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    install_fonts(io);
    AppState state;
    state.data_folder = data_folder;
    remove_leftover_saves(data_folder);
    LoadedConfig loaded = load_app_config(data_folder);
    state.config = std::move(loaded.config);
    if (loaded.set_aside) {
        // Needs state.data_folder, set above, since the report is written to error.log there.
        report_set_aside(state, *loaded.set_aside);
    }
    if (history_start == HistoryStart::Now) {
        reload_history(state);
    } else {
        // No load exists yet, but history_loading answers true, so the empty copy is not taken for
        // an empty history.
        state.history_held = true;
    }
    apply_theme(ImGui::GetStyle(), state.config.settings.dark_mode);
    // Recorded so that the first frame's theme_step does not install the same theme again.
    state.applied_dark_mode = state.config.settings.dark_mode;
    state.settings.key_inputs = state.config.api_keys;
    state.download = download_form_from(state.config);
    return state;
}

void update(AppState& state) {
    note_missing_hangul_font(state);
    theme_step(state, ImGui::GetStyle());
    history_step(state);
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Read before step and poll, either of which may see the run end; the check after the rail
    // compares against it.
    const bool was_running = state.run.running();
    if (state.run.step(escape)) {
        request_repaint(state, 50);
    }
    if (state.run.snapshot()) {
        take_run_set_asides(state, *state.run.snapshot());
    }
    notice_run_end(state);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    draw_side_panel(state, display);
    // After the rail, which may have switched to the download page this frame.
    if (state.run.poll(state.page == Page::DownloadPage, state.config.settings)) {
        // The worker saved history.json before it published Completed.
        reload_history(state);
    }
    // The count of notices already taken keeps those from the earlier copy from appearing twice.
    if (was_running && !state.run.running()) {
        // A run that ended before its record was first copied.
        take_run_set_asides(state, state.run.record());
    }
    draw_central_panel(state, display);
    if (state.run.completion_open() &&
        draw_completion_window(state.run.record(), state.config.settings)) {
        state.run.close_completion();
    }
    if (state.stopping_to_close) {
        draw_stopping_notice(state.config.settings.dark_mode);
    }
    draw_composition(state.input, state.config.settings.dark_mode);
}

void request_repaint(AppState& state, int ms) {
    // The shortest wait wins: after a request for 50 ms, one for 30 lowers it to 30, and a later
    // 50 changes nothing. A negative `ms` becomes 0, because a negative field means that no frame
    // is wanted.
    if (state.repaint_within_ms < 0 || ms < state.repaint_within_ms) {
        state.repaint_within_ms = std::max(0, ms);
    }
}

void start_run(AppState& state) {
    // Comes first because both the saved file and the job's copy of the config must hold the
    // fields as they stand now.
    write_panel_settings(state.download, state.config.settings);
    save_config(state.config, config_path(state.data_folder));
    DownloadJob job;
    job.config = state.config;
    job.keywords = state.download.keywords;
    job.use_source = state.download.use_source;
    job.endpoints = state.run_endpoints;
    job.agent_options = state.run_agent_options;
    job.pacing = state.run_pacing;
    job.history_file = DownloadHistory::history_path(state.data_folder);
    job.search_cache_folder = app_file_path(state.data_folder, kSearchCacheFolder);
    // The quota book is shared with the state rather than made anew, so limits learned in this run
    // still count in the next.
    job.quotas = state.quotas;
    state.run_end_noticed = false;
    // Must be back at 0 before the new record fills: left at 2 by the last run, it would hide the
    // new run's first two files.
    state.run_set_asides_taken = 0;
    state.run.start(std::move(job), app_file_path(state.data_folder, "error.log"));
}

void open_key_settings(AppState& state) {
    state.settings.tab = 0;
    state.page = Page::SettingsPage;
}

void reload_history(AppState& state) {
    state.history_held = false;
    // Replacing the load drops one still under way, so its older result cannot overwrite the newer
    // one. The present copy stays in place until history_step takes the new one over.
    state.history_load.emplace(DownloadHistory::history_path(state.data_folder),
                               DownloadHistory::Parts::WithoutIndex);
}

void report_set_aside(AppState& state, const SetAside& set_aside) {
    append_error_log(app_file_path(state.data_folder, "error.log"), "시스템",
                     set_aside_log_text(set_aside));
    state.set_aside_notices.push_back(set_aside);
}

void take_run_set_asides(AppState& state, const ProgressState& record) {
    // Takes just the tail not seen yet: with 1 taken and 3 in the record, entries 1 and 2 are
    // added and the count becomes 3.
    for (std::size_t i = state.run_set_asides_taken; i < record.set_aside.size(); ++i) {
        state.set_aside_notices.push_back(record.set_aside[i]);
    }
    // The maximum keeps a shorter record from lowering the count, which would show the same
    // notices again.
    state.run_set_asides_taken = std::max(state.run_set_asides_taken, record.set_aside.size());
}

bool history_loading(const AppState& state) {
    return state.history_load.has_value() || state.history_held;
}

void history_step(AppState& state) {
    if (!state.history_load) {
        return;
    }
    if (auto loaded = state.history_load->take()) {
        state.history = std::move(loaded->history);
        // Ends the loading state before the page is drawn, so the new records show in this same
        // frame.
        state.history_load.reset();
        if (loaded->set_aside) {
            report_set_aside(state, *loaded->set_aside);
        }
    } else {
        request_repaint(state, kHistoryPollMs);
    }
}

}  // namespace glintridge
