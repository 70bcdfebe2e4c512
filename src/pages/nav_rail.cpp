/*
 * Draws the side rail and applies its clicks in the same pass. draw_nav_rail takes the theme once,
 * covers the panel with the rail's fill, then lays out the emblem and name, the navigation items
 * and, from the bottom edge, the theme switch and version. A clicked item goes through
 * select_page, whose result is returned so that the caller can reload the history; a click on the
 * switch goes through toggle_theme, which saves the configuration. The page and the configuration
 * belong to the caller, and nothing is kept here between frames except constant tables.
 */
#include "pages/nav_rail.h"

#include <cmath>
#include <string>

#include <imgui.h>

#include "support/app_info.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

const RailColors kDark{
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

const RailColors kLight{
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

struct NavItem {
    const char* icon;
    const char* label;
    Page page;
};

// Listed from top to bottom. The label also forms the button's ImGui id, so two items must not
// share one.
constexpr NavItem kItems[] = {
    {"⬇", "다운로드", Page::DownloadPage},
    {"📋", "히스토리", Page::HistoryPage},
    {"⚙", "설정", Page::SettingsPage},
    {"?", "도움말", Page::HelpPage},
};

// The box's 25 px either side of the centre and the accent strip's 8 to 42 px are written out for
// this height, so they have to change with it.
constexpr float kItemHeight = 50;
constexpr float kEmblemSize = 38;
constexpr float kThemeButtonSize = 38;

// A bold label centred in the rail's width at the cursor, then the usual item spacing.
void centered_label(std::string_view text, float size, Rgba color, bool bold) {
    // Measured with the size and weight that are drawn, or the text would sit off centre. An
    // extent of 40 gives x = (74 - 40) / 2 = 17.
    const ImVec2 extent = text_extent(text, size, bold);
    const float x = std::round((kRailWidth - extent.x) / 2);
    ImGui::SetCursorPosX(x);
    label(text, size, color, bold);
}

}  // namespace

const RailColors& rail_colors(bool dark) { return dark ? kDark : kLight; }

// The dark value equals the dark rail's own fill; the light one is slightly darker than the light
// rail's.
Rgba rail_panel_fill(bool dark) { return dark ? Rgba{17, 19, 24} : Rgba{234, 232, 228}; }

// Icon and hint name the mode a click leads to, not the current one: dark mode shows the sun.
std::string_view theme_switch_icon(bool dark_mode) { return dark_mode ? "☀" : "🌙"; }

std::string_view theme_switch_hint(bool dark_mode) {
    return dark_mode ? "라이트 모드" : "다크 모드";
}

bool select_page(Page& current, Page page) {
    current = page;
    return page == Page::HistoryPage;
}

void toggle_theme(Config& config, const std::filesystem::path& data_folder) {
    config.settings.dark_mode = !config.settings.dark_mode;
    save_config(config, config_path(data_folder));
}

namespace {

// The emblem at the top and the program's name under it, split after its fifth letter.
void draw_emblem_and_name(ImDrawList* draw, const RailColors& c, const Palette& p) {
    ImGui::SetCursorPos(ImVec2(0, 18));
    ImGui::SetCursorPosX(std::round((kRailWidth - kEmblemSize) / 2));
    // The draw list does not move the layout cursor, so the dummy reserves the emblem's square and
    // supplies its screen position.
    ImGui::Dummy(ImVec2(kEmblemSize, kEmblemSize));
    const ImVec2 emblem_min = ImGui::GetItemRectMin();
    const ImVec2 emblem_center(emblem_min.x + kEmblemSize / 2, emblem_min.y + kEmblemSize / 2);
    draw->AddCircleFilled(emblem_center, kEmblemSize / 2, to_u32(c.emblem_disc), 48);
    paint_text_centered(draw, emblem_center, "🍯", 18, p.accent);

    add_space(6);
    // The split counts bytes, and substr(5) throws when the name has fewer than five.
    const std::string name = APP_NAME;
    centered_label(name.substr(0, 5), 10.5f, c.name_first_half, true);
    centered_label(name.substr(5), 10.5f, p.accent, true);
}

// One navigation item; true when it was clicked.
bool draw_nav_item(ImDrawList* draw, const NavItem& item, bool selected, const RailColors& c,
                   const Palette& p) {
    const float w = kRailWidth;
    ImGui::SetCursorPosX(0);
    const std::string id = std::string("##nav_") + item.label;
    // The whole 74 px width takes clicks, although the box painted below is only 62 px wide.
    const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(w, kItemHeight));
    // By its label, as tests click it, and by its id, which no page's label repeats (the
    // progress card has a "다운로드" of its own).
    record_item(item.label);
    record_item(id);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 p0 = ImGui::GetItemRectMin();
    const ImVec2 center(p0.x + w / 2, p0.y + kItemHeight / 2);
    const float half = (w - 12) / 2;
    const ImVec2 box_min(center.x - half, center.y - 25);
    const ImVec2 box_max(center.x + half, center.y + 25);
    if (selected) {
        draw->AddRectFilled(ImVec2(p0.x, p0.y + 8), ImVec2(p0.x + 3, p0.y + 42), to_u32(p.accent),
                            1.5f);
        draw->AddRectFilled(box_min, box_max, to_u32(c.item_box_selected), 10);
    } else if (hovered) {
        draw->AddRectFilled(box_min, box_max, to_u32(c.item_box_hovered), 10);
    }
    const Rgba text = selected ? c.item_text_selected : c.item_text;
    paint_text_centered(draw, ImVec2(center.x, center.y - 9), item.icon, 16, text);
    paint_text_centered(draw, ImVec2(center.x, center.y + 13), item.label, 9.5f, text);
    return clicked;
}

// The bottom block, from the bottom edge up: 14 px gap, the theme switch, 8 px, the version.
// True when the theme switch was clicked.
bool draw_theme_switch_and_version(ImDrawList* draw, bool dark, const RailColors& c) {
    const float w = kRailWidth;
    // In a 600 px high window the switch starts at 600 - 14 - 38 = 548.
    const float switch_top = ImGui::GetWindowHeight() - 14 - kThemeButtonSize;
    ImGui::SetCursorPos(ImVec2(std::round((w - kThemeButtonSize) / 2), switch_top));
    const bool theme_clicked =
        ImGui::InvisibleButton("##theme", ImVec2(kThemeButtonSize, kThemeButtonSize));
    record_item("theme");
    const bool theme_hovered = ImGui::IsItemHovered();
    const ImVec2 t0 = ImGui::GetItemRectMin();
    const ImVec2 t1 = ImGui::GetItemRectMax();
    draw->AddRectFilled(t0, t1, to_u32(theme_hovered ? c.theme_button_hovered : c.theme_button),
                        10);
    paint_text_centered(draw, ImVec2((t0.x + t1.x) / 2, (t0.y + t1.y) / 2),
                        theme_switch_icon(dark), 15, c.item_text);
    hover_text(theme_switch_hint(dark));

    // The version is painted in screen coordinates, so the window's origin is added to positions
    // reckoned inside the window.
    const ImVec2 origin = ImGui::GetWindowPos();
    const std::string version = std::string("v") + APP_VERSION;
    const ImVec2 version_extent = text_extent(version, 8.5f);
    const float version_top =
        switch_top - ImGui::GetStyle().ItemSpacing.y - 8 - version_extent.y;
    paint_text(draw, ImVec2(std::round((w - version_extent.x) / 2) + origin.x, version_top + origin.y),
               version, 8.5f, c.version_text);
    return theme_clicked;
}

}  // namespace

bool draw_nav_rail(Page& page, Config& config, const std::filesystem::path& data_folder) {
    const bool dark = config.settings.dark_mode;
    const RailColors& c = rail_colors(dark);
    const Palette& p = palette(dark);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    // Must come first, since the draw list paints in call order and this would cover anything
    // drawn earlier.
    draw->AddRectFilled(origin, ImVec2(origin.x + kRailWidth, origin.y + ImGui::GetWindowHeight()),
                        to_u32(c.fill));
    draw_emblem_and_name(draw, c, p);

    add_space(20);
    bool reload = false;
    for (const NavItem& item : kItems) {
        if (draw_nav_item(draw, item, page == item.page, c, p)) {
            // select_page stands on the left of || so that it runs even when reload is already
            // true. The clicked item was drawn before the page changed, so its selected look
            // appears in the next frame.
            reload = select_page(page, item.page) || reload;
        }
        add_space(2);
    }

    if (draw_theme_switch_and_version(draw, dark, c)) {
        toggle_theme(config, data_folder);
    }
    return reload;
}

}  // namespace glintridge
