#include "app/program_hooks.h"

#include <utility>

#include "app/page_rehearsal.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace glintridge {

FrameWishes ProgramHooks::draw() {
    state_.repaint_within_ms = -1;
    update(state_);
    FrameWishes wishes;
    wishes.repaint_within_ms = state_.repaint_within_ms;
    wishes.attention = std::exchange(state_.wants_attention, false);
    wishes.background = to_vec4(palette(state_.config.settings.dark_mode).page_bg);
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

bool ProgramHooks::close_requested() { return true; }

}  // namespace glintridge
