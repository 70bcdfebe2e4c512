#include "ui/theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>

namespace glintridge {

namespace {

constexpr Rgba kAccent{255, 184, 46};

const Palette kDarkPalette{
    .page_bg = {15, 17, 21},
    .card_fill = {23, 25, 31},
    .card_border = {38, 41, 50},
    .input_fill = {17, 19, 24},
    .text_primary = {236, 237, 240},
    .text_secondary = {139, 141, 151},
    .text_tertiary = {82, 85, 94},
    .accent = kAccent,
    .on_accent = {20, 21, 24},
    .success = {52, 211, 153},
    .warning = {251, 191, 36},
    .danger = {248, 113, 113},
    .info = {96, 165, 250},
    .log_bg = {11, 12, 16},
    .track_bg = {26, 28, 34},
    .chip_outline = {42, 44, 52},
};

const Palette kLightPalette{
    .page_bg = {244, 244, 246},
    .card_fill = {255, 255, 255},
    .card_border = {222, 223, 227},
    .input_fill = {247, 247, 249},
    .text_primary = {28, 29, 32},
    .text_secondary = {107, 110, 120},
    .text_tertiary = {160, 163, 170},
    .accent = kAccent,
    .on_accent = {20, 21, 24},
    .success = {52, 211, 153},
    .warning = {251, 191, 36},
    .danger = {248, 113, 113},
    .info = {96, 165, 250},
    .log_bg = {32, 34, 40},
    .track_bg = {224, 225, 229},
    .chip_outline = {42, 44, 52},
};

constexpr Rgba kBlack{0, 0, 0};
constexpr Rgba kWhite{255, 255, 255};

Visuals dark_visuals() {
    Visuals v;
    v.dark_mode = true;
    v.noninteractive = {{23, 25, 31}, grey(27), {1, grey(60)}, {1, grey(140)}, 2, 0};
    v.inactive = {{28, 30, 38}, grey(60), {0, {}}, {1, grey(180)}, 2, 0};
    v.hovered = {{36, 39, 48}, grey(70), {1, grey(150)}, {1.5f, grey(240)}, 3, 1};
    v.active = {kAccent, grey(55), {1, kWhite}, {2, kWhite}, 2, 1};
    v.open = {grey(27), grey(45), {1, grey(60)}, {1, grey(210)}, 2, 0};
    v.selection_fill = fade_color(kAccent, 0.18f);
    v.hyperlink = {90, 170, 255};
    v.extreme_bg = {10, 11, 14};
    v.code_bg = grey(64);
    v.warn_text = {255, 143, 0};
    v.window_fill = {23, 25, 31};
    v.window_border = {1, {38, 41, 50}};
    v.window_shadow = {10, 20, 15, 0, {0, 0, 0, 96}};
    v.popup_shadow = {6, 10, 8, 0, {0, 0, 0, 96}};
    v.panel_fill = kDarkPalette.page_bg;
    v.text_cursor = {2, {192, 222, 255}};
    return v;
}

Visuals light_visuals() {
    Visuals v;
    v.dark_mode = false;
    v.noninteractive = {grey(248), grey(248), {1, grey(190)}, {1, grey(80)}, 2, 0};
    v.inactive = {grey(230), grey(230), {0, {}}, {1, grey(60)}, 2, 0};
    v.hovered = {grey(220), grey(220), {1, grey(105)}, {1.5f, kBlack}, 3, 1};
    v.active = {kAccent, grey(165), {1, kBlack}, {2, kBlack}, 2, 1};
    v.open = {grey(220), grey(220), {1, grey(160)}, {1, kBlack}, 2, 0};
    v.selection_fill = fade_color(kAccent, 0.12f);
    v.hyperlink = {0, 155, 255};
    v.extreme_bg = kWhite;
    v.code_bg = grey(230);
    v.warn_text = {255, 100, 0};
    v.window_fill = kWhite;
    v.window_border = {1, {222, 223, 227}};
    v.window_shadow = {10, 20, 15, 0, {0, 0, 0, 25}};
    v.popup_shadow = {6, 10, 8, 0, {0, 0, 0, 25}};
    v.panel_fill = kLightPalette.page_bg;
    v.text_cursor = {2, {0, 83, 125}};
    return v;
}

double srgb_to_linear(std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

std::uint8_t linear_to_srgb(double l) {
    if (l <= 0.0) {
        return 0;
    }
    if (l >= 1.0) {
        return 255;
    }
    const double v = l <= 0.0031308 ? 3294.6 * l : 269.025 * std::pow(l, 1.0 / 2.4) - 14.025;
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

Visuals g_installed = theme_visuals(true);

}  // namespace

const Palette& palette(bool dark) { return dark ? kDarkPalette : kLightPalette; }

Visuals theme_visuals(bool dark) {
    Visuals v = dark ? dark_visuals() : light_visuals();
    // The rows both themes share.
    v.selection_stroke = {1, kAccent};
    v.faint_bg = {5, 5, 5, 0};  // additive: no alpha, so it lightens whatever lies beneath
    v.error_text = {255, 0, 0};
    v.window_radius = 6;
    v.menu_radius = 6;
    v.cursor_on_secs = 0.5f;
    v.cursor_off_secs = 0.5f;
    v.cursor_preview = false;
    v.resize_corner = 12;
    v.clip_margin = 3;
    return v;
}

Rgba fade_color(Rgba color, float factor) {
    const double f = factor;
    const double alpha = color.a / 255.0 * f;
    return {linear_to_srgb(srgb_to_linear(color.r) * f), linear_to_srgb(srgb_to_linear(color.g) * f),
            linear_to_srgb(srgb_to_linear(color.b) * f),
            static_cast<std::uint8_t>(std::clamp(std::lround(alpha * 255.0), 0L, 255L))};
}

Rgba source_color(ApiSource source) {
    // In the order of ApiSource.
    constexpr Rgba kColors[] = {{78, 200, 107}, {6, 182, 164}, {249, 115, 22}};
    static_assert(std::size(kColors) == kAllSources.size());
    return kColors[static_cast<std::size_t>(source)];
}

Rgba source_color(std::string_view id) {
    std::string lower(id);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::optional<ApiSource> source = source_from_id(lower);
    return source ? source_color(*source) : Rgba{139, 141, 151};
}

ImU32 to_u32(Rgba c) {
    const int top = std::max({static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b),
                              static_cast<int>(c.a)});
    if (c.a == 255 || top == 0) {
        return IM_COL32(c.r, c.g, c.b, c.a);
    }
    auto scale = [top](std::uint8_t v) { return static_cast<unsigned>((v * 255 + top / 2) / top); };
    return IM_COL32(scale(c.r), scale(c.g), scale(c.b), top);
}

ImVec4 to_vec4(Rgba c) { return ImGui::ColorConvertU32ToFloat4(to_u32(c)); }

// How the five widget states land on ImGui's colour slots. ImGui has one text colour, one fill
// per frame state and one per button state, so:
//   inactive.fill / hovered.fill / active.fill -> FrameBg / FrameBgHovered / FrameBgActive
//       (check boxes, slider rails, text-field backgrounds)
//   inactive / hovered weak fill              -> Button / ButtonHovered, Tab / TabHovered,
//       HeaderHovered
//   active.fill (accent)                      -> ButtonActive: a pressed button turns amber
//   active.weak_fill                          -> TabActive, HeaderActive
//   inactive.foreground                       -> Text, CheckMark, SliderGrab (ImGui widgets keep
//       one text colour in every state; the program's own buttons draw the per-state
//       foreground, border, radius and expansion themselves, see widgets.h)
//   noninteractive.foreground                 -> TextDisabled, PlotLines
//   noninteractive.border                     -> Separator, ResizeGrip, ScrollbarGrab,
//       TableBorderStrong
//   hovered.border / active.border            -> SeparatorHovered / SeparatorActive,
//       ResizeGripHovered / ResizeGripActive, ScrollbarGrabHovered (active: accent fill)
//   noninteractive.weak_fill                  -> MenuBarBg, TableHeaderBg
//   open                                      -> (no open state in ImGui 1.86 combo frames;
//       PopupBg takes window_fill like every floating window)
//   selection fill / stroke                   -> TextSelectedBg, Header / NavHighlight
//   window fill / border / radius             -> WindowBg, PopupBg, TitleBg*, Border,
//       WindowRounding, WindowBorderSize; menu radius -> PopupRounding
//   faint_bg                                  -> TableRowBgAlt
//   inactive.corner_radius                    -> FrameRounding, TabRounding
//   round slider handle                       -> GrabRounding large enough for a disc
// Not expressible in ImGui 1.86 and kept only in Visuals for the pages: window and pop-up
// shadows, the separate text-cursor colour and its 0.5 s/0.5 s blink (ImGui draws the caret in
// the text colour with its own blink), hyperlink, code, warning and error text colours, the
// resize-corner size and clip margin. The extreme background has no slot of its own either
// (ImGui's text fields share FrameBg with check boxes); the input method's composition box
// draws on it.
void apply_theme(ImGuiStyle& style, bool dark) {
    const Visuals v = theme_visuals(dark);
    // A fresh style each time: nothing the other theme set can survive the switch.
    ImGuiStyle s;
    if (dark) {
        ImGui::StyleColorsDark(&s);
    } else {
        ImGui::StyleColorsLight(&s);
    }
    ImVec4* c = s.Colors;
    const ImVec4 clear(0, 0, 0, 0);
    c[ImGuiCol_Text] = to_vec4(v.inactive.foreground.color);
    c[ImGuiCol_TextDisabled] = to_vec4(v.noninteractive.foreground.color);
    c[ImGuiCol_WindowBg] = to_vec4(v.window_fill);
    c[ImGuiCol_ChildBg] = clear;
    c[ImGuiCol_PopupBg] = to_vec4(v.window_fill);
    c[ImGuiCol_Border] = to_vec4(v.window_border.color);
    c[ImGuiCol_BorderShadow] = clear;
    c[ImGuiCol_FrameBg] = to_vec4(v.inactive.fill);
    c[ImGuiCol_FrameBgHovered] = to_vec4(v.hovered.fill);
    c[ImGuiCol_FrameBgActive] = to_vec4(v.active.fill);
    c[ImGuiCol_TitleBg] = to_vec4(v.window_fill);
    c[ImGuiCol_TitleBgActive] = to_vec4(v.window_fill);
    c[ImGuiCol_TitleBgCollapsed] = to_vec4(v.window_fill);
    c[ImGuiCol_MenuBarBg] = to_vec4(v.noninteractive.weak_fill);
    c[ImGuiCol_ScrollbarBg] = clear;
    c[ImGuiCol_ScrollbarGrab] = to_vec4(v.noninteractive.border.color);
    c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(v.hovered.border.color);
    c[ImGuiCol_ScrollbarGrabActive] = to_vec4(v.active.fill);
    c[ImGuiCol_CheckMark] = to_vec4(v.inactive.foreground.color);
    c[ImGuiCol_SliderGrab] = to_vec4(v.inactive.foreground.color);
    c[ImGuiCol_SliderGrabActive] = to_vec4(v.active.fill);
    c[ImGuiCol_Button] = to_vec4(v.inactive.weak_fill);
    c[ImGuiCol_ButtonHovered] = to_vec4(v.hovered.weak_fill);
    c[ImGuiCol_ButtonActive] = to_vec4(v.active.fill);
    c[ImGuiCol_Header] = to_vec4(v.selection_fill);
    c[ImGuiCol_HeaderHovered] = to_vec4(v.hovered.weak_fill);
    c[ImGuiCol_HeaderActive] = to_vec4(v.active.weak_fill);
    c[ImGuiCol_Separator] = to_vec4(v.noninteractive.border.color);
    c[ImGuiCol_SeparatorHovered] = to_vec4(v.hovered.border.color);
    c[ImGuiCol_SeparatorActive] = to_vec4(v.active.border.color);
    c[ImGuiCol_ResizeGrip] = to_vec4(v.noninteractive.border.color);
    c[ImGuiCol_ResizeGripHovered] = to_vec4(v.hovered.border.color);
    c[ImGuiCol_ResizeGripActive] = to_vec4(v.active.border.color);
    c[ImGuiCol_Tab] = to_vec4(v.inactive.weak_fill);
    c[ImGuiCol_TabHovered] = to_vec4(v.hovered.weak_fill);
    c[ImGuiCol_TabActive] = to_vec4(v.active.weak_fill);
    c[ImGuiCol_TabUnfocused] = to_vec4(v.inactive.weak_fill);
    c[ImGuiCol_TabUnfocusedActive] = to_vec4(v.active.weak_fill);
    c[ImGuiCol_PlotLines] = to_vec4(v.noninteractive.foreground.color);
    c[ImGuiCol_PlotLinesHovered] = to_vec4(v.hovered.foreground.color);
    c[ImGuiCol_PlotHistogram] = to_vec4(v.active.fill);
    c[ImGuiCol_PlotHistogramHovered] = to_vec4(v.active.fill);
    c[ImGuiCol_TableHeaderBg] = to_vec4(v.noninteractive.weak_fill);
    c[ImGuiCol_TableBorderStrong] = to_vec4(v.noninteractive.border.color);
    c[ImGuiCol_TableBorderLight] = to_vec4(v.noninteractive.border.color);
    c[ImGuiCol_TableRowBg] = clear;
    c[ImGuiCol_TableRowBgAlt] = to_vec4(v.faint_bg);
    c[ImGuiCol_TextSelectedBg] = to_vec4(v.selection_fill);
    c[ImGuiCol_DragDropTarget] = to_vec4(v.selection_stroke.color);
    c[ImGuiCol_NavHighlight] = to_vec4(v.selection_stroke.color);

    s.WindowRounding = v.window_radius;
    s.WindowBorderSize = v.window_border.width;
    s.PopupRounding = v.menu_radius;
    s.PopupBorderSize = v.window_border.width;
    s.ChildRounding = 0;
    s.FrameRounding = v.inactive.corner_radius;
    s.FrameBorderSize = v.inactive.border.width;
    s.TabRounding = v.inactive.corner_radius;
    s.GrabRounding = 12;
    s.ItemSpacing = kItemSpacing;
    s.FramePadding = kButtonPadding;
    style = s;
    g_installed = v;
}

const Visuals& current_visuals() { return g_installed; }

}  // namespace glintridge
