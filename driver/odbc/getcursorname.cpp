// SQLGetCursorName and SQLGetCursorNameW.
#include "statements.h"
#include "statetransitions.h"
#include "wide.h"

namespace {
// Returns the statement's cursor name, generating one at the first request if none was set.
// cursor_name_set makes that name stick, so later calls give the same one. The wide entry runs the
// same code on the caller's own buffer and then widens the result in place.
const char source[] = "getcursorname";
}

SQLRETURN get_cursor_name_internal(Statement* stmt, SQLCHAR* name, SQLSMALLINT buffer_length,
                                   SQLSMALLINT* name_length) {
    // Tested before the state, so a negative length is the error reported even where the state
    // would refuse too.
    if (buffer_length < 0) return post_error(stmt->diag, diag_state::buffer_length);
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLGETCURSORNAME) < 0) return SQL_ERROR;
    if (!stmt->cursor_name_set) {
        if (generate_cursor_name(&stmt->cursor) != 0) return post_error(stmt->diag, diag_state::memory);
        // Set only after the generation succeeded, so a call that ran out of memory leaves the
        // next one to try again.
        stmt->cursor_name_set = 1;
    }
    if (copy_str_buffer(reinterpret_cast<char*>(name), buffer_length, name_length, get_cursor_name(&stmt->cursor)) == 1)
        return post_warning(stmt->diag, diag_state::truncated);
    return SQL_SUCCESS;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* NameLengthPtr) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return get_cursor_name_internal(stmt, CursorName, BufferLength, NameLengthPtr);
    };
    return stmt_entry(ODBC_CALL("SQLGetCursorName", SQL_API_SQLGETCURSORNAME, "( %h, %p, %i, %p )", StatementHandle,
                                static_cast<void*>(CursorName), BufferLength, static_cast<void*>(NameLengthPtr)),
                      StatementHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName, SQLSMALLINT BufferLength,
                                    SQLSMALLINT* NameLengthPtr) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        // BufferLength counts characters; a name is plain ASCII, one byte each.
        SQLSMALLINT length = 0;
        // The buffer has room for BufferLength wide characters and is lent out as that many bytes.
        // With BufferLength 10 and two-byte characters, the narrow name may use the first 10 of 20
        // bytes, leaving room to widen.
        SQLRETURN rc = get_cursor_name_internal(stmt, reinterpret_cast<SQLCHAR*>(CursorName), BufferLength, &length);
        // The local length serves here because NameLengthPtr may be null while the widening still
        // needs a count.
        if (SQL_SUCCEEDED(rc)) rc = static_cast<SQLRETURN>(widen_result(CursorName, BufferLength, &length, rc, 1));
        // Written on success or warning only, after widen_result has had its chance to adjust the
        // length.
        if (SQL_SUCCEEDED(rc) && NameLengthPtr) *NameLengthPtr = length;
        return rc;
    };
    return stmt_entry(ODBC_CALL("SQLGetCursorNameW", SQL_API_SQLGETCURSORNAME, "( %h, %p, %i, %p )", StatementHandle,
                                static_cast<void*>(CursorName), BufferLength, static_cast<void*>(NameLengthPtr)),
                      StatementHandle, core);
}
