#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/config.h"
#include "engine/progress.h"

namespace glintridge {

// One service's bar in the completion window, for each service that found something:
// "{}장 다운", then " · {}장 중복" and " · {}장 실패" for the parts above zero.
struct CompletionRow {
    ApiSource source;
    float fraction;  // found / the largest found of all services, at most 1
    std::string text;
};
std::vector<CompletionRow> completion_rows(const ProgressState& progress);

// "중복 {}장 스킵 · 실패 {}장", only when something was skipped or failed.
std::optional<std::string> skip_line(std::uint32_t skipped, std::uint32_t failed);

// The two lines under the headline of a run that failed (run_failed): what failed, then what
// went wrong last and what to do.
std::vector<std::string> failed_run_lines(const ProgressState& progress);

// The floating summary of a completed run; red, with "다운로드 실패", for a run that failed. True
// when "확인" was clicked: the caller closes it.
bool draw_completion_window(const ProgressState& progress, const Settings& settings);

}  // namespace glintridge
