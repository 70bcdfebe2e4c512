/*
 * Runs the stat chip, status badge and stat card through real ImGui frames and compares the
 * rectangle each one takes with the size its size function predicts, so that rows planned from
 * those functions fit what is drawn. The harness finds a drawn widget by its label, which
 * therefore has to differ between the three. Colours are checked apart from this, without any
 * frame.
 */
#include "ui/stat_widgets.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace glintridge {
namespace {

TEST(StatWidgets, Colours) {
    EXPECT_EQ(stat_caption_color(), (Rgba{139, 141, 151}));
    EXPECT_EQ(stat_chip_value_color(true), (Rgba{236, 237, 240}));
    // On the light theme's white chips the value takes the theme's primary text colour.
    EXPECT_EQ(stat_chip_value_color(false), palette(false).text_primary);
}

class StatWidgetsUi : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(StatWidgetsUi, DrawnAtTheSizesRowsPlanWith) {
    testing::UiHarness ui;
    const Palette& p = palette(true);
    ui.set_extra_widgets([&] {
        ImGui::Begin("widgets");
        stat_chip("속도", "2.3/초", p.card_fill, p.card_border);
        status_badge("완료", p.success);
        stat_card("발견", "12", p.info, p.card_fill, p.card_border, 100);
        ImGui::End();
    });
    ui.frame(2);
    const struct {
        const char* label;
        ImVec2 size;
    } rows[] = {
        {"속도", stat_chip_size("속도", "2.3/초")},
        {"완료", status_badge_size("완료")},
        {"발견", stat_card_size(100)},
    };
    for (const auto& row : rows) {
        const auto rect = ui.item(row.label);
        // Stops the test before the empty optional would be dereferenced below.
        ASSERT_TRUE(rect.has_value()) << row.label;
        EXPECT_FLOAT_EQ(rect->GetWidth(), row.size.x) << row.label;
        EXPECT_FLOAT_EQ(rect->GetHeight(), row.size.y) << row.label;
    }
    // The tile's content box is the given width; its margins add 4 on each side.
    EXPECT_FLOAT_EQ(stat_card_size(100).x, 108);
    // The caption is the same in both calls, so the longer value text alone has to widen the chip.
    EXPECT_GT(stat_chip_size("속도", "2.3/초").x, stat_chip_size("속도", "1/초").x);
}

}  // namespace
}  // namespace glintridge
