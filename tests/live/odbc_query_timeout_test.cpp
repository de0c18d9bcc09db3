// The query time-out is the time of one execution: what the driver spends
// in the execution's calls (SQLExecDirect, then each SQLFetch and
// SQLGetData) adds up, the time the application takes between calls does
// not, and the next execution has the whole time again. The end comes
// close to the limit whether the time goes into the engine's own work (a
// join the server cannot be handed, sorted or not) or into waiting on a
// link that stopped forwarding, and HYT00 says "Timeout Expired" rather
// than what the socket reported.
//
// The driver's time is measured around each call, as the application sees
// it; the test computes the rows it expects from the documents it wrote.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "fault_proxy.h"
#include "mixed_documents.h"
#include "live_fixture.h"

namespace {

using tv::testing::describe;
using tv::testing::diagnostics;
using tv::testing::FaultProxy;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

using clock_type = std::chrono::steady_clock;

constexpr int document_count = 3000;

class LiveQueryTimeout : public tv::testing::LiveFixture {
protected:
    LiveQueryTimeout() : LiveFixture("qtime") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        proxy = std::make_unique<FaultProxy>(server.port);
        ASSERT_TRUE(proxy->started());
        load("t", document_count);
        load("u", document_count);
        config.add_dsn("proxied", {"Server = 127.0.0.1:" + std::to_string(proxy->port()), "Database = " + database});
    }
    void load(const char* collection, int count) {
        tv::testing::load_mixed(documents->client, database, collection, count);
    }

    std::unique_ptr<FaultProxy> proxy;
};

void set_timeout(SQLHSTMT s, SQLULEN seconds) {
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0), SQL_SUCCESS);
}

// Adds the call's time to *spent.
template <typename Call>
SQLRETURN timed(double* spent, Call&& call) {
    const auto begin = clock_type::now();
    const SQLRETURN rc = call();
    *spent += std::chrono::duration<double>(clock_type::now() - begin).count();
    return rc;
}

constexpr int trickled = -2;

// One source of the time an execution spends, each through several calls.
struct Slow {
    const char* name;
    const char* query;
    // Rows fetched before the link stalls; -1: it never does; trickled: a
    // slow link from the start, the table's fields named through it too.
    int stall_after;
    // The calls that share the time at least (the execution, the fetches).
    int calls;
};

