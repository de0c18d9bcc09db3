// Asynchronous execution on a statement's worker thread, driven by a test
// job the way an entry point drives its engine work. Built and run under
// ThreadSanitizer as well (make unit-tsan): the application's thread and the
// worker must share nothing but what the hand-off protects.
#include "async.h"
#include "handle_fixture.h"
#include "statetransitions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

int32_t tv_worker_count();

namespace {

// A job that posts some records, then waits behind a gate until it is let
// through or cancelled: it cannot end before the test lets it.
struct test_job {
    Statement* statement = nullptr;
    int records = 0;
    SQLRETURN result = SQL_SUCCESS_WITH_INFO;
    std::atomic<bool> open{false};
};

void run_test_job(void* data) {
    test_job* job = static_cast<test_job*>(data);
    Statement* s = job->statement;
    for (int i = 0; i < job->records; ++i)
        PostError(s->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "01000", "note %d", i);
    while (!job->open.load()) {
        if (s->timeout.cancel_requested.exchange(0) != 0) {
            SetReturnCode(s->diag, SQL_ERROR);
            post_diag(s->diag, diag_state::iso("HY008"), "Operation canceled");
            async_set_result(s, SQL_ERROR);
            return;
        }
        std::this_thread::yield();
    }
    SetReturnCode(s->diag, job->result);
    async_set_result(s, job->result);
}

async_poll_result poll_until_ended(Statement* s, int32_t function) {
    async_poll_result r;
    do r = async_poll(s, function);
    while (!r.ended && r.code == SQL_STILL_EXECUTING);
    return r;
}

class Async : public ::testing::Test, protected TestHandles {
protected:
    SQLHANDLE stmt = nullptr;
    Statement* s = nullptr;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(open_handles());
        static_cast<Connection*>(dbc)->async_enable = SQL_ASYNC_ENABLE_ON; // as SQLSetConnectAttr would
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        s = static_cast<Statement*>(stmt);
        ASSERT_EQ(s->async_enable, SQL_ASYNC_ENABLE_ON);
    }
    void TearDown() override { close_handles_checked(stmt); }
};

TEST_F(Async, StillExecutingUntilTheJobEndsThenItsResult) {
    test_job job;
    job.statement = s;
    job.records = 20;
    async_poll_result r = async_start(s, SQL_API_SQLEXECDIRECT, &job, run_test_job);
    EXPECT_EQ(r.code, SQL_STILL_EXECUTING);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(s->state, 11);
    EXPECT_TRUE(async_is_running(s));
    r = async_poll(s, SQL_API_SQLEXECDIRECT);
    EXPECT_EQ(r.code, SQL_STILL_EXECUTING);

    // While the worker posts, other calls are refused without touching the
    // header, and the diagnostic calls answer without reading it.
    r = async_poll(s, SQL_API_SQLFETCH);
    EXPECT_EQ(r.code, SQL_ERROR);
    EXPECT_FALSE(r.ended) << "the running job's memory must not be freed";
    EXPECT_EQ(stmt_state_transition(STATE_CHECK, s, SQL_API_SQLFETCH), -1);
    EXPECT_EQ(stmt_state_transition(STATE_CHECK, s, SQL_API_SQLBINDPARAMETER), -1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(diag_count(SQL_HANDLE_STMT, stmt), 0);
    SQLSMALLINT rc16 = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_RETURNCODE, &rc16, 0, nullptr), SQL_STILL_EXECUTING);
    EXPECT_TRUE(async_is_running(s));

    job.open = true;
    r = poll_until_ended(s, SQL_API_SQLEXECDIRECT);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(s->state, 1); // the state before the call, until the entry point applies its outcome
    EXPECT_EQ(diag_count(SQL_HANDLE_STMT, stmt), 20) << "exactly the job's records";
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_RETURNCODE, &rc16, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rc16, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmt_state_transition(STATE_APPLY, s, SQL_API_SQLEXECDIRECT, 1, 0), 0);
    EXPECT_EQ(s->state, 4);
}

// SQLCancel from another thread marks the run cancelled; the job sees the
// request and ends, and the next poll delivers its outcome and the state
// from before the call.
TEST_F(Async, CancelEndsTheJob) {
    s->state = 3;
    s->prepared = 1;
    test_job job;
    job.statement = s;
    async_poll_result r = async_start(s, SQL_API_SQLEXECUTE, &job, run_test_job);
    ASSERT_EQ(r.code, SQL_STILL_EXECUTING);
    std::thread canceller([this] {
        EXPECT_EQ(stmt_state_transition(STATE_APPLY, s, SQL_API_SQLCANCEL), 0);
        s->timeout.cancel_requested = 1;
    });
    r = poll_until_ended(s, SQL_API_SQLEXECUTE);
    canceller.join();
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, SQL_ERROR);
    EXPECT_EQ(s->state, 3);
    SQLCHAR state[6] = {0};
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY008");
    // A late cancel finds nothing running and changes nothing.
    EXPECT_EQ(stmt_state_transition(STATE_APPLY, s, SQL_API_SQLCANCEL), 0);
    EXPECT_EQ(s->state, 3);
}

TEST_F(Async, OneWorkerServesTheStatementAndStopsWithIt) {
    int32_t workers = tv_worker_count();
    tv_sync_handle worker = nullptr;
    for (SQLRETURN result : {SQL_SUCCESS, SQL_NO_DATA}) {
        test_job job;
        job.statement = s;
        job.result = result;
        job.open = true;
        async_poll_result r = async_start(s, SQL_API_SQLFETCH, &job, run_test_job);
        if (!r.ended) r = poll_until_ended(s, SQL_API_SQLFETCH);
        EXPECT_EQ(r.code, result);
        if (!worker) worker = s->worker;
        EXPECT_EQ(s->worker, worker) << "the statement's worker is reused";
        EXPECT_EQ(tv_worker_count(), workers + 1);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    stmt = nullptr;
    EXPECT_EQ(tv_worker_count(), workers) << "freeing the statement ended its worker";
}

TEST_F(Async, PollWithoutAJobIsASequenceError) {
    async_poll_result r = async_poll(s, SQL_API_SQLEXECDIRECT);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code, SQL_ERROR);
    SQLCHAR state[6] = {0};
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY010");
}

} // namespace
