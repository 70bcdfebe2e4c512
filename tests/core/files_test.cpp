#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace glintridge {
namespace {

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporary) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "atomic_write";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "x.json";
    ASSERT_TRUE(write_file_atomic(file, "first, longer content"));
    ASSERT_TRUE(write_file_atomic(file, "second"));
    EXPECT_EQ(read_whole_file(file).value_or(""), "second");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(write_file_atomic(dir / "missing" / "x.json", "y"));
    EXPECT_FALSE(read_whole_file(dir / "nothing").has_value());
}

TEST(Utf8Path, RoundTripsHangul) {
    const std::string text = "/tmp/다운로드/고양이";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
}

}  // namespace
}  // namespace glintridge
