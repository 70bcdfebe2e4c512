/*
 * Carries values between the stored configuration and the page's editable form. Numbers become
 * text on the way in, and write_panel_settings parses them on the way back, so unreadable text is
 * stored as 0.
 */
#include "pages/download_form.h"

#include "pages/search_options_card.h"

namespace glintridge {

DownloadForm download_form_from(const Config& config) {
    DownloadForm form;
    for (const ApiSource source : kAllSources) {
        form.use_source[source] = !config.api_keys[source].empty();
    }
    form.min_width_text = std::to_string(config.settings.min_width);
    form.min_height_text = std::to_string(config.settings.min_height);
    return form;
}

std::uint32_t parse_resolution(std::string_view text) {
    // Only one plus is dropped: "+800" gives 800, while "++800" stops at the second plus and gives
    // 0.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing however long the text
        // is; "4294967296" is turned down at its last digit.
        if (value > UINT32_MAX) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(value);
}

void write_panel_settings(const DownloadForm& form, Settings& settings) {
    settings.min_width = parse_resolution(form.min_width_text);
    settings.min_height = parse_resolution(form.min_height_text);
    settings.image_type = image_type_value(form.image_type_index);
    settings.orientation = orientation_value(form.orientation_index);
}

}  // namespace glintridge
