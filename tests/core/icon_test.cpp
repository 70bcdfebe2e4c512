/*
 * Pins the drawn icon as raw RGBA bytes, four to a pixel, row after row. The 64-pixel icon is
 * checked exactly, by sample colours and by counting its three alpha levels, and draw_icon(64)
 * must match it byte for byte. Other sizes have softened edges, so they are compared with it only
 * through the alpha-weighted share of the square, plus checks on the centre, corners and middle
 * row.
 */
#include "support/icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <utility>

namespace glintridge {
namespace {

using Pixel = std::array<int, 4>;

// Nothing checks the bounds, so x and y must lie in 0 to size - 1. With size 64, pixel (43, 32)
// starts at byte (32 * 64 + 43) * 4 = 8364.
Pixel pixel_at(const std::uint8_t* pixels, int size, int x, int y) {
    const std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * size + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, SamplePixels) {
    const WindowIcon icon = build_window_icon();
    const struct {
        int x, y;
        Pixel rgba;
    } cases[] = {
        {32, 32, {255, 206, 75, 255}},                                 // centre, full highlight
        {33, 32, {253, 202, 71, 255}}, {43, 32, {229, 159, 33, 255}},  // last highlighted column
        {44, 32, {227, 156, 32, 255}}, {32, 4, {190, 120, 15, 255}},   // disc edge
        {32, 3, {150, 100, 15, 220}},                                  // rim
        {32, 2, {150, 100, 15, 220}},  {12, 12, {150, 100, 15, 220}}, {32, 1, {0, 0, 0, 0}},
        {0, 0, {0, 0, 0, 0}},          {63, 63, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixel_at(icon.data(), kWindowIconSize, c.x, c.y), c.rgba) << c.x << "," << c.y;
    }
}

TEST(WindowIcon, PixelCounts) {
    const WindowIcon icon = build_window_icon();
    ASSERT_EQ(icon.size(), 16384u);
    int disc = 0;
    int rim = 0;
    int clear = 0;
    for (std::size_t i = 0; i < icon.size(); i += 4) {
        switch (icon[i + 3]) {
            case 255:
                ++disc;
                break;
            case 220:
                ++rim;
                break;
            case 0:
                ++clear;
                // The OR is zero only if red, green and blue are all zero, so no colour may hide
                // under a transparent pixel.
                EXPECT_EQ(icon[i] | icon[i + 1] | icon[i + 2], 0) << "pixel " << i / 4;
                break;
            default:
                ADD_FAILURE() << "alpha " << int(icon[i + 3]) << " at pixel " << i / 4;
        }
    }
    // The three counts add up to 64 * 64 = 4096, so a pixel that changes class moves two of them.
    EXPECT_EQ(disc, 2477);
    EXPECT_EQ(rim, 392);
    EXPECT_EQ(clear, 1227);
}

TEST(DrawIcon, SixtyFourIsTheWindowIcon) {
    const WindowIcon icon = build_window_icon();
    const auto drawn = draw_icon(64);
    // The three-iterator std::equal below reads as many bytes from icon as drawn holds, so the
    // sizes must agree first.
    ASSERT_EQ(drawn.size(), icon.size());
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), icon.begin()));
}

// Share of the square the icon covers, weighting each pixel by its alpha.
double coverage(const std::uint8_t* pixels, int size) {
    double sum = 0;
    for (int i = 0; i < size * size; ++i) {
        sum += pixels[i * 4 + 3];
    }
    // For the 64-pixel icon this is (2477 * 255 + 392 * 220) / (255 * 4096), about 0.687.
    return sum / (255.0 * size * size);
}

TEST(DrawIcon, OtherSizesKeepTheShape) {
    const double reference = coverage(build_window_icon().data(), kWindowIconSize);
    for (const int size : {16, 32, 48, 256}) {
        const auto pixels = draw_icon(size);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size) * size * 4);
        EXPECT_NEAR(coverage(pixels.data(), size), reference, 0.02) << size;
        const Pixel centre = pixel_at(pixels.data(), size, size / 2, size / 2);
        EXPECT_EQ(centre[3], 255) << size;
        EXPECT_GE(centre[0], 250) << size;  // the light highlight
        for (const auto [x, y] :
             {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
            EXPECT_EQ(pixel_at(pixels.data(), size, x, y), (Pixel{0, 0, 0, 0})) << size;
        }
        // Outward along the middle row: disc, rim, then the soft edge.
        int last_alpha = 255;
        for (int x = size / 2; x >= 0; --x) {
            const int alpha = pixel_at(pixels.data(), size, x, size / 2)[3];
            EXPECT_LE(alpha, last_alpha) << size << " x=" << x;
            last_alpha = alpha;
        }
        // The walk ends at x = 0, so the left edge must already be fainter than the rim's alpha of
        // 220.
        EXPECT_LT(last_alpha, 220) << size;
    }
    EXPECT_TRUE(draw_icon(0).empty());
    EXPECT_TRUE(draw_icon(-3).empty());
}

}  // namespace
}  // namespace glintridge
