/*
 * Draws the download history page: a search box with totals, a table of records, and a button that
 * clears everything. Each frame the search box edits the filter in HistoryForm first, then the
 * table lists the matching records, so typing takes effect in the same frame. The table works with
 * indices into the history's record list rather than copies. While the history is loading, its
 * records and totals are not read and the reset is refused. The public helpers hold the rules and
 * texts, and the drawing code calls them.
 */
#include "pages/history_page.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "support/shell.h"
#include "support/unicode_text.h"
#include "ui/fonts.h"
#include "ui/page_layout.h"
#include "ui/row_layout.h"
#include "ui/stat_widgets.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

constexpr const char* kFilterId = "##history_filter";
constexpr const char* kFilterHint = "🔍 검색...";
const ImVec2 kFilterSize{160, 20};
constexpr float kFilterMarginX = 8;
constexpr float kFilterMarginY = 3;
constexpr float kFilterRadius = 6;

constexpr const char* kLoadingText = "불러오는 중…";

constexpr const char* kResetLabel = "히스토리 초기화";
constexpr const char* kResetCaption = "초기화하면 같은 이미지를 다시 다운로드합니다";

constexpr int kColumns = 5;
constexpr const char* kHeaders[kColumns] = {"날짜", "키워드", "장수", "API", "작업"};
constexpr float kCellText = 11;

// The field plus its margins on both sides: 160 + 2 * 8 = 176 wide and 20 + 2 * 3 = 26 high. The
// row layout reserves this size and draw_filter_box paints the same one, so the two must agree.
ImVec2 filter_box_size() {
    return ImVec2(kFilterSize.x + 2 * kFilterMarginX, kFilterSize.y + 2 * kFilterMarginY);
}

// The search box: the toolkit's text field without its own frame, inside a framed box.
void draw_filter_box(std::string& filter, const Palette& p) {
    // The corner is remembered because the field below moves the cursor inside the frame, and the
    // cursor has to come back here at the end.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size = filter_box_size();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), to_u32(p.input_fill),
                        kFilterRadius);
    // Inset by half a pixel on each side so the outline stays within the filled box.
    draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f),
                  ImVec2(min.x + size.x - 0.5f, min.y + size.y - 0.5f), to_u32(p.card_border),
                  kFilterRadius);

    ImFont* font = ui_font(kBodyTextSize);
    const std::string hint = ui_text(kFilterHint, font);
    want_text(filter, font);
    ImGui::PushFont(font);
    ImGui::SetCursorScreenPos(ImVec2(min.x + kFilterMarginX, min.y + kFilterMarginY));
    // Centres the text vertically in the 20 high field: a 14 pixel font gets (20 - 14) / 2 = 3
    // above and below. A font taller than the field gets no padding instead of a negative one.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(0, std::max(0.0f, (kFilterSize.y - ImGui::GetFontSize()) / 2)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // All three frame colours are made transparent, since the box painted above must show through
    // whether the field is idle, hovered or active.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
    ImGui::SetNextItemWidth(kFilterSize.x);
    ImGui::InputTextWithHint(kFilterId, hint.c_str(), &filter);
    record_item(kFilterId);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    // Going back to the corner and adding an empty item of the full size makes the whole box count
    // as one item for the layout, not just the smaller field inside it.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(size);
}

// While the history loads: the search box and, in place of the totals, the loading note.
void draw_loading_search_row(HistoryForm& form, const Palette& p) {
    const ImVec2 box = filter_box_size();
    const ImVec2 note = status_badge_size(kLoadingText);
    RowLayout row(std::max(box.y, note.y), true);
    row.place(box, 0);
    draw_filter_box(form.filter, p);
    row.place(note, row_gap(10));
    status_badge(kLoadingText, p.text_tertiary);
    row.end();
}

// Search box, then the two totals; a badge that no longer fits wraps to a row of its own.
void draw_search_row(HistoryForm& form, const DownloadHistory& history, bool loading,
                     const Palette& p) {
    // Returns before the totals are read. The search box is still drawn, so a filter can be typed
    // while loading and applies once the records are there.
    if (loading) {
        draw_loading_search_row(form, p);
        return;
    }
    const std::string downloaded = downloaded_badge_text(history.total_downloaded);
    const std::string blocked = blocked_badge_text(history.total_duplicates_blocked);
    const ImVec2 box = filter_box_size();
    const ImVec2 downloaded_size = status_badge_size(downloaded);
    const ImVec2 blocked_size = status_badge_size(blocked);
    const float height = std::max({box.y, downloaded_size.y, blocked_size.y});

    RowLayout row(height, true);
    row.place(box, 0);
    draw_filter_box(form.filter, p);
    row.place(downloaded_size, row_gap(10));
    status_badge(downloaded, p.success);
    row.place(blocked_size, row_gap());
    status_badge(blocked, p.warning);
    row.end();
}

