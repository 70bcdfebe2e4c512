/*
 * Checks the history page from its plain functions up to the drawn window. The first tests cover
 * filtering, badge texts and the rule for when a reset is allowed, without drawing anything. The
 * HistoryPageTest cases write a history.json, open the page by clicking its rail item, which loads
 * the file, and then compare the recorded widgets, the window's state and the file on disk. Unless
 * a test turns it off, the harness waits for that load, so checks can follow the click directly.
 */
#include "pages/history_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "store/history.h"
#include "stand_in_launchers.h"
#include "support/files.h"

namespace glintridge {
namespace {

using testing::UiHarness;

// Only the keyword and folder vary. The date, the service and the default folder are fixed so that
// the filter cases "2025", "전체" and "pictures" have something they could wrongly match.
DownloadRecord record(std::string keyword, std::string folder = "/tmp/pictures") {
    return {std::move(keyword), "2025-03-01 14:07", 3, 0, "전체", std::move(folder)};
}

// Positions matter: the filter cases below expect these indices. The last keyword is written in
// full-width letters, unlike the two ASCII cats at 0 and 3.
std::vector<DownloadRecord> sample_records() {
    return {record("Cat"), record("sunset beach"), record("고양이"), record("BLACK CAT"),
            record("Ｃａｔ 2")};
}

TEST(VisibleRecords, NewestFirstAndFilteredByKeywordAlone) {
    const std::vector<DownloadRecord> records = sample_records();
    // The rows are indices into the records, newest first, not copies. "cat" gives {3, 0}: "BLACK
    // CAT" and "Cat" match whatever their case, but the full-width keyword at 4 does not. "ｃａｔ"
    // finds only 4, so case is folded for full-width letters too, while width itself is kept
    // distinct.
    const struct {
        const char* filter;
        std::vector<std::size_t> rows;
    } cases[] = {
        {"", {4, 3, 2, 1, 0}}, {"cat", {3, 0}}, {"CAT", {3, 0}}, {"aT", {3, 0}},
        {"ck c", {3}},         {"BEACH", {1}},  {"양이", {2}},   {"ｃａｔ", {4}},
        {"dog", {}},           {"2025", {}},  // the date is not searched
        {"전체", {}},                         // nor the service
        {"pictures", {}},                     // nor the folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible_records(records, c.filter), c.rows) << c.filter;
    }
    EXPECT_TRUE(visible_records({}, "").empty());
}

TEST(HistoryTexts, BadgesAndCounts) {
    EXPECT_EQ(downloaded_badge_text(0), "0장 다운로드");
    // The largest 64-bit unsigned value; a detour through a signed or narrower type would print
    // something else.
    EXPECT_EQ(downloaded_badge_text(18446744073709551615u), "18446744073709551615장 다운로드");
    EXPECT_EQ(blocked_badge_text(12), "12회 중복차단");
    EXPECT_EQ(count_text(7), "7장");
    EXPECT_EQ(reset_refusal_text(false), "다운로드 중에는 초기화할 수 없습니다");
    EXPECT_EQ(reset_refusal_text(true), "");
}

TEST(ResetHistory, AllowedOnlyOnceTheRunHasEnded) {
    // The status counts only while a run is marked as running: with running false, even a leftover
    // Downloading allows the reset. With running true, a missing status counts as still at work.
    const struct {
        bool running;
        std::optional<RunStatus> last_status;
        bool allowed;
    } cases[] = {
        {false, std::nullopt, true},
        {false, RunStatus::Downloading, true},
        {true, std::nullopt, false},  // started, no copy of the record yet
        {true, RunStatus::Idle, false},
        {true, RunStatus::Searching, false},
        {true, RunStatus::Downloading, false},
        // The worker publishes its final status only after it saved its history.
        {true, RunStatus::Completed, true},
        {true, RunStatus::Stopped, true},
    };
    for (const auto& c : cases) {
        // A missing status is printed as -1 in the failure message.
        EXPECT_EQ(!worker_at_work(c.running, c.last_status), c.allowed)
            << c.running << " " << (c.last_status ? static_cast<int>(*c.last_status) : -1);
    }
}

TEST(ResetHistory, RefusedWhileARunIsActive) {
    AppState state;
    state.data_folder = testing::data_folder();
    state.history.records = sample_records();
    state.history.total_downloaded = 9;
    testing::start_run_without_worker(state);
    EXPECT_TRUE(state.run.worker_active());
    // The second argument, the loading flag, is false here, so the refusal can only come from the
    // active run.
    EXPECT_FALSE(
        reset_history(state.history, false, state.run.worker_active(), testing::data_folder()));
    EXPECT_EQ(state.history.records.size(), 5u);
    EXPECT_EQ(state.history.total_downloaded, 9u);
}

// The data folder is shared by all tests of one process, so files are removed on both sides:
// before, in case an earlier test left some, and after, for whichever test comes next.
class HistoryPageTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }

