// SQLCancel.
//
// The one call that must not wait for the lock an executing call holds, nor
// clear that call's diagnostics: a statement that is in a call on another
// thread, or whose job runs on its worker, only gets its cancel flag set,
// which the execution reads between rows and server batches. A statement
// waiting for data at execution is cancelled under the lock.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

const char source[] = "cancel";

bool cancels_by_flag(Statement* stmt) {
    if (async_is_running(stmt)) {
        // The job's result reaches the application through the next poll.
        stmt->timeout.cancel_requested.store(1);
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLCANCEL);
        return true;
    }
    if (stmt->in_call.load() > 0) {
        stmt->timeout.cancel_requested.store(1);
        return true;
    }
    return false;
}

SQLRETURN cancel_need_data(Statement* stmt) {
    const int32_t state = load_state(stmt);
    if (state >= STMT_NEED_DATA && state <= STMT_CAN_PUT) {
        free_exec_state(stmt);
        store_state(stmt, stmt->need_data_saved_state);
    }
    return SQL_SUCCESS;
}

SQLRETURN cancel_internal(Statement* stmt) {
    if (cancels_by_flag(stmt)) return SQL_SUCCESS;
    // Nothing runs: only the need-data states have anything to undo.
    const int32_t state = load_state(stmt);
    if (state < STMT_NEED_DATA || state > STMT_CAN_PUT) return SQL_SUCCESS;
    handle_lock lock(stmt->connection->lock);
    // A call may have begun while this one waited for the lock.
    if (cancels_by_flag(stmt)) return SQL_SUCCESS;
    SetupErrorHeader(stmt->diag, 0);
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLCANCEL) < 0) return SQL_ERROR;
    return cancel_need_data(stmt);
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    return stmt_entry(ODBC_CALL("SQLCancel", SQL_API_SQLCANCEL, "( %h )", StatementHandle), StatementHandle,
                      cancel_internal, ENTRY_UNLOCKED);
}
