/*
 * Draws the summary window of a finished run and builds the texts it shows. draw_completion_window
 * sets up the window, then runs the private helpers from top to bottom: headline, tiles, a bar per
 * service, notices, buttons. The wording and bar lengths come from plain functions that make no
 * drawing calls, so they can be called without a window. Nothing is kept here between frames:
 * everything is worked out again from the ProgressState passed in, and a click on "확인" is only
 * returned, for the caller to act on.
 */
#include "pages/completion_window.h"

#include "pages/quota_texts.h"

#include <algorithm>
#include <cfloat>

#include <imgui.h>

#include "support/format.h"
#include "support/shell.h"
#include "ui/fonts.h"
#include "ui/row_layout.h"
#include "ui/stat_widgets.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

constexpr char kTitle[] = "다운로드 완료";
constexpr char kFailedTitle[] = "다운로드 실패";
constexpr float kMinWidth = 380;
constexpr float kTileWidth = 100;
const ImVec2 kSourceBox{60, 16};

// Measures with the same size and weight that label then draws with; if the two differed, the text
// would sit off centre. With 300 pixels available and a text 100 wide, the cursor moves right by
// 100.
void centered_label(std::string_view text, float size, Rgba color, bool bold = false) {
    const float width = text_extent(text, size, bold).x;
    // The floor of zero keeps a text wider than the window starting at the cursor instead of being
    // pushed out past the left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) / 2));
    label(text, size, color, bold);
}

void draw_headline(const ProgressState& s, const Palette& p) {
    add_space(4);
    if (!run_failed(s)) {
        centered_label("✅", 32, p.success);
        centered_label("다운로드 완료!", 16, p.success, true);
        return;
    }
    centered_label("✗", 32, p.danger);
    centered_label(kFailedTitle, 16, p.danger, true);
    const std::vector<std::string> lines = failed_run_lines(s);
    add_space(4);
    // Indexing without a size check relies on failed_run_lines returning exactly two lines.
    centered_label(lines[0], 11, p.danger);
    centered_label(lines[1], 10, p.text_secondary);
}

void draw_tiles(const ProgressState& s, const Palette& p) {
    const struct {
        const char* caption;
        std::string value;
        Rgba color;
    } tiles[] = {
        {"다운로드", std::to_string(s.downloaded) + "장", p.success},
        {"소요시간", format_duration(s.elapsed_secs), p.accent},
        {"용량", format_size(s.total_bytes), p.warning},
    };
    RowLayout row(stat_card_size(kTileWidth).y, true);
    for (const auto& tile : tiles) {
        row.place(stat_card_size(kTileWidth), row_gap());
        stat_card(tile.caption, tile.value, tile.color, p.card_fill, p.card_border, kTileWidth);
    }
    row.end();
}

void draw_source_bars(const ProgressState& s, const Palette& p) {
    add_space(6);
    label("API별", 10, p.text_secondary);
    add_space(2);
    for (const CompletionRow& r : completion_rows(s)) {
        const Rgba color = source_color(r.source);
        const char* id = source_id(r.source);
        RowLayout row(kSourceBox.y);
        row.place(kSourceBox, 0);
        // The Dummy reserves the box in the layout, while the identifier is painted straight onto
        // the draw list, which moves no cursor. The position therefore has to be taken before the
        // Dummy. A text 10 high in the 16 high box starts 3 pixels down.
        const ImVec2 box = ImGui::GetCursorScreenPos();
        ImGui::Dummy(kSourceBox);
        const ImVec2 id_size = text_extent(id, 10);
        paint_text(ImGui::GetWindowDrawList(),
                   ImVec2(box.x, box.y + (kSourceBox.y - id_size.y) / 2), id, 10, color);
        // ImGui reads a zero bar width as "use the default" and a negative one as a distance from
        // the right edge, so a row with no room left still asks for one pixel.
        const float width = std::max(row.remaining(row_gap()), 1.0f);
        row.place(ImVec2(width, kSourceBox.y), row_gap());
        ImGui::PushFont(ui_font(10));
        want_text(r.text);
        // ImGui fills a progress bar with the PlotHistogram colour, so this is what tints it per
        // service. The colour and font pushes must each be popped before the next row.
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_vec4(color));
        ImGui::ProgressBar(r.fraction, ImVec2(width, kSourceBox.y), r.text.c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
        row.end();
    }
}

