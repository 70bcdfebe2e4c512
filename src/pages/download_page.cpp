#include "pages/download_page.h"

#include <string>

#include <imgui.h>

#include "app/run_control.h"
#include "pages/folder_card.h"
#include "pages/keyword_card.h"
#include "pages/progress_card.h"
#include "pages/search_options_card.h"
#include "pages/source_card.h"
#include "ui/theme.h"
#include "ui/widgets.h"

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

void init_download_page(AppState& state) {
    const ApiKeys& keys = state.config.api_keys;
    state.use_pixabay = !keys.pixabay.empty();
    state.use_pexels = !keys.pexels.empty();
    state.use_unsplash = !keys.unsplash.empty();
    state.min_width_text = std::to_string(state.config.settings.min_width);
    state.min_height_text = std::to_string(state.config.settings.min_height);
}

void draw_download_page(AppState& state) {
    const bool dark = state.config.settings.dark_mode;
    const Palette& p = palette(dark);
    ProgressState fresh;
    const ProgressState& shown = run_end_check(state, fresh);
    // Cards span the available width less two pixels.
    const float width = ImGui::GetContentRegionAvail().x - 2;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float saved_work_max = window->WorkRect.Max.x;
    const float saved_content_max = window->ContentRegionRect.Max.x;
    window->WorkRect.Max.x = window->ContentRegionRect.Max.x =
        ImGui::GetCursorScreenPos().x + width;

    draw_header(p);
    draw_source_card(state);
    add_space(8);
    draw_keyword_card(state);
    add_space(8);
    draw_search_options_card(state);
    add_space(8);
    draw_folder_card(state);
    add_space(14);
    draw_control_row(state);
    if (shows_progress_card(state.running, shown.status, state.show_completion)) {
        add_space(12);
        draw_progress_card(shown, state.running, dark);
    }
    add_space(16);

    window->WorkRect.Max.x = saved_work_max;
    window->ContentRegionRect.Max.x = saved_content_max;
}

}  // namespace glintridge
