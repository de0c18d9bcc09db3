// Calendar, date and time arithmetic, and INTERVAL values.
//
// Day numbers are computed in 64-bit arithmetic so that no input of the
// 32-bit interfaces can overflow an intermediate; the adders carry with
// floor division so that every field ends within its range.
#include "tvsupp.h"

#include <climits>
#include <cstring>
#include <ctime>

namespace {

// Does calendar arithmetic on date, time and timestamp values and on intervals. Values are
// unpacked into wide datetime_parts, moved there, and narrowed again by the write functions; days
// are moved by converting to a Julian day number and back. Intervals are reduced by get_base_value
// to one signed count, months for year-month kinds and seconds plus nanoseconds for day-time
// kinds, and normalise_interval spreads such a count over the fields of a kind. interval_operation
// joins the two halves: it combines intervals through these counts, or passes the count to
// timestamp_add when the left operand is a date or time.
constexpr int64_t nanos_per_second = 1000000000;

// C++ division truncates towards zero, so a quotient with a remainder and operands of opposite
// sign is one too high: -1 / 4 gives 0 and is corrected to -1.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// For a positive b the result lies in 0 to b - 1, also for negative a: floor_mod(-1, 7) is 6.
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Saturates instead of wrapping, so a day number or year that is far too large stays far out of
// range rather than turning into a plausible one.
int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int sign_of(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool julian_leap(int64_t year) { return floor_mod(year, 4) == 0; }
bool gregorian_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The last day of a month of the historical calendar (year above 0).
int64_t last_day_of_month(int64_t year, int64_t month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    if (month != 2) return days[month - 1];
    // Century years differ before 1752: 1700 has 29 days in February here, but 28 by the Gregorian
    // rule. 1752 itself is a leap year under both, so the choice for that year does not matter.
    bool julian = year < 1752;
    return (julian ? julian_leap(year) : gregorian_leap(year)) ? 29 : 28;
}

// Fields are 64 bits wide so that intermediate results need not fit the narrow SQL structures.
// Year 0 marks a value that has no date.
struct datetime_parts {
    int64_t year, month, day, hour, minute, second, fraction;
};

// Fields the type lacks stay 0: a date counts as midnight, and a time gets year 0, which move_date
// and left_calendar take as "no date". Other types give all zeros.
datetime_parts parts_of(const Value* v) {
    datetime_parts p{};
    switch (v->type) {
    case VT_DATE:
        p.year = v->data.date.year;
        p.month = v->data.date.month;
        p.day = v->data.date.day;
        break;
    case VT_TIME:
        p.hour = v->data.time.hour;
        p.minute = v->data.time.minute;
        p.second = v->data.time.second;
        break;
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = v->data.timestamp;
        p = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction};
        break;
    }
    default:
        break;
    }
    return p;
}

// Moves a date by days and then by months; a day beyond the new month's
// end becomes its last day. Without a date (year 0 or below) nothing moves.
void move_date(datetime_parts& p, int64_t days, int64_t months) {
    if (p.year <= 0) return;
    // Days go first, and the order shows at month ends: 30 January 2023 plus one day and one month
    // is 31 January, then 28 February. Months first would give 28 February, then 1 March.
    if (days != 0) {
        int64_t jdn = static_cast<int64_t>(ymd_to_jdnl(clamp32(p.year), clamp32(p.month), clamp32(p.day),
                                                       TV_CALENDAR_HISTORICAL)) + days;
        int32_t y, m, d;
        jdnl_to_ymd(clamp32(jdn), &y, &m, &d, TV_CALENDAR_HISTORICAL);
        p.year = y, p.month = m, p.day = d;
    }
    if (months != 0) {
        // Months are counted from 0 so that division by 12 splits off the years. 128 bits hold the
        // sum for any 64-bit `months`.
        __int128 t = static_cast<__int128>(p.month - 1) + months;
        __int128 years = t / 12, rest = t % 12;
        // Brings a negative remainder back into 0 to 11: January minus one month gives t = -1, so
        // rest becomes 11 and the month is December of the year before.
        if (rest < 0) rest += 12, years -= 1;
        p.year += static_cast<int64_t>(years);
        p.month = static_cast<int64_t>(rest) + 1;
        // Once the year has dropped to 0 or below, the day is not clamped, because
        // last_day_of_month works only for years above 0; left_calendar reports such a result.
        if (p.year > 0) {
            int64_t last = last_day_of_month(p.year, p.month);
            if (p.day > last) p.day = last;
        }
    }
}

