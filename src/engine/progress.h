#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/per_source.h"
#include "api/quota.h"
#include "store/set_aside.h"

namespace glintridge {

enum class LogLevel { Info = 0, Success = 1, Warning = 2, Error = 3 };

// One line of a run's activity log.
struct LogEntry {
    std::string time;  // local "%H:%M:%S"
    std::string source;
    std::string message;
    LogLevel level = LogLevel::Info;

    bool operator==(const LogEntry&) const = default;
};

// The most entries a run's activity log keeps; the oldest go first.
inline constexpr std::size_t kMaxLogEntries = 500;

// "·", "✓", "!", "✗": the mark the activity log shows before the source.
const char* log_mark(LogLevel level);

// The line appended to error.log: time, " [", source, "] ", message, LF.
std::string error_log_line(const LogEntry& entry);

// Replaces every occurrence of each non-empty secret in `text` by "***", longest first, so a key
// inside a longer secret cannot leave part of it.
void mask_secrets(std::string& text, const std::vector<std::string>& secrets);

// `text` as a log shows it: every secret masked (mask_secrets), then every control character
// escaped (line feed as
// \n, carriage return \r, tab \t, the rest as \u00XX, the C1 controls included), and so
// are the line and paragraph separators and the bidirectional controls (\u2028), so whatever a
// server sent stays on one line, reads in the order it was written and cannot steer a terminal.
std::string loggable_text(std::string_view text, const std::vector<std::string>& secrets);

enum class KeywordStatus { Waiting, Searching, Searched, Done };

enum class RunStatus { Idle, Searching, Downloading, Completed, Stopped };

struct KeywordProgress {
    std::string keyword;
    std::uint32_t found = 0;       // candidates queued for it
    std::uint32_t downloaded = 0;  // files saved for it
    std::uint32_t target = 0;      // max_per_keyword when the run started
    KeywordStatus status = KeywordStatus::Waiting;

    bool operator==(const KeywordProgress&) const = default;
};

// What a run counted for one service.
struct SourceCounts {
    std::uint32_t found = 0;  // the images its searches brought: queued and known duplicates
    std::uint32_t downloaded = 0;
    std::uint32_t skipped = 0;
    std::uint32_t failed = 0;
    std::uint32_t failed_searches = 0;  // search requests that brought no usable answer

    bool operator==(const SourceCounts&) const = default;
};

// The most file names recent_files keeps; the oldest go first.
inline constexpr std::size_t kMaxRecentFiles = 10;

// What the worker tells the window about a run. A fresh record is all empty, zero and Idle.
struct ProgressState {
    std::vector<KeywordProgress> keywords;
    std::deque<LogEntry> logs;                             // oldest first, at most kMaxLogEntries
    std::deque<std::string> recent_files;                  // oldest first, at most kMaxRecentFiles
    PerSource<SourceCounts> by_source;
    std::uint64_t total_bytes = 0;
    double speed = 0.0;  // files (not bytes) per second
    double elapsed_secs = 0.0;
    std::uint32_t found = 0;
    std::uint32_t skipped = 0;
    std::uint32_t downloaded = 0;
    std::uint32_t failed = 0;
    std::uint32_t total = 0;
    RunStatus status = RunStatus::Idle;
    std::vector<SetAside> set_aside;  // files of the program the run found unreadable
    // What went wrong with the last failed search, in a few Korean words ("서버를 찾을 수 없음").
    std::string search_failure;
    // Each service's request limit as its answers told it; whether its spent quota ended its
    // searches in this run; and the reset the run waits for, while it waits.
    PerSource<Quota> quotas;
    PerSource<bool> quota_spent;
    std::optional<ApiSource> quota_wait_source;
    WallClock::time_point quota_wait_until;
};

// Whether any service's searches found an image: the per-service rows show only then.
bool any_source_found(const ProgressState& state);

// The failed searches of every service together.
std::uint32_t failed_searches(const ProgressState& state);

// A run that saved nothing while searches failed: it ends as a failure, not as a completed
// run. Nothing saved for want of anything new, or for images that failed, is no such failure:
// the summary's failure count tells of those.
bool run_failed(const ProgressState& state);
// What failed in a run: "검색 실패 {}건", "다운로드 실패 {}장", or both joined by " · ";
// empty when nothing failed.
std::string failure_summary(const ProgressState& state);

// The one ProgressState of a run behind its one lock. Every holder keeps the lock only for a
// copy or a few updates and takes no other lock meanwhile.
class SharedProgress {
  public:
    // `error_log`: where Error entries are appended; empty means error.log in the process's
    // default data folder (app_data_folder()).
    explicit SharedProgress(std::filesystem::path error_log = {});

    ProgressState snapshot() const;
    // Installs a fresh record (status Idle, empty log).
    void reset();

    template <typename Change>
    void update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(state_);
    }

    std::filesystem::path error_log_path() const;

    // Texts no log line may show (the run's keys in every form a request carries them);
    // add_log writes each as "***". Kept across reset: the worker sets them as its run starts.
    void set_secrets(std::vector<std::string> secrets);
    std::vector<std::string> secrets() const;

  private:
    mutable std::mutex mutex_;
    ProgressState state_;
    std::vector<std::string> secrets_;
    const std::filesystem::path error_log_;
};

using ProgressHandle = std::shared_ptr<SharedProgress>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Appends one Error line to `error_log` (the window's own errors, outside any run), as add_log
// does for a run's.
void append_error_log(const std::filesystem::path& error_log, std::string_view source,
                      std::string_view message);

// Appends an entry to the run's activity log (dropping the oldest past kMaxLogEntries); an
// Error entry is first appended to the progress record's error.log as one line, in one write.
// Source and message go through loggable_text with the progress record's secrets first.
// Never fails towards the caller: a line that cannot be written is lost.
void add_log(SharedProgress& progress, std::string_view source, std::string_view message,
             LogLevel level);

}  // namespace glintridge
