// Application parameters to engine values: the buffer an application binds
// for a parameter (or hands to SQLPutData, or binds to a column that
// SQLSetPos writes back) becomes a Value of the parameter's SQL type. Also
// the readers of date, time, timestamp and interval text that CAST and
// comparisons share.
#pragma once

#include "handle_records.h"

#include <string>

// The value so far of a data-at-execution parameter before its first piece.
inline Value* param_first_piece_marker() { return reinterpret_cast<Value*>(static_cast<intptr_t>(-1)); }

// Returns the new Value, made in mem, or null. Null after an error posted on
// the statement; null with nothing posted when the data pointer is null
// without SQL_NULL_DATA or the value cannot be made. so_far is null for a
// bound parameter and, for SQLPutData pieces, the marker before the first
// piece and then the value the previous piece returned (a character or
// binary piece replaces it, releasing it; a long value grows and comes back
// itself). length_limit is the most bytes (characters for wide text) a
// piece of character or binary data may carry, 0 for none; precision and
// scale are those of a NUMERIC or DECIMAL parameter. reusable, when given,
// is offered for the result: when param_value_reusable accepts it for mem
// and the result fits, the result is made in it and it is returned; when
// another value (or none) is returned, reusable is untouched and stays the
// caller's to release.
Value* param_to_value(Statement* statement, void* data, SQLLEN* octet_length_ptr, int32_t c_type,
                      int32_t c_interval_code, SQLLEN* indicator_ptr, int32_t sql_type, int32_t sql_interval_code,
                      int32_t length_limit, mem_handle* mem, Value* so_far, int32_t precision, int32_t scale,
                      Value* reusable = nullptr);

// Whether a parameter's converted value may be made again in place by the
// next conversion into mem: a fixed-size value (number, bit, date, time,
// timestamp), or a text or binary value whose area lies in its own block,
// made in mem and held once. A result goes into it only where it fits.
bool param_value_reusable(const Value* value, const mem_handle* mem);

// The SQLPutData pieces of one data-at-execution parameter, joined as the
// application's bytes. The value is converted once, from the whole, by
// param_to_value: a piece may end anywhere, inside a UTF-8 sequence, between
// the two bytes of a UTF-16 unit or between the halves of a surrogate pair.
struct param_pieces {
    int32_t count = 0; // pieces given
    bool null = false; // the one piece was SQL_NULL_DATA
    std::string bytes;
};

// Adds one SQLPutData piece for a parameter of C type c_type and SQL type
// sql_type. Only character and binary data comes in more than one piece
// (HY019), a NULL is the only piece (HY020); a length is SQL_NTS, SQL_NULL_DATA
// or a byte count (HY090), a fixed-size C type takes its size whatever the
// length says. 0, or -1 with the diagnostic posted on the statement.
int param_add_piece(Statement* statement, param_pieces* pieces, const void* data, SQLLEN length, int32_t c_type,
                    int32_t sql_type);

// Text in the ODBC escape form, or bare ("2021-03-04", "10:11:12",
// "2021-03-04 10:11:12.5", "-5" for an interval of the given code 1 to 13).
// 0, or -1 with a diagnostic posted on the statement. A timestamp read from
// a date has its time at midnight, from a time today's date. The interval
// of a text in escape form must be of the code asked for.
int text_to_date(Statement* statement, const char* text, SQL_DATE_STRUCT* out);
int text_to_time(Statement* statement, const char* text, SQL_TIME_STRUCT* out);
int text_to_timestamp(Statement* statement, const char* text, SQL_TIMESTAMP_STRUCT* out);
int text_to_interval(Statement* statement, const char* text, Value* out, int32_t interval_code);
