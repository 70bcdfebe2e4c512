#pragma once

#include <string_view>

#include <imgui.h>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace glintridge {

// Layout helpers the settings, history and help pages share.

// Sets the content region to `width` from the cursor for as long as it lives: cards and fields
// that ask for the available width get this one.
class WidthLimit {
  public:
    explicit WidthLimit(float width);
    ~WidthLimit();
    WidthLimit(const WidthLimit&) = delete;
    WidthLimit& operator=(const WidthLimit&) = delete;

  private:
    float saved_work_max_x_;
    float saved_content_max_x_;
};

// A label wrapped at `wrap_width`, and the size it takes.
ImVec2 wrapped_text_size(std::string_view text, float size, float wrap_width, bool bold = false);
void wrapped_label(std::string_view text, float size, Rgba color, float wrap_width,
                   bool bold = false);

// The page's save button: "저장" in on_accent on an accent fill.
ButtonStyle save_button_style(const Palette& p);

// A label that behaves like a hyperlink: hand cursor and underline on hover; true when clicked.
bool link_label(std::string_view text, float size, Rgba color);

// A hover text for the last item that also shows while the item is disabled.
void hover_text_even_if_disabled(std::string_view text);

}  // namespace glintridge
