// Numbered locks, the process lock, the asynchronous worker's thread and its
// auto-reset events.
#include "tvsupp.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

int32_t tv_worker_count(); // internal helper of locks.cpp

// Thread creation goes through here so that one test can hold the creating
// thread just after a new thread starts, until that thread has looked at what
// its creator promised it. Off unless that test turns it on.
namespace {
std::atomic<bool> g_hold_creator{false};
std::atomic<bool> g_new_thread_looked{false};
} // namespace

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
    using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static create_fn real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    int rc = real(thread, attr, start, arg);
    if (rc == 0 && g_hold_creator) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!g_new_thread_looked && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    return rc;
}

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Numbered locks

TEST(NumberedLocks, EveryLockEntersAndLeaves) {
    for (int n = 0; n < TV_LOCK_COUNT; ++n) {
        EXPECT_EQ(mutex_entry(n), 0) << "lock " << n;
        EXPECT_EQ(mutex_exit(n), 0) << "lock " << n;
    }
    // Numbers outside 0-5 name no lock and do nothing.
    EXPECT_EQ(mutex_entry(-1), 0);
    EXPECT_EQ(mutex_exit(-1), 0);
    EXPECT_EQ(mutex_entry(TV_LOCK_COUNT), 0);
    EXPECT_EQ(mutex_exit(TV_LOCK_COUNT), 0);
}

TEST(NumberedLocks, LockExcludesOtherThreadsAndNestsInOne) {
    std::atomic<bool> entered{false};
    ASSERT_EQ(mutex_entry(3), 0);
    ASSERT_EQ(mutex_entry(3), 0); // the memory system re-enters its lock from destructors
    std::thread other([&] {
        mutex_entry(3);
        entered = true;
        mutex_exit(3);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(entered) << "another thread got into a held lock";
    mutex_exit(3);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered) << "lock released after one exit of two entries";
    mutex_exit(3);
    other.join();
    EXPECT_TRUE(entered);
}

TEST(NumberedLocks, GuardLeavesOnEveryWayOut) {
    try {
        numbered_lock_guard outer(3);
        numbered_lock_guard inner(3);
        throw std::runtime_error("leaving by an exception");
    } catch (const std::runtime_error&) {
    }
    // Had either guard kept the lock, this thread would never get in.
    std::thread other([] { numbered_lock_guard lock(3); });
    other.join();
}

// ---------------------------------------------------------------------------
// Worker threads and events

// A worker in the shape of the statement's: it waits for a job, runs it,
// signals that it is done, and returns on the stop job.
struct worker_state {
    tv_sync_handle thread = nullptr;
    tv_sync_handle job_posted = nullptr;
    tv_sync_handle job_done = nullptr;
    std::atomic<int> job{0}; // 0 stop, otherwise a number to double
    std::atomic<int> result{0};
    std::atomic<int> jobs_run{0};
    std::atomic<bool> ready{false}; // the creator holds the handles
};

void worker_main(void* argument) {
    auto* w = static_cast<worker_state*>(argument);
    // The handles are read once the creator has them; whether they are in
    // place before the thread starts is EventsAreInPlaceWhenTheWorkerStarts.
    while (!w->ready) std::this_thread::yield();
    for (;;) {
        if (thread_wait_on_semaphore(w->job_posted, -1) != 0) return;
        int job = w->job;
        if (job == 0) return;
        w->result = job * 2;
        w->jobs_run++;
        thread_clear_semaphore(w->job_done);
    }
}

class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        workers_before = tv_worker_count();
        ASSERT_EQ(odbc_thread_create(&w.thread, worker_main, &w, &w.job_posted, &w.job_done), 0);
        ASSERT_NE(w.thread, nullptr);
        ASSERT_NE(w.job_posted, nullptr);
        ASSERT_NE(w.job_done, nullptr);
        ASSERT_NE(w.job_posted, w.job_done);
        w.ready = true;
    }
    void TearDown() override {
        w.ready = true;
        if (!stopped && w.thread) stop();
        thread_close_semaphore(w.job_posted);
        thread_close_semaphore(w.job_done);
    }
    void stop() {
        w.job = 0;
        thread_clear_semaphore(w.job_posted);
        EXPECT_EQ(thread_wait_on_semaphore(w.thread, -1), 0);
        thread_cleanup(w.thread);
        stopped = true;
    }
    int run(int job) {
        w.job = job;
        thread_clear_semaphore(w.job_posted);
        EXPECT_EQ(thread_wait_on_semaphore(w.job_done, -1), 0);
        return w.result;
    }

    worker_state w;
    int32_t workers_before = 0;
    bool stopped = false;
};

