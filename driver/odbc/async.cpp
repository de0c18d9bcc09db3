// Asynchronous execution: a statement's call runs as a job on its worker
// thread while the application polls with the same function.
#include "async.h"
#include "entry.h"

namespace {

constexpr int32_t POLL_WAIT_MS = 100;

std::atomic_ref<int32_t> running_function(Statement* stmt) { return std::atomic_ref<int32_t>(stmt->async_function); }

} // namespace

void async_begin(Statement* stmt, int32_t function) {
    stmt->async_result = SQL_STILL_EXECUTING;
    running_function(stmt).store(function);
    stmt->async_saved_state = load_state(stmt);
    // Counted before the state says so: whoever sees state 11 sees the count.
    if (stmt->connection) stmt->connection->running_jobs.fetch_add(1);
    store_state(stmt, STMT_RUNNING);
}

SQLRETURN async_end(Statement* stmt) {
    store_state(stmt, stmt->async_saved_state);
    if (stmt->connection) stmt->connection->running_jobs.fetch_sub(1);
    return static_cast<SQLRETURN>(stmt->async_result.load());
}

void async_set_result(Statement* stmt, int32_t code) { stmt->async_result = code; }

int32_t async_function_of(Statement* stmt) { return running_function(stmt).load(); }

async_poll_result async_poll(Statement* stmt, int32_t function, async_finish_fn finish) {
    if (!async_is_running(stmt)) {
        // Nothing runs: a poll here is a caller's sequence error, and the
        // header is the caller's to post on, under the connection's lock
        // as every write of a statement's header is.
        handle_lock lock(stmt->connection ? stmt->connection->lock : nullptr);
        return {post_error(stmt->diag, diag_state::sequence), true};
    }
    // Another function while the job runs: refused without a diagnostic,
    // since the header is the job's until it ends.
    if (function != async_function_of(stmt)) return {SQL_ERROR, false};
    // job_done is auto-reset, so exactly one poll sees the job's end, even
    // when two threads poll the same statement.
    if (thread_wait_on_semaphore(stmt->job_done, POLL_WAIT_MS) != 0) return {SQL_STILL_EXECUTING, false};
    handle_lock lock(stmt->connection ? stmt->connection->lock : nullptr);
    if (!async_is_running(stmt) || async_function_of(stmt) != function) {
        // The end seen belongs to a later call another thread started on
        // the statement: it stays for that call's poll.
        thread_clear_semaphore(stmt->job_done);
        return {SQL_ERROR, false};
    }
    const SQLRETURN rc = async_end(stmt);
    return {finish ? run_core(stmt->diag, [&] { return finish(stmt, rc); }) : rc, true};
}

async_poll_result async_start(Statement* stmt, int32_t function, void* job_data, job_routine_fn routine) {
    // The worker and its events exist before the state tells a polling
    // thread that there is a job to wait for.
    if (!stmt->worker &&
        odbc_thread_create(&stmt->worker, async_worker, stmt, &stmt->job_posted, &stmt->job_done) != 0) {
        stmt->worker = stmt->job_posted = stmt->job_done = nullptr;
        return {post_error(stmt->diag, diag_state::general, "cannot start the asynchronous worker"), true};
    }
    async_begin(stmt, function);
    post_async_job(stmt, function, job_data, routine);
    return {SQL_STILL_EXECUTING, false};
}
