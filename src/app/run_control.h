#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "ui/theme.h"

namespace glintridge {

// A resolution field read as an unsigned 32-bit decimal: an optional leading "+" and digits
// only. Anything else (empty, blanks, a minus sign, letters, a number above 4294967295) is 0.
std::uint32_t parse_resolution(std::string_view text);

// Writes the panel's fields into the settings: the two resolutions, the type and orientation.
void write_panel_settings(AppState& state);

// Starts a run: panel fields into the settings, config.json saved, flags cleared, a fresh
// progress record, and the worker on a thread of its own that nobody waits for.
void start_run(AppState& state);

// Frame step while a run is active: a repaint within 50 ms, a copy of the record every third
// frame; Escape sets the stop flag.
void run_step(AppState& state);

// What the window makes of a run's status.
enum class RunEnd { None, Completed, Stopped };
RunEnd run_end_of(bool running, RunStatus status);

// Start of the download page: the record to show, and the end of a run. The record is the
// run's latest copy while one is active, otherwise a fresh copy taken into `fresh`. A completed
// run opens the completion window, reloads the history and opens the folder when so set; a
// stopped one only ends the running state.
const ProgressState& run_end_check(AppState& state, ProgressState& fresh);

// The look of the start button with and without keywords.
struct StartButtonLook {
    std::string text;
    Rgba text_color;
    Rgba fill;
};
StartButtonLook start_button_look(bool has_keywords, const Palette& p);

// Pause or resume, by the pause flag.
struct PauseButtonLook {
    std::string text;
    Rgba fill;
};
PauseButtonLook pause_button_look(bool paused, const Palette& p);

// The start button, or pause, stop and folder while a run is active.
void draw_control_row(AppState& state);

}  // namespace glintridge
