/*
 * Checks the numbers, colours and texts behind the progress card, first through its free functions
 * and then in a drawn window. The function tests pass small hand-made records and compare exact
 * results, mostly at the limits: zero totals, counts above the total, logs longer than what is
 * shown. The window test writes into the run's shared progress record, draws a frame and looks for
 * the items by label.
 */
#include "pages/progress_card.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace glintridge {
namespace {

using testing::UiHarness;

ProgressState counts(std::uint32_t downloaded, std::uint32_t total) {
    ProgressState s;
    s.downloaded = downloaded;
    s.total = total;
    return s;
}

// Time and source are fixed, so the number in the message alone tells which entries ended up in a
// text.
LogEntry entry(int n, LogLevel level = LogLevel::Info) {
    return {"12:00:00", "시스템", "m" + std::to_string(n), level};
}

TEST(ProgressCard, FractionPercentAndBarText) {
    const Palette& p = palette(true);
    // A zero total gives 0 when nothing was downloaded but 1 for 5 downloads, and 150 of 100 is
    // capped at 1. The text colour switches between 35 and 36 percent.
    const struct {
        std::uint32_t downloaded, total;
        double fraction;
        const char* percent;
        Rgba text;
    } rows[] = {
        {0, 0, 0.0, "0.0%", p.text_secondary},  {35, 100, 0.35, "35.0%", p.text_secondary},
        {36, 100, 0.36, "36.0%", p.on_accent},  {1, 3, 1.0 / 3, "33.3%", p.text_secondary},
        {100, 100, 1.0, "100.0%", p.on_accent}, {5, 0, 1.0, "100.0%", p.on_accent},
        {150, 100, 1.0, "100.0%", p.on_accent},
    };
    for (const auto& row : rows) {
        const double f = overall_fraction(counts(row.downloaded, row.total));
        EXPECT_DOUBLE_EQ(f, row.fraction) << row.downloaded << "/" << row.total;
        EXPECT_EQ(percent_text(f), row.percent);
        EXPECT_EQ(bar_text_color(f, p), row.text);
    }
}

TEST(ProgressCard, HighlightSweepsTheFilledPartOnly) {
    EXPECT_FALSE(highlight_span(10, 100, 0, false));
    EXPECT_FALSE(highlight_span(10, 0, 0, true));
    const auto start = highlight_span(10, 100, 0, true);
    ASSERT_TRUE(start);
    EXPECT_FLOAT_EQ(start->begin, 10);
    EXPECT_FLOAT_EQ(start->end, 25);
    // Two thirds of a second later the sweep starts over.
    const auto again = highlight_span(10, 100, 2.0 / 3.0 + 0.2, true);
    ASSERT_TRUE(again);
    // A sweep lasts 2/3 s, so 0.2 s into the next one is 0.3 of the way: 10 + 0.3 * 100 = 40. The
    // tolerance absorbs rounding in the wrapped time.
    EXPECT_NEAR(again->begin, 40, 1e-3);
    // Near the end of the fill the highlight would run past it and is left out.
    EXPECT_FALSE(highlight_span(10, 100, 0.6, true));
    // A short fill still gets a five-pixel highlight while it fits.
    const auto narrow = highlight_span(0, 20, 0, true);
    ASSERT_TRUE(narrow);
    EXPECT_FLOAT_EQ(narrow->end, 5);
}

TEST(ProgressCard, RowsAndTiles) {
    EXPECT_FLOAT_EQ(counter_width(1000), 235.5f);
    // Narrow cards do not scale in proportion: a tenth of the width above would give 23.55, not
    // 30.
    EXPECT_FLOAT_EQ(counter_width(100), 30);
    const Palette& p = palette(false);
    EXPECT_EQ(keyword_status_color(KeywordStatus::Waiting, p), p.text_tertiary);
    EXPECT_EQ(keyword_status_color(KeywordStatus::Searching, p), p.info);
    EXPECT_EQ(keyword_status_color(KeywordStatus::Searched, p), p.accent);
    EXPECT_EQ(keyword_status_color(KeywordStatus::Done, p), p.success);
    // The bar follows the counts, not the status: 12 of 100 stays at 0.12 although the keyword is
    // Done. A last count of 0 gives a full bar here instead of a division by zero.
    EXPECT_FLOAT_EQ(keyword_fraction({"cat", 12, 12, 100, KeywordStatus::Done}), 0.12f);
    EXPECT_FLOAT_EQ(keyword_fraction({"cat", 5, 3, 0, KeywordStatus::Done}), 1);
    // The first argument is the whole and the second the part; 5 of 3 is capped at 1.
    EXPECT_FLOAT_EQ(source_fraction(0, 0), 0);
    EXPECT_FLOAT_EQ(source_fraction(10, 5), 0.5f);
    EXPECT_FLOAT_EQ(source_fraction(3, 5), 1);
    // A running job shows the card even while its status is still Idle. Once it is not running,
    // Completed is enough, but Stopped needs the last flag as well.
    EXPECT_TRUE(shows_progress_card(true, RunStatus::Idle, false));
    EXPECT_TRUE(shows_progress_card(false, RunStatus::Completed, false));
    EXPECT_TRUE(shows_progress_card(false, RunStatus::Stopped, true));
    EXPECT_FALSE(shows_progress_card(false, RunStatus::Stopped, false));
    EXPECT_FALSE(shows_progress_card(false, RunStatus::Idle, false));
}

TEST(ProgressCard, LogLines) {
    EXPECT_EQ(log_line({"14:03:27", "Pixabay", "요청 실패: 404", LogLevel::Error}),
              "14:03:27 ✗ [Pixabay] 요청 실패: 404");
    EXPECT_EQ(log_line({"09:05:31", "중복", "a.jpg 해시 중복 스킵", LogLevel::Warning}),
              "09:05:31 ! [중복] a.jpg 해시 중복 스킵");
    EXPECT_EQ(log_line({"09:05:31", "pexels", "x", LogLevel::Success}), "09:05:31 ✓ [pexels] x");
    EXPECT_EQ(log_line({"09:05:31", "시스템", "y", LogLevel::Info}), "09:05:31 · [시스템] y");

    EXPECT_EQ(log_text({}), "로그가 여기에 표시됩니다...\n");
    // The text keeps the newest 100 entries, so the counts lie below, at and above that limit.
    for (const int count : {1, 100, 150, 500}) {
        std::deque<LogEntry> logs;
        for (int i = 1; i <= count; ++i) {
            logs.push_back(entry(i));
        }
        const std::string text = log_text(logs);
        // With 150 entries the first line kept is number 51, with 500 it is 401.
        const int first = count > 100 ? count - 99 : 1;
        EXPECT_EQ(text.substr(0, text.find('\n')), "12:00:00 · [시스템] m" + std::to_string(first))
            << count;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::min(count, 100)) << count;
        EXPECT_TRUE(text.ends_with("m" + std::to_string(count) + "\n")) << count;
        // A line here takes about 28 bytes, so 60 per line holds only if room is reserved beyond
        // the text itself.
        EXPECT_GE(text.capacity(), static_cast<std::size_t>(std::min(count, 100)) * 60) << count;
    }
}

