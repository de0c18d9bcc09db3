// Numbered locks, the process lock, worker threads and auto-reset events.
//
// The numbered locks and the process lock are plain statics: they exist for
// the library's whole life in the process, so a second environment never
// finds the process lock gone because the first one was freed. The
// "exists" flags are kept only so that init/term behave as callers expect.
#include "tvsupp.h"
#include "recursive_lock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

namespace {

std::recursive_mutex& numbered_lock(int n) {
    static std::recursive_mutex locks[TV_LOCK_COUNT];
    return locks[n];
}

std::atomic<bool> numbered_exists{true};
std::mutex process_lock;
std::atomic<int32_t> process_users{0}; // environments that asked for the process lock
std::atomic<int32_t> worker_count{0};

__attribute__((constructor)) void create_numbered_locks() { odbc_thread_init(0); }
__attribute__((destructor)) void delete_numbered_locks() { thread_term(0); }

} // namespace

// An event or a thread. Events are auto-reset: a successful wait consumes
// the signal. A thread's object is signalled (and stays so) once it ends.
struct tv_sync {
    enum { EVENT, THREAD } type;
    std::mutex mutex;
    std::condition_variable cond;
    bool signalled = false;
    std::thread thread;
};

namespace {

bool wait_signal(tv_sync* s, int32_t ms, bool consume) {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (ms < 0) {
        s->cond.wait(lock, [s] { return s->signalled; });
    } else if (!s->cond.wait_for(lock, std::chrono::milliseconds(ms), [s] { return s->signalled; })) {
        return false;
    }
    if (consume) s->signalled = false;
    return true;
}

void set_signal(tv_sync* s) {
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->signalled = true;
    }
    s->cond.notify_all();
}

tv_sync* new_event() {
    tv_sync* e = new (std::nothrow) tv_sync;
    if (e) e->type = tv_sync::EVENT;
    return e;
}

} // namespace

TV_API int odbc_thread_init(int which) {
    if (which == 0) numbered_exists = true;
    else process_users++;
    return 0;
}

TV_API int thread_term(int which) {
    if (which == 0) numbered_exists = false;
    else if (process_users > 0) process_users--;
    return 0;
}

TV_API int mutex_entry(int n) {
    if (n >= 0 && n < TV_LOCK_COUNT && numbered_exists) numbered_lock(n).lock();
    return 0;
}

TV_API int mutex_exit(int n) {
    if (n >= 0 && n < TV_LOCK_COUNT && numbered_exists) numbered_lock(n).unlock();
    return 0;
}

TV_API int odbc_thread_create(tv_sync_handle* thread, tv_thread_start start, void* argument,
                              tv_sync_handle* job_posted, tv_sync_handle* job_done) {
    if (!thread || !start || !job_posted || !job_done) return 1;
    std::lock_guard<std::mutex> guard(process_lock);
    tv_sync* posted = new_event();
    tv_sync* done = posted ? new_event() : nullptr;
    tv_sync* t = done ? new (std::nothrow) tv_sync : nullptr;
    if (!t) {
        delete posted;
        delete done;
        return 1;
    }
    t->type = tv_sync::THREAD;
    // The worker waits on its events as soon as it runs: they must be in
    // place before the thread starts.
    *job_posted = posted;
    *job_done = done;
    *thread = t;
    try {
        t->thread = std::thread([t, start, argument] {
            start(argument);
            set_signal(t);
        });
    } catch (...) {
        *job_posted = *job_done = *thread = nullptr;
        delete posted;
        delete done;
        delete t;
        return 1;
    }
    worker_count++;
    return 0;
}

TV_API int thread_wait_on_semaphore(tv_sync_handle handle, int32_t ms) {
    if (!handle) return 0;
    if (handle->type == tv_sync::THREAD) return wait_signal(handle, ms, false) ? 0 : 1;
    return wait_signal(handle, ms, true) ? 0 : 1;
}

TV_API void thread_clear_semaphore(tv_sync_handle event) {
    if (event) set_signal(event);
}

TV_API void thread_close_semaphore(tv_sync_handle handle) {
    if (!handle) return;
    // A thread closed before it was joined is detached rather than left to
    // terminate the process from std::thread's destructor.
    if (handle->thread.joinable()) handle->thread.detach();
    delete handle;
}

TV_API void thread_cleanup(tv_sync_handle thread) {
    if (!thread) return;
    {
        std::lock_guard<std::mutex> guard(process_lock);
        if (worker_count > 0) worker_count--;
    }
    if (thread->thread.joinable()) {
        if (thread->thread.get_id() == std::this_thread::get_id()) thread->thread.detach();
        else thread->thread.join();
    }
    delete thread;
}

TV_API tv_lock_handle tv_lock_create(void) { return new (std::nothrow) tv_lock; }

TV_API void tv_lock_enter(tv_lock_handle lock) {
    if (lock) lock->enter();
}

TV_API void tv_lock_leave(tv_lock_handle lock) {
    if (lock) lock->leave();
}

TV_API void tv_lock_retire(tv_lock_handle lock) {
    if (!lock) return;
    // Held by the caller: its last leave deletes it. Not held: nobody will
    // leave it again. Held by another thread: left alone.
    if (lock->lock.held_by_caller()) lock->retired = true;
    else if (lock->lock.try_enter()) delete lock;
}

TV_API int can_statement_async(void) { return 1; }
TV_API int can_connect_async(void) { return 1; }

int32_t tv_worker_count() { return worker_count; }
