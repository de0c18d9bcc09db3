// The engine value (Value, kind 154) and its stored form (dm_cell): making,
// sharing, releasing, converting, comparing and printing values, and
// marshalling them into the cells of rows and sort records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sqltypes.h>

#ifndef TV_API
#define TV_API extern "C" __attribute__((visibility("default")))
#endif

struct mem_handle;
struct long_buffer;
struct eval_context;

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
    // Deferred literals that the parser makes and execution resolves.
    VT_CURRENT_DATE = 15,
    VT_USER = 16,
    VT_CURRENT_TIME = 17,
    VT_CURRENT_TIMESTAMP = 18,
    VT_LONG_STRING = 29,
    VT_LONG_BINARY = 30,
    VT_IDENTITY = 32,
};

// Query execution marks a value NULL for the time being with this bit of
// null_indicator and takes it away again; any non-zero indicator reads NULL.
#define TV_NULL_PENDING 0x200

// The size of the text area that NewValue gives for 1 to 127 bytes.
#define TV_VALUE_TEXT_AREA 128

union value_datum {
    int32_t integer;               // VT_INTEGER, VT_BIT
    double dbl;                    // VT_DOUBLE
    char* text;                    // VT_STRING: terminated text
    unsigned char* bytes;          // VT_BINARY
    SQL_DATE_STRUCT date;          // VT_DATE
    SQL_TIME_STRUCT time;          // VT_TIME
    SQL_TIMESTAMP_STRUCT timestamp;// VT_TIMESTAMP
    SQL_NUMERIC_STRUCT numeric;    // VT_NUMERIC
    int64_t bigint;                // VT_BIGINT
    SQL_INTERVAL_STRUCT interval;  // VT_INTERVAL_YM, VT_INTERVAL_DS
};

struct Value {
    int32_t kind;                // NODE_VALUE, also for a value whose area shares its block
    int32_t type;                // value_type
    int32_t length;              // text: bytes without the terminator; binary: bytes of the area
    int32_t data_length;         // binary: significant bytes
    int32_t retrieval_offset;    // bytes already handed out piecewise
    int32_t precision;           // the driver's; copied, never read here
    int32_t scale;
    int32_t leading_precision;   // intervals; 2 is the default
    int32_t seconds_precision;   // intervals; 6 is the default
    int32_t null_indicator;      // 0 present, -1 NULL
    struct long_buffer* long_buffer; // VT_LONG_STRING, VT_LONG_BINARY
    int32_t refcount;            // holders beyond the first
    mem_handle* owner;           // areas made later for the value go here
    // The lazy fetch of a row value (query execution owns these four).
    int32_t fetch_pending;
    void* fetch_source;          // the scan's DALIterator
    int32_t fetch_column;        // 1-based, in the back-end's numbering
    void* fetch_info;            // the table plan node of the scan
    int32_t inline_buffer;       // 1: the text or binary area lies in the record's block
    value_datum data;
};

NODE_KINDS(Value, NODE_VALUE);
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6, "ODBC date and time layouts");
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "ODBC timestamp layout");
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "ODBC interval layout");

// The stored form of one value: a 12-byte head and the datum. Cells lie in
// rows, sort records and spill files at any byte offset, so the functions
// here read and write them bytewise and make no alignment demand.
struct dm_cell {
    int32_t length;   // -1 NULL; otherwise the datum bytes that follow
    int32_t length2;  // binary: the value's data_length; 0 otherwise
    int32_t type;     // value_type
    unsigned char datum[];
};

#define DM_CELL_HEAD 12
static_assert(offsetof(dm_cell, datum) == DM_CELL_HEAD, "cell head layout");

// Construction and release
TV_API Value* NewValue(mem_handle* mem, int32_t n);
TV_API void release_value(mem_handle* mem, Value* value);
TV_API Value* duplicate_value(mem_handle* mem, const Value* value);
TV_API Value* duplicate_value_ex(mem_handle* mem, Value* value);
TV_API void set_value_to_interval(Value* target, const Value* source);

// Conversions
TV_API int32_t get_int_from_value(const Value* value);
TV_API int64_t get_bigint_from_value(const Value* value);
TV_API double get_double_from_value(const Value* value);
TV_API int set_value_to_double(Value* value, double d);
TV_API const char* get_string_from_value(const Value* value);
TV_API int get_trivalue_from_value(const Value* value);
TV_API void set_trivalue_in_value(Value* value, int t);
TV_API int64_t get_long_from_interval(const Value* value, uint32_t* fraction_out);
TV_API int32_t sql_to_value_type(int32_t sql_type);
TV_API int32_t get_buffer_length(int32_t length, int32_t c_type);

// Comparison: negative, 0 or positive
TV_API int compare_values(const Value* left, const Value* right);

// Text forms. buffer_length is the size of buffer; a longer text is cut
// (and terminated), never written past it.
TV_API const char* value_as_text(const Value* value, char* buffer, int32_t buffer_length);
TV_API const char* value_as_text_ex(const Value* value, char* buffer, int32_t buffer_length,
                                    const char* date_prefix, const char* date_suffix,
                                    const char* time_prefix, const char* time_suffix,
                                    const char* timestamp_prefix, const char* timestamp_suffix,
                                    const char* binary_prefix, const char* binary_suffix,
                                    int zero_timestamp_is_null);
TV_API const char* interval_as_text(const Value* value, char* buffer, int32_t buffer_length, int literal);

// Cells. value_to_dm writes at most capacity datum bytes after the head:
// 0 stored, 1 a text or binary datum cut to capacity, -1 a fixed-size datum
// does not fit (nothing written). dm_to_value: 0 loaded, 1 cut to the area
// of a value without an owner, -1 out of memory (the value is left NULL).
TV_API int value_to_dm(dm_cell* cell, const Value* value, int32_t capacity);
TV_API int dm_to_value(const dm_cell* cell, Value* value);
TV_API int32_t get_dm_length(int32_t sql_type, int32_t column_size);
TV_API int32_t get_length_from_dm(const dm_cell* cell, const Value* value);
TV_API int compare_dm(const dm_cell* cell_a, const dm_cell* cell_b);

#ifdef TV_BUILDING_SUPPORT
// Copies a record over another, keeping the target's kind, reference count
// and owner (they describe the target's own block).
void tv_copy_value_record(Value* target, const Value* source);
// Three-way comparison of two present values of which at least one is a
// number (INTEGER, BIT, DOUBLE, NUMERIC, BIGINT), in a type both fit: exact
// for integers and numerics, extended precision where a double or a text
// is involved.
int tv_compare_numbers(const Value* a, const Value* b);
// A value as a 64-bit integer (doubles and numerics truncated); false when
// it lies outside the 64-bit range.
bool tv_value_to_int64(const Value* value, int64_t* out);
// compare_values without the NULL and long-value steps.
int tv_compare_present(const Value* a, const Value* b);
// Bytes of the types that SQL and C codes number alike and size alike
// (exact numerics, dates, times, timestamps, intervals); 0 for any other
// code. The sizes of text, binary and the other numbers differ between a
// cell and an application's buffer, so each of those keeps its own switch.
int32_t tv_shared_type_size(int32_t type);
#endif
