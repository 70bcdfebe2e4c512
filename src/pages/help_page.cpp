#include "pages/help_page.h"

#include "app/widgets.h"

namespace glintridge {

void draw_help_page(const HelpColors& colors) {
    add_space(12);
    label("사용 가이드", 18, colors.text_primary, true);
}

}  // namespace glintridge
