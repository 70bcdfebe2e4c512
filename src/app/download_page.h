#pragma once

#include "app/app_state.h"

namespace glintridge {

// The download page inside its scroll area: header, cards, run control, progress.
void draw_download_page(AppState& state);

}  // namespace glintridge
