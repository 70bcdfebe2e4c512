/*
 * Checks the chips that switch image services on and off, the count of active services and the
 * hint below them. A service is active when its toggle is on and its key is stored, so both parts
 * of the state decide the look, the count and what a click does. The first two tests pass those
 * values to plain functions, and the fixture tests click the chips in a UiHarness.
 */
#include "pages/source_card.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace glintridge {
namespace {

using testing::UiHarness;

TEST(SourceChip, ThreeLooks) {
    const Rgba green = source_color("pixabay");
    // The key decides first: without one, both toggle values give the same "+" look. With a key,
    // the toggle picks between grey and the service's own colour, faded to 0.12 for the fill and
    // 0.35 for the border.
    const struct {
        bool on;
        bool has_key;
        SourceChipLook look;
    } rows[] = {
        {true, true, {"● Pixabay", green, fade_color(green, 0.12f), {1, fade_color(green, 0.35f)}}},
        {false, true, {"● Pixabay", {139, 141, 151}, std::nullopt, {1, {42, 44, 52}}}},
        {true, false, {"○ Pixabay +", {128, 96, 64}, std::nullopt, {1, {64, 53, 42}}}},
        {false, false, {"○ Pixabay +", {128, 96, 64}, std::nullopt, {1, {64, 53, 42}}}},
    };
    for (const auto& row : rows) {
        const SourceChipLook got = source_chip_look(row.on, row.has_key, "Pixabay", green);
        EXPECT_EQ(got.text, row.look.text);
        EXPECT_EQ(got.text_color, row.look.text_color);
        EXPECT_EQ(got.fill, row.look.fill);
        EXPECT_EQ(got.border, row.look.border);
    }
}

TEST(SourceCard, ActiveCountAndHint) {
    const Palette& p = palette(true);
    EXPECT_EQ(active_count_text(0), "0개 활성");
    EXPECT_EQ(active_count_text(2), "2개 활성");
    EXPECT_EQ(active_count_color(0, p), p.text_tertiary);
    EXPECT_EQ(active_count_color(1, p), p.success);
    // The hint needs zero active services and a true second argument. The window tests below show
    // it absent with no key stored and present once a service with a key is switched off.
    EXPECT_FALSE(shows_source_hint(0, false));
    EXPECT_TRUE(shows_source_hint(0, true));
    EXPECT_FALSE(shows_source_hint(1, true));

    AppState state;

    state.data_folder = testing::data_folder();
    // Pexels has no key, so switching on all three counts 2, not 3.
    state.config.api_keys = {"k1", "", "k3"};
    const struct {
        bool pixabay, pexels, unsplash;
        unsigned active;
    } rows[] = {
        {false, false, false, 0},
        {true, false, false, 1},
        {true, true, true, 2},
        // A toggle left on after its key was removed does not count.
        {false, true, false, 0},
    };
    for (const auto& row : rows) {
        state.download.use_source[ApiSource::Pixabay] = row.pixabay;
        state.download.use_source[ApiSource::Pexels] = row.pexels;
        state.download.use_source[ApiSource::Unsplash] = row.unsplash;
        EXPECT_EQ(active_source_count(state.download, state.config.api_keys), row.active);
    }
}

class SourceCardUi : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(SourceCardUi, ChipWithoutKeyOpensTheKeyTab) {
    UiHarness ui;
    EXPECT_TRUE(ui.item("0개 활성").has_value());
    EXPECT_FALSE(ui.item("ℹ 사용할 API를 선택하세요 (위 버튼 클릭)").has_value());
    // Starts from another tab, so the 0 expected later shows that the chip chose the key tab and
    // did not merely find it open.
    ui.state().settings.tab = 2;
    ASSERT_TRUE(ui.click_item("○ Pexels +"));
    EXPECT_EQ(ui.state().page, Page::SettingsPage);
    EXPECT_EQ(ui.state().settings.tab, 0);
}

TEST_F(SourceCardUi, ChipWithKeyTogglesAndTheHintFollows) {
    UiHarness ui;
    ui.state().config.api_keys[ApiSource::Unsplash] = "key";
    ui.state().download.use_source[ApiSource::Unsplash] = true;
    // Redraws after the direct edits, since the chip's label changes from "○ Unsplash +" to "●
    // Unsplash" once a key is there.
    ui.frame();
    EXPECT_TRUE(ui.item("1개 활성").has_value());
    ASSERT_TRUE(ui.click_item("● Unsplash"));
    EXPECT_FALSE(ui.state().download.use_source[ApiSource::Unsplash]);
    EXPECT_EQ(ui.state().page, Page::DownloadPage);
    ui.frame();
    EXPECT_TRUE(ui.item("0개 활성").has_value());
    EXPECT_TRUE(ui.item("ℹ 사용할 API를 선택하세요 (위 버튼 클릭)").has_value());
    // With a key the label is the same whether the service is on or off, so the same name switches
    // it back on.
    ASSERT_TRUE(ui.click_item("● Unsplash"));
    EXPECT_TRUE(ui.state().download.use_source[ApiSource::Unsplash]);
}

}  // namespace
}  // namespace glintridge