// True when "확인" was clicked.
bool draw_buttons(const Settings& settings, const Palette& p) {
    ButtonStyle open;
    open.text_size = 12;
    open.text = p.on_accent;
    open.fill = p.accent;
    open.min_size = ImVec2(90, 30);
    open.radius = 8;
    if (button("폴더 열기", open)) {
        open_in_shell(settings.download_path);
    }
    ImGui::SameLine();
    ButtonStyle ok;
    ok.text_size = 11;
    ok.min_size = ImVec2(60, 30);
    ok.radius = 8;
    return button("확인", ok);
}

}  // namespace

std::vector<CompletionRow> completion_rows(const ProgressState& progress) {
    // Starting at 1 rather than 0 keeps the division below defined when no service found anything.
    std::uint32_t scale = 1;
    for (const ApiSource source : kAllSources) {
        scale = std::max(scale, progress.by_source[source].found);
    }
    std::vector<CompletionRow> rows;
    for (const ApiSource source : kAllSources) {
        const SourceCounts& counts = progress.by_source[source];
        if (counts.found == 0) {
            continue;
        }
        std::string text = std::to_string(counts.downloaded) + "장 다운";
        if (counts.skipped > 0) {
            text += " · " + std::to_string(counts.skipped) + "장 중복";
        }
        if (counts.failed > 0) {
            text += " · " + std::to_string(counts.failed) + "장 실패";
        }
        // The service that found the most fills its bar and the others are measured against it:
        // with 40 and 10 found, scale is 40 and the fractions are 1.0 and 0.25. The bar shows
        // images found, while the text counts what became of them.
        rows.push_back({source,
                        std::min(1.0f, static_cast<float>(counts.found) / static_cast<float>(scale)),
                        std::move(text)});
    }
    return rows;
}

std::vector<std::string> failed_run_lines(const ProgressState& progress) {
    std::string advice = "네트워크 연결과 API 키를 확인한 뒤 다시 시도하세요";
    // The last search failure goes in front of the general advice, joined by " - "; without one
    // the advice stands alone.
    if (!progress.search_failure.empty()) {
        advice = progress.search_failure + " - " + advice;
    }
    return {"저장한 이미지가 없습니다 (" + failure_summary(progress) + ")", std::move(advice)};
}

// One nonzero count is enough to show both, so 3 skipped and 0 failed gives "중복 3장 스킵 · 실패 0장".
std::optional<std::string> skip_line(std::uint32_t skipped, std::uint32_t failed) {
    if (skipped == 0 && failed == 0) {
        return std::nullopt;
    }
    return "중복 " + std::to_string(skipped) + "장 스킵 · 실패 " + std::to_string(failed) + "장";
}

bool draw_completion_window(const ProgressState& progress, const Settings& settings) {
    const Palette& p = palette(settings.dark_mode);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot of one half puts the window's middle, not its corner, on the middle of the
    // display. Setting it every frame keeps it centred while the contents change its height or the
    // display is resized.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Applies to the next Begin only, so it must come before it. ImGui takes a window's identity
    // from the part after "###", so both titles name the same window.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kMinWidth, 0), ImVec2(FLT_MAX, FLT_MAX));
    // The title bar is drawn in the default font, the body size.
    const std::string title =
        ui_text(run_failed(progress) ? kFailedTitle : kTitle, ImGui::GetIO().FontDefault) +
        "###completion";
    // Not focused when it appears: a click or typing under way elsewhere goes on undisturbed.
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);

    draw_headline(progress, p);
    add_space(10);
    draw_tiles(progress, p);
    if (any_source_found(progress)) {
        draw_source_bars(progress, p);
    }
    for (const ApiSource source : kAllSources) {
        if (progress.quota_spent[source]) {
            add_space(3);
            label(quota_spent_text(progress, source), 9.5f, p.warning);
        }
    }
    add_space(3);
    if (const auto line = skip_line(progress.skipped, progress.failed)) {
        label(*line, 9.5f, p.text_tertiary);
    }
    add_space(10);
    // The answer is held until after End, which ImGui requires for every Begin; returning straight
    // from the click would leave the window open on its stack.
    const bool closed = draw_buttons(settings, p);
    ImGui::End();
    return closed;
}

}  // namespace glintridge
