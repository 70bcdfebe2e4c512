#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/quota.h"
#include "pages/download_form.h"
#include "store/config.h"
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
unsigned active_source_count(const DownloadForm& form, const ApiKeys& keys);
std::string active_count_text(unsigned active);
Rgba active_count_color(unsigned active, const Palette& p);
// The "choose the APIs" hint: nothing active although some service has a key.
bool shows_source_hint(unsigned active, bool any_key);

// Card 1 of the download page: the service buttons, the active count, each service's request
// limit as far as its answers told it, and the hint. True when a service without key was
// clicked: the caller then shows the settings page's API-key tab.
bool draw_source_card(DownloadForm& form, const Config& config, const PerSource<Quota>& quotas);

}  // namespace glintridge
