#include "support/shell.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/utf8.h"

namespace glintridge {
namespace {

namespace fs = std::filesystem;

// Puts stand-in launchers first on the search path; each writes the arguments it got, one per
// line after the count, beside itself.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("shell_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }

    void stand_in(const std::string& name, const std::string& body) {
        const fs::path file = dir_ / name;
        std::ofstream(file) << "#!/bin/sh\n"
                            << "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
                            << (dir_ / (name + ".args")).string() << "\"\n"
                            << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }

    std::vector<std::string> args_of(const std::string& name) {
        std::ifstream in(dir_ / (name + ".args"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path dir_;
    std::string saved_path_;
};

TEST_F(ShellTest, TargetReachesTheOpenerAsOneUntouchedArgument) {
    stand_in("xdg-open", "exit 0");
    const std::string targets[] = {
        "/tmp/My Pictures & more/고양이 사진",
        "https://example.com/a?b=1&c=2",
        "/tmp/$(touch pwned); `id` 'quoted' \"double\" *",
        "-not-an-option",
    };
    for (const std::string& target : targets) {
        EXPECT_FALSE(open_in_shell(target).has_value()) << target;
        EXPECT_EQ(args_of("xdg-open"), (std::vector<std::string>{"1", target}));
    }
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(ShellTest, NonZeroExitOfTheOpenerIsAnError) {
    stand_in("xdg-open", "exit 3");
    const ShellError error = open_in_shell("/no/such/folder");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("3"), std::string::npos);
}

TEST_F(ShellTest, MissingOpenerIsAnError) {
    setenv("PATH", dir_.string().c_str(), 1);
    EXPECT_TRUE(open_in_shell("/tmp").has_value());
}

TEST_F(ShellTest, PickFolderReturnsTheChoiceAndStartsInTheGivenFolder) {
    stand_in("zenity", "printf '%s\\n' '/home/사용자/사진 & 그림'");
    const auto chosen = pick_folder("/home/사용자");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, "/home/사용자/사진 & 그림");
    EXPECT_EQ(args_of("zenity"), (std::vector<std::string>{"3", "--file-selection", "--directory",
                                                           "--filename=/home/사용자/"}));
}

TEST_F(ShellTest, PickFolderWithoutStartFolderPassesNoFileName) {
    stand_in("zenity", "echo /tmp");
    EXPECT_EQ(pick_folder("").value_or(""), "/tmp");
    EXPECT_EQ(args_of("zenity"),
              (std::vector<std::string>{"2", "--file-selection", "--directory"}));
}

TEST_F(ShellTest, CancelledOrFailedDialogGivesNothing) {
    stand_in("zenity", "exit 1");
    EXPECT_FALSE(pick_folder("/tmp").has_value());
    stand_in("zenity", "exit 0");  // closed without a choice
    EXPECT_FALSE(pick_folder("/tmp").has_value());
    setenv("PATH", dir_.string().c_str(), 1);
    fs::remove(dir_ / "zenity");
    EXPECT_FALSE(pick_folder("/tmp").has_value());
}

TEST_F(ShellTest, PathThatIsNotUtf8ComesBackWithReplacementCharacters) {
    stand_in("zenity", "printf '/tmp/caf\\351\\n'");
    const auto chosen = pick_folder("");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(is_valid_utf8(*chosen));
    EXPECT_EQ(*chosen, "/tmp/caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace glintridge
