#pragma once

#include <filesystem>
#include <string_view>

#include "store/config.h"
#include "pages/page.h"
#include "ui/theme.h"

namespace glintridge {

constexpr float kRailWidth = 74.0f;

// The rail's own colours.
struct RailColors {
    Rgba fill;
    Rgba emblem_disc;
    Rgba name_first_half;
    Rgba item_text_selected;
    Rgba item_text;  // not selected; also the theme icon
    Rgba item_box_selected;
    Rgba item_box_hovered;
    Rgba theme_button;
    Rgba theme_button_hovered;
    Rgba version_text;

    bool operator==(const RailColors&) const = default;
};

const RailColors& rail_colors(bool dark);

// The side panel's frame fill, which the rail paints over.
Rgba rail_panel_fill(bool dark);

// What the theme switch shows and says for the current setting.
std::string_view theme_switch_icon(bool dark_mode);
std::string_view theme_switch_hint(bool dark_mode);

// Switches the page; true when the caller must reload history.json, which the history item
// always does.
bool select_page(Page& current, Page page);
// Flips the theme setting and saves config.json at once; the theme follows next frame.
void toggle_theme(Config& config, const std::filesystem::path& data_folder);

// Draws the rail as the content of the side panel; true when a click asks for history.json to
// be reloaded.
bool draw_nav_rail(Page& page, Config& config, const std::filesystem::path& data_folder);

}  // namespace glintridge
