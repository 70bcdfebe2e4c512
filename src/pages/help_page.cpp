/*
 * Draws a static guide page as a column of cards: quick start, features, API key guide, tips and
 * program information. The wording comes from the constant tables here, from the service guides
 * and from kMaker, and the page keeps no state between frames. Text and card colours arrive in
 * HelpColors and follow the theme, while accent and status colours come from one fixed palette.
 * draw_help_page sets the width and calls the sections from top to bottom. The links and buttons
 * pass their targets to open_in_shell.
 */
#include "pages/help_page.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "support/app_info.h"
#include "pages/service_guide.h"
#include "support/shell.h"
#include "ui/page_layout.h"
#include "ui/row_layout.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

// accent, success, info and warning are the same in both themes.
const Palette& fixed_colors() {
    return palette(true);
}

struct Step {
    const char* number;
    const char* title;
    const char* text;
};

constexpr Step kSteps[] = {
    {"1", "키워드 입력", "검색어 입력 후 Enter 또는 쉼표(,)로 추가 · 태그 클릭으로 삭제"},
    {"2", "옵션 설정", "API 소스 선택, 이미지 타입/방향/해상도, 키워드당 최대 장수 설정"},
    {"3", "다운로드 시작", "'다운로드 시작' 클릭 → 자동 검색 → 중복 제거 → 다운로드 완료"},
};

// The colour is a pointer to a Palette member, not a value, so the table can stay constexpr;
// draw_feature_card looks the colour up in the fixed palette when it draws.
struct Feature {
    const char* title;
    const char* text;  // two lines
    Rgba Palette::*color;
};

constexpr Feature kFeatures[] = {
    {"⬇ 다운로드", "Pixabay·Pexels·Unsplash 동시 검색\n키워드별 폴더 · 일시정지/중지",
     &Palette::info},
    {"🔍 검색 옵션", "사진/일러스트/벡터 타입 선택\n가로/세로 · 최소 해상도 지정", &Palette::accent},
    {"🛡 중복 방지", "이미지 ID + SHA256 해시 2중 체크\n히스토리 영구 저장·초기화 가능",
     &Palette::success},
    {"🌐 자동 번역", "한글 → 영문 자동 변환 동시 검색\n50+ 내장 사전 · 결과 2배 증가",
     &Palette::warning},
};

struct Tip {
    const char* key;
    const char* text;
};

constexpr Tip kTips[] = {
    {"Enter / 쉼표(,)", "키워드 추가"},
    {"태그 클릭", "키워드 삭제"},
    {"Esc", "다운로드 즉시 중지"},
    {"자동 번역 ON", "한/영 동시 검색으로 결과 2배"},
    {"키워드별 폴더 ON", "키워드 이름으로 자동 분류 저장"},
};

// Base style for the cards on this page. The outer left and right margins are zero, so a card's
// width is its content plus the inner margin, which the width sums in the feature cards rely on.
CardStyle help_card(Rgba fill, Rgba border, ImVec4 margin, float radius = 8) {
    CardStyle style;
    style.fill = fill;
    style.border = Stroke{1, border};
    style.radius = radius;
    style.inner_margin = margin;
    style.outer_left = 0;
    style.outer_right = 0;
    return style;
}

ImVec4 margin(float x, float y) {
    return ImVec4(x, y, x, y);
}

// Shifts the cursor by half the free width before drawing. In a 300 wide region, text 101 wide
// starts 99 in, as 99.5 is rounded down to a whole pixel. Text wider than the region would give a
// negative offset, so it starts at the left edge instead. Size and weight must be the same for
// measuring and drawing.
void centered_label(std::string_view text, float size, Rgba color, bool bold = false) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float offset = std::floor((width - text_extent(text, size, bold).x) / 2);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, offset));
    label(text, size, color, bold);
}

// Same centring as centered_label, but the text is measured in regular weight and the result of
// link_label is passed on, so the caller decides what a click opens.
bool centered_link(std::string_view text, float size, Rgba color) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float offset = std::floor((width - text_extent(text, size).x) / 2);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, offset));
    return link_label(text, size, color);
}

void draw_header(const HelpColors& c) {
    add_space(12);
    label("사용 가이드", 18, c.text_primary, true);
    add_space(4);
    label("키워드 입력 → API 검색 → 중복 제거 → 자동 다운로드", 11, c.text_secondary);
}

