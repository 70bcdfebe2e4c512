#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "api/source.h"

namespace glintridge {

// 8-bit sRGB. Opaque colours are the same premultiplied or not; a translucent value made by
// fade_color is premultiplied.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const Rgba&) const = default;
};

constexpr Rgba grey(std::uint8_t g) { return {g, g, g, 255}; }

// The program's own colours, picked by the pages while drawing.
struct Palette {
    Rgba page_bg;
    Rgba card_fill;
    Rgba card_border;
    Rgba input_fill;
    Rgba text_primary;
    Rgba text_secondary;
    Rgba text_tertiary;
    Rgba accent;
    Rgba on_accent;
    Rgba success;
    Rgba warning;
    Rgba danger;
    Rgba info;
    Rgba log_bg;
    Rgba track_bg;
    Rgba chip_outline;

    bool operator==(const Palette&) const = default;
};

const Palette& palette(bool dark);

struct Stroke {
    float width = 0.0f;
    Rgba color;

    bool operator==(const Stroke&) const = default;
};

// One interaction state of a widget.
struct WidgetVisuals {
    Rgba fill;       // widgets that always have a background: check boxes, slider rails, fields
    Rgba weak_fill;  // widgets whose background is optional: buttons
    Stroke border;
    Stroke foreground;  // text and icon colour, line width
    float corner_radius = 0.0f;
    float expansion = 0.0f;  // how far the shape grows beyond the widget's rectangle

    bool operator==(const WidgetVisuals&) const = default;
};

struct Shadow {
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float blur = 0.0f;
    float spread = 0.0f;
    Rgba color;

    bool operator==(const Shadow&) const = default;
};

// The look of the toolkit's own widgets, one complete set per theme.
struct Visuals {
    bool dark_mode = true;
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;
    WidgetVisuals open;
    Rgba selection_fill;
    Stroke selection_stroke;
    Rgba hyperlink;
    Rgba faint_bg;
    Rgba extreme_bg;
    Rgba code_bg;
    Rgba warn_text;
    Rgba error_text;
    Rgba window_fill;
    Stroke window_border;
    float window_radius = 0.0f;
    Shadow window_shadow;
    float menu_radius = 0.0f;
    Shadow popup_shadow;
    Rgba panel_fill;
    Stroke text_cursor;
    float cursor_on_secs = 0.0f;
    float cursor_off_secs = 0.0f;
    bool cursor_preview = false;
    float resize_corner = 0.0f;
    float clip_margin = 0.0f;
    bool buttons_framed = true;
    bool collapsing_header_framed = false;
    bool indent_has_left_line = true;
    bool striped = false;
    bool slider_trailing_fill = false;
    bool round_slider_handle = true;
    bool spinners = true;
    bool forced_hover_cursor = false;
    bool highlight_topmost_window = true;

    bool operator==(const Visuals&) const = default;
};

Visuals theme_visuals(bool dark);

inline const ImVec2 kItemSpacing{6.0f, 4.0f};
inline const ImVec2 kButtonPadding{10.0f, 5.0f};

// Installs the visuals of the theme and the spacing in `style`, replacing every colour and
// metric that an earlier call set, so switching back and forth lands on identical values.
void apply_theme(ImGuiStyle& style, bool dark);
// The visuals apply_theme installed last (dark before the first call); the program's own
// widgets draw their states from it.
const Visuals& current_visuals();

// Scales a premultiplied colour in linear light, alpha included: a translucent tint of the
// same hue. The result is premultiplied.
Rgba fade_color(Rgba color, float factor);

// The colour of a service; by its identifier, case-insensitive, grey for anything else.
Rgba source_color(ApiSource source);
Rgba source_color(std::string_view id);

// ImGui blends straight alpha. A premultiplied tint whose channels exceed its alpha adds light;
// it becomes the straight colour that gives the same result over black and over white.
ImU32 to_u32(Rgba color);
ImVec4 to_vec4(Rgba color);

}  // namespace glintridge
