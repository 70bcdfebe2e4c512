/*
 * Builds the settings page: a heading, a row of tab buttons and the chosen tab's cards.
 * draw_settings_page picks the palette, draws the tab bar and hands over to one tab function.
 * Controls on the download and general tabs edit the Config in place, so a change counts at once
 * and a save button only passes it to save_config. Keys take a detour: the fields edit
 * SettingsForm, and take_key_inputs copies them over. Emptying the search cache is not done here
 * but returned as a SettingsRequests flag.
 */
#include "pages/settings_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "pages/service_guide.h"
#include "support/files.h"
#include "support/format.h"
#include "support/shell.h"
#include "support/utf8.h"
#include "ui/fonts.h"
#include "ui/page_layout.h"
#include "ui/row_layout.h"
#include "ui/stat_widgets.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

constexpr std::uint32_t kMinConcurrent = 1;
constexpr std::uint32_t kMaxConcurrent = 10;
// The same bounds as in search_options_card.h, whose card edits the same setting; both pairs have
// to change together.
constexpr std::uint32_t kMinPerKeyword = 10;
constexpr std::uint32_t kMaxPerKeyword = 1000;

constexpr const char* kKeyHint = "API 키를 붙여넣으세요";
constexpr const char* kClearCache = "검색 캐시 비우기";
constexpr float kKeyFieldHeight = 24;
constexpr float kSliderWidth = 220;

struct TabButton {
    const char* label;
    SettingsTab tab;
};

constexpr TabButton kTabs[] = {
    {"API 키##tab", ApiKeyTab},
    {"다운로드##tab", DownloadTab},
    {"일반##tab", GeneralTab},
};

CardStyle page_card(const Palette& p, Rgba border) {
    CardStyle style;
    style.fill = p.card_fill;
    style.border = Stroke{1, border};
    style.outer_left = 0;
    style.outer_right = 0;
    return style;
}

// --- Tab bar -------------------------------------------------------------------------------

void draw_tab_bar(SettingsForm& form, const Palette& p) {
    bool first = true;
    for (const TabButton& t : kTabs) {
        if (!first) {
            ImGui::SameLine();
        }
        first = false;
        const bool selected = form.tab == t.tab;
        ButtonStyle style;
        style.text_size = 11;
        style.min_size = ImVec2(70, 28);
        style.radius = 6;
        if (selected) {
            style.text = p.on_accent;
            style.fill = p.accent;
            style.border = Stroke{};
        } else {
            style.text = p.text_secondary;
            style.fill = Rgba{0, 0, 0, 0};
            style.border = Stroke{1, p.card_border};
        }
        // The look of this button was settled above, so its highlight comes with the next frame,
        // while the page below already switches in this one: draw_settings_page reads `form.tab`
        // after the bar.
        if (button(t.label, style)) {
            form.tab = t.tab;
        }
    }
}

// --- API key tab ---------------------------------------------------------------------------

void draw_service_header(ApiSource source, bool entered, const Palette& p) {
    const Rgba color = source_color(source);
    const std::string_view badge = key_badge_text(entered);
    const Rgba badge_color = entered ? color : p.text_tertiary;
    const std::string_view subtitle = service_subtitle(source);
    const ImVec2 dot = text_extent("●", 9);
    const ImVec2 name = text_extent(source_display_name(source), 13, true);
    const ImVec2 badge_size = status_badge_size(badge);
    const ImVec2 sub = text_extent(subtitle, 9);
    const float gap = row_gap();

    RowLayout row(std::max({dot.y, name.y, badge_size.y, sub.y}));
    row.place(dot, gap);
    label("●", 9, entered ? color : p.text_tertiary);
    row.place(name, gap);
    label(source_display_name(source), 13, p.text_primary, true);
    row.place(badge_size, gap);
    status_badge(badge, badge_color);
    row.place(sub, gap);
    label(subtitle, 9, p.text_tertiary);
    row.end();
}

void key_field(std::string& input, ApiSource source, bool visible, float width) {
    ImFont* font = ui_font(kBodyTextSize);
    want_text(kKeyHint, font);
    want_text(input, font);
    ImGui::PushFont(font);
    // Centres the text in the 24 pixel frame: a 14 pixel font leaves (24 - 14) / 2 = 5 above and
    // below. A font taller than the frame gives 0 instead of a negative padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(6, std::max(0.0f, (kKeyFieldHeight - ImGui::GetFontSize()) / 2)));
    ImGui::SetNextItemWidth(width);
    const std::string id = "##key" + std::to_string(static_cast<int>(source));
    // The password flag masks only what is shown; `input` holds the real text either way.
    ImGui::InputTextWithHint(id.c_str(), kKeyHint, &input,
                             visible ? ImGuiInputTextFlags_None : ImGuiInputTextFlags_Password);
    record_item(id);
    ImGui::PopStyleVar();
    ImGui::PopFont();
}

