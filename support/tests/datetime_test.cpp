// Day numbers, date and time arithmetic, and intervals.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks date, time and interval arithmetic, mostly from tables of cases. Operands are built as
// Value records by small make_ helpers, passed to one library function, and the result is turned
// back into text and compared with a literal, so a failure shows the whole value. The calendar
// tests come first, because a date moved by days must cross the 1752 change correctly. The
// interval tests then cover normalising a count into fields, combining operands of different
// kinds, and the return value that reports a date leaving the years 1 to 9999.
TEST(Calendar, KnownDayNumbers) {
    struct Case {
        int32_t year, month, day, calendar, jdn;
    };
    // The same written date has different day numbers in the two calendars: 14 September 1752 is
    // 2361222 when read as Gregorian and 2361233 when read as Julian, 11 days apart. The
    // historical calendar switches between them, so its day number rises by one from 2 to 14
    // September. Years have no zero: -1 is followed directly by 1.
    const Case cases[] = {
        {2000, 1, 1, TV_CALENDAR_HISTORICAL, 2451545},
        {1752, 9, 2, TV_CALENDAR_HISTORICAL, 2361221},  // last Julian day
        {1752, 9, 14, TV_CALENDAR_HISTORICAL, 2361222}, // first Gregorian day
        {1752, 9, 2, TV_CALENDAR_GREGORIAN, 2361210},
        {1752, 9, 14, TV_CALENDAR_JULIAN, 2361233},
        {1582, 10, 4, TV_CALENDAR_JULIAN, 2299160},
        {1582, 10, 15, TV_CALENDAR_GREGORIAN, 2299161},
        {-4713, 1, 1, TV_CALENDAR_JULIAN, 0},
        {-1, 12, 31, TV_CALENDAR_HISTORICAL, 1721423}, // 1 BC, the day before 1 AD
        {1, 1, 1, TV_CALENDAR_HISTORICAL, 1721424},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ymd_to_jdnl(c.year, c.month, c.day, c.calendar), c.jdn)
            << c.year << "-" << c.month << "-" << c.day << " calendar " << c.calendar;
        int32_t y = 0, m = 0, d = 0;
        // The year comes back both as the return value and through the first pointer; this check
        // uses the return value, while the next test reads the pointer.
        EXPECT_EQ(jdnl_to_ymd(c.jdn, &y, &m, &d, c.calendar), c.year) << "jdn " << c.jdn;
        EXPECT_EQ(m, c.month) << "jdn " << c.jdn;
        EXPECT_EQ(d, c.day) << "jdn " << c.jdn;
    }
    // Weekdays count from Sunday as 0, and these values match (jdn + 1) % 7: 2361222 % 7 is 3. The
    // week runs on unbroken over the change of calendar, so the 2nd and the 14th are neighbours.
    EXPECT_EQ(jdnl_to_dow(2451545), 6); // a Saturday
    EXPECT_EQ(jdnl_to_dow(2361221), 3); // Wednesday 2 September 1752
    EXPECT_EQ(jdnl_to_dow(2361222), 4); // Thursday 14 September 1752
}

// Consecutive day numbers give consecutive calendar dates and read back to
// themselves, across the change of calendar and through the years BC.
TEST(Calendar, EveryDayRoundTrips) {
    for (int32_t calendar : {TV_CALENDAR_HISTORICAL, TV_CALENDAR_GREGORIAN, TV_CALENDAR_JULIAN}) {
        // The range covers 7000 years, roughly two and a half million days for each calendar.
        int32_t first = ymd_to_jdnl(-4000, 1, 1, calendar), last = ymd_to_jdnl(3000, 12, 31, calendar);
        // Day 0 is not a date. It makes the first date read, 1 January -4000, pass as the day
        // after the previous one.
        int32_t py = -4000, pm = 1, pd = 0;
        int failures = 0;
        // Five failures end the loop for a calendar, so that a systematic error does not fill the
        // log with millions of lines.
        for (int32_t jdn = first; jdn <= last && failures < 5; ++jdn) {
            int32_t y, m, d;
            jdnl_to_ymd(jdn, &y, &m, &d, calendar);
            bool next_day = (y == py && m == pm && d == pd + 1);
            bool next_month = (y == py && m == pm + 1 && d == 1);
            // After 31 December the year rises by one, except that -1 goes straight to 1.
            bool next_year = (m == 1 && d == 1 && pm == 12 && (y == py + 1 || (py == -1 && y == 1)));
            // The gap from the 2nd to the 14th is accepted in the historical calendar alone; in
            // the other two it counts as a failure.
            bool reform = (calendar == TV_CALENDAR_HISTORICAL && y == 1752 && m == 9 && d == 14 && pd == 2);
            if (!(next_day || next_month || next_year || reform) || ymd_to_jdnl(y, m, d, calendar) != jdn) {
                ADD_FAILURE() << "calendar " << calendar << " jdn " << jdn << " gives " << y << "-" << m << "-" << d
                              << " after " << py << "-" << pm << "-" << pd;
                ++failures;
            }
            // The date just read becomes the previous one even after a failure, so one wrong date
            // is not reported again for every day that follows.
            py = y, pm = m, pd = d;
        }
    }
}

