/*
 * Checks three decisions about a service's request quota: what kind of refusal an answer is, how
 * an answer's headers change the kept record, and whether a caller may go on, must wait or is
 * done. Times are handed in as offsets from a fixed t0, so no result depends on when the tests
 * run. In the record test one Quota is carried through the steps of a case, so each step starts
 * from what the one before it left and the order of the steps matters.
 */
#include "api/quota.h"

#include "api/source.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace glintridge {
namespace {

using namespace std::chrono_literals;

// The same answer can mean different things: 403 with "Rate Limit Exceeded" is OverLimit for
// Unsplash but None for Pexels, and the complaint about the key counts under a Pixabay 400 but not
// under a Pexels 400. Rows such as Unsplash 500 with the limit text hold that a telling body is
// not enough when the status is wrong.
TEST(Quota, RefusalsAreToldApartAsEachServiceSaysNo) {
    const struct {
        ApiSource source;
        long status;
        std::string body;
        Refusal refusal;
    } rows[] = {
        {ApiSource::Pixabay, 429, "[ERROR 429] Too many requests", Refusal::OverLimit},
        {ApiSource::Pixabay, 429, "", Refusal::OverLimit},
        {ApiSource::Pixabay, 400, "[ERROR 400] Invalid or missing API key", Refusal::KeyRefused},
        {ApiSource::Pixabay, 400, R"([ERROR 400] "page" is out of valid range.)", Refusal::None},
        {ApiSource::Pixabay, 401, "", Refusal::None},
        {ApiSource::Pexels, 429, "", Refusal::OverLimit},
        {ApiSource::Pexels, 401, R"({"code":"Unauthorized"})", Refusal::KeyRefused},
        {ApiSource::Pexels, 403, "Rate Limit Exceeded", Refusal::None},
        {ApiSource::Pexels, 400, "Invalid or missing API key", Refusal::None},
        {ApiSource::Unsplash, 403, "Rate Limit Exceeded", Refusal::OverLimit},
        {ApiSource::Unsplash, 429, "", Refusal::OverLimit},
        {ApiSource::Unsplash, 403, R"({"errors":["Forbidden"]})", Refusal::None},
        {ApiSource::Unsplash, 401, R"({"errors":["OAuth error"]})", Refusal::KeyRefused},
        {ApiSource::Unsplash, 500, "Rate Limit Exceeded", Refusal::None},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(classify_refusal(source_rules(row.source), row.status, row.body), row.refusal)
            << source_id(row.source) << " " << row.status << " " << row.body;
    }
}

// The list is taken by value so that its strings can be moved into the result. Names are passed on
// as spelled, which lets a case mix upper and lower case to check that the lookup ignores it.
ResponseHeaders headers(std::vector<std::pair<std::string, std::string>> list) {
    ResponseHeaders out;
    for (auto& [name, value] : list) {
        out.add(std::move(name), std::move(value));
    }
    return out;
}

// A whole number of seconds, so a reset written out as a UNIX time in seconds reads back as
// exactly the same time point.
const WallClock::time_point t0 = WallClock::time_point(std::chrono::seconds(1'700'000'000));

// One answer taken in, and the record it must leave.
struct Step {
    // Counted from t0, not from the step before.
    std::chrono::seconds at;  // after t0
    ResponseHeaders answer;
    bool over_limit;
    // Its window_start is compared for Unsplash cases alone.
    Quota expected;
};

struct Case {
    const char* name;
    ApiSource source;
    std::vector<Step> steps;
};

// The window start comes last and defaults to none, because the Pixabay and Pexels cases have no
// use for it.
Quota quota(std::optional<std::uint32_t> limit, std::optional<std::uint32_t> remaining,
            std::optional<WallClock::time_point> resets_at,
            std::optional<WallClock::time_point> window_start = std::nullopt) {
    return Quota{limit, remaining, resets_at, window_start};
}

TEST(Quota, AnswersUpdateTheRecordByEachServicesRule) {
    const auto pexels_reset = t0 + 20 * 24h;
    // Pexels sends an absolute time, so the header text is the count of seconds since the epoch
    // and not the distance from t0.
    const std::string pexels_reset_text =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                           pexels_reset.time_since_epoch())
                           .count());
    // Pixabay's reset counts from the answer: 30 at t0 + 30 s still gives t0 + 60 s, while 3 at t0
    // + 31 s moves it to t0 + 34 s, and the limit missing there stays 100. A Pexels 429 without
    // headers sets remaining to 0 and the reset an hour later; Retry-After 60 at 5 s gives 65 s.
    // Unsplash sends no reset, so it is the window's start plus an hour. In the last case text, a
    // negative, a fraction, a number past 32 bits and an empty value leave the record alone.
    const Case cases[] = {
        {"pixabay counts down and resets seconds after the answer",
         ApiSource::Pixabay,
         {{0s,
           headers({{"x-ratelimit-limit", "100"},
                    {"X-RATELIMIT-REMAINING", "99"},
                    {"X-RateLimit-Reset", "60"}}),
           false, quota(100, 99, t0 + 60s)},
          {30s,
           headers({{"X-RateLimit-Limit", "100"},
                    {"X-RateLimit-Remaining", "0"},
                    {"X-RateLimit-Reset", "30"}}),
           false, quota(100, 0, t0 + 60s)},
          {31s, headers({{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "3"}}), true,
           quota(100, 0, t0 + 34s)}}},
        {"pexels takes the UNIX time and a 429 without headers as an hour",
         ApiSource::Pexels,
         {{0s,
           headers({{"X-Ratelimit-Limit", "20000"},
                    {"X-Ratelimit-Remaining", "19999"},
                    {"X-Ratelimit-Reset", pexels_reset_text}}),
           false, quota(20000, 19999, pexels_reset)},
          {100s, headers({}), true, quota(20000, 0, t0 + 100s + 1h)}}},
        {"a 429 that says Retry-After",
         ApiSource::Pexels,
         {{5s, headers({{"Retry-After", "60"}}), true, quota(std::nullopt, 0, t0 + 65s)}}},
        {"unsplash dates its window from the first request",
         ApiSource::Unsplash,
         {{0s, headers({{"X-Ratelimit-Limit", "50"}, {"X-Ratelimit-Remaining", "49"}}), false,
           quota(50, 49, t0 + 1h, t0)},
          {600s, headers({{"X-Ratelimit-Limit", "50"}, {"X-Ratelimit-Remaining", "10"}}), false,
           quota(50, 10, t0 + 1h, t0)},
          // The count going up means the service began a new window.
          {900s, headers({{"X-Ratelimit-Limit", "50"}, {"X-Ratelimit-Remaining", "49"}}), false,
           quota(50, 49, t0 + 900s + 1h, t0 + 900s)},
          {1000s, headers({{"X-Ratelimit-Limit", "50"}, {"X-Ratelimit-Remaining", "0"}}), true,
           quota(50, 0, t0 + 900s + 1h, t0 + 900s)},
          // An hour after its first request the window is over, whatever the count says.
          {900s + 1h, headers({{"X-Ratelimit-Limit", "50"}, {"X-Ratelimit-Remaining", "0"}}),
           false, quota(50, 0, t0 + 900s + 2h, t0 + 900s + 1h)}}},
        {"values that are not whole numbers are ignored",
         ApiSource::Pixabay,
         {{0s,
           headers({{"X-RateLimit-Limit", "100"},
                    {"X-RateLimit-Remaining", "5"},
                    {"X-RateLimit-Reset", "10"}}),
           false, quota(100, 5, t0 + 10s)},
          {1s,
           headers({{"X-RateLimit-Limit", "lots"},
                    {"X-RateLimit-Remaining", "-1"},
                    {"X-RateLimit-Reset", "2.5"}}),
           false, quota(100, 5, t0 + 10s)},
          {2s,
           headers({{"X-RateLimit-Remaining", "99999999999"}, {"X-RateLimit-Reset", ""}}),
           false, quota(100, 5, t0 + 10s)}}},
    };
    for (const auto& c : cases) {
        // Fresh for each case and outside the step loop, so that values missing from a later
        // answer can be seen to survive.
        Quota record;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            note_answer(record, source_rules(c.source), step.answer, t0 + step.at, step.over_limit);
            EXPECT_EQ(record.limit, step.expected.limit) << c.name << ", step " << i;
            EXPECT_EQ(record.remaining, step.expected.remaining) << c.name << ", step " << i;
            EXPECT_EQ(record.resets_at, step.expected.resets_at) << c.name << ", step " << i;
            if (c.source == ApiSource::Unsplash) {
                EXPECT_EQ(record.window_start, step.expected.window_start)
                    << c.name << ", step " << i;
            }
        }
    }
}

