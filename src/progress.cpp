/*
 * Keeps a run's progress behind one mutex and feeds its log. snapshot hands out a full copy, so a
 * reader works on it without holding the lock. add_log builds an entry, appends it to the error
 * log if it is an error, and then moves it into the shared state through update.
 */
#include "progress.h"

#include <fstream>
#include <utility>

#include "support/data_folder.h"
#include "support/format.h"
#include "support/platform.h"

namespace glintridge {

namespace fs = std::filesystem;

SharedProgress::SharedProgress(fs::path error_log) : error_log_(std::move(error_log)) {}

ProgressState SharedProgress::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SharedProgress::reset() {
    std::lock_guard lock(mutex_);
    state_ = ProgressState{};
}

fs::path SharedProgress::error_log_path() const {
    // With an empty path the default location is looked up anew on each call.
    return error_log_.empty() ? app_file_path(app_data_folder(), "error.log") : error_log_;
}

const char* log_mark(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "·";
        case LogLevel::Success:
            return "✓";
        case LogLevel::Warning:
            return "!";
        case LogLevel::Error:
            return "✗";
    }
    return "·";
}

std::string error_log_line(const LogEntry& entry) {
    std::string line;
    // The 5 counts the fixed characters: space, two brackets, space and newline.
    line.reserve(entry.time.size() + entry.source.size() + entry.message.size() + 5);
    line += entry.time;
    line += " [";
    line += entry.source;
    line += "] ";
    line += entry.message;
    line += '\n';
    return line;
}

void add_log(SharedProgress& progress, std::string_view source, std::string_view message,
             LogLevel level) {
    LogEntry entry{local_time_text("%H:%M:%S"), std::string(source), std::string(message), level};
    // This comes before update because the entry is moved away there, and it keeps the disk write
    // out of the callback.
    if (level == LogLevel::Error) {
        // Opened per line and written in one piece, so no line waits in a buffer when the
        // program ends; a failure loses just this line.
        const std::string line = error_log_line(entry);
        std::ofstream out(progress.error_log_path(), std::ios::binary | std::ios::app);
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    progress.update([&](ProgressState& state) {
        state.logs.push_back(std::move(entry));
        // One entry goes in per call, so removing one restores the limit.
        if (state.logs.size() > kMaxLogEntries) {
            state.logs.pop_front();
        }
    });
}

}  // namespace glintridge
