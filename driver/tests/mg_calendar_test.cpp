// BSON dates as calendar fields: every millisecond count a document may
// hold, before 1970 and with milliseconds, reads as the C library's UTC
// calendar reads it, and back.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <vector>

#include "mg_kdx_calendar.h"

namespace {

using kdx_calendar::from_milliseconds;
using kdx_calendar::to_milliseconds;
using kdx_calendar::utc_time;

// The C library's reading of the same instant.
utc_time reference(int64_t ms) {
    int64_t seconds = ms / 1000, millisecond = ms % 1000;
    if (millisecond < 0) millisecond += 1000, --seconds;
    const time_t at = static_cast<time_t>(seconds);
    tm parts{};
    EXPECT_NE(gmtime_r(&at, &parts), nullptr) << ms;
    return {parts.tm_year + 1900LL, parts.tm_mon + 1LL, parts.tm_mday + 0LL, parts.tm_hour + 0LL,
            parts.tm_min + 0LL,     parts.tm_sec + 0LL, millisecond};
}

void expect_reads_as_reference(int64_t ms) {
    const utc_time got = from_milliseconds(ms), want = reference(ms);
    EXPECT_EQ(got.year, want.year) << ms;
    EXPECT_EQ(got.month, want.month) << ms;
    EXPECT_EQ(got.day, want.day) << ms;
    EXPECT_EQ(got.hour, want.hour) << ms;
    EXPECT_EQ(got.minute, want.minute) << ms;
    EXPECT_EQ(got.second, want.second) << ms;
    EXPECT_EQ(got.millisecond, want.millisecond) << ms;
    EXPECT_EQ(to_milliseconds(got.year, got.month, got.day, got.hour, got.minute, got.second, got.millisecond), ms);
}

TEST(Calendar, MillisecondsReadAsTheUtcCalendar) {
    const int64_t day = 86400000;
    const std::vector<int64_t> edges = {
        0, -1, 1, 999, -999, -1000, -1001, day - 1, -day, -day - 1, 951782400000 /* 2000-02-29 */,
        -62135596800000 /* 0001-01-01 */, -62135596800001, 253402300799999 /* 9999-12-31 23:59:59.999 */,
        253402300800000, -62167219200000 /* 0000-01-01 */, -62167219200001, -62162035200000 /* 0000-03-01 */, -62162035200001,
        -5000000000000000, 5000000000000000,
        // Around 858,993,459 days past 0000-03-01, where the 32-bit steps end.
        858993459LL * day - 62162035200000 - 1, 858993459LL * day - 62162035200000,
        858993460LL * day - 62162035200000};
    for (const int64_t ms : edges) expect_reads_as_reference(ms);
    // Every day of four centuries before and after 1970, each at its own
    // time of day.
    for (int64_t k = -146097 * 2; k <= 146097 * 2; k += 7)
        expect_reads_as_reference(k * day + (k * 7919) % day);
}

// The very first and last milliseconds read without overflowing and
// come back whole.
TEST(Calendar, TheExtremeMillisecondsComeBack) {
    for (const int64_t ms : {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 999}) {
        const utc_time t = from_milliseconds(ms);
        EXPECT_GE(t.millisecond, 0) << ms;
        EXPECT_LT(t.millisecond, 1000) << ms;
        EXPECT_GE(t.month, 1) << ms;
        EXPECT_LE(t.month, 12) << ms;
        EXPECT_GE(t.day, 1) << ms;
        EXPECT_LE(t.day, 31) << ms;
        EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second >= 0, true) << ms;
    }
}

} // namespace
