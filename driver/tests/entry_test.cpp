// The entry guard every export goes through: what escapes a core, which
// calls are refused while a statement's job holds the connection's lock (and
// that they are answered without waiting for it), SQLCancel from another
// thread, and two threads polling one job. Built and run under
// ThreadSanitizer as well.
#include "entry.h"
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

const char source[] = "entry_test";

// A job that holds its statement's connection lock (as every job does)
// until the test lets it end.
struct gated_job {
    Statement* statement = nullptr;
    std::atomic<bool> running{false};
    std::atomic<bool> open{false};
};

void run_gated_job(void* data) {
    gated_job* job = static_cast<gated_job*>(data);
    job->running = true;
    while (!job->open.load()) std::this_thread::yield();
    async_set_result(job->statement, SQL_SUCCESS);
}

class Entry : public OdbcFixture {
protected:
    // Starts a job the way an asynchronous export does and waits until the
    // worker runs it (and so holds the connection's lock).
    void start_gated(gated_job& job, int32_t function) {
        job.statement = s;
        {
            handle_lock lock(c->lock);
            ASSERT_EQ(async_start(s, function, &job, run_gated_job).code, SQL_STILL_EXECUTING);
        }
        while (!job.running.load()) std::this_thread::yield();
    }
    void end_gated(gated_job& job, int32_t function) {
        job.open = true;
        async_poll_result r;
        do r = async_poll(s, function);
        while (!r.ended);
        EXPECT_EQ(r.code, SQL_SUCCESS);
    }
};

TEST_F(Entry, AnExceptionEscapingACoreIsAnErrorOnTheHandle) {
    struct throw_case {
        const char* name;
        void (*raise)();
        const char* sqlstate;
    };
    const throw_case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "HY001"},
        {"runtime_error", [] { throw std::runtime_error("boom"); }, "HY000"},
        {"not an exception class", [] { throw 42; }, "HY000"},
    };
    for (const throw_case& t : cases) {
        SCOPED_TRACE(t.name);
        auto core = [&](auto*) -> SQLRETURN {
            t.raise();
            return SQL_SUCCESS;
        };
        EXPECT_EQ(stmt_entry(ODBC_CALL("SQLTestCore", 0, "( %h )", stmt), stmt, core), SQL_ERROR);
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_STMT, stmt), t.sqlstate);
        EXPECT_EQ(dbc_entry(ODBC_CALL("SQLTestCore", 0, "( %h )", dbc), dbc, core), SQL_ERROR);
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), t.sqlstate);
        EXPECT_EQ(env_entry(ODBC_CALL("SQLTestCore", 0, "( %h )", env), env, core), SQL_ERROR);
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_ENV, env), t.sqlstate);
        EXPECT_EQ(desc_entry(ODBC_CALL("SQLTestCore", 0, "( %h )", s->ard), s->ard, core), SQL_ERROR);
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_DESC, s->ard), t.sqlstate);
        EXPECT_EQ(s->in_call.load(), 0);
    }
    // The locks were left: another thread can use the connection.
    std::thread other([this] {
        SQLHANDLE second = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, second), SQL_SUCCESS);
    });
    other.join();
}

TEST_F(Entry, WrongHandlesAreInvalidWithoutDiagnostics) {
    auto core = [](auto*) -> SQLRETURN { return SQL_SUCCESS; };
    EXPECT_EQ(stmt_entry(ODBC_CALL("SQLTestCore", 0, "( %h )", dbc), dbc, core), SQL_INVALID_HANDLE);
    EXPECT_EQ(dbc_entry(ODBC_CALL("SQLTestCore", 0, "( %h )", stmt), stmt, core), SQL_INVALID_HANDLE);
    EXPECT_EQ(env_entry(ODBC_CALL("SQLTestCore", 0, "( %h )", nullptr), nullptr, core), SQL_INVALID_HANDLE);
    EXPECT_EQ(desc_entry(ODBC_CALL("SQLTestCore", 0, "( %h )", env), env, core), SQL_INVALID_HANDLE);
    EXPECT_EQ(diag_count(SQL_HANDLE_DBC, dbc), 0);
    EXPECT_EQ(diag_count(SQL_HANDLE_STMT, stmt), 0);
}

