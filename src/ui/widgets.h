#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/theme.h"

namespace glintridge {

// The repeated looks of the window, in one place. Sizes are logical pixels, text sizes points
// (the same here). Labels may carry an id suffix after "##", which is not shown.

// Vertical gap of exactly `px`; widgets add the item spacing after themselves as usual.
void add_space(float px);

// A label at a size, weight and colour.
void label(std::string_view text, float size, Rgba color, bool bold = false);
// The same, wrapped at the available width.
void label_wrapped(std::string_view text, float size, Rgba color, bool bold = false);
// The size a label would take.
ImVec2 text_extent(std::string_view text, float size, bool bold = false);
// Painter: text centred on a point (no layout, no item).
void paint_text_centered(ImDrawList* draw, ImVec2 center, std::string_view text, float size,
                         Rgba color, bool bold = false);
// Painter: text with its top-left corner at `pos`.
void paint_text(ImDrawList* draw, ImVec2 pos, std::string_view text, float size, Rgba color,
                bool bold = false);

// A hover text for the last item.
void hover_text(std::string_view text);

// A card: a framed block that spans the available width, content laid out top to bottom inside
// its inner margin. Nest begin_card/end_card; the frame is drawn behind the content.
struct CardStyle {
    Rgba fill;
    std::optional<Stroke> border;  // none: no outline
    float radius = 8;
    ImVec4 inner_margin{12, 12, 12, 12};  // left, top, right, bottom
    float outer_left = 1;
    float outer_right = 3;  // may be negative: the frame then reaches past the allocated width
};
// The download page's card: card_fill, one-pixel card_border, radius 8, margin 12.
CardStyle standard_card(bool dark);
void begin_card(const CardStyle& style);
void end_card();

// A button drawn by the program. Colours left empty follow the theme's widget state (fill:
// the weak fill; border and text: the state's strokes), as the toolkit's plain button would.
struct ButtonStyle {
    float text_size = 13;
    bool bold = false;
    std::optional<Rgba> text;
    std::optional<Rgba> fill;
    std::optional<Stroke> border;
    std::optional<float> radius;
    ImVec2 min_size{0, 0};
    bool enabled = true;
};
// The size button() takes for `label` in `style`.
ImVec2 button_size(std::string_view label, const ButtonStyle& style);
// True when clicked this frame.
bool button(std::string_view label, const ButtonStyle& style);
// The theme's plain button at a text size.
bool plain_button(std::string_view label, float text_size, ImVec2 min_size = {0, 0});

// Test support: while recording is on, every widget above (and any widget passed to
// record_item) notes the rectangle it was drawn in, by its label, so tests can click it.
void set_item_recording(bool on);
// While held, nothing is recorded and what was recorded stays (for frames nobody sees).
void hold_item_recording(bool held);
void clear_recorded_items();
void record_item(std::string_view label);
std::optional<ImRect> recorded_item(std::string_view label);
// Every rectangle recorded since the last clear, by label.
using RecordedItems = std::map<std::string, ImRect, std::less<>>;
const RecordedItems& recorded_items();

// The visible part of a label ("text##id" shows "text").
std::string_view visible_label(std::string_view label);

}  // namespace glintridge
