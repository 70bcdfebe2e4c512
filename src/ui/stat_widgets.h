#pragma once

#include <string_view>

#include "ui/theme.h"

namespace glintridge {

// The three small framed widgets that show a value the same way on every page.

// A small framed caption and value pair, on one row.
void stat_chip(std::string_view caption, std::string_view value, Rgba fill, Rgba border);
// A tinted pill with a word.
void status_badge(std::string_view word, Rgba color);
// A framed tile: a small caption over a large value, centred in a content box `width` wide.
void stat_card(std::string_view caption, std::string_view value, Rgba value_color, Rgba fill,
               Rgba border, float width);

// The colours the captions and chip values are drawn in.
Rgba stat_caption_color();
Rgba stat_chip_value_color(bool dark);

// Outer sizes, for rows that place these widgets before drawing them.
ImVec2 stat_chip_size(std::string_view caption, std::string_view value);
ImVec2 status_badge_size(std::string_view word);
ImVec2 stat_card_size(float width);

}  // namespace glintridge
