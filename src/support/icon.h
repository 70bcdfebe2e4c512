#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace glintridge {

inline constexpr int kWindowIconSize = 64;

// Straight-alpha RGBA, row-major from the top row; pixel (x, y) starts at byte (y * size + x) * 4.
using WindowIcon =
    std::array<std::uint8_t, static_cast<std::size_t>(kWindowIconSize) * kWindowIconSize * 4>;

// The 64 x 64 window icon: an amber disc with a darker rim and a lighter centre.
WindowIcon build_window_icon();

// The same disc, rim and highlight scaled to a `size` x `size` square (size * size * 4 bytes);
// at size 64 it is exactly the window icon. Used for the program file's icon images.
std::vector<std::uint8_t> draw_icon(int size);

}  // namespace glintridge
