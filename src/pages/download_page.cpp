/*
 * Lays out the download page from top to bottom in one pass per frame. The cards receive the form
 * and configuration by reference, whereas key settings and run control come back as requests for
 * the caller to carry out once drawing is done.
 */
#include "pages/download_page.h"

#include <imgui.h>

#include "pages/folder_card.h"
#include "pages/keyword_card.h"
#include "pages/progress_card.h"
#include "pages/search_options_card.h"
#include "pages/source_card.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

void draw_header(const Palette& p) {
    add_space(12);
    label("이미지 다운로드", 18, p.text_primary, true);
    add_space(2);
    label("키워드를 입력하고 무료 이미지를 대량 다운로드하세요", 11, p.text_secondary);
    if (!hangul_font_found()) {
        add_space(4);
        label(kNoHangulFontNotice, 12, p.danger, true);
    }
    add_space(8);
}

}  // namespace

DownloadPageRequests draw_download_page(DownloadForm& form, Config& config,
                                        const std::filesystem::path& data_folder,
                                        const DownloadRunView& run) {
    const bool dark = config.settings.dark_mode;
    const Palette& p = palette(dark);
    DownloadPageRequests requests;
    // Cards span the available width less two pixels.
    const float width = ImGui::GetContentRegionAvail().x - 2;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float saved_work_max = window->WorkRect.Max.x;
    const float saved_content_max = window->ContentRegionRect.Max.x;
    // Both right edges are pulled in so that cards measuring the available width get the narrower
    // value without being told.
    window->WorkRect.Max.x = window->ContentRegionRect.Max.x =
        ImGui::GetCursorScreenPos().x + width;

    draw_header(p);
    requests.open_key_settings = draw_source_card(form, config, run.shown.quotas);
    add_space(8);
    draw_keyword_card(form, dark);
    add_space(8);
    draw_search_options_card(form, config.settings);
    add_space(8);
    draw_folder_card(config, data_folder);
    add_space(14);
    // Read after the keyword card is drawn, so a change it made to the tags this frame already
    // counts.
    requests.run = draw_control_row(run.controls, !form.keywords.empty(), config.settings);
    if (shows_progress_card(run.controls.running, run.shown.status, run.show_completion)) {
        add_space(12);
        draw_progress_card(run.shown, run.controls.running, dark);
    }
    add_space(16);

    // The edges belong to the enclosing window, so they are put back for whatever is drawn in it
    // next. A return added above this point would skip that.
    window->WorkRect.Max.x = saved_work_max;
    window->ContentRegionRect.Max.x = saved_content_max;
    return requests;
}

}  // namespace glintridge
