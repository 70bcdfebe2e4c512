/*
 * Keeps one run's progress record behind a mutex and turns what happens in the run into log
 * entries and short summaries. Text bound for a log passes through loggable_text, which masks
 * secrets and then escapes whatever could break or reorder a line. add_log puts the result into
 * the shared record, after writing Error entries to disk. Readers get copies from snapshot and
 * secrets, so they work without holding the lock. The counting functions near the end take a plain
 * ProgressState and lock nothing, so they can run on such a copy.
 */
#include "engine/progress.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// error_log_ is const after construction, so it is read without the lock.
fs::path SharedProgress::error_log_path() const {
    return error_log_.empty() ? app_file_path(app_data_folder(), "error.log") : error_log_;
}

void SharedProgress::set_secrets(std::vector<std::string> secrets) {
    std::lock_guard lock(mutex_);
    secrets_ = std::move(secrets);
}

std::vector<std::string> SharedProgress::secrets() const {
    std::lock_guard lock(mutex_);
    return secrets_;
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
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "·";
}

std::string error_log_line(const LogEntry& entry) {
    std::string line;
    // The 5 covers the fixed characters: two for " [", two for "] " and one for the line feed.
    line.reserve(entry.time.size() + entry.source.size() + entry.message.size() + 5);
    line += entry.time;
    line += " [";
    line += entry.source;
    line += "] ";
    line += entry.message;
    line += '\n';
    return line;
}

void mask_secrets(std::string& text, const std::vector<std::string>& secrets) {
    std::vector<const std::string*> longest_first;
    for (const auto& secret : secrets) {
        if (!secret.empty()) {
            longest_first.push_back(&secret);
        }
    }
    // With secrets "abc" and "abcdef", the text "abcdef" becomes "***"; the shorter one first
    // would leave "***def".
    std::stable_sort(longest_first.begin(), longest_first.end(),
                     [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* secret : longest_first) {
        // The search goes on behind the three asterisks just written, so a secret made of
        // asterisks cannot match its own mask and loop forever.
        for (auto at = text.find(*secret); at != std::string::npos;
             at = text.find(*secret, at + 3)) {
            text.replace(at, secret->size(), "***");
        }
    }
}

std::string loggable_text(std::string_view text, const std::vector<std::string>& secrets) {
    std::string masked(text);
    // Masking has to come before escaping: a secret holding a tab, for instance, would no longer
    // match once the tab had become two characters.
    mask_secrets(masked, secrets);

    std::string out;
    out.reserve(masked.size());
    for (std::size_t i = 0; i < masked.size(); ++i) {
        const auto byte = static_cast<unsigned char>(masked[i]);
        unsigned code = byte;
        // U+0080 to U+009F arrive as C2 80 to C2 9F.
        const bool c1 = byte == 0xC2 && i + 1 < masked.size() &&
                        static_cast<unsigned char>(masked[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(masked[i + 1]) <= 0x9F;
        // The line and paragraph separators break a line in editors and viewers, and the
        // bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069)
        // make a line read in another order than it was written: E2 80 A8 to AE, E2 81 A6 to A9.
        const auto next = [&](std::size_t k) {
            // Past the end this gives 0, which lies in none of the ranges below, so a sequence cut
            // off at the end is not taken for a layout character.
            return i + k < masked.size() ? static_cast<unsigned char>(masked[i + k]) : 0u;
        };
        const bool layout =
            byte == 0xE2 && ((next(1) == 0x80 && next(2) >= 0xA8 && next(2) <= 0xAE) ||
                             (next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9));
        if (c1) {
            code = static_cast<unsigned char>(masked[++i]);
        } else if (layout) {
            // E2 80 AE gives 0x2000 + 0 + 0x2E = U+202E; E2 81 A6 gives 0x2000 + 0x40 + 0x26 =
            // U+2066.
            code = 0x2000 + (next(1) - 0x80) * 0x40 + (next(2) - 0x80);
            i += 2;
        } else if (byte >= 0x20 && byte != 0x7F) {
            // Other bytes from 0x80 up pass unchanged, so Hangul stays readable.
            out += masked[i];
            continue;
        }
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
            out += escaped;
        }
    }
    return out;
}

namespace {

// Opened per line and written in one piece, so no line waits in a buffer when the program
// ends; a failure loses just this line.
void append_line(const fs::path& error_log, const LogEntry& entry) {
    const std::string line = error_log_line(entry);
    std::ofstream out(error_log, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace

void append_error_log(const fs::path& error_log, std::string_view source,
                      std::string_view message) {
    append_line(error_log, {local_time_text("%H:%M:%S"), loggable_text(source, {}),
                            loggable_text(message, {}), LogLevel::Error});
}

void add_log(SharedProgress& progress, std::string_view source, std::string_view message,
             LogLevel level) {
    // Copied out first, so masking and the file write below run without the lock; update takes the
    // same mutex, which is not recursive.
    const std::vector<std::string> secrets = progress.secrets();
    LogEntry entry{local_time_text("%H:%M:%S"), loggable_text(source, secrets),
                   loggable_text(message, secrets), level};
    // The file comes first because the update below moves the entry away.
    if (level == LogLevel::Error) {
        append_line(progress.error_log_path(), entry);
    }
    progress.update([&](ProgressState& state) {
        state.logs.push_back(std::move(entry));
        if (state.logs.size() > kMaxLogEntries) {
            state.logs.pop_front();
        }
    });
}

bool any_source_found(const ProgressState& state) {
    for (const ApiSource source : kAllSources) {
        if (state.by_source[source].found > 0) {
            return true;
        }
    }
    return false;
}

std::uint32_t failed_searches(const ProgressState& state) {
    std::uint32_t total = 0;
    for (const SourceCounts& counts : state.by_source.values) {
        total += counts.failed_searches;
    }
    return total;
}

bool run_failed(const ProgressState& state) {
    return state.downloaded == 0 && failed_searches(state) > 0;
}

std::string failure_summary(const ProgressState& state) {
    std::string text;
    if (const std::uint32_t searches = failed_searches(state); searches > 0) {
        text = "검색 실패 " + std::to_string(searches) + "건";
    }
    if (state.failed > 0) {
        // Two failed searches and three failed images give "검색 실패 2건 · 다운로드 실패 3장".
        text += (text.empty() ? "" : " · ") + std::string("다운로드 실패 ") +
                std::to_string(state.failed) + "장";
    }
    return text;
}

}  // namespace glintridge