// The fields are stored without a range check, so 0, 0, 0 can stand for an empty date. The casts
// are required because braces do not allow an int variable to be narrowed. The year is signed,
// which lets years BC be written as negative numbers.
Value make_date(int y, int m, int d) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_DATE;
    v.data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
    return v;
}

Value make_time(int h, int mi, int s) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_TIME;
    v.data.time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s)};
    return v;
}

// The fraction counts nanoseconds, so 500000000 is half a second.
Value make_timestamp(int y, int m, int d, int h, int mi, int s, uint32_t fraction) {
    Value v{};
    v.kind = NODE_VALUE;
    v.type = VT_TIMESTAMP;
    v.data.timestamp = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d),
                        static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s),
                        fraction};
    return v;
}

// Turns a value into text chosen by its type, so that one comparison checks the type and all the
// fields. The year is not padded, which makes an empty date read "0-00-00". With every field at
// its widest a timestamp takes 47 characters, so the buffer holds it.
std::string show(const Value& v) {
    char out[64];
    switch (v.type) {
    case VT_DATE:
        std::snprintf(out, sizeof out, "%d-%02u-%02u", v.data.date.year, v.data.date.month, v.data.date.day);
        break;
    case VT_TIME:
        std::snprintf(out, sizeof out, "%02u:%02u:%02u", v.data.time.hour, v.data.time.minute, v.data.time.second);
        break;
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT& t = v.data.timestamp;
        std::snprintf(out, sizeof out, "%d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, t.fraction);
        break;
    }
    default:
        // A result of an unexpected type prints its type number and fails the comparison, instead
        // of showing fields that were not set for it.
        std::snprintf(out, sizeof out, "type %d", v.type);
    }
    return out;
}

