#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace glintridge {

class SharedProgress;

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

// Local wall-clock time now, formatted with strftime notation.
std::string local_time_text(const char* format);

// The line appended to error.log: time, " [", source, "] ", message, LF.
std::string error_log_line(const LogEntry& entry);

// `text` as a log shows it: every secret replaced by "***" (longest first, so a key inside a
// longer secret cannot leave part of it), then every control character escaped (line feed as
// \n, carriage return \r, tab \t, the rest as \u00XX, the C1 controls included), so
// whatever a server sent stays on one line and cannot steer a terminal.
std::string loggable_text(std::string_view text, const std::vector<std::string>& secrets);

// Appends an entry to the run's activity log (dropping the oldest past kMaxLogEntries); an
// Error entry is first appended to the progress record's error.log as one line, in one write.
// Source and message go through loggable_text with the progress record's secrets first.
// Never fails towards the caller: a line that cannot be written is lost.
void add_log(SharedProgress& progress, std::string_view source, std::string_view message,
             LogLevel level);

}  // namespace glintridge
