#include "pages/settings_page.h"

#include "app/theme.h"
#include "app/widgets.h"

namespace glintridge {

void draw_settings_page(AppState& state) {
    const Palette& p = palette(state.config.settings.dark_mode);
    add_space(12);
    label("설정", 18, p.text_primary, true);
    add_space(10);
}

}  // namespace glintridge
