#include "app/app_state.h"

#include <algorithm>

#include <imgui.h>

#include "app/download_page.h"
#include "app/fonts.h"
#include "app/nav_rail.h"
#include "app/run_control.h"
#include "app/theme.h"
#include "pages/completion_window.h"
#include "pages/help_page.h"
#include "pages/history_page.h"
#include "pages/settings_page.h"

namespace glintridge {

namespace {

// How often the frames look for a history load to finish: soon enough that a small file shows
// at once, rarely enough that a large one costs the window nothing while it waits.
constexpr int kHistoryPollMs = 30;

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

void draw_side_panel(AppState& state, ImVec2 display) {
    const bool dark = state.config.settings.dark_mode;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kRailWidth, display.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_u32(rail_panel_fill(dark)));
    ImGui::Begin("sb", nullptr, kPanelFlags);
    draw_nav_rail(state);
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

void draw_page(AppState& state) {
    const bool dark = state.config.settings.dark_mode;
    switch (state.page) {
        case Page::DownloadPage:
            ImGui::BeginChild("dl");
            draw_download_page(state);
            ImGui::EndChild();
            break;
        case Page::HistoryPage:
            ImGui::BeginChild("hs");
            draw_history_page(state);
            ImGui::EndChild();
            break;
        case Page::SettingsPage:
            ImGui::BeginChild("ss");
            draw_settings_page(state);
            ImGui::EndChild();
            break;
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
    ImGui::SetNextWindowSize(ImVec2(std::max(0.0f, display.x - kRailWidth), display.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_u32(palette(dark).page_bg));
    ImGui::Begin("central", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    draw_page(state);
    ImGui::End();
}

}  // namespace

AppState create_app_state(ImGuiIO& io, const std::filesystem::path& data_folder) {
    // Nothing of the window is remembered between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    install_fonts(io);
    AppState state;
    state.data_folder = data_folder;
    state.progress = std::make_shared<SharedProgress>(app_file_path(data_folder, "error.log"));
    remove_leftover_saves(data_folder);
    state.config = load_app_config(data_folder);
    reload_history(state);
    apply_theme(ImGui::GetStyle(), state.config.settings.dark_mode);
    state.applied_dark_mode = state.config.settings.dark_mode;
    state.key_inputs = key_inputs_from(state.config.api_keys);
    init_download_page(state);
    return state;
}

void update(AppState& state) {
    theme_step(state, ImGui::GetStyle());
    history_step(state);
    run_step(state);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    draw_side_panel(state, display);
    draw_central_panel(state, display);
    if (state.show_completion) {
        draw_completion_window(state, state.progress->snapshot());
    }
    draw_composition(state.input, state.config.settings.dark_mode);
}

void request_repaint(AppState& state, int ms) {
    if (state.repaint_within_ms < 0 || ms < state.repaint_within_ms) {
        state.repaint_within_ms = std::max(0, ms);
    }
}

void reload_history(AppState& state) {
    state.history_load.emplace(DownloadHistory::history_path(state.data_folder),
                               DownloadHistory::Parts::WithoutIndex);
}

bool history_loading(const AppState& state) {
    return state.history_load.has_value();
}

void history_step(AppState& state) {
    if (!state.history_load) {
        return;
    }
    if (auto history = state.history_load->take()) {
        state.history = std::move(*history);
        state.history_load.reset();
    } else {
        request_repaint(state, kHistoryPollMs);
    }
}

}  // namespace glintridge