void draw_step_row(const Step& step, const HelpColors& c) {
    const Palette& f = fixed_colors();
    const ImVec2 number = text_extent(step.number, 15, true);
    const ImVec2 title = text_extent(step.title, 11, true);
    const ImVec2 text = text_extent(step.text, 10);
    // The title and text are measured as one block before anything is drawn, because the row needs
    // its height up front. The item spacing is added since ImGui puts it between the two labels;
    // without it the block would be taller than its reserved size.
    const ImVec2 column(std::max(title.x, text.x), title.y + kItemSpacing.y + text.y);

    RowLayout row(std::max(number.y, column.y));
    row.place(number, 0);
    label(step.number, 15, f.accent, true);
    row.place(column, row_gap(4));
    // The group keeps the second label starting under the first; without it the text would return
    // to the left edge of the card, below the number.
    ImGui::BeginGroup();
    label(step.title, 11, c.text_primary, true);
    label(step.text, 10, c.text_secondary);
    ImGui::EndGroup();
    row.end();
}

void draw_quick_start(const HelpColors& c) {
    begin_card(help_card(c.card_fill, c.card_border, margin(12, 12)));
    label("빠른 시작", 13, c.text_primary, true);
    add_space(6);
    for (const Step& step : kSteps) {
        draw_step_row(step, c);
        add_space(4);
    }
    end_card();
}

void draw_feature_card(const Feature& feature, float content_width, const HelpColors& c) {
    const Rgba color = fixed_colors().*feature.color;
    // The extra 20 is the card's inner margin, 10 on each side, so the content itself gets
    // content_width.
    const WidthLimit width(content_width + 20);
    begin_card(help_card(c.card_fill, fade_color(color, 0.2f), margin(10, 10)));
    label(feature.title, 11, c.text_primary, true);
    add_space(2);
    label(feature.text, 9.5f, c.text_secondary);
    end_card();
}

// Two rows of two cards. Each card's content is max(W / 2 - 16, 100) wide, so a row with its
// margins reaches 14 past W, into the 20 the page keeps free on its right.
void draw_features(const HelpColors& c, float page_width) {
    add_space(10);
    label("주요 기능", 13, c.text_primary, true);
    add_space(6);
    // A page 600 wide gives 600 / 2 - 16 = 284 of content and cards 304 wide. Below a page width
    // of 232 the minimum of 100 takes over, and the cards stop shrinking with the page.
    const float content_width = std::max(page_width / 2 - 16, 100.0f);
    // Takes the features in pairs and reads entry i + 1 without a check, so the table must keep an
    // even number of entries.
    for (std::size_t i = 0; i < std::size(kFeatures); i += 2) {
        draw_feature_card(kFeatures[i], content_width, c);
        ImGui::SameLine();
        draw_feature_card(kFeatures[i + 1], content_width, c);
        add_space(4);
    }
}

void draw_service_row(ApiSource source, const HelpColors& c) {
    const ServiceGuide& guide = service_guide(source);
    const Rgba color = source_color(source);
    const std::string steps = key_guide_steps(source);
    // The caption is the same in each service's row, so the source id after ## keeps the button
    // ids apart.
    const std::string open_label = std::string("열기##") + source_id(source);
    ButtonStyle open;
    open.text_size = 9;
    open.text = color;
    open.border = Stroke{1, fade_color(color, 0.3f)};
    open.radius = 4;

    begin_card(help_card(c.card_fill, fade_color(color, 0.3f), ImVec4(10, 8, 10, 8), 6));
    // This gap is passed for the dot, name, dash and steps, which is why the wrap width below
    // subtracts it four times. With 500 available, items of 6, 50, 10 and 34 and a gap of 6, the
    // steps get 500 - 100 - 24 = 376.
    const float gap = row_gap();
    const ImVec2 dot = text_extent("●", 8);
    const ImVec2 name = text_extent(source_display_name(source), 11, true);
    const ImVec2 dash = text_extent("—", 10);
    const ImVec2 open_size = button_size(open_label, open);
    // The steps wrap in what the name and the button leave free.
    const float wrap = std::max(
        80.0f, ImGui::GetContentRegionAvail().x - dot.x - name.x - dash.x - open_size.x - 4 * gap);
    // Must use the same size and wrap width as the wrapped_label call below, or the row height
    // would not match the number of lines drawn.
    const ImVec2 text = wrapped_text_size(steps, 9.5f, wrap);

    RowLayout row(std::max({dot.y, name.y, dash.y, text.y, open_size.y}));
    row.place(dot, gap);
    label("●", 8, color);
    row.place(name, gap);
    label(source_display_name(source), 11, c.text_primary, true);
    row.place(dash, gap);
    label("—", 10, c.text_tertiary);
    row.place(text, gap);
    wrapped_label(steps, 9.5f, c.text_secondary, wrap);
    row.place_right(open_size, 0);
    if (button(open_label, open)) {
        open_in_shell(guide.key_page);
    }
    row.end();
    end_card();
}