TEST(DateTimeAdd, TimestampAdd) {
    struct Case {
        const char* name;
        Value value;
        int64_t months, seconds, nanoseconds;
        const char* expected;
    };
    const int64_t day = 86400;
    // Months move first and the day is pulled back to the end of a shorter month: 31 January plus
    // one gives 28 February. Seconds and nanoseconds then carry through the clock into the date:
    // 23:59:59.5 plus 0.6 seconds is 00:00:00.1 on the next day. 1700 has a 29 February because it
    // lies before 1752 and is Julian. 100000 days are 8640000000 seconds, more than 32 bits hold.
    // Without a date, 23:00 plus two hours wraps to 01:00 and the months have no effect.
    const Case cases[] = {
        {"fraction carries to the next day", make_timestamp(2001, 1, 31, 23, 59, 59, 500000000), 0, 0, 600000000,
         "2001-02-01 00:00:00.100000000"},
        {"24 months", make_date(2001, 5, 10), 24, 0, 0, "2003-05-10"},
        {"minus 5 months", make_date(2001, 5, 10), -5, 0, 0, "2000-12-10"},
        {"12 months keep December", make_date(2001, 12, 15), 12, 0, 0, "2002-12-15"},
        {"Jan 31 plus a month", make_date(2001, 1, 31), 1, 0, 0, "2001-02-28"},
        {"Jan 31 plus a month, leap year", make_date(2000, 1, 31), 1, 0, 0, "2000-02-29"},
        {"Julian leap year 1700", make_date(1700, 1, 31), 1, 0, 0, "1700-02-29"},
        {"Mar 31 minus a month", make_timestamp(2001, 3, 31, 10, 0, 0, 0), -1, 0, 0, "2001-02-28 10:00:00.000000000"},
        {"over the change of calendar", make_date(1752, 9, 2), 0, day, 0, "1752-09-14"},
        {"back over the change", make_date(1752, 9, 14), 0, -day, 0, "1752-09-02"},
        {"a day count beyond 32-bit seconds", make_date(2000, 1, 1), 0, 100000 * day, 0, "2273-10-16"},
        {"minus one second", make_timestamp(2000, 1, 1, 0, 0, 0, 0), 0, -1, 0, "1999-12-31 23:59:59.000000000"},
        {"negative nanoseconds borrow", make_timestamp(2000, 3, 1, 0, 0, 0, 0), 0, 0, -1,
         "2000-02-29 23:59:59.999999999"},
        {"time wraps", make_time(23, 30, 0), 0, 3600, 0, "00:30:00"},
        {"no date: days dropped", make_timestamp(0, 0, 0, 23, 0, 0, 0), 5, 7200, 0, "0-00-00 01:00:00.000000000"},
    };
    for (const Case& c : cases) {
        Value result{};
        // The operands have a refcount of 0, so copying a whole operand over the result would
        // replace this 3 and be noticed below.
        result.refcount = 3;
        timestamp_add(&result, &c.value, c.months, c.seconds, c.nanoseconds);
        EXPECT_EQ(show(result), c.expected) << c.name;
        EXPECT_EQ(result.refcount, 3) << "the result keeps its own record identity: " << c.name;
    }

    Value in_place = make_date(2001, 1, 31);
    // Operand and result are the same record here, so the function must not overwrite a field it
    // still has to read.
    timestamp_add(&in_place, &in_place, 1, 0, 0);
    EXPECT_EQ(show(in_place), "2001-02-28");

    Value stamp{};
    Value time = make_time(10, 0, 0);
    // This variant gives a timestamp whatever the operand is. A time has no date to contribute, so
    // the date fields are zero.
    timestamp_add_noconvert(&stamp, &time, 0, 90, 0);
    EXPECT_EQ(show(stamp), "0-00-00 10:01:30.000000000");
    Value date = make_date(2020, 2, 29);
    // A date counts as midnight. 29 February 2020 plus 12 months becomes 28 February 2021, and the
    // 3600 seconds are added after that. The record still holds the previous result, which must be
    // fully replaced.
    timestamp_add_noconvert(&stamp, &date, 12, 3600, 0);
    EXPECT_EQ(show(stamp), "2021-02-28 01:00:00.000000000");
}

TEST(DateTimeAdd, TimeAndDateAdd) {
    struct Case {
        const char* name;
        Value value;
        int32_t result_type;
        int64_t seconds;
        const char* expected;
    };
    const Case times[] = {
        {"23:30 plus an hour", make_time(23, 30, 0), VT_TIME, 3600, "00:30:00"},
        {"10:05 minus a minute", make_time(10, 5, 0), VT_TIME, -60, "10:04:00"},
        {"a date counts as midnight", make_date(2001, 2, 3), VT_TIME, -1, "23:59:59"},
        {"timestamp keeps its date", make_timestamp(2001, 2, 3, 4, 5, 6, 7), VT_TIMESTAMP, 10,
         "2001-02-03 04:05:16.000000000"},
    };
    for (const Case& c : times) {
        Value result = c.value;
        // The type set here by the caller tells time_add which form to produce. The other bytes
        // are still the operand's, so a field left unwritten would show in the text. The timestamp
        // row also expects its 7 nanoseconds to be gone.
        result.type = c.result_type;
        time_add(&result, &c.value, c.seconds, 0);
        EXPECT_EQ(show(result), c.expected) << c.name;
    }

    Value result = make_date(0, 0, 0);
    Value jan31 = make_date(2004, 1, 31);
    // The last argument of date_add counts days, not seconds. The type already in the result
    // selects a date or a timestamp.
    date_add(&result, &jan31, 1, 0);
    EXPECT_EQ(show(result), "2004-02-29");
    // 366 days from 31 January 2004 reach the same day of 2005, because 29 February 2004 lies
    // between them.
    date_add(&result, &jan31, 0, 366);
    EXPECT_EQ(show(result), "2005-01-31");
    Value stamp = make_timestamp(1, 1, 1, 5, 5, 5, 5);
    // Twelve months back is 31 January 2003 and one more day back is the 30th. The old time of
    // 05:05:05 in the result has to be cleared to midnight.
    date_add(&stamp, &jan31, -12, -1);
    EXPECT_EQ(show(stamp), "2003-01-30 00:00:00.000000000");
    Value time = make_time(1, 2, 3);
    // A time holds no date to move, so the date that was in the result is replaced by zeros.
    date_add(&result, &time, 1, 1);
    EXPECT_EQ(show(result), "0-00-00");
}

