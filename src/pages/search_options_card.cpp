/*
 * Draws the card that sets what a search asks for, as three rows: type and orientation chips, size
 * and count limits, and two check boxes. Edits go straight into the DownloadForm or Settings
 * passed in, and nothing is saved here. Each row follows one pattern: a RowLayout gets its height,
 * `place` reserves a measured size, the widget of that size is drawn, and `end` closes the row.
 * The tables that label the chips also turn a stored index into its saved word.
 */
#include "pages/search_options_card.h"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "ui/fonts.h"
#include "ui/row_layout.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

struct Choice {
    std::string_view label;
    std::string_view value;
};

// The position in the table is the index held in the form, so reordering entries changes what an
// existing index means. Index 0 doubles as the fallback: "photo" here, "all" for the orientations.
constexpr Choice kImageTypes[kImageTypeCount] = {
    {"사진", "photo"}, {"일러스트", "illustration"}, {"벡터", "vector"}, {"전체", "all"}};
constexpr Choice kOrientations[kOrientationCount] = {
    {"전체", "all"}, {"가로", "horizontal"}, {"세로", "vertical"}};

// Unselected chips keep these colours in both themes.
constexpr Rgba kChipText{139, 141, 151};
constexpr Rgba kChipOutline{42, 44, 52};

constexpr float kRowHeight = 20;
const ImVec2 kResolutionField{55, 20};
constexpr float kDragWidth = 64;

ButtonStyle chip_style(bool selected) {
    const Palette& p = palette(current_visuals().dark_mode);
    ButtonStyle style;
    style.text_size = 10;
    style.min_size = ImVec2(36, 20);
    style.radius = 10;
    if (selected) {
        style.text = p.on_accent;
        style.fill = p.accent;
        style.border = Stroke{};
    } else {
        style.text = kChipText;
        style.fill = Rgba{0, 0, 0, 0};
        style.border = Stroke{1, kChipOutline};
    }
    return style;
}

void row_label(RowLayout& row, std::string_view text, float gap, float size, Rgba color) {
    row.place(text_extent(text, size), gap);
    label(text, size, color);
}

// A group of chips after its caption; `id` keeps the two "전체" chips apart.
void chip_group(RowLayout& row, unsigned& current, const Choice* choices, unsigned count,
                std::string_view id) {
    float gap = row_gap(4);
    for (unsigned i = 0; i < count; ++i) {
        const std::string text = std::string(choices[i].label) + "##" + std::string(id);
        row.place(button_size(text, chip_style(current == i)), gap);
        gap = row_gap();
        // A click changes `current` during the loop. Going from chip 0 to chip 2, chip 0 is
        // already drawn as selected and chip 2 still gets its old look, so the new state shows
        // from the next frame.
        choice_chip(current, i, text);
    }
}

// The toolkit's text field at the body size, with its frame `size` high.
void small_field(const char* id, const char* hint, std::string& text, ImVec2 size) {
    ImFont* font = ui_font(kBodyTextSize);
    want_text(hint, font);
    ImGui::PushFont(font);
    // Splits the height left over by the font between top and bottom: a 12 pixel font in a 20
    // pixel field gives (20 - 12) / 2 = 4. The font has to be pushed first, since GetFontSize
    // reads the current one.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(4, std::max(0.0f, (size.y - ImGui::GetFontSize()) / 2)));
    ImGui::SetNextItemWidth(size.x);
    ImGui::InputTextWithHint(id, hint, &text);
    record_item(id);
    ImGui::PopStyleVar();
    ImGui::PopFont();
}

void max_field(std::uint32_t& value) {
    ImFont* font = ui_font(kBodyTextSize);
    want_text("0123456789장", font);
    ImGui::PushFont(font);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(4, std::max(0.0f, (kRowHeight - ImGui::GetFontSize()) / 2)));
    // A stored value outside the range shows, and stays, at the nearest bound.
    value = clamp_per_keyword(value);
    ImGui::SetNextItemWidth(kDragWidth);
    // AlwaysClamp also holds a number typed after Ctrl+Click to the bounds, but it acts only on
    // edits, which is why the stored value is clamped beforehand.
    ImGui::DragScalar("##max_per_keyword", ImGuiDataType_U32, &value, 1.0f, &kMinPerKeyword,
                      &kMaxPerKeyword, "%u장", ImGuiSliderFlags_AlwaysClamp);
    record_item("##max_per_keyword");
    ImGui::PopStyleVar();
    ImGui::PopFont();
}

