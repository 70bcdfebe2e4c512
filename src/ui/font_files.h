#pragma once

#include <filesystem>

namespace glintridge {

// The system font files the window draws with; an empty path means none was found.
struct FontFiles {
    std::filesystem::path regular;  // covers Hangul
    std::filesystem::path bold;     // the bold face of `regular`; empty: embolden `regular`
    std::filesystem::path symbols;  // marks like ✓ and ✗ that the Hangul font lacks
    std::filesystem::path emoji;    // colour emoji
};

FontFiles find_font_files();

}  // namespace glintridge
