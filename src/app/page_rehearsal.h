#pragma once

#include "app/app_state.h"

namespace glintridge {

// Draws every page, card and window in each of its looks once, with made-up records, in an
// ImGui context of its own that never reaches the screen: the fonts then know every text the
// program draws itself, at each size it is drawn, and their next build holds it all. The
// window's context, its recorded items and `state` stay as they were.
void rehearse_pages(const AppState& state);

}  // namespace glintridge
