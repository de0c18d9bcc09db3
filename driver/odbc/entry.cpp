// The parts of the entry guards that are not templates.
#include "entry.h"

#include <exception>
#include <new>

SQLRETURN post_escaped_exception(ErrorHeader* diag) noexcept {
    if (!diag) return SQL_ERROR;
    // Posting allocates too; when even that fails, the return code is all
    // the application gets.
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            post_error(diag, diag_state::memory);
        } catch (const std::exception& e) {
            post_error(diag, diag_state::general, e.what());
        } catch (...) {
            post_error(diag, diag_state::general, "unexpected internal failure");
        }
    } catch (...) {
    }
    return SQL_ERROR;
}

bool refuse_during_jobs(Connection* dbc) {
    if (dbc->running_jobs.load() == 0) return false;
    SetupErrorHeader(dbc->diag, 0);
    post_error(dbc->diag, diag_state::sequence);
    return true;
}

namespace {

// The calls that execute or fetch: a cancel request older than the call is
// not meant for it.
bool starts_cancellable_work(int32_t function) {
    switch (function) {
    case SQL_API_SQLEXECUTE:
    case SQL_API_SQLEXECDIRECT:
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL:
    case SQL_API_SQLEXTENDEDFETCH:
    case SQL_API_SQLGETDATA:
    case SQL_API_SQLSETPOS:
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLPUTDATA:
    case SQL_API_SQLMORERESULTS:
        return true;
    default:
        return false;
    }
}

} // namespace

statement_call_scope::statement_call_scope(Statement* stmt, int32_t function, unsigned flags)
    : statement_((flags & ENTRY_FREES_HANDLE) ? nullptr : stmt) {
    if (statement_) statement_->in_call.fetch_add(1);
    // A statement's diagnostics are written only under its connection's
    // lock, which this call holds, so they can be looked at here without
    // the diagnostics lock: the fetch functions run this per row and per
    // column, and nearly always find nothing to clear.
    const ErrorHeader* diag = stmt->diag;
    if (!diag || diag->first || diag->record_count || diag->return_code || diag->row_count ||
        diag->dynamic_function_code)
        SetupErrorHeader(stmt->diag, 0);
    if (starts_cancellable_work(function)) stmt->timeout.cancel_requested.store(0);
}

statement_call_scope::~statement_call_scope() {
    if (statement_) statement_->in_call.fetch_sub(1);
}

SQLRETURN async_poll_call(Statement* stmt, int32_t function, async_finish_fn finish) {
    // The job may have been delivered to another thread's poll meanwhile.
    if (!async_is_running(stmt)) return SQL_ERROR;
    return async_poll(stmt, function, finish).code;
}
