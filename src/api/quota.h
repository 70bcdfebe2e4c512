#pragma once

#include "api/http_agent.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "api/per_source.h"

namespace glintridge {

using WallClock = std::chrono::system_clock;

// How a service's answers tell when its request window resets.
enum class ResetRule {
    SecondsLeft,           // the reset header counts the seconds left in the window
    UnixTime,              // the reset header is the UNIX time of the reset
    HourAfterFirstRequest  // no reset header: an hour after the window's first request
};

// How one service rations a key and says no, as its documentation puts it.
struct ServiceRules {
    const char* limit_header;
    const char* remaining_header;
    const char* reset_header;  // nullptr when the answers carry none
    ResetRule reset_rule;
    // Over the limit: any 429, and this status when the body says `over_limit_body`.
    long over_limit_status;
    const char* over_limit_body;  // nullptr: 429 only
    // A refused key: this status, when the body says `refused_key_body` (if not nullptr).
    long refused_key_status;
    const char* refused_key_body;
};

// What the answers of one service told of its request limit. One per service for the life of
// the program; a field the answers never gave stays empty.
struct Quota {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> remaining;
    std::optional<WallClock::time_point> resets_at;
    // The first request of the current window, for a service whose answers name no reset.
    std::optional<WallClock::time_point> window_start;

    bool operator==(const Quota&) const = default;
};

// What a refused request means.
enum class Refusal { None, OverLimit, KeyRefused };

// Classifies a failed answer by its status and the start of its body.
Refusal classify_refusal(const ServiceRules& rules, long status, std::string_view body);

// Takes in a counted answer (a search or a tracking request) received at `now`. A refusal over
// the limit leaves nothing remaining; when neither it nor the rule tells the reset, the window
// is taken to reset an hour later, the longest window these services keep. A Retry-After in
// seconds tells the reset too.
void note_answer(Quota& quota, const ServiceRules& rules, const ResponseHeaders& headers,
                 WallClock::time_point now, bool over_limit);

// What to do before a request, and after a refusal over the limit.
struct QuotaStep {
    enum Kind { Go, Wait, Done } kind = Go;
    std::chrono::seconds wait{0};  // for Wait: until the reset, and a second for the clocks
};

// The longest reset a request waits for; a later one ends the service for the run.
inline constexpr std::chrono::seconds kMaxQuotaWait{90};

QuotaStep quota_step(const Quota& quota, WallClock::time_point now);

// The requests left as of `now`: all of them once the known reset has passed.
std::optional<std::uint32_t> remaining_now(const Quota& quota, WallClock::time_point now);

// Every service's quota for the life of the program: each run reads what the last one learnt,
// and the window shows it. Any thread; each call holds the lock only for a copy.
class QuotaBook {
  public:
    Quota get(ApiSource source) const {
        std::lock_guard lock(mutex_);
        return quotas_[source];
    }
    PerSource<Quota> all() const {
        std::lock_guard lock(mutex_);
        return quotas_;
    }
    void set(ApiSource source, const Quota& quota) {
        std::lock_guard lock(mutex_);
        quotas_[source] = quota;
    }

  private:
    mutable std::mutex mutex_;
    PerSource<Quota> quotas_;
};

}  // namespace glintridge