void draw_key_row(SettingsForm& form, ApiSource source) {
    bool& visible = form.key_visible[source];
    // The number keeps the ids of the toggles apart, since the cards show the same words.
    const std::string toggle_label = std::string(key_visibility_text(visible)) + "##show" +
                                     std::to_string(static_cast<int>(source));
    ButtonStyle toggle;
    toggle.text_size = 10;
    toggle.radius = 4;
    const ImVec2 toggle_size = button_size(toggle_label, toggle);
    // Keeps 60 pixels for the toggle but never goes below 200: 500 available gives 440, 230 gives
    // 200 rather than 170.
    const float field_width = std::max(ImGui::GetContentRegionAvail().x - 60, 200.0f);

    RowLayout row(std::max(kKeyFieldHeight, toggle_size.y));
    row.place(ImVec2(field_width, kKeyFieldHeight), row_gap());
    key_field(form.key_inputs[source], source, visible, field_width);
    row.place(toggle_size, row_gap());
    if (button(toggle_label, toggle)) {
        // The field above was drawn with the old value, so the text is shown or masked from the
        // next frame.
        visible = !visible;
    }
    row.end();
}

void draw_link_row(ApiSource source, const Palette& p) {
    const ServiceGuide& guide = service_guide(source);
    const std::string suffix = std::string("##") + source_id(source);
    ButtonStyle site;
    site.text_size = 9;
    site.text = p.text_secondary;
    site.border = Stroke{1, p.card_border};
    site.radius = 4;
    const bool site_clicked = button("사이트 열기" + suffix, site);
    ImGui::SameLine();
    ButtonStyle howto = site;
    howto.text = p.accent;
    howto.border = Stroke{1, fade_color(p.accent, 0.3f)};
    const bool howto_clicked = button("등록 방법" + suffix, howto);
    hover_text(registration_steps(source));
    // Both buttons lead to the page where a key is made; the second adds only the steps shown on
    // hover.
    if (site_clicked || howto_clicked) {
        open_in_shell(guide.key_page);
    }
}

void draw_service_card(SettingsForm& form, ApiSource source, const Palette& p) {
    // The look follows the text in the field, not the stored key. Emptying the field turns the
    // badge to "미설정" while the stored key remains, because take_key_inputs skips blank fields.
    const bool entered = key_entered(form.key_inputs[source]);
    const Rgba border = entered ? fade_color(source_color(source), 0.3f) : p.card_border;
    begin_card(page_card(p, border));
    draw_service_header(source, entered, p);
    add_space(6);
    draw_key_row(form, source);
    add_space(4);
    draw_link_row(source, p);
    end_card();
}

void draw_api_key_tab(SettingsForm& form, Config& config, DownloadForm& download,
                      const std::filesystem::path& data_folder, const Palette& p) {
    // Runs before the fields are drawn, so it picks up what they held at the end of the previous
    // frame.
    take_key_inputs(form, config.api_keys, download);
    for (const ApiSource source : kAllSources) {
        if (source != kAllSources.front()) {
            add_space(8);
        }
        draw_service_card(form, source, p);
    }
    add_space(12);
    if (button("저장##keys", save_button_style(p))) {
        // The fields may have changed since the call at the top of this frame, so they are taken
        // again before writing. The whole config is passed on, so edits made on the other tabs go
        // along with the keys.
        take_key_inputs(form, config.api_keys, download);
        save_config(config, config_path(data_folder));
    }
}

// --- Download tab --------------------------------------------------------------------------

