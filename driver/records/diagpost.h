// The one way to post the driver's states (diag_states.h). Every record
// the driver itself adds to a diagnostics header goes through post_diag (or
// the post_error / post_warning forms that also set the return code), so a
// state's SQLSTATE, origins and text are written once, in that table.
#pragma once

#include "diag_states.h"
#include "tvsupp.h"

#include <cstdint>
#include <string>

struct Statement;

// Appends one record of `state` to `diag`, its format filled from the
// arguments; the return code is the caller's. A null header posts nothing.
// The state comes by value: va_start after a reference parameter is undefined.
void post_diag(ErrorHeader* diag, DiagState state, ...);
// The same with a native error (SQL_DIAG_NATIVE).
void post_diag_native(ErrorHeader* diag, int32_t native_error, DiagState state, ...);

// Posts an error and sets the return code: returns -1 (SQL_ERROR; the type is SQLRETURN's).
int16_t post_error(ErrorHeader* diag, DiagState state, ...);
// Posts a warning and sets the return code: returns 1 (SQL_SUCCESS_WITH_INFO).
int16_t post_warning(ErrorHeader* diag, DiagState state, ...);

// Refuses `n` bytes of application text that are not well-formed UTF-8 (a
// wide call's lone surrogate reaches the core as such bytes): posts `state`
// with "<what> is not well-formed Unicode" and returns true; false when the
// text is well formed.
bool refuse_ill_formed(ErrorHeader* diag, DiagState state, const char* what, const char* text, size_t n);

// The usual ISO and ODBC states with a fixed message.
inline int16_t post_error(ErrorHeader* diag, const char* sqlstate, const char* message) {
    return post_error(diag, diag_state::iso(sqlstate), message);
}
inline int16_t post_odbc_error(ErrorHeader* diag, const char* sqlstate, const char* message) {
    return post_error(diag, diag_state::odbc(sqlstate), message);
}
inline int16_t post_warning(ErrorHeader* diag, const char* sqlstate, const char* message) {
    return post_warning(diag, diag_state::iso(sqlstate), message);
}

// Where a value that failed to convert was, in the words appended to the
// message: " in column 3 (price)" (a result column; the name left out when
// it has none), " in parameter 2", " in parameter 2 of parameter set 3"
// (set counted from 1; named only for a parameter array).
std::string column_location(int32_t number, const char* name);
std::string parameter_location(int32_t number, int32_t set, bool array);

// What converting result column `column` of the rowset's row `row` (from 1;
// 0 when the caller numbers the row after) posted after the header's first
// `from` records says where: the column's number and name appended to each
// error's text, and the row and column numbers set (SQL_DIAG_ROW_NUMBER,
// SQL_DIAG_COLUMN_NUMBER) where the records have none.
void locate_column_diagnostics(Statement* statement, int32_t from, int32_t row, int32_t column);
// The same for parameter `number` of set `set` (from 1): the set is the
// record's row number, the parameter its column number.
void locate_parameter_diagnostics(Statement* statement, int32_t from, int32_t number, int32_t set, bool array);
