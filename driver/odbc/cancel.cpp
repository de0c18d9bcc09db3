// SQLCancel.
//
// The one call that must not wait for the lock an executing call holds, nor
// clear that call's diagnostics: a statement that is in a call on another
// thread, waits for its connection's lock there, or whose job runs on its
// worker, only gets its cancel flag set, which the execution reads between
// rows and server batches and a waiting call between its sleeps (woken for
// it). A statement waiting for data at execution is cancelled under the
// lock.
//
// Outside a job and a data-at-execution sequence, the driver manager takes
// the statement's cursor as closed once SQLCancel succeeds, whether a call
// was running or not (and a call it let through a moment before may not
// have reached the driver yet). The cursor is not closed here, under a
// call that may be starting: the statement is marked, and the first call
// that only a closed statement may make (the next execution) closes it
// first (statetransitions).
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

const char source[] = "cancel";

void mark_cursor_cancelled(Statement* stmt) {
    if (stmt->cursor_cancelled.load(std::memory_order_relaxed) == 0) stmt->cursor_cancelled.store(1);
}

bool cancels_by_flag(Statement* stmt) {
    if (async_is_running(stmt)) {
        // The job's result reaches the application through the next poll.
        stmt->timeout.cancel_requested.store(1);
        stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLCANCEL);
        return true;
    }
    if (stmt->in_call.load() > 0) {
        mark_cursor_cancelled(stmt);
        stmt->timeout.cancel_requested.store(1);
        return true;
    }
    if (stmt->lock_waiters.load() > 0) {
        mark_cursor_cancelled(stmt);
        stmt->timeout.cancel_requested.store(1);
        stmt->connection->lock->lock.wake_waiters();
        return true;
    }
    return false;
}

bool is_need_data(int32_t state) { return state >= STMT_NEED_DATA && state <= STMT_CAN_PUT; }

SQLRETURN cancel_internal(Statement* stmt) {
    if (cancels_by_flag(stmt)) return SQL_SUCCESS;
    if (!is_need_data(load_state(stmt))) {
        mark_cursor_cancelled(stmt);
        return SQL_SUCCESS;
    }
    // A data-at-execution sequence is undone, under the lock.
    handle_lock lock(stmt->connection->lock);
    // A call may have begun while this one waited for the lock.
    if (cancels_by_flag(stmt)) return SQL_SUCCESS;
    if (!is_need_data(load_state(stmt))) {
        mark_cursor_cancelled(stmt);
        return SQL_SUCCESS;
    }
    SetupErrorHeader(stmt->diag, 0);
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLCANCEL) < 0) return SQL_ERROR;
    free_exec_state(stmt);
    store_state(stmt, stmt->need_data_saved_state);
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    return stmt_entry(ODBC_CALL("SQLCancel", SQL_API_SQLCANCEL, "( %h )", StatementHandle), StatementHandle,
                      cancel_internal, ENTRY_UNLOCKED);
}
