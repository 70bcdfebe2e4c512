// What the install target puts on a Linux desktop.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/icon.h"

namespace glintridge {
namespace {

namespace fs = std::filesystem;

// Set by the build as a macro; the icon files and the install step are both taken from this build
// tree.
const fs::path kBuildDir = GLINTRIDGE_BUILD_DIR;

// Pixels from stb_image must go back through stbi_image_free, not delete. unique_ptr skips the
// deleter when the load returned null.
struct PixelsFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// A file that cannot be opened yields an empty string, so the searches in its callers fail as
// ordinary expectations.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Decodes the icons the build wrote and compares them byte for byte with draw_icon, so the build
// has to have produced them first.
TEST(DesktopIcons, AreTheIconRuleAtEachSize) {
    for (const int size : {16, 32, 48, 256}) {
        const fs::path png = kBuildDir / "src" / "icons" / ("glintridge-" + std::to_string(size) + ".png");
        int w = 0;
        int h = 0;
        int channels = 0;
        // The final 4 forces RGBA output, but channels still reports what the file itself holds,
        // so the check below can detect a PNG without alpha.
        std::unique_ptr<unsigned char, PixelsFree> pixels(
            stbi_load(png.c_str(), &w, &h, &channels, 4));
        ASSERT_TRUE(pixels) << png;
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
        EXPECT_EQ(channels, 4) << "the icon needs its alpha";
        const auto expected = draw_icon(size);
        // std::equal takes its length from expected, so that length is settled first: 16 * 16 * 4
        // = 1024 bytes for the smallest icon.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(size) * size * 4);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels.get())) << size;
    }
}

TEST(InstallTarget, PutsProgramEntryIconsMetainfoAndDocumentsUnderThePrefix) {
    // The process id keeps parallel runs apart, and the space in the name means that the install
    // must cope with such a prefix; hence the quotes in the command.
    const fs::path prefix =
        fs::path(::testing::TempDir()) / ("glintridge install " + std::to_string(::getpid()));
    fs::remove_all(prefix);
    const std::string command = std::string("\"") + GLINTRIDGE_CMAKE + "\" --install \"" +
                                kBuildDir.string() + "\" --prefix \"" + prefix.string() +
                                "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const fs::path program = prefix / "bin/glintridge";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/doc/glintridge/copyright"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/doc/glintridge/changelog.gz"));
    const std::string metainfo =
        read_text(prefix / "share/metainfo/com.example.glintridge.GlintRidge.metainfo.xml");
    EXPECT_NE(metainfo.find("<id>com.example.glintridge.GlintRidge</id>"), std::string::npos);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">glintridge.desktop</launchable>"),
              std::string::npos);
    for (const char* size : {"16x16", "32x32", "48x48", "256x256"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor" / size / "apps/glintridge.png"))
            << size;
    }
    const std::string entry = read_text(prefix / "share/applications/glintridge.desktop");
    // Searching backwards from position 0 can match only at the very start, so the group header
    // has to open the file.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    for (const std::string& line : std::vector<std::string>{
             "Type=Application", "Name=GlintRidge", "Icon=glintridge", "Terminal=false",
          "StartupWMClass=glintridge", "Exec=glintridge"}) {
        // The newlines on both sides demand a whole line: "Exec=glintridge" followed by an
        // argument would not match.
        EXPECT_NE(entry.find("\n" + line + "\n"), std::string::npos) << line << "\n" << entry;
    }
    fs::remove_all(prefix);
}

}  // namespace
}  // namespace glintridge
