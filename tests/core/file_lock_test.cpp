#include "support/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"
#include "test_env.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace glintridge {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) /
                         path_from_utf8("lock_잠금_" + name + "_" +
                                        std::to_string(test_env::process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Two handles of one file exclude each other, in one process as in two; the note stays
// readable while the lock is held.
TEST(FileLock, ExcludesASecondHolderUntilReleased) {
    const fs::path file = fresh_dir("plain") / "some.lock";
    auto first = FileLock::take(file, FileLock::Wait::No);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->write_note("12345"));
    EXPECT_EQ(read_whole_file(file), "12345");
    EXPECT_TRUE(first->write_note("7"));
    EXPECT_EQ(read_whole_file(file), "7");

    bool busy = false;
    EXPECT_FALSE(FileLock::take(file, FileLock::Wait::No, &busy));
    EXPECT_TRUE(busy);

    // Moved, the lock stays held; dropped, it is free again.
    FileLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(FileLock::take(file, FileLock::Wait::No));
    { FileLock gone = std::move(moved); }
    auto again = FileLock::take(file, FileLock::Wait::Yes);
    EXPECT_TRUE(again);

    busy = true;
    EXPECT_FALSE(FileLock::take(file.parent_path() / "no" / "such.lock", FileLock::Wait::No, &busy));
    EXPECT_FALSE(busy);
}

#ifndef _WIN32
// A second process is refused while the first holds the lock, and given it once it is gone.
TEST(FileLock, ExcludesAnotherProcess) {
    const fs::path file = fresh_dir("process") / "some.lock";
    const auto try_in_child = [&] {
        const pid_t child = fork();
        if (child == 0) {
            bool busy = false;
            const bool got = FileLock::take(file, FileLock::Wait::No, &busy).has_value();
            _exit(got ? 0 : busy ? 1 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    {
        const auto held = FileLock::take(file, FileLock::Wait::No);
        ASSERT_TRUE(held);
        EXPECT_EQ(try_in_child(), 1);
    }
    EXPECT_EQ(try_in_child(), 0);
}
#endif

TEST(DataFolderClaim, OneCopyPerDataFolder) {
    const fs::path folder = fresh_dir("claim");
    DataFolderClaim first = claim_data_folder(folder);
    ASSERT_TRUE(first.lock);
    EXPECT_FALSE(first.held_elsewhere);

    const DataFolderClaim second = claim_data_folder(folder);
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.held_elsewhere);
    EXPECT_EQ(second.holder, current_process_id());

    // Another folder is free; the first one is once its holder lets go.
    const fs::path other = fresh_dir("claim_other");
    EXPECT_TRUE(claim_data_folder(other).lock);
    first.lock.reset();
    const DataFolderClaim third = claim_data_folder(folder);
    EXPECT_TRUE(third.lock);
    EXPECT_FALSE(third.held_elsewhere);

    // No lock file can be made: the program runs unguarded rather than not at all.
    const DataFolderClaim nowhere = claim_data_folder(folder / "missing");
    EXPECT_FALSE(nowhere.lock);
    EXPECT_FALSE(nowhere.held_elsewhere);
}

}  // namespace
}  // namespace glintridge
