#pragma once

#include "app/theme.h"

namespace glintridge {

// The five colours of the current theme the help page draws with.
struct HelpColors {
    Rgba text_primary;
    Rgba text_secondary;
    Rgba text_tertiary;
    Rgba card_fill;
    Rgba card_border;
};

void draw_help_page(const HelpColors& colors);

}  // namespace glintridge
