// SQLMoreResults: the next statement of a batch, loaded and executed.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

// Moves a batch forward: the finished execution is dropped, the next statement is loaded and
// executed, and the loop goes on until there is a result to report or the plan's cursor is gone.
// Once the state check has passed, each way out applies a transition, so the statement's state
// agrees with the return code.
const char source[] = "moreresults";

// No further result: the cursor goes and the statement is back to prepared
// or allocated.
SQLRETURN no_more_results(Statement* stmt) {
    free_exec_state(stmt);
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLMORERESULTS, 1, 1, 0, 0);
    return SQL_NO_DATA;
}

SQLRETURN more_results_internal(Statement* stmt) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLMORERESULTS) < 0) return SQL_ERROR;
    // A catalog result stands alone, with no batch behind it to step through.
    if (stmt->exec_node && reinterpret_cast<Node*>(stmt->exec_node)->kind == PLAN_EXEC_CATALOG)
        return no_more_results(stmt);
    PlanRoot* root = stmt->plan_root;
    while (root && root->cursor) {
        free_exec_state(stmt);
        const int loaded = load_next_exec(stmt);
        if (loaded == -1) {
            SetReturnCode(stmt->diag, SQL_ERROR);
            stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLMORERESULTS, 0);
            return SQL_ERROR;
        }
        // Any other code means there is nothing to execute from this load, so the next one is
        // tried.
        if (loaded != 0 && loaded != 1 && loaded != 100) continue;
        // What SQLRowCount reports is this statement's own count.
        stmt->param_row = 0;
        stmt->row_count = 0;
        stmt->row_count_uncertain = 0;
        DALNewStatement(stmt, stmt->connection->dal);
        const int executed = execute_statement(stmt);
        if (executed == -1) {
            stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLMORERESULTS, 0);
            return SQL_ERROR;
        }
        // The statement has been executed, but with 100 it is reported only if no cursor remains.
        if (loaded == 100 && root->cursor) continue;
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLMORERESULTS, 1, 0, stmt->has_result_set,
                              executed == 100 ? 1 : 0);
        // A 1 from either step gives SQL_SUCCESS_WITH_INFO; loaded 0 with executed 100 gives
        // SQL_SUCCESS.
        return (loaded == 1 || executed == 1) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    return no_more_results(stmt);
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
    return stmt_entry(ODBC_CALL("SQLMoreResults", SQL_API_SQLMORERESULTS, "( %h )", StatementHandle),
                      StatementHandle, [&](Statement* stmt) { return more_results_internal(stmt); });
}