TEST_F(Worker, RunsJobsThroughTheEventHandshake) {
    EXPECT_EQ(tv_worker_count(), workers_before + 1);
    EXPECT_EQ(run(21), 42);
    EXPECT_EQ(run(5), 10);
    EXPECT_EQ(w.jobs_run, 2);
    stop();
    EXPECT_EQ(tv_worker_count(), workers_before);
}

TEST_F(Worker, ThreadHandleStaysSignalledAfterTheThreadEnds) {
    // Still waiting for a job: a wait on the thread times out.
    EXPECT_EQ(thread_wait_on_semaphore(w.thread, 100), 1);
    w.job = 0;
    thread_clear_semaphore(w.job_posted);
    EXPECT_EQ(thread_wait_on_semaphore(w.thread, -1), 0);
    // Unlike an event, an ended thread does not reset on being waited for.
    EXPECT_EQ(thread_wait_on_semaphore(w.thread, 0), 0);
    EXPECT_EQ(thread_wait_on_semaphore(w.thread, 100), 0);
    thread_cleanup(w.thread);
    stopped = true;
    EXPECT_EQ(tv_worker_count(), workers_before);
}

// The events are exercised on job_done while the worker sits waiting for a
// job that never comes (it never touches job_done until then).
TEST_F(Worker, EventIsAutoResetAndDoesNotCount) {
    thread_clear_semaphore(w.job_done);
    EXPECT_EQ(thread_wait_on_semaphore(w.job_done, 0), 0);
    EXPECT_EQ(thread_wait_on_semaphore(w.job_done, 0), 1) << "a wait must consume the signal";

    thread_clear_semaphore(w.job_done);
    thread_clear_semaphore(w.job_done);
    EXPECT_EQ(thread_wait_on_semaphore(w.job_done, 0), 0);
    EXPECT_EQ(thread_wait_on_semaphore(w.job_done, 0), 1) << "two signals are one, not a count";
}

TEST_F(Worker, UnsignalledEventTimesOut) {
    auto start = steady::now();
    EXPECT_EQ(thread_wait_on_semaphore(w.job_done, 100), 1);
    EXPECT_GE(steady::now() - start, 50ms);
}

TEST_F(Worker, InfiniteWaitReturnsWhenAnotherThreadSignals) {
    std::thread signaller([&] {
        std::this_thread::sleep_for(50ms);
        thread_clear_semaphore(w.job_done);
    });
    EXPECT_EQ(thread_wait_on_semaphore(w.job_done, -1), 0);
    signaller.join();
    EXPECT_EQ(thread_wait_on_semaphore(w.job_done, 0), 1);
}

TEST_F(Worker, OneSignalWakesOneOfTwoWaiters) {
    std::atomic<int> woke{0};
    auto waiter = [&] {
        if (thread_wait_on_semaphore(w.job_done, 2000) == 0) woke++;
    };
    std::thread first(waiter), second(waiter);
    std::this_thread::sleep_for(50ms);
    thread_clear_semaphore(w.job_done);
    for (auto deadline = steady::now() + 2s; woke == 0 && steady::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms); // room for a wrongly woken second waiter
    EXPECT_EQ(woke, 1);
    thread_clear_semaphore(w.job_done); // release the other waiter
    first.join();
    second.join();
    EXPECT_EQ(woke, 2);
}

TEST(Events, NullHandlesAreIgnored) {
    EXPECT_EQ(thread_wait_on_semaphore(nullptr, -1), 0);
    thread_clear_semaphore(nullptr);
    thread_close_semaphore(nullptr);
    thread_cleanup(nullptr);
}

TEST(Workers, CreateRejectsMissingArguments) {
    int32_t before = tv_worker_count();
    tv_sync_handle t = nullptr, posted = nullptr, done = nullptr;
    EXPECT_EQ(odbc_thread_create(&t, nullptr, nullptr, &posted, &done), 1);
    EXPECT_EQ(odbc_thread_create(nullptr, worker_main, nullptr, &posted, &done), 1);
    EXPECT_EQ(odbc_thread_create(&t, worker_main, nullptr, nullptr, &done), 1);
    EXPECT_EQ(odbc_thread_create(&t, worker_main, nullptr, &posted, nullptr), 1);
    EXPECT_EQ(tv_worker_count(), before);
}

void return_at_once(void*) {}

struct peek_state {
    tv_sync_handle thread = nullptr;
    tv_sync_handle job_posted = nullptr;
    tv_sync_handle job_done = nullptr;
    std::atomic<bool> saw_posted{false};
    std::atomic<bool> saw_done{false};
};

