// SQLFreeStmt: dropping the statement, closing its cursor, unbinding its
// columns or resetting its parameters.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

// Serves two kinds of option. SQL_DROP goes straight to free_stmt_handle, which makes its own
// state transition and ends the statement, while the others check the state, do their work and
// then apply the transition.
const char source[] = "freestmt";

SQLRETURN free_stmt_internal(Statement* stmt, SQLUSMALLINT option) {
    if (option == SQL_DROP) return free_stmt_handle(stmt);
    // Checking and applying are separate steps so that a failed reset or an unknown option leaves
    // the state unchanged.
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLFREESTMT, option) < 0) return SQL_ERROR;
    switch (option) {
    case SQL_CLOSE:
        free_exec_state(stmt);
        break;
    case SQL_UNBIND:
        // The descriptor in use now is reset, which may be an explicitly allocated one instead of
        // the statement's own.
        if (desc_reset(stmt->cur_ard) != 0) return SQL_ERROR;
        break;
    case SQL_RESET_PARAMS:
        if (desc_reset(stmt->cur_apd) != 0) return SQL_ERROR;
        break;
    default:
        return post_error(stmt->diag, diag_state::option_range);
    }
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLFREESTMT, option);
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
    return stmt_entry(ODBC_CALL("SQLFreeStmt", SQL_API_SQLFREESTMT, "( %h, %u )", StatementHandle, Option),
                      StatementHandle, [&](Statement* stmt) { return free_stmt_internal(stmt, Option); },
                      Option == SQL_DROP ? ENTRY_FREES_HANDLE : ENTRY_PLAIN);
}
