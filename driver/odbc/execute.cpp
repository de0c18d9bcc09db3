// SQLExecute.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

const char source[] = "execute";

// A failed execution leaves the statement prepared, to be executed again.
SQLRETURN finish(Statement* stmt, SQLRETURN rc) {
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLEXECUTE, rc == SQL_ERROR ? 0 : 1, 0);
    return rc;
}

SQLRETURN finish_async(Statement* stmt, async_poll_result r) {
    if (!r.ended || r.code == SQL_STILL_EXECUTING) return r.code;
    return finish(stmt, r.code);
}

SQLRETURN execute_internal(Statement* stmt) {
    // The state is checked before the execution state goes: a refused call
    // (a cursor still open) must leave that cursor as it was.
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLEXECUTE) < 0) return SQL_ERROR;
    free_exec_state(stmt);
    // Each execution reads the tables' descriptions afresh, once.
    DALNewStatement(stmt, stmt->connection->dal);

    const int waiting = begin_data_at_exec(stmt);
    if (waiting < 0) return finish(stmt, SQL_ERROR);
    if (waiting) {
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLEXECUTE, 1, 1);
        return SQL_NEED_DATA;
    }
    stmt->param_row = 0;
    stmt->row_count = 0;
    stmt->row_count_uncertain = 0;
    if (stmt->async_enable == SQL_ASYNC_ENABLE_ON) return finish_async(stmt, execute_async(stmt));
    return finish(stmt, engine_result(execute_statement(stmt)));
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
    return stmt_async_entry(ODBC_CALL("SQLExecute", SQL_API_SQLEXECUTE, "( %h )", StatementHandle), StatementHandle,
                            finish, execute_internal);
}
