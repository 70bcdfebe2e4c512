#include "support/icon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace glintridge {

namespace {

// Geometry of the 64-pixel icon; other sizes scale it by size / 64.
constexpr double kCentre = 32.0;
constexpr double kDiscRadius = 28.16;
constexpr double kRimRadius = 30.16;
constexpr double kHighlightRadius = 11.264;

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

// Distance is taken from the integer pixel indices, not from pixel centres.
double distance(int x, int y, double centre) {
    const double dx = x - centre;
    const double dy = y - centre;
    return std::sqrt(dx * dx + dy * dy);
}

void draw_into(std::uint8_t* pixels, int size) {
    const double scale = size / static_cast<double>(kWindowIconSize);
    const double centre = kCentre * scale;
    const double disc = kDiscRadius * scale;
    const double rim = kRimRadius * scale;
    const double highlight = kHighlightRadius * scale;

    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * size + x) * 4;
            const double d = distance(x, y, centre);
            if (d <= disc) {
                const double t = d / disc;
                p[0] = channel(t * -65.0 + 255.0);
                p[1] = channel(t * -64.0 + 184.0);
                p[2] = channel(t * -31.0 + 46.0);
                p[3] = 255;
            } else if (d <= rim) {
                p[0] = 150;
                p[1] = 100;
                p[2] = 15;
                p[3] = 220;
            }
        }
    }

    constexpr double kTarget[3] = {255.0, 240.0, 120.0};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * size + x) * 4;
            if (p[3] == 0) {
                continue;
            }
            const double d = distance(x, y, centre);
            if (d >= highlight) {
                continue;
            }
            const double k = std::min((d / -highlight + 1.0) * 0.4, 1.0);
            for (int c = 0; c < 3; ++c) {
                p[c] = channel(k * kTarget[c] + (1.0 - k) * p[c]);
            }
        }
    }
}

}  // namespace

WindowIcon build_window_icon() {
    WindowIcon icon{};
    draw_into(icon.data(), kWindowIconSize);
    return icon;
}

std::vector<std::uint8_t> draw_icon(int size) {
    if (size <= 0) {
        return {};
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
    draw_into(pixels.data(), size);
    return pixels;
}

}  // namespace glintridge
