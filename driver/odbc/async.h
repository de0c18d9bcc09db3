// Running one call of a statement on the statement's worker thread, and
// polling it from the application's thread.
//
// While a statement is in state 11 or 12 its diagnostic header belongs to the
// job on the worker: the application's thread neither clears it nor posts on
// it, and the diagnostic calls answer without reading it. The state, the
// running call's identifier and the result are read by threads that do not
// hold the connection's lock (a poll, SQLCancel), so they are read and
// written atomically here.
#pragma once

#include "odbc.h"

#include <atomic>


// What a poll found. `ended` tells that the job is over and `code` is its
// result: only then may the caller apply its outcome and free what the job
// used. A refused poll (another function while the job runs) is SQL_ERROR
// with `ended` false, and the job's memory must be left alone.
struct async_poll_result {
    SQLRETURN code;
    bool ended;
};

// The step that applies an asynchronous call's outcome once its job has
// ended, under the connection's lock; it returns the call's answer.
typedef SQLRETURN (*async_finish_fn)(Statement* statement, SQLRETURN result);
// The outcome as the job left it (SQLSetPos).
inline SQLRETURN async_pass_result(Statement*, SQLRETURN result) { return result; }

// State 11, with the call's identifier and the state to return to; the job
// counts on the connection until async_end. Under the connection's lock.
void async_begin(Statement* statement, int32_t function);
// Back to the saved state, the job no longer counted; the job's result.
// Under the connection's lock, after the job's end was seen.
SQLRETURN async_end(Statement* statement);
// The job routine's return code, stored on the worker.
void async_set_result(Statement* statement, int32_t code);
// True in states 11 and 12.
inline bool async_is_running(Statement* statement) {
    const int32_t state = load_state(statement);
    return state == STMT_RUNNING || state == STMT_CANCELLED;
}
// The identifier of the running call.
int32_t async_function_of(Statement* statement);
// Waits at most 100 ms for the job of `function` to end; once it has, takes
// the connection's lock, ends the job and applies `finish` (null: the
// result as it is). The caller must not hold the connection's lock while
// the job runs: the worker needs it.
async_poll_result async_poll(Statement* statement, int32_t function, async_finish_fn finish = nullptr);
// The first call of an asynchronous function, under the connection's lock:
// a worker when the statement has none, async_begin, the job posted. The
// result is SQL_STILL_EXECUTING: the first poll is the caller's, once it has
// left the lock. When the worker cannot be started the job is never posted:
// the result is an ended SQL_ERROR and the job data is still the caller's.
async_poll_result async_start(Statement* statement, int32_t function, void* job_data, job_routine_fn routine);
