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

void statement_lock::wait(Statement* stmt, int32_t function, unsigned flags) {
    if (flags & ENTRY_FREES_HANDLE) {
        lock_->enter();
        held_ = true;
        return;
    }
    waited_since_ = tv_monotonic_ms();
    if (waited_since_ == 0) waited_since_ = 1; // 0 means no wait
    std::atomic<int32_t>& cancel = stmt->timeout.cancel_requested;
    const bool stoppable = starts_cancellable_work(function);
    // A request older than the call is not meant for it; cleared before the
    // mark, so that SQLCancel's request, which follows the mark, stays.
    if (stoppable) cancel.store(0);
    stmt->lock_waiters.fetch_add(1);
    marked_ = true;
    if (!stoppable) {
        lock_->enter();
        held_ = true;
        return;
    }
    // The attribute is written under the lock this call has not got: read
    // as the setter writes it.
    const int32_t seconds = std::atomic_ref<int32_t>(stmt->query_timeout).load(std::memory_order_relaxed);
    const int64_t deadline = seconds > 0 ? waited_since_ + int64_t{seconds} * 1000 : 0;
    held_ = lock_->lock.enter_unless(deadline, [&] { return cancel.load() != 0; });
    if (held_) return;
    stmt->lock_waiters.fetch_sub(1);
    marked_ = false;
    // Without the lock: the diagnostics have their own, and no other call
    // of the statement runs while this one is in it.
    SetupErrorHeader(stmt->diag, 0);
    SetReturnCode(stmt->diag, SQL_ERROR);
    if (cancel.exchange(0) != 0) PostState(stmt->diag, &diag_state::operation_canceled);
    else PostState(stmt->diag, &diag_state::timeout_expired);
}

SQLRETURN statement_lock::arrived(Statement* stmt, int32_t function) {
    if (marked_) stmt->lock_waiters.fetch_sub(1);
    marked_ = false;
    if (!starts_cancellable_work(function)) {
        stmt->lock_wait_began = waited_since_;
        return SQL_SUCCESS;
    }
    // The call's own record, its deadline counted from the wait's start.
    tv_timeout waiting{nullptr, {0}, {0}, 0, 0, false};
    const int32_t seconds = stmt->query_timeout;
    if (seconds > 0) waiting.deadline.store(waited_since_ + int64_t{seconds} * 1000);
    waiting.cancel_requested.store(stmt->timeout.cancel_requested.exchange(0));
    if (check_timeout(&waiting, stmt->diag) < 0) return SQL_ERROR;
    stmt->lock_wait_began = waited_since_;
    return SQL_SUCCESS;
}
