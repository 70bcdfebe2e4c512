#pragma once

#include <chrono>
#include <optional>

#include "app/app_state.h"
#include "app/window_shell.h"

namespace glintridge {

// How long a window closed during a run waits for the stopped run to save its history and
// credits before the program ends without them.
inline constexpr std::chrono::milliseconds kCloseWait{10000};

// The program in its window: each frame is update() of the application state, and the first
// frame on screen starts the history's load and bakes every text of the program's own.
// Closed during a run, the window stops the run and stays, saying "중지하는 중…", until the
// worker has saved what it did; after `close_wait` it closes without it.
class ProgramHooks : public FrameHooks {
  public:
    explicit ProgramHooks(AppState& state, std::chrono::milliseconds close_wait = kCloseWait)
        : state_(state), close_wait_(close_wait) {}

    InputState& input() override { return state_.input; }
    FrameWishes draw() override;
    void first_frame_shown() override;
    bool close_requested() override;

    // The window closed without waiting for the worker any longer: it is still running, and
    // the process has to end without waiting for it (error.log says so).
    bool worker_left_running() const { return worker_left_running_; }

  private:
    using Clock = std::chrono::steady_clock;

    AppState& state_;
    std::chrono::milliseconds close_wait_;
    std::optional<Clock::time_point> closed_at_;  // the close that waits for the worker
    bool worker_left_running_ = false;
};

}  // namespace glintridge
