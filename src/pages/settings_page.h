#pragma once

#include "app/app_state.h"

namespace glintridge {

void draw_settings_page(AppState& state);

}  // namespace glintridge