// The toolkit's slider, with its value and unit beside the rail rather than on it, where the
// round handle would cover the number.
void slider(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
            const char* unit, const Palette& p) {
    ImFont* font = ui_font(kBodyTextSize);
    ImGui::PushFont(font);
    ImGui::SetNextItemWidth(kSliderWidth);
    // The empty format leaves the rail without a number, and NoInput turns off typing a value with
    // Ctrl+Click. The label below reads `value` after the slider ran, so it shows this frame's
    // number.
    ImGui::SliderScalar(id, ImGuiDataType_U32, &value, &min, &max, "",
                        ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    record_item(id);
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    label(std::to_string(value) + unit, kBodyTextSize, p.text_primary);
}

void check_box(const char* text, bool& value) {
    ImFont* font = ui_font(11);
    want_text(text, font);
    ImGui::PushFont(font);
    ImGui::Checkbox(text, &value);
    record_item(text);
    ImGui::PopFont();
}

void draw_download_tab(Config& config, const std::filesystem::path& data_folder,
                       const Palette& p) {
    Settings& s = config.settings;
    // The slider's own clamping acts only on an edit, so a stored 50 concurrent downloads would
    // stay until touched; here it becomes 10 before the sliders draw.
    clamp_download_settings(s);
    begin_card(page_card(p, p.card_border));
    label("동시 다운로드 수", 12, p.text_primary);
    slider("##concurrent_downloads", s.concurrent_downloads, kMinConcurrent, kMaxConcurrent, "개",
           p);
    add_space(10);
    label("키워드당 최대", 12, p.text_primary);
    slider("##max_per_keyword", s.max_per_keyword, kMinPerKeyword, kMaxPerKeyword, "장", p);
    add_space(10);
    check_box("키워드별 하위폴더", s.create_subfolder);
    check_box("영문 자동 번역", s.auto_translate);
    end_card();
    add_space(10);
    if (button("저장##download", save_button_style(p))) {
        save_config(config, config_path(data_folder));
    }
}

// --- General tab ---------------------------------------------------------------------------

// The save path in full, wrapped beside its "변경" button.
void draw_path_row(Settings& s, const Palette& p) {
    ButtonStyle change;
    change.text_size = 10;
    change.text = p.accent;
    change.radius = 4;
    const ImVec2 change_size = button_size("변경##path", change);
    // Leaves room for the button and one spacing: 400 available, a button 50 wide and a spacing of
    // 8 give 342. The floor of 40 keeps the wrap width positive when little room is left.
    const float wrap =
        std::max(40.0f, ImGui::GetContentRegionAvail().x - change_size.x - kItemSpacing.x);
    // Size 10 and `wrap` must match the wrapped_label call, or the row would be reserved at the
    // wrong height.
    const ImVec2 path_size = wrapped_text_size(s.download_path, 10, wrap);

    RowLayout row(std::max(path_size.y, change_size.y));
    row.place(path_size, row_gap());
    wrapped_label(s.download_path, 10, p.text_secondary, wrap);
    row.place(change_size, row_gap());
    if (button("변경##path", change)) {
        // An empty result keeps the old path. A new one shows from the next frame, as the label is
        // already drawn.
        if (auto folder = pick_folder(s.download_path)) {
            s.download_path = std::move(*folder);
        }
    }
    row.end();
}

// Where the program keeps its own files, with a button that opens that folder.
void draw_data_folder_row(const std::filesystem::path& folder, const Palette& p) {
    // Laid out like the path row, but the button opens the folder and changes nothing: this
    // location is passed in, not a setting.
    ButtonStyle open;
    open.text_size = 10;
    open.text = p.accent;
    open.radius = 4;
    const ImVec2 open_size = button_size("열기##data", open);
    const std::string text = data_folder_text(folder);
    const float wrap =
        std::max(40.0f, ImGui::GetContentRegionAvail().x - open_size.x - kItemSpacing.x);
    const ImVec2 text_size = wrapped_text_size(text, 10, wrap);

    RowLayout row(std::max(text_size.y, open_size.y));
    row.place(text_size, row_gap());
    wrapped_label(text, 10, p.text_secondary, wrap);
    row.place(open_size, row_gap());
    if (button("열기##data", open)) {
        open_in_shell(path_to_utf8(folder));
    }
    row.end();
}

// The search cache's size, with the button that empties it. True when it was clicked.
bool draw_search_cache_row(std::uint64_t bytes, const Palette& p) {
    ButtonStyle clear;
    clear.text_size = 10;
    clear.text = p.accent;
    clear.radius = 4;
    const ImVec2 clear_size = button_size(kClearCache, clear);
    const std::string text = search_cache_text(bytes);
    const ImVec2 text_size = text_extent(text, 10);

    RowLayout row(std::max(text_size.y, clear_size.y));
    row.place(text_size, row_gap());
    label(text, 10, p.text_secondary);
    row.place(clear_size, row_gap());
    // Kept in a variable because the row still has to be ended before returning.
    const bool clicked = button(kClearCache, clear);
    row.end();
    return clicked;
}

SettingsRequests draw_general_tab(Config& config, const std::filesystem::path& data_folder,
                                  std::uint64_t search_cache_bytes, const Palette& p) {
    SettingsRequests requests;
    Settings& s = config.settings;
    begin_card(page_card(p, p.card_border));
    label("외관", 12, p.text_primary);
    // `p` was chosen before this box was drawn, so a switch of theme recolours the page from the
    // next frame.
    check_box("다크 모드", s.dark_mode);
    add_space(10);
    label("완료 동작", 12, p.text_primary);
    check_box("폴더 자동 열기", s.open_folder_on_complete);
    check_box("완료 알림", s.notify_on_complete);
    add_space(10);
    label("저장 경로", 12, p.text_primary);
    draw_path_row(s, p);
    add_space(10);
    draw_data_folder_row(data_folder, p);
    add_space(6);
    requests.clear_search_cache = draw_search_cache_row(search_cache_bytes, p);
    end_card();
    add_space(10);
    if (button("저장##general", save_button_style(p))) {
        save_config(config, config_path(data_folder));
    }
    return requests;
}

}  // namespace

