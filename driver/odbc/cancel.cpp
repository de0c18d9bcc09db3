// SQLCancel.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

const char source[] = "cancel";

SQLRETURN cancel_internal(Statement* stmt) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLCANCEL) < 0) return SQL_ERROR;
    const int32_t state = load_state(stmt);
    if (async_is_running(stmt)) {
        // The job notices the request at its next time-out check; its
        // result reaches the application through the next poll.
        stmt->timeout.cancel_requested.store(1);
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLCANCEL);
    } else if (state >= 8 && state <= 10) {
        free_exec_state(stmt);
        store_state(stmt, stmt->need_data_saved_state);
    }
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    TRACE_CALL(source, "SQLCancel( %h )", StatementHandle);
    stmt_call stmt(StatementHandle);
    if (!stmt) return TRACE_RETURN(source, "SQLCancel", SQL_INVALID_HANDLE);
    return TRACE_RETURN(source, "SQLCancel", cancel_internal(stmt.record));
}