// A job whose engine work throws ends with the job's error instead of
// ending the process from the worker thread.
TEST_F(Entry, AnExceptionInAJobIsTheJobsError) {
    {
        handle_lock lock(c->lock);
        ASSERT_EQ(async_start(s, SQL_API_SQLEXECDIRECT, nullptr, [](void*) { throw std::bad_alloc(); }).code,
                  SQL_STILL_EXECUTING);
    }
    async_poll_result r;
    do r = async_poll(s, SQL_API_SQLEXECDIRECT);
    while (!r.ended);
    EXPECT_EQ(r.code, SQL_ERROR);
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_STMT, stmt), "HY001");
    EXPECT_EQ(c->running_jobs.load(), 0);
}

// A statement call clears its own diagnostics, never its connection's.
TEST_F(Entry, ACallClearsOnlyItsOwnHandlesDiagnostics) {
    post_error(c->diag, "HY000", "General error: the connection's");
    post_error(s->diag, "HY000", "General error: the statement's");
    SQLULEN value = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(diag_count(SQL_HANDLE_STMT, stmt), 0);
    EXPECT_EQ(diag_count(SQL_HANDLE_DBC, dbc), 1);
}

// While a job holds the connection's lock, what must be refused is refused
// at once, and the diagnostics stay readable.
TEST_F(Entry, ConnectionCallsAreRefusedWhileAJobRuns) {
    gated_job job;
    start_gated(job, SQL_API_SQLEXECDIRECT);
    EXPECT_EQ(c->running_jobs.load(), 1);

    struct refusal {
        const char* name;
        SQLRETURN (*call)(SQLHANDLE env, SQLHANDLE dbc);
    };
    const refusal refusals[] = {
        {"SQLDisconnect", [](SQLHANDLE, SQLHANDLE d) { return SQLDisconnect(d); }},
        {"SQLEndTran commit", [](SQLHANDLE, SQLHANDLE d) { return SQLEndTran(SQL_HANDLE_DBC, d, SQL_COMMIT); }},
        {"SQLEndTran rollback", [](SQLHANDLE, SQLHANDLE d) { return SQLEndTran(SQL_HANDLE_DBC, d, SQL_ROLLBACK); }},
        {"SQLSetConnectAttr autocommit",
         [](SQLHANDLE, SQLHANDLE d) {
             return SQLSetConnectAttr(d, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
         }},
        {"SQLFreeHandle of the connection", [](SQLHANDLE, SQLHANDLE d) { return SQLFreeHandle(SQL_HANDLE_DBC, d); }},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(env, dbc), SQL_ERROR);
        EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), "HY010");
        EXPECT_EQ(diag_count(SQL_HANDLE_DBC, dbc), 1);
    }
    // The statement's own calls other than the job's function are refused
    // without waiting and without touching the job's diagnostics.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_ERROR);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_ERROR);
    EXPECT_TRUE(async_is_running(s));

    end_gated(job, SQL_API_SQLEXECDIRECT);
    EXPECT_EQ(c->running_jobs.load(), 0);
    // Now the state machine answers: never connected.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_DBC, dbc), "08003");
}

