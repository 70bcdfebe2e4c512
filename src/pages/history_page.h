#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/history.h"

namespace glintridge {

// What the history page's fields hold between frames.
struct HistoryForm {
    std::string filter;  // the search text
};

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
// removed, so the reset is refused while a run's worker is at work (`run_active`); nor does it
// act on a copy still being loaded (`loading`).
bool reset_allowed(bool loading, bool run_active);
// Empties the window's history and history.json in `data_folder`; false (nothing changed) when
// refused.
bool reset_history(DownloadHistory& history, bool loading, bool run_active,
                   const std::filesystem::path& data_folder);
// The reset button's hover text; empty while the reset is allowed.
std::string_view reset_refusal_text(bool allowed, bool loading = false);

// The history page inside its scroll area: heading, search and totals, the record table, the
// empty state, the reset row. While `loading`, the window's copy is neither shown nor reset.
void draw_history_page(HistoryForm& form, DownloadHistory& history, bool loading, bool run_active,
                       bool dark, const std::filesystem::path& data_folder);

}  // namespace glintridge
