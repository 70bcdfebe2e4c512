// The real program in a real window on a private virtual X server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "x11_session.h"

namespace glintridge::window_testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kExecutable = GLINTRIDGE_EXECUTABLE;
const fs::path kScreenshots = GLINTRIDGE_SCREENSHOT_DIR;

constexpr Rgb kRailFillDark{17, 19, 24};
constexpr Rgb kPageBgDark{15, 17, 21};

// The first frame is on screen: the rail and the page background in their places, and text
// and emoji (many distinct colours from their anti-aliased edges) drawn.
bool first_frame_drawn(const Image& image) {
    return image.width >= 860 && image.height >= 600 && image.at(20, 450) == kRailFillDark &&
           image.at(600, 500) == kPageBgDark && image.distinct_colors() >= 40;
}

TEST(RealWindow, OpensDrawsKeepsItsMinimumSizeAndClosesCleanly) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    ProgramRun program(kExecutable, display.name());
    ASSERT_TRUE(program.started());

    const auto window = wait_for_window(display.x(), "GlintRidge", 30s);
    ASSERT_TRUE(window.has_value()) << "no window appeared; stderr:\n" << program.stderr_text();
    EXPECT_EQ(window_title(display.x(), *window), "GlintRidge v2.3.0");
    EXPECT_EQ(window_size(display.x(), *window), std::make_pair(1080, 780));
    // The class the desktop entry's StartupWMClass names.
    EXPECT_EQ(window_class(display.x(), *window), "glintridge");

    bool drawn = false;
    const auto first = wait_for_image(display.x(), *window, 30s, first_frame_drawn, &drawn);
    ASSERT_TRUE(first.has_value());
    first->save_png(kScreenshots / "window_test_first_frame.png");
    EXPECT_TRUE(drawn) << "the first frame did not show; see window_test_first_frame.png";
    // The rail's separator fills the rail's last pixel column, in the non-interactive border
    // grey, between the rail and the page.
    EXPECT_TRUE(first->at(72, 450) == kRailFillDark) << "see window_test_first_frame.png";
    EXPECT_TRUE(first->at(73, 450) == (Rgb{60, 60, 60})) << "see window_test_first_frame.png";
    EXPECT_TRUE(first->at(74, 450) == kPageBgDark) << "see window_test_first_frame.png";

    // Larger sizes are taken as asked; smaller ones end at the minimum.
    const struct {
        int width, height;
        std::pair<int, int> expected;
    } sizes[] = {
        {1200, 850, {1200, 850}},
        {500, 400, {860, 600}},
        {700, 700, {860, 700}},
        {900, 300, {900, 600}},
        {860, 600, {860, 600}},
    };
    for (const auto& row : sizes) {
        request_size(display.x(), *window, row.width, row.height);
        bool settled = false;
        const auto image =
            wait_for_image(display.x(), *window, 10s,
                           [&](const Image& i) {
                               return std::make_pair(i.width, i.height) == row.expected &&
                                      i.at(20, i.height - 150) == kRailFillDark;
                           },
                           &settled);
        EXPECT_TRUE(settled) << "asked for " << row.width << "x" << row.height << ", window is "
                             << window_size(display.x(), *window).first << "x"
                             << window_size(display.x(), *window).second;
    }
    if (auto image = grab(display.x(), *window)) {
        image->save_png(kScreenshots / "window_test_minimum_size.png");
    }

    request_close(display.x(), *window);
    const auto status = program.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after its window was closed";
    EXPECT_EQ(*status, 0) << program.stderr_text();
}

TEST(RealWindow, OpensWithTheDefaultFontWhenNoSystemFontCanBeFound) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    // fontconfig with a configuration that names no font folder finds nothing.
    const fs::path empty_config = fs::path(::testing::TempDir()) / "glintridge-no-fonts.conf";
    std::ofstream(empty_config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    ProgramRun program(kExecutable, display.name(), {},
                       {"FONTCONFIG_FILE=" + empty_config.string()});
    ASSERT_TRUE(program.started());
    const auto window = wait_for_window(display.x(), "GlintRidge", 30s);
    ASSERT_TRUE(window.has_value()) << program.stderr_text();
    bool drawn = false;
    const auto image = wait_for_image(display.x(), *window, 30s, first_frame_drawn, &drawn);
    ASSERT_TRUE(image.has_value());
    image->save_png(kScreenshots / "window_test_no_fonts.png");
    EXPECT_TRUE(drawn) << "see window_test_no_fonts.png";
    request_close(display.x(), *window);
    EXPECT_EQ(program.wait_exit(15s), std::optional<int>(0)) << program.stderr_text();
    fs::remove(empty_config);
}

TEST(RealWindow, StartFailureIsReportedOnStandardErrorWithStatusOne) {
    // A display that does not exist: the window cannot be created.
    ProgramRun program(kExecutable, ":4095");
    ASSERT_TRUE(program.started());
    const auto status = program.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    // The system's libraries may have complained before; the program's own line comes last.
    std::string text = program.stderr_text();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    const std::string last = text.substr(text.rfind('\n') + 1);
    EXPECT_EQ(last.rfind("Error: ", 0), 0u) << program.stderr_text();
}

}  // namespace
}  // namespace glintridge::window_testing
