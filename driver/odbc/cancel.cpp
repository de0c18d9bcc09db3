// SQLCancel.
//
// The one call that must not wait for the lock an executing call holds, nor
// clear that call's diagnostics: a statement that is in a call on another
// thread, waits for its connection's lock there, or whose job runs on its
// worker, only gets its cancel flag set, which the execution reads between
// rows and server batches and a waiting call between its sleeps (woken for
// it). A statement waiting for data at execution is cancelled under the
// lock. On a statement with nothing running, SQLCancel does what
// SQLFreeStmt(SQL_CLOSE) does: the driver manager takes the statement's
// cursor as closed once SQLCancel succeeds, and the next execution must
// find it so here too.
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
    if (stmt->lock_waiters.load() > 0) {
        stmt->timeout.cancel_requested.store(1);
        stmt->connection->lock->lock.wake_waiters();
        return true;
    }
    return false;
}

// The states SQLFreeStmt(SQL_CLOSE) changes: executed, with or without a
// cursor.
bool closes_like_free_stmt(int32_t state) { return state >= STMT_EXECUTED && state <= STMT_EXTENDED_FETCHED; }

SQLRETURN cancel_idle(Statement* stmt) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLFREESTMT, SQL_CLOSE) < 0) return SQL_ERROR;
    free_exec_state(stmt);
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLFREESTMT, SQL_CLOSE);
    return SQL_SUCCESS;
}

SQLRETURN cancel_need_data(Statement* stmt) {
    const int32_t state = load_state(stmt);
    if (state >= STMT_NEED_DATA && state <= STMT_CAN_PUT) {
        free_exec_state(stmt);
        store_state(stmt, stmt->need_data_saved_state);
    }
    return SQL_SUCCESS;
}

bool is_need_data(int32_t state) { return state >= STMT_NEED_DATA && state <= STMT_CAN_PUT; }

SQLRETURN cancel_internal(Statement* stmt) {
    if (cancels_by_flag(stmt)) return SQL_SUCCESS;
    // Nothing runs: a data-at-execution sequence is undone, an executed
    // statement closed; the other states have nothing to undo.
    const int32_t state = load_state(stmt);
    if (!is_need_data(state) && !closes_like_free_stmt(state)) return SQL_SUCCESS;
    handle_lock lock(stmt->connection->lock);
    // A call may have begun while this one waited for the lock.
    if (cancels_by_flag(stmt)) return SQL_SUCCESS;
    SetupErrorHeader(stmt->diag, 0);
    const int32_t now = load_state(stmt);
    if (closes_like_free_stmt(now)) return cancel_idle(stmt);
    if (!is_need_data(now)) return SQL_SUCCESS;
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLCANCEL) < 0) return SQL_ERROR;
    return cancel_need_data(stmt);
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
    return stmt_entry(ODBC_CALL("SQLCancel", SQL_API_SQLCANCEL, "( %h )", StatementHandle), StatementHandle,
                      cancel_internal, ENTRY_UNLOCKED);
}
