// The date and time functions. Day numbers cross the 1752 change of
// calendar (Julian before 1752-09-14); the current date and time are the
// statement's execution time, the same for every call of one execution.
#include "fn_handlers.h"

#include <sqlext.h>

#include <cstring>
#include <strings.h>

namespace {

// Held in 64 bits because a day is 86,400,000,000,000 nanoseconds, far past what 32 bits hold.
constexpr int64_t nanos_per_second = 1000000000;
constexpr int64_t nanos_per_day = 86400 * nanos_per_second;

const char* const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Every day count in these helpers goes through here, so differences and range checks agree on the
// same calendar.
int32_t day_number(int32_t year, int32_t month, int32_t day) {
    return ymd_to_jdnl(year, month, day, TV_CALENDAR_HISTORICAL);
}

// struct tm counts years from 1900 and months from 0, so tm_year 121 with tm_mon 0 becomes January
// 2021. It has nothing below the second, hence the zero fraction.
SQL_TIMESTAMP_STRUCT execution_timestamp(eval_context* context) {
    const struct tm t = fn_execution_time(context);
    return {static_cast<SQLSMALLINT>(t.tm_year + 1900), static_cast<SQLUSMALLINT>(t.tm_mon + 1),
            static_cast<SQLUSMALLINT>(t.tm_mday),       static_cast<SQLUSMALLINT>(t.tm_hour),
            static_cast<SQLUSMALLINT>(t.tm_min),        static_cast<SQLUSMALLINT>(t.tm_sec),
            0};
}

// A function of the date or time part of one argument, giving an integer.
template <class F>
Value* date_part(eval_context* context, int32_t count, void** arguments, F f) {
    // NULL is answered before the conversion, so f sees only a real timestamp. The argument comes
    // from fn_arg and is not released here, unlike the values that EXTRACT, FORMAT and CDATE get
    // from fn_evaluate.
    Value* x = fn_arg(arguments, count, 0);
    if (fn_is_null(x)) return fn_null(context, VT_INTEGER);
    return fn_integer(context, f(fn_timestamp_of(context, x)));
}

// Counts from 0 for Sunday, which is what day_names is indexed by; DAYOFWEEK and DATEPART add 1 to
// it.
int32_t day_of_week(const SQL_TIMESTAMP_STRUCT& t) { return jdnl_to_dow(day_number(t.year, t.month, t.day)); }

// Subtracting day numbers makes leap years and the short September of 1752 come out right: 2
// September 1752 is day 246 and 14 September is day 247.
int32_t day_of_year(const SQL_TIMESTAMP_STRUCT& t) {
    return day_number(t.year, t.month, t.day) - day_number(t.year, 1, 1) + 1;
}

// Weeks start on Sunday and week 1 is the one holding 1 January, however short. 2021 began on a
// Friday (5), so 2 January gives (1 + 5) / 7 + 1 = 1 and Sunday 3 January gives (2 + 5) / 7 + 1 =
// 2. A leap year that begins on a Saturday reaches week 54.
int32_t week_of_year(const SQL_TIMESTAMP_STRUCT& t) {
    const int32_t j = day_number(t.year, t.month, t.day);
    const int32_t j1 = day_number(t.year, 1, 1);
    return (j + jdnl_to_dow(j1) - j1) / 7 + 1;
}

// The month is brought to base 0 before dividing, so March (2 / 3) stays in quarter 1 and April (3
// / 3) opens quarter 2.
int32_t quarter_of(const SQL_TIMESTAMP_STRUCT& t) { return (t.month - 1) / 3 + 1; }

// A point in time as a day number and the nanoseconds into that day.
struct instant {
    // A day number from day_number, so two instants can be subtracted across the calendar change.
    int64_t day;
    // Counted from midnight, the fraction included, as ODBC keeps it in billionths of a second.
    int64_t nanos;
};

// The hour and minute are widened first so that the product with nanos_per_second is worked in 64
// bits.
instant instant_of(const SQL_TIMESTAMP_STRUCT& t) {
    return {day_number(t.year, t.month, t.day),
            (int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second) * nanos_per_second + t.fraction};
}

// b - a in nanoseconds, carried exactly.
__int128 nanos_between(const SQL_TIMESTAMP_STRUCT& a, const SQL_TIMESTAMP_STRUCT& b) {
    // 64 bits of nanoseconds cover only about 292 years, while years 1 to 9999 can lie more than 3
    // * 10^20 nanoseconds apart, so the product of days is made in 128 bits.
    const instant x = instant_of(a), y = instant_of(b);
    return static_cast<__int128>(y.day - x.day) * nanos_per_day + (y.nanos - x.nanos);
}

// Whole months elapsed from a to b (a not after b): the months between
// their calendar months, less one when b's day and time of the month come
// before a's.
int64_t whole_months(const SQL_TIMESTAMP_STRUCT& a, const SQL_TIMESTAMP_STRUCT& b) {
    int64_t months = (int64_t{b.year} * 12 + b.month) - (int64_t{a.year} * 12 + a.month);
    // Orders two moments by their place within a month, ignoring which month it is. The result is
    // only compared, never used as a length.
    const auto rest = [](const SQL_TIMESTAMP_STRUCT& t) {
        return ((((int64_t{t.day} * 24 + t.hour) * 60 + t.minute) * 60 + t.second) * nanos_per_second) + t.fraction;
    };
    // From 31 January to 28 February the calendar months differ by 1, but day 28 comes before day
    // 31, so no whole month has passed; to 1 March it is 2 less 1. Within a single month the count
    // is already 0 and must not drop below it.
    if (months > 0 && rest(b) < rest(a)) --months;
    return months;
}

// The common form of both spellings of a unit, the SQL_TSI names and the short codes. U_NONE means
// the name was not found, and callers turn it into an error before any arithmetic.
enum diff_unit { U_FRAC, U_SECOND, U_MINUTE, U_HOUR, U_DAY, U_WEEK, U_MONTH, U_QUARTER, U_YEAR, U_NONE };

const struct {
    const char* name;
    diff_unit unit;
} interval_names[] = {
    {"SQL_TSI_FRAC_SECOND", U_FRAC}, {"SQL_TSI_SECOND", U_SECOND},   {"SQL_TSI_MINUTE", U_MINUTE},
    {"SQL_TSI_HOUR", U_HOUR},        {"SQL_TSI_DAY", U_DAY},         {"SQL_TSI_WEEK", U_WEEK},
    {"SQL_TSI_MONTH", U_MONTH},      {"SQL_TSI_QUARTER", U_QUARTER}, {"SQL_TSI_YEAR", U_YEAR},
};

// The compiler takes the interval names in any case; so do the handlers.
diff_unit interval_unit(const char* name) {
    for (const auto& n : interval_names)
        if (strcasecmp(name, n.name) == 0) return n.unit;
    return U_NONE;
}

// DATEDIFF's and DATEPART's codes, compared as written.
diff_unit code_unit(const char* code) {
    // "w" and "y" are left out on purpose of the lookup: DATEPART answers them before coming here
    // and DATEDIFF refuses them with a diagnostic of their own. There is no code for fractions of
    // a second.
    static const struct {
        const char* code;
        diff_unit unit;
    } codes[] = {{"s", U_SECOND}, {"n", U_MINUTE},  {"h", U_HOUR},     {"d", U_DAY},
                 {"ww", U_WEEK},  {"m", U_MONTH},   {"q", U_QUARTER}, {"yyyy", U_YEAR}};
    for (const auto& c : codes)
        if (std::strcmp(code, c.code) == 0) return c.unit;
    return U_NONE;
}

// The difference b - a in a unit, truncated toward zero; 22003 when it does
// not fit 32 bits.
Value* difference(eval_context* context, diff_unit unit, const SQL_TIMESTAMP_STRUCT& a,
                  const SQL_TIMESTAMP_STRUCT& b) {
    // The sign is set aside and the size divided, then the sign is put back: from 10:00:00 to
    // 09:59:58.5 is -1.5 seconds, which gives 1 and then -1.
    __int128 n = nanos_between(a, b);
    const int sign = n < 0 ? -1 : 1;
    if (n < 0) n = -n;
    __int128 result = 0;
    switch (unit) {
    case U_FRAC: result = n; break;
    case U_SECOND: result = n / nanos_per_second; break;
    case U_MINUTE: result = n / (60 * nanos_per_second); break;
    case U_HOUR: result = n / (3600 * nanos_per_second); break;
    case U_DAY: result = n / nanos_per_day; break;
    case U_WEEK: result = n / nanos_per_day / 7; break;
    case U_MONTH:
    case U_QUARTER:
    case U_YEAR: {
        // whole_months needs the earlier moment first, so the two are swapped when b precedes a.
        // Quarters and years are cut from whole months: 31 December 2020 to 1 January 2021 is 0
        // months and therefore 0 years, although the year number changed.
        const int64_t months = sign < 0 ? whole_months(b, a) : whole_months(a, b);
        result = unit == U_MONTH ? months : unit == U_QUARTER ? months / 3 : months / 12;
        break;
    }
    case U_NONE: break;
    }
    result *= sign;
    // Checked while still in 128 bits, before the narrowing. Fractions of a second reach the limit
    // soonest, at about 2.147 seconds between the two values.
    if (result > INT32_MAX || result < INT32_MIN) fn_out_of_range(context);
    return fn_integer(context, static_cast<int32_t>(result));
}

// A date moved by months or by seconds must stay within the years 1 to
// 9999, where the date and timestamp structures and their text hold it.
void check_calendar(eval_context* context, const SQL_TIMESTAMP_STRUCT& t, int64_t months, int64_t seconds,
                    int64_t nanos) {
    // Rounds down where C++ division rounds toward zero: -1 second over 86400 must be the day
    // before (-1), not the same day (0).
    const auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    bool inside = true;
    // One test is enough for each call, since TIMESTAMPADD sets only one of months, seconds and
    // nanos.
    if (months != 0) {
        // Months are counted from year 0 with January as 0. November 2021 plus 3 is 2021 * 12 + 10
        // + 3 = 24265, which divided by 12 gives 2022. January of year 1 less one month is 11,
        // year 0, and is refused.
        const int64_t year = floor_div(int64_t{t.year} * 12 + (t.month - 1) + months, 12);
        inside = year >= 1 && year <= 9999;
    } else {
        // The time of day, the seconds added and the carry out of the fraction are summed first,
        // and only then turned into days, so 23:59:59 plus 1 second counts as the next day.
        const int64_t into_day = int64_t{t.hour} * 3600 + t.minute * 60 + t.second + seconds +
                                 floor_div(int64_t{t.fraction} + nanos, nanos_per_second);
        const int64_t day = day_number(t.year, t.month, t.day) + floor_div(into_day, 86400);
        inside = day >= day_number(1, 1, 1) && day <= day_number(9999, 12, 31);
    }
    if (!inside) raise_function_error(context, diag_state::datetime_overflow);
}

// A null from fn_value is handed back as it is, so callers need no check of their own.
Value* timestamp_value(eval_context* context, const SQL_TIMESTAMP_STRUCT& t) {
    Value* v = fn_value(context, VT_TIMESTAMP);
    if (v) v->data.timestamp = t;
    return v;
}

} // namespace