TEST(DateTimeCompare, FieldOrder) {
    SQL_TIMESTAMP_STRUCT a = make_timestamp(2001, 1, 1, 0, 0, 0, 1).data.timestamp;
    SQL_TIMESTAMP_STRUCT b = make_timestamp(2001, 1, 1, 0, 0, 0, 0).data.timestamp;
    EXPECT_GT(timestamp_compare(&a, &b), 0);
    EXPECT_LT(timestamp_compare(&b, &a), 0);
    // The year must be compared as a signed number: -5 read as 16 unsigned bits is 65531 and would
    // sort after 5.
    SQL_DATE_STRUCT bc = make_date(-5, 12, 31).data.date, ad = make_date(5, 1, 1).data.date;
    EXPECT_LT(date_compare(&bc, &ad), 0);
    // The minute outweighs the second, so 10:00:59 comes before 10:01:00 although 59 is greater
    // than 0.
    SQL_TIME_STRUCT t1 = make_time(10, 0, 59).data.time, t2 = make_time(10, 1, 0).data.time;
    EXPECT_LT(time_compare(&t1, &t2), 0);
    EXPECT_EQ(time_compare(&t1, &t1), 0);
}

// ---------------------------------------------------------------------------
// Intervals

struct Iv {
    int32_t kind;
    // 0 is positive and 1 is negative; the fields themselves hold unsigned amounts.
    int sign;
    // Year and day share a, month and hour share b. Eighteen months are therefore written with b =
    // 18, and 25 hours with b = 25. The remaining fields are ignored for year and month kinds.
    uint32_t a, b, c, d, fraction; // year, month or day, hour, minute, second
};

// Builds an interval whose kind decides the value type and which group of fields is filled. The
// leading precision of 2 does not appear in the text, while another one does: 4 prints as YEAR(4).
Value make_interval(const Iv& iv, int32_t leading = 2, int32_t seconds = 6) {
    Value v{};
    v.kind = NODE_VALUE;
    bool ym = iv.kind == SQL_IS_YEAR || iv.kind == SQL_IS_MONTH || iv.kind == SQL_IS_YEAR_TO_MONTH;
    v.type = ym ? VT_INTERVAL_YM : VT_INTERVAL_DS;
    v.data.interval.interval_type = static_cast<SQLINTERVAL>(iv.kind);
    v.data.interval.interval_sign = static_cast<SQLSMALLINT>(iv.sign);
    if (ym) {
        v.data.interval.intval.year_month = {iv.a, iv.b};
    } else {
        v.data.interval.intval.day_second = {iv.a, iv.b, iv.c, iv.d, iv.fraction};
    }
    v.leading_precision = leading;
    v.seconds_precision = seconds;
    return v;
}

// Adds " NULL" when the indicator is set, so one expected string covers the fields and the null
// state together.
std::string show_interval(const Value& v) {
    char out[128];
    interval_as_text(&v, out, sizeof out, 1);
    return std::string(out) + (v.null_indicator ? " NULL" : "");
}