// A poll of the running job waits for its end without the connection's
// lock, which the job holds; once the job has ended the poll delivers it.
TEST_F(Entry, APollDoesNotWaitForTheLockTheJobHolds) {
    gated_job job;
    start_gated(job, SQL_API_SQLEXECUTE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(async_poll_call(s, SQL_API_SQLEXECUTE, nullptr), SQL_STILL_EXECUTING);
    EXPECT_EQ(async_poll_call(s, SQL_API_SQLFETCH, nullptr), SQL_ERROR);
    EXPECT_TRUE(async_is_running(s));
    job.open = true;
    SQLRETURN rc;
    do rc = async_poll_call(s, SQL_API_SQLEXECUTE, nullptr);
    while (rc == SQL_STILL_EXECUTING);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_FALSE(async_is_running(s));
}

// Two threads polling one job: exactly one of them sees its end.
TEST_F(Entry, TwoPollersDeliverTheEndOnce) {
    gated_job job;
    start_gated(job, SQL_API_SQLEXECUTE);
    std::atomic<int> ended{0};
    auto poller = [&] {
        for (;;) {
            async_poll_result r = async_poll(s, SQL_API_SQLEXECUTE);
            if (r.ended) {
                if (r.code == SQL_SUCCESS) ended++;
                return;
            }
            if (r.code != SQL_STILL_EXECUTING) return; // the other one took it
        }
    };
    std::thread a(poller), b(poller);
    job.open = true;
    a.join();
    b.join();
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(c->running_jobs.load(), 0);
    EXPECT_FALSE(async_is_running(s));
}

// SQLCancel while another thread is in a call on the statement: it neither
// waits for the lock that call holds nor clears that call's diagnostics; it
// sets the flag the call reads.
TEST_F(Entry, CancelFromAnotherThreadSetsTheFlagOnly) {
    std::atomic<bool> inside{false};
    SQLRETURN seen = SQL_SUCCESS;
    std::thread caller([&] {
        seen = stmt_entry(ODBC_CALL("SQLExecute", SQL_API_SQLEXECUTE, "( %h )", stmt), stmt,
                          [&](Statement* st) -> SQLRETURN {
                              post_warning(st->diag, "01000", "before the cancel");
                              inside = true;
                              while (st->timeout.cancel_requested.load() == 0) std::this_thread::yield();
                              return post_error(st->diag, "HY008", "Operation canceled");
                          });
    });
    while (!inside.load()) std::this_thread::yield();
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    caller.join();
    EXPECT_EQ(seen, SQL_ERROR);
    EXPECT_EQ(diag_count(SQL_HANDLE_STMT, stmt), 2) << "the cancelled call's diagnostics are all there";
    // The error ranks before the warning posted ahead of it.
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_STMT, stmt, 1), "HY008");
    EXPECT_EQ(sqlstate_of(SQL_HANDLE_STMT, stmt, 2), "01000");
}

// A cancel request that found nothing to stop does not stop the next
// execution or fetch; calls that do neither leave it.
TEST_F(Entry, ALateCancelIsForgottenByTheNextExecutingCall) {
    s->timeout.cancel_requested = 1;
    SQLULEN value = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s->timeout.cancel_requested.load(), 1);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR); // nothing to fetch: HY010, but a fetch call all the same
    EXPECT_EQ(s->timeout.cancel_requested.load(), 0);
    // Nothing runs and no data is awaited: SQLCancel changes nothing.
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    EXPECT_EQ(s->timeout.cancel_requested.load(), 0);
    EXPECT_EQ(s->state, 1);
}

// The calls that wait on the server forget a request older than them too:
// kept, it would end the wait at once and drop the connection's link. Each
// fails here (no server behind the statement) after its start.
TEST_F(Entry, CallsThatWaitOnTheServerForgetALateCancel) {
    struct Case {
        const char* name;
        std::function<SQLRETURN()> call;
    };
    SQLCHAR text[] = "SELECT 1";
    const Case cases[] = {
        {"SQLPrepare", [&] { return SQLPrepare(stmt, text, SQL_NTS); }},
        {"SQLTables", [&] { return SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"SQLColumns", [&] { return SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"SQLStatistics", [&] { return SQLStatistics(stmt, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
        {"SQLGetTypeInfo", [&] { return SQLGetTypeInfo(stmt, SQL_ALL_TYPES); }},
    };
    for (const Case& c : cases) {
        s->timeout.cancel_requested = 1;
        c.call();
        EXPECT_EQ(s->timeout.cancel_requested.load(), 0) << c.name;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

} // namespace
