#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "api/per_source.h"
#include "ui/theme.h"

namespace glintridge {

// The five colours of the current theme the help page draws with.
struct HelpColors {
    Rgba text_primary;
    Rgba text_secondary;
    Rgba text_tertiary;
    Rgba card_fill;
    Rgba card_border;
};

// Who makes the program, as the program-information card names it. All in this one place.
struct MakerInfo {
    std::string_view name;
    std::string_view web;
    std::string_view email;
    std::string_view rights;
};
inline constexpr MakerInfo kMaker{
    "GlintRidge 팀",
    "https://glintridge.example.com",
    "help@glintridge.example.com",
    "© 2025 GlintRidge. All rights reserved.",
};

// The key guide's step text of a service.
std::string key_guide_steps(ApiSource source);

// The program-information card's lines and the targets of its two links.
std::string program_title();  // "GlintRidge v2.3.0"
std::string credit_line();    // "개발: ..."
std::string mail_target();    // "mailto:..."

// The help page inside its scroll area. Nothing on it depends on settings, keys or history;
// only the colours follow the theme.
void draw_help_page(const HelpColors& colors);

}  // namespace glintridge
