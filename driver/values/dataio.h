// Engine values into application buffers of ODBC C types: the entry that
// SQLGetData, the bound-column transfer and DriverServices slot 16 share,
// one converter per family of C types, and the record sizes of SQL types.
//
// Every function here returns 0 success, 1 success with a warning posted,
// 100 no more data (piecewise retrieval only) or -1 error posted on the
// statement. On an error nothing is written to the target, the indicator or
// the length, and the value's retrieval offset does not move.
#pragma once

#include "handle_records.h"

#include <string_view>

// Moves column `column` of the statement's current row into `target`.
// Column 0 is the bookmark; 1 up to the implementation row descriptor's count
// are result columns, their values obtained through get_deferred_column.
// c_type is an SQL_C_* code (SQL_C_DEFAULT allowed, SQL_ARD_TYPE resolved by
// the caller); interval_code is carried for the callers and not used.
// buffer_length is the target's size in bytes: callers holding an SQLLEN
// clamp it to INT32_MAX. A null target only reports lengths. indicator
// receives SQL_NULL_DATA for a NULL value (22002 when it is null); length
// receives the byte length of the data; both may be the same address.
// reset 1 starts the value again from its beginning (the transfer into
// bound columns passes 1 at every fetch); 0 continues piece by piece where
// the last call stopped; 2 is SQLGetData's first call for a column of the
// current row. With 0 and 2, a value once handed out whole gives 100 at the
// next call.
int get_column_data(Statement* statement, int32_t column, int32_t c_type, int32_t interval_code, void* target,
                    int32_t buffer_length, SQLLEN* indicator, SQLLEN* length, int32_t reset);
// get_column_data with reset 1 for a value the caller has already found
// (the transfer into bound columns reads a plain column's row value
// itself); record is the column's implementation row descriptor record.
int put_bound_value(Statement* statement, const DescriptorRecord* record, Value* value, int32_t c_type, void* target,
                    int32_t buffer_length, SQLLEN* indicator, SQLLEN* length);

// The converters. They take a value that is not NULL. `statement` may be
// null for a caller that wants no diagnostics and no SQL_ATTR_MAX_LENGTH.
//
// value_to_c_char is also the text formatter of CAST: every value type that
// has a text form (all but the deferred literals and VT_NULL) gives it.
// Doubles print in the shortest form that reads back exactly (with real, as
// the float a REAL holds), never longer than their type's display size.
int value_to_c_char(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value,
                    bool real = false);
// UTF-16 with surrogate pairs; lengths in bytes.
int value_to_c_wchar(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value,
                     bool real = false);
int value_to_c_binary(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, Value* value);

int value_to_c_long(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_ulong(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_short(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_ushort(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_tinyint(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_utinyint(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_bigint(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_float(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_double(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_bit(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_numeric(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value,
                       int32_t precision, int32_t scale);
int value_to_c_date(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_time(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
int value_to_c_timestamp(Statement* statement, void* target, int32_t buffer_length, SQLLEN* length, const Value* value);
// c_type: SQL_C_INTERVAL_YEAR (101) to SQL_C_INTERVAL_MINUTE_TO_SECOND (113).
int value_to_c_interval(Statement* statement, int32_t c_type, void* target, int32_t buffer_length, SQLLEN* length,
                        const Value* value);

// A single-field interval (C types 101 to 106) from a signed number whose
// magnitude fits 32 bits: 0, or -1 for another kind or a larger magnitude.
int interval_from_int(int64_t value, SQL_INTERVAL_STRUCT* out, int32_t c_type);

// The bytes a value of an SQL type takes in a sort or cache record; 0 for
// the long types and codes the engine does not store inline.
int32_t sql_type_buffer_size(int32_t sql_type, int32_t length);
int32_t desc_record_buffer_size(const DescriptorRecord* record);
struct TypeInfo;
int32_t type_buffer_size(const TypeInfo* type);
// The bytes a fixed-size cell of the engine keeps of a value in place: the
// octet length, or the narrower cell size a column's description carries.
inline int32_t cell_octet_length(int32_t octet_length, int32_t cell_octets) {
    return cell_octets > 0 && cell_octets < octet_length ? cell_octets : octet_length;
}

// A number written as text: blanks around it, a sign, digits with a point
// and an exponent, nothing else. A text compares with a number as the
// number it spells, and with one that spells none as UNKNOWN.
bool spells_number(std::string_view text);