TEST(Interval, Normalise) {
    struct Case {
        int32_t kind;
        int64_t count, nanoseconds;
        const char* expected;
    };
    // The count is in months for year and month kinds, otherwise in seconds. 93784 is 86400 + 2 *
    // 3600 + 3 * 60 + 4, giving 1 02:03:04. The leading field takes whatever is left over, so 75
    // minutes stay 75, and anything smaller than the last field is dropped. Nanoseconds may have
    // the opposite sign: 3 seconds less 0.4 is 2.6.
    const Case cases[] = {
        {SQL_IS_SECOND, -5, -500000000, "INTERVAL -'5.5' SECOND"},
        {SQL_IS_SECOND, 3, -400000000, "INTERVAL '2.6' SECOND"},
        {SQL_IS_DAY_TO_SECOND, 93784, 0, "INTERVAL '1 02:03:04' DAY TO SECOND"},
        {SQL_IS_HOUR_TO_MINUTE, 30 * 3600 + 120, 0, "INTERVAL '30:02' HOUR TO MINUTE"},
        {SQL_IS_MINUTE_TO_SECOND, -(75 * 60 + 1), 0, "INTERVAL -'75:01' MINUTE TO SECOND"},
        {SQL_IS_DAY, 86400 * 3 + 5, 0, "INTERVAL '3' DAY"},
        {SQL_IS_YEAR_TO_MONTH, 30, 0, "INTERVAL '2-06' YEAR TO MONTH"},
        {SQL_IS_YEAR, -25, 0, "INTERVAL -'2' YEAR"},
        {SQL_IS_SECOND, INT64_C(20000000000), 0, "INTERVAL '3' SECOND"}, // wraps past 32 bits, never traps
    };
    for (const Case& c : cases) {
        Value v = make_interval({c.kind, 0, 0, 0, 0, 0, 0});
        normalise_interval(c.count, c.nanoseconds, &v);
        // This row is checked on the raw field: 20000000000 less four times 4294967296 leaves
        // 2820130816.
        if (c.count == INT64_C(20000000000)) {
            EXPECT_EQ(v.data.interval.intval.day_second.second, static_cast<uint32_t>(INT64_C(20000000000)));
            continue;
        }
        EXPECT_EQ(show_interval(v), c.expected) << "count " << c.count << " ns " << c.nanoseconds;
    }
}

TEST(Interval, Operations) {
    struct Case {
        const char* name;
        Value left;
        Value right;
        int32_t op;
        const char* expected;
    };
    // A plain number counts in the unit of the interval beside it, so 3 and 2 days add up to 5
    // days.
    Value three{};
    three.type = VT_INTEGER;
    three.data.integer = 3;
    Value missing = make_interval({SQL_IS_DAY, 0, 1, 0, 0, 0, 0});
    missing.null_indicator = -1;
    // The result spans the fields of both operands: 1 year plus 18 months is 30 months, shown as
    // 2-06 YEAR TO MONTH, and 1 day less 25 hours is minus one hour, shown as DAY TO HOUR. The
    // leading precision of 4 is taken over from the left operand. In the "DAY - number" row the
    // number stands on the left, yet it is subtracted from the interval: 2 - 3 = -1.
    const Case cases[] = {
        {"YEAR + MONTH", make_interval({SQL_IS_YEAR, 0, 1, 0, 0, 0, 0}), make_interval({SQL_IS_MONTH, 0, 0, 18, 0, 0, 0}),
         TV_OP_ADD, "INTERVAL '2-06' YEAR TO MONTH"},
        {"YEAR + YEAR", make_interval({SQL_IS_YEAR, 0, 1, 0, 0, 0, 0}, 4), make_interval({SQL_IS_YEAR, 1, 3, 0, 0, 0, 0}),
         TV_OP_ADD, "INTERVAL -'2' YEAR(4)"},
        {"DAY - HOUR", make_interval({SQL_IS_DAY, 0, 1, 0, 0, 0, 0}), make_interval({SQL_IS_HOUR, 0, 0, 25, 0, 0, 0}),
         TV_OP_SUBTRACT, "INTERVAL -'0 01' DAY TO HOUR"},
        {"HOUR TO MINUTE + SECOND", make_interval({SQL_IS_HOUR_TO_MINUTE, 0, 0, 1, 30, 0, 0}),
         make_interval({SQL_IS_SECOND, 0, 0, 0, 0, 5, 250000000}), TV_OP_ADD,
         "INTERVAL '1:30:05.25' HOUR TO SECOND"},
        {"SECOND fractions", make_interval({SQL_IS_SECOND, 0, 0, 0, 0, 1, 300000000}),
         make_interval({SQL_IS_SECOND, 0, 0, 0, 0, 2, 900000000}), TV_OP_SUBTRACT, "INTERVAL -'1.6' SECOND"},
        {"number + DAY", three, make_interval({SQL_IS_DAY, 0, 2, 0, 0, 0, 0}), TV_OP_ADD, "INTERVAL '5' DAY"},
        {"DAY - number", three, make_interval({SQL_IS_DAY, 0, 2, 0, 0, 0, 0}), TV_OP_SUBTRACT, "INTERVAL -'1' DAY"},
        {"NULL operand", make_interval({SQL_IS_DAY, 0, 1, 0, 0, 0, 0}), missing, TV_OP_ADD, "INTERVAL '0' DAY NULL"},
    };
    for (const Case& c : cases) {
        Value result = make_interval({SQL_IS_DAY, 0, 0, 0, 0, 0, 0});
        interval_operation(&c.left, &c.right, &result, nullptr, c.op);
        EXPECT_EQ(show_interval(result), c.expected) << c.name;
    }

    // Date plus and minus an interval.
    Value date = make_date(2001, 1, 31);
    Value month = make_interval({SQL_IS_MONTH, 0, 0, 1, 0, 0, 0});
    Value result{};
    interval_operation(&date, &month, &result, nullptr, TV_OP_ADD);
    EXPECT_EQ(show(result), "2001-02-28");
    Value stamp = make_timestamp(2001, 3, 1, 0, 0, 0, 0);
    // All whole units are zero here, so the subtraction depends on the fraction being borrowed
    // back through midnight and the month end.
    Value half_second = make_interval({SQL_IS_SECOND, 0, 0, 0, 0, 0, 500000000});
    EXPECT_EQ(interval_operation(&stamp, &half_second, &result, nullptr, TV_OP_SUBTRACT), 0);
    EXPECT_EQ(show(result), "2001-02-28 23:59:59.500000000");
}