std::string search_cache_text(std::uint64_t bytes) {
    return "검색 캐시: " + format_size(bytes);
}

std::string data_folder_text(const std::filesystem::path& folder) {
    return "데이터 폴더: " + path_to_utf8(folder);
}

bool key_entered(std::string_view input) {
    return !trim_white_space(input).empty();
}

void take_key_inputs(const SettingsForm& form, ApiKeys& keys, DownloadForm& download) {
    for (const ApiSource source : kAllSources) {
        // A view into the form's string: the field keeps its spaces, and only the stored copy is
        // trimmed, "  abc " becoming "abc".
        const std::string_view key = trim_white_space(form.key_inputs[source]);
        if (!key.empty()) {
            keys[source] = key;
            // Only ever switches on. As the API key tab calls this each frame, a service with a
            // filled field is on again whenever that tab shows.
            download.use_source[source] = true;
        }
    }
}

std::string_view key_badge_text(bool entered) {
    return entered ? "연결됨" : "미설정";
}

std::string_view key_visibility_text(bool visible) {
    return visible ? "숨김" : "보기";
}

std::string_view service_subtitle(ApiSource source) {
    return service_guide(source).subtitle;
}

std::string registration_steps(ApiSource source) {
    const ServiceGuide& guide = service_guide(source);
    std::string steps = "1. " + std::string(guide.domain) + " 회원가입\n";
    steps += "2. " + std::string(guide.domain) + std::string(guide.api_path) + " 접속\n";
    steps += guide.step3;
    // Only a present fourth step brings its newline, so the text doesn't end in an empty line.
    // Pixabay's steps end at 3; Pexels and Unsplash have four.
    if (!guide.step4.empty()) {
        steps += '\n';
        steps += guide.step4;
    }
    return steps;
}

void clamp_download_settings(Settings& settings) {
    // Both ends are included: 0 concurrent downloads become 1, 25 become 10, and 5 images per
    // keyword become 10.
    settings.concurrent_downloads =
        std::clamp(settings.concurrent_downloads, kMinConcurrent, kMaxConcurrent);
    settings.max_per_keyword = std::clamp(settings.max_per_keyword, kMinPerKeyword, kMaxPerKeyword);
}

SettingsRequests draw_settings_page(SettingsForm& form, Config& config, DownloadForm& download,
                                    const std::filesystem::path& data_folder,
                                    std::uint64_t search_cache_bytes) {
    SettingsRequests requests;
    const Palette& p = palette(config.settings.dark_mode);
    // Has to be a named object: an unnamed one would be destroyed at the end of this line instead
    // of lasting for the page.
    const WidthLimit width(ImGui::GetContentRegionAvail().x - 6);
    ImGui::BeginGroup();
    add_space(12);
    label("설정", 18, p.text_primary);
    add_space(10);
    draw_tab_bar(form, p);
    add_space(10);
    switch (form.tab) {
        case DownloadTab:
            draw_download_tab(config, data_folder, p);
            break;
        case GeneralTab:
            // The other tabs leave `requests` at its defaults, so a clear can only be asked for
            // from here.
            requests = draw_general_tab(config, data_folder, search_cache_bytes, p);
            break;
        // Takes ApiKeyTab and every other number, since `form.tab` is a plain int.
        default:
            draw_api_key_tab(form, config, download, data_folder, p);
            break;
    }
    ImGui::EndGroup();
    return requests;
}

}  // namespace glintridge
