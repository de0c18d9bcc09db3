// Calendar arithmetic of the MongoDB back-end: BSON dates count
// milliseconds from 1970-01-01 UTC in the proleptic Gregorian calendar.
#include "mg_kdx_calendar.h"

namespace kdx_calendar {

namespace {

// Converts between milliseconds and calendar fields by way of a day count. Years start on 1 March
// inside the two day functions, which puts the leap day last, and are grouped into 400-year eras
// of 146097 days.
constexpr int64_t unix_epoch_days_from_0000 = 719468; // days from 0000-03-01 to 1970-01-01

} // namespace

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306; doe becomes 135080, and 584388 +
    // 135080 - 719468 gives day 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - unix_epoch_days_from_0000;
}

void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += unix_epoch_days_from_0000;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The last term keeps the era's final day, doe 146096, in year 399; without it the quotient
    // would be 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

utc_time from_milliseconds(int64_t ms) {
    utc_time t{};
    // Rounding down keeps the time of day positive: -1 ms gives second -1, day -1 and 23:59:59.999
    // on 1969-12-31.
    const int64_t seconds = floor_div(ms, 1000);
    // The remainder itself: seconds * 1000 overflows for the earliest
    // milliseconds a document may hold.
    t.millisecond = ms % 1000 < 0 ? ms % 1000 + 1000 : ms % 1000;
    const int64_t days = floor_div(seconds, 86400);
    int64_t of_day = seconds - days * 86400;
    civil_from_days(days, &t.year, &t.month, &t.day);
    t.hour = of_day / 3600;
    of_day %= 3600;
    t.minute = of_day / 60;
    t.second = of_day % 60;
    return t;
}

int64_t to_milliseconds(int64_t y, int64_t m, int64_t d, int64_t hour, int64_t minute, int64_t second,
                        int64_t millisecond) {
    const int64_t days = days_from_civil(y, m, d);
    return ((days * 86400) + hour * 3600 + minute * 60 + second) * 1000 + millisecond;
}

} // namespace kdx_calendar
