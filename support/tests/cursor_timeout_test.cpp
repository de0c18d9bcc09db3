// Cursor names per connection, and the time-out and cancel test that a
// running statement makes.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// The pieces of the driver's records that these services use.
struct FakeConnection {
    tv_cursor_list cursors;
};

struct FakeStatement {
    tv_cursor_name cursor;
    tv_timeout timeout;
    int32_t state;
    ErrorHeader* diag;
};

class Statements : public ::testing::Test {
protected:
    void SetUp() override {
        mem = tv_mem_alloc_handle(nullptr);
        env.kind = NODE_ENVIRONMENT;
        env.odbc_version = 3;
        connection.cursors.mem = mem;
        for (FakeStatement& s : stmt) {
            s.cursor.statement = &s;
            s.cursor.cursors = &connection.cursors;
            s.state = 1;
            s.diag = CreateErrorHeader(mem, &env);
        }
    }
    void TearDown() override { tv_mem_release_handle(mem); }

    static std::string first_state(ErrorHeader* diag) {
        char state[6] = "";
        char message[256] = "";
        if (GetDiagRec(diag, 1, state, nullptr, message, sizeof message, nullptr) != 0) return "none";
        return std::string(state) + " " + message;
    }

    mem_handle* mem = nullptr;
    tv_env_prefix env{};
    FakeConnection connection{};
    FakeStatement stmt[3]{};
};

TEST_F(Statements, GeneratedNamesSkipNamesInUse) {
    ASSERT_EQ(generate_cursor_name(&stmt[0].cursor), 0);
    EXPECT_STREQ(get_cursor_name(&stmt[0].cursor), "SQL_CUR00000000");

    ASSERT_EQ(insert_cursor_name(&stmt[1].cursor, "SQL_CUR00000002"), 0);
    ASSERT_EQ(generate_cursor_name(&stmt[2].cursor), 0);
    EXPECT_STREQ(get_cursor_name(&stmt[2].cursor), "SQL_CUR00000001");

    // A name given up is not handed out again: the counter only grows.
    ASSERT_EQ(remove_cursor_name(&stmt[0].cursor, "SQL_CUR00000000"), 0);
    ASSERT_EQ(generate_cursor_name(&stmt[0].cursor), 0);
    EXPECT_STREQ(get_cursor_name(&stmt[0].cursor), "SQL_CUR00000003");
}

TEST_F(Statements, NamesAreLookedUpPerConnectionAndReused) {
    ASSERT_EQ(insert_cursor_name(&stmt[0].cursor, "orders"), 0);
    ASSERT_EQ(insert_cursor_name(&stmt[1].cursor, "lines"), 0);
    EXPECT_EQ(get_stmt_by_cursor(&stmt[2].cursor, "orders"), &stmt[0]);
    EXPECT_EQ(get_stmt_by_cursor(&stmt[2].cursor, "ORDERS"), nullptr);
    EXPECT_EQ(get_stmt_by_cursor(&stmt[2].cursor, "lines"), &stmt[1]);

    // Another connection does not see them.
    FakeConnection elsewhere{};
    elsewhere.cursors.mem = mem;
    FakeStatement stranger{};
    stranger.cursor.statement = &stranger;
    stranger.cursor.cursors = &elsewhere.cursors;
    EXPECT_EQ(get_stmt_by_cursor(&stranger.cursor, "orders"), nullptr);

    ASSERT_EQ(remove_cursor_name(&stmt[0].cursor, "orders"), 0);
    EXPECT_EQ(get_stmt_by_cursor(&stmt[2].cursor, "orders"), nullptr);
    EXPECT_STREQ(get_cursor_name(&stmt[0].cursor), "");
    EXPECT_EQ(remove_cursor_name(&stmt[0].cursor, "orders"), 100);

    ASSERT_EQ(insert_cursor_name(&stmt[2].cursor, "fresh"), 0);
    EXPECT_EQ(ListCount(connection.cursors.entries), 2) << "the freed entry is reused";
    EXPECT_EQ(ListData(ListFirst(connection.cursors.entries)), &stmt[2].cursor);

    // Renaming a statement that already has an entry keeps one entry.
    ASSERT_EQ(insert_cursor_name(&stmt[2].cursor, "renamed"), 0);
    EXPECT_EQ(ListCount(connection.cursors.entries), 2);
    EXPECT_EQ(get_stmt_by_cursor(&stmt[0].cursor, "renamed"), &stmt[2]);
    EXPECT_EQ(get_stmt_by_cursor(&stmt[0].cursor, "fresh"), nullptr);

    // Names are kept to their limit.
    ASSERT_EQ(insert_cursor_name(&stmt[0].cursor, "abcdefghijklmnopqrstuvwxyz"), 0);
    EXPECT_STREQ(get_cursor_name(&stmt[0].cursor), "abcdefghijklmnopqr");
}