    // Besides the records, one image id and one file hash go into the file. Without them, finding
    // image_ids empty in the window's copy later would prove nothing.
    static void write_history(std::vector<DownloadRecord> records, std::uint64_t downloaded = 0,
                              std::uint64_t blocked = 0) {
        DownloadHistory h;
        h.records = std::move(records);
        h.total_downloaded = downloaded;
        h.total_duplicates_blocked = blocked;
        h.image_ids.insert("pixabay:1");
        h.file_hashes.insert(std::string(64, 'a'));
        h.overwrite(testing::data_file("history.json"));
    }
};

TEST_F(HistoryPageTest, NoFileShowsZerosTheHeaderAndTheEmptyState) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("히스토리"));
    EXPECT_TRUE(ui.item("날짜").has_value());
    EXPECT_TRUE(ui.item("0장 다운로드").has_value());
    EXPECT_TRUE(ui.item("0회 중복차단").has_value());
    EXPECT_TRUE(ui.item("📭 기록 없음").has_value());
    EXPECT_TRUE(ui.item("초기화하면 같은 이미지를 다시 다운로드합니다").has_value());
}

TEST_F(HistoryPageTest, RailItemReloadsTheFileOnEveryClick) {
    UiHarness ui;
    // Written after the harness has been built, so the record seen below has to come from the load
    // that the click starts.
    write_history({record("first")}, 3, 1);
    ASSERT_TRUE(ui.click_item("히스토리"));
    ASSERT_EQ(ui.state().history.records.size(), 1u);
    EXPECT_TRUE(ui.item("폴더##row0").has_value());
    EXPECT_TRUE(ui.item("3장 다운로드").has_value());
    EXPECT_TRUE(ui.item("1회 중복차단").has_value());
    EXPECT_FALSE(ui.item("📭 기록 없음").has_value());

    write_history({record("first"), record("second")}, 6, 2);
    ui.frame();
    // A frame alone does not pick up the changed file; the second click does.
    EXPECT_EQ(ui.state().history.records.size(), 1u);
    ASSERT_TRUE(ui.click_item("히스토리"));
    EXPECT_EQ(ui.state().history.records.size(), 2u);
    EXPECT_TRUE(ui.item("폴더##row1").has_value());
    EXPECT_TRUE(ui.item("6장 다운로드").has_value());
}

TEST_F(HistoryPageTest, TypedFilterNarrowsTheTableWithoutTheEmptyState) {
    write_history(sample_records());
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("히스토리"));
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(ui.item("폴더##row" + std::to_string(i)).has_value()) << i;
    }
    // Newest first: the last record's row sits above the first record's.
    EXPECT_LT(ui.item("폴더##row4")->Min.y, ui.item("폴더##row0")->Min.y);
    ASSERT_TRUE(ui.click_item("##history_filter"));
    ui.type_text("CAT");
    ui.frame();
    EXPECT_EQ(ui.state().history_form.filter, "CAT");
    EXPECT_TRUE(ui.item("폴더##row0").has_value());
    EXPECT_TRUE(ui.item("폴더##row3").has_value());
    EXPECT_FALSE(ui.item("폴더##row1").has_value());
    // The field still has the focus, so this is added to the text already there: the filter
    // becomes "CATFISH", which no keyword contains.
    ui.type_text("FISH");
    ui.frame();
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(ui.item("폴더##row" + std::to_string(i)).has_value()) << i;
    }
    EXPECT_TRUE(ui.item("날짜").has_value());
    // The empty state stands for a history without records, not for a filter without matches.
    EXPECT_FALSE(ui.item("📭 기록 없음").has_value());
    // The filter stays while the user visits other pages.
    ASSERT_TRUE(ui.click_item("설정"));
    ASSERT_TRUE(ui.click_item("히스토리"));
    EXPECT_EQ(ui.state().history_form.filter, "CATFISH");
}

TEST_F(HistoryPageTest, FolderButtonOpensItsOwnRecordsFolder) {
    write_history({record("first", "/tmp/첫 번째 & 폴더"), record("second", "/tmp/second")});
    testing::StandInLaunchers launchers;
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("히스토리"));
    // The later row is clicked first, so opening folders by click order instead of by record would
    // show. The other folder's spaces, ampersand and Korean letters must arrive unchanged.
    ASSERT_TRUE(ui.click_item("폴더##row1"));
    ASSERT_TRUE(ui.click_item("폴더##row0"));
    EXPECT_EQ(launchers.opened(), (std::vector<std::string>{"/tmp/second", "/tmp/첫 번째 & 폴더"}));
}