// ---------------------------------------------------------------------------
// The current date and time

TV_SCALAR_HANDLER(scalar_curdate) {
    const SQL_TIMESTAMP_STRUCT now = execution_timestamp(context);
    Value* v = fn_value(context, VT_DATE);
    if (v) v->data.date = {now.year, now.month, now.day};
    return v;
}

TV_SCALAR_HANDLER(scalar_current_time) {
    const SQL_TIMESTAMP_STRUCT now = execution_timestamp(context);
    Value* v = fn_value(context, VT_TIME);
    if (v) v->data.time = {now.hour, now.minute, now.second};
    return v;
}

TV_SCALAR_HANDLER(scalar_current_timestamp) { return timestamp_value(context, execution_timestamp(context)); }

// ---------------------------------------------------------------------------
// Parts of a value

TV_SCALAR_HANDLER(scalar_year) {
    Value* x = fn_arg(arguments, count, 0);
    // Text is caught here because date_part would convert it to a whole timestamp first. A NULL of
    // any type falls through to date_part, which gives the NULL integer.
    if (x && !fn_is_null(x) && (x->type == VT_STRING || x->type == VT_LONG_STRING)) {
        // A text gives the number it starts with: YEAR('2021-05-06') is 2021.
        return fn_integer(context, fn_int_of(context, x));
    }
    return date_part(context, count, arguments, [](const SQL_TIMESTAMP_STRUCT& t) { return int32_t{t.year}; });
}

