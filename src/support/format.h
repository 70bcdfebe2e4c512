#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace glintridge {

// "512B", "1.5KB", "12.3MB", "1.25GB" (powers of 1024, no space).
std::string format_size(std::uint64_t bytes);
// "45초", "5분30초", "1시간5분"; fractions dropped, negative or NaN gives "0초".
std::string format_duration(double seconds);
// Files per second with one decimal: "2.3/초".
std::string format_speed(double files_per_second);
// Time left for the images not yet handled at `speed` files per second, or "..." while the
// speed is 0.1 or less.
std::string remaining_time_text(std::uint32_t total, std::uint32_t downloaded,
                                std::uint32_t skipped, std::uint32_t failed, double speed);

// Local wall-clock time now, or at `when`, formatted with strftime notation.
std::string local_time_text(const char* format);
std::string local_time_text(const char* format, std::time_t when);

}  // namespace glintridge