void check_box(const char* text, bool& value) {
    ImFont* font = ui_font(11);
    want_text(text, font);
    ImGui::PushFont(font);
    ImGui::Checkbox(text, &value);
    record_item(text);
    ImGui::PopFont();
}

ImVec2 check_box_size(const char* text) {
    // Rebuilds the toolkit's own check box measure: a square as high as the framed text, the inner
    // spacing, then the text. Text of 60 by 11 with padding 3 and spacing 4 gives a box of 17 and
    // a size of 81 by 17. The 11 must match the font in check_box.
    const float box = text_extent(text, 11).y + 2 * ImGui::GetStyle().FramePadding.y;
    return ImVec2(box + ImGui::GetStyle().ItemInnerSpacing.x + text_extent(text, 11).x, box);
}

}  // namespace

std::string_view image_type_value(unsigned index) {
    return kImageTypes[index < kImageTypeCount ? index : 0].value;
}

std::string_view orientation_value(unsigned index) {
    return kOrientations[index < kOrientationCount ? index : 0].value;
}

std::string_view image_type_label(unsigned index) {
    return kImageTypes[index < kImageTypeCount ? index : 0].label;
}

std::string_view orientation_label(unsigned index) {
    return kOrientations[index < kOrientationCount ? index : 0].label;
}

std::uint32_t clamp_per_keyword(std::uint32_t value) {
    return std::clamp(value, kMinPerKeyword, kMaxPerKeyword);
}

bool choice_chip(unsigned& current, unsigned index, std::string_view label) {
    // The style is settled before the click is known. A click on the chip that is already current
    // returns true as well.
    if (!button(label, chip_style(current == index))) {
        return false;
    }
    current = index;
    return true;
}

void draw_search_options_card(DownloadForm& form, Settings& settings) {
    const bool dark = settings.dark_mode;
    const Palette& p = palette(dark);
    begin_card(standard_card(dark));
    label("검색 옵션", 13, p.text_primary, true);
    add_space(8);

    RowLayout choices(kRowHeight, true);
    row_label(choices, "타입", 0, 11, p.text_secondary);
    chip_group(choices, form.image_type_index, kImageTypes, kImageTypeCount, "type");
    row_label(choices, "방향", row_gap(14), 11, p.text_secondary);
    chip_group(choices, form.orientation_index, kOrientations, kOrientationCount, "orientation");
    choices.end();

    add_space(6);
    RowLayout limits(kRowHeight, true);
    row_label(limits, "해상도", 0, 11, p.text_secondary);
    limits.place(kResolutionField, row_gap(2));
    small_field("##min_width", "너비", form.min_width_text, kResolutionField);
    row_label(limits, "×", row_gap(), 10, p.text_tertiary);
    limits.place(kResolutionField, row_gap());
    small_field("##min_height", "높이", form.min_height_text, kResolutionField);
    row_label(limits, "px", row_gap(), 9, p.text_tertiary);
    row_label(limits, "최대", row_gap(14), 11, p.text_secondary);
    limits.place(ImVec2(kDragWidth, kRowHeight), row_gap());
    // Unlike the two size fields, which keep the typed text in the form, this one edits the stored
    // setting that the settings page's download tab also shows.
    max_field(settings.max_per_keyword);
    limits.end();

    add_space(6);
    RowLayout checks(check_box_size("영문 자동 번역").y, true);
    checks.place(check_box_size("영문 자동 번역"), 0);
    check_box("영문 자동 번역", settings.auto_translate);
    checks.place(check_box_size("키워드별 폴더"), row_gap(10));
    check_box("키워드별 폴더", settings.create_subfolder);
    checks.end();
    end_card();
}

}  // namespace glintridge