TV_SCALAR_HANDLER(scalar_month) {
    return date_part(context, count, arguments, [](const SQL_TIMESTAMP_STRUCT& t) { return int32_t{t.month}; });
}

TV_SCALAR_HANDLER(scalar_dayofmonth) {
    return date_part(context, count, arguments, [](const SQL_TIMESTAMP_STRUCT& t) { return int32_t{t.day}; });
}

TV_SCALAR_HANDLER(scalar_quarter) { return date_part(context, count, arguments, quarter_of); }

// 1 is Sunday and 7 is Saturday.
TV_SCALAR_HANDLER(scalar_dayofweek) {
    return date_part(context, count, arguments, [](const SQL_TIMESTAMP_STRUCT& t) { return day_of_week(t) + 1; });
}

TV_SCALAR_HANDLER(scalar_dayofyear) { return date_part(context, count, arguments, day_of_year); }

TV_SCALAR_HANDLER(scalar_week) { return date_part(context, count, arguments, week_of_year); }

TV_SCALAR_HANDLER(scalar_hour) {
    return date_part(context, count, arguments, [](const SQL_TIMESTAMP_STRUCT& t) { return int32_t{t.hour}; });
}

TV_SCALAR_HANDLER(scalar_minute) {
    return date_part(context, count, arguments, [](const SQL_TIMESTAMP_STRUCT& t) { return int32_t{t.minute}; });
}

