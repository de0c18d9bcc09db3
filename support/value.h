// The engine value: one datum of any SQL type, with its declared precision
// and scale, its NULL state and, for long values, the buffer that holds it.
#pragma once

#include <sqltypes.h>

#include <cstdint>

struct long_buffer;

enum value_type : int32_t {
    VT_INTEGER = 1,
    VT_DOUBLE = 2,
    VT_STRING = 3,
    VT_BIT = 4,
    VT_BINARY = 5,
    VT_DATE = 7,
    VT_TIME = 8,
    VT_TIMESTAMP = 9,
    VT_NUMERIC = 10,
    VT_NULL = 11,
    VT_BIGINT = 12,
    VT_INTERVAL_YM = 13,
    VT_INTERVAL_DS = 14,
    // Made by the parser, evaluated at execution.
    VT_CURRENT_DATE = 15,
    VT_USER = 16,
    VT_CURRENT_TIME = 17,
    VT_CURRENT_TIMESTAMP = 18,
    VT_LONG_STRING = 29,
    VT_LONG_BINARY = 30,
    VT_IDENTITY = 32,
};

// Kind 154. A NULL value has a non-zero null_indicator (-1, or 512 while
// execution marks it NULL for the time being).
struct Value {
    int32_t kind;
    int32_t type;
    int32_t length;
    int32_t data_length;
    int32_t retrieval_offset;
    int32_t precision;
    int32_t scale;
    int32_t leading_precision;
    int32_t seconds_precision;
    int32_t null_indicator;
    struct long_buffer* long_buffer;
    int32_t refcount;
    mem_handle* owner;
    int32_t inline_buffer;
    union {
        int32_t integer;
        double dbl;
        char* text;
        unsigned char* binary;
        SQL_DATE_STRUCT date;
        SQL_TIME_STRUCT time;
        SQL_TIMESTAMP_STRUCT timestamp;
        SQL_NUMERIC_STRUCT numeric;
        int64_t bigint;
        SQL_INTERVAL_STRUCT interval;
    } data;
};
