#pragma once

#include "app/app_state.h"

namespace glintridge {

// The page's fields derived from the loaded settings: the service toggles (on for the services
// with a key) and the resolution texts.
void init_download_page(AppState& state);

// The download page inside its scroll area: header, cards, run control, progress.
void draw_download_page(AppState& state);

}  // namespace glintridge