TV_SCALAR_HANDLER(scalar_second) {
    return date_part(context, count, arguments, [](const SQL_TIMESTAMP_STRUCT& t) { return int32_t{t.second}; });
}

TV_SCALAR_HANDLER(scalar_dayname) {
    Value* x = fn_arg(arguments, count, 0);
    if (fn_is_null(x)) return fn_null(context, VT_STRING);
    // Uses the base 0 day directly; the 1 that DAYOFWEEK adds would shift every name and run past
    // Saturday.
    const char* name = day_names[day_of_week(fn_timestamp_of(context, x))];
    return fn_text(context, name, static_cast<int64_t>(std::strlen(name)));
}

TV_SCALAR_HANDLER(scalar_monthname) {
    Value* x = fn_arg(arguments, count, 0);
    if (fn_is_null(x)) return fn_null(context, VT_STRING);
    const int32_t month = fn_timestamp_of(context, x).month;
    // Keeps the table index within its twelve names; a month outside them gives NULL rather than
    // an error.
    if (month < 1 || month > 12) return fn_null(context, VT_STRING);
    const char* name = month_names[month - 1];
    return fn_text(context, name, static_cast<int64_t>(std::strlen(name)));
}

TV_SCALAR_HANDLER(scalar_extract) {
    // The first argument is the number of the field wanted. It comes from fn_evaluate, so it is
    // released here, once its number has been read.
    Value* code = fn_evaluate(context, count > 0 ? arguments[0] : nullptr, nullptr, nullptr);
    const int32_t field = get_int_from_value(code);
    fn_release(context, code);
    Value* x = fn_arg(arguments, count, 1);
    if (fn_is_null(x)) return fn_null(context, VT_INTEGER);
    // These numbers are the field codes themselves, and they index parts, refused (from F_DAY) and
    // divisors below. The order of all four must change together.
    enum { F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MINUTE, F_SECOND };
    switch (x->type) {
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t{};
        // A time has no date, so its year, month and day stay 0 and its own fields are copied
        // below without a conversion. A date gets its time of day cleared, whatever the conversion
        // put there.
        if (x->type != VT_TIME) t = fn_timestamp_of(context, x);
        if (x->type == VT_DATE) t.hour = t.minute = t.second = 0;
        if (x->type == VT_TIME) {
            t.hour = x->data.time.hour;
            t.minute = x->data.time.minute;
            t.second = x->data.time.second;
        }
        const int32_t parts[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
        // A field code outside 0 to 5 gives 0 and never reaches the array.
        return fn_integer(context, field >= 0 && field <= 5 ? parts[field] : 0);
    }
    case VT_INTERVAL_YM: {
        int64_t fraction = 0;
        // The base value of this kind is its length in months. YEAR divides it by 12 and MONTH
        // gives all of it: 2 years 3 months answers 2 and 27.
        const int64_t months = get_base_value(&x->data.interval, &fraction);
        static const char* const refused[] = {"DAY", "HOUR", "MINUTE", "SECOND"};
        if (field >= F_DAY && field <= F_SECOND)
            raise_function_error(context, diag_state::extract_from_year_month, refused[field - F_DAY]);
        if (field == F_YEAR) return fn_integer(context, static_cast<int32_t>(months / 12));
        if (field == F_MONTH) {
            if (months > INT32_MAX || months < INT32_MIN) fn_out_of_range(context);
            return fn_integer(context, static_cast<int32_t>(months));
        }
        return fn_integer(context, 0);
    }
    case VT_INTERVAL_DS: {
        int64_t fraction = 0;
        const int64_t seconds = get_base_value(&x->data.interval, &fraction);
        if (field == F_YEAR || field == F_MONTH)
            raise_function_error(context, diag_state::extract_from_day);
        // Seconds in each field's unit, in field order. The first two only hold the places of YEAR
        // and MONTH, already refused above.
        const int64_t divisors[] = {1, 1, 86400, 3600, 60, 1};
        if (field < 0 || field > 5) return fn_integer(context, 0);
        // The whole interval in the unit, not what is left after the larger ones: 1 day 2 hours is
        // 93600 seconds, so HOUR gives 26 and DAY gives 1.
        const int64_t n = seconds / divisors[field];
        if (n > INT32_MAX || n < INT32_MIN) fn_out_of_range(context);
        return fn_integer(context, static_cast<int32_t>(n));
    }
    default: return fn_integer(context, 0);
    }
}