void header_cell(const char* text, const Palette& p) {
    ImGui::TableNextColumn();
    label(text, kCellText, p.accent, true);
}

// A one-line cell text, moved down to sit in the middle of a row as high as `row_height`.
void cell_text(std::string_view text, Rgba color, float row_height) {
    ImGui::TableNextColumn();
    const ImVec2 extent = text_extent(text, kCellText);
    // Half the spare height, rounded down: in a row 22 high, text 13 high moves down by 4.
    add_space(std::floor((row_height - extent.y) / 2));
    label(text, kCellText, color);
}

// The keyword cell: a keyword wider than its column ends in an ellipsis and shows in full on
// hover.
void keyword_cell(std::string_view keyword, const Palette& p, float row_height) {
    ImGui::TableNextColumn();
    ImFont* font = ui_font(kCellText);
    const std::string shown = ui_text(keyword, font);
    const ImVec2 extent = text_extent(keyword, kCellText);
    add_space(std::floor((row_height - extent.y) / 2));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float right = ImGui::GetContentRegionMaxAbs().x;
    const float width = std::max(0.0f, right - min.x);
    // RenderTextEllipsis only paints and adds no item, so this empty item takes up the space in
    // the cell. It is also the item the hover text below belongs to, which is why nothing else may
    // be added in between.
    ImGui::Dummy(ImVec2(std::min(extent.x, width), extent.y));
    // RenderTextEllipsis paints with the current font and text colour, so both are pushed around
    // the call.
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_u32(p.text_primary));
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), min, ImVec2(right, min.y + extent.y),
                              right, right, shown.c_str(), shown.c_str() + shown.size(), nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    // A keyword that fits exactly is not cut and gets no hover text.
    if (extent.x > width) {
        hover_text(keyword);
    }
}

void draw_record_row(const DownloadRecord& record, std::size_t index, const Palette& p,
                     const ButtonStyle& folder, float row_height) {
    ImGui::TableNextRow(0, row_height);
    cell_text(record.date, p.text_secondary, row_height);
    keyword_cell(record.keyword, p, row_height);
    cell_text(count_text(record.count), p.success, row_height);
    cell_text(record.api_source, source_color(record.api_source), row_height);
    ImGui::TableNextColumn();
    // The index is the record's place in the full history, not its line on screen, so a button
    // keeps its id when the filter changes the lines above it.
    if (button("폴더##row" + std::to_string(index), folder)) {
        open_in_shell(record.folder);
    }
}

// The record table "hg": header row, then the listed records newest first. Only the rows in
// view are drawn, so years of history cost no more per frame than a screenful.
void draw_record_table(const HistoryForm& form, const DownloadHistory& history, bool loading,
                       const Palette& p) {
    ButtonStyle folder;
    folder.text_size = 10;
    folder.radius = 4;
    const ImVec2 folder_size = button_size("폴더", folder);
    // One height serves all record rows, the larger of the button and a line of text. The clipper
    // needs this: it works out which rows are in view by assuming they are equally high.
    const float row_height = std::max(folder_size.y, text_extent("가", kCellText).y);
    const float width = ImGui::GetContentRegionAvail().x;
    // While loading the list is empty, so only the header row appears. Otherwise the filter goes
    // through all records each frame; the clipper below limits only the drawing.
    const std::vector<std::size_t> rows =
        loading ? std::vector<std::size_t>() : visible_records(history.records, form.filter);

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 2));
    if (ImGui::BeginTable("hg", kColumns, ImGuiTableFlags_RowBg, ImVec2(width, 0))) {
        // Four text columns share what the action column leaves; each at least 50 wide.
        for (int c = 0; c < kColumns - 1; ++c) {
            ImGui::TableSetupColumn(kHeaders[c], ImGuiTableColumnFlags_WidthStretch, 1.0f);
        }
        // The action column is exactly as wide as its button, and the stretch columns divide the
        // rest equally.
        ImGui::TableSetupColumn(kHeaders[kColumns - 1], ImGuiTableColumnFlags_WidthFixed,
                                folder_size.x);
        ImGui::TableNextRow();
        for (const char* header : kHeaders) {
            header_cell(header, p);
        }
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(rows.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const std::size_t index = rows[static_cast<std::size_t>(i)];
                draw_record_row(history.records[index], index, p, folder, row_height);
            }
        }
        // EndTable may only be called when BeginTable returned true, while the style pop after the
        // block must run in either case.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_empty_state(const Palette& p) {
    add_space(50);
    const char* text = "📭 기록 없음";
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0f, std::floor((width - text_extent(text, 13).x) / 2)));
    label(text, 13, p.text_tertiary);
}

