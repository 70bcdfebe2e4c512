/*
 * Pins the look of both themes to literal numbers, following a colour from the palette through the
 * per-state visuals into the slots of an ImGui style. The flag passed along the way is true for
 * dark and false for light. Styles are plain local objects here, so no window or frame is needed.
 * The last tests cover the colour arithmetic: fading, the colour of an image source, and the
 * packing of premultiplied colours into ImGui's 32-bit form.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

namespace glintridge {
namespace {

// Each row puts the expected literals beside the members read from the palette, so one loop covers
// both themes and a failure names the role. From accent to info, and for the chip outline, the two
// themes share their values; a change to one of these has to be made in both columns.
TEST(Palette, MatchesTheTableInBothThemes) {
    const Palette& d = palette(true);
    const Palette& l = palette(false);
    const struct {
        const char* role;
        Rgba dark;
        Rgba light;
        Rgba got_dark;
        Rgba got_light;
    } rows[] = {
        {"page_bg", {15, 17, 21}, {244, 244, 246}, d.page_bg, l.page_bg},
        {"card_fill", {23, 25, 31}, {255, 255, 255}, d.card_fill, l.card_fill},
        {"card_border", {38, 41, 50}, {222, 223, 227}, d.card_border, l.card_border},
        {"input_fill", {17, 19, 24}, {247, 247, 249}, d.input_fill, l.input_fill},
        {"text_primary", {236, 237, 240}, {28, 29, 32}, d.text_primary, l.text_primary},
        {"text_secondary", {139, 141, 151}, {107, 110, 120}, d.text_secondary, l.text_secondary},
        {"text_tertiary", {82, 85, 94}, {160, 163, 170}, d.text_tertiary, l.text_tertiary},
        {"accent", {255, 184, 46}, {255, 184, 46}, d.accent, l.accent},
        {"on_accent", {20, 21, 24}, {20, 21, 24}, d.on_accent, l.on_accent},
        {"success", {52, 211, 153}, {52, 211, 153}, d.success, l.success},
        {"warning", {251, 191, 36}, {251, 191, 36}, d.warning, l.warning},
        {"danger", {248, 113, 113}, {248, 113, 113}, d.danger, l.danger},
        {"info", {96, 165, 250}, {96, 165, 250}, d.info, l.info},
        {"log_bg", {11, 12, 16}, {32, 34, 40}, d.log_bg, l.log_bg},
        {"track_bg", {26, 28, 34}, {224, 225, 229}, d.track_bg, l.track_bg},
        {"chip outline", {42, 44, 52}, {42, 44, 52}, d.chip_outline, l.chip_outline},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.got_dark, row.dark) << row.role;
        EXPECT_EQ(row.got_light, row.light) << row.role;
    }
}

// The ApplyTheme tests below show where these values end up. The first colour of a state fills
// frames and the second fills buttons, so dark inactive gives FrameBg (28, 30, 38) and Button grey
// 60. The first stroke is the border and the second carries the text colour. The 2 of the inactive
// state is also the FrameRounding expected there.
TEST(Visuals, WidgetStatesMatchTheTable) {
    const Visuals d = theme_visuals(true);
    const Visuals l = theme_visuals(false);
    const Rgba accent{255, 184, 46};
    const Rgba white{255, 255, 255};
    const Rgba black{0, 0, 0};
    const struct {
        const char* state;
        WidgetVisuals got;
        WidgetVisuals want;
    } rows[] = {
        {"dark non-interactive", d.noninteractive,
         {{23, 25, 31}, grey(27), {1, grey(60)}, {1, grey(140)}, 2, 0}},
        {"dark inactive", d.inactive, {{28, 30, 38}, grey(60), {0, {}}, {1, grey(180)}, 2, 0}},
        {"dark hovered", d.hovered, {{36, 39, 48}, grey(70), {1, grey(150)}, {1.5f, grey(240)}, 3, 1}},
        {"dark active", d.active, {accent, grey(55), {1, white}, {2, white}, 2, 1}},
        {"dark open", d.open, {grey(27), grey(45), {1, grey(60)}, {1, grey(210)}, 2, 0}},
        {"light non-interactive", l.noninteractive,
         {grey(248), grey(248), {1, grey(190)}, {1, grey(80)}, 2, 0}},
        {"light inactive", l.inactive, {grey(230), grey(230), {0, {}}, {1, grey(60)}, 2, 0}},
        {"light hovered", l.hovered, {grey(220), grey(220), {1, grey(105)}, {1.5f, black}, 3, 1}},
        {"light active", l.active, {accent, grey(165), {1, black}, {2, black}, 2, 1}},
        {"light open", l.open, {grey(220), grey(220), {1, grey(160)}, {1, black}, 2, 0}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.got, row.want) << row.state;
    }
}

TEST(Visuals, OtherItemsMatchTheTable) {
    const Visuals d = theme_visuals(true);
    const Visuals l = theme_visuals(false);
    EXPECT_TRUE(d.dark_mode);
    EXPECT_FALSE(l.dark_mode);
    // These are the accent after fade_color, at factor 0.18 for dark and 0.12 for light; the
    // FadeColor test lists the same results, so the two tables must change together.
    EXPECT_EQ(d.selection_fill, (Rgba{118, 83, 15, 46}));
    EXPECT_EQ(l.selection_fill, (Rgba{97, 68, 11, 31}));
    // Values that must not depend on the theme are checked through pointers to both visuals, which
    // avoids copying them.
    for (const Visuals* v : {&d, &l}) {
        EXPECT_EQ(v->selection_stroke, (Stroke{1, {255, 184, 46}}));
        // Colour with zero alpha is meaningful in premultiplied form: it adds a little light and
        // covers nothing.
        EXPECT_EQ(v->faint_bg, (Rgba{5, 5, 5, 0}));
        EXPECT_EQ(v->error_text, (Rgba{255, 0, 0}));
        EXPECT_EQ(v->window_radius, 6);
        EXPECT_EQ(v->menu_radius, 6);
        EXPECT_EQ(v->resize_corner, 12);
        EXPECT_EQ(v->clip_margin, 3);
        EXPECT_EQ(v->cursor_on_secs, 0.5f);
        EXPECT_EQ(v->cursor_off_secs, 0.5f);
        EXPECT_FALSE(v->cursor_preview);
        EXPECT_TRUE(v->buttons_framed);
        EXPECT_FALSE(v->collapsing_header_framed);
        EXPECT_TRUE(v->indent_has_left_line);
        EXPECT_FALSE(v->striped);
        EXPECT_FALSE(v->slider_trailing_fill);
        EXPECT_TRUE(v->round_slider_handle);
        EXPECT_TRUE(v->spinners);
        EXPECT_FALSE(v->forced_hover_cursor);
        EXPECT_TRUE(v->highlight_topmost_window);
    }
    EXPECT_EQ(d.hyperlink, (Rgba{90, 170, 255}));
    EXPECT_EQ(l.hyperlink, (Rgba{0, 155, 255}));
    EXPECT_EQ(d.extreme_bg, (Rgba{10, 11, 14}));
    EXPECT_EQ(l.extreme_bg, (Rgba{255, 255, 255}));
    EXPECT_EQ(d.code_bg, grey(64));
    EXPECT_EQ(l.code_bg, grey(230));
    EXPECT_EQ(d.warn_text, (Rgba{255, 143, 0}));
    EXPECT_EQ(l.warn_text, (Rgba{255, 100, 0}));
    // The window fill and border repeat the palette's card_fill and card_border for each theme.
    EXPECT_EQ(d.window_fill, (Rgba{23, 25, 31}));
    EXPECT_EQ(l.window_fill, (Rgba{255, 255, 255}));
    EXPECT_EQ(d.window_border, (Stroke{1, {38, 41, 50}}));
    EXPECT_EQ(l.window_border, (Stroke{1, {222, 223, 227}}));
    // Between the themes only the shadow's alpha changes, 96 for dark and 25 for light; the
    // geometry stays the same.
    EXPECT_EQ(d.window_shadow, (Shadow{10, 20, 15, 0, {0, 0, 0, 96}}));
    EXPECT_EQ(l.window_shadow, (Shadow{10, 20, 15, 0, {0, 0, 0, 25}}));
    EXPECT_EQ(d.popup_shadow, (Shadow{6, 10, 8, 0, {0, 0, 0, 96}}));
    EXPECT_EQ(l.popup_shadow, (Shadow{6, 10, 8, 0, {0, 0, 0, 25}}));
    // Compared with the palette instead of a literal, so the panel has to follow page_bg if that
    // changes.
    EXPECT_EQ(d.panel_fill, palette(true).page_bg);
    EXPECT_EQ(l.panel_fill, palette(false).page_bg);
    EXPECT_EQ(d.text_cursor, (Stroke{2, {192, 222, 255}}));
    EXPECT_EQ(l.text_cursor, (Stroke{2, {0, 83, 125}}));
}

// ImGui keeps style colours as floats. Packing them to 8 bits per channel rounds away float error,
// so the tests can compare exactly with IM_COL32.
ImU32 col(const ImGuiStyle& s, ImGuiCol c) { return ImGui::ColorConvertFloat4ToU32(s.Colors[c]); }

// Every colour and every metric apply_theme sets or could leave behind.
void expect_same_style(const ImGuiStyle& a, const ImGuiStyle& b) {
    // Compares the bytes of the whole colour array, with no tolerance, so a slot that differs in
    // its last float bit fails too.
    EXPECT_EQ(std::memcmp(a.Colors, b.Colors, sizeof a.Colors), 0);
    // A new metric has to go into both arrays at the same position: the loop pairs them by index
    // and takes its bound from this one. The number in a failure message is the position in this
    // list.
    const float fa[] = {a.WindowRounding, a.WindowBorderSize, a.PopupRounding, a.PopupBorderSize,
                        a.ChildRounding, a.ChildBorderSize, a.FrameRounding, a.FrameBorderSize,
                        a.TabRounding, a.GrabRounding, a.GrabMinSize, a.ScrollbarSize,
                        a.ItemSpacing.x, a.ItemSpacing.y, a.FramePadding.x, a.FramePadding.y,
                        a.WindowPadding.x, a.WindowPadding.y, a.ItemInnerSpacing.x, a.Alpha};
    const float fb[] = {b.WindowRounding, b.WindowBorderSize, b.PopupRounding, b.PopupBorderSize,
                        b.ChildRounding, b.ChildBorderSize, b.FrameRounding, b.FrameBorderSize,
                        b.TabRounding, b.GrabRounding, b.GrabMinSize, b.ScrollbarSize,
                        b.ItemSpacing.x, b.ItemSpacing.y, b.FramePadding.x, b.FramePadding.y,
                        b.WindowPadding.x, b.WindowPadding.y, b.ItemInnerSpacing.x, b.Alpha};
    for (std::size_t i = 0; i < std::size(fa); ++i) {
        EXPECT_EQ(fa[i], fb[i]) << "metric " << i;
    }
}

TEST(ApplyTheme, InstallsTheStatesInImGuisSlots) {
    ImGuiStyle s;
    // Both themes go into the same style object, light first, so the dark checks further down also
    // prove that the light values were overwritten.
    apply_theme(s, false);
    // A plain light button at rest: grey-230 fill, grey-60 text; pressed: the accent fill.
    EXPECT_EQ(col(s, ImGuiCol_Button), IM_COL32(230, 230, 230, 255));
    EXPECT_EQ(col(s, ImGuiCol_Text), IM_COL32(60, 60, 60, 255));
    // A pressed button takes the accent, which is the first fill of the active state, and not the
    // second one, grey 165 in the light theme.
    EXPECT_EQ(col(s, ImGuiCol_ButtonActive), IM_COL32(255, 184, 46, 255));
    EXPECT_EQ(col(s, ImGuiCol_FrameBgActive), IM_COL32(255, 184, 46, 255));
    EXPECT_EQ(col(s, ImGuiCol_WindowBg), IM_COL32(255, 255, 255, 255));
    // Separators use the border stroke of the non-interactive state, grey 190 in the light theme.
    EXPECT_EQ(col(s, ImGuiCol_Separator), IM_COL32(190, 190, 190, 255));
    apply_theme(s, true);
    EXPECT_EQ(col(s, ImGuiCol_Button), IM_COL32(60, 60, 60, 255));
    EXPECT_EQ(col(s, ImGuiCol_ButtonHovered), IM_COL32(70, 70, 70, 255));
    EXPECT_EQ(col(s, ImGuiCol_FrameBg), IM_COL32(28, 30, 38, 255));
    EXPECT_EQ(col(s, ImGuiCol_FrameBgHovered), IM_COL32(36, 39, 48, 255));
    EXPECT_EQ(col(s, ImGuiCol_Text), IM_COL32(180, 180, 180, 255));
    // Disabled text is the text colour of the non-interactive state, while normal text above comes
    // from the inactive state.
    EXPECT_EQ(col(s, ImGuiCol_TextDisabled), IM_COL32(140, 140, 140, 255));
    EXPECT_EQ(col(s, ImGuiCol_WindowBg), IM_COL32(23, 25, 31, 255));
    EXPECT_EQ(col(s, ImGuiCol_Border), IM_COL32(38, 41, 50, 255));
    EXPECT_EQ(s.WindowRounding, 6);
    EXPECT_EQ(s.PopupRounding, 6);
    EXPECT_EQ(s.FrameRounding, 2);
    EXPECT_EQ(s.FrameBorderSize, 0);
}

// The references are styles that had one theme applied once. The switched style must equal them
// after each change, which fails if a theme leaves a slot unset that the other one wrote.
TEST(ApplyTheme, SwitchingBackAndForthRestoresExactValuesAndKeepsSpacing) {
    ImGuiStyle dark;
    apply_theme(dark, true);
    ImGuiStyle light;
    apply_theme(light, false);
    ImGuiStyle s;
    // Several rounds are needed to expose drift: a metric that was scaled or added to, instead of
    // assigned, would move further from the reference with each pass.
    for (int i = 0; i < 5; ++i) {
        apply_theme(s, false);
        expect_same_style(s, light);
        apply_theme(s, true);
        expect_same_style(s, dark);
        EXPECT_EQ(s.ItemSpacing.x, 6);
        EXPECT_EQ(s.ItemSpacing.y, 4);
        EXPECT_EQ(s.FramePadding.x, 10);
        EXPECT_EQ(s.FramePadding.y, 5);
    }
    // Without this check, an apply_theme that ignored its flag would pass every comparison above.
    EXPECT_NE(std::memcmp(dark.Colors, light.Colors, sizeof dark.Colors), 0);
}

// The expected colours fit scaling in linear light followed by sRGB encoding, while alpha scales
// directly. At 0.18, red 255 becomes 118, where scaling the byte would give 46; alpha is 255 *
// 0.18 = 45.9, rounded to 46. Factor 0 has to clear all four channels.
TEST(FadeColor, GivesTheValuesInUse) {
    const Rgba accent{255, 184, 46};
    const struct {
        float factor;
        Rgba want;
    } rows[] = {
        {0.18f, {118, 83, 15, 46}}, {0.12f, {97, 68, 11, 31}}, {0.1f, {89, 62, 9, 26}},
        {0.25f, {137, 97, 20, 64}}, {0.3f, {149, 106, 22, 77}}, {1.0f, accent},
        {0.0f, {0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fade_color(accent, row.factor), row.want) << row.factor;
    }
    // With a colour that is not opaque and has uneven channels, factor 1 must still return the
    // input exactly, so the conversion may not lose a step to rounding.
    const Rgba odd{3, 128, 254, 200};
    EXPECT_EQ(fade_color(odd, 1.0f), odd);
}

// Matching ignores case but does not trim: "pixabay " with its trailing space gets the fallback
// grey, as the empty id does. "system" has that same grey.
TEST(SourceColor, KnowsTheServicesWhateverTheCase) {
    const struct {
        const char* id;
        Rgba want;
    } rows[] = {
        {"pixabay", {78, 200, 107}}, {"Pixabay", {78, 200, 107}}, {"PEXELS", {6, 182, 164}},
        {"unsplash", {249, 115, 22}}, {"system", {139, 141, 151}}, {"", {139, 141, 151}},
        {"pixabay ", {139, 141, 151}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(source_color(row.id), row.want) << row.id;
    }
}

// The input is premultiplied and the output has straight alpha. Where a channel exceeds alpha, as
// 118 does over 46, the largest channel becomes the new alpha and the others are scaled to it:
// green is 83 * 255 / 118 = 179.
TEST(ToU32, KeepsOpaqueColoursAndTurnsAdditiveTintsIntoTheirStraightEquivalent) {
    EXPECT_EQ(to_u32({1, 2, 3}), IM_COL32(1, 2, 3, 255));
    // Premultiplied (118, 83, 15, 46) adds 118 of red over black: straight red at alpha 118.
    EXPECT_EQ(to_u32({118, 83, 15, 46}), IM_COL32(255, 179, 32, 118));
    EXPECT_EQ(to_u32({0, 0, 0, 96}), IM_COL32(0, 0, 0, 96));
    // No channel exceeds alpha here, so alpha stays and each channel is divided by it: 50 * 255 /
    // 100 = 127.5, rounded to 128, and 25 gives 63.75, rounded to 64.
    EXPECT_EQ(to_u32({50, 25, 0, 100}), IM_COL32(128, 64, 0, 100));
}

}  // namespace
}  // namespace glintridge
