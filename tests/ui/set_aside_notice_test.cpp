/*
 * Follows an unreadable data file from being renamed with an added ".invalid" to its error log
 * line and its notice in the window. The first two tests write the files and then build a
 * UiHarness, in that order, because the config is read at start. The third works on AppState and
 * ProgressState without a window, and the last checks the notice wording. A SetAside holds the
 * original path, the path of the kept copy and an error text that is empty when the move worked.
 */
#include "pages/set_aside_notice.h"

#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "store/history.h"
#include "support/files.h"

namespace glintridge {
namespace {

using testing::UiHarness;

class SetAsideNoticeTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }

    static std::string error_log() {
        return read_whole_file(testing::data_file("error.log")).value_or("");
    }
};

// Both files broken: the config is found at start, the history by the window's first load.
// Each is named in one Error line and in a notice that stays until it is closed.
TEST_F(SetAsideNoticeTest, EachSetAsideFileIsLoggedOnceAndShownUntilClosed) {
    ASSERT_TRUE(write_file_atomic(testing::data_file("config.json"), "{\"api_keys\":"));
    // Unlike the cut-off config, this is well-formed JSON, but a history file of this shape is
    // refused as well.
    ASSERT_TRUE(write_file_atomic(testing::data_file("history.json"), "[1]"));
    UiHarness ui;
    ui.frame(2);
    const std::vector<SetAside> expected = {
        {testing::data_file("config.json"), testing::data_file("config.json.invalid"), ""},
        {testing::data_file("history.json"), testing::data_file("history.json.invalid"), ""},
    };
    EXPECT_EQ(ui.state().set_aside_notices, expected);
    const std::string log = error_log();
    for (const SetAside& s : expected) {
        const std::string line = "[시스템] " + set_aside_log_text(s) + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        // The first and the last match being at the same position means that the line was logged
        // exactly once.
        EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    }
    EXPECT_EQ(read_whole_file(testing::data_file("config.json.invalid")), "{\"api_keys\":");
    EXPECT_EQ(read_whole_file(testing::data_file("history.json.invalid")), "[1]");

    // Further frames neither add the notices again nor let them time out.
    ui.frame(3);
    EXPECT_EQ(ui.state().set_aside_notices.size(), 2u);
    ASSERT_TRUE(ui.click_item("닫기##set_aside_0"));
    EXPECT_EQ(ui.state().set_aside_notices, std::vector<SetAside>{expected[1]});
    ui.frame();
    // Buttons are numbered by position. Once the config notice is gone, the history notice moves
    // from 1 to 0, so the same label closes it.
    ASSERT_TRUE(ui.click_item("닫기##set_aside_0"));
    EXPECT_TRUE(ui.state().set_aside_notices.empty());
    ui.frame();
    EXPECT_FALSE(ui.item("닫기##set_aside_0").has_value());
    // Closing the notices writes nothing more.
    EXPECT_EQ(error_log(), log);
}

TEST_F(SetAsideNoticeTest, AConfigFromNotepadIsTakenWithoutANotice) {
    // The three leading bytes are the UTF-8 byte order mark. The reader has to accept it before
    // the JSON, or a good config would be set aside and its keys lost from the session.
    ASSERT_TRUE(write_file_atomic(testing::data_file("config.json"),
                                  "\xEF\xBB\xBF" + *config_to_json(Config{{"k1", "k2", "k3"}, {}})));
    UiHarness ui;
    ui.frame(2);
    EXPECT_EQ(ui.state().config.api_keys, (ApiKeys{"k1", "k2", "k3"}));
    EXPECT_TRUE(ui.state().set_aside_notices.empty());
    EXPECT_EQ(error_log(), "");
}

// The worker logged its own set-aside; the window shows each of the run's once, however often
// it copies the run's record.
TEST_F(SetAsideNoticeTest, ARunsSetAsideFilesAreShownOnce) {
    AppState state;
    ProgressState record;
    const SetAside history{"/d/history.json", "/d/history.json.invalid", ""};
    // An empty record adds nothing, and taking it early must not stop a file recorded later from
    // being shown.
    take_run_set_asides(state, record);
    record.set_aside.push_back(history);
    take_run_set_asides(state, record);
    take_run_set_asides(state, record);
    EXPECT_EQ(state.set_aside_notices, std::vector<SetAside>{history});
    // Clearing stands for the user closing the notice. The same record must not bring it back, so
    // the check for repeats cannot rest on the list of open notices.
    state.set_aside_notices.clear();
    take_run_set_asides(state, record);
    EXPECT_TRUE(state.set_aside_notices.empty());
}

TEST(SetAsideNoticeText, NamesTheFileWhereItIsKeptAndWhatTheProgramStartedWith) {
    const SetAside config{path_from_utf8("/데이터/config.json"),
                          path_from_utf8("/데이터/config.json.invalid"), ""};
    EXPECT_EQ(set_aside_notice_text(config),
              "config.json을 읽을 수 없어 기본 설정으로 시작했습니다. 원래 파일은 "
              "config.json.invalid로 보관했습니다: /데이터/config.json.invalid");
    // A filled error text means the move failed. The notice then gives the reason and ends with
    // the original path instead of the ".invalid" one.
    const SetAside history{"/d/history.json", "/d/history.json.invalid", "Permission denied"};
    EXPECT_EQ(set_aside_notice_text(history),
              "history.json을 읽을 수 없어 빈 기록으로 시작했습니다. 원래 파일을 "
              "history.json.invalid로 보관하지 못했습니다 (Permission denied): /d/history.json");
}

}  // namespace
}  // namespace glintridge
