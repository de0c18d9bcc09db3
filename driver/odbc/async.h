// Running one call of a statement on the statement's worker thread, and
// polling it from the application's thread.
//
// While a statement is in state 11 or 12 its diagnostic header belongs to the
// job on the worker: the application's thread neither clears it nor posts on
// it, and the diagnostic calls answer without reading it. The state itself
// may be read by a thread calling SQLCancel while the application's thread
// polls, so it is read and written atomically here.
#pragma once

#include "odbc.h"

#include <atomic>

inline int32_t load_state(Statement* statement) {
    return std::atomic_ref<int32_t>(statement->state).load();
}
inline void store_state(Statement* statement, int32_t state) {
    std::atomic_ref<int32_t>(statement->state).store(state);
}

// What a poll found. `ended` tells that the job is over and `code` is its
// result: only then may the caller apply its outcome and free what the job
// used. A refused poll (another function while the job runs) is SQL_ERROR
// with `ended` false, and the job's memory must be left alone.
struct async_poll_result {
    SQLRETURN code;
    bool ended;
};

// State 11, with the call's identifier and the state to return to.
void async_begin(Statement* statement, int32_t function);
// The job routine's return code, stored on the worker.
void async_set_result(Statement* statement, int32_t code);
// True in states 11 and 12.
bool async_is_running(Statement* statement);
// Waits at most 100 ms for the job of `function` to end.
async_poll_result async_poll(Statement* statement, int32_t function);
// The first call of an asynchronous function: async_begin, a worker when the
// statement has none, the job posted, one poll. When the worker cannot be
// started the job is never posted: the result is an ended SQL_ERROR and the
// job data is still the caller's.
async_poll_result async_start(Statement* statement, int32_t function, void* job_data, job_routine_fn routine);

// Clears a statement's diagnostics at the start of a call, unless a job on
// the worker owns them.
inline void setup_statement_diag(Statement* statement, int32_t function_code) {
    if (!async_is_running(statement)) SetupErrorHeader(statement->diag, function_code);
}