// value + months + seconds + nanoseconds, carried up field by field.
datetime_parts added(const Value* value, int64_t months, int64_t seconds, int64_t nanoseconds) {
    datetime_parts p = parts_of(value);
    __int128 fraction = static_cast<__int128>(p.fraction) + nanoseconds;
    __int128 carry = fraction / nanos_per_second;
    fraction %= nanos_per_second;
    if (fraction < 0) fraction += nanos_per_second, carry -= 1;
    // Whole seconds of the time of day plus everything added, then split.
    __int128 total = static_cast<__int128>(p.hour) * 3600 + p.minute * 60 + p.second + seconds + carry;
    __int128 days = total / 86400;
    __int128 in_day = total % 86400;
    // Going back past midnight borrows a day: midnight minus 1 second gives in_day = 86399 and
    // days = -1, so 23:59:59 on the day before.
    if (in_day < 0) in_day += 86400, days -= 1;
    p.fraction = static_cast<int64_t>(fraction);
    p.hour = static_cast<int64_t>(in_day / 3600);
    p.minute = static_cast<int64_t>(in_day % 3600 / 60);
    p.second = static_cast<int64_t>(in_day % 60);
    // Limits the shift to 32 bits. That is still more than five million years, so a limited shift
    // lands outside the years 1 to 9999 just as the full one would.
    int64_t day_shift = days > INT32_MAX ? INT32_MAX : (days < INT32_MIN ? INT32_MIN : static_cast<int64_t>(days));
    // For a time this does nothing, as its year is 0, so times simply wrap round at midnight.
    move_date(p, day_shift, months);
    return p;
}

// Whether a date or timestamp moved to p has left the years 1 to 9999, where
// the date structures and their text hold it. A time, or a timestamp made
// from one (year 0), has no date to leave.
int left_calendar(const Value* value, const datetime_parts& p) {
    // Takes the value as it was before the move, so it has to run before a result that may share
    // its storage is written.
    if (value->type != VT_DATE && value->type != VT_TIMESTAMP) return 0;
    if (parts_of(value).year < 1) return 0;
    return p.year < 1 || p.year > 9999 ? 1 : 0;
}

void write_date(Value* v, const datetime_parts& p) {
    v->data.date.year = static_cast<SQLSMALLINT>(p.year);
    v->data.date.month = static_cast<SQLUSMALLINT>(p.month);
    v->data.date.day = static_cast<SQLUSMALLINT>(p.day);
}

void write_time(Value* v, const datetime_parts& p) {
    v->data.time.hour = static_cast<SQLUSMALLINT>(p.hour);
    v->data.time.minute = static_cast<SQLUSMALLINT>(p.minute);
    v->data.time.second = static_cast<SQLUSMALLINT>(p.second);
}

void write_timestamp(Value* v, const datetime_parts& p) {
    SQL_TIMESTAMP_STRUCT& t = v->data.timestamp;
    t.year = static_cast<SQLSMALLINT>(p.year);
    t.month = static_cast<SQLUSMALLINT>(p.month);
    t.day = static_cast<SQLUSMALLINT>(p.day);
    t.hour = static_cast<SQLUSMALLINT>(p.hour);
    t.minute = static_cast<SQLUSMALLINT>(p.minute);
    t.second = static_cast<SQLUSMALLINT>(p.second);
    t.fraction = static_cast<SQLUINTEGER>(p.fraction);
}

bool year_month_kind(int32_t kind) {
    return kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH;
}

// The size of one unit of a single-field kind; 0 for the others.
int64_t unit_of(int32_t kind) {
    switch (kind) {
    case SQL_IS_YEAR: return 12;
    case SQL_IS_MONTH: return 1;
    case SQL_IS_DAY: return 86400;
    case SQL_IS_HOUR: return 3600;
    case SQL_IS_MINUTE: return 60;
    case SQL_IS_SECOND: return 1;
    default: return 0;
    }
}

