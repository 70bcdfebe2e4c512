/*
 * Words a service's request limit for three places, taking the current time as an argument
 * wherever the text depends on it.
 */
#include "pages/quota_texts.h"

#include <chrono>

#include "api/source.h"
#include "support/format.h"

namespace glintridge {

namespace {

// Begins with its own separator, so callers can append it unconditionally; an unknown reset time
// adds nothing.
std::string reset_text(const Quota& quota) {
    if (!quota.resets_at) {
        return {};
    }
    return " · " + local_time_text("%H:%M", WallClock::to_time_t(*quota.resets_at)) + " 재설정";
}

}  // namespace

std::optional<std::string> quota_text(const Quota& quota, WallClock::time_point now) {
    const std::optional<std::uint32_t> left = remaining_now(quota, now);
    if (!left || !quota.limit) {
        return std::nullopt;
    }
    if (*left == 0) {
        return "한도 소진" + reset_text(quota);
    }
    return "남은 요청 " + std::to_string(*left) + "/" + std::to_string(*quota.limit);
}

std::optional<std::string> quota_wait_text(const ProgressState& state, WallClock::time_point now) {
    if (!state.quota_wait_source) {
        return std::nullopt;
    }
    // Rounded up, so 4.2 s left reads 5 and 0 appears only once the time is reached. A time
    // already past is negative and is held at 0.
    const auto left = std::chrono::ceil<std::chrono::seconds>(state.quota_wait_until - now);
    return std::string(source_display_name(*state.quota_wait_source)) + " 요청 한도 대기 중 - " +
           std::to_string(std::max<long long>(0, left.count())) + "초";
}

std::string quota_spent_text(const ProgressState& state, ApiSource source) {
    return std::string(source_display_name(source)) + " 요청 한도 소진" +
           reset_text(state.quotas[source]);
}

}  // namespace glintridge
