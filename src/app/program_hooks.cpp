#include "app/program_hooks.h"

#include <string>
#include <utility>

#include "app/page_rehearsal.h"
#include "support/data_folder.h"
#include "engine/progress.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace glintridge {

namespace {

// How often a closing window looks whether the worker has ended.
constexpr int kClosingPollMs = 50;

}  // namespace

FrameWishes ProgramHooks::draw() {
    state_.repaint_within_ms = -1;
    update(state_);
    FrameWishes wishes;
    wishes.attention = std::exchange(state_.wants_attention, false);
    wishes.background = to_vec4(palette(state_.config.settings.dark_mode).page_bg);
    if (closed_at_) {
        request_repaint(state_, kClosingPollMs);
        if (!state_.run.worker_busy()) {
            wishes.close = true;
        } else if (Clock::now() - *closed_at_ >= close_wait_) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(close_wait_);
            append_error_log(app_file_path(state_.data_folder, "error.log"), "시스템",
                             "창을 닫은 뒤 " + std::to_string(seconds.count()) +
                                 "초 안에 다운로드가 끝나지 않아 기다리지 않고 종료합니다");
            worker_left_running_ = true;
            wishes.close = true;
        }
    }
    wishes.repaint_within_ms = state_.repaint_within_ms;
    return wishes;
}

void ProgramHooks::first_frame_shown() {
    reload_history(state_);
    // Every text of the program's own, at each size, and what typing needs, in one build while
    // the first frame is on screen: no page, window or run state ever shows a missing glyph.
    // Only outside text (keywords, names, server lines) comes later.
    rehearse_pages(state_);
    add_typing_glyphs();
}

bool ProgramHooks::close_requested() {
    if (!state_.run.worker_busy()) {
        return true;
    }
    // A run's history and credits are written when it ends: the run is stopped, and the
    // window waits for it to get there.
    if (!closed_at_) {
        closed_at_ = Clock::now();
        state_.run.stop();
        state_.stopping_to_close = true;
    }
    return false;
}

}  // namespace glintridge
