// The Windows program, GlintRidge.exe, in a real window under Wine on a private virtual X server.
// Built with the Linux build (Xlib drives the display) and run by the Windows build's tests,
// which name what to run in the environment: GLINTRIDGE_WINDOWS_EXE (the program),
// WINEPREFIX (a prefix of its own, made when missing) and GLINTRIDGE_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "x11_session.h"

namespace glintridge::window_testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kNanumGothic = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

constexpr Rgb kRailFillDark{17, 19, 24};
constexpr Rgb kPageBgDark{15, 17, 21};

fs::path from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

// The first frame is on screen: the rail and the page background in their places, and text
// (many distinct colours from its anti-aliased edges) drawn. `scale`: the monitor's, 1 at 100 %.
bool first_frame_drawn_at(const Image& image, double scale) {
    auto at = [&](int x, int y) {
        return image.at(static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    return image.width >= 860 * scale && image.height >= 600 * scale && at(20, 450) == kRailFillDark &&
           at(600, 500) == kPageBgDark && image.distinct_colors() >= 40;
}
bool first_frame_drawn(const Image& image) { return first_frame_drawn_at(image, 1); }

bool is_ink(Rgb p) {
    return std::abs(p.r - kPageBgDark.r) + std::abs(p.g - kPageBgDark.g) +
               std::abs(p.b - kPageBgDark.b) > 60;
}

// The page title's box (top left of the page) at the monitor's `scale`.
struct TitleInk {
    int pixels = 0;  // not page background
    int width = 0;   // from the first column with ink to the last
};
TitleInk title_ink(const Image& image, double scale = 1) {
    TitleInk ink;
    int first = -1;
    int last = -1;
    for (int y = static_cast<int>(5 * scale); y < static_cast<int>(35 * scale); ++y) {
        for (int x = static_cast<int>(80 * scale); x < static_cast<int>(400 * scale); ++x) {
            if (is_ink(image.at(x, y))) {
                ++ink.pixels;
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    ink.width = first < 0 ? 0 : last - first + 1;
    return ink;
}

// Wine draws an OpenGL window's client area into a child of the top-level X window; that child
// has the size Windows gives the client area, also when the X window itself is sized past the
// program's limits (no window manager runs to apply them).
std::pair<int, int> client_size(Display* x, Window w) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::pair<int, int> size = window_size(x, w);
    if (XQueryTree(x, w, &root, &parent, &children, &count)) {
        if (count == 1) {
            size = window_size(x, children[0]);
        }
        XFree(children);
    }
    return size;
}

class WineWindow : public ::testing::Test {
protected:
    // Wine's desktop process keeps the display of the program that started it for as long as
    // the prefix's server runs, so the server is started here, on this suite's display, and
    // ended with the suite.
    static void SetUpTestSuite() {
        display_ = new VirtualDisplay(2000, 1400);  // room for the window at 150 %
        with_font_title_ink_.reset();
        if (display_->ok()) {
            wine_command("wineboot --init");
        }
    }
    static void TearDownTestSuite() {
        wine_command("wineserver -k");
        delete display_;
        display_ = nullptr;
    }

    // A left click at (`px`, `py`) inside `w`, pressed and released with a pause so that no
    // frame misses it.
    static void click(Window w, int px, int py) {
        const std::string line = "env DISPLAY=" + display_->name() + " xdotool mousemove --window " +
                                 std::to_string(w) + " " + std::to_string(px) + " " +
                                 std::to_string(py) + " sleep 0.2 mousedown 1 sleep 0.2 mouseup 1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
    }

    static void wine_command(const std::string& command) {
        const std::string line = "env DISPLAY=" + display_->name() +
                                 " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= " + command +
                                 " </dev/null >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) {
            std::printf("%s did not succeed\n", command.c_str());
        }
    }

    void SetUp() override {
        ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
        ASSERT_TRUE(fs::is_regular_file(exe_)) << "GLINTRIDGE_WINDOWS_EXE names no file";
        ASSERT_TRUE(fs::is_directory(fonts_)) << "WINEPREFIX has no Windows font folder";
    }

    // The program under Wine in a folder of its own, with `files` beside it.
    std::unique_ptr<ProgramRun> start(
        const std::vector<std::pair<std::string, std::string>>& files = {}) const {
        return std::make_unique<ProgramRun>(
            exe_, display_->name(), files,
            std::vector<std::string>{"WINEPREFIX=" + prefix_.string(), "WINEDEBUG=-all",
                                     "WINEDLLOVERRIDES=mscoree,mshtml="},
            std::vector<std::string>{"wine"});
    }

    static VirtualDisplay* display_;
    static std::optional<TitleInk> with_font_title_ink_;
    const fs::path exe_ = from_environment("GLINTRIDGE_WINDOWS_EXE");
    const fs::path prefix_ = from_environment("WINEPREFIX");
    const fs::path fonts_ = prefix_ / "drive_c" / "windows" / "Fonts";
    const fs::path shots_ = from_environment("GLINTRIDGE_SCREENSHOT_DIR");
};

VirtualDisplay* WineWindow::display_ = nullptr;
std::optional<TitleInk> WineWindow::with_font_title_ink_;

TEST_F(WineWindow, OpensDrawsHangulKeepsItsMinimumSizeAndClosesCleanly) {
    std::error_code error;
    fs::copy_file(kNanumGothic, fonts_ / "NanumGothic.ttf", fs::copy_options::overwrite_existing,
                  error);
    ASSERT_FALSE(error) << error.message();
    Display* x = display_->x();
    const auto program = start();
    ASSERT_TRUE(program->started());

    const auto window = wait_for_window(x, "GlintRidge", 60s);
    ASSERT_TRUE(window.has_value()) << "no window appeared; stderr:\n" << program->stderr_text();
    EXPECT_EQ(window_title(x, *window), "GlintRidge v2.3.0");
    EXPECT_EQ(client_size(x, *window), std::make_pair(1080, 780));

    bool drawn = false;
    const auto first = wait_for_image(x, *window, 60s, first_frame_drawn, &drawn);
    const auto first_frame_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - program->start_time());
    ASSERT_TRUE(first.has_value());
    first->save_png(shots_ / "wine_window_first_frame.png");
    ASSERT_TRUE(drawn) << "the first frame did not show; see wine_window_first_frame.png";
    std::printf("start to first frame under Wine: %lld ms\n",
                static_cast<long long>(first_frame_ms.count()));
    // Hangul glyphs are dense: the title in NanumGothic has far more ink than the same title
    // drawn as question marks by the fallback font (compared in the next test).
    with_font_title_ink_ = title_ink(*first);
    EXPECT_GT(with_font_title_ink_->pixels, 500) << "see wine_window_first_frame.png";

    // Larger sizes are taken as asked; smaller ones end at the minimum.
    const struct {
        int width, height;
        std::pair<int, int> expected;
    } sizes[] = {
        {1200, 850, {1200, 850}},
        {500, 400, {860, 600}},
        {700, 700, {860, 700}},
        {900, 300, {900, 600}},
        {1080, 780, {1080, 780}},
    };
    for (const auto& row : sizes) {
        request_size(x, *window, row.width, row.height);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (client_size(x, *window) != row.expected &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(client_size(x, *window), row.expected)
            << "asked for " << row.width << "x" << row.height;
    }

    request_close(x, *window);
    const auto status = program->wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after its window was closed";
    EXPECT_EQ(*status, 0) << program->stderr_text();
    // A copy in a writable folder keeps its files beside itself.
    EXPECT_TRUE(fs::is_regular_file(program->folder() / "config.json"));
}

TEST_F(WineWindow, FolderButtonOpensTheSystemFolderDialog) {
    Display* x = display_->x();
    const auto program = start();
    ASSERT_TRUE(program->started());
    const auto window = wait_for_window(x, "GlintRidge", 60s);
    ASSERT_TRUE(window.has_value()) << program->stderr_text();
    bool drawn = false;
    wait_for_image(x, *window, 60s, first_frame_drawn, &drawn);
    ASSERT_TRUE(drawn);

    // The folder card's change button, at the right end of the card.
    click(*window, 990, 383);
    const auto dialog = wait_for_window(x, "", 30s, *window);
    ASSERT_TRUE(dialog.has_value()) << "no dialog appeared";
    std::printf("folder dialog: %s\n", window_title(x, *dialog).c_str());
    if (const auto screen = grab(x, DefaultRootWindow(x))) {
        screen->save_png(shots_ / "wine_window_folder_dialog.png");
    }
    // Closing the dialog cancels it; the window carries on and closes as usual.
    request_close(x, *dialog);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (wait_for_window(x, "", 0ms, *window) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    request_close(x, *window);
    EXPECT_EQ(program->wait_exit(30s), std::optional<int>(0)) << program->stderr_text();
}

TEST_F(WineWindow, OpensWithoutAnyKoreanFont) {
    std::error_code error;
    fs::remove(fonts_ / "NanumGothic.ttf", error);
    ASSERT_FALSE(fs::exists(fonts_ / "NanumGothic.ttf"));
    Display* x = display_->x();
    const auto program = start();
    ASSERT_TRUE(program->started());
    const auto window = wait_for_window(x, "GlintRidge", 60s);
    ASSERT_TRUE(window.has_value()) << program->stderr_text();
    bool drawn = false;
    const auto image = wait_for_image(x, *window, 60s, first_frame_drawn, &drawn);
    ASSERT_TRUE(image.has_value());
    image->save_png(shots_ / "wine_window_no_korean_font.png");
    EXPECT_TRUE(drawn) << "see wine_window_no_korean_font.png";
    if (with_font_title_ink_) {
        EXPECT_GT(with_font_title_ink_->pixels * 2, title_ink(*image).pixels * 3)
            << "the title looks the same with and without a Korean font; see "
               "wine_window_first_frame.png and wine_window_no_korean_font.png";
    }
    request_close(x, *window);
    EXPECT_EQ(program->wait_exit(30s), std::optional<int>(0)) << program->stderr_text();
    // The page says why in ASCII (see the screenshot); error.log has it once.
    std::string log;
    if (std::FILE* file = std::fopen((program->folder() / "error.log").c_str(), "rb")) {
        char buffer[4096];
        log.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
        std::fclose(file);
    }
    const std::string line =
        "[시스템] No Korean font found: install Malgun Gothic or Nanum Gothic\n";
    EXPECT_EQ(log.size(), std::string("00:00:00 ").size() + line.size()) << log;
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_F(WineWindow, DrawsAtTheMonitorScale) {
    // 150 %: the system's LogPixels of 144, read by programs that start after the prefix's
    // server does.
    const std::string desktop = "'HKCU\\Control Panel\\Desktop'";
    wine_command("wine reg add " + desktop + " /v LogPixels /t REG_DWORD /d 144 /f");
    wine_command("wineserver -k");
    std::error_code error;
    fs::copy_file(kNanumGothic, fonts_ / "NanumGothic.ttf", fs::copy_options::overwrite_existing,
                  error);
    Display* x = display_->x();
    const auto program = start();
    ASSERT_TRUE(program->started());
    const auto window = wait_for_window(x, "GlintRidge", 60s);
    ASSERT_TRUE(window.has_value()) << program->stderr_text();
    // Sizes are logical: 1080 x 780 at 100 % is 1620 x 1170 screen pixels at 150 %.
    EXPECT_EQ(client_size(x, *window), std::make_pair(1620, 1170));
    bool drawn = false;
    const auto image = wait_for_image(
        x, *window, 60s, [](const Image& i) { return first_frame_drawn_at(i, 1.5); }, &drawn);
    ASSERT_TRUE(image.has_value());
    image->save_png(shots_ / "wine_window_150_percent.png");
    EXPECT_TRUE(drawn) << "see wine_window_150_percent.png";
    // The title is 1.5 times as wide as at 100 %, give or take the pixel that hinting and the
    // synthetic bold add per glyph at either size.
    if (with_font_title_ink_) {
        const double ratio = static_cast<double>(title_ink(*image, 1.5).width) /
                             std::max(1, with_font_title_ink_->width);
        EXPECT_NEAR(ratio, 1.5, 0.1) << "see wine_window_150_percent.png";
    }
    request_close(x, *window);
    EXPECT_EQ(program->wait_exit(30s), std::optional<int>(0)) << program->stderr_text();
    wine_command("wine reg delete " + desktop + " /v LogPixels /f");
    wine_command("wineserver -k");
}

TEST_F(WineWindow, EveryPageInBothThemes) {
    std::error_code error;
    fs::copy_file(kNanumGothic, fonts_ / "NanumGothic.ttf", fs::copy_options::overwrite_existing,
                  error);
    Display* x = display_->x();
    // The rail's entries, top to bottom.
    const struct {
        const char* name;
        int y;
    } pages[] = {{"history", 197}, {"settings", 252}, {"help", 308}, {"download", 140}};
    for (const bool dark : {true, false}) {
        const std::string theme = dark ? "dark" : "light";
        // Every setting, as the program writes them (a file that lacks one is set aside).
        const std::string config =
            std::string(R"({"api_keys": {"pixabay": "", "pexels": "", "unsplash": ""},)"
                        R"( "settings": {"download_path": "C:\\GlintRidge", "max_per_keyword": 100,)"
                        R"( "create_subfolder": true,)"
                        R"( "auto_translate": true, "image_type": "photo", "orientation": "all",)"
                        R"( "min_width": 0, "min_height": 0, "concurrent_downloads": 5,)"
                        R"( "open_folder_on_complete": true, "notify_on_complete": true,)"
                        R"( "dark_mode": )") +
            (dark ? "true" : "false") + "}}";
        const auto program = start({{"config.json", config}});
        ASSERT_TRUE(program->started());
        const auto window = wait_for_window(x, "GlintRidge", 60s);
        ASSERT_TRUE(window.has_value()) << program->stderr_text();
        bool drawn = false;
        auto last = wait_for_image(
            x, *window, 60s, [](const Image& i) { return i.distinct_colors() >= 40; }, &drawn);
        ASSERT_TRUE(drawn) << theme;
        // The theme reaches the page: dark or light background in the page's corner.
        const Rgb corner = last->at(1000, 700);
        EXPECT_EQ(corner.r + corner.g + corner.b < 3 * 128, dark) << theme;
        for (const auto& page : pages) {
            click(*window, 37, page.y);
            bool changed = false;
            const Image before = *last;
            last = wait_for_image(
                x, *window, 15s,
                [&](const Image& i) {
                    return i.pixels != before.pixels && i.distinct_colors() >= 40;
                },
                &changed);
            ASSERT_TRUE(last.has_value());
            // A page may settle a frame after the click shows: the shot is taken once it holds.
            std::this_thread::sleep_for(300ms);
            if (auto settled = grab(x, *window)) {
                last = std::move(settled);
            }
            const std::string shot = "wine_window_" + std::string(page.name) + "_" + theme + ".png";
            last->save_png(shots_ / shot);
            EXPECT_TRUE(changed) << "the " << page.name << " page did not show; see " << shot;
        }
        request_close(x, *window);
        EXPECT_EQ(program->wait_exit(30s), std::optional<int>(0)) << program->stderr_text();
    }
}

}  // namespace
}  // namespace glintridge::window_testing
