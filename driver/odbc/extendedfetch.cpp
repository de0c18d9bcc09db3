// SQLExtendedFetch: the ODBC 2 block fetch, over the ODBC 2 rowset size and
// the caller's row count and status array for this one call.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

// Runs a block fetch by lending the statement's descriptors other settings for the length of one
// call. The current row descriptor's array size gives way to its rowset size, and the current
// ird's count and status pointers give way to the two arguments. fetch_row then runs as it does
// for the other fetches, and all borrowed fields are put back whatever it returned.
const char source[] = "extendedfetch";

SQLRETURN extended_fetch_internal(Statement* stmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* row_count,
                                  SQLUSMALLINT* row_status) {
    stmt->rowset_row = 0;
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLEXTENDEDFETCH) < 0) return SQL_ERROR;
    Descriptor* ard = stmt->cur_ard;
    Descriptor* ird = stmt->cur_ird;
    const int32_t array_size = ard->array_size;
    SQLULEN* const rows_processed = ird->rows_processed_ptr;
    SQLUSMALLINT* const status = ird->array_status_ptr;
    const int32_t extended = stmt->extended_fetch;
    // fetch_row gets no size or array as an argument, so these fields are the way to hand them
    // over.
    ard->array_size = ard->rowset_size;
    ird->rows_processed_ptr = row_count;
    ird->array_status_ptr = row_status;
    stmt->extended_fetch = 1;
    const SQLRETURN rc = engine_result(fetch_row(stmt, orientation, offset));
    // Put back before rc is looked at, so that a failed fetch also leaves the application's own
    // settings in place.
    ard->array_size = array_size;
    ird->rows_processed_ptr = rows_processed;
    ird->array_status_ptr = status;
    stmt->extended_fetch = extended;
    // Any result but SQL_ERROR moves the state, SQL_NO_DATA included.
    if (rc != SQL_ERROR) stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLEXTENDEDFETCH);
    return rc;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation, SQLLEN FetchOffset,
                                   SQLULEN* RowCountPtr, SQLUSMALLINT* RowStatusArray) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return extended_fetch_internal(stmt, FetchOrientation, FetchOffset, RowCountPtr, RowStatusArray);
    };
    return stmt_entry(ODBC_CALL("SQLExtendedFetch", SQL_API_SQLEXTENDEDFETCH, "( %h, %u, %I, %p, %p )", StatementHandle,
                                FetchOrientation, static_cast<int32_t>(FetchOffset), static_cast<void*>(RowCountPtr),
                                static_cast<void*>(RowStatusArray)), StatementHandle, core);
}
