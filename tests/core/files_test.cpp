#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace glintridge {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsBrokenSequences) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"고양이", true},
        {"\xF0\x9F\x8D\xAF", true},  // emoji, four bytes
        {"\xC0\xAF", false},         // overlong slash
        {"\xED\xA0\x80", false},     // surrogate
        {"\xEA\xB3", false},         // cut syllable
        {"\xFF", false},
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    }
}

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

TEST(AtomicWrite, PiecesShowOnlyOnCommitAndAnAbandonedWriteLeavesNothing) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "atomic_pieces";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "x.json";
    ASSERT_TRUE(write_file_atomic(file, "old"));
    {
        AtomicFileWriter writer(file);
        ASSERT_TRUE(writer.write("new "));
        ASSERT_TRUE(writer.write("text"));
        EXPECT_EQ(read_whole_file(file).value_or(""), "old");
    }
    EXPECT_EQ(read_whole_file(file).value_or(""), "old");
    {
        AtomicFileWriter writer(file);
        ASSERT_TRUE(writer.write("new "));
        ASSERT_TRUE(writer.write("text"));
        ASSERT_TRUE(writer.commit());
    }
    EXPECT_EQ(read_whole_file(file).value_or(""), "new text");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    // Something that is not a file reads as nothing.
    EXPECT_FALSE(read_whole_file(dir).has_value());
}

TEST(Utf8Path, RoundTripsHangul) {
    const std::string text = "/tmp/다운로드/고양이";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
}

}  // namespace
}  // namespace glintridge
