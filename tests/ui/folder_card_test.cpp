/*
 * Checks how the folder card fits a path into its row and stores a newly picked folder. The
 * width-to-bytes rule and the shortening are tested as plain functions first, then together in a
 * drawn page, while picking is tested through the config in memory and the file on disk.
 */
#include "pages/folder_card.h"

#include <gtest/gtest.h>

#include "store/config.h"
#include "harness.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"

namespace glintridge {
namespace {

// The values follow (width - 130) / 6 rounded down, but never under 15: 676 gives 546 / 6 = 91,
// and 225.9 just misses 16.
TEST(FolderCard, ByteLimitForTheRowWidth) {
    const struct {
        float width;
        std::size_t limit;
    } rows[] = {{1000, 145}, {676, 91}, {226, 16}, {225.9f, 15}, {220, 15}, {100, 15}, {0, 15}};
    for (const auto& row : rows) {
        EXPECT_EQ(path_byte_limit(row.width), row.limit) << row.width;
    }
}

TEST(FolderCard, ShorteningNeverCutsACharacter) {
    // "사진" is six bytes; the cut point falls on each byte of it in turn.
    const std::string path = "/home/me/사진/새폴더";
    // The limit counts the bytes kept from the end, without the dots. At 16 the whole tail
    // "사진/새폴더" fits; at 15 the cut lands inside "사", so that character is dropped whole and 13
    // bytes remain.
    const struct {
        std::size_t limit;
        const char* shown;
    } rows[] = {
        {path.size(), "/home/me/사진/새폴더"},
        {path.size() + 5, "/home/me/사진/새폴더"},
        {16, "...사진/새폴더"},
        {15, "...진/새폴더"},
        {14, "...진/새폴더"},
        {13, "...진/새폴더"},
        {12, ".../새폴더"},
        {3, "...더"},
        {2, "..."},
        {0, "..."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shorten_path(path, row.limit), row.shown) << row.limit;
    }
}

class FolderCardUi : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(FolderCardUi, PickedFolderIsSavedAtOnceAndCancelChangesNothing) {
    AppState state;
    state.data_folder = testing::data_folder();
    state.config = default_config();
    state.config.settings.download_path = "/old";
    // No value stands for a cancelled choice: the old path stays and no config file is written.
    apply_picked_folder(state.config, state.data_folder, std::nullopt);
    EXPECT_EQ(state.config.settings.download_path, "/old");
    EXPECT_FALSE(read_whole_file(testing::data_file("config.json")).has_value());

    apply_picked_folder(state.config, state.data_folder, "/새 폴더");
    EXPECT_EQ(state.config.settings.download_path, "/새 폴더");
    // Read back from disk, so a change made only in memory would not pass.
    const auto saved = config_from_json(read_whole_file(testing::data_file("config.json")).value_or(""));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->settings.download_path, "/새 폴더");
}

TEST_F(FolderCardUi, LongPathIsShortenedInTheRow) {
    testing::UiHarness ui(ImVec2(860, 600));
    std::string path = "/data";
    for (int i = 0; i < 40; ++i) {
        path += "/폴더";
    }
    ui.state().config.settings.download_path = path;
    ui.frame();
    const auto open = ui.item("열기");
    const auto change = ui.item("변경");
    ASSERT_TRUE(open && change);
    EXPECT_LT(change->Max.x, open->Min.x);
    std::optional<ImRect> shown;
    // The limit in use depends on the row's width, so each one from the minimum up is tried.
    // Stopping below the path's 285 bytes means that the full path never counts as a match.
    for (std::size_t limit = 15; limit < path.size() && !shown; ++limit) {
        shown = ui.item(shorten_path(path, limit));
    }
    ASSERT_TRUE(shown.has_value());
    EXPECT_LT(shown->Max.x, change->Min.x);
}

}  // namespace
}  // namespace glintridge
