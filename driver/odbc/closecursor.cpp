// SQLCloseCursor.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

// Closes a statement's cursor in three ordered steps: the state check, the release of the
// execution state, and the recorded transition. A call the check refuses returns before anything
// is freed or any transition is applied.
const char source[] = "closecursor";

SQLRETURN close_cursor_internal(Statement* stmt) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLCLOSECURSOR) < 0) return SQL_ERROR;
    free_exec_state(stmt);
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLCLOSECURSOR);
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
    return stmt_entry(ODBC_CALL("SQLCloseCursor", SQL_API_SQLCLOSECURSOR, "( %h )", StatementHandle),
                      StatementHandle, [&](Statement* stmt) { return close_cursor_internal(stmt); });
}
