// The calling pattern every exported ODBC function follows, written once:
// trace the call, check the handle's kind, take the lock that protects the
// handle, clear its diagnostics, run the core, turn an escaping exception
// into SQL_ERROR, trace the return code. The state checks live in
// statetransitions; an export is a few lines that hand its core to one of
// the guards below.
//
// Locks: an environment call holds the environment's lock; a connection,
// statement or descriptor call holds its connection's lock (recursive), and
// so does a statement's worker while it runs a job. A statement whose job
// runs is answered without that lock: a poll waits for the job's end and
// takes the lock only to deliver it, any other call is refused.
#pragma once

#include "async.h"
#include "odbc.h"
#include "recursive_lock.h"

#include <utility>

// Traces the return code (mask 4 on success, 8 on failure) and passes it on.
inline SQLRETURN trace_return(const char* source, int line, const char* function, SQLRETURN rc) {
    if (!tv_trace_on(TV_TRACE_ENTRY | TV_TRACE_RETURN_FAIL)) return rc;
    bool ok = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA ||
              rc == SQL_NEED_DATA || rc == SQL_STILL_EXECUTING;
    const uint32_t mask = ok ? TV_TRACE_ENTRY : TV_TRACE_RETURN_FAIL;
    if (tv_trace_on(mask)) log_message(source, line, mask, "%s returns %e", function, static_cast<int32_t>(rc));
    return rc;
}

// One exported call, as the guards see it: where it is traced, its name and
// its SQL_API identifier.
struct entry_point {
    const char* source;
    const char* name;
    int32_t code;
    int line;
    SQLRETURN leave(SQLRETURN rc) const { return trace_return(source, line, name, rc); }
};

// Traces the call and its arguments (the format after the function's name)
// under the file's `source`, and names the call for its guard. With the
// trace off the arguments are not evaluated and no variadic call is made:
// the fetch functions run this per row.
#define ODBC_CALL(name, code, arguments, ...)                                                                  \
    (tv_trace_on(TV_TRACE_ENTRY)                                                                               \
         ? log_message(source, __LINE__, TV_TRACE_ENTRY, name arguments __VA_OPT__(, ) __VA_ARGS__)            \
         : void(),                                                                                             \
     entry_point{source, name, static_cast<int32_t>(code), __LINE__})

enum entry_flags : unsigned {
    ENTRY_PLAIN = 0,
    // The core may free the handle: the guard leaves it alone afterwards.
    ENTRY_FREES_HANDLE = 1u << 0,
    // Refused with HY010 while an asynchronous job runs on a statement of
    // the connection; asked before waiting for the lock the job holds.
    ENTRY_REFUSED_DURING_JOBS = 1u << 1,
    // The environment's lock is taken before the connection's.
    ENTRY_ENVIRONMENT_TOO = 1u << 2,
    // No lock, no clearing, no poll: the core does its own (SQLCancel).
    ENTRY_UNLOCKED = 1u << 3,
    // The core opens the statement's time-out scope itself, around only
    // what may wait on the server: setting it costs a thread-local store
    // and its undoing, which a per-column call reading from the fetched
    // row would otherwise pay every time.
    ENTRY_OWN_WAITS = 1u << 4,
};

// What a core's escaping exception means, posted on diag when there is one
// to post on: HY001 for exhausted memory, HY000 otherwise. SQL_ERROR. Call
// only from a catch block.
SQLRETURN post_escaped_exception(ErrorHeader* diag) noexcept;

// Runs core() and stands for what escapes it.
template <typename Core>
SQLRETURN run_core(ErrorHeader* diag, Core&& core) noexcept {
    try {
        return core();
    } catch (...) {
        return post_escaped_exception(diag);
    }
}

