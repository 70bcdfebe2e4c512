#pragma once

#include <optional>
#include <string>

#include "api/quota.h"
#include "engine/progress.h"

namespace glintridge {

// What the download page says of the services' request limits.

// The source card's line for a service: "남은 요청 {}/{}" while requests remain, "한도 소진 ·
// {HH:MM} 재설정" when none do; nothing while the service's answers told no limit.
std::optional<std::string> quota_text(const Quota& quota, WallClock::time_point now);

// The progress card's countdown while the run waits for a service's reset:
// "{Service} 요청 한도 대기 중 - {}초".
std::optional<std::string> quota_wait_text(const ProgressState& state, WallClock::time_point now);

// The completion window's line for a service whose spent quota ended its searches:
// "{Service} 요청 한도 소진 · {HH:MM} 재설정" (without the time when the reset is unknown).
std::string quota_spent_text(const ProgressState& state, ApiSource source);

}  // namespace glintridge
