#include "support/icon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace glintridge {

namespace {

// Geometry in the 64-pixel icon's coordinates; distances are taken from the integer pixel
// indices, so the centre sits on pixel (32, 32) rather than between pixels.
constexpr double kCentre = 32.0;
constexpr double kDiscRadius = 28.16;
constexpr double kRimRadius = 30.16;
constexpr double kHighlightRadius = 11.264;

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

std::uint8_t lighten(double k, double target, std::uint8_t old) {
    return channel(k * target + (1.0 - k) * old);
}

// The icon's colour at a point: the disc shades from amber to a darker edge, a fixed rim ring
// lies around it, and a light highlight is blended over the disc's middle. Each step truncates
// its channels, as the window icon's exact pixel values depend on it.
Rgba icon_colour(double x, double y) {
    const double d = std::hypot(x - kCentre, y - kCentre);
    Rgba p;
    if (d <= kDiscRadius) {
        const double t = d / kDiscRadius;
        p = {channel(t * -65.0 + 255.0), channel(t * -64.0 + 184.0), channel(t * -31.0 + 46.0),
             255};
    } else if (d <= kRimRadius) {
        return {150, 100, 15, 220};
    } else {
        return {};
    }
    if (d < kHighlightRadius) {
        const double k = std::min((d / -kHighlightRadius + 1.0) * 0.4, 1.0);
        p = {lighten(k, 255.0, p.r), lighten(k, 240.0, p.g), lighten(k, 120.0, p.b), p.a};
    }
    return p;
}

void store(std::uint8_t* pixels, int size, int x, int y, Rgba p) {
    std::uint8_t* out = pixels + (static_cast<std::size_t>(y) * size + x) * 4;
    out[0] = p.r;
    out[1] = p.g;
    out[2] = p.b;
    out[3] = p.a;
}

}  // namespace

WindowIcon build_window_icon() {
    WindowIcon icon{};
    for (int y = 0; y < kWindowIconSize; ++y) {
        for (int x = 0; x < kWindowIconSize; ++x) {
            store(icon.data(), kWindowIconSize, x, y, icon_colour(x, y));
        }
    }
    return icon;
}

std::vector<std::uint8_t> draw_icon(int size) {
    if (size <= 0) {
        return {};
    }
    // Each output pixel averages n x n points of the 64-pixel geometry, so small sizes get soft
    // edges instead of a broken rim. Point (i, j) of pixel (x, y) maps to
    // (x + (i + 0.5) / n) * 64 / size - 0.5, which at size 64 (n = 1) is the window icon's pixel.
    const int n = std::max(1, (kWindowIconSize + size - 1) / size);
    const double scale = static_cast<double>(kWindowIconSize) / size;
    const int count = n * n;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Colours are averaged weighted by alpha: the image has straight alpha.
            long r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    const Rgba p = icon_colour((x + (i + 0.5) / n) * scale - 0.5,
                                               (y + (j + 0.5) / n) * scale - 0.5);
                    r += long{p.r} * p.a;
                    g += long{p.g} * p.a;
                    b += long{p.b} * p.a;
                    a += p.a;
                }
            }
            if (a == 0) {
                continue;
            }
            const auto mean = [a](long sum) {
                return static_cast<std::uint8_t>((sum + a / 2) / a);
            };
            store(pixels.data(), size, x, y,
                  {mean(r), mean(g), mean(b), static_cast<std::uint8_t>((a + count / 2) / count)});
        }
    }
    return pixels;
}

}  // namespace glintridge
