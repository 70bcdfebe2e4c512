/*
 * Draws chips, badges and cards straight into the window's draw list. Each widget has a size
 * function that callers can use for placement and that the drawing function calls itself, so the
 * reserved and the painted area agree. Drawing follows one pattern: read the cursor, reserve the
 * space with a dummy item, record that item under its caption or word, then paint the frame and
 * the text over it. Nothing here keeps state between frames.
 */
#include "ui/stat_widgets.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ui/widgets.h"

namespace glintridge {

namespace {

constexpr float kChipText = 9;
const ImVec2 kChipMargin{6, 2};
constexpr float kChipSpacing = 3;
constexpr float kChipRadius = 4;

constexpr float kBadgeText = 9;
const ImVec2 kBadgeMargin{7, 2};
constexpr float kBadgeRadius = 8;

constexpr float kCardCaption = 9;
constexpr float kCardValue = 14;
const ImVec2 kCardMargin{4, 5};
constexpr float kCardRadius = 6;

// A null `border` leaves the shape without an outline, as the badge does.
void paint_frame(ImDrawList* draw, ImVec2 min, ImVec2 max, Rgba fill, const Rgba* border,
                 float radius) {
    draw->AddRectFilled(min, max, to_u32(fill), radius);
    if (border) {
        // Half a pixel inside, so the one-pixel line covers whole pixels.
        draw->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                      to_u32(*border), radius);
    }
}

// The line heights come from a fixed "0" rather than the real text, so a card's height does not
// depend on what it shows and cards side by side line up.
float caption_line() {
    return text_extent("0", kCardCaption).y;
}
float value_line() {
    return text_extent("0", kCardValue, true).y;
}

}  // namespace

Rgba stat_caption_color() {
    return {139, 141, 151};
}

// The dark theme's value colour is its primary text colour; on the light theme's white cards
// that colour would vanish, so the chip value follows the theme's primary text instead.
Rgba stat_chip_value_color(bool dark) {
    return palette(dark).text_primary;
}

// Captions are measured in the regular font and values in bold, as stat_chip paints them. A
// caption 20 wide and a value 15 wide give 2 * 6 + 20 + 3 + 15 = 50.
ImVec2 stat_chip_size(std::string_view caption, std::string_view value) {
    const ImVec2 c = text_extent(caption, kChipText);
    const ImVec2 v = text_extent(value, kChipText, true);
    return ImVec2(kChipMargin.x * 2 + c.x + kChipSpacing + v.x,
                  kChipMargin.y * 2 + std::max(c.y, v.y));
}

void stat_chip(std::string_view caption, std::string_view value, Rgba fill, Rgba border) {
    const ImVec2 size = stat_chip_size(caption, value);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // The dummy becomes the last item, whose rectangle record_item stores. It also moves the
    // cursor, so `min` has to be read before it.
    ImGui::Dummy(size);
    record_item(caption);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_frame(draw, min, ImVec2(min.x + size.x, min.y + size.y), fill, &border, kChipRadius);
    const ImVec2 c = text_extent(caption, kChipText);
    // The taller of the two texts fills this height and the other is centred in it.
    const float inner_h = size.y - 2 * kChipMargin.y;
    const float y = min.y + kChipMargin.y;
    paint_text(draw, ImVec2(min.x + kChipMargin.x, y + (inner_h - c.y) / 2), caption, kChipText,
               stat_caption_color());
    const ImVec2 v = text_extent(value, kChipText, true);
    paint_text(draw, ImVec2(min.x + kChipMargin.x + c.x + kChipSpacing, y + (inner_h - v.y) / 2),
               value, kChipText, stat_chip_value_color(current_visuals().dark_mode), true);
}

ImVec2 status_badge_size(std::string_view word) {
    const ImVec2 w = text_extent(word, kBadgeText);
    return ImVec2(kBadgeMargin.x * 2 + w.x, kBadgeMargin.y * 2 + w.y);
}

void status_badge(std::string_view word, Rgba color) {
    const ImVec2 size = status_badge_size(word);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    record_item(word);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The tint is the word's own colour at a tenth: an opaque colour ends up with an alpha of 26.
    // fade_color returns a premultiplied value, which to_u32 inside paint_frame converts for
    // ImGui.
    paint_frame(draw, min, ImVec2(min.x + size.x, min.y + size.y), fade_color(color, 0.1f), nullptr,
                kBadgeRadius);
    paint_text(draw, ImVec2(min.x + kBadgeMargin.x, min.y + kBadgeMargin.y), word, kBadgeText,
               color);
}

// `width` is the content width, so the margins come on top: 60 gives an outer width of 68.
ImVec2 stat_card_size(float width) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(width + 2 * kCardMargin.x,
                  2 * kCardMargin.y + caption_line() + spacing + value_line());
}

void stat_card(std::string_view caption, std::string_view value, Rgba value_color, Rgba fill,
               Rgba border, float width) {
    const ImVec2 size = stat_card_size(width);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    record_item(caption);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_frame(draw, min, ImVec2(min.x + size.x, min.y + size.y), fill, &border, kCardRadius);
    const float center_x = min.x + size.x / 2;
    const float caption_top = min.y + kCardMargin.y;
    const ImVec2 c = text_extent(caption, kCardCaption);
    // Text wider than the card is not clipped; it sticks out equally on both sides.
    paint_text(draw, ImVec2(std::round(center_x - c.x / 2), caption_top), caption, kCardCaption,
               stat_caption_color());
    // Repeats the vertical sum in stat_card_size; a change to one needs the same change in the
    // other, or the value leaves its place in the frame.
    const float value_top = caption_top + caption_line() + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 v = text_extent(value, kCardValue, true);
    paint_text(draw, ImVec2(std::round(center_x - v.x / 2), value_top), value, kCardValue,
               value_color, true);
}

}  // namespace glintridge