// A date or timestamp moved past either end of the years 1 to 9999 is
// reported, by a month, a day, a second or a nanosecond; the last moments
// inside are not.
TEST(DateTimeAdd, LeavingTheCalendarIsReported) {
    // The table below points at these values, so they have to stay alive for as long as it is
    // used.
    const Value last_day = make_date(9999, 12, 31), first_day = make_date(1, 1, 1);
    const Value last_moment = make_timestamp(9999, 12, 31, 23, 59, 59, 999999999);
    const Value first_moment = make_timestamp(1, 1, 1, 0, 0, 0, 0);
    struct Case {
        const char* name;
        const Value* value;
        int64_t months, seconds, nanoseconds;
        int outside;
    } cases[] = {
        {"last day plus a day", &last_day, 0, 86400, 0, 1},
        {"last day plus a month", &last_day, 1, 0, 0, 1},
        {"first day minus a day", &first_day, 0, -86400, 0, 1},
        {"first day minus a month", &first_day, -1, 0, 0, 1},
        {"last moment plus a nanosecond", &last_moment, 0, 0, 1, 1},
        {"first moment minus a second", &first_moment, 0, -1, 0, 1},
        {"far past the end", &first_day, 12 * 20000, 0, 0, 1},
        {"last day stays", &last_day, 0, 86399, 0, 0},
        {"first day plus a day", &first_day, 0, 86400, 0, 0},
        {"first moment stays", &first_moment, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Value result{};
        EXPECT_EQ(timestamp_add(&result, c.value, c.months, c.seconds, c.nanoseconds), c.outside) << c.name;
        // Both variants must report the same thing, although this one turns a date into a
        // timestamp.
        EXPECT_EQ(timestamp_add_noconvert(&result, c.value, c.months, c.seconds, c.nanoseconds), c.outside) << c.name;
    }
    Value result{};
    const Value day = make_interval({SQL_IS_DAY, 0, 1, 0, 0, 0, 0});
    // The report of the date arithmetic comes through as the return value of interval_operation.
    EXPECT_EQ(interval_operation(&last_day, &day, &result, nullptr, TV_OP_ADD), 1);
    EXPECT_EQ(interval_operation(&first_day, &day, &result, nullptr, TV_OP_SUBTRACT), 1);
    EXPECT_EQ(interval_operation(&first_day, &day, &result, nullptr, TV_OP_ADD), 0);
    const Value time = make_time(23, 0, 0);
    EXPECT_EQ(timestamp_add(&result, &time, 0, 7200, 0), 0) << "a time has no calendar to leave";
}

TEST(Interval, NegateFlipsSignWithoutARightOperand) {
    struct Case {
        Iv interval;
        const char* expected;
    };
    const Case cases[] = {
        {{SQL_IS_DAY_TO_HOUR, 0, 1, 2, 0, 0, 0}, "INTERVAL -'1 02' DAY TO HOUR"},
        {{SQL_IS_YEAR, 1, 3, 0, 0, 0, 0}, "INTERVAL '3' YEAR"},
        {{SQL_IS_SECOND, 0, 0, 0, 0, 0, 0}, "INTERVAL '0' SECOND"}, // zero stays unsigned
    };
    for (const Case& c : cases) {
        Value operand = make_interval(c.interval);
        // The result starts as a copy of the operand, so it already has the right kind and
        // precision; the text below shows whether the sign was changed.
        Value result = operand;
        EXPECT_EQ(interval_operation(&operand, nullptr, &result, nullptr, TV_OP_NEGATE), 0);
        EXPECT_EQ(show_interval(result), c.expected);
        Value twice = result;
        interval_operation(&result, nullptr, &twice, nullptr, TV_OP_NEGATE);
        // Negating twice must give back the original value, including zero, which has no negative
        // form.
        EXPECT_EQ(compare_interval(&twice, &operand), 0) << c.expected;
    }
    Value null_operand = make_interval({SQL_IS_DAY, 0, 1, 0, 0, 0, 0});
    null_operand.null_indicator = -1;
    Value result{};
    // The result starts as not null, so the -1 has to come from the operand.
    interval_operation(&null_operand, nullptr, &result, nullptr, TV_OP_NEGATE);
    EXPECT_EQ(result.null_indicator, -1);
}

TEST(Interval, Compare) {
    struct Case {
        Iv a, b;
        int expected;
    };
    // Intervals compare by their total length, not field by field: 1 day equals 24 hours, and 2
    // years are 24 months, less than 25. In the large row 4000000000 days are 345600000000000
    // seconds, which needs 64 bits.
    const Case cases[] = {
        {{SQL_IS_DAY, 0, 1, 0, 0, 0, 0}, {SQL_IS_HOUR, 0, 0, 24, 0, 0, 0}, 0},
        {{SQL_IS_DAY_TO_SECOND, 1, 0, 0, 0, 1, 0}, {SQL_IS_SECOND, 0, 0, 0, 0, 0, 1}, -1},
        {{SQL_IS_SECOND, 0, 0, 0, 0, 1, 2}, {SQL_IS_SECOND, 0, 0, 0, 0, 1, 1}, 1},
        {{SQL_IS_YEAR, 0, 2, 0, 0, 0, 0}, {SQL_IS_MONTH, 0, 0, 25, 0, 0, 0}, -1},
        {{SQL_IS_DAY, 0, 4000000000u, 0, 0, 0, 0}, {SQL_IS_DAY, 0, 3999999999u, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        Value a = make_interval(c.a), b = make_interval(c.b);
        EXPECT_EQ(interval_compare(&a.data.interval, &b.data.interval), c.expected)
            << show_interval(a) << " vs " << show_interval(b);
        // The second function takes whole values instead of the bare interval, and the operands
        // are swapped, so the expected sign is reversed.
        EXPECT_EQ(compare_interval(&b, &a), -c.expected) << show_interval(b) << " vs " << show_interval(a);
    }
    int64_t fraction = 0;
    Value day = make_interval({SQL_IS_DAY, 1, 4000000000u, 0, 0, 0, 0});
    // The total is returned in seconds with the sign applied, and the fraction goes out
    // separately: 4000000000 * 86400 = 345600000000000.
    EXPECT_EQ(get_base_value(&day.data.interval, &fraction), -INT64_C(345600000000000));
}

} // namespace
