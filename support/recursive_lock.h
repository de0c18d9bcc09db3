// A recursive lock whose uncontended entry and leave are one atomic
// operation each, inline in the caller: for locks taken on every call (or
// every row) of a hot path. A waiter sleeps on the lock's word (a futex
// through std::atomic::wait), so a contended lock costs no spinning.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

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
    bool try_enter() {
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
    // True when this leave let the lock go (the caller's last entry).
    [[gnu::always_inline]] bool leave() {
        if (--depth_ > 0) return false;
        owner_.store(0, std::memory_order_relaxed);
        if (word_.exchange(0, std::memory_order_release) == 2) word_.notify_one();
        return true;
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
            word_.wait(2, std::memory_order_relaxed);
            seen = word_.exchange(2, std::memory_order_acquire);
        }
    }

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
