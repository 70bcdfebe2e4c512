/*
 * Checks the layout export in three parts: the command line that names the file, the LayoutFile
 * that writes it, and the JSON text itself. The first two need no window; the file test works in a
 * folder of its own that it removes before and after. The LayoutText case draws frames in a
 * UiHarness and compares the parsed text with the recorded items and their rectangles.
 */
#include "app/layout_export.h"

#include <array>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "harness.h"

namespace glintridge {
namespace {

namespace fs = std::filesystem;
using testing::UiHarness;

// The file may follow as the next argument or after "=". A missing or empty name is refused, and
// so is an argument that merely starts like the option, such as --layout-filex; in the refused
// rows layout_file stays unset.
TEST(CommandLine, TakesTheLayoutFileAndHelpAndRefusesTheRest) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> layout_file;
        bool help;
        bool refused;
    } cases[] = {
        {{}, std::nullopt, false, false},
        {{"--layout-file", "/tmp/내 폴더/layout.json"}, "/tmp/내 폴더/layout.json", false, false},
        {{"--layout-file=out/layout.json"}, "out/layout.json", false, false},
        {{"--help"}, std::nullopt, true, false},
        {{"-h", "--layout-file", "x"}, "x", true, false},
        {{"--layout-file"}, std::nullopt, false, true},
        {{"--layout-file", ""}, std::nullopt, false, true},
        {{"--layout-file="}, std::nullopt, false, true},
        {{"--layout-filex"}, std::nullopt, false, true},
        {{"photo.jpg"}, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        // The first row has no arguments, so args[0] may be read only after the check for empty.
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(line.layout_file, c.layout_file) << shown;
        EXPECT_EQ(line.help, c.help) << shown;
        EXPECT_EQ(!line.error.empty(), c.refused) << shown;
    }
    EXPECT_NE(usage_text().find("--layout-file FILE"), std::string::npos);
}

std::string read_text(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk, and a file that cannot be opened reads as
    // empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LayoutFile, ReplacesTheFileOnlyWhenTheTextChangesAndRetriesAFailedWrite) {
    const fs::path folder = testing::data_file("layout");
    fs::remove_all(folder);
    const fs::path path = folder / "layout.json";
    LayoutFile file(path);

    file.write("{\"a\":1}");  // the folder is missing: nothing is written
    EXPECT_FALSE(fs::exists(path));
    fs::create_directories(folder);
    // The same text as in the failed write: it must not count as already written, or this call
    // would be skipped as unchanged.
    file.write("{\"a\":1}");
    EXPECT_EQ(read_text(path), "{\"a\":1}");

    fs::remove(path);
    // Unchanged is judged against the last text written, not against the disk, so a file deleted
    // meanwhile comes back only with a new text.
    file.write("{\"a\":1}");  // unchanged: not written again
    EXPECT_FALSE(fs::exists(path));
    file.write("{\"a\":2}");
    EXPECT_EQ(read_text(path), "{\"a\":2}");
    // Only the file itself is left in the folder: the temporary one was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(folder);
}

using Box = std::array<float, 4>;

// The order left, top, right, bottom is the one the exported arrays use, so the two can be
// compared directly.
Box corners(const ImRect& rect) {
    return {rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y};
}

class LayoutText : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(LayoutText, NamesTheShownWindowsAndEveryRecordedItemOfTheFrame) {
    UiHarness ui;
    ui.frame(2);
    const auto layout = nlohmann::json::parse(layout_text(recorded_items()));
    EXPECT_EQ(layout["size"], nlohmann::json::array({1080, 780}));

    const auto add = ui.item("추가");
    ASSERT_TRUE(add.has_value());
    // The comparison is exact, so the coordinates must survive the way through JSON text without
    // rounding.
    EXPECT_EQ(layout["items"]["추가"].get<Box>(), corners(*add));
    EXPECT_EQ(layout["items"].size(), recorded_items().size());
    for (const char* label : {"##keyword_input", "##min_width", "##max_per_keyword", "theme"}) {
        EXPECT_TRUE(layout["items"].contains(label)) << label;
    }

    // The rail and the page; neither a child window nor the toolkit's fallback window.
    std::vector<std::string> windows;
    for (const auto& [name, rect] : layout["windows"].items()) {
        windows.push_back(name);
        const auto box = rect.get<Box>();
        EXPECT_LT(box[0], box[2]) << name;
        EXPECT_LT(box[1], box[3]) << name;
    }
    // The JSON library keeps object keys sorted, so central comes before sb whatever the drawing
    // order.
    EXPECT_EQ(windows, (std::vector<std::string>{"central", "sb"}));
    const auto rail = layout["windows"]["sb"].get<Box>();
    const auto page = layout["windows"]["central"].get<Box>();
    // The rail's right edge is the page's left edge, and the page reaches the window's far corner
    // at 1080 by 780, so no gap or overlap is left.
    EXPECT_EQ(rail[2], page[0]);
    EXPECT_EQ(page[2], 1080);
    EXPECT_EQ(page[3], 780);
}

}  // namespace
}  // namespace glintridge