void peek_at_start(void* argument) {
    auto* s = static_cast<peek_state*>(argument);
    s->saw_posted = s->job_posted != nullptr;
    s->saw_done = s->job_done != nullptr;
    g_new_thread_looked = true;
}

// A worker waits on its job_posted at once, as the statement's worker does:
// the events must be stored before the thread runs, or the worker finds them
// null (a wait on null returns at once) and runs a job nobody posted. The
// creator is held here just after the thread starts, which makes the window
// certain rather than rare.
TEST(Workers, EventsAreInPlaceWhenTheWorkerStarts) {
    peek_state s;
    g_new_thread_looked = false;
    g_hold_creator = true;
    int rc = odbc_thread_create(&s.thread, peek_at_start, &s, &s.job_posted, &s.job_done);
    g_hold_creator = false;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(thread_wait_on_semaphore(s.thread, -1), 0);
    EXPECT_TRUE(s.saw_posted) << "job_posted was not set when the worker started";
    EXPECT_TRUE(s.saw_done) << "job_done was not set when the worker started";
    thread_cleanup(s.thread);
    thread_close_semaphore(s.job_posted);
    thread_close_semaphore(s.job_done);
}

// Two environments: the first one's free must not take the process lock away
// from the second, whose workers still count.
TEST(Workers, ProcessLockOutlivesAnEarlierEnvironment) {
    int32_t before = tv_worker_count();
    EXPECT_EQ(odbc_thread_init(1), 0);
    EXPECT_EQ(odbc_thread_init(1), 0);
    EXPECT_EQ(thread_term(1), 0);

    tv_sync_handle threads[4], posted[4], done[4];
    std::thread starters[4];
    for (int i = 0; i < 4; ++i)
        starters[i] = std::thread([&, i] {
            EXPECT_EQ(odbc_thread_create(&threads[i], return_at_once, nullptr, &posted[i], &done[i]), 0);
        });
    for (auto& s : starters) s.join();
    EXPECT_EQ(tv_worker_count(), before + 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(thread_wait_on_semaphore(threads[i], -1), 0);
        thread_cleanup(threads[i]);
        thread_close_semaphore(posted[i]);
        thread_close_semaphore(done[i]);
    }
    EXPECT_EQ(tv_worker_count(), before);

    EXPECT_EQ(thread_term(1), 0);
    EXPECT_EQ(thread_term(1), 0); // one more free than allocations: harmless
    tv_sync_handle t, p, d;
    ASSERT_EQ(odbc_thread_create(&t, return_at_once, nullptr, &p, &d), 0);
    EXPECT_EQ(thread_wait_on_semaphore(t, -1), 0);
    thread_cleanup(t);
    thread_close_semaphore(p);
    thread_close_semaphore(d);
    EXPECT_EQ(tv_worker_count(), before);
}

// A handle's lock: recursive for its holder, exclusive against others, and
// retired by a holder that frees the record it guards: the holder's last
// leave deletes it (AddressSanitizer sees a leak or a use after free
// otherwise).
TEST(HandleLocks, NestRetireAndExclude) {
    tv_lock_handle lock = tv_lock_create();
    ASSERT_NE(lock, nullptr);
    tv_lock_enter(lock);
    tv_lock_enter(lock);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        tv_lock_enter(lock);
        entered = true;
        tv_lock_leave(lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load()) << "held twice, left once by nobody";
    tv_lock_leave(lock);
    tv_lock_leave(lock);
    other.join();
    EXPECT_TRUE(entered.load());

    tv_lock_enter(lock);
    tv_lock_enter(lock);
    tv_lock_retire(lock);
    tv_lock_leave(lock);
    tv_lock_leave(lock); // deletes it

    tv_lock_retire(tv_lock_create()); // not held: deleted at once
    tv_lock_enter(nullptr);
    tv_lock_leave(nullptr);
    tv_lock_retire(nullptr);
}

// Many threads entering (nested) and leaving one lock: no update of what it
// guards is lost, and no waiter is left asleep once the lock is free.
TEST(HandleLocks, ExcludeUnderContention) {
    tv_lock_handle lock = tv_lock_create();
    ASSERT_NE(lock, nullptr);
    constexpr int threads = 8, rounds = 20000;
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                tv_lock_enter(lock);
                tv_lock_enter(lock);
                const long seen = counter;
                if (i % 64 == 0) std::this_thread::yield(); // let the others queue up
                counter = seen + 1;
                tv_lock_leave(lock);
                tv_lock_leave(lock);
            }
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(counter, long{threads} * rounds);
    tv_lock_retire(lock);
}

} // namespace
