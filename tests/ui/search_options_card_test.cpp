/*
 * Checks the search choices: the image type and orientation tables, the limits on the per-keyword
 * maximum, and the controls on screen. The first two tests call plain functions without a window.
 * The fixture tests build a UiHarness, click items by label and read the outcome from ui.state().
 * App files are removed before and after each fixture test, so a config saved by one run cannot
 * change the starting values of the next.
 */
#include "pages/search_options_card.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace glintridge {
namespace {

using testing::UiHarness;

TEST(SearchOptions, ChoiceTables) {
    const char* types[] = {"photo", "illustration", "vector", "all"};
    const char* type_labels[] = {"사진", "일러스트", "벡터", "전체"};
    for (unsigned i = 0; i < kImageTypeCount; ++i) {
        EXPECT_EQ(image_type_value(i), types[i]);
        EXPECT_EQ(image_type_label(i), type_labels[i]);
    }
    const char* orientations[] = {"all", "horizontal", "vertical"};
    const char* orientation_labels[] = {"전체", "가로", "세로"};
    for (unsigned i = 0; i < kOrientationCount; ++i) {
        EXPECT_EQ(orientation_value(i), orientations[i]);
        EXPECT_EQ(orientation_label(i), orientation_labels[i]);
    }
    // Index 9 lies beyond both tables and falls back to entry 0. For image types that is "photo",
    // not "all", which sits at index 3.
    EXPECT_EQ(image_type_value(9), "photo");
    EXPECT_EQ(orientation_value(9), "all");
}

TEST(SearchOptions, PerKeywordMaximumStaysInRange) {
    const std::uint32_t rows[][2] = {{0, 10},      {9, 10},      {10, 10},    {500, 500},
                                     {1000, 1000}, {1001, 1000}, {5000, 1000}};
    for (const auto& row : rows) {
        EXPECT_EQ(clamp_per_keyword(row[0]), row[1]) << row[0];
    }
}

class SearchOptionsUi : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(SearchOptionsUi, ChipsCheckBoxesAndTheMaximum) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("벡터##type"));
    EXPECT_EQ(ui.state().download.image_type_index, 2u);
    // Both chip groups have a 전체 label, so the part after ## picks the group. The indexes differ
    // too: "all" is 3 for types but 0 for orientations.
    ASSERT_TRUE(ui.click_item("전체##type"));
    EXPECT_EQ(ui.state().download.image_type_index, 3u);
    EXPECT_EQ(ui.state().download.orientation_index, 0u);
    ASSERT_TRUE(ui.click_item("세로##orientation"));
    EXPECT_EQ(ui.state().download.orientation_index, 2u);
    EXPECT_EQ(ui.state().download.image_type_index, 3u);

    const bool translate = ui.state().config.settings.auto_translate;
    ASSERT_TRUE(ui.click_item("영문 자동 번역"));
    EXPECT_NE(ui.state().config.settings.auto_translate, translate);
    const bool subfolder = ui.state().config.settings.create_subfolder;
    ASSERT_TRUE(ui.click_item("키워드별 폴더"));
    EXPECT_NE(ui.state().config.settings.create_subfolder, subfolder);

    // Writing to the state goes around the widget, so drawing a frame has to do the clamping: 5000
    // becomes 1000, and 3 becomes 10.
    ui.state().config.settings.max_per_keyword = 5000;
    ui.frame();
    EXPECT_EQ(ui.state().config.settings.max_per_keyword, 1000u);
    ui.state().config.settings.max_per_keyword = 3;
    ui.frame();
    EXPECT_EQ(ui.state().config.settings.max_per_keyword, 10u);
}

TEST_F(SearchOptionsUi, ResolutionFieldsTakeAnyText) {
    UiHarness ui;
    EXPECT_EQ(ui.state().download.min_width_text, "0");
    ASSERT_TRUE(ui.click_item("##min_width"));
    // Removes the starting "0" so that the typed text stands alone. The field keeps letters as
    // they are, without turning them into a number.
    ui.press_key(SDL_SCANCODE_BACKSPACE);
    ui.type_text("wide");
    EXPECT_EQ(ui.state().download.min_width_text, "wide");
}

}  // namespace
}  // namespace glintridge