// Day-time kinds as spans of fields: 0 DAY, 1 HOUR, 2 MINUTE, 3 SECOND.
struct field_span {
    int32_t kind, first, last;
};
// Holds all ten spans with first <= last over the four fields, so the union of two spans found
// here is itself in the table.
constexpr field_span day_time_spans[] = {
    {SQL_IS_DAY, 0, 0},           {SQL_IS_HOUR, 1, 1},           {SQL_IS_MINUTE, 2, 2},
    {SQL_IS_SECOND, 3, 3},        {SQL_IS_DAY_TO_HOUR, 0, 1},    {SQL_IS_DAY_TO_MINUTE, 0, 2},
    {SQL_IS_DAY_TO_SECOND, 0, 3}, {SQL_IS_HOUR_TO_MINUTE, 1, 2}, {SQL_IS_HOUR_TO_SECOND, 1, 3},
    {SQL_IS_MINUTE_TO_SECOND, 2, 3},
};

// Picks the narrowest kind that covers the fields of both operands: DAY with MINUTE spans 0 to 2
// and gives DAY TO MINUTE, and YEAR with MONTH gives YEAR TO MONTH. When a year-month kind meets a
// day-time kind, the first operand's kind is kept.
int32_t combined_kind(int32_t a, int32_t b) {
    if (year_month_kind(a)) {
        if (a == b && (a == SQL_IS_YEAR || a == SQL_IS_MONTH)) return a;
        return year_month_kind(b) ? SQL_IS_YEAR_TO_MONTH : a;
    }
    const field_span* sa = nullptr;
    const field_span* sb = nullptr;
    for (const field_span& s : day_time_spans) {
        if (s.kind == a) sa = &s;
        if (s.kind == b) sb = &s;
    }
    if (!sa || !sb) return a;
    int32_t first = sa->first < sb->first ? sa->first : sb->first;
    int32_t last = sa->last > sb->last ? sa->last : sb->last;
    for (const field_span& s : day_time_spans)
        if (s.first == first && s.last == last) return s.kind;
    return a;
}

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

} // namespace

// ---------------------------------------------------------------------------
// Calendar

TV_API int32_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int32_t calendar) {
    bool julian = calendar > 0 ||
                  (calendar < 0 && static_cast<int64_t>(year) * 10000 + month * 100 + day < 17520903);
    // There is no year 0 in these dates: year -1 becomes 0 here so that the leap year cycle runs
    // on without a gap, and jdnl_to_ymd undoes the shift.
    int64_t y = year < 0 ? static_cast<int64_t>(year) + 1 : year;
    int64_t m = month, d = day, jdn;
    if (julian) {
        // All divisions drop their remainders, so the terms cannot be regrouped. For 2 September
        // 1752: 642984 - 11817 + 275 + 2 + 1729777 = 2361221.
        jdn = 367 * y - (7 * (y + 5001 + (m - 9) / 7)) / 4 + (275 * m) / 9 + d + 1729777;
    } else {
        // f is -1 for January and February and 0 otherwise, which counts those two months with the
        // previous year and puts the leap day at the year's end. For 14 September 1752: 2393118 +
        // 214 - 49 + 14 - 32075 = 2361222, the day after 2 September in the Julian count.
        int64_t f = (m - 14) / 12;
        jdn = (1461 * (y + 4800 + f)) / 4 + (367 * (m - 2 - 12 * f)) / 12 - (3 * ((y + 4900 + f) / 100)) / 4 + d -
              32075;
    }
    return clamp32(jdn);
}

