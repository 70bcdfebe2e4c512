/*
 * Pins the exact display texts for sizes, durations, speeds and remaining times with tables of
 * inputs and expected results. The rows sit on both sides of the values where the unit or form
 * changes, and add NaN, infinities, negative numbers and the largest integers, which must still
 * give a defined text.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glintridge {
namespace {

TEST(FormatSize, UnitsAndBoundaries) {
    // The unit follows from the exact byte count, before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB and its 1023.999 prints as 1024.0KB. GB is the largest unit and
    // has two decimals.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {512, "512B"},
        {1023, "1023B"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {1048575, "1024.0KB"},
        {1048576, "1.0MB"},
        {12897485, "12.3MB"},
        {1073741823, "1024.0MB"},
        {1073741824, "1.00GB"},
        {1342177280, "1.25GB"},
        {1610612736, "1.50GB"},
        {1099511627776, "1024.00GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.00GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
    }
}

TEST(FormatDuration, SecondsMinutesHours) {
    // Fractions are cut, not rounded, and from one hour on the seconds are dropped: 3725 is 3600 +
    // 125, so 1 hour and 2 minutes. Values too large end at the 64-bit maximum,
    // 18446744073709551615 seconds, which is 5124095576030431 hours and 15 seconds.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0초"},
        {45, "45초"},
        {59.9, "59초"},
        {60, "1분0초"},
        {330, "5분30초"},
        {3599, "59분59초"},
        {3599.99, "59분59초"},
        {3600, "1시간0분"},
        {3725, "1시간2분"},
        {3900, "1시간5분"},
        {86400, "24시간0분"},
        {-5, "0초"},
        {-0.5, "0초"},
        {std::nan(""), "0초"},
        {-std::numeric_limits<double>::infinity(), "0초"},
        {std::numeric_limits<double>::infinity(), "5124095576030431시간0분"},
        {1e30, "5124095576030431시간0분"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
    }
}

TEST(FormatSpeed, OneDecimal) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {0, "0.0/초"}, {2.3, "2.3/초"}, {12.345, "12.3/초"}, {0.06, "0.1/초"}, {10, "10.0/초"}};
    for (const auto& c : cases) {
        EXPECT_EQ(format_speed(c.rate), c.text) << c.rate;
    }
}

TEST(RemainingTime, LeftOverSpeedOrDots) {
    // The time is what is left divided by the speed: (100 - 10 - 5 - 5) / 2.0 is 40 seconds. The
    // three counts must be summed in more than 32 bits: three times 4294967295 would wrap to
    // 4294967293 and leave 2 seconds instead of none.
    const struct {
        std::uint32_t total, downloaded, skipped, failed;
        double speed;
        const char* text;
    } cases[] = {
        {100, 0, 0, 0, 0.0, "..."},
        {100, 0, 0, 0, 0.1, "..."},
        {100, 10, 5, 5, 0.05, "..."},
        {100, 10, 5, 5, 2.0, "40초"},
        {100, 0, 0, 0, 0.2, "8분20초"},
        {100, 50, 30, 20, 3.0, "0초"},
        {10, 8, 5, 4, 1.0, "0초"},
        {4294967295u, 4294967295u, 4294967295u, 4294967295u, 1.0, "0초"},
        {4294967295u, 0, 0, 0, 1.0, "1193046시간28분"},
        {100, 0, 0, 0, std::nan(""), "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remaining_time_text(c.total, c.downloaded, c.skipped, c.failed, c.speed), c.text)
            << c.total << " " << c.downloaded << " " << c.skipped << " " << c.failed << " "
            << c.speed;
    }
}

}  // namespace
}  // namespace glintridge
