#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "ui/theme.h"

namespace glintridge {

// How a service button looks for its toggle and key.
struct SourceChipLook {
    std::string text;
    Rgba text_color;
    std::optional<Rgba> fill;  // none: no fill
    Stroke border;
};
SourceChipLook source_chip_look(bool on, bool has_key, std::string_view name, Rgba color);

// Draws one service button. With a key, a click flips `on`; without one the click is returned
// (true) for the caller to send the user to the key settings.
bool source_chip(bool& on, std::string_view name, bool has_key, Rgba color);

// Services whose toggle is on and which have a key.
unsigned active_source_count(const AppState& state);
std::string active_count_text(unsigned active);
Rgba active_count_color(unsigned active, const Palette& p);
// The "choose the APIs" hint: nothing active although some service has a key.
bool shows_source_hint(unsigned active, bool any_key);

// A click on a service without key: the settings page, on its API-key tab.
void open_key_settings(AppState& state);

// Card 1 of the download page: the service buttons, the active count and the hint.
void draw_source_card(AppState& state);

}  // namespace glintridge