class ProgressCardUi : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(ProgressCardUi, CompletedRecordShowsEveryBlockAndStoppedHidesTheCard) {
    UiHarness ui;
    EXPECT_FALSE(ui.item("진행률").has_value());
    // No run is started: the Completed status in the record is what brings the card up.
    ui.state().run.progress()->update([](ProgressState& s) {
        s.status = RunStatus::Completed;
        s.keywords = {{"cat", 12, 12, 100, KeywordStatus::Done}};
        s.by_source[ApiSource::Pixabay] = {12, 12, 0, 0};
        s.by_source[ApiSource::Pexels] = {3, 0, 0, 0};
        s.found = 15;
        s.downloaded = 12;
        // 12 of 15 gives the 80.0% looked up below.
        s.total = 15;
        // The log heading counts all 150 entries, although the text under it is limited to 100.
        for (int i = 1; i <= 150; ++i) {
            s.logs.push_back(entry(i));
        }
    });
    ui.frame();
    for (const char* shown :
         {"발견", "다운로드", "중복", "실패", "진행률", "80.0%", "속도", "남은", "용량", "경과",
          "키워드별", "cat", "API별", "pixabay", "pexels", "로그 (150)", "##log_text"}) {
        EXPECT_TRUE(ui.item(shown).has_value()) << shown;
    }
    const float available = ui.item("progress_bar")->GetWidth();
    // The drawn tile is 8 pixels wider than the width computed for it.
    EXPECT_FLOAT_EQ(ui.item("발견")->GetWidth(), counter_width(available) + 8);

    // Only the status changes; the counts and logs left in the record do not keep the card
    // visible.
    ui.state().run.progress()->update([](ProgressState& s) { s.status = RunStatus::Stopped; });
    ui.frame();
    EXPECT_FALSE(ui.item("진행률").has_value());
}

}  // namespace
}  // namespace glintridge
