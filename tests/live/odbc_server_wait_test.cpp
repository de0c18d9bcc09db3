// Calls that wait on a silent server (a private test server stopped with
// SIGSTOP: it keeps its sockets and answers nothing) end when another
// thread cancels them, with HY008, or at the query time-out, with HYT00;
// once the server answers again, the same connection serves the next
// statement, which the test reads back with libmongoc.
//
// A cancel that did not reach the wait would leave the call to the query
// time-out, and the state would be HYT00: the state alone tells the two
// apart, with no timed assertion.
//
// A call of another statement of the connection meanwhile waits for the
// connection, which the waiting call holds: it too ends when cancelled or
// at its own query time-out, which counts that wait.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "live_fixture.h"
#include "private_server.h"

namespace {

using tv::testing::describe;
using tv::testing::diagnostics;
using tv::testing::DocumentClient;
using tv::testing::OdbcConnection;
using tv::testing::PrivateServer;
using tv::testing::sql_text;

// More documents than a scan's first batch, so that a fetch goes back to
// the server; the field types vary as real collections' do.
void load(const std::string& uri, const std::string& database) {
    DocumentClient server(uri);
    ASSERT_TRUE(server);
    for (int i = 1; i <= 400; ++i) {
        bson_t doc = BSON_INITIALIZER;
        BSON_APPEND_INT32(&doc, "_id", i);
        switch (i % 4) {
        case 0: BSON_APPEND_INT32(&doc, "n", i); break;
        case 1: BSON_APPEND_INT64(&doc, "n", int64_t{i} * 3000000000); break;
        case 2: BSON_APPEND_DOUBLE(&doc, "n", i + 0.125); break;
        default: BSON_APPEND_NULL(&doc, "n"); break;
        }
        if (i % 7 != 3) BSON_APPEND_UTF8(&doc, "s", ("s" + std::string(static_cast<size_t>(i % 290), 'w')).c_str());
        BSON_APPEND_DATE_TIME(&doc, "at", int64_t{1700000000123} + i * 1001);
        server.insert(database, "big", &doc);
        bson_destroy(&doc);
    }
}

SQLRETURN exec(SQLHSTMT stmt, const std::string& sql) {
    return SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
}

// One kind of call that waits on the server: what runs before the server
// is stopped (may be nothing), and the call itself.
struct Wait {
    const char* name;
    std::function<SQLRETURN(SQLHSTMT)> before;
    std::function<SQLRETURN(SQLHSTMT)> call;
};

SQLRETURN fetch_to_end(SQLHSTMT stmt) {
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    }
    return rc;
}

const Wait waits[] = {
    {"SELECT with ORDER BY", nullptr,
     [](SQLHSTMT s) { return exec(s, "SELECT _id, s FROM big WHERE n >= 0 ORDER BY s"); }},
    {"fetch past the first batch",
     [](SQLHSTMT s) {
         const SQLRETURN rc = exec(s, "SELECT _id, s, at FROM big");
         return SQL_SUCCEEDED(rc) ? SQLFetch(s) : rc;
     },
     fetch_to_end},
    {"INSERT", nullptr, [](SQLHSTMT s) { return exec(s, "INSERT INTO big (_id, n, s) VALUES (9001, 1, 'new')"); }},
    {"UPDATE", nullptr, [](SQLHSTMT s) { return exec(s, "UPDATE big SET s = 'changed' WHERE _id = 12"); }},
    {"DELETE", nullptr, [](SQLHSTMT s) { return exec(s, "DELETE FROM big WHERE n > 100"); }},
    {"SQLTables", nullptr,
     [](SQLHSTMT s) {
         const SQLRETURN rc = SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
         return SQL_SUCCEEDED(rc) ? fetch_to_end(s) : rc;
     }},
    {"SQLColumns of a table not yet described", nullptr,
     [](SQLHSTMT s) {
         const SQLRETURN rc = SQLColumns(s, nullptr, 0, nullptr, 0, sql_text("other"), SQL_NTS, nullptr, 0);
         return SQL_SUCCEEDED(rc) ? fetch_to_end(s) : rc;
     }},
};

