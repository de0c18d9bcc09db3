// The SQL type catalogue: one TypeInfo per type the engine knows, and the
// ODBC sizes of a type.
#pragma once

#include "type_sizes.h"

#include <cstdint>

struct DescriptorRecord;

// Copied by value wherever a type travels (column descriptions, result
// descriptions, descriptor records). decimal_digits, auto_unique_value and
// mongo_path are 0 or empty in the catalogue; back-ends fill them in their
// column descriptions.
struct TypeInfo {
    int32_t sql_type;
    int32_t datetime_code;      // 1 date, 2 time, 3 timestamp; interval code 1-13
    int32_t interval_precision; // leading-field precision of an interval
    int32_t display_size;
    int32_t decimal_digits;
    char literal_prefix[64];
    char literal_suffix[64];
    char constant_name[64];
    char type_name[64];
    int32_t nullable;
    int32_t radix;
    int32_t octet_length;
    int32_t precision;
    int32_t scale;
    int32_t auto_unique_value;
    int32_t verbose_type;
    int32_t searchable;
    int32_t case_sensitive;
    int32_t unsigned_attribute;
    int32_t updatable;
    int32_t column_size;
    int32_t radix_precision;
    char create_params[64];
    char mongo_path[128];
    int32_t minimum_scale;
    int32_t maximum_scale;
    // The bytes the engine's fixed-size cells (cached rows, key cells) keep
    // of a value in place when the description is wider than the values
    // seen; a longer value is kept whole apart. 0: the octet length.
    int32_t cell_octets;
};

// The ODBC sizes of a described type: its declared length is its column
// size, NUMERIC and DECIMAL their precision and scale.
TypeSizes type_sizes_of(const TypeInfo& t, bool* ok = nullptr);

// Sets a type's size fields from its ODBC sizes; intervals keep theirs.
void apply_type_sizes(TypeInfo* t);

// The ODBC sizes of a descriptor record's type (a result column or a
// parameter); ok false for a type that has none of its own (an interval).
TypeSizes record_type_sizes(const DescriptorRecord& r, bool* ok);

constexpr int32_t TYPE_CATALOGUE_SIZE = 38;

// The catalogue row at index 0..37, none outside.
const TypeInfo* type_catalogue_row(int32_t index);

// 0 and the row of sql_type in out; -1 for an unknown code, out untouched.
int type_info_for_sql_type(TypeInfo* out, int32_t sql_type);

// A date, time or timestamp type, by its ODBC 2 or ODBC 3 code.
inline bool is_datetime_type(int32_t type) {
    return type == SQL_DATE || type == SQL_TIME || type == SQL_TIMESTAMP || type == SQL_TYPE_DATE ||
           type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP;
}
