/*
 * Starts a download run from the page and follows it to its end through shared state: the worker
 * gets the progress record and the stop and pause flags, the buttons and Escape only set flags,
 * and the window reads copies of the record. `running` ties it together: start_run sets it,
 * run_end_check clears it once the record shows a final status, and draw_control_row picks the
 * buttons by it. run_step is the per-frame part that refreshes the copy run_end_check looks at.
 */
#include "app/run_control.h"

#include <system_error>
#include <thread>

#include <imgui.h>

#include "app/run_notice.h"
#include "app/search_options_card.h"
#include "app/widgets.h"
#include "support/log.h"
#include "support/shell.h"

namespace glintridge {

namespace {

// The idle start button keeps this fill in both themes.
constexpr Rgba kIdleStartFill{40, 42, 50};

// The record and the two flags go in as the handles the page itself uses, so a later click reaches
// the worker. The panel fields must already be in the config, which is why start_run writes them
// first.
DownloadJob build_job(const AppState& state) {
    DownloadJob job;
    job.config = state.config;
    job.keywords = state.keywords;
    job.use_pixabay = state.use_pixabay;
    job.use_pexels = state.use_pexels;
    job.use_unsplash = state.use_unsplash;
    job.progress = state.progress;
    job.stop_flag = state.stop_flag;
    job.pause_flag = state.pause_flag;
    job.endpoints = state.run_endpoints;
    job.agent_options = state.run_agent_options;
    job.pacing = state.run_pacing;
    job.history_file = DownloadHistory::history_path(state.data_folder);
    return job;
}

void draw_start_button(AppState& state, const Palette& p) {
    const StartButtonLook look = start_button_look(!state.keywords.empty(), p);
    ButtonStyle style;
    style.text_size = 14;
    style.bold = true;
    style.text = look.text_color;
    style.fill = look.fill;
    style.min_size = ImVec2(220, 42);
    style.radius = 10;
    const float width = button_size(look.text, style).x;
    // Centres the button: 500 pixels of room and a width of 220 give an offset of 140. With less
    // room than the button needs the offset is 0, not negative.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) / 2));
    // The button is drawn without keywords too, as a hint, so a click on it has to be checked
    // again here.
    if (button(look.text, style) && !state.keywords.empty()) {
        start_run(state);
    }
}

void draw_run_buttons(AppState& state, const Palette& p) {
    // Read before the click is handled, so a toggle shows in the label from the next frame on.
    const PauseButtonLook pause = pause_button_look(state.pause_flag->load(), p);
    ButtonStyle pause_style;
    pause_style.text_size = 12;
    pause_style.text = p.on_accent;
    pause_style.fill = pause.fill;
    pause_style.min_size = ImVec2(80, 36);
    pause_style.radius = 8;
    if (button(pause.text, pause_style)) {
        state.pause_flag->store(!state.pause_flag->load());
    }
    ImGui::SameLine();
    ButtonStyle stop_style;
    stop_style.text_size = 12;
    stop_style.text = Rgba{255, 255, 255};
    stop_style.fill = p.danger;
    stop_style.min_size = ImVec2(60, 36);
    stop_style.radius = 8;
    if (button("중지", stop_style)) {
        // Only asks: `running` stays true, and these buttons stay, until the record says Stopped.
        state.stop_flag->store(true);
    }
    ImGui::SameLine();
    ButtonStyle folder_style;
    folder_style.text_size = 11;
    folder_style.min_size = ImVec2(50, 36);
    folder_style.radius = 8;
    if (button("폴더", folder_style)) {
        open_in_shell(state.config.settings.download_path);
    }
}

}  // namespace

// "+1920" gives 1920; "+", "++5" and "12a" give 0. The bound is checked after each digit, so the
// value before a step is at most 4294967295 and the 64-bit sum cannot overflow however long the
// text is; "4294967296" gives 0.
std::uint32_t parse_resolution(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(value);
}

void write_panel_settings(AppState& state) {
    // Text that is no number is stored as 0, while the field itself keeps what was typed.
    Settings& settings = state.config.settings;
    settings.min_width = parse_resolution(state.min_width_text);
    settings.min_height = parse_resolution(state.min_height_text);
    settings.image_type = image_type_value(state.image_type_index);
    settings.orientation = orientation_value(state.orientation_index);
}

// The order matters: the fields go into the settings before these are saved and handed to the job,
// and flags and record are cleared before the thread starts. A final status left in the record
// would otherwise end the new run at once.
void start_run(AppState& state) {
    write_panel_settings(state);
    save_config(state.config, config_path(state.data_folder));
    state.stop_flag->store(false);
    state.pause_flag->store(false);
    state.progress->reset();
    state.running = true;
    state.run_end_noticed = false;
    state.show_completion = false;
    try {
        std::thread(run_download_job, build_job(state)).detach();
    } catch (const std::system_error& e) {
        // No thread, no run: say so where errors go and leave the page ready for another try.
        add_log(*state.progress, "시스템",
                std::string("다운로드를 시작하지 못했습니다: ") + e.what(), LogLevel::Error);
        state.running = false;
    }
}

void run_step(AppState& state) {
    if (state.running) {
        request_repaint(state, 50);
        ++state.frame_counter;
        if (state.frame_counter % 3 == 0) {
            state.progress_snapshot = state.progress->snapshot();
        }
    } else {
        // Dropped while idle, so a new run does not begin with the last run's copy and its final
        // status.
        state.progress_snapshot.reset();
    }
    notice_run_end(state);
    // `false` turns key repeat off: holding Escape counts as one press.
    if (state.running && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        state.stop_flag->store(true);
    }
}

// The record keeps its final status after the run, so without the `running` check the same end
// would be acted on in each later frame.
RunEnd run_end_of(bool running, RunStatus status) {
    if (!running) {
        return RunEnd::None;
    }
    switch (status) {
        case RunStatus::Completed:
            return RunEnd::Completed;
        case RunStatus::Stopped:
            return RunEnd::Stopped;
        default:
            return RunEnd::None;
    }
}

// The result refers either to the snapshot in `state` or to `fresh`, so the caller must keep both
// alive and unchanged while it uses it. A snapshot can be up to two frames old, and the end is
// then noticed that much later.
const ProgressState& run_end_check(AppState& state, ProgressState& fresh) {
    if (!state.progress_snapshot) {
        fresh = state.progress->snapshot();
    }
    const ProgressState& shown = state.progress_snapshot ? *state.progress_snapshot : fresh;
    switch (run_end_of(state.running, shown.status)) {
        case RunEnd::Completed:
            state.running = false;
            state.show_completion = true;
            reload_history(state);
            if (state.config.settings.open_folder_on_complete) {
                open_in_shell(state.config.settings.download_path);
            }
            break;
        case RunEnd::Stopped:
            state.running = false;
            break;
        case RunEnd::None:
            break;
    }
    return shown;
}

StartButtonLook start_button_look(bool has_keywords, const Palette& p) {
    if (has_keywords) {
        return {"  다운로드 시작  ", p.on_accent, p.accent};
    }
    return {"  키워드를 입력하세요  ", p.text_tertiary, kIdleStartFill};
}

// The text names what a click will do, not the present state: a paused run offers to resume.
PauseButtonLook pause_button_look(bool paused, const Palette& p) {
    return paused ? PauseButtonLook{"재개", p.success} : PauseButtonLook{"일시정지", p.warning};
}

void draw_control_row(AppState& state) {
    const Palette& p = palette(state.config.settings.dark_mode);
    if (state.running) {
        draw_run_buttons(state, p);
    } else {
        draw_start_button(state, p);
    }
}

}  // namespace glintridge
