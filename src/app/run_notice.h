#pragma once

#include "app/app_state.h"
#include "support/desktop_notice.h"

namespace glintridge {

// The desktop notice for a completed run, in the completion window's words.
DesktopNotice completion_notice(const ProgressState& progress);

// Every frame, from the run step: the first time the window sees the run it started end, a
// completed run asks for the user's attention (the frame loop flashes the window when it is not
// focused) and, with notify_on_complete on, sends the desktop notice from a thread of its own.
// A stopped run does neither. Works on whichever page is showing.
void notice_run_end(AppState& state);

}  // namespace glintridge