class LiveServerWait : public tv::testing::LiveFixture {
protected:
    LiveServerWait() : LiveFixture("wait") {}
    void SetUp() override {
        // Run where the live tests run: the private server is made as theirs.
        LiveFixture::SetUp();
        if (!ready()) return;
        ASSERT_TRUE(own.started);
        use_server(own.uri, own.port);
        load(server.uri, database);
        if (HasFatalFailure()) return;
        documents->insert_json(database, "other", R"({"_id": {"$oid": "65a000000000000000000001"}})");
        config.add_dsn("private", {"Server = " + server.address(), "Database = " + database});
    }

    PrivateServer own;
};

struct Ending {
    const char* name;
    SQLULEN query_timeout; // seconds
    bool cancel;
    const char* state;
};

// The driver manager takes a cancelled statement's cursor as closed, and
// lets the next execution through without SQLFreeStmt(SQL_CLOSE); after a
// time-out the cursor stays open and must be closed first.
void close_unless_cancelled(const Ending& ending, SQLHSTMT stmt) {
    if (!ending.cancel) SQLFreeStmt(stmt, SQL_CLOSE);
}

// A cancel ends the wait within a few tenths of a second: another is sent
// only when the call outlasts that by far.
constexpr std::chrono::seconds cancel_again{5};

// Each call ended by each means; then, on the same connection with the
// server back, a write the test reads back and a read of it.
TEST_F(LiveServerWait, ACallWaitingOnASilentServerEndsAtItsCancelOrTimeOut) {
    const Ending endings[] = {
        {"SQLCancel", 20, true, "HY008"},
        {"query time-out", 1, false, "HYT00"},
    };
    int next_id = 10000;
    for (const Ending& ending : endings) {
        for (const Wait& wait : waits) {
            SCOPED_TRACE(std::string(wait.name) + " ended by " + ending.name);
            OdbcConnection connection;
            ASSERT_EQ(connection.connect("private"), SQL_SUCCESS) << describe(connection.diags());
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                                     reinterpret_cast<SQLPOINTER>(ending.query_timeout), 0),
                      SQL_SUCCESS);
            if (wait.before) {
                ASSERT_EQ(wait.before(stmt), SQL_SUCCESS) << describe(diagnostics(SQL_HANDLE_STMT, stmt));
            }

            own.signal(SIGSTOP);
            std::atomic<bool> started{false}, done{false};
            std::thread canceller;
            // Sent once the call's request waits unread at the server, when
            // the call is surely in its wait: a request before the call has
            // begun would not be its own.
            if (ending.cancel)
                canceller = std::thread([&] {
                    while (!started) std::this_thread::yield();
                    const auto waiting_at_most = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (!done && !own.holds_unread_request() && std::chrono::steady_clock::now() < waiting_at_most)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    tv::testing::cancel_until(stmt, done, cancel_again);
                });
            const auto begin = std::chrono::steady_clock::now();
            started = true;
            const SQLRETURN rc = wait.call(stmt);
            done = true;
            if (canceller.joinable()) canceller.join();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            own.signal(SIGCONT);

            const auto diags = diagnostics(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(rc, SQL_ERROR) << describe(diags);
            ASSERT_FALSE(diags.empty()) << "the call failed with no diagnostic record";
            EXPECT_EQ(diags[0].sqlstate, ending.state) << describe(diags);
            std::printf("[ %s ended by %s ] %s after %.2f s\n", wait.name, ending.name, diags[0].sqlstate.c_str(),
                        seconds);

            close_unless_cancelled(ending, stmt);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{0}), 0),
                      SQL_SUCCESS);
            const int id = next_id++;
            const std::string row = "after " + std::to_string(id);
            EXPECT_EQ(exec(stmt, "INSERT INTO big (_id, n, s) VALUES (" + std::to_string(id) + ", 2.5, '" + row + "')"),
                      SQL_SUCCESS)
                << describe(diagnostics(SQL_HANDLE_STMT, stmt));
            EXPECT_EQ(documents->fields(database, "big", R"({"_id": )" + std::to_string(id) + "}", {"_id", "s"}),
                      std::vector<std::string>{std::to_string(id) + "|" + row});
            const auto read = tv::testing::query_rows(connection.dbc, "SELECT s FROM big WHERE _id = " +
                                                                          std::to_string(id));
            EXPECT_EQ(read, tv::testing::ResultRows{row}) << tv::testing::rows_text(read);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    }
}

