// Stand-ins for the pieces of the SQL compiler that the date, time and
// interval literal parser calls: the interval parse nodes with the three
// literal makers that turn them into values. Names, layouts and signatures
// are the compiler's own, so that callers do not change when the compiler's
// definitions replace these (this header and its source then go).
#pragma once

#include "tvsupp.h"

enum : int32_t {
    PN_PRECISION = 139,
    PN_INTERVAL_QUALIFIER = 140,
    PN_INTERVAL_FIELD = 141,
    PN_INTERVAL_FIELDS = 156,
};

struct PrecisionNode {
    int32_t kind; // PN_PRECISION
    int32_t precision;
    int32_t scale;
};

// Field codes of an interval qualifier's fields.
enum : int32_t {
    IF_YEAR = 1,
    IF_MONTH = 2,
    IF_DAY = 3,
    IF_HOUR = 4,
    IF_MINUTE = 5,
    IF_SECOND_END = 6,
    IF_SECOND_SINGLE = 7,
};

struct IntervalFieldNode {
    int32_t kind; // PN_INTERVAL_FIELD
    int32_t field;
    int32_t precision;     // leading, or fractional for SECOND as end field
    PrecisionNode* clause; // of a single SECOND
};

struct IntervalQualifierNode {
    int32_t kind; // PN_INTERVAL_QUALIFIER
    IntervalFieldNode* start;
    IntervalFieldNode* end;
    IntervalFieldNode* single;
};

// The numbers of an interval literal's body, by the shape it was written in.
struct IntervalFieldsNode {
    int32_t kind; // PN_INTERVAL_FIELDS
    int32_t day;
    int32_t first;
    int32_t second;
    Value* seconds; // integer or exact numeric
    int32_t integer_count;
    int32_t day_present;
    int32_t year_month;
};

Value* make_exact_numeric(const char* integer_digits, const char* fraction_digits, mem_handle* mem);
Value* make_integer_literal(const char* digits, mem_handle* mem);
// Null when the fields do not fit the qualifier.
Value* make_interval_literal(char sign, const IntervalFieldsNode* fields, const IntervalQualifierNode* qualifier,
                             mem_handle* mem);
int check_interval_precision(const Value* value);
