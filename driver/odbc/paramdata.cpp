// SQLParamData: the next parameter waiting for data at execution, or, when
// none waits any more, the execution that SQLExecDirect or SQLExecute began.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

const char source[] = "paramdata";

// A failed sequence goes back to where its call started: an SQLExecDirect
// loses its text, an SQLExecute keeps it.
SQLRETURN fail(Statement* stmt) {
    const bool direct = stmt->need_data_function == SQL_API_SQLEXECDIRECT;
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLPARAMDATA, 0, 0);
    if (direct) free_parse(stmt);
    return SQL_ERROR;
}

SQLRETURN param_data_internal(Statement* stmt, SQLPOINTER* value) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLPARAMDATA) < 0) return SQL_ERROR;
    void* token = nullptr;
    const int waiting = next_data_at_exec_param(stmt, &token);
    if (waiting < 0) return fail(stmt);
    if (waiting) {
        if (value) *value = token;
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLPARAMDATA, 1, 1);
        return SQL_NEED_DATA;
    }
    // Every parameter has its data: the execution runs while the statement
    // is still in its need-data state, which the outcome then leaves.
    stmt->param_row = 0;
    stmt->row_count = 0;
    stmt->row_count_uncertain = 0;
    SQLRETURN rc = engine_result(execute_statement(stmt));
    if (rc == SQL_ERROR) return fail(stmt);
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLPARAMDATA, 1, 0);
    return rc;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* ValuePtrPtr) {
    return stmt_entry(ODBC_CALL("SQLParamData", SQL_API_SQLPARAMDATA, "( %h, %p )", StatementHandle,
                                static_cast<void*>(ValuePtrPtr)),
                      StatementHandle, [&](Statement* stmt) { return param_data_internal(stmt, ValuePtrPtr); });
}