// The time-out ends the execution within half a second of the limit, the
// calls' times added up, however each call spends its share; the same
// statement executed again has its whole time again.
TEST_F(LiveQueryTimeout, AnExecutionEndsAtItsTimeOutSummedOverItsCalls) {
    const Slow slows[] = {
        // The join's condition cannot be handed to the server: the engine
        // pairs the rows itself, a row of the answer every few thousand
        // pairs, so each fetch does a share of the work.
        {"a join the engine works out", "SELECT a._id, b._id FROM t a, u b WHERE a._id = b._id + 0", -1, 3},
        // A join sorted: all of it done before the first row.
        {"a sorted join", "SELECT a._id, b._id FROM t a, u b WHERE a._id = b._id + 0 ORDER BY b.s, a.k", -1, 1},
        {"a link that stalls after the first rows", "SELECT _id, k, s FROM t", 20, 4},
        {"a slow link from the start", "SELECT _id, k, s FROM u", trickled, 4},
    };
    OdbcConnection proxied;
    ASSERT_EQ(proxied.connect("proxied"), SQL_SUCCESS) << describe(proxied.diags());
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, proxied.dbc, &s), SQL_SUCCESS);
    for (const Slow& slow : slows) {
        for (const SQLULEN limit : {SQLULEN{2}, SQLULEN{3}}) {
            for (int run = 1; run <= 2; ++run) {
                SCOPED_TRACE(std::string(slow.name) + ", limit " + std::to_string(limit) + " s, run " +
                             std::to_string(run));
                proxy->set_trickle(4096, std::chrono::milliseconds(30));
                proxy->set_mode(slow.stall_after == trickled ? FaultProxy::Mode::trickle : FaultProxy::Mode::pass);
                set_timeout(s, limit);
                double spent = 0;
                int calls = 1, rows = 0;
                SQLRETURN rc = timed(&spent, [&] { return SQLExecDirect(s, sql_text(slow.query), SQL_NTS); });
                std::set<int> seen;
                // Far past the limit the test stops waiting for an end.
                while (SQL_SUCCEEDED(rc) && spent < static_cast<double>(limit) + 5) {
                    if (rows == slow.stall_after) proxy->set_mode(FaultProxy::Mode::stall);
                    ++calls;
                    rc = timed(&spent, [&] { return SQLFetch(s); });
                    if (!SQL_SUCCEEDED(rc)) break;
                    SQLINTEGER id = 0;
                    SQLLEN indicator = 0;
                    ASSERT_EQ(timed(&spent, [&] { return SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &indicator); }),
                              SQL_SUCCESS);
                    EXPECT_TRUE(id >= 1 && id <= document_count && seen.insert(id).second) << "row " << id;
                    if (slow.stall_after == -1) {
                        SQLINTEGER other = 0;
                        ASSERT_EQ(timed(&spent, [&] { return SQLGetData(s, 2, SQL_C_SLONG, &other, 0, &indicator); }),
                                  SQL_SUCCESS);
                        EXPECT_EQ(other, id) << "the pair of " << id;
                    }
                    ++rows;
                }
                const auto diags = diagnostics(SQL_HANDLE_STMT, s);
                std::printf("[ %s, limit %d s ] %s after %.2f s in %d calls, %d rows\n", slow.name,
                            static_cast<int>(limit), diags.empty() ? "no diagnostic" : diags[0].sqlstate.c_str(), spent,
                            calls, rows);
                if (rc != SQL_ERROR || diags.empty()) {
                    ADD_FAILURE() << "the execution ran on: " << rows << " rows in " << spent << " s";
                    SQLFreeStmt(s, SQL_CLOSE);
                    continue;
                }
                EXPECT_EQ(diags[0].sqlstate, "HYT00") << describe(diags);
                EXPECT_NE(diags[0].message.find("Timeout Expired"), std::string::npos) << describe(diags);
                EXPECT_EQ(diags[0].message.find("socket"), std::string::npos) << describe(diags);
                EXPECT_LT(rows, document_count);
                EXPECT_GE(calls, slow.calls) << "the calls that shared the time";
                EXPECT_GE(spent, static_cast<double>(limit) - 0.05);
                EXPECT_LE(spent, static_cast<double>(limit) + 0.5);
                SQLFreeStmt(s, SQL_CLOSE);
            }
        }
    }
    // With the link passing again, the connection serves the next one.
    proxy->set_mode(FaultProxy::Mode::pass);
    set_timeout(s, 0);
    EXPECT_EQ(
        tv::testing::result_rows(s, SQLExecDirect(s, sql_text("SELECT _id FROM t WHERE k IS NULL"), SQL_NTS)).size(),
        static_cast<size_t>(document_count / 5 * 2));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// An application that takes its time between fetches, far longer in all
// than the limit, reads every row: only the driver's own time counts.
TEST_F(LiveQueryTimeout, TheTimeBetweenCallsIsNotCounted) {
    OdbcConnection proxied;
    ASSERT_EQ(proxied.connect("proxied"), SQL_SUCCESS) << describe(proxied.diags());
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, proxied.dbc, &s), SQL_SUCCESS);
    // Two seconds leave the calls' own time room on a loaded machine (a
    // server shared with parallel tests); the pauses come to 3.5.
    set_timeout(s, 2);
    ASSERT_EQ(SQLExecDirect(s, sql_text("SELECT _id, k, s FROM t WHERE _id > 2900"), SQL_NTS), SQL_SUCCESS)
        << describe(diagnostics(SQL_HANDLE_STMT, s));
    std::set<int> seen;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS);
        seen.insert(id);
        if (seen.size() % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << describe(diagnostics(SQL_HANDLE_STMT, s));
    std::set<int> expected;
    for (int i = 2901; i <= document_count; ++i) expected.insert(i);
    EXPECT_EQ(seen, expected);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

} // namespace
