// Literal makers: the token texts of literals become value nodes (Values),
// and the parameter marker node is made here too. Also the item-name
// accessors that tell which column a select item or column reference
// stands for.
#pragma once

#include "tvsupp.h"

#include <sql.h>
#include <sqlext.h>

// TODO(values): the engine Value comes from support/value.h once it lands;
// this is the same record, laid out as the support library lays it out, so
// that the makers can be written and tested now.
#ifndef TV_VALUE_DEFINED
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
    VT_CURRENT_DATE = 15,
    VT_USER = 16,
    VT_CURRENT_TIME = 17,
    VT_CURRENT_TIMESTAMP = 18,
    VT_LONG_STRING = 29,
    VT_LONG_BINARY = 30,
    VT_IDENTITY = 32,
};

struct long_buffer;

struct Value {
    int32_t kind; // NODE_VALUE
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
        double real;
        char* text;
        unsigned char* bytes;
        SQL_DATE_STRUCT date;
        SQL_TIME_STRUCT time;
        SQL_TIMESTAMP_STRUCT timestamp;
        SQL_NUMERIC_STRUCT numeric;
        int64_t bigint;
        SQL_INTERVAL_STRUCT interval;
    } data;
};
#endif

// Literal classes of make_literal.
enum LiteralClass : int32_t {
    LIT_USER = 2,
    LIT_STRING = 3,
    LIT_BIT = 4,
    LIT_HEX = 5,
    LIT_DATE = 6,
    LIT_TIME = 7,
    LIT_TIMESTAMP = 8,
    LIT_CURRENT_TIMESTAMP = 10,
    LIT_CURRENT_TIME = 11,
    LIT_CURRENT_DATE = 12,
    LIT_HASH = 13,
    LIT_BOOLEAN = 14, // the text is "1" for true
    LIT_IDENTITY = 15,
};

struct IntervalFieldsNode;
struct IntervalQualifierNode;
struct ParamMarkerNode;
struct Node;

ParamMarkerNode* make_parameter_marker(int32_t ordinal, mem_handle* mem);
// Null when the text does not form a literal of its class (a date that is
// not in the calendar, a time out of range, a class that does not exist).
Value* make_literal(int32_t literal_class, const char* text, mem_handle* mem);
// Null when the digits do not fit an exact numeric.
Value* make_exact_numeric(const char* integer_digits, const char* fraction_digits, mem_handle* mem);
Value* make_integer_literal(const char* digits, mem_handle* mem);
// Null when the text is beyond the range of a double.
Value* make_approximate_numeric(const char* text, mem_handle* mem);
Value* make_null_literal(mem_handle* mem);
Value* make_current_time_value(int32_t literal_class, int32_t precision, mem_handle* mem);
Value* make_interval_literal(char sign, const IntervalFieldsNode* fields, const IntervalQualifierNode* qualifier,
                             mem_handle* mem);
int check_interval_precision(const Value* value);

// The column, table, schema, link and catalog a select item, column
// reference or set function stands for; null when it has none.
const char* item_column_name(const Node* node);
const char* item_table_name(const Node* node);
const char* item_schema_name(const Node* node);
const char* item_link_name(const Node* node);
const char* item_catalog_name(const Node* node);

// The SQL literal text of a numeric (no exponent, trailing fraction zeros
// removed) and of an interval, written into out; both return out.
// TODO(values): replaced by the support library's value_as_text and
// interval_as_text once they land.
char* numeric_literal_text(const SQL_NUMERIC_STRUCT* numeric, char* out, size_t size);
char* interval_literal_text(const Value* value, char* out, size_t size);
