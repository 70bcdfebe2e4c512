#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "engine/downloader.h"
#include "ui/theme.h"

namespace glintridge {

// Card 5 shows while a run is active, after it completed, and while the completion window is
// open; a stopped run hides it.
bool shows_progress_card(bool running, RunStatus status, bool show_completion);

// downloaded / max(total, 1), at most 1.
double overall_fraction(const ProgressState& progress);
// The header's percentage: the fraction times 100 with one decimal and "%".
std::string percent_text(double fraction);
// The bar's "downloaded/total" text sits on the fill only above 35 %.
Rgba bar_text_color(double fraction, const Palette& p);

// The moving highlight on the filled part [x0, x0 + filled): where it starts and ends at GUI
// time `time`, or nothing while idle, at zero fill, or when it would run past the fill.
struct Span {
    float begin;
    float end;
};
std::optional<Span> highlight_span(float x0, float filled, double time, bool running);

// Width of each of the four counter tiles for the card's available width.
float counter_width(float available);

Rgba keyword_status_color(KeywordStatus status, const Palette& p);
// Per-keyword bar: downloaded / max(target, 1), at most 1.
float keyword_fraction(const KeywordProgress& keyword);
// Per-service bar: saved / max(found, 1), clamped to 0..1.
float source_fraction(std::uint32_t found, std::uint32_t saved);

// "검색 실패 {}건", then " - " and what went wrong last when known; nothing while no search failed.
std::optional<std::string> failed_search_line(const ProgressState& progress);

// One activity-log line: time, mark, [source], message.
std::string log_line(const LogEntry& entry);
// The last 100 entries, oldest first, one line each; a placeholder line when there is none.
std::string log_text(const std::deque<LogEntry>& logs);
inline constexpr std::size_t kShownLogEntries = 100;

// Card 5: counters, the main bar, rate and time chips, per-keyword and per-service progress
// and the activity log, all from the window's copy of the record.
void draw_progress_card(const ProgressState& progress, bool running, bool dark);

}  // namespace glintridge
