/*
 * Checks which folder the program keeps its data in and how the user's configuration is first
 * filled. Two tests cover the choice between the executable's folder and the user's own, and the
 * probe for write access. The third takes one pair of config files through loading, saving and
 * damage, where each step starts from the files the step before left. Folders that are written to
 * carry the process id, so test processes running at once do not share them.
 */
#include "support/data_folder.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <optional>
#include <string>

#include "store/config.h"
#include "support/files.h"
#include "test_env.h"

namespace glintridge {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, ExecutableFolderWhenWritableElseTheUsersOwn) {
    const fs::path exe = "/opt/glintridge";
    const fs::path user = "/home/u/.local/share/glintridge";
    struct Case {
        bool writable;
        std::optional<fs::path> user_folder;
        fs::path expected;
    };
    const Case cases[] = {
        {true, user, exe},            // portable: everything stays beside the program
        {false, user, user},          // installed read-only: the user's folder
        {false, std::nullopt, exe},   // no user folder known: as before, writes fail silently
        {true, std::nullopt, exe},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_data_folder(exe, c.writable, c.user_folder), c.expected)
            << c.writable << " " << c.user_folder.value_or("-");
    }
}

TEST(DataFolder, WritableProbeLeavesNothingBehind) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("data folder " + std::to_string(test_env::process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The folder was just made empty, so an entry found afterwards can only be the probe's own.
    EXPECT_TRUE(folder_is_writable(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_FALSE(folder_is_writable(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // Not writable even for root.
    EXPECT_FALSE(folder_is_writable("/proc"));
    fs::remove_all(dir);
}

TEST(DataFolder, ShippedConfigIsCarriedIntoTheUsersFileAndNeverWritten) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("shipped " + std::to_string(test_env::process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir / "exe");
    fs::create_directories(dir / "user");
    const fs::path shipped = dir / "exe" / "config.json";
    const fs::path file = dir / "user" / "config.json";
    Config admin = default_config();
    admin.settings.download_path = "/srv/images";
    admin.settings.dark_mode = false;
    admin.api_keys[ApiSource::Pexels] = "site-key";
    const std::string shipped_bytes = config_to_json(admin).value();
    ASSERT_TRUE(write_file_atomic(shipped, shipped_bytes));

    // The user's file does not exist yet, so the values come from the shipped one; the next check
    // shows its bytes were carried over unchanged.
    EXPECT_EQ(load_config(file, shipped), admin);
    EXPECT_EQ(read_whole_file(file), shipped_bytes);

    // From then on the user's own file wins; the shipped one is never touched.
    Config mine = admin;
    mine.settings.max_per_keyword = 30;
    save_config(mine, file);
    EXPECT_EQ(load_config(file, shipped), mine);
    EXPECT_EQ(read_whole_file(shipped), shipped_bytes);

    // A broken or missing shipped file gives the defaults, as a first start does.
    fs::remove(file);
    // The user's file is removed first because it would win, and the broken text would not be
    // read.
    ASSERT_TRUE(write_file_atomic(shipped, "{broken"));
    EXPECT_EQ(load_config(file, shipped), default_config());
    EXPECT_EQ(read_whole_file(shipped), "{broken");
    EXPECT_FALSE(fs::exists(dir / "exe" / "config.json.invalid"));
    // Removed once more so that the last load meets neither file.
    fs::remove(file);
    fs::remove(shipped);
    EXPECT_EQ(load_config(file, shipped), default_config());
    EXPECT_TRUE(fs::exists(file));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace glintridge
