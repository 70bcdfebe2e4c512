/*
 * Runs the file helpers against real folders under the test's temporary directory: whole-file
 * replacement, writing in pieces with a commit, clearing away abandoned temporary files, mapping a
 * file into memory and converting paths to and from UTF-8. The tests that touch the disk empty a
 * folder of their own first, so remains of an earlier run cannot change a result and directory
 * entries can be counted exactly. Where content is compared, a failed read is turned into an empty
 * text, so it shows up as a mismatch instead of an exception.
 */
#include "support/files.h"

#include "store/config.h"
#include "support/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
    // The folder started empty, so a count of one means x.json alone is left; a temporary from
    // either successful write would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    // A failure says why, in the system's words.
    const WriteResult missing = write_file_atomic(dir / "missing" / "x.json", "y");
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_FALSE(read_whole_file(dir / "nothing").has_value());
}

// On Windows a file another program reads cannot be replaced until it is closed: the write
// waits for that (as it does for a virus scanner) instead of failing. Elsewhere it never waits.
TEST(AtomicWrite, AReaderHoldingTheFileDelaysTheReplaceWithoutFailingIt) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "atomic_write_reader";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "history.json";
    ASSERT_TRUE(write_file_atomic(file, "first"));
    std::ifstream reader(file, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    // Tells only that the thread is running, not that its write has reached the replace; the pause
    // after the loop covers that part.
    std::atomic<bool> started{false};
    // Written by the writer thread and read here only after join(), which orders the two accesses,
    // so it needs no lock.
    WriteResult result;
    std::thread writer([&] {
        started.store(true);
        result = write_file_atomic(file, "second");
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    // Long enough for the writer to meet the open file; the outcome is the same either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This has to come before join(): on Windows the writer may be waiting for this very handle,
    // and this thread would then wait for the writer while still holding it.
    reader.close();
    writer.join();
    EXPECT_TRUE(result) << result.error;
    EXPECT_EQ(read_whole_file(file).value_or(""), "second");
}

TEST(AtomicWrite, StartRemovesOnlyTheTemporaryFilesOfWritersThatAreGone) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "leftovers";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string own = std::to_string(current_process_id());
    // Above any process id the system hands out.
    const std::string gone = "4194305";
    struct Case {
        std::string name;
        // Whether the file must be gone after remove_leftover_saves.
        bool removed;
    };
    // The name alone decides, as all files hold the same text. A temporary goes when it belongs to
    // a known file, names a process that is gone and ends in a counter. The other names each miss
    // one of these, such as the counter, the known file at the start or the exact end.
    const Case cases[] = {
        {"history.json.glintridge-tmp-" + gone + "-0", true},
        {"config.json.glintridge-tmp-" + gone + "-12", true},
        {"config.json.invalid.glintridge-tmp-" + gone + "-1", true},
        {"history.json.tmp3", true},                           // an older version's name
        {"history.json.glintridge-tmp-" + own + "-0", false},  // may be being written now
        {"history.json", false},
        {"config.json", false},
        {"history.json.tmp", false},
        {"history.json.tmpx", false},
        {"history.json.glintridge-tmp-" + gone, false},
        {"history.json.glintridge-tmp-" + gone + "-0.bak", false},
        {"notes.txt.glintridge-tmp-" + gone + "-0", false},
        {"xhistory.json.tmp3", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file_atomic(dir / c.name, "x"));
    }
    remove_leftover_saves(dir);
    for (const auto& c : cases) {
        // Existing and removed are opposites, so the two flags must differ for each name.
        EXPECT_NE(std::filesystem::exists(dir / c.name), c.removed) << c.name;
    }
    // Thirteen files are made and four of them must go, which leaves nine; the count also catches
    // a temporary left by the writes above.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              9);
}

TEST(AtomicWrite, PiecesShowOnlyOnCommitAndAnAbandonedWriteLeavesNothing) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "atomic_pieces";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "x.json";
    ASSERT_TRUE(write_file_atomic(file, "old"));
    {
        // This writer goes out of scope without commit(), so its destructor has to drop the pieces
        // and their temporary file.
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
    // Counts over both writers: neither the abandoned nor the committed one may leave a second
    // entry beside x.json.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    // Something that is not a file reads as nothing.
    EXPECT_FALSE(read_whole_file(dir).has_value());
}

TEST(MappedFile, HoldsTheBytesOfAFileAndNothingOfOneThatCannotBeMapped) {
    const auto dir = std::filesystem::path(testing::TempDir()) / path_from_utf8("매핑");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string bytes(70000, '\0');  // more than a page, with every byte value
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 7 and 256 share no factor, so each run of 256 bytes holds all 256 values. With pages of
        // 4096 bytes the size gives 17 full pages and 368 bytes more, so the end of a partly
        // filled page is compared too.
        bytes[i] = static_cast<char>(i * 7);
    }
    ASSERT_TRUE(write_file_atomic(dir / path_from_utf8("글꼴.ttf"), bytes));
    ASSERT_TRUE(write_file_atomic(dir / "empty", ""));

    MappedFile mapped(dir / path_from_utf8("글꼴.ttf"));
    EXPECT_EQ(mapped.bytes(), bytes);
    // The mapping has one owner at a time: the source must be empty afterwards, while the bytes
    // stay readable through the new object.
    MappedFile moved(std::move(mapped));
    EXPECT_TRUE(mapped.empty());
    EXPECT_EQ(moved.bytes(), bytes);
    // Assigns over an object that still holds a mapping. An empty file has no bytes to map, so the
    // result looks the same as a failed mapping.
    moved = MappedFile(dir / "empty");
    EXPECT_TRUE(moved.empty());
    for (const auto& path : {dir / "missing", dir}) {
        EXPECT_TRUE(MappedFile(path).empty()) << path;
    }
}

// On Windows a path holds UTF-16, so there the text is converted in both directions and has to
// come back with the same bytes.
TEST(Utf8Path, RoundTripsHangul) {
    const std::string text = "/tmp/다운로드/고양이";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
}

}  // namespace
}  // namespace glintridge
