/*
 * Works out from a service's answers whether the next request may go, must wait or has to be given
 * up for the run. The caller passes a failed answer through classify_refusal, hands the verdict to
 * note_answer, which updates the Quota from the headers, and asks quota_step before the next
 * request. Nothing here keeps state or reads a clock: `now` and the Quota come from the caller,
 * and answers must be noted in the order they arrive.
 */
#include "api/quota.h"

#include <charconv>
#include <string>

namespace glintridge {

namespace {

constexpr std::chrono::hours kLongestWindow{1};

// A header's whole value as a number; nothing when it is absent, signed or not all digits.
template <typename Number>
std::optional<Number> header_number(const ResponseHeaders& headers, const char* name) {
    // A row of ServiceRules may name no header; that reads the same as an absent one.
    if (name == nullptr) {
        return std::nullopt;
    }
    const auto text = headers.find(name);
    // from_chars accepts a leading '-' for the signed type that UNIX times use, so the sign is
    // refused beforehand.
    if (!text || text->empty() || text->front() == '-' || text->front() == '+') {
        return std::nullopt;
    }
    Number value{};
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // An overflowing number sets `error`; trailing text leaves `stop` short of the end. "60" gives
    // 60, while "60s" or a Retry-After written as a date gives nothing.
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

bool body_says(std::string_view body, const char* text) {
    return text != nullptr && body.find(text) != std::string_view::npos;
}

}  // namespace

Refusal classify_refusal(const ServiceRules& rules, long status, std::string_view body) {
    // Tested before the key, so a 429 counts as over the limit whatever its body says.
    if (status == 429 || (rules.over_limit_body != nullptr && status == rules.over_limit_status &&
                          body_says(body, rules.over_limit_body))) {
        return Refusal::OverLimit;
    }
    if (status == rules.refused_key_status &&
        (rules.refused_key_body == nullptr || body_says(body, rules.refused_key_body))) {
        return Refusal::KeyRefused;
    }
    return Refusal::None;
}

void note_answer(Quota& quota, const ServiceRules& rules, const ResponseHeaders& headers,
                 WallClock::time_point now, bool over_limit) {
    if (const auto limit = header_number<std::uint32_t>(headers, rules.limit_header)) {
        quota.limit = limit;
    }
    const auto remaining = header_number<std::uint32_t>(headers, rules.remaining_header);
    bool reset_told = false;
    switch (rules.reset_rule) {
        case ResetRule::SecondsLeft:
            if (const auto left = header_number<std::uint32_t>(headers, rules.reset_header)) {
                quota.resets_at = now + std::chrono::seconds(*left);
                reset_told = true;
            }
            break;
        case ResetRule::UnixTime:
            if (const auto at = header_number<std::int64_t>(headers, rules.reset_header)) {
                quota.resets_at = WallClock::time_point(std::chrono::seconds(*at));
                reset_told = true;
            }
            break;
        case ResetRule::HourAfterFirstRequest: {
            // A window the answers never date: it begins with the first request after the last
            // one ran out, or when the remaining count goes up again.
            const bool new_window =
                !quota.window_start || now >= *quota.window_start + kLongestWindow ||
                (remaining && quota.remaining && *remaining > *quota.remaining);
            // With 12 left at the last answer and 49 now, the count rose, so the hour starts again
            // at `now` even if the old one had not run out.
            if (new_window) {
                quota.window_start = now;
            }
            quota.resets_at = *quota.window_start + kLongestWindow;
            reset_told = true;
            break;
        }
    }
    // Stored only after the switch, whose rising-count test needs the previous answer's value.
    if (remaining) {
        quota.remaining = remaining;
    }
    // Comes after the rule so that it replaces the reset the rule worked out.
    if (const auto retry_after = header_number<std::uint32_t>(headers, "Retry-After")) {
        quota.resets_at = now + std::chrono::seconds(*retry_after);
        reset_told = true;
    }
    // Comes last, so a refusal leaves 0 even when the headers claimed requests were left.
    if (over_limit) {
        quota.remaining = 0;
        if (!reset_told) {
            quota.resets_at = now + kLongestWindow;
        }
    }
}

QuotaStep quota_step(const Quota& quota, WallClock::time_point now) {
    // An unknown count does not hold a request back; only a known 0 does.
    if (!quota.remaining || *quota.remaining > 0) {
        return {};
    }
    if (!quota.resets_at) {
        return {QuotaStep::Done};
    }
    const auto left = *quota.resets_at - now;
    if (left <= WallClock::duration::zero()) {
        return {};
    }
    // Rounded up before the comparison: 89.5 s left becomes 90 and waits 91 in all, while 90.2 s
    // becomes 91 and ends in Done.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left);
    if (seconds > kMaxQuotaWait) {
        return {QuotaStep::Done};
    }
    // Resets are told in whole seconds and the service's clock is not ours: one more second
    // makes sure the window is over when the request goes out again.
    return {QuotaStep::Wait, seconds + std::chrono::seconds(1)};
}

std::optional<std::uint32_t> remaining_now(const Quota& quota, WallClock::time_point now) {
    // The stored count is not changed here. Without a known limit or reset, the last count told is
    // the best answer.
    if (quota.remaining && quota.limit && quota.resets_at && *quota.resets_at <= now) {
        return quota.limit;
    }
    return quota.remaining;
}

}  // namespace glintridge