// ---------------------------------------------------------------------------
// Interval arithmetic

TV_SCALAR_HANDLER(scalar_timestampadd) {
    const char* name = fn_keyword_text(count > 0 ? arguments[0] : nullptr);
    Value* n_value = fn_arg(arguments, count, 1);
    Value* x = fn_arg(arguments, count, 2);
    // The type the call was compiled to return decides which member of the result is filled and
    // which addition runs; without one it is a timestamp.
    const int32_t result_sql_type = call && call->result_type ? call->result_type : SQL_TYPE_TIMESTAMP;
    const int32_t type = result_sql_type == SQL_TYPE_DATE ? VT_DATE
                         : result_sql_type == SQL_TYPE_TIME ? VT_TIME
                                                            : VT_TIMESTAMP;
    // Tested before the interval name, so a NULL argument gives NULL even when the name is
    // unknown. TIMESTAMPDIFF and DATEDIFF keep the same order.
    if (fn_is_null(n_value) || fn_is_null(x)) return fn_null(context, type);
    const diff_unit unit = interval_unit(name);
    if (unit == U_NONE) raise_function_error(context, diag_state::interval_argument, "TIMESTAMPADD");
    const int64_t n = fn_int_of(context, n_value);
    Value* result = fn_value(context, type);
    if (!result) return nullptr;
    SQL_TIMESTAMP_STRUCT t = fn_timestamp_of(context, x);
    // A date starts at midnight, so hours added to it count from there.
    if (x->type == VT_DATE) t.hour = t.minute = t.second = 0, t.fraction = 0;
    if (x->type == VT_TIME) t.fraction = 0;
    // The additions below work in place, with result as both source and target, so it must hold
    // the starting value first.
    if (type == VT_DATE) result->data.date = {t.year, t.month, t.day};
    else if (type == VT_TIME) result->data.time = {t.hour, t.minute, t.second};
    else result->data.timestamp = t;
    // Exactly one of these is set from n. Units up to a week have a fixed length and become
    // seconds or nanoseconds; a month has none, so quarters and years become months, 3 and 12
    // each.
    int64_t months = 0, seconds = 0, nanos = 0;
    switch (unit) {
    case U_FRAC: nanos = n; break;
    case U_SECOND: seconds = n; break;
    case U_MINUTE: seconds = n * 60; break;
    case U_HOUR: seconds = n * 3600; break;
    case U_DAY: seconds = n * 86400; break;
    case U_WEEK: seconds = n * 604800; break;
    case U_MONTH: months = n; break;
    case U_QUARTER: months = n * 3; break;
    case U_YEAR: months = n * 12; break;
    case U_NONE: break;
    }
    // Comes before the addition, so a result outside the calendar is refused before it is worked
    // out. A time has no calendar to leave.
    if (type != VT_TIME) check_calendar(context, t, months, seconds, nanos);
    // A date moves only by whole days: 36 hours / 86400 seconds adds one day, 23 hours adds none,
    // and nanoseconds are not passed on.
    if (type == VT_TIME) time_add(result, result, seconds, nanos);
    else if (type == VT_DATE) date_add(result, result, months, seconds / 86400);
    else timestamp_add(result, result, months, seconds, nanos);
    result->null_indicator = 0;
    return result;
}