void draw_reset_row(DownloadHistory& history, bool loading, bool run_active,
                    const std::filesystem::path& data_folder, const Palette& p) {
    const bool allowed = reset_allowed(loading, run_active);
    ButtonStyle reset;
    reset.text_size = 10;
    reset.text = allowed ? p.danger : fade_color(p.danger, 0.45f);
    reset.border = Stroke{1, fade_color(p.danger, allowed ? 0.3f : 0.15f)};
    reset.radius = 6;
    reset.enabled = allowed;
    const ImVec2 reset_size = button_size(kResetLabel, reset);
    const ImVec2 caption = text_extent(kResetCaption, 9);

    RowLayout row(std::max(reset_size.y, caption.y));
    row.place(reset_size, 0);
    // The table has already been drawn at this point, so emptying the records here leaves no index
    // in use. The empty-state line follows in the next frame.
    if (button(kResetLabel, reset)) {
        reset_history(history, loading, run_active, data_folder);
    }
    // The tooltip has to come right after the button, before the caption is placed, because it
    // refers to the last item. A disabled button does not count as hovered by default, hence the
    // special variant.
    if (!allowed) {
        hover_text_even_if_disabled(reset_refusal_text(allowed, loading));
    }
    row.place(caption, row_gap(6));
    label(kResetCaption, 9, p.text_tertiary);
    row.end();
}

}  // namespace

std::vector<std::size_t> visible_records(const std::vector<DownloadRecord>& records,
                                         std::string_view filter) {
    std::vector<std::size_t> rows;
    rows.reserve(records.size());
    // Counts down with an unsigned index by testing before decrementing: three records give 2, 1,
    // 0, and an empty list ends the loop at once. Walking backwards puts the newest first because
    // records are kept oldest first.
    for (std::size_t i = records.size(); i-- > 0;) {
        if (contains_ignoring_case(records[i].keyword, filter)) {
            rows.push_back(i);
        }
    }
    return rows;
}

std::string downloaded_badge_text(std::uint64_t total_downloaded) {
    return std::to_string(total_downloaded) + "장 다운로드";
}

std::string blocked_badge_text(std::uint64_t total_duplicates_blocked) {
    return std::to_string(total_duplicates_blocked) + "회 중복차단";
}

std::string count_text(std::uint32_t count) {
    return std::to_string(count) + "장";
}

// Looks at the stored records, not the filtered ones, so a search without matches leaves just the
// table header.
bool show_empty_state(const DownloadHistory& history) {
    return history.records.empty();
}

bool reset_allowed(bool loading, bool run_active) {
    return !loading && !run_active;
}

// Checks the rule itself instead of relying on the disabled button, so a call from elsewhere is
// refused in the same way.
bool reset_history(DownloadHistory& history, bool loading, bool run_active,
                   const std::filesystem::path& data_folder) {
    if (!reset_allowed(loading, run_active)) {
        return false;
    }
    history.reset(DownloadHistory::history_path(data_folder));
    return true;
}

// Loading takes precedence: if a run is active as well, the loading text is returned. The views
// point to constant text, so they stay valid after the call.
std::string_view reset_refusal_text(bool allowed, bool loading) {
    if (allowed) {
        return "";
    }
    return loading ? kLoadingText : "다운로드 중에는 초기화할 수 없습니다";
}

void draw_history_page(HistoryForm& form, DownloadHistory& history, bool loading, bool run_active,
                       bool dark, const std::filesystem::path& data_folder) {
    const Palette& p = palette(dark);
    const WidthLimit width(ImGui::GetContentRegionAvail().x - 6);
    ImGui::BeginGroup();
    add_space(12);
    label("다운로드 히스토리", 18, p.text_primary, true);
    add_space(10);
    draw_search_row(form, history, loading, p);
    add_space(10);
    draw_record_table(form, history, loading, p);
    // An empty list during loading does not mean there are no records, so the line waits until
    // loading is over.
    if (!loading && show_empty_state(history)) {
        draw_empty_state(p);
    }
    add_space(12);
    draw_reset_row(history, loading, run_active, data_folder, p);
    ImGui::EndGroup();
}

}  // namespace glintridge