// Holds a handle's lock for a scope; a null lock is no lock. Taken inline:
// every call of every row takes one.
class handle_lock {
public:
    explicit handle_lock(tv_lock_handle lock) : lock_(lock) {
        if (lock_) lock_->enter();
    }
    ~handle_lock() {
        if (lock_) lock_->leave();
    }
    handle_lock(const handle_lock&) = delete;
    handle_lock& operator=(const handle_lock&) = delete;

private:
    tv_lock_handle lock_;
};

// A call that names no handle (SQLAllocHandle of an environment) or reads
// diagnostics, which take no handle lock: the diagnostic records have their
// own, and a running statement's are answered without being read.
template <typename Core>
SQLRETURN unlocked_entry(const entry_point& call, Core&& core) {
    return call.leave(run_core(nullptr, std::forward<Core>(core)));
}

template <typename Core>
SQLRETURN env_entry(const entry_point& call, SQLHANDLE handle, Core&& core) {
    Environment* env = as_env(handle);
    if (!env) return call.leave(SQL_INVALID_HANDLE);
    return call.leave(run_core(nullptr, [&] {
        handle_lock lock(env->lock);
        SetupErrorHeader(env->diag, 0);
        ErrorHeader* diag = env->diag;
        return run_core(diag, [&] { return core(env); });
    }));
}

// HY010 on the connection when a job runs on one of its statements.
bool refuse_during_jobs(Connection* connection);

template <typename Core>
SQLRETURN dbc_entry(const entry_point& call, SQLHANDLE handle, Core&& core, unsigned flags = ENTRY_PLAIN) {
    Connection* dbc = as_dbc(handle);
    if (!dbc) return call.leave(SQL_INVALID_HANDLE);
    const bool job_check = flags & ENTRY_REFUSED_DURING_JOBS;
    // The worker holds the connection's lock for its whole job: waiting for
    // it here would make the refusal as slow as the job.
    if (job_check && refuse_during_jobs(dbc)) return call.leave(SQL_ERROR);
    return call.leave(run_core(nullptr, [&] {
        handle_lock environment_lock((flags & ENTRY_ENVIRONMENT_TOO) ? dbc->environment->lock : nullptr);
        handle_lock lock(dbc->lock);
        ++dbc->call_serial;
        SetupErrorHeader(dbc->diag, 0);
        if (job_check && refuse_during_jobs(dbc)) return static_cast<SQLRETURN>(SQL_ERROR);
        ErrorHeader* diag = dbc->diag;
        return run_core(diag, [&] { return core(dbc); });
    }));
}

template <typename Core>
SQLRETURN desc_entry(const entry_point& call, SQLHANDLE handle, Core&& core) {
    Descriptor* desc = as_desc(handle);
    if (!desc) return call.leave(SQL_INVALID_HANDLE);
    return call.leave(run_core(nullptr, [&] {
        handle_lock lock(desc->connection->lock);
        ++desc->connection->call_serial;
        SetupErrorHeader(desc->diag, 0);
        ErrorHeader* diag = desc->diag;
        return run_core(diag, [&] { return core(desc); });
    }));
}

// The calls that execute, fetch or wait on the server (a prepare names
// its tables there, a catalog call reads its lists): a cancel request
// older than the call is not meant for it.
constexpr bool starts_cancellable_work(int32_t function) {
    switch (function) {
    case SQL_API_SQLEXECUTE:
    case SQL_API_SQLEXECDIRECT:
    case SQL_API_SQLPREPARE:
    case SQL_API_SQLTABLES:
    case SQL_API_SQLCOLUMNS:
    case SQL_API_SQLSTATISTICS:
    case SQL_API_SQLSPECIALCOLUMNS:
    case SQL_API_SQLPRIMARYKEYS:
    case SQL_API_SQLFOREIGNKEYS:
    case SQL_API_SQLTABLEPRIVILEGES:
    case SQL_API_SQLCOLUMNPRIVILEGES:
    case SQL_API_SQLPROCEDURES:
    case SQL_API_SQLPROCEDURECOLUMNS:
    case SQL_API_SQLGETTYPEINFO:
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL:
    case SQL_API_SQLEXTENDEDFETCH:
    case SQL_API_SQLGETDATA:
    case SQL_API_SQLSETPOS:
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLPUTDATA:
    case SQL_API_SQLMORERESULTS: return true;
    default: return false;
    }
}

