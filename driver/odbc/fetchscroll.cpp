// SQLFetchScroll.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

// Fetches a rowset in the given orientation, within the call or, with async_enable on, through
// fetch_scroll_async. Both ways end in finish, which stmt_async_entry receives as well, because
// the poll of a running call does not come through the core again.
const char source[] = "fetchscroll";

SQLRETURN finish(Statement* stmt, SQLRETURN rc) {
    if (rc != SQL_ERROR && rc != SQL_STILL_EXECUTING) stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLFETCHSCROLL);
    return rc;
}

SQLRETURN fetch_scroll_internal(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset) {
    stmt->rowset_row = 0;
    // Unlike SQLFetch, this checks and applies the state on a cursor that already stands on a row
    // too.
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLFETCHSCROLL) < 0) return SQL_ERROR;
    if (stmt->async_enable == SQL_ASYNC_ENABLE_ON) {
        async_poll_result r = fetch_scroll_async(stmt, orientation, offset);
        // A job that has not ended returns its code without a state transition.
        return r.ended ? finish(stmt, r.code) : r.code;
    }
    return finish(stmt, engine_result(fetch_row(stmt, orientation, offset)));
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
    return stmt_async_entry(ODBC_CALL("SQLFetchScroll", SQL_API_SQLFETCHSCROLL, "( %h, %i, %I )", StatementHandle,
                                      FetchOrientation, static_cast<int32_t>(FetchOffset)),
                            StatementHandle, finish, [&](Statement* stmt) {
                                return fetch_scroll_internal(stmt, FetchOrientation, FetchOffset);
                            });
}
