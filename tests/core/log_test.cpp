/*
 * Checks how a log message travels from add_log into the shared progress record and, for errors,
 * also into the error log file. Text is masked and escaped on the way, so neither place shows a
 * secret or a message broken over several lines. Entries of each level are kept in the record,
 * which is capped at the newest ones. Secrets have to be set before the messages that could
 * contain them, and they outlive a reset, while the logs, counters and keywords do not.
 */
#include "engine/progress.h"

#include "engine/downloader.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <regex>
#include <string>

namespace glintridge {
namespace {

namespace fs = std::filesystem;

// Each test passes its own name, so tests do not share a directory. Removing it first keeps an
// error.log from an earlier run out of the checks, and remove_all accepts a path that does not
// exist.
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
    // The file must not even be created before the first error.
    EXPECT_FALSE(fs::exists(path));

    add_log(progress, "Pexels", "첫째", LogLevel::Error);
    // A line feed from a server's answer must not forge a second line.
    add_log(progress, "pexels", "two\n00:00:00 [시스템] lines", LogLevel::Error);
    // A missing file becomes empty text, which fails the match below instead of throwing.
    const std::string text = read_whole_file(path).value_or("");
    // regex_match has to cover the whole text, so a third line would fail. The four backslashes
    // before n stand for one literal backslash in the file, the escaped form of the line feed.
    const std::regex line(
        "(\\d\\d:\\d\\d:\\d\\d) \\[Pexels\\] 첫째\n"
        "\\d\\d:\\d\\d:\\d\\d \\[pexels\\] two\\\\n00:00:00 \\[시스템\\] lines\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;

    const auto logs = progress.snapshot().logs;
    ASSERT_EQ(logs.size(), 5u);
    // Index 3 is the first error, after the three milder entries. Its time must equal the one
    // captured from the file, so both places record the same moment.
    EXPECT_EQ(logs[3].time, match[1].str());
    EXPECT_EQ(logs[3].source, "Pexels");
    EXPECT_EQ(logs[3].message, "첫째");
    EXPECT_EQ(logs[3].level, LogLevel::Error);
    EXPECT_EQ(logs[1].level, LogLevel::Success);
}

TEST(LogText, SecretsMaskedAndControlCharactersEscaped) {
    const std::vector<std::string> secrets = {"k3y", "", "k3y%2Fx", "k3y/x"};
    // A backslash already in the text stays single, so the escaping cannot be reversed: a real
    // line feed and a typed \n come out alike. The NUL case passes its length, 3 + 1 + 3 + 1 = 8,
    // because the literal would otherwise end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"plain 한글 text", "plain 한글 text"},
        {"key=k3y%2Fx&q=cat", "key=***&q=cat"},
        {"Authorization: k3y/x, again k3y/x", "Authorization: ***, again ***"},
        {"k3yk3y", "******"},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
        {std::string("nul\0del\x7f", 8), "nul\\u0000del\\u007f"},
        // C1 controls (U+0085 next line, U+009B control sequence introducer), not other letters.
        {"x\xC2\x85y\xC2\x9Bz \xC2\xA0\xC3\xA9", "x\\u0085y\\u009bz \xC2\xA0\xC3\xA9"},
        {"back\\slash", "back\\slash"},
        // Line and paragraph separators and the bidirectional controls, not their neighbours.
        {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"\u202A\u202B\u202C\u202D\u202E", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        {"\u2027\u202F\u2065\u206A\u2030", "\u2027\u202F\u2065\u206A\u2030"},
        {"user: evil\u202Egpj.exe", "user: evil\\u202egpj.exe"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(loggable_text(in, secrets), out) << in;
    }
}

TEST(AddLog, EveryTextOfTheRunIsMaskedAndKeptOnOneLine) {
    const auto dir = fresh_dir("masked");
    const auto path = dir / "error.log";
    SharedProgress progress(path);
    progress.set_secrets({"s3cr3t"});
    add_log(progress, "Pexels", "Pexels 파싱 실패: last read: '\"s3cr3t\n'", LogLevel::Error);
    add_log(progress, "시스템", "s3cr3t\x1b[2J", LogLevel::Info);
    const std::string text = read_whole_file(path).value_or("");
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    // Only the first of the two messages is an error, and its line feed is escaped, so the file
    // holds one line feed, the one that ends the entry.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("[Pexels] Pexels 파싱 실패: last read: '\"***\\n'\n"), std::string::npos)
        << text;
    const auto logs = progress.snapshot().logs;
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].message, "Pexels 파싱 실패: last read: '\"***\\n'");
    EXPECT_EQ(logs[1].message, "***\\u001b[2J");
    // A fresh record keeps the run's secrets: the worker sets them once, as the run starts.
    progress.reset();
    add_log(progress, "시스템", "s3cr3t", LogLevel::Info);
    EXPECT_EQ(progress.snapshot().logs.at(0).message, "***");
}

TEST(AddLog, KeepsTheNewest500Entries) {
    SharedProgress progress(fresh_dir("cap") / "error.log");
    for (int i = 1; i <= 600; ++i) {
        add_log(progress, "시스템", std::to_string(i), LogLevel::Info);
    }
    const auto logs = progress.snapshot().logs;
    ASSERT_EQ(logs.size(), kMaxLogEntries);
    // With a cap of 500, the 600 messages push out the oldest 100, so the first one left is 101.
    EXPECT_EQ(logs.front().message, "101");
    EXPECT_EQ(logs.back().message, "600");
}

TEST(AddLog, UnwritableErrorLogStillReachesTheActivityLog) {
    const auto dir = fresh_dir("unwritable");
    // The parent directory does not exist, so the file cannot be opened. Logging must neither fail
    // nor create the directory.
    SharedProgress progress(dir / "missing" / "error.log");
    add_log(progress, "Unsplash", "x", LogLevel::Error);
    EXPECT_EQ(progress.snapshot().logs.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(SharedProgressRecord, ResetInstallsAFreshRecord) {
    SharedProgress progress(fresh_dir("reset") / "error.log");
    // Gives the record values that differ from a new one, so that the checks after the reset prove
    // something.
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
