// Calendar arithmetic of the MongoDB back-end: BSON dates count
// milliseconds from 1970-01-01 UTC in the proleptic Gregorian calendar.
#include "mg_kdx_calendar.h"

#include <cstdint>

namespace kdx_calendar {

namespace {

constexpr int64_t unix_epoch_days_from_0000 = 719468; // days from 0000-03-01 to 1970-01-01

} // namespace

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - unix_epoch_days_from_0000;
}

namespace {

// The civil date of a day counted from 0000-03-01, for the counts a year
// from 0 on gives: the general steps in 32 bits, with no era below zero.
constexpr uint32_t most_shifted_days = UINT32_MAX / 5;
inline void civil_from_shifted_days(uint32_t days, int64_t* y, int64_t* m, int64_t* d) {
    const uint32_t era = days / 146097;
    const uint32_t doe = days - era * 146097;
    const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint32_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + static_cast<int64_t>(era) * 400 + (*m <= 2);
}

} // namespace

void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += unix_epoch_days_from_0000;
    if (z >= 0 && z <= most_shifted_days) return civil_from_shifted_days(static_cast<uint32_t>(z), y, m, d);
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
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
    // Counted from 0000-03-01 every remainder is one of unsigned division:
    // the dates documents hold cost a few multiplications.
    constexpr int64_t shift = unix_epoch_days_from_0000 * 86400000;
    if (ms >= -shift && ms - int64_t{most_shifted_days} * 86400000 < -shift) {
        const uint64_t from_0000 = static_cast<uint64_t>(ms + shift);
        const uint64_t seconds = from_0000 / 1000;
        t.millisecond = static_cast<int64_t>(from_0000 - seconds * 1000);
        const uint64_t days = seconds / 86400;
        const uint32_t second_of_day = static_cast<uint32_t>(seconds - days * 86400);
        civil_from_shifted_days(static_cast<uint32_t>(days), &t.year, &t.month, &t.day);
        t.hour = second_of_day / 3600;
        t.minute = second_of_day % 3600 / 60;
        t.second = second_of_day % 60;
        return t;
    }
    // Each remainder taken as it falls and moved up below zero (rather than
    // seconds * 1000 subtracted, which overflows for the earliest
    // milliseconds a document may hold): a row's date costs no call.
    int64_t seconds = ms / 1000;
    int64_t millisecond = ms % 1000;
    if (millisecond < 0) {
        millisecond += 1000;
        --seconds;
    }
    int64_t days = seconds / 86400;
    int64_t of_day = seconds % 86400;
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    t.millisecond = millisecond;
    civil_from_days(days, &t.year, &t.month, &t.day);
    const int32_t second_of_day = static_cast<int32_t>(of_day);
    t.hour = second_of_day / 3600;
    t.minute = second_of_day % 3600 / 60;
    t.second = second_of_day % 60;
    return t;
}

int64_t to_milliseconds(int64_t y, int64_t m, int64_t d, int64_t hour, int64_t minute, int64_t second,
                        int64_t millisecond) {
    const int64_t days = days_from_civil(y, m, d);
    return ((days * 86400) + hour * 3600 + minute * 60 + second) * 1000 + millisecond;
}

} // namespace kdx_calendar
