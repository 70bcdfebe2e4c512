/*
 * Draws the card that shows the save folder and lets the user open or replace it. The path text is
 * cut to the room left beside the title and the two buttons, while opening uses the full path. A
 * pick in the folder dialog changes the config in memory first and is then written to disk.
 */
#include "pages/folder_card.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "support/shell.h"
#include "support/utf8.h"
#include "ui/row_layout.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

constexpr char kTitle[] = "📁 저장 위치";

ButtonStyle open_style() {
    ButtonStyle style;
    style.text_size = 10;
    style.radius = 4;
    return style;
}

ButtonStyle change_style(const Palette& p) {
    ButtonStyle style;
    style.text_size = 10;
    style.text = p.accent;
    style.border = Stroke{1, fade_color(p.accent, 0.3f)};
    style.radius = 4;
    return style;
}

}  // namespace

// With 430 pixels the result is (430 - 130) / 6 = 50 bytes. At 220 pixels or less, even below
// zero, the floor of 15 applies, so the cast never gets a negative number.
std::size_t path_byte_limit(float available) {
    const double fit = std::max((static_cast<double>(available) - 130.0) / 6.0, 15.0);
    return static_cast<std::size_t>(std::floor(fit));
}

std::string shorten_path(std::string_view path, std::size_t limit) {
    if (path.size() <= limit) {
        return std::string(path);
    }
    // The subtraction cannot wrap, because paths within the limit have already returned. A 20-byte
    // path with limit 15 is cut at byte 5, or later if byte 5 lies inside a character.
    return "..." + std::string(path.substr(ceil_char_boundary(path, path.size() - limit)));
}

void apply_picked_folder(Config& config, const std::filesystem::path& data_folder,
                         const std::optional<std::string>& folder) {
    if (!folder) {
        return;
    }
    config.settings.download_path = *folder;
    save_config(config, config_path(data_folder));
}

void draw_folder_card(Config& config, const std::filesystem::path& data_folder) {
    const bool dark = config.settings.dark_mode;
    const Palette& p = palette(dark);
    const std::string& path = config.settings.download_path;
    begin_card(standard_card(dark));

    const ButtonStyle open = open_style();
    const ButtonStyle change = change_style(p);
    const ImVec2 open_size = button_size("열기", open);
    const ImVec2 change_size = button_size("변경", change);
    const ImVec2 title_size = text_extent(kTitle, 12, true);
    RowLayout row(std::max({title_size.y, open_size.y, change_size.y}));
    row.place(title_size, 0);
    label(kTitle, 12, p.text_primary, true);

    const float gap = row_gap(6);
    const std::string shown = shorten_path(path, path_byte_limit(row.remaining(gap)));
    row.place(text_extent(shown, 10), gap);
    label(shown, 10, p.text_secondary);

    row.place_right(open_size, 0);
    if (button("열기", open)) {
        open_in_shell(path);
    }
    row.place_right(change_size, row_gap());
    if (button("변경", change)) {
        apply_picked_folder(config, data_folder, pick_folder(path));
    }
    row.end();
    end_card();
}

}  // namespace glintridge
