/*
 * Turns a run's ProgressState into the progress card, which it only reads. The functions after the
 * unnamed namespace work out fractions, texts, colours and widths without drawing, and the draw
 * functions before them put the results on screen. draw_progress_card calls these from top to
 * bottom and computes the overall fraction once, so the percentage and the main bar agree. Keyword
 * rows, service rows and the two warning lines appear only when there is something to show, while
 * the log is drawn each time. Motion comes from ImGui's clock and the log's scroll position from
 * ImGui, so nothing is stored here between frames.
 */
#include "pages/progress_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "pages/quota_texts.h"
#include "support/format.h"
#include "ui/fonts.h"
#include "ui/row_layout.h"
#include "ui/stat_widgets.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

constexpr float kBarHeight = 14;
constexpr float kBarRadius = 7;
constexpr Rgba kHighlight{35, 35, 35, 35};
constexpr float kRowBarHeight = 16;
constexpr float kLogMaxHeight = 220;
constexpr int kLogMinRows = 15;
constexpr float kLogTextSize = 9;
constexpr char kEmptyLog[] = "로그가 여기에 표시됩니다...\n";

std::string count_pair(std::uint32_t a, std::uint32_t b) {
    return std::to_string(a) + "/" + std::to_string(b);
}

void draw_counters(const ProgressState& s, const Palette& p) {
    // Taken before the first tile, while the whole row is still available.
    const float width = counter_width(ImGui::GetContentRegionAvail().x);
    const struct {
        const char* caption;
        std::uint32_t value;
        Rgba color;
    } tiles[] = {
        {"발견", s.found, p.info},
        {"다운로드", s.downloaded, p.success},
        {"중복", s.skipped, p.warning},
        {"실패", s.failed, p.danger},
    };
    bool first = true;
    for (const auto& tile : tiles) {
        if (!first) {
            ImGui::SameLine();
        }
        first = false;
        stat_card(tile.caption, std::to_string(tile.value), tile.color, p.card_fill, p.card_border,
                  width);
    }
}

void draw_progress_header(double fraction, const Palette& p) {
    const std::string percent = percent_text(fraction);
    const ImVec2 caption = text_extent("진행률", 11);
    const ImVec2 value = text_extent(percent, 11, true);
    RowLayout row(std::max(caption.y, value.y));
    row.place(caption, 0);
    label("진행률", 11, p.text_secondary);
    row.place_right(value, 0);
    label(percent, 11, p.accent, true);
    row.end();
}

// The main bar, painted by hand: track, fill, the moving highlight and the count.
void draw_main_bar(const ProgressState& s, double fraction, bool running, const Palette& p) {
    const float w = ImGui::GetContentRegionAvail().x;
    // Read before the dummy, which moves the cursor past the bar. The dummy reserves the space
    // that draw-list painting does not.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, kBarHeight));
    record_item("progress_bar");
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float bottom = min.y + kBarHeight;
    draw->AddRectFilled(min, ImVec2(min.x + w, bottom), to_u32(p.track_bg), kBarRadius);
    const float filled = static_cast<float>(w * fraction);
    if (fraction > 0) {
        draw->AddRectFilled(min, ImVec2(min.x + filled, bottom), to_u32(p.accent), kBarRadius);
    }
    // Painted after the fill and before the count, so the sheen never covers the text.
    if (const auto span = highlight_span(min.x, filled, ImGui::GetTime(), running)) {
        // White at alpha 35, premultiplied: a faint sheen over the fill.
        draw->AddRectFilled(ImVec2(span->begin, min.y), ImVec2(span->end, bottom),
                            to_u32(kHighlight), kBarRadius);
    }
    paint_text_centered(draw, ImVec2(min.x + w / 2, min.y + kBarHeight / 2),
                        count_pair(s.downloaded, s.total), 9, bar_text_color(fraction, p));
}

void draw_chips(const ProgressState& s, const Palette& p) {
    const std::string values[] = {
        format_speed(s.speed),
        remaining_time_text(s.total, s.downloaded, s.skipped, s.failed, s.speed),
        format_size(s.total_bytes),
        format_duration(s.elapsed_secs),
    };
    const char* captions[] = {"속도", "남은", "용량", "경과"};
    // The height comes from a sample chip; captions and values are then paired by index, so both
    // arrays must keep the same order.
    RowLayout row(stat_chip_size("속도", "0").y, true);
    for (int i = 0; i < 4; ++i) {
        row.place(stat_chip_size(captions[i], values[i]), row_gap());
        stat_chip(captions[i], values[i], p.card_fill, p.card_border);
    }
    row.end();
}

