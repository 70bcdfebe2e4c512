/*
 * Checks the navigation rail: its colours and theme-switch texts, the page changes its items
 * cause, and what a click does beyond that, such as reading the history file again or saving the
 * theme. Apart from the plain value test, the cases click items by label in a UiHarness and then
 * look at its state, the ImGui style and the files in the test data folder. The fixture removes
 * the app files around each case, because a saved light theme or history would otherwise carry
 * over into the next.
 */
#include "pages/nav_rail.h"

#include <gtest/gtest.h>

#include <cstring>

#include "store/config.h"
#include "harness.h"
#include "store/history.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"

namespace glintridge {
namespace {

using testing::UiHarness;

class NavRailTest : public ::testing::Test {
protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST(NavRail, ColoursAndThemeSwitchTexts) {
    const RailColors dark{
        .fill = {17, 19, 24},
        .emblem_disc = {30, 26, 16},
        .name_first_half = {154, 157, 168},
        .item_text_selected = {236, 237, 240},
        .item_text = {90, 94, 110},
        .item_box_selected = {30, 33, 42},
        .item_box_hovered = {26, 29, 36},
        .theme_button = {26, 29, 36},
        .theme_button_hovered = {36, 40, 50},
        .version_text = {58, 61, 72},
    };
    const RailColors light{
        .fill = {240, 238, 235},
        .emblem_disc = {254, 243, 216},
        .name_first_half = {90, 88, 82},
        .item_text_selected = {42, 40, 34},
        .item_text = {138, 134, 126},
        .item_box_selected = {254, 246, 228},
        .item_box_hovered = {232, 230, 226},
        .theme_button = {228, 226, 222},
        .theme_button_hovered = {218, 216, 210},
        .version_text = {184, 180, 174},
    };
    EXPECT_EQ(rail_colors(true), dark);
    EXPECT_EQ(rail_colors(false), light);
    // In the dark theme the panel has the same fill as the rail, 17, 19, 24. In the light theme
    // the two differ: 234, 232, 228 here against 240, 238, 235 in the table.
    EXPECT_EQ(rail_panel_fill(true), (Rgba{17, 19, 24}));
    EXPECT_EQ(rail_panel_fill(false), (Rgba{234, 232, 228}));
    // The icon and the hint name the theme the switch leads to, not the current one: dark shows
    // the sun and the text for light mode.
    EXPECT_EQ(theme_switch_icon(true), "☀");
    EXPECT_EQ(theme_switch_hint(true), "라이트 모드");
    EXPECT_EQ(theme_switch_icon(false), "🌙");
    EXPECT_EQ(theme_switch_hint(false), "다크 모드");
}

TEST_F(NavRailTest, StartsOnTheDownloadPage) {
    UiHarness ui;
    EXPECT_EQ(ui.state().page, Page::DownloadPage);
    EXPECT_TRUE(ui.item("이미지 다운로드").has_value());
    // No run yet: no progress card.
    EXPECT_FALSE(ui.item("진행률").has_value());
}

TEST_F(NavRailTest, EachItemSwitchesThePage) {
    UiHarness ui;
    // The download page comes last because the program starts on it; as the first row it would
    // pass without any switch.
    const struct {
        const char* label;
        Page page;
    } rows[] = {
        {"히스토리", Page::HistoryPage},
        {"설정", Page::SettingsPage},
        {"도움말", Page::HelpPage},
        {"다운로드", Page::DownloadPage},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(ui.click_item(row.label)) << row.label;
        EXPECT_EQ(ui.state().page, row.page) << row.label;
    }
}

TEST_F(NavRailTest, HistoryItemReloadsTheFileEveryTime) {
    UiHarness ui;
    // The same helper makes the file's content and the expected value, so the comparisons cover
    // the whole way through the file.
    auto history_with = [](const char* keyword) {
        DownloadHistory history;
        history.add_record({keyword, "2026-01-02 03:04", 3, 1000, "전체", "/tmp/x"});
        history.total_downloaded = 3;
        return history;
    };
    // The file is written after the program has started, so its content can reach the state only
    // through a later read.
    history_with("고양이").overwrite(testing::data_file("history.json"));
    ASSERT_TRUE(ui.click_item("히스토리"));
    EXPECT_EQ(ui.state().history, history_with("고양이"));
    // Written by a run meanwhile; clicking the item of the page already shown reloads it.
    history_with("강아지").overwrite(testing::data_file("history.json"));
    ASSERT_TRUE(ui.click_item("히스토리"));
    EXPECT_EQ(ui.state().history, history_with("강아지"));
    // A file that cannot be read gives the empty history, and the page still switches.
    ASSERT_TRUE(ui.click_item("다운로드"));
    ASSERT_TRUE(write_file_atomic(testing::data_file("history.json"), "{broken"));
    ASSERT_TRUE(ui.click_item("히스토리"));
    EXPECT_EQ(ui.state().page, Page::HistoryPage);
    // The earlier history must not stay on show: a failed read replaces it with the empty one.
    EXPECT_EQ(ui.state().history, DownloadHistory{});
}

TEST_F(NavRailTest, SettingsTabSurvivesPageSwitches) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("설정"));
    // The tab is set in the state directly, so the test depends only on the page switches leaving
    // it alone.
    ui.state().settings.tab = 2;
    ASSERT_TRUE(ui.click_item("히스토리"));
    ASSERT_TRUE(ui.click_item("설정"));
    EXPECT_EQ(ui.state().settings.tab, 2);
}

TEST_F(NavRailTest, ThemeSwitchSavesAtOnceAndFlipsTheThemeNextFrame) {
    UiHarness ui;
    // The rest of the test assumes a dark start, which holds here with no config file present.
    ASSERT_TRUE(ui.state().config.settings.dark_mode);
    // This has to be a copy: GetStyle returns a reference to the live style, which would change
    // along with the theme and make the comparison below meaningless.
    ImGuiStyle dark_style = ImGui::GetStyle();
    ASSERT_TRUE(ui.item("theme").has_value());
    ui.move_mouse(ui.item("theme")->GetCenter());
    // Press and release: the click lands in the release frame.
    SDL_Event e{};
    // Feeding press and release by hand leaves the test standing right after the release frame,
    // the one moment when the new setting is saved and the old style is still in use.
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = static_cast<Sint32>(ui.item("theme")->GetCenter().x);
    e.button.y = static_cast<Sint32>(ui.item("theme")->GetCenter().y);
    ui.feed(e);
    ui.frame();
    e.type = SDL_MOUSEBUTTONUP;
    ui.feed(e);
    ui.frame();
    EXPECT_FALSE(ui.state().config.settings.dark_mode);
    // Saved in the click's frame; the style still dark until the next frame starts.
    const auto saved = config_from_json(read_whole_file(testing::data_file("config.json")).value_or(""));
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->settings.dark_mode);
    // Only the colour table is compared, byte by byte; sizes and spacings of the style are not
    // part of this check.
    EXPECT_EQ(std::memcmp(ImGui::GetStyle().Colors, dark_style.Colors, sizeof dark_style.Colors), 0);
    ui.frame();
    EXPECT_FALSE(ui.state().applied_dark_mode);
    ImGuiStyle light;
    apply_theme(light, false);
    // The expected colours come from apply_theme on a fresh style, so the live style must match a
    // light theme applied from scratch, with no dark colour left over.
    EXPECT_EQ(std::memcmp(ImGui::GetStyle().Colors, light.Colors, sizeof light.Colors), 0);
}

}  // namespace
}  // namespace glintridge
