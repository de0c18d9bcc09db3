// The test a running statement makes between rows: has its query time-out
// passed, or has another thread asked it to stop?
#include "diag_states.h"
#include "tvsupp.h"

#include <time.h>

TV_API int64_t tv_monotonic_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

TV_API void tv_timeout_start(tv_timeout* timeout, int32_t seconds) {
    tv_timeout_start_from(timeout, seconds, seconds > 0 ? tv_monotonic_ms() : 0);
}

TV_API void tv_timeout_start_from(tv_timeout* timeout, int32_t seconds, int64_t start) {
    if (!timeout) return;
    int64_t deadline = 0;
    if (seconds > 0) {
        deadline = start + int64_t{seconds} * 1000;
        if (deadline == 0) deadline = 1; // 0 means none
    }
    timeout->deadline.store(deadline);
}

TV_API void tv_timeout_begin(tv_timeout* timeout, int32_t seconds) {
    if (!timeout) return;
    timeout->budget_ms = seconds > 0 ? int64_t{seconds} * 1000 : 0;
    timeout->spent_ms = 0;
    timeout->carry_spent = false;
}

TV_API void tv_timeout_resume(tv_timeout* timeout, int64_t start) {
    if (!timeout) return;
    if (timeout->budget_ms <= 0) {
        timeout->deadline.store(0);
        return;
    }
    // A budget already used up leaves a deadline that has passed: the call's
    // first test ends it.
    int64_t deadline = start + timeout->budget_ms - timeout->spent_ms;
    if (deadline == 0) deadline = 1; // 0 means none
    timeout->deadline.store(deadline);
}

TV_API void tv_timeout_pause(tv_timeout* timeout, int64_t start) {
    if (!timeout) return;
    timeout->deadline.store(0);
    if (timeout->budget_ms <= 0) return;
    const int64_t used = tv_monotonic_ms() - start;
    if (used > 0) timeout->spent_ms += used;
}

TV_API int check_timeout(tv_timeout* timeout, ErrorHeader* diag) {
    if (!timeout) return 0;
    tv_timeout* top = tv_timeout_top(timeout);

    // The deadline is set only while the statement executes (the executor
    // clears it when execution ends), so a set deadline always applies.
    const int64_t deadline = top->deadline.load();
    if (deadline != 0 && tv_monotonic_ms() > deadline) {
        SetReturnCode(diag, -1);
        PostState(diag, &diag_state::timeout_expired);
        return -1;
    }
    // Read before it is cleared: the check runs per row, and a plain load
    // costs less than the exchange that is needed only once a cancel came.
    if (top->cancel_requested.load(std::memory_order_relaxed) != 0 && top->cancel_requested.exchange(0) != 0) {
        SetReturnCode(diag, -1);
        PostState(diag, &diag_state::operation_canceled);
        return -1;
    }
    return 0;
}

TV_API int64_t tv_timeout_left_ms(const tv_timeout* timeout) {
    if (!timeout) return 0;
    const int64_t deadline = tv_timeout_top(timeout)->deadline.load();
    if (deadline == 0) return 0;
    const int64_t left = deadline - tv_monotonic_ms();
    return left > 0 ? left : 1;
}

namespace {
thread_local tv_timeout* current_timeout = nullptr;
} // namespace

TV_API tv_timeout* tv_timeout_current(void) {
    return current_timeout;
}

TV_API tv_timeout* tv_timeout_set_current(tv_timeout* timeout) {
    tv_timeout* previous = current_timeout;
    current_timeout = timeout;
    return previous;
}