// The standard progress bar over the rest of a row, with its count inside.
void row_bar(RowLayout& row, float fraction, const std::string& text, std::optional<Rgba> fill) {
    // Asked for after the row's earlier parts are placed, so the bar gets what they leave.
    const float width = row.remaining(row_gap());
    row.place(ImVec2(width, kRowBarHeight), row_gap());
    ImFont* font = ui_font(10);
    ImGui::PushFont(font);
    // ImGui fills a progress bar with the histogram colour. The push and the pop share one
    // condition to keep the style stack balanced; without a colour the current style applies.
    if (fill) {
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_vec4(*fill));
    }
    ImGui::ProgressBar(fraction, ImVec2(width, kRowBarHeight), text.c_str());
    if (fill) {
        ImGui::PopStyleColor();
    }
    ImGui::PopFont();
}

void draw_keyword_rows(const ProgressState& s, const Palette& p) {
    label("키워드별", 11, p.text_primary, true);
    for (const KeywordProgress& k : s.keywords) {
        RowLayout row(kRowBarHeight);
        row.place(text_extent("●", 7), 0);
        label("●", 7, keyword_status_color(k.status, p));
        row.place(text_extent(k.keyword, 10), row_gap());
        label(k.keyword, 10, p.text_primary);
        // Bar and text measure different things: with target 10, found 40 and downloaded 5, the
        // bar is half full and the text reads "5/40".
        row_bar(row, keyword_fraction(k), count_pair(k.downloaded, k.found), std::nullopt);
        row.end();
    }
    add_space(6);
}

void draw_source_rows(const ProgressState& s, const Palette& p) {
    label("API별", 11, p.text_primary, true);
    for (const ApiSource source : kAllSources) {
        const SourceCounts& counts = s.by_source[source];
        // A service that found nothing gets no row.
        if (counts.found == 0) {
            continue;
        }
        const char* id = source_id(source);
        const Rgba color = source_color(source);
        RowLayout row(kRowBarHeight);
        row.place(text_extent(id, 10), 0);
        label(id, 10, color);
        // source_fraction takes found first, count_pair takes downloaded first.
        row_bar(row, source_fraction(counts.found, counts.downloaded),
                count_pair(counts.downloaded, counts.found), color);
        row.end();
    }
    add_space(6);
}

// The log box: a read-only text field as tall as its lines (at least 15 rows) in a scroll
// area of at most 220 that stays at the bottom while the user has not scrolled up.
void draw_log(const ProgressState& s, const Palette& p) {
    // Counts all the entries held, while the text shows at most the last 100.
    label("로그 (" + std::to_string(s.logs.size()) + ")", 11, p.text_primary, true);
    add_space(2);
    CardStyle box;
    box.fill = p.log_bg;
    box.radius = 6;
    box.inner_margin = ImVec4(6, 6, 6, 6);
    box.outer_left = 0;
    box.outer_right = 0;
    begin_card(box);

    std::string text = log_text(s.logs);
    ImFont* font = mono_font(kLogTextSize);
    want_text(text, font);
    // Pushed before the height is worked out, because GetTextLineHeight follows the current font.
    ImGui::PushFont(font);
    // log_text ends each entry with a line break, so 20 one-line entries count as 21 rows. The
    // field is made as tall as its text so that the surrounding child does the scrolling.
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    const float field_h =
        static_cast<float>(std::max(lines, kLogMinRows)) * ImGui::GetTextLineHeight() +
        2 * ImGui::GetStyle().FramePadding.y;
    ImGui::BeginChild("log", ImVec2(0, std::min(field_h, kLogMaxHeight)));
    // Where the view stood at the end of the last frame.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    ImGui::InputTextMultiline("##log_text", &text, ImVec2(-FLT_MIN, field_h),
                              ImGuiInputTextFlags_ReadOnly);
    record_item("##log_text");
    // Aligns the field's end with the bottom of the view. When everything fits, both scroll values
    // are 0, which also counts as being at the bottom.
    if (at_bottom) {
        ImGui::SetScrollHereY(1.0f);
    }
    // EndChild is due whatever BeginChild returned, and comes before PopFont because the font was
    // pushed outside the child.
    ImGui::EndChild();
    ImGui::PopFont();
    end_card();
}

}  // namespace

bool shows_progress_card(bool running, RunStatus status, bool show_completion) {
    return running || status == RunStatus::Completed || show_completion;
}

double overall_fraction(const ProgressState& progress) {
    // As a double it keeps the division from being an integer one: 30 of 120 gives 0.25, and a
    // total of 0 counts as 1.
    const double total = std::max<std::uint32_t>(progress.total, 1);
    return std::min(1.0, progress.downloaded / total);
}