TV_SCALAR_HANDLER(scalar_timestampdiff) {
    const char* name = fn_keyword_text(count > 0 ? arguments[0] : nullptr);
    Value* a = fn_arg(arguments, count, 1);
    Value* b = fn_arg(arguments, count, 2);
    if (fn_is_null(a) || fn_is_null(b)) return fn_null(context, VT_INTEGER);
    const diff_unit unit = interval_unit(name);
    if (unit == U_NONE) raise_function_error(context, diag_state::interval_argument, "TIMESTAMPDIFF");
    // The second argument is the start and the third the end, so the result is positive when the
    // third is later.
    return difference(context, unit, fn_timestamp_of(context, a), fn_timestamp_of(context, b));
}

TV_SCALAR_HANDLER(scalar_datediff) {
    const char* code = fn_keyword_text(count > 0 ? arguments[0] : nullptr);
    Value* a = fn_arg(arguments, count, 1);
    Value* b = fn_arg(arguments, count, 2);
    if (fn_is_null(a) || fn_is_null(b)) return fn_null(context, VT_INTEGER);
    // These two codes are valid for DATEPART but not here, so they are named in their own
    // diagnostic before code_unit would report them as merely unknown.
    if (std::strcmp(code, "y") == 0) raise_function_error(context, diag_state::datediff_unit, "day of year");
    if (std::strcmp(code, "w") == 0) raise_function_error(context, diag_state::datediff_unit, "weekday");
    const diff_unit unit = code_unit(code);
    if (unit == U_NONE) raise_function_error(context, diag_state::interval_argument, "DateDiff");
    return difference(context, unit, fn_timestamp_of(context, a), fn_timestamp_of(context, b));
}

