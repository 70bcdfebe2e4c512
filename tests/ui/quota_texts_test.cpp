/*
 * Checks the texts that tell a user how much of a source's request quota is left, when it resets
 * and how long a run still waits for it. The current time is passed in, so fixed time points make
 * every case repeatable.
 */
#include "pages/quota_texts.h"

#include <gtest/gtest.h>

#include "support/format.h"

namespace glintridge {
namespace {

using namespace std::chrono_literals;

TEST(QuotaTexts, SourceCardLineFollowsWhatTheAnswersTold) {
    const WallClock::time_point now = WallClock::from_time_t(1'800'000'000);
    const WallClock::time_point later = now + 42min;
    // Formatted with the same local time helper, so the expected text holds in any time zone.
    const std::string at = local_time_text("%H:%M", WallClock::to_time_t(later));
    // Quotas start with the limit, what remains and the reset time. Without a limit there is no
    // text, and a reset already passed counts as a full quota: 0 left of 100 reads 100/100.
    const struct {
        const char* name;
        Quota quota;
        std::optional<std::string> text;
    } cases[] = {
        {"nothing told", {}, std::nullopt},
        {"remaining without a limit", {std::nullopt, 3, std::nullopt, std::nullopt}, std::nullopt},
        {"some left", {50, 37, later, std::nullopt}, "남은 요청 37/50"},
        {"spent", {50, 0, later, std::nullopt}, "한도 소진 · " + at + " 재설정"},
        {"spent, reset unknown", {200, 0, std::nullopt, std::nullopt}, "한도 소진"},
        {"spent, reset passed", {100, 0, now - 1s, std::nullopt}, "남은 요청 100/100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quota_text(c.quota, now), c.text) << c.name;
    }
}

TEST(QuotaTexts, CountdownAndSpentLine) {
    const WallClock::time_point now = WallClock::from_time_t(1'800'000'000);
    ProgressState s;
    EXPECT_EQ(quota_wait_text(s, now), std::nullopt);
    s.quota_wait_source = ApiSource::Pixabay;
    s.quota_wait_until = now + 36500ms;
    // 36.5 seconds are rounded up to 37; past the end the countdown stays at 0.
    EXPECT_EQ(quota_wait_text(s, now), "Pixabay 요청 한도 대기 중 - 37초");
    EXPECT_EQ(quota_wait_text(s, now + 1min), "Pixabay 요청 한도 대기 중 - 0초");

    EXPECT_EQ(quota_spent_text(s, ApiSource::Unsplash), "Unsplash 요청 한도 소진");
    s.quotas[ApiSource::Unsplash].resets_at = now + 1h;
    EXPECT_EQ(quota_spent_text(s, ApiSource::Unsplash),
              "Unsplash 요청 한도 소진 · " +
                  local_time_text("%H:%M", WallClock::to_time_t(now + 1h)) + " 재설정");
}

}  // namespace
}  // namespace glintridge
