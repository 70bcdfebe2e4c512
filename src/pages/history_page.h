#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "downloader.h"
#include "history.h"

namespace glintridge {

// Indices into `records` of the rows the table lists, newest first: every record while the
// filter is empty, otherwise those whose keyword contains the filter, both lower-cased.
std::vector<std::size_t> visible_records(const std::vector<DownloadRecord>& records,
                                         std::string_view filter);

// The two badges and a row's count.
std::string downloaded_badge_text(std::uint64_t total_downloaded);
std::string blocked_badge_text(std::uint64_t total_duplicates_blocked);
std::string count_text(std::uint32_t count);

// The "📭 기록 없음" line shows only when there are no records at all, whatever the filter.
bool show_empty_state(const DownloadHistory& history);

// A run saves its own copy of the history when it ends and would bring back what a reset
// removed, so the reset waits until the run has ended: `running` is clear, or the window's
// latest copy of the run's record (`last_status`) shows its final status.
bool reset_allowed(bool running, std::optional<RunStatus> last_status);
// Nor does it act on a copy still being loaded.
bool reset_allowed(const AppState& state);
// Empties the window's history and history.json; false (nothing changed) when refused.
bool reset_history(AppState& state);
// The reset button's hover text; empty while the reset is allowed.
std::string_view reset_refusal_text(bool allowed, bool loading = false);

// The history page inside its scroll area: heading, search and totals, the record table, the
// empty state, the reset row.
void draw_history_page(AppState& state);

}  // namespace glintridge