TV_SCALAR_HANDLER(scalar_datepart) {
    const char* code = fn_keyword_text(count > 0 ? arguments[0] : nullptr);
    Value* x = fn_arg(arguments, count, 1);
    if (fn_is_null(x)) return fn_null(context, VT_INTEGER);
    const SQL_TIMESTAMP_STRUCT t = fn_timestamp_of(context, x);
    int32_t n = 0;
    // The two codes that code_unit does not know are answered first. The rest share the helpers
    // behind WEEK, QUARTER and DAYOFYEAR, so DATEPART gives the same numbers as those functions.
    if (std::strcmp(code, "w") == 0) n = day_of_week(t) + 1;
    else if (std::strcmp(code, "y") == 0) n = day_of_year(t);
    else {
        switch (code_unit(code)) {
        case U_SECOND: n = t.second; break;
        case U_MINUTE: n = t.minute; break;
        case U_HOUR: n = t.hour; break;
        case U_DAY: n = t.day; break;
        case U_WEEK: n = week_of_year(t); break;
        case U_MONTH: n = t.month; break;
        case U_QUARTER: n = quarter_of(t); break;
        case U_YEAR: n = t.year; break;
        default: raise_function_error(context, diag_state::interval_argument, "DatePart");
        }
    }
    return fn_integer(context, n);
}

// ---------------------------------------------------------------------------
// FORMAT and CDATE

TV_SCALAR_HANDLER(scalar_format) {
    // The argument is evaluated only to learn whether it is NULL and of which type. Both are noted
    // before the release, because x may not be read after it.
    Value* x = fn_evaluate(context, count > 0 ? arguments[0] : nullptr, nullptr, nullptr);
    const bool null = fn_is_null(x);
    const int32_t type = x ? x->type : VT_NULL;
    fn_release(context, x);
    if (null) return fn_null(context, VT_STRING);
    // No value is formatted: anything but NULL ends in an error, and its type only picks which
    // diagnostic is posted. The cases have no break because raising does not come back.
    switch (type) {
    case VT_INTEGER:
    case VT_DOUBLE:
    case VT_BIT:
    case VT_NUMERIC:
    case VT_BIGINT: raise_function_error(context, diag_state::format_general_number);
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP: raise_function_error(context, diag_state::format_general_date);
    default: raise_function_error(context, diag_state::format_source);
    }
}

TV_SCALAR_HANDLER(scalar_cdate) {
    Value* x = fn_evaluate(context, count > 0 ? arguments[0] : nullptr, nullptr, nullptr);
    // Releases the evaluated argument on every return and when an exception passes through, so x
    // stays usable until the end.
    struct releaser {
        eval_context* context;
        Value* v;
        ~releaser() { fn_release(context, v); }
    } keep{context, x};
    if (fn_is_null(x)) return fn_null(context, VT_TIMESTAMP);
    SQL_TIMESTAMP_STRUCT t{};
    switch (x->type) {
    case VT_STRING:
    case VT_LONG_STRING:
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP: t = fn_timestamp_of(context, x); break;
    case VT_BINARY:
    case VT_LONG_BINARY: {
        const std::string bytes = fn_bytes_of(context, x, 128);
        // The bytes are taken as the timestamp structure's own memory image, so at least its full
        // size is needed; bytes beyond it are ignored.
        if (bytes.size() < sizeof t) raise_function_error(context, diag_state::cast_underflow);
        std::memcpy(&t, bytes.data(), sizeof t);
        break;
    }
    default: break;
    }
    return timestamp_value(context, t);
}