TEST_F(HistoryPageTest, ResetEmptiesTheTableAndTheFile) {
    write_history(sample_records(), 15, 4);
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("히스토리"));
    ASSERT_TRUE(ui.click_item("히스토리 초기화"));
    EXPECT_TRUE(ui.state().history.records.empty());
    EXPECT_EQ(ui.state().history.total_downloaded, 0u);
    // Another frame, so that the whole page is drawn from the emptied history and not partly from
    // before the click took effect.
    ui.frame();
    EXPECT_TRUE(ui.item("0장 다운로드").has_value());
    EXPECT_TRUE(ui.item("0회 중복차단").has_value());
    EXPECT_TRUE(ui.item("📭 기록 없음").has_value());
    EXPECT_FALSE(ui.item("폴더##row0").has_value());
    EXPECT_EQ(DownloadHistory::load(testing::data_file("history.json")), DownloadHistory{});
    // The text is compared as well, so the file has to exist and hold an empty history in its
    // written form, not merely load as one.
    const auto text = read_whole_file(testing::data_file("history.json"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, history_to_json(DownloadHistory{}));
}

TEST_F(HistoryPageTest, WhileTheFileLoadsThePageSaysSoAndTheResetWaits) {
    write_history(sample_records(), 15, 4);
    const auto before = read_whole_file(DownloadHistory::history_path(testing::data_folder()));
    UiHarness ui;
    // With the harness's default, the click would return only after the load had finished and the
    // loading state could not be seen.
    ui.set_wait_for_history(false);
    // Gives up after 5000 rounds of at least a millisecond each, so a load that never ends fails
    // the checks below instead of hanging the test. The last frame draws the page with the load
    // done.
    const auto wait_for_load = [&] {
        for (int i = 0; i < 5000 && history_loading(ui.state()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ui.frame();
        }
        ui.frame();
    };
    // Once round, so the page's glyphs are in the atlas and no rebuild adds a frame below.
    ASSERT_TRUE(ui.click_item("히스토리"));
    wait_for_load();
    ASSERT_TRUE(ui.click_item("설정"));
    // The click starts the load, and the page drawn in the same frame has no copy to show yet.
    ASSERT_TRUE(ui.click_item("히스토리"));
    EXPECT_TRUE(history_loading(ui.state()));
    EXPECT_TRUE(ui.item("불러오는 중…").has_value());
    // Neither the total from the first visit nor a zero may stand in while the load runs: both
    // would pass for a real count.
    EXPECT_FALSE(ui.item("15장 다운로드").has_value());
    EXPECT_FALSE(ui.item("0장 다운로드").has_value());
    EXPECT_FALSE(ui.item("폴더##row0").has_value());
    EXPECT_FALSE(ui.item("📭 기록 없음").has_value());
    EXPECT_FALSE(reset_allowed(history_loading(ui.state()), ui.state().run.worker_active()));
    // Called directly, past the page, to show that the function itself refuses during a load; the
    // file is compared with its earlier text below.
    EXPECT_FALSE(reset_history(ui.state().history, history_loading(ui.state()),
                               ui.state().run.worker_active(), testing::data_folder()));
    // With the second flag set, the reason given is the load and not a running download.
    EXPECT_EQ(reset_refusal_text(false, true), "불러오는 중…");
    EXPECT_EQ(read_whole_file(DownloadHistory::history_path(testing::data_folder())), before);

    wait_for_load();
    EXPECT_FALSE(ui.item("불러오는 중…").has_value());
    EXPECT_TRUE(ui.item("15장 다운로드").has_value());
    EXPECT_TRUE(ui.item("폴더##row4").has_value());
    // The window's copy holds what it shows; the duplicate index stays with the worker.
    EXPECT_EQ(ui.state().history.records.size(), 5u);
    EXPECT_TRUE(ui.state().history.image_ids.empty());
    EXPECT_TRUE(reset_allowed(history_loading(ui.state()), ui.state().run.worker_active()));
}

TEST_F(HistoryPageTest, ResetIsRefusedWhileARunIsActive) {
    write_history(sample_records(), 15, 4);
    const auto before = read_whole_file(testing::data_file("history.json"));
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("히스토리"));
    // Started only after the page has loaded, so the five records are on screen and the run is the
    // only thing that can hold back the reset.
    testing::start_run_without_worker(ui.state());
    ui.frame();
    // True only means that the button was drawn and clicked; whether the reset took place shows in
    // the records and the file.
    ASSERT_TRUE(ui.click_item("히스토리 초기화"));
    EXPECT_EQ(ui.state().history.records.size(), 5u);
    EXPECT_EQ(read_whole_file(testing::data_file("history.json")), before);
    EXPECT_TRUE(ui.item("초기화하면 같은 이미지를 다시 다운로드합니다").has_value());
    // The worker's last word: its final status.
    ui.state().run.progress()->update([](ProgressState& s) { s.status = RunStatus::Stopped; });
    // Frames between the status change and the click let the window take in Stopped. The run is
    // still marked as started, but a final status is enough to allow the reset.
    ui.frame(3);
    ASSERT_TRUE(ui.click_item("히스토리 초기화"));
    EXPECT_TRUE(ui.state().history.records.empty());
}

}  // namespace
}  // namespace glintridge
