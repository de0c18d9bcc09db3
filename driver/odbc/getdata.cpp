// SQLGetData: one column of the current row, converted on demand, piece by
// piece for long text and binary values.
#include "binding.h"
#include "entry.h"
#include "execute.h"
#include "rowset.h"
#include "statetransitions.h"

#include <algorithm>
#include <limits>

namespace {
const char source[] = "getdata";

// Out of SQLGetData's own code: its later reads of a row the row's load
// holds (the call nearly every column makes) take read_loaded_first, and
// what this needs (registers, a frame) is paid by the other calls alone.
[[gnu::noinline]] SQLRETURN get_data(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT target_type,
                                     SQLPOINTER target, SQLLEN buffer_length, SQLLEN* length_or_indicator) {
    // A cursor positioned on a row (S6, S7) is where SQLGetData belongs;
    // only another state pays for the full check, which posts the refusal.
    if (const int32_t state = load_state(stmt); state != STMT_FETCHED && state != STMT_EXTENDED_FETCHED)
        if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLGETDATA) < 0) return SQL_ERROR;
    if (buffer_length < 0) return post_error(stmt->diag, diag_state::buffer_length);
    if (column == 0 && stmt->use_bookmarks == SQL_UB_OFF)
        return post_error(stmt->diag, diag_state::descriptor_index);

    int32_t c_type = target_type;
    int32_t interval_code = 0;
    if (target_type == SQL_ARD_TYPE) {
        // The type bound to the column: there must be a binding to take it from.
        Descriptor* ard = stmt->cur_ard;
        if (column > ard->count || !ard->records) return post_error(stmt->diag, diag_state::descriptor_index);
        c_type = ard->records[column].concise_type;
        interval_code = ard->records[column].datetime_interval_code;
    }
    // After a block fetch or SQLSetPos the cursor's row may not be the one
    // whose values are loaded; loading it may read it from the server.
    if (!rowset_cursor_row_loaded(stmt)) {
        tv_timeout_scope waits(&stmt->timeout);
        call_deadline deadline(stmt, false);
        if (rowset_reload_cursor_row(stmt) == -1) return SQL_ERROR;
    }
    const int32_t length = static_cast<int32_t>(std::min<SQLLEN>(buffer_length, std::numeric_limits<int32_t>::max()));
    // A column read again after another starts from its beginning.
    const int32_t reset = stmt->getdata_column == column ? 0 : 2;
    const bool new_row = stmt->getdata_column == -1;
    // A value handed out whole straight from the row has no more to give.
    if (reset == 0 && stmt->getdata_direct) return SQL_NO_DATA;
    stmt->getdata_direct = 0;
    stmt->getdata_column = column;
    auto warned = [stmt] { return stmt->diag && stmt->diag->return_code == SQL_SUCCESS_WITH_INFO; };
    if (reset == 2 && (read_loaded_cell(stmt, column, c_type, target, length, length_or_indicator, new_row) ||
                       read_direct_cell(stmt, column, c_type, target, length, length_or_indicator, new_row))) {
        // A NULL is handed out whole as any value is: read again, it has
        // no more to give.
        stmt->getdata_direct = 1;
        return warned() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    rowset_forget_loaded_cell(stmt, column);
    // The general read may reach the server (a long value read in pieces).
    tv_timeout_scope waits(&stmt->timeout);
    call_deadline deadline(stmt, false);
    const int32_t posted = stmt->diag->record_count;
    int rc = stmt->connection->services.get_column_data(stmt, column, c_type, interval_code, target, length,
                                                        length_or_indicator, length_or_indicator, reset);
    // What the column's conversion posted names the column, and the
    // cursor's row of the rowset.
    if (stmt->diag->record_count != posted) locate_column_diagnostics(stmt, posted, stmt->rowset_row + 1, column);
    switch (rc) {
    // A value read from the back-end for this call may have come with a
    // warning (a value without a form in the column's type reads as NULL).
    case 0: return warned() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    case 1: return SQL_SUCCESS_WITH_INFO;
    case 100: return SQL_NO_DATA;
    default: return SQL_ERROR;
    }
}

// What get_data would find for a later read in the row of a column the
// row's load holds, asked for as it was loaded, with the same effect; false
// having changed nothing, for get_data to decide. Inline in SQLGetData,
// whose guard has cleared the diagnostics: the copy posts nothing, so the
// call succeeds plainly.
[[gnu::always_inline]] inline bool read_loaded_first(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT target_type,
                                                     SQLPOINTER target, SQLLEN buffer_length,
                                                     SQLLEN* length_or_indicator) {
    // What get_data refuses first (a negative buffer length, the bookmark
    // column, SQL_ARD_TYPE) read_loaded_cell never matches: a column's kept
    // type and length are a read's that got past those checks, and the
    // bookmark column is never loaded.
    const int32_t state = load_state(stmt);
    if (state != STMT_FETCHED && state != STMT_EXTENDED_FETCHED) return false;
    // Another column read last (not this one read again), and not the row's
    // first read.
    const int32_t last = stmt->getdata_column;
    if (last == column || last == -1 || !rowset_cursor_row_loaded(stmt)) return false;
    if (!read_loaded_cell(stmt, column, target_type, target, buffer_length, length_or_indicator, false)) return false;
    stmt->getdata_column = column;
    stmt->getdata_direct = 1;
    return true;
}

} // namespace

SQLRETURN get_data_internal(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                            SQLLEN buffer_length, SQLLEN* length_or_indicator) {
    return get_data(stmt, column, target_type, target, buffer_length, length_or_indicator);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT Col_or_Param_Num, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValuePtr, SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        if (read_loaded_first(stmt, Col_or_Param_Num, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr))
            return SQL_SUCCESS;
        return get_data(stmt, Col_or_Param_Num, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr);
    };
    return stmt_entry(ODBC_CALL("SQLGetData", SQL_API_SQLGETDATA, "( %h, %u, %i, %p, %I, %p )", StatementHandle,
                                Col_or_Param_Num, TargetType, TargetValuePtr, static_cast<int32_t>(BufferLength),
                                static_cast<void*>(StrLen_or_IndPtr)), StatementHandle, core, ENTRY_OWN_WAITS);
}
