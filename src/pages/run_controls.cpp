/*
 * Draws the row that starts or steers a run and reports a click as a RunRequest instead of acting
 * on it. The running flag picks between the start button and the pause, stop and folder buttons,
 * and the look functions supply texts and colours that depend on state.
 */
#include "pages/run_controls.h"

#include <algorithm>

#include <imgui.h>

#include "support/shell.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

// The idle start button keeps this fill in both themes.
constexpr Rgba kIdleStartFill{40, 42, 50};

RunRequest draw_start_button(bool has_keywords, const Palette& p) {
    const StartButtonLook look = start_button_look(has_keywords, p);
    ButtonStyle style;
    style.text_size = 14;
    style.bold = true;
    style.text = look.text_color;
    style.fill = look.fill;
    style.min_size = ImVec2(220, 42);
    style.radius = 10;
    // Measured with the style that is drawn, so the centring fits. With 400 available and a width
    // of 220 the button moves 90 to the right; in a narrower space it stays at the left.
    const float width = button_size(look.text, style).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) / 2));
    // The button is drawn even without keywords, but a click then yields None.
    if (button(look.text, style) && has_keywords) {
        return RunRequest::Start;
    }
    return RunRequest::None;
}

RunRequest draw_run_buttons(bool paused, const Settings& settings, const Palette& p) {
    RunRequest request = RunRequest::None;
    const PauseButtonLook pause = pause_button_look(paused, p);
    ButtonStyle pause_style;
    pause_style.text_size = 12;
    pause_style.text = p.on_accent;
    pause_style.fill = pause.fill;
    pause_style.min_size = ImVec2(80, 36);
    pause_style.radius = 8;
    if (button(pause.text, pause_style)) {
        request = RunRequest::TogglePause;
    }
    ImGui::SameLine();
    ButtonStyle stop_style;
    stop_style.text_size = 12;
    stop_style.text = Rgba{255, 255, 255};
    stop_style.fill = p.danger;
    stop_style.min_size = ImVec2(60, 36);
    stop_style.radius = 8;
    if (button("중지", stop_style)) {
        request = RunRequest::Stop;
    }
    ImGui::SameLine();
    ButtonStyle folder_style;
    folder_style.text_size = 11;
    folder_style.min_size = ImVec2(50, 36);
    folder_style.radius = 8;
    if (button("폴더", folder_style)) {
        // Acts at once while drawing and leaves the request unchanged, so the caller does not hear
        // of this click.
        open_in_shell(settings.download_path);
    }
    return request;
}

}  // namespace

StartButtonLook start_button_look(bool has_keywords, const Palette& p) {
    if (has_keywords) {
        return {"  다운로드 시작  ", p.on_accent, p.accent};
    }
    return {"  키워드를 입력하세요  ", p.text_tertiary, kIdleStartFill};
}

PauseButtonLook pause_button_look(bool paused, const Palette& p) {
    // Names what a click will do, not the present state: a paused run offers to resume.
    return paused ? PauseButtonLook{"재개", p.success} : PauseButtonLook{"일시정지", p.warning};
}

RunRequest draw_control_row(const RunControlsView& run, bool has_keywords,
                            const Settings& settings) {
    const Palette& p = palette(settings.dark_mode);
    // While a run is active the keywords play no part.
    if (run.running) {
        return draw_run_buttons(run.paused, settings, p);
    }
    return draw_start_button(has_keywords, p);
}

}  // namespace glintridge