TV_API int32_t jdnl_to_ymd(int32_t jdn, int32_t* year_out, int32_t* month_out, int32_t* day_out,
                           int32_t calendar) {
    bool julian = calendar > 0 || (calendar < 0 && jdn < TV_FIRST_GREGORIAN_JDN);
    // Days in 400 years: 146100 with a leap day every fourth year, and 146097 once three century
    // leap days are dropped.
    int64_t c = julian ? 146100 : 146097;
    int64_t a = static_cast<int64_t>(jdn) + (julian ? 68607 : 68569);
    // Takes off centuries, then years, then months. Day 2361222 as Gregorian gives n = 66 and a
    // remainder of 19190, then i = 52 and a = 228, then j = 7: day 14, month 9, year 6600 + 52 -
    // 4900 = 1752.
    int64_t n = 4 * a / c;
    a = a - (c * n + 3) / 4;
    int64_t i = 4000 * (a + 1) / 1461001;
    a = a - 1461 * i / 4 + 31;
    int64_t j = 80 * a / 2447;
    int64_t day = a - 2447 * j / 80;
    // k is 1 when the month counted from March falls in January or February, which moves it into
    // the next year.
    int64_t k = j / 11;
    int64_t month = j + 2 - 12 * k;
    int64_t year = 100 * n + i + k - 4900;
    // Skips year 0: the year before 1 is reported as -1.
    if (year <= 0) --year;
    if (year_out) *year_out = clamp32(year);
    if (month_out) *month_out = clamp32(month);
    if (day_out) *day_out = clamp32(day);
    return clamp32(year);
}

// Returns 0 for Sunday to 6 for Saturday. Day 2361222 gives 2361223 mod 7 = 4, a Thursday; the
// floor form keeps negative day numbers in range too.
TV_API int32_t jdnl_to_dow(int32_t jdn) { return static_cast<int32_t>(floor_mod(static_cast<int64_t>(jdn) + 1, 7)); }

namespace {
std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // Fills a local structure rather than the static one localtime shares between callers.
    localtime_r(&now, &parts);
    return parts;
}
} // namespace

// This and the two functions below each read the clock again, so their results belong to one date
// only if no midnight passes between the calls.
TV_API int16_t current_year(void) { return static_cast<int16_t>(local_now().tm_year + 1900); }
TV_API int16_t current_month(void) { return static_cast<int16_t>(local_now().tm_mon + 1); }
TV_API int16_t current_day(void) { return static_cast<int16_t>(local_now().tm_mday); }

// The sign of the result gives the order and its size means nothing. The 16-bit fields are
// promoted to int, so the subtractions cannot wrap.
TV_API int date_compare(const SQL_DATE_STRUCT* a, const SQL_DATE_STRUCT* b) {
    if (a->year != b->year) return a->year - b->year;
    if (a->month != b->month) return a->month - b->month;
    return a->day - b->day;
}

TV_API int time_compare(const SQL_TIME_STRUCT* a, const SQL_TIME_STRUCT* b) {
    if (a->hour != b->hour) return a->hour - b->hour;
    if (a->minute != b->minute) return a->minute - b->minute;
    return a->second - b->second;
}

