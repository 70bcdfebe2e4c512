#include "progress.h"

#include "downloader.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace glintridge {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::path(testing::TempDir()) / ("log_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(LogLine, MarksAndErrorLogLine) {
    EXPECT_STREQ(log_mark(LogLevel::Info), "·");
    EXPECT_STREQ(log_mark(LogLevel::Success), "✓");
    EXPECT_STREQ(log_mark(LogLevel::Warning), "!");
    EXPECT_STREQ(log_mark(LogLevel::Error), "✗");
    EXPECT_EQ(error_log_line({"14:03:07", "Pexels", "요청 실패: x", LogLevel::Error}),
              "14:03:07 [Pexels] 요청 실패: x\n");
}

TEST(AddLog, OnlyErrorsReachTheFileOneLfLineEach) {
    const auto dir = fresh_dir("file");
    const auto path = dir / "error.log";
    SharedProgress progress(path);
    add_log(progress, "시스템", "a", LogLevel::Info);
    add_log(progress, "pixabay", "b", LogLevel::Success);
    add_log(progress, "중복", "c", LogLevel::Warning);
    EXPECT_FALSE(fs::exists(path));

    add_log(progress, "Pexels", "첫째", LogLevel::Error);
    add_log(progress, "pexels", "two\nlines", LogLevel::Error);
    const std::string text = read_whole_file(path).value_or("");
    const std::regex line(
        "(\\d\\d:\\d\\d:\\d\\d) \\[Pexels\\] 첫째\n\\d\\d:\\d\\d:\\d\\d \\[pexels\\] two\nlines\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;

    const auto logs = progress.snapshot().logs;
    ASSERT_EQ(logs.size(), 5u);
    EXPECT_EQ(logs[3].time, match[1].str());
    EXPECT_EQ(logs[3].source, "Pexels");
    EXPECT_EQ(logs[3].message, "첫째");
    EXPECT_EQ(logs[3].level, LogLevel::Error);
    EXPECT_EQ(logs[1].level, LogLevel::Success);
}

TEST(AddLog, KeepsTheNewest500Entries) {
    SharedProgress progress(fresh_dir("cap") / "error.log");
    for (int i = 1; i <= 600; ++i) {
        add_log(progress, "시스템", std::to_string(i), LogLevel::Info);
    }
    const auto logs = progress.snapshot().logs;
    ASSERT_EQ(logs.size(), kMaxLogEntries);
    EXPECT_EQ(logs.front().message, "101");
    EXPECT_EQ(logs.back().message, "600");
}

TEST(AddLog, UnwritableErrorLogStillReachesTheActivityLog) {
    const auto dir = fresh_dir("unwritable");
    SharedProgress progress(dir / "missing" / "error.log");
    add_log(progress, "Unsplash", "x", LogLevel::Error);
    EXPECT_EQ(progress.snapshot().logs.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(SharedProgressRecord, ResetInstallsAFreshRecord) {
    SharedProgress progress(fresh_dir("reset") / "error.log");
    progress.update([](ProgressState& s) {
        s.status = RunStatus::Completed;
        s.downloaded = 3;
        s.keywords.push_back({"cat", 1, 1, 5, KeywordStatus::Done});
    });
    add_log(progress, "시스템", "x", LogLevel::Info);
    progress.reset();
    const ProgressState s = progress.snapshot();
    EXPECT_EQ(s.status, RunStatus::Idle);
    EXPECT_EQ(s.downloaded, 0u);
    EXPECT_TRUE(s.keywords.empty());
    EXPECT_TRUE(s.logs.empty());
}

}  // namespace
}  // namespace glintridge
