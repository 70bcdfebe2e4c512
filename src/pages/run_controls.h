#pragma once

#include <string>

#include "store/config.h"
#include "ui/theme.h"

namespace glintridge {

// What the window's run looks like to the control row.
struct RunControlsView {
    bool running = false;
    bool paused = false;
};

// A click of the control row, carried out by the caller after the page is drawn.
enum class RunRequest { None, Start, TogglePause, Stop };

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

// The start button, or pause, stop and folder while a run is active. A start is asked for
// only when there are keywords; the folder button opens the download folder itself.
RunRequest draw_control_row(const RunControlsView& run, bool has_keywords,
                            const Settings& settings);

}  // namespace glintridge
