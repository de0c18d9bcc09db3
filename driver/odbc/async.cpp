// Asynchronous execution: a statement's call runs as a job on its worker
// thread while the application polls with the same function.
#include "async.h"

namespace {

constexpr int32_t STATE_RUNNING = 11;
constexpr int32_t STATE_CANCELLED = 12;
constexpr int32_t POLL_WAIT_MS = 100;

} // namespace

void async_begin(Statement* stmt, int32_t function) {
    stmt->async_result = SQL_STILL_EXECUTING;
    stmt->async_function = function;
    stmt->async_saved_state = load_state(stmt);
    store_state(stmt, STATE_RUNNING);
}

void async_set_result(Statement* stmt, int32_t code) { stmt->async_result = code; }

bool async_is_running(Statement* stmt) {
    int32_t state = load_state(stmt);
    return state == STATE_RUNNING || state == STATE_CANCELLED;
}

async_poll_result async_poll(Statement* stmt, int32_t function) {
    if (!async_is_running(stmt)) {
        // Nothing runs: a poll here is a caller's sequence error, and the
        // header is the caller's to post on.
        return {post_error(stmt->diag, "HY010", "Function sequence error"), true};
    }
    // Another function while the job runs: refused without a diagnostic,
    // since the header is the job's until it ends.
    if (function != stmt->async_function) return {SQL_ERROR, false};
    // job_done is auto-reset, so exactly one poll sees the job's end.
    if (thread_wait_on_semaphore(stmt->job_done, POLL_WAIT_MS) != 0) return {SQL_STILL_EXECUTING, false};
    store_state(stmt, stmt->async_saved_state);
    return {static_cast<SQLRETURN>(stmt->async_result.load()), true};
}

async_poll_result async_start(Statement* stmt, int32_t function, void* job_data, job_routine_fn routine) {
    async_begin(stmt, function);
    if (!stmt->worker &&
        odbc_thread_create(&stmt->worker, async_worker, stmt, &stmt->job_posted, &stmt->job_done) != 0) {
        stmt->worker = stmt->job_posted = stmt->job_done = nullptr;
        stmt->async_result = SQL_ERROR;
        store_state(stmt, stmt->async_saved_state);
        return {post_error(stmt->diag, "HY000", "General error: cannot start the asynchronous worker"), true};
    }
    post_async_job(stmt, function, job_data, routine);
    return async_poll(stmt, function);
}
