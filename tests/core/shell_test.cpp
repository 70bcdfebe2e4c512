/*
 * Checks that a target to open and the options of a folder dialog reach the launched program
 * unchanged, and that failures come back as an error or as no choice. A recording program takes
 * the place of the real one and writes down the count and text of its arguments, which the tests
 * read back. On Windows it is registered as the handler of a test-only file type; elsewhere it is
 * a shell script placed first on PATH, so stand_in() must run before the call under test. The
 * folder dialog is covered in the second branch alone.
 */
#include "support/shell.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/utf8.h"

namespace glintridge {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

// Documents of a test-only type open with shell_probe.exe, which writes the arguments it got,
// one per line after the count, to shell_probe.args beside itself. The type is registered for
// the machine (Wine looks up associations there only; the tests' Wine prefix is their own) and
// removed afterwards.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        probe_ = path_from_utf8(GLINTRIDGE_SHELL_PROBE).make_preferred();
        args_ = probe_.parent_path() / "shell_probe.args";
        // probe_args() waits for this file to appear, so one left from an earlier run would end
        // the wait at once with old arguments.
        fs::remove(args_);
        dir_ = (fs::path(::testing::TempDir()) / path_from_utf8("shell_test 사진 & more")).make_preferred();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Both parts are quoted because the folder name has spaces: without quotes around %1 the
        // document's path would reach the probe as several arguments.
        const std::wstring command = L"\"" + probe_.wstring() + L"\" \"%1\"";
        ASSERT_TRUE(set_default(L".glintridge-probe", L"GlintRidge.Probe"));
        ASSERT_TRUE(set_default(L"GlintRidge.Probe\\shell\\open\\command",
                                command));
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so a half-made registration is
    // removed as well.
    void TearDown() override {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L".glintridge-probe");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"GlintRidge.Probe");
        fs::remove_all(dir_);
        fs::remove(args_);
    }

    // The null value name addresses the key's default value. The size is in bytes and includes the
    // terminating zero, as REG_SZ data requires.
    static bool set_default(const wchar_t* key, const std::wstring& value) {
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        return RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, value.c_str(), bytes) ==
               ERROR_SUCCESS;
    }

    // The probe runs on its own after the handover; its file appears when it is done.
    std::vector<std::string> probe_args() {
        // Waits at most 1000 times 10 ms, about ten seconds. If the file never comes, the stream
        // does not open and the empty list fails the caller's comparison instead of hanging the
        // test.
        for (int i = 0; i < 1000 && !fs::exists(args_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> lines;
        std::ifstream in(args_, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path probe_;
    fs::path args_;
    fs::path dir_;
};

TEST_F(ShellTest, TargetReachesTheHandlerAsOneUntouchedArgument) {
    const fs::path document = dir_ / path_from_utf8("고양이 & 'x' ^ (1).glintridge-probe");
    // The document has to exist before it can be opened; its one byte has no meaning.
    std::ofstream(document).put('x');
    const std::string target = path_to_utf8(document);
    const ShellError error = open_in_shell(target);
    ASSERT_FALSE(error.has_value()) << *error;
    EXPECT_EQ(probe_args(), (std::vector<std::string>{"1", target}));
}

TEST_F(ShellTest, MissingTargetIsAnError) {
    EXPECT_TRUE(open_in_shell(path_to_utf8(dir_ / "no such folder")).has_value());
}

#else

// Puts stand-in launchers first on the search path; each writes the arguments it got, one per
// line after the count, beside itself.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::path(::testing::TempDir()) / ("shell_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const char* path = std::getenv("PATH");
        // Copied into a string at once, because the setenv below may invalidate the pointer that
        // getenv returned.
        saved_path_ = path ? path : "";
        setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a changed PATH would carry over into
        // later tests.
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // The script records its arguments first and then runs body, which sets the exit code and what
    // the caller reads. Only the recording is redirected, so output from body still goes to the
    // caller. Each run overwrites the record, which therefore shows the latest call.
    void stand_in(const std::string& name, const std::string& body) {
        const fs::path file = dir_ / name;
        std::ofstream(file) << "#!/bin/sh\n"
                            << "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
                            << (dir_ / (name + ".args")).string() << "\"\n"
                            << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }

    // Reads without waiting, so it relies on the launcher having finished by the time the tested
    // call returns.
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
    // Between them the targets hold spaces, ampersands, quotes, a command substitution, a wildcard
    // and a leading dash, which a shell or an option parser would each treat specially.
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
    // Had a shell expanded the third target, touch would have left this file in the working
    // directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(ShellTest, NonZeroExitOfTheOpenerIsAnError) {
    stand_in("xdg-open", "exit 3");
    const ShellError error = open_in_shell("/no/such/folder");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("3"), std::string::npos);
}

TEST_F(ShellTest, MissingOpenerIsAnError) {
    // PATH now names just the empty test folder, so an opener installed on the machine cannot be
    // found.
    setenv("PATH", dir_.string().c_str(), 1);
    EXPECT_TRUE(open_in_shell("/tmp").has_value());
}

// The line break printed after the path is not part of the choice. The given folder is passed on
// with a slash added at its end, and the 3 is the argument count.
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

// Covers a failing exit, a successful exit with no output, and a dialog program that is not there.
// PATH is narrowed before the last one so that an installed zenity does not open instead.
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
    // Octal 351 is the byte E9, which cannot stand alone in UTF-8. It comes back as EF BF BD, the
    // encoding of U+FFFD.
    stand_in("zenity", "printf '/tmp/caf\\351\\n'");
    const auto chosen = pick_folder("");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(is_valid_utf8(*chosen));
    EXPECT_EQ(*chosen, "/tmp/caf\xEF\xBF\xBD");
}

#endif

}  // namespace
}  // namespace glintridge
