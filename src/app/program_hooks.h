#pragma once

#include "app/app_state.h"
#include "app/window_shell.h"

namespace glintridge {

// The program in its window: each frame is update() of the application state, and the first
// frame on screen starts the history's load and bakes every text of the program's own.
class ProgramHooks : public FrameHooks {
  public:
    explicit ProgramHooks(AppState& state) : state_(state) {}

    InputState& input() override { return state_.input; }
    FrameWishes draw() override;
    void first_frame_shown() override;
    bool close_requested() override;

  private:
    AppState& state_;
};

}  // namespace glintridge
