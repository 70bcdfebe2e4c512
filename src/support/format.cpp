/*
 * Turns sizes, durations, speeds and clock times into short display text. Durations are cut to
 * whole seconds before being split into units. Time left is the unhandled count divided by the
 * speed, formatted as a duration.
 */
#include "support/format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace glintridge {

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

std::string decimal(double value, int digits, const char* unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f%s", digits, value, unit);
    return buffer;
}

std::uint64_t whole_seconds(double seconds) {
    // 2^64: the first double past the unsigned 64-bit range.
    constexpr double kLimit = 18446744073709551616.0;
    // Casting NaN or an out-of-range double to an integer is undefined, so both checks must come
    // before the cast.
    if (std::isnan(seconds) || seconds <= 0.0) {
        return 0;
    }
    if (seconds >= kLimit) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
    if (bytes < kKiB) {
        return std::to_string(bytes) + "B";
    }
    if (bytes < kMiB) {
        return decimal(static_cast<double>(bytes) / kKiB, 1, "KB");
    }
    if (bytes < kGiB) {
        return decimal(static_cast<double>(bytes) / kMiB, 1, "MB");
    }
    return decimal(static_cast<double>(bytes) / kGiB, 2, "GB");
}

std::string format_duration(double seconds) {
    const std::uint64_t s = whole_seconds(seconds);
    // Seconds are dropped from an hour up: 3930 gives 1 hour and 330 / 60 = 5 minutes.
    if (s >= 3600) {
        return std::to_string(s / 3600) + "시간" + std::to_string(s % 3600 / 60) + "분";
    }
    if (s >= 60) {
        return std::to_string(s / 60) + "분" + std::to_string(s % 60) + "초";
    }
    return std::to_string(s) + "초";
}

std::string format_speed(double files_per_second) {
    return decimal(files_per_second, 1, "/초");
}

std::string remaining_time_text(std::uint32_t total, std::uint32_t downloaded,
                                std::uint32_t skipped, std::uint32_t failed, double speed) {
    // Negated so that a NaN speed also gives the dots.
    if (!(speed > 0.1)) {
        return "...";
    }
    // 64 bits keep the sum from wrapping. With total 100, 40 handled and speed 2, 60 / 2 gives 30
    // seconds.
    const std::uint64_t handled = std::uint64_t{downloaded} + skipped + failed;
    const std::uint64_t left = handled > total ? 0 : total - handled;
    return format_duration(static_cast<double>(left) / speed);
}

std::string local_time_text(const char* format) {
    return local_time_text(format, std::time(nullptr));
}

std::string local_time_text(const char* format, std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char text[64];
    // strftime returns 0 when the text does not fit and the buffer is then unspecified, so the
    // result is empty.
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace glintridge