// The part of a statement call's start that is the same for every call,
// under the connection's lock: the statement is marked as in a call (what
// SQLCancel reads), its diagnostics are cleared, and a call that executes or
// fetches forgets a cancel request left over from before it (a call that
// waited for the lock did so when its wait began: a request since is its
// own).
// Inline: the fetch functions run it per row and SQLGetData per column,
// and the function's code is a constant there.
class statement_call_scope {
public:
    statement_call_scope(Statement* statement, int32_t function, unsigned flags, bool waited)
        : statement_((flags & ENTRY_FREES_HANDLE) ? nullptr : statement) {
        if (statement_) add_call(statement_, 1);
        // A statement's diagnostics are written only under its connection's
        // lock, which this call holds, so they can be looked at here without
        // the diagnostics lock; they nearly always hold nothing to clear.
        const ErrorHeader* diag = statement->diag;
        if (!diag || diag->first || diag->record_count || diag->return_code || diag->row_count ||
            diag->dynamic_function_code)
            SetupErrorHeader(statement->diag, 0);
        // Read first: the clearing store is a locked instruction, and there
        // is seldom a request to clear.
        std::atomic<int32_t>& cancel = statement->timeout.cancel_requested;
        if (!waited && starts_cancellable_work(function) && cancel.load(std::memory_order_relaxed) != 0)
            cancel.store(0);
    }
    ~statement_call_scope() {
        if (statement_) add_call(statement_, -1);
    }
    statement_call_scope(const statement_call_scope&) = delete;
    statement_call_scope& operator=(const statement_call_scope&) = delete;

private:
    // The count changes only under the connection's lock, so a load and a
    // store do what a locked read-modify-write would; SQLCancel reads it
    // without the lock.
    static void add_call(Statement* statement, int32_t step) {
        std::atomic<int32_t>& count = statement->in_call;
        count.store(count.load(std::memory_order_relaxed) + step, std::memory_order_release);
    }

    Statement* statement_; // null when the call may free the statement
};

// The statement's time-out scope for the call, or none where the core opens
// its own (a null timeout: the flags are a constant, and the test folds).
class entry_waits {
public:
    explicit entry_waits(tv_timeout* timeout) : timeout_(timeout) {
        if (timeout_) previous_ = tv_timeout_set_current(timeout_);
    }
    ~entry_waits() {
        if (timeout_) tv_timeout_set_current(previous_);
    }
    entry_waits(const entry_waits&) = delete;
    entry_waits& operator=(const entry_waits&) = delete;

private:
    tv_timeout* timeout_;
    tv_timeout* previous_ = nullptr;
};

// The connection's lock for a statement call. Uncontended it is taken
// inline; a call that must wait is marked as waiting (SQLCancel reads the
// mark), and one that executes, fetches or waits on the server gives up
// the wait when it is cancelled (HY008) or its query time-out passes
// (HYT00), which counts the wait: the diagnostic is posted on the statement
// and held() is false. A call that may free the statement waits as before.
class statement_lock {
public:
    statement_lock(Statement* statement, int32_t function, unsigned flags)
        : statement_(statement), lock_(statement->connection->lock) {
        if (lock_->lock.try_enter()) held_ = true;
        else wait(statement, function, flags);
    }
    // A call that got the lock and found a job started meanwhile leaves
    // without arrived(): its mark goes here.
    ~statement_lock() {
        if (marked_) statement_->lock_waiters.fetch_sub(1);
        if (held_) lock_->leave();
    }
    statement_lock(const statement_lock&) = delete;
    statement_lock& operator=(const statement_lock&) = delete;