TEST_F(Statements, TimeoutAndCancelOfTheTopStatement) {
    // check_timeout, and the inline test the per-row callers make, which
    // calls it only when the top statement has something to find.
    using check_fn = int (*)(tv_timeout*, ErrorHeader*);
    const check_fn checks[] = {check_timeout, [](tv_timeout* t, ErrorHeader* d) { return tv_check_stop(t, d); }};
    for (const check_fn check : checks) {
        SCOPED_TRACE(check == checks[0] ? "check_timeout" : "tv_check_stop");
        FakeStatement& top = stmt[0];
        FakeStatement& sub = stmt[1];
        sub.timeout.owner = &top.timeout;
        top.timeout.owner = &top.timeout; // a link to itself ends the chain

        EXPECT_EQ(check(&sub.timeout, sub.diag), 0);

        // A deadline exists only while the top statement executes, whatever
        // its ODBC state (an SQLExecDirect runs in S1, an asynchronous call in
        // S11), so a passed one always stops it.
        struct Case {
            int32_t state;
            int64_t deadline_from_now;
            int expected;
        };
        const Case cases[] = {
            {2, -1000, -1}, {1, -1000, -1}, {11, -1000, -1}, // deadline passed
            {2, 60000, 0},                                    // not yet
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("state " + std::to_string(c.state) + " deadline " + std::to_string(c.deadline_from_now));
            SetupErrorHeader(sub.diag, 0);
            top.state = c.state;
            top.timeout.deadline = tv_monotonic_ms() + c.deadline_from_now;
            EXPECT_EQ(check(&sub.timeout, sub.diag), c.expected);
            EXPECT_EQ(first_state(sub.diag), c.expected ? "HYT00 [Tervale ODBC]Timeout Expired" : "none");
            EXPECT_EQ(sub.diag->return_code, c.expected);
            EXPECT_EQ(first_state(top.diag), "none") << "posted on the statement asked";
        }

        tv_timeout_start(&top.timeout, 0);
        EXPECT_EQ(top.timeout.deadline.load(), 0);
        EXPECT_EQ(tv_timeout_left_ms(&sub.timeout), 0) << "no deadline, nothing left to hand on";
        tv_timeout_start(&top.timeout, 30);
        EXPECT_GT(top.timeout.deadline.load(), tv_monotonic_ms());
        EXPECT_GT(tv_timeout_left_ms(&sub.timeout), 29000) << "the top statement's time, from the one working for it";
        EXPECT_LE(tv_timeout_left_ms(&sub.timeout), 30000);
        top.timeout.deadline = tv_monotonic_ms() - 1000;
        EXPECT_EQ(tv_timeout_left_ms(&sub.timeout), 1) << "a deadline that has passed still limits";

        SetupErrorHeader(sub.diag, 0);
        top.timeout.deadline = 0;
        top.timeout.cancel_requested = 1;
        EXPECT_EQ(check(&sub.timeout, sub.diag), -1);
        EXPECT_EQ(first_state(sub.diag), "HY008 [Tervale ODBC]Operation Canceled");
        EXPECT_EQ(top.timeout.cancel_requested.load(), 0);
        SetupErrorHeader(sub.diag, 0);
        EXPECT_EQ(check(&sub.timeout, sub.diag), 0) << "the request is answered once";
    }
}

TEST_F(Statements, AnotherThreadStopsARunningStatement) {
    FakeStatement& s = stmt[0];
    s.state = 2;
    struct Case {
        bool cancel; // else the deadline passes
        const char* expected;
    };
    for (const Case& c : {Case{true, "HY008 [Tervale ODBC]Operation Canceled"},
                          Case{false, "HYT00 [Tervale ODBC]Timeout Expired"}}) {
        SCOPED_TRACE(c.expected);
        SetupErrorHeader(s.diag, 0);
        std::atomic<bool> running{false};
        std::thread worker([&] {
            running = true;
            while (tv_check_stop(&s.timeout, s.diag) == 0) std::this_thread::yield();
        });
        while (!running) std::this_thread::yield();
        if (c.cancel) s.timeout.cancel_requested = 1;
        else s.timeout.deadline = tv_monotonic_ms() - 1;
        worker.join();
        EXPECT_EQ(first_state(s.diag), c.expected);
        s.timeout.deadline = 0;
    }
}

// One execution's budget as its calls spend it: each call runs with what
// the earlier ones left, the time between calls is not counted, and a new
// execution has the whole budget again.
TEST_F(Statements, AnExecutionsCallsShareItsBudget) {
    tv_timeout& t = stmt[0].timeout;
    const int64_t now = tv_monotonic_ms();
    tv_timeout_begin(&t, 10);
    EXPECT_EQ(t.deadline.load(), 0) << "no deadline between calls";

    // Calls that began `began_ago` ms before now and end now; the deadline
    // the next call gets when it starts an hour later.
    struct Call {
        int64_t began_ago;
        int64_t spent_after;
    };
    for (const Call c : {Call{3000, 3000}, Call{2500, 5500}, Call{0, 5500}, Call{6000, 11500}}) {
        SCOPED_TRACE(c.spent_after);
        tv_timeout_resume(&t, now - c.began_ago);
        EXPECT_EQ(t.deadline.load(), now - c.began_ago + 10000 - (c.spent_after - c.began_ago));
        tv_timeout_pause(&t, now - c.began_ago);
        EXPECT_EQ(t.deadline.load(), 0);
        EXPECT_GE(t.spent_ms, c.spent_after);
        EXPECT_LT(t.spent_ms, c.spent_after + 1000);
        t.spent_ms = c.spent_after; // the clock moved on a little: what the table says
    }
    const int64_t later = tv_monotonic_ms() + 3600000;
    tv_timeout_resume(&t, later);
    EXPECT_EQ(t.deadline.load(), later - 1500) << "a budget used up leaves a deadline already passed";
    tv_timeout_pause(&t, tv_monotonic_ms());

    tv_timeout_begin(&t, 2);
    tv_timeout_resume(&t, later);
    EXPECT_EQ(t.deadline.load(), later + 2000) << "a new execution has its whole time";
    tv_timeout_pause(&t, tv_monotonic_ms());
    tv_timeout_begin(&t, 0);
    tv_timeout_resume(&t, later);
    EXPECT_EQ(t.deadline.load(), 0) << "no time-out, no deadline";
}

} // namespace