TV_API int timestamp_compare(const SQL_TIMESTAMP_STRUCT* a, const SQL_TIMESTAMP_STRUCT* b) {
    if (a->year != b->year) return a->year - b->year;
    if (a->month != b->month) return a->month - b->month;
    if (a->day != b->day) return a->day - b->day;
    if (a->hour != b->hour) return a->hour - b->hour;
    if (a->minute != b->minute) return a->minute - b->minute;
    if (a->second != b->second) return a->second - b->second;
    // The fraction is a 32-bit unsigned field whose difference could wrap, so it is compared
    // instead of subtracted.
    if (a->fraction != b->fraction) return a->fraction < b->fraction ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Adding to dates and times

TV_API int timestamp_add(Value* result, const Value* value, int64_t months, int64_t seconds,
                         int64_t nanoseconds) {
    if (!result || !value) return 0;
    // Everything is computed from `value` before `result` is written, so both may be the same
    // record.
    datetime_parts p = added(value, months, seconds, nanoseconds);
    const int outside = left_calendar(value, p);
    tv_copy_value_record(result, value);
    switch (result->type) {
    case VT_DATE: write_date(result, p); break;
    case VT_TIME: write_time(result, p); break;
    case VT_TIMESTAMP: write_timestamp(result, p); break;
    default: break;
    }
    return outside;
}

// Works like timestamp_add, but the result becomes a timestamp whatever the type of `value`: a
// date keeps the hours added to it, and a time yields a timestamp with year 0.
TV_API int timestamp_add_noconvert(Value* result, const Value* value, int64_t months, int64_t seconds,
                                   int64_t nanoseconds) {
    if (!result || !value) return 0;
    datetime_parts p = added(value, months, seconds, nanoseconds);
    const int outside = left_calendar(value, p);
    tv_copy_value_record(result, value);
    result->type = VT_TIMESTAMP;
    write_timestamp(result, p);
    return outside;
}

// The caller must have set result->type, which selects the fields written; other types are left
// alone. Days are dropped, so 23:00 plus 7200 seconds is 01:00, and a timestamp result keeps its
// own date.
TV_API void time_add(Value* result, const Value* value, int64_t seconds, int64_t nanoseconds) {
    if (!result || !value) return;
    datetime_parts p = parts_of(value);
    __int128 total = static_cast<__int128>(p.hour) * 3600 + p.minute * 60 + p.second + seconds +
                     nanoseconds / nanos_per_second;
    int64_t in_day = static_cast<int64_t>(total % 86400);
    if (in_day < 0) in_day += 86400;
    p.hour = in_day / 3600;
    p.minute = in_day % 3600 / 60;
    p.second = in_day % 60;
    if (result->type == VT_TIME) {
        write_time(result, p);
    } else if (result->type == VT_TIMESTAMP) {
        SQL_TIMESTAMP_STRUCT& t = result->data.timestamp;
        t.hour = static_cast<SQLUSMALLINT>(p.hour);
        t.minute = static_cast<SQLUSMALLINT>(p.minute);
        t.second = static_cast<SQLUSMALLINT>(p.second);
        t.fraction = 0;
    }
}

// As in time_add, result->type is an input. Nothing reports a date that leaves the calendar,
// unlike in timestamp_add.
TV_API void date_add(Value* result, const Value* value, int64_t months, int64_t days) {
    if (!result || !value) return;
    datetime_parts p = parts_of(value);
    p.hour = p.minute = p.second = p.fraction = 0;
    move_date(p, days, months);
    if (result->type == VT_DATE) {
        write_date(result, p);
    } else if (result->type == VT_TIMESTAMP) {
        SQL_TIMESTAMP_STRUCT& t = result->data.timestamp;
        t.year = static_cast<SQLSMALLINT>(p.year);
        t.month = static_cast<SQLUSMALLINT>(p.month);
        t.day = static_cast<SQLUSMALLINT>(p.day);
        if (value->type != VT_TIME) {
            t.hour = t.minute = t.second = 0;
            t.fraction = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Intervals

TV_API int64_t get_base_value(const SQL_INTERVAL_STRUCT* interval, int64_t* fraction_out) {
    const SQL_YEAR_MONTH_STRUCT& ym = interval->intval.year_month;
    const SQL_DAY_SECOND_STRUCT& ds = interval->intval.day_second;
    // The two structures share storage in a union, so these copies mean something only in the
    // day-time cases below. Widening them first keeps the products from wrapping at 32 bits.
    int64_t day = ds.day, hour = ds.hour, minute = ds.minute, second = ds.second;
    int64_t count = 0, fraction = 0;
    switch (interval->interval_type) {
    case SQL_IS_YEAR: count = 12 * static_cast<int64_t>(ym.year); break;
    case SQL_IS_MONTH: count = ym.month; break;
    case SQL_IS_YEAR_TO_MONTH: count = 12 * static_cast<int64_t>(ym.year) + ym.month; break;
    case SQL_IS_DAY: count = 86400 * day; break;
    case SQL_IS_HOUR: count = 3600 * hour; break;
    case SQL_IS_MINUTE: count = 60 * minute; break;
    case SQL_IS_SECOND: count = second, fraction = ds.fraction; break;
    case SQL_IS_DAY_TO_HOUR: count = 86400 * day + 3600 * hour; break;
    case SQL_IS_DAY_TO_MINUTE: count = 86400 * day + 3600 * hour + 60 * minute; break;
    case SQL_IS_DAY_TO_SECOND:
        count = 86400 * day + 3600 * hour + 60 * minute + second, fraction = ds.fraction;
        break;
    case SQL_IS_HOUR_TO_MINUTE: count = 3600 * hour + 60 * minute; break;
    case SQL_IS_HOUR_TO_SECOND: count = 3600 * hour + 60 * minute + second, fraction = ds.fraction; break;
    case SQL_IS_MINUTE_TO_SECOND: count = 60 * minute + second, fraction = ds.fraction; break;
    default: break;
    }
    // The fields hold magnitudes and the sign stands apart; count and fraction both take it, so
    // they do not end up with opposite signs.
    if (interval->interval_sign == 1) count = -count, fraction = -fraction;
    if (fraction_out) *fraction_out = fraction;
    return count;
}

// The interval_type in `value` must be set beforehand and decides how the count is read and split.
// Only the fields of that kind are written, so a caller with a fresh result clears the structure
// first. What is smaller than the last field is dropped: 90000 seconds as DAY is 1 day.
TV_API void normalise_interval(int64_t count, int64_t nanoseconds, Value* value) {
    if (!value) return;
    // Joining both parts first settles mixed signs: a count of 1 with -250000000 ns is 750000000
    // ns, a positive value with 0 whole seconds.
    __int128 total = static_cast<__int128>(count) * nanos_per_second + nanoseconds;
    bool negative = total < 0;
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-total)
                                           : static_cast<unsigned __int128>(total);
    uint64_t c = static_cast<uint64_t>(magnitude / nanos_per_second);
    uint32_t fraction = static_cast<uint32_t>(magnitude % nanos_per_second);
    SQL_INTERVAL_STRUCT& iv = value->data.interval;
    SQL_YEAR_MONTH_STRUCT& ym = iv.intval.year_month;
    SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
    iv.interval_sign = negative ? 1 : 0;
    auto u32 = [](uint64_t v) { return static_cast<SQLUINTEGER>(v); };
    // The first field of a kind takes everything above it and the later ones take remainders: 3700
    // as MINUTE TO SECOND is 61 minutes and 40 seconds.
    switch (iv.interval_type) {
    case SQL_IS_YEAR: ym.year = u32(c / 12); break;
    case SQL_IS_MONTH: ym.month = u32(c); break;
    case SQL_IS_YEAR_TO_MONTH: ym.year = u32(c / 12), ym.month = u32(c % 12); break;
    case SQL_IS_DAY: ds.day = u32(c / 86400); break;
    case SQL_IS_HOUR: ds.hour = u32(c / 3600); break;
    case SQL_IS_MINUTE: ds.minute = u32(c / 60); break;
    case SQL_IS_SECOND: ds.second = u32(c), ds.fraction = fraction; break;
    case SQL_IS_DAY_TO_HOUR: ds.day = u32(c / 86400), ds.hour = u32(c % 86400 / 3600); break;
    case SQL_IS_DAY_TO_MINUTE:
        ds.day = u32(c / 86400), ds.hour = u32(c % 86400 / 3600), ds.minute = u32(c % 3600 / 60);
        break;
    case SQL_IS_DAY_TO_SECOND:
        ds.day = u32(c / 86400), ds.hour = u32(c % 86400 / 3600), ds.minute = u32(c % 3600 / 60);
        ds.second = u32(c % 60), ds.fraction = fraction;
        break;
    case SQL_IS_HOUR_TO_MINUTE: ds.hour = u32(c / 3600), ds.minute = u32(c % 3600 / 60); break;
    case SQL_IS_HOUR_TO_SECOND:
        ds.hour = u32(c / 3600), ds.minute = u32(c % 3600 / 60), ds.second = u32(c % 60), ds.fraction = fraction;
        break;
    case SQL_IS_MINUTE_TO_SECOND:
        ds.minute = u32(c / 60), ds.second = u32(c % 60), ds.fraction = fraction;
        break;
    default: break;
    }
}

// For addition and subtraction `right` must hold an interval, as its fields are read without a
// look at its type. The return value is nonzero only when a date or timestamp leaves the calendar.
TV_API int interval_operation(const Value* left, const Value* right, Value* result, eval_context* context,
                              int32_t op) {
    if (!left || !result) return 0;
    if (op == TV_OP_NEGATE) {
        // Unary minus passes its operand as left and no right operand.
        if (left->null_indicator != 0) {
            result->null_indicator = -1;
            return 0;
        }
        if (left->type != VT_INTERVAL_YM && left->type != VT_INTERVAL_DS) return 0;
        int64_t fraction;
        // A zero interval keeps a positive sign, so negation does not produce a negative zero.
        bool zero = get_base_value(&left->data.interval, &fraction) == 0 && fraction == 0;
        result->type = left->type;
        result->data.interval = left->data.interval;
        result->leading_precision = left->leading_precision;
        result->seconds_precision = left->seconds_precision;
        result->data.interval.interval_sign = (zero || left->data.interval.interval_sign == 1) ? 0 : 1;
        result->null_indicator = 0;
        return 0;
    }
    if ((op != TV_OP_ADD && op != TV_OP_SUBTRACT) || !right) return 0;
    if (left->null_indicator != 0 || right->null_indicator != 0) {
        result->null_indicator = -1;
        return 0;
    }
    // Subtraction is addition with the right side's count and fraction multiplied by -1.
    int64_t s = op == TV_OP_ADD ? 1 : -1;
    int64_t right_fraction;
    int64_t right_count = get_base_value(&right->data.interval, &right_fraction);

    switch (left->type) {
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        int64_t left_fraction;
        int64_t left_count = get_base_value(&left->data.interval, &left_fraction);
        int32_t kind = combined_kind(left->data.interval.interval_type, right->data.interval.interval_type);
        int32_t leading = larger(left->leading_precision, right->leading_precision);
        int32_t seconds = larger(left->seconds_precision, right->seconds_precision);
        int32_t type = left->type;
        // Clears fields outside the new kind, which normalise_interval would leave alone. Both
        // operands have been read into locals by now, so `result` may be one of them.
        std::memset(&result->data.interval, 0, sizeof result->data.interval);
        result->type = type;
        result->data.interval.interval_type = static_cast<SQLINTERVAL>(kind);
        result->leading_precision = leading;
        if (type == VT_INTERVAL_YM) {
            normalise_interval(left_count + s * right_count, 0, result);
        } else {
            result->seconds_precision = seconds;
            normalise_interval(left_count + s * right_count, left_fraction + s * right_fraction, result);
        }
        break;
    }
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP:
        // Year-month counts are months and day-time counts are seconds, so they go into different
        // arguments.
        if (right->type == VT_INTERVAL_YM) return timestamp_add(result, left, s * right_count, 0, 0);
        return timestamp_add(result, left, 0, s * right_count, s * right_fraction);
    // Any other left operand is taken as a whole number of the interval's own units: 5 plus an
    // interval of 2 days is 172800 + 86400 * 5 = 604800 seconds, or 7 days.
    default: {
        int64_t n = get_int_from_value(left);
        int32_t kind = right->data.interval.interval_type;
        int32_t type = right->type;
        int32_t leading = right->leading_precision, seconds = right->seconds_precision;
        std::memset(&result->data.interval, 0, sizeof result->data.interval);
        result->type = type;
        result->data.interval.interval_type = static_cast<SQLINTERVAL>(kind);
        result->leading_precision = leading;
        result->seconds_precision = seconds;
        normalise_interval(right_count + s * unit_of(kind) * n, right_fraction, result);
        break;
    }
    }
    return 0;
}

// Compares amounts rather than fields, so 1 DAY equals 24 HOUR. Both intervals must belong to the
// same family, since months and seconds are not converted into each other.
TV_API int interval_compare(const SQL_INTERVAL_STRUCT* a, const SQL_INTERVAL_STRUCT* b) {
    int64_t fa, fb;
    int64_t ca = get_base_value(a, &fa), cb = get_base_value(b, &fb);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (year_month_kind(a->interval_type)) return 0;
    // The fractions carry their interval's sign, so -0.5 s sorts below 0.5 s although both counts
    // are 0.
    return sign_of(fa - fb);
}

// Looks at neither the types nor the null indicators, so callers must have settled both before.
TV_API int compare_interval(const Value* a, const Value* b) {
    return interval_compare(&a->data.interval, &b->data.interval);
}