    bool held() const { return held_; }
    // When the wait began; 0 when the lock was free.
    int64_t waited_since() const { return waited_since_; }
    // Under the lock, once the call is marked as in a call: the wait's mark
    // goes, and a cancel or time-out that came while the lock was being
    // taken ends the call (SQL_ERROR, posted; 0 to go on).
    SQLRETURN arrived(Statement* statement, int32_t function);

private:
    void wait(Statement* statement, int32_t function, unsigned flags);

    Statement* statement_;
    tv_lock_handle lock_;
    bool held_ = false;
    bool marked_ = false; // counted in the statement's lock_waiters
    int64_t waited_since_ = 0;
};

// A call on a statement whose job runs, without the connection's lock:
// another function than the job's is refused (SQL_ERROR; the diagnostics
// are the job's and are left alone); the job's own function waits for the
// end at most 100 ms (SQL_STILL_EXECUTING) and, once it has ended, takes the
// lock, restores the state and applies `finish` to the job's result.
SQLRETURN async_poll_call(Statement* statement, int32_t function, async_finish_fn finish);

// A statement call. An asynchronous function names the step that applies
// its outcome once its job has ended (`finish`); for the others it stays
// null.
template <typename Core>
SQLRETURN stmt_entry(const entry_point& call, SQLHANDLE handle, Core&& core, unsigned flags = ENTRY_PLAIN,
                     async_finish_fn finish = nullptr) {
    Statement* stmt = as_stmt(handle);
    if (!stmt) return call.leave(SQL_INVALID_HANDLE);
    if (flags & ENTRY_UNLOCKED) return call.leave(run_core(nullptr, [&] { return core(stmt); }));
    // What the guard itself might throw (a lock that cannot be taken) has
    // no handle it could safely be posted on.
    return call.leave(run_core(nullptr, [&] {
        SQLRETURN rc = SQL_ERROR;
        for (;;) {
            if (async_is_running(stmt)) return async_poll_call(stmt, call.code, finish);
            statement_lock lock(stmt, call.code, flags);
            if (!lock.held()) return static_cast<SQLRETURN>(SQL_ERROR);
            // Another thread may have started a job while this one waited.
            if (async_is_running(stmt)) continue;
            ++stmt->connection->call_serial;
            ErrorHeader* diag = stmt->diag;
            statement_call_scope scope(stmt, call.code, flags, lock.waited_since() != 0);
            if (lock.waited_since() != 0) {
                rc = lock.arrived(stmt, call.code);
                if (rc != SQL_SUCCESS) break;
            }
            entry_waits waits((flags & ENTRY_OWN_WAITS) ? nullptr : &stmt->timeout);
            rc = run_core(diag, [&] { return core(stmt); });
            if (lock.waited_since() != 0 && !(flags & ENTRY_FREES_HANDLE)) stmt->lock_wait_began = 0;
            break;
        }
        // A job just started: its first poll runs without the lock, which
        // the worker needs.
        if (rc == SQL_STILL_EXECUTING && finish) rc = async_poll_call(stmt, call.code, finish);
        return rc;
    }));
}

// The asynchronous functions' form of stmt_entry.
template <typename Core>
SQLRETURN stmt_async_entry(const entry_point& call, SQLHANDLE handle, async_finish_fn finish, Core&& core) {
    return stmt_entry(call, handle, std::forward<Core>(core), ENTRY_PLAIN, finish ? finish : async_pass_result);
}

// The handle cores that the ODBC 3 exports and their ODBC 2 forms share;
// each runs its own guard for `call`. `odbc3` makes a new environment an
// ODBC 3 one (SQLAllocHandleStd).
SQLRETURN alloc_handle_internal(const entry_point& call, SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output,
                                bool odbc3);
SQLRETURN free_handle_internal(const entry_point& call, SQLSMALLINT type, SQLHANDLE handle);
SQLRETURN end_tran_internal(const entry_point& call, SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion);
