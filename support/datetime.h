// Day numbers across the 1752 change of calendar, comparison of and
// addition to dates, times and timestamps, and INTERVAL arithmetic.
#pragma once

#include <cstdint>
#include <sqltypes.h>

#ifndef TV_API
#define TV_API extern "C" __attribute__((visibility("default")))
#endif

struct Value;
struct eval_context;

// Calendar choice of the day-number functions: the historical change on
// 1752-09-14 (Julian before), Gregorian throughout, Julian throughout.
enum {
    TV_CALENDAR_HISTORICAL = -1,
    TV_CALENDAR_GREGORIAN = 0,
    TV_CALENDAR_JULIAN = 1,
};

// The first Gregorian day (1752-09-14) as a day number.
#define TV_FIRST_GREGORIAN_JDN 2361222

TV_API int32_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int32_t calendar);
TV_API int32_t jdnl_to_ymd(int32_t jdn, int32_t* year_out, int32_t* month_out, int32_t* day_out,
                           int32_t calendar);
TV_API int32_t jdnl_to_dow(int32_t jdn);
TV_API int16_t current_year(void);
TV_API int16_t current_month(void);
TV_API int16_t current_day(void);

TV_API int date_compare(const SQL_DATE_STRUCT* a, const SQL_DATE_STRUCT* b);
TV_API int time_compare(const SQL_TIME_STRUCT* a, const SQL_TIME_STRUCT* b);
TV_API int timestamp_compare(const SQL_TIMESTAMP_STRUCT* a, const SQL_TIMESTAMP_STRUCT* b);

// Adding to DATE, TIME and TIMESTAMP values. result may be value itself.
// The timestamp adders answer 1 when a date or timestamp is moved out of the
// years 1 to 9999 (the result is then not a date to keep), 0 otherwise.
TV_API int timestamp_add(Value* result, const Value* value, int64_t months, int64_t seconds,
                         int64_t nanoseconds);
TV_API int timestamp_add_noconvert(Value* result, const Value* value, int64_t months, int64_t seconds,
                                   int64_t nanoseconds);
TV_API void time_add(Value* result, const Value* value, int64_t seconds, int64_t nanoseconds);
TV_API void date_add(Value* result, const Value* value, int64_t months, int64_t days);

// Intervals
TV_API int64_t get_base_value(const SQL_INTERVAL_STRUCT* interval, int64_t* fraction_out);
TV_API void normalise_interval(int64_t count, int64_t nanoseconds, Value* value);
// Answers 1 when a date or timestamp moved by an interval leaves the years
// 1 to 9999 (as timestamp_add), 0 otherwise.
TV_API int interval_operation(const Value* left, const Value* right, Value* result,
                              eval_context* context, int32_t op);
TV_API int interval_compare(const SQL_INTERVAL_STRUCT* a, const SQL_INTERVAL_STRUCT* b);
TV_API int compare_interval(const Value* a, const Value* b);
