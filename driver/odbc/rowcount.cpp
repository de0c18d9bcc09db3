// SQLRowCount.
#include "statements.h"
#include "statetransitions.h"
#include "plan.h"

namespace {

// Reports how many rows the last statement affected, or -1 where no such count applies, once the
// state check has passed.
const char source[] = "rowcount";

SQLRETURN row_count_internal(Statement* stmt, SQLLEN* count) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLROWCOUNT) < 0) return SQL_ERROR;
    // A null pointer is no error, but the state check above still comes first.
    if (!count) return SQL_SUCCESS;
    // Without a plan, or with a query's plan, the answer is -1.
    const Node* plan = static_cast<const Node*>(stmt->current_plan);
    *count = (!plan || plan->kind == PLAN_QUERY) ? -1 : static_cast<SQLLEN>(told_row_count(stmt));
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCountPtr) {
    return stmt_entry(ODBC_CALL("SQLRowCount", SQL_API_SQLROWCOUNT, "( %h, %p )", StatementHandle,
                                static_cast<void*>(RowCountPtr)),
                      StatementHandle, [&](Statement* stmt) { return row_count_internal(stmt, RowCountPtr); });
}
