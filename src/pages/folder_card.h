#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/config.h"

namespace glintridge {

// How many bytes of the folder path fit in `available` pixels of the row: the whole part of
// the larger of (available - 130) / 6 and 15.
std::size_t path_byte_limit(float available);

// The path itself when it is at most `limit` bytes long; otherwise "..." and its last `limit`
// bytes, moved forward to the next character boundary so no UTF-8 character is cut.
std::string shorten_path(std::string_view path, std::size_t limit);

// The outcome of the folder dialog: a chosen folder becomes the download folder and is saved
// at once; a cancelled dialog changes nothing.
void apply_picked_folder(Config& config, const std::filesystem::path& data_folder,
                         const std::optional<std::string>& folder);

// Card 4 of the download page: the save folder with its open and change buttons.
void draw_folder_card(Config& config, const std::filesystem::path& data_folder);

}  // namespace glintridge