// Three threads of one connection, through the driver manager told not to
// serialise calls: A's SELECT waits on the silent server and holds the
// connection; B's fetch of a row it already holds waits for the
// connection; C cancels B. B's fetch ends with HY008 within half a second
// of the cancel, or, without one, with HYT00 at B's query time-out of one
// second, long before A's; had the connection been free, the fetch would
// have returned its row. A is cancelled then, and B reads its rows once
// the server answers again.
TEST_F(LiveServerWait, ACallWaitingForItsConnectionEndsAtItsCancelOrTimeOut) {
    std::ofstream(config.dir / "odbcinst.ini", std::ios::app) << "Threading = 0\n";
    const Ending endings[] = {
        {"SQLCancel", 0, true, "HY008"},
        {"query time-out", 1, false, "HYT00"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        OdbcConnection connection;
        ASSERT_EQ(connection.connect("private"), SQL_SUCCESS) << describe(connection.diags());
        SQLHSTMT a = SQL_NULL_HSTMT, b = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &a), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &b), SQL_SUCCESS);
        // A's own time-out bounds the test should B's wait not end.
        ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{20}), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(ending.query_timeout), 0),
                  SQL_SUCCESS);
        // All of B's rows come in the server's first answer.
        ASSERT_EQ(exec(b, "SELECT _id, s FROM big WHERE _id <= 3"), SQL_SUCCESS)
            << describe(diagnostics(SQL_HANDLE_STMT, b));
        ASSERT_EQ(SQLFetch(b), SQL_SUCCESS) << describe(diagnostics(SQL_HANDLE_STMT, b));

        own.signal(SIGSTOP);
        SQLRETURN a_rc = SQL_SUCCESS;
        std::thread holder([&] { a_rc = exec(a, "SELECT _id, s FROM big WHERE n >= 0 ORDER BY s"); });
        // A reaches the silent server in far less.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        std::atomic<bool> done{false};
        std::atomic<int64_t> first_cancel_ns{0};
        std::thread canceller;
        if (ending.cancel)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                first_cancel_ns = std::chrono::steady_clock::now().time_since_epoch().count();
                tv::testing::cancel_until(b, done, cancel_again);
            });
        const auto begin = std::chrono::steady_clock::now();
        const SQLRETURN rc = SQLFetch(b);
        const auto end = std::chrono::steady_clock::now();
        done = true;
        if (canceller.joinable()) canceller.join();
        const auto diags = diagnostics(SQL_HANDLE_STMT, b);
        EXPECT_EQ(rc, SQL_ERROR) << describe(diags);
        ASSERT_FALSE(diags.empty()) << "the call failed with no diagnostic record";
        EXPECT_EQ(diags[0].sqlstate, ending.state) << describe(diags);
        const double seconds = std::chrono::duration<double>(end - begin).count();
        std::printf("[ waiting fetch ended by %s ] %s after %.2f s\n", ending.name, diags[0].sqlstate.c_str(), seconds);
        if (ending.cancel) {
            const auto since_cancel = end.time_since_epoch().count() - first_cancel_ns.load();
            EXPECT_LT(std::chrono::duration<double>(std::chrono::nanoseconds(since_cancel)).count(), 0.5);
        } else {
            EXPECT_LT(seconds, 10.0) << "the wait did not count towards the time-out";
        }

        // A still waits on the server; its cancel ends it.
        SQLCancel(a);
        holder.join();
        own.signal(SIGCONT);
        EXPECT_EQ(a_rc, SQL_ERROR);
        EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, a).at(0).sqlstate, "HY008") << describe(diagnostics(SQL_HANDLE_STMT, a));

        close_unless_cancelled(ending, b);
        const auto read = tv::testing::result_rows(b, exec(b, "SELECT _id, n FROM big WHERE _id IN (3, 4, 5)"));
        const tv::testing::ResultRows expected{"3.000000|NULL", "4.000000|4.000000", "5.000000|15000000000.000000"};
        EXPECT_EQ(read, expected) << tv::testing::rows_text(read);
        SQLFreeHandle(SQL_HANDLE_STMT, a);
        SQLFreeHandle(SQL_HANDLE_STMT, b);
    }
}

} // namespace
