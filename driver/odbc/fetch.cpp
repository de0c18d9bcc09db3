// SQLFetch.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

const char source[] = "fetch";

// A cursor on a row (S6) may fetch and stays there: the fetch of every row
// after the first skips the state machine.
SQLRETURN finish(Statement* stmt, SQLRETURN rc) {
    if (rc != SQL_ERROR && rc != SQL_STILL_EXECUTING && load_state(stmt) != STMT_FETCHED)
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLFETCH);
    return rc;
}

SQLRETURN fetch_internal(Statement* stmt) {
    stmt->rowset_row = 0;
    if (load_state(stmt) != STMT_FETCHED && stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLFETCH) < 0)
        return SQL_ERROR;
    if (stmt->async_enable == SQL_ASYNC_ENABLE_ON) {
        async_poll_result r = fetch_async(stmt);
        return r.ended ? finish(stmt, r.code) : r.code;
    }
    // The transfer of the statement's rows knows it runs in this call: its
    // bindings cannot have changed since its last fetch when no other call
    // came between (Connection::call_serial).
    struct fetching_scope {
        Connection* connection;
        explicit fetching_scope(Statement* s) : connection(s->connection) { connection->fetching = s; }
        ~fetching_scope() { connection->fetching = nullptr; }
    } fetching(stmt);
    return finish(stmt, engine_result(fetch_row(stmt, SQL_FETCH_NEXT, 0)));
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
    return stmt_async_entry(ODBC_CALL("SQLFetch", SQL_API_SQLFETCH, "( %h )", StatementHandle), StatementHandle, finish,
                            fetch_internal);
}
