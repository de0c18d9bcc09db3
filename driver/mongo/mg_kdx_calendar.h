// Calendar arithmetic of the MongoDB back-end: days and milliseconds from
// 1970-01-01 UTC, as BSON dates count them.
#pragma once

#include <cstdint>

namespace kdx_calendar {

int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d);
// Division rounding towards minus infinity, so dates before 1970 fall on
// the right day.
int64_t floor_div(int64_t a, int64_t b);

struct utc_time {
    int64_t year, month, day, hour, minute, second, millisecond;
};

utc_time from_milliseconds(int64_t ms);
int64_t to_milliseconds(int64_t y, int64_t m, int64_t d, int64_t hour, int64_t minute, int64_t second,
                        int64_t millisecond);

} // namespace kdx_calendar