std::string percent_text(double fraction) {
    char text[32];
    // Rounds to one decimal, so 0.9996 already reads "100.0%".
    std::snprintf(text, sizeof text, "%.1f%%", fraction * 100);
    return text;
}

Rgba bar_text_color(double fraction, const Palette& p) {
    return fraction > 0.35 ? p.on_accent : p.text_secondary;
}

// The start sweeps the filled part once every 2/3 s. With x0 = 10, filled = 200 and time = 1, the
// cycle is 1.5, so the span runs from 110 to 140. At nine tenths of a cycle it would end at 220,
// past 210, and is left out. The minimum width of 5 means a fill narrower than that never shows
// it.
std::optional<Span> highlight_span(float x0, float filled, double time, bool running) {
    if (!running || filled <= 0) {
        return std::nullopt;
    }
    const double cycle = time * 1.5;
    const float begin = x0 + static_cast<float>(cycle - std::floor(cycle)) * filled;
    const float end = begin + std::max(0.15f * filled, 5.0f);
    if (end > x0 + filled) {
        return std::nullopt;
    }
    return Span{begin, end};
}

float counter_width(float available) {
    const float spacing = 6;
    // For 400 available: (400 - 18) / 4 - 10 = 85.5. At 178 or less the minimum of 30 applies.
    return std::max((available - 3 * spacing) * 0.25f - 10, 30.0f);
}

Rgba keyword_status_color(KeywordStatus status, const Palette& p) {
    switch (status) {
        case KeywordStatus::Waiting:
            return p.text_tertiary;
        case KeywordStatus::Searching:
            return p.info;
        case KeywordStatus::Searched:
            return p.accent;
        case KeywordStatus::Done:
            return p.success;
    }
    return p.text_tertiary;
}

float keyword_fraction(const KeywordProgress& keyword) {
    // A target of 0 counts as 1, so a single download fills the bar.
    const float target = static_cast<float>(std::max<std::uint32_t>(keyword.target, 1));
    return std::min(1.0f, static_cast<float>(keyword.downloaded) / target);
}

float source_fraction(std::uint32_t found, std::uint32_t saved) {
    const float of = static_cast<float>(std::max<std::uint32_t>(found, 1));
    return std::clamp(static_cast<float>(saved) / of, 0.0f, 1.0f);
}

std::optional<std::string> failed_search_line(const ProgressState& progress) {
    const std::uint32_t count = failed_searches(progress);
    // The count decides: a stored failure text alone produces no line.
    if (count == 0) {
        return std::nullopt;
    }
    std::string line = "검색 실패 " + std::to_string(count) + "건";
    if (!progress.search_failure.empty()) {
        line += " - " + progress.search_failure;
    }
    return line;
}

std::string log_line(const LogEntry& entry) {
    std::string line;
    // The fixed characters take 5 of the 12 extra bytes, leaving 7 for the mark; a longer one only
    // costs a reallocation.
    line.reserve(entry.time.size() + entry.source.size() + entry.message.size() + 12);
    line += entry.time;
    line += ' ';
    line += log_mark(entry.level);
    line += " [";
    line += entry.source;
    line += "] ";
    line += entry.message;
    return line;
}

std::string log_text(const std::deque<LogEntry>& logs) {
    if (logs.empty()) {
        return kEmptyLog;
    }
    // Keeps the start iterator inside the deque. With 250 entries the loop begins at index 150.
    const std::size_t shown = std::min(logs.size(), kShownLogEntries);
    std::string text;
    text.reserve(shown * 60);
    for (auto it = logs.end() - static_cast<std::ptrdiff_t>(shown); it != logs.end(); ++it) {
        text += log_line(*it);
        text += '\n';
    }
    return text;
}

void draw_progress_card(const ProgressState& progress, bool running, bool dark) {
    const Palette& p = palette(dark);
    const double fraction = overall_fraction(progress);
    begin_card(standard_card(dark));
    draw_counters(progress, p);
    add_space(8);
    draw_progress_header(fraction, p);
    draw_main_bar(progress, fraction, running, p);
    add_space(4);
    draw_chips(progress, p);
    // The clock is read at each draw, which makes the countdown run.
    if (const auto wait = quota_wait_text(progress, WallClock::now())) {
        add_space(4);
        label(*wait, 10, p.warning);
    }
    if (const auto failed = failed_search_line(progress)) {
        add_space(4);
        label(*failed, 10, p.danger);
    }
    add_space(8);
    if (!progress.keywords.empty()) {
        draw_keyword_rows(progress, p);
    }
    // draw_source_rows writes its heading before looking at any count, so this check keeps a
    // heading from standing without rows.
    if (any_source_found(progress)) {
        draw_source_rows(progress, p);
    }
    draw_log(progress, p);
    end_card();
}

}  // namespace glintridge
