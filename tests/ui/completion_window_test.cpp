/*
 * Checks what the user is told when a run ends. The first tests call the text and scaling
 * functions directly on hand-filled ProgressState values, with no window. The last one draws the
 * real completion window in a UiHarness, feeding it a finished run through the shared progress
 * record because no worker is running, and then closes it with a click.
 */
#include "pages/completion_window.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace glintridge {
namespace {

using testing::UiHarness;

// Each bar is the service's first count divided by the largest one: with 10, 5 and 3 the fractions
// are 1, 0.5 and 0.3. The other three numbers are the saved, duplicate and failed counts named in
// the text.
TEST(CompletionWindow, ServiceRowsScaleToTheLargestCountAndNameEachPart) {
    ProgressState s;
    s.by_source[ApiSource::Pixabay] = {10, 4, 6, 0};
    s.by_source[ApiSource::Pexels] = {5, 5, 0, 0};
    s.by_source[ApiSource::Unsplash] = {3, 0, 0, 3};
    const std::vector<CompletionRow> rows = completion_rows(s);
    // Stops the test on a wrong count, since the loop below indexes the three expected entries by
    // row.
    ASSERT_EQ(rows.size(), 3u);
    const struct {
        ApiSource source;
        float fraction;
        const char* text;
    } want[] = {
        {ApiSource::Pixabay, 1.0f, "4장 다운 · 6장 중복"},
        {ApiSource::Pexels, 0.5f, "5장 다운"},
        // Failures are never called duplicates.
        {ApiSource::Unsplash, 0.3f, "0장 다운 · 3장 실패"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].source, want[i].source);
        EXPECT_FLOAT_EQ(rows[i].fraction, want[i].fraction) << source_id(want[i].source);
        EXPECT_EQ(rows[i].text, want[i].text) << source_id(want[i].source);
    }

    // A service that found nothing has no bar.
    ProgressState one;
    one.by_source[ApiSource::Pexels] = {2, 0, 0, 0};
    const auto single = completion_rows(one);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].source, ApiSource::Pexels);
    // The only service is also the largest, so its bar is full although nothing was saved. The
    // saved count is shown even at zero, while zero duplicates and failures are left out.
    EXPECT_FLOAT_EQ(single[0].fraction, 1);
    EXPECT_EQ(single[0].text, "0장 다운");
    EXPECT_TRUE(completion_rows(ProgressState{}).empty());
}

// With both counts zero there is no line at all; once either is above zero both are written, the
// zero included.
TEST(CompletionWindow, SkipLineOnlyWhenSomethingWasSkippedOrFailed) {
    EXPECT_FALSE(skip_line(0, 0).has_value());
    EXPECT_EQ(skip_line(3, 0), "중복 3장 스킵 · 실패 0장");
    EXPECT_EQ(skip_line(0, 2), "중복 0장 스킵 · 실패 2장");
}

// The verdict rests on searches: failed images alone do not make a run failed, and a single saved
// image outweighs three failed searches. The summary is independent of it, so the last row has a
// text although the run did not fail.
TEST(CompletionWindow, ARunFailsOnlyWhenItSavedNothingAndSomethingFailed) {
    const struct {
        const char* name;
        std::uint32_t downloaded;
        std::uint32_t failed_searches;
        std::uint32_t failed_images;
        bool failed;
        const char* summary;
    } rows[] = {
        {"nothing new found", 0, 0, 0, false, ""},
        {"searches failed", 0, 3, 0, true, "검색 실패 3건"},
        {"only downloads failed", 0, 0, 2, false, "다운로드 실패 2장"},
        {"both failed", 0, 1, 2, true, "검색 실패 1건 · 다운로드 실패 2장"},
        {"some saved", 1, 3, 2, false, "검색 실패 3건 · 다운로드 실패 2장"},
    };
    for (const auto& row : rows) {
        ProgressState s;
        s.downloaded = row.downloaded;
        s.by_source[ApiSource::Unsplash].failed_searches = row.failed_searches;
        s.failed = row.failed_images;
        EXPECT_EQ(run_failed(s), row.failed) << row.name;
        EXPECT_EQ(failure_summary(s), row.summary) << row.name;
    }

    // Failed searches are added up over the services, here 2 + 1 = 3. A known reason goes in front
    // of the advice on the second line.
    ProgressState s;
    s.by_source[ApiSource::Pixabay].failed_searches = 2;
    s.by_source[ApiSource::Pexels].failed_searches = 1;
    EXPECT_EQ(failed_run_lines(s),
              (std::vector<std::string>{"저장한 이미지가 없습니다 (검색 실패 3건)",
                                        "네트워크 연결과 API 키를 확인한 뒤 다시 시도하세요"}));
    s.search_failure = "시간 초과";
    EXPECT_EQ(failed_run_lines(s)[1],
              "시간 초과 - 네트워크 연결과 API 키를 확인한 뒤 다시 시도하세요");
}

class CompletionWindowUi : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(CompletionWindowUi, CentredFixedAndClosedByOk) {
    UiHarness ui(ImVec2(860, 600));
    // Keeps the finished run from asking for a folder to be opened on the machine running the
    // tests.
    ui.state().config.settings.open_folder_on_complete = false;
    testing::start_run_without_worker(ui.state());
    ui.state().run.progress()->update([](ProgressState& s) {
        s.status = RunStatus::Completed;
        s.by_source[ApiSource::Pixabay] = {10, 4, 6, 0};
        s.downloaded = 4;
        s.skipped = 6;
    });
    // Several frames pass before anything is measured, as ImGui can need more than one to settle a
    // new window.
    ui.frame(4);
    ASSERT_TRUE(ui.state().run.completion_open());
    for (const char* shown : {"다운로드 완료!", "소요시간", "용량", "API별",
                              "중복 6장 스킵 · 실패 0장", "폴더 열기", "확인"}) {
        EXPECT_TRUE(ui.item(shown).has_value()) << shown;
    }
    // ImGui builds the ID from "###" onwards, so the window is found whatever title stands before
    // it.
    const ImGuiWindow* window = ImGui::FindWindowByName("###completion");
    ASSERT_NE(window, nullptr);
    EXPECT_GE(window->Size.x, 380);
    // 430 and 300 are half of the 860 by 600 display; one pixel is allowed for rounding.
    EXPECT_NEAR(window->Pos.x + window->Size.x / 2, 430, 1);
    EXPECT_NEAR(window->Pos.y + window->Size.y / 2, 300, 1);
    EXPECT_TRUE(window->Flags & ImGuiWindowFlags_NoMove);

    ASSERT_TRUE(ui.click_item("확인"));
    EXPECT_FALSE(ui.state().run.completion_open());
    // The state closes with the click, but the button is looked up again only after another frame
    // has been drawn without the window.
    ui.frame();
    EXPECT_FALSE(ui.item("확인").has_value());
}

}  // namespace
}  // namespace glintridge