void draw_key_guide(const HelpColors& c) {
    const Palette& f = fixed_colors();
    add_space(10);
    const char* heading = "⭐ API 키 발급";
    const char* note = "— 모두 무료, 가입만 하면 즉시 발급";
    const ImVec2 heading_size = text_extent(heading, 13, true);
    const ImVec2 note_size = text_extent(note, 10);
    RowLayout row(std::max(heading_size.y, note_size.y));
    row.place(heading_size, 0);
    label(heading, 13, f.accent, true);
    row.place(note_size, row_gap());
    label(note, 10, c.text_secondary);
    row.end();

    add_space(6);
    for (const ApiSource source : kAllSources) {
        draw_service_row(source, c);
        add_space(3);
    }

    add_space(4);
    CardStyle hint = help_card(fade_color(f.accent, 0.08f), c.card_border, ImVec4(10, 6, 10, 6), 6);
    // help_card sets a border on the styles it builds; clearing it leaves this hint as a plain
    // tinted box.
    hint.border.reset();
    begin_card(hint);
    label_wrapped(
        "💡 발급 후 → 설정 > API 키 탭에서 붙여넣기 → 저장  |  3개 모두 등록 시 검색량 3배!", 10,
        c.text_primary);
    end_card();
}

void draw_tips(const HelpColors& c) {
    const Palette& f = fixed_colors();
    add_space(12);
    begin_card(help_card(c.card_fill, c.card_border, margin(10, 10)));
    label("단축키 & 팁", 12, c.text_primary, true);
    add_space(4);
    // The grid "tips_grid": two columns, 16 apart, rows 3 apart.
    float key_width = 0;
    // A first pass finds the widest key, measured in bold as it is drawn, so that the descriptions
    // can share one left edge that clears the longest key.
    for (const Tip& tip : kTips) {
        key_width = std::max(key_width, text_extent(tip.key, 10, true).x);
    }
    ImGui::PushID("tips_grid");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(16, 3));
    const float left = ImGui::GetCursorPosX();
    for (const Tip& tip : kTips) {
        label(tip.key, 10, f.accent, true);
        ImGui::SameLine(left + key_width + 16);
        label(tip.text, 10, c.text_secondary);
    }
    // Popped before the card ends, so the tighter row spacing applies to the grid alone.
    ImGui::PopStyleVar();
    ImGui::PopID();
    end_card();
}

void draw_program_info(const HelpColors& c) {
    const Palette& f = fixed_colors();
    add_space(14);
    begin_card(help_card(c.card_fill, fade_color(f.accent, 0.12f), margin(14, 14)));
    centered_label("🍯", 28, f.accent);
    add_space(2);
    centered_label(program_title(), 15, f.accent, true);
    add_space(4);
    centered_label(credit_line(), 12, c.text_secondary);
    add_space(2);
    if (centered_link(kMaker.web, 11, f.accent)) {
        open_in_shell(kMaker.web);
    }
    // The link shows the bare address, while the click opens the mailto: form of it.
    if (centered_link(kMaker.email, 11, f.accent)) {
        open_in_shell(mail_target());
    }
    add_space(4);
    centered_label(kMaker.rights, 10, c.text_tertiary);
    end_card();
}

}  // namespace

// The service's domain appears twice in the sentence: with domain D and the pieces " x " and " y",
// the result is "D x D y". The pieces therefore have to carry their own spaces and punctuation.
std::string key_guide_steps(ApiSource source) {
    const ServiceGuide& guide = service_guide(source);
    const std::string domain(guide.domain);
    return domain + std::string(guide.after_domain) + domain +
           std::string(guide.after_second_domain);
}

std::string program_title() {
    return std::string(APP_NAME) + " v" + APP_VERSION;
}

std::string credit_line() {
    return "개발: " + std::string(kMaker.name);
}

std::string mail_target() {
    return "mailto:" + std::string(kMaker.email);
}

void draw_help_page(const HelpColors& colors) {
    // The 20 left free on the right is needed by the feature rows, which run past page_width.
    const float page_width = ImGui::GetContentRegionAvail().x - 20;
    const WidthLimit width(page_width);
    ImGui::BeginGroup();
    draw_header(colors);
    add_space(14);
    draw_quick_start(colors);
    draw_features(colors, page_width);
    draw_key_guide(colors);
    draw_tips(colors);
    draw_program_info(colors);
    add_space(12);
    ImGui::EndGroup();
}

}  // namespace glintridge
