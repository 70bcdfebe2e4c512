#include "pages/keyword_card.h"

#include <algorithm>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "support/utf8.h"
#include "ui/fonts.h"
#include "ui/row_layout.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

constexpr char kFieldId[] = "##keyword_input";
constexpr char kHint[] = "키워드 입력 후 Enter 또는 쉼표(,)";
constexpr float kFieldHeight = 24;
const ImVec2 kFieldMargin{8, 3};
constexpr float kFieldRadius = 6;

void draw_header(std::size_t count, const Palette& p) {
    const std::string count_text = std::to_string(count) + "개";
    const ImVec2 title = text_extent("키워드", 13, true);
    const ImVec2 counter = text_extent(count_text, 10);
    RowLayout row(std::max(title.y, counter.y));
    row.place(title, 0);
    label("키워드", 13, p.text_primary, true);
    if (count > 0) {
        row.place(counter, row_gap(6));
        label(count_text, 10, p.accent);
    }
    row.end();
}

ButtonStyle tag_style(const Palette& p) {
    ButtonStyle style;
    style.text_size = 11;
    style.text = p.accent;
    style.fill = fade_color(p.accent, 0.1f);
    style.border = Stroke{1, fade_color(p.accent, 0.25f)};
    style.radius = 12;
    return style;
}

// The tags in a wrapping row; a clicked tag's keyword leaves the list after the row is drawn.
void draw_tags(std::vector<std::string>& keywords, const Palette& p) {
    const ButtonStyle style = tag_style(p);
    std::optional<std::size_t> clicked;
    RowLayout row(button_size("×", style).y, true);
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        const std::string text = keyword_tag_text(keywords[i]) + "##tag";
        row.place(button_size(text, style), row_gap());
        if (button(text, style)) {
            clicked = i;
        }
    }
    row.end();
    if (clicked) {
        keywords.erase(keywords.begin() + static_cast<std::ptrdiff_t>(*clicked));
    }
}

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// The keyword field in its frame; returns true when the add button was clicked.
bool draw_input_row(std::string& input, const Palette& p) {
    ButtonStyle add;
    add.text_size = 11;
    add.text = p.on_accent;
    add.fill = p.accent;
    add.min_size = ImVec2(50, 30);
    add.radius = 6;
    const ImVec2 add_size = button_size("추가", add);

    const float field_w = keyword_field_width(ImGui::GetContentRegionAvail().x);
    const ImVec2 frame_size(field_w + 2 * kFieldMargin.x, kFieldHeight + 2 * kFieldMargin.y);
    RowLayout row(std::max(frame_size.y, add_size.y));
    row.place(frame_size, 0);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, ImVec2(min.x + frame_size.x, min.y + frame_size.y),
                        to_u32(p.input_fill), kFieldRadius);
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f),
                  ImVec2(min.x + frame_size.x - 0.5f, min.y + frame_size.y - 0.5f),
                  to_u32(p.card_border), kFieldRadius);

    ImFont* font = ui_font(kBodyTextSize);
    want_text(kHint, font);
    ImGui::PushFont(font);
    const float font_px = ImGui::GetFontSize();
    ImGui::SetCursorScreenPos(ImVec2(min.x + kFieldMargin.x, min.y + kFieldMargin.y));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(0, std::max(0.0f, (kFieldHeight - font_px) / 2)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::SetNextItemWidth(field_w);
    ImGui::InputTextWithHint(kFieldId, kHint, &input);
    // Enter lets go of a single-line field; this one keeps the keyboard focus, as after a
    // comma, so the next keyword can be typed at once. Taken back in this very frame: a focus
    // request would take effect only in the next one, whose typing would be lost.
    if (ImGui::IsItemDeactivated() && enter_pressed()) {
        const ImGuiID id = ImGui::GetItemID();
        ImGui::SetActiveID(id, ImGui::GetCurrentWindow());
        ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
    }
    record_item(kFieldId);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();

    row.place(add_size, row_gap());
    const bool clicked = button("추가", add);
    row.end();
    return clicked;
}

// A comma typed into the focused field commits while the field keeps the focus; the field's
// own edit buffer must then forget the committed text too, or it would write it back.
void forget_field_text() {
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetID(kFieldId))) {
        state->ClearText();
    }
}

}  // namespace

void commit_keywords(std::string& input, std::vector<std::string>& keywords) {
    std::string_view rest = input;
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string piece(trim_white_space(rest.substr(0, comma)));
        if (!piece.empty() &&
            std::find(keywords.begin(), keywords.end(), piece) == keywords.end()) {
            keywords.push_back(std::move(piece));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    input.clear();
}

bool should_commit_keywords(bool add_clicked, const std::string& input, bool enter_pressed) {
    return add_clicked || enter_pressed || input.find(',') != std::string::npos;
}

float keyword_field_width(float available) {
    return std::max(available - 68, 100.0f);
}

std::string keyword_tag_text(const std::string& keyword) {
    return keyword + " ×";
}

void draw_keyword_card(DownloadForm& form, bool dark) {
    const Palette& p = palette(dark);
    begin_card(standard_card(dark));
    draw_header(form.keywords.size(), p);
    add_space(4);
    if (!form.keywords.empty()) {
        draw_tags(form.keywords, p);
        add_space(4);
    }
    const bool add_clicked = draw_input_row(form.keyword_input, p);
    // Enter commits wherever the keyboard focus is.
    if (should_commit_keywords(add_clicked, form.keyword_input, enter_pressed())) {
        commit_keywords(form.keyword_input, form.keywords);
        forget_field_text();
    }
    add_space(2);
    label("Enter/쉼표로 추가 · 태그 클릭으로 삭제", 9, p.text_tertiary);
    end_card();
}

}  // namespace glintridge
