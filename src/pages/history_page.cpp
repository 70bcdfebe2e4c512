#include "pages/history_page.h"

#include "app/theme.h"
#include "app/widgets.h"

namespace glintridge {

void draw_history_page(AppState& state) {
    const Palette& p = palette(state.config.settings.dark_mode);
    add_space(12);
    label("다운로드 히스토리", 18, p.text_primary, true);
}

}  // namespace glintridge
