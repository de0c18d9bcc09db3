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

SQLRETURN async_poll_call(Statement* stmt, int32_t function, async_finish_fn finish) {
    // The job may have been delivered to another thread's poll meanwhile.
    if (!async_is_running(stmt)) return SQL_ERROR;
    return async_poll(stmt, function, finish).code;
}
