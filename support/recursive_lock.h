// A recursive lock whose uncontended entry and leave are one atomic
// operation each, inline in the caller: for locks taken on every call (or
// every row) of a hot path. A waiter sleeps on the lock's word (a futex),
// so a contended lock costs no spinning; a waiter may also give up, at a
// deadline or when told to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

class tv_recursive_lock {
public:
    tv_recursive_lock() = default;
    tv_recursive_lock(const tv_recursive_lock&) = delete;
    tv_recursive_lock& operator=(const tv_recursive_lock&) = delete;

    [[gnu::always_inline]] void enter() {
        const uintptr_t self = caller();
        if (owner_.load(std::memory_order_relaxed) == self) {
            depth_++;
            return;
        }
        uint32_t seen = 0;
        if (!word_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed))
            wait(seen);
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    // false when another thread holds it; the caller's own entries nest.
    [[gnu::always_inline]] bool try_enter() {
        const uintptr_t self = caller();
        if (owner_.load(std::memory_order_relaxed) == self) {
            depth_++;
            return true;
        }
        uint32_t free = 0;
        if (!word_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    // enter() for a waiter that may give up: false, without the lock, once
    // stop() answers true or the deadline (a monotonic_ms() value; 0: none)
    // has passed. stop() is asked before each sleep; a sleep lasts at most
    // `slice_ms`, so a stop whose wake_waiters() came between the question
    // and the sleep is seen that much later at most.
    template <typename Stop>
    bool enter_unless(int64_t deadline, Stop&& stop, int64_t slice_ms = 100) {
        if (try_enter()) return true;
        uint32_t seen = word_.exchange(2, std::memory_order_acquire);
        while (seen != 0) {
            if (stop()) return false;
            int64_t sleep_ms = slice_ms;
            if (deadline != 0) {
                const int64_t left = deadline - monotonic_ms();
                if (left <= 0) return false;
                if (left < sleep_ms) sleep_ms = left;
            }
            futex_wait(sleep_ms);
            seen = word_.exchange(2, std::memory_order_acquire);
        }
        owner_.store(caller(), std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    // Wakes every thread waiting for the lock, to ask its stop() again;
    // those that go on waiting sleep again.
    void wake_waiters() { futex_wake(INT32_MAX); }
    // True when this leave let the lock go (the caller's last entry).
    [[gnu::always_inline]] bool leave() {
        if (--depth_ > 0) return false;
        owner_.store(0, std::memory_order_relaxed);
        if (word_.exchange(0, std::memory_order_release) == 2) futex_wake(1);
        return true;
    }
    static int64_t monotonic_ms() {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
    }
    // Only the holder ever finds itself in owner_: another thread's view
    // may be stale, but never equal to its own id.
    bool held_by_caller() const { return owner_.load(std::memory_order_relaxed) == caller(); }

private:
    // The calling thread, nonzero and told apart from every other live
    // thread. Where the thread register holds the thread's own block (what
    // pthread_self gives there) it is read in one instruction: the lock is
    // taken on every call, and pthread_self is a call into the C library.
    [[gnu::always_inline]] static uintptr_t caller() {
#if defined(__x86_64__) || defined(__aarch64__)
        return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
        return uintptr_t(pthread_self());
#endif
    }

    // The contended entry: `seen` is what the failed compare-and-swap found.
    [[gnu::noinline]] void wait(uint32_t seen) {
        // Taken from here on as "held with a waiter", so that the leave
        // wakes the next one.
        if (seen != 2) seen = word_.exchange(2, std::memory_order_acquire);
        while (seen != 0) {
            futex_wait(-1);
            seen = word_.exchange(2, std::memory_order_acquire);
        }
    }

    // The word's own futex calls, waits and wakes alike (a wait of a
    // library that counts its waiters apart would miss these wakes): sleeps
    // while the word is 2, at most `ms` (negative: no bound), or wakes up
    // to `count` sleepers.
    [[gnu::noinline]] void futex_wait(int64_t ms) {
        timespec bound{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, 2u, ms < 0 ? nullptr : &bound,
                nullptr, 0);
    }
    [[gnu::noinline]] void futex_wake(int count) {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    }

    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    std::atomic<uint32_t> word_{0}; // 0 free, 1 held, 2 held with a thread that may be waiting
    std::atomic<uintptr_t> owner_{0}; // the holder (caller()); 0 when free
    int32_t depth_ = 0;              // the holder's entries; read and written only by the holder
};

// The handle lock (tv_lock_create): recursive, for the holder's nested
// entries, and taken by every ODBC call, so its uncontended path is a
// compare-and-swap and no more, inline where a call's guard takes it.
struct tv_lock {
    tv_recursive_lock lock;
    bool retired = false; // written by the holder

    [[gnu::always_inline]] void enter() { lock.enter(); }
    // A retired lock goes with its holder's last leave; whether it is
    // retired is read while it is still held.
    [[gnu::always_inline]] void leave() {
        const bool last = retired;
        if (lock.leave() && last) delete this;
    }
};