// A wait is the time to the reset rounded up to whole seconds plus one more: 30 s gives 31, and
// 0.2 s gives 1 + 1 = 2. The limit of ninety seconds applies before that second is added, so 90 s
// still waits 91 while 90.5 s is Done. A spent quota with an unknown reset is Done too, since
// there is nothing to wait for.
TEST(Quota, SpentQuotaWaitsForAResetWithinNinetySecondsAndEndsOtherwise) {
    const struct {
        const char* name;
        Quota quota;
        QuotaStep::Kind kind;
        std::chrono::seconds wait;
    } rows[] = {
        {"nothing known", Quota{}, QuotaStep::Go, 0s},
        {"requests left", quota(100, 1, t0 + 50s), QuotaStep::Go, 0s},
        {"spent, reset in 30 s", quota(100, 0, t0 + 30s), QuotaStep::Wait, 31s},
        {"spent, reset in 0.2 s", quota(100, 0, t0 + 200ms), QuotaStep::Wait, 2s},
        {"spent, reset in 90 s", quota(100, 0, t0 + 90s), QuotaStep::Wait, 91s},
        {"spent, reset in 90.5 s", quota(100, 0, t0 + 90500ms), QuotaStep::Done, 0s},
        {"spent, reset in an hour", quota(50, 0, t0 + 1h), QuotaStep::Done, 0s},
        {"spent, reset passed", quota(100, 0, t0 - 1s), QuotaStep::Go, 0s},
        {"spent, reset now", quota(100, 0, t0), QuotaStep::Go, 0s},
        {"spent, reset unknown", quota(100, 0, std::nullopt), QuotaStep::Done, 0s},
    };
    for (const auto& row : rows) {
        const QuotaStep step = quota_step(row.quota, t0);
        EXPECT_EQ(step.kind, row.kind) << row.name;
        EXPECT_EQ(step.wait, row.wait) << row.name;
    }
}

// The reset moment itself counts as passed, so at t0 + 5 s the answer is already 100. Without a
// known limit there is no full count to return to, and the 0 stays even after the reset. An empty
// record gives no number at all, which differs from 0.
TEST(Quota, RemainingIsTheWholeLimitOnceTheResetHasPassed) {
    EXPECT_EQ(remaining_now(quota(100, 0, t0 + 5s), t0), 0u);
    EXPECT_EQ(remaining_now(quota(100, 0, t0 + 5s), t0 + 5s), 100u);
    EXPECT_EQ(remaining_now(quota(std::nullopt, 0, t0 + 5s), t0 + 6s), 0u);
    EXPECT_EQ(remaining_now(Quota{}, t0), std::nullopt);
}

}  // namespace
}  // namespace glintridge
