/*
 * Draws the top of the download page from the dark-mode setting: the palette is picked first, then
 * a title and subtitle go down as one group with a gap after it.
 */
#include "app/download_page.h"

#include <imgui.h>

#include "app/theme.h"
#include "app/widgets.h"

namespace glintridge {

namespace {

void draw_header(const Palette& p) {
    add_space(12);
    label("이미지 다운로드", 18, p.text_primary, true);
    add_space(2);
    label("키워드를 입력하고 무료 이미지를 대량 다운로드하세요", 11, p.text_secondary);
    add_space(8);
}

}  // namespace

void draw_download_page(AppState& state) {
    const Palette& p = palette(state.config.settings.dark_mode);
    // Cards span the available width less two pixels.
    ImGui::PushItemWidth(-2);
    // Grouped, so that ImGui lays out what follows below the header as a whole.
    ImGui::BeginGroup();
    draw_header(p);
    ImGui::EndGroup();
    ImGui::PopItemWidth();
    add_space(16);
}

}  // namespace glintridge
