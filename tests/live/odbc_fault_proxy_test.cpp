// The driver through the driver manager to the test server behind a
// fault-injecting proxy on the loopback interface (fault_proxy.h): what
// goes through it unharmed reads as it does directly; a stalled link ends
// a statement at its query time-out; a cancel ends a call whose reply has
// started and then trickles or stops; a new link to a server that takes
// it but never answers ends within the connection's time-outs; and a
// change whose batch of writes
// loses its answer tells the rows it knows changed and how many more may
// have been, which the test checks against the documents libmongoc finds.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "fault_proxy.h"
#include "mixed_documents.h"
#include "live_fixture.h"

namespace {

using tv::testing::describe;
using tv::testing::diagnostics;
using tv::testing::DocumentClient;
using tv::testing::FaultProxy;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

class LiveFaultProxy : public tv::testing::LiveFixture {
protected:
    LiveFaultProxy() : LiveFixture("proxy") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        proxy = std::make_unique<FaultProxy>(server.port);
        ASSERT_TRUE(proxy->started());
        add_plain_dsn();
        config.add_dsn("proxied", {"Server = 127.0.0.1:" + std::to_string(proxy->port()), "Database = " + database});
    }
    void load(const char* collection, int count) {
        tv::testing::load_mixed(documents->client, database, collection, count);
    }
    // The documents of `count` whose k holds a number above `low`.
    static int above(int count, double low) {
        int n = 0;
        for (int i = 1; i <= count; ++i) n += tv::testing::mixed_k_number(i) && tv::testing::mixed_k_of(i) > low;
        return n;
    }

    // A proxied connection whose time-outs are set before it connects.
    static void connect_with(OdbcConnection& proxied, SQLULEN connection_timeout, const char* dsn = "proxied") {
        ASSERT_EQ(SQLSetConnectAttr(proxied.dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                                    reinterpret_cast<SQLPOINTER>(connection_timeout), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(proxied.connect(dsn), SQL_SUCCESS) << describe(proxied.diags());
    }
    static SQLHSTMT statement(OdbcConnection& proxied, SQLULEN query_timeout) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, proxied.dbc, &s), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(query_timeout), 0),
                  SQL_SUCCESS);
        return s;
    }
    static double seconds_since(std::chrono::steady_clock::time_point begin) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    // The rows of k IS NULL or missing, read once the proxy passes again:
    // the connection serves the next statement.
    static void expect_served(OdbcConnection& proxied) {
        EXPECT_EQ(tv::testing::query_rows(proxied.dbc, "SELECT _id FROM t WHERE k IS NULL").size(), 300u / 5 * 2);
    }

    std::unique_ptr<FaultProxy> proxy;
};

// A query's rows through the proxy, passed whole or a few bytes at a time,
// are those it gives directly.
TEST_F(LiveFaultProxy, RowsThroughTheProxyAreTheServersOwn) {
    load("t", 300);
    ASSERT_EQ(connection.connect("plain"), SQL_SUCCESS) << describe(connection.diags());
    const std::string query = "SELECT _id, k, v, s FROM t WHERE k + 0 > 10 OR k IS NULL";
    const auto direct = tv::testing::query_rows(connection.dbc, query);
    EXPECT_EQ(direct.size(), static_cast<size_t>(above(300, 10) + 300 / 5 * 2)) << "k above 10, NULL or missing";
    struct Case {
        const char* name;
        FaultProxy::Mode mode;
    };
    for (const Case& c : {Case{"passed", FaultProxy::Mode::pass}, Case{"trickled", FaultProxy::Mode::trickle}}) {
        SCOPED_TRACE(c.name);
        proxy->set_trickle(4096, std::chrono::milliseconds(1));
        proxy->set_mode(c.mode);
        OdbcConnection proxied;
        ASSERT_EQ(proxied.connect("proxied"), SQL_SUCCESS) << describe(proxied.diags());
        EXPECT_EQ(tv::testing::query_rows(proxied.dbc, query), direct);
    }
}

// A link that stops forwarding ends the statement at its query time-out;
// with the link passing again the connection serves the next statement.
TEST_F(LiveFaultProxy, AStalledLinkEndsTheQueryAtItsTimeOut) {
    load("t", 300);
    OdbcConnection proxied;
    ASSERT_EQ(proxied.connect("proxied"), SQL_SUCCESS) << describe(proxied.diags());
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, proxied.dbc, &s), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0), SQL_SUCCESS);
    proxy->set_mode(FaultProxy::Mode::stall);
    const SQLRETURN rc = SQLExecDirect(s, sql_text("SELECT _id, s FROM t WHERE k + 0 > 0 ORDER BY s"), SQL_NTS);
    const auto diags = diagnostics(SQL_HANDLE_STMT, s);
    EXPECT_EQ(rc, SQL_ERROR);
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].sqlstate, "HYT00") << describe(diags);
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    proxy->set_mode(FaultProxy::Mode::pass);
    EXPECT_EQ(tv::testing::query_rows(proxied.dbc, "SELECT _id FROM t WHERE k IS NULL").size(), 300u / 5 * 2);
}

// A SELECT whose reply trickles in (a few hundred bytes a tenth of a
// second: any batch of its documents of four kilobytes would take far
// longer than the test), cancelled from another thread over a second after
// it began, once the reply is coming: while it trickles, or after it
// stopped part-way. A cancel that does not reach the read leaves the call
// to its query time-out or, without one, to the connection's (the state is
// HY008 all the same, as the cancel was asked for): the time after the
// cancel tells them apart. The connection then serves the next statement.
TEST_F(LiveFaultProxy, ACancelEndsACallWhoseReplyHasStarted) {
    // Four kilobytes each; k a double, NULL or an Int64 (missing in none:
    // the scan reads every document whole).
    auto load_wide = [this](DocumentClient& to) {
        for (int i = 1; i <= 60; ++i) {
            bson_t doc = BSON_INITIALIZER;
            BSON_APPEND_INT32(&doc, "_id", i);
            if (i % 4 == 0) BSON_APPEND_DOUBLE(&doc, "k", i + 0.25);
            else if (i % 4 == 1) BSON_APPEND_NULL(&doc, "k");
            else BSON_APPEND_INT64(&doc, "k", int64_t{i} << 33);
            const std::string text(static_cast<size_t>(4000 + i), static_cast<char>('a' + i % 26));
            BSON_APPEND_UTF8(&doc, "s", text.c_str());
            to.insert(database, "wide", &doc);
            bson_destroy(&doc);
        }
    };
    load_wide(*documents);
    // The same through TLS, when the TLS test server runs: its records are
    // decrypted above the wait, which must still see each byte come.
    const auto tls = tv::testing::find_test_server(tv::testing::ServerKind::Tls);
    std::unique_ptr<FaultProxy> tls_proxy;
    std::unique_ptr<DocumentClient> tls_documents;
    if (tls) {
        tls_documents = std::make_unique<DocumentClient>("mongodb://" + tls->address() +
                                                         "/?tls=true&tlsCAFile=" + tls->ca_file.string());
        ASSERT_TRUE(*tls_documents);
        load_wide(*tls_documents);
        tls_proxy = std::make_unique<FaultProxy>(tls->port);
        ASSERT_TRUE(tls_proxy->started());
        config.add_dsn("proxied_tls", {"Server = " + tls->host + ":" + std::to_string(tls_proxy->port()),
                                       "Database = " + database, "SSL = Yes", "ca_file = " + tls->ca_file.string()});
    }
    struct Case {
        const char* name;
        bool stop_part_way; // the proxy stops forwarding once the reply has begun
        SQLULEN query_timeout, connection_timeout;
        bool tls;
    };
    const Case cases[] = {
        {"trickling, with a query time-out", false, 8, 0, false},
        {"stopped part-way, with the connection's time-out only", true, 0, 8, false},
        {"TLS, trickling, with a query time-out", false, 8, 0, true},
        {"TLS, stopped part-way, with the connection's time-out only", true, 0, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tls && !tls) {
            std::printf("[ %s ] skipped: no TLS test server\n", c.name);
            continue;
        }
        FaultProxy* const via = c.tls ? tls_proxy.get() : proxy.get();
        via->set_mode(FaultProxy::Mode::pass);
        OdbcConnection proxied;
        connect_with(proxied, c.connection_timeout, c.tls ? "proxied_tls" : "proxied");
        SQLHSTMT s = statement(proxied, c.query_timeout);
        // Described first, so that the call below waits on the scan's reply.
        EXPECT_EQ(tv::testing::query_rows(proxied.dbc, "SELECT _id FROM wide WHERE _id = 1").size(), 1u);
        via->set_trickle(256, std::chrono::milliseconds(100));
        via->set_mode(FaultProxy::Mode::trickle);
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point first_cancel;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            if (c.stop_part_way) via->set_mode(FaultProxy::Mode::stall);
            first_cancel = std::chrono::steady_clock::now();
            // Again after a second, for a cancel that fell between two
            // fetches; the slices of the wait are a tenth of a second.
            tv::testing::cancel_until(s, done, std::chrono::seconds(1));
        });
        const auto begin = std::chrono::steady_clock::now();
        SQLRETURN rc = SQLExecDirect(s, sql_text("SELECT _id, k, s FROM wide"), SQL_NTS);
        while (SQL_SUCCEEDED(rc)) rc = SQLFetch(s);
        done = true;
        const double seconds = seconds_since(begin);
        canceller.join();
        const double after_cancel = seconds - std::chrono::duration<double>(first_cancel - begin).count();
        const auto diags = diagnostics(SQL_HANDLE_STMT, s);
        EXPECT_EQ(rc, SQL_ERROR) << describe(diags);
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].sqlstate, "HY008") << describe(diags);
        std::printf("[ %s ] %s after %.2f s, %.2f s after the cancel\n", c.name, diags[0].sqlstate.c_str(), seconds,
                    after_cancel);
        // The wait's slices are a tenth of a second; the time-outs are 8 s.
        EXPECT_LT(after_cancel, 2.0);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        via->set_mode(FaultProxy::Mode::pass);
        EXPECT_EQ(tv::testing::query_rows(proxied.dbc, "SELECT _id FROM wide WHERE k IS NULL").size(), 15u);
    }
    if (tls_documents) tls_documents->drop(database);
}

// A link given up (the statement's time-out on a stalled proxy) is made
// again by the next statement, to a proxy that takes new connections but
// never answers them: the new link's check ends at the statement's query
// time-out (HYT00), or, without one, within the connection's time-out
// (08S01) rather than the library's ten-second connect time-out. The calls
// just after fail at once while the library waits before trying that
// server again; once it answers, the connection serves again.
TEST_F(LiveFaultProxy, ANewLinkToASilentServerEndsWithinTheTimeOuts) {
    load("t", 300);
    struct Case {
        const char* name;
        SQLULEN query_timeout;
        const char* state;
    };
    const Case cases[] = {
        {"query time-out", 2, "HYT00"},
        {"connection time-out", 0, "08S01"},
    };
    constexpr SQLULEN connection_timeout = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proxy->set_mode(FaultProxy::Mode::pass);
        proxy->set_new_connections(FaultProxy::NewConnections::accept);
        OdbcConnection proxied;
        connect_with(proxied, connection_timeout);
        expect_served(proxied);

        proxy->set_mode(FaultProxy::Mode::stall);
        proxy->set_new_connections(FaultProxy::NewConnections::silent);
        SQLHSTMT lost = statement(proxied, 1);
        EXPECT_EQ(SQLExecDirect(lost, sql_text("SELECT _id FROM t WHERE k + 0 > 0"), SQL_NTS), SQL_ERROR);
        SQLFreeHandle(SQL_HANDLE_STMT, lost);

        const int accepted = proxy->accepted();
        SQLHSTMT s = statement(proxied, c.query_timeout);
        const auto begin = std::chrono::steady_clock::now();
        const SQLRETURN rc = SQLExecDirect(s, sql_text("SELECT _id FROM t WHERE k IS NULL"), SQL_NTS);
        const double seconds = seconds_since(begin);
        const auto diags = diagnostics(SQL_HANDLE_STMT, s);
        EXPECT_EQ(rc, SQL_ERROR) << describe(diags);
        EXPECT_GT(proxy->accepted(), accepted) << "no new link was tried";
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].sqlstate, c.state) << describe(diags);
        std::printf("[ %s ] %s after %.2f s: %s\n", c.name, diags[0].sqlstate.c_str(), seconds,
                    diags[0].message.c_str());
        // Two seconds, a tenth more for the last slice of the wait, and the
        // library's half-second pause between two checks of one server.
        EXPECT_LT(seconds, 4.0) << describe(diags);

        const auto again = std::chrono::steady_clock::now();
        EXPECT_EQ(SQLExecDirect(s, sql_text("SELECT _id FROM t WHERE k IS NULL"), SQL_NTS), SQL_ERROR);
        const auto cooling = diagnostics(SQL_HANDLE_STMT, s);
        ASSERT_FALSE(cooling.empty());
        std::printf("[ %s, just after ] %s after %.2f s: %s\n", c.name, cooling[0].sqlstate.c_str(),
                    seconds_since(again), cooling[0].message.c_str());
        EXPECT_EQ(cooling[0].sqlstate, "08S01") << describe(cooling);
        EXPECT_NE(cooling[0].message.find("the next try is made in"), std::string::npos) << describe(cooling);
        SQLFreeHandle(SQL_HANDLE_STMT, s);

        proxy->set_new_connections(FaultProxy::NewConnections::accept);
        proxy->set_mode(FaultProxy::Mode::pass);
        tv::testing::ResultRows rows;
        for (int attempt = 0; attempt < 40 && rows.size() != 300u / 5 * 2; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            rows = tv::testing::query_rows(proxied.dbc, "SELECT _id FROM t WHERE k IS NULL");
        }
        EXPECT_EQ(rows.size(), 300u / 5 * 2) << tv::testing::rows_text(rows);
    }
}

// A connection the proxy takes without answer, or refuses, fails the
// connect within the login time-out.
TEST_F(LiveFaultProxy, ANewConnectionNotAnsweredOrRefusedFails) {
    for (const auto how : {FaultProxy::NewConnections::silent, FaultProxy::NewConnections::refuse}) {
        SCOPED_TRACE(how == FaultProxy::NewConnections::silent ? "silent" : "refused");
        proxy->set_new_connections(how);
        OdbcConnection proxied;
        ASSERT_EQ(SQLSetConnectAttr(proxied.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0),
                  SQL_SUCCESS);
        const int before = proxy->accepted();
        EXPECT_EQ(proxied.connect("proxied"), SQL_ERROR);
        EXPECT_GT(proxy->accepted(), before);
        const auto diags = proxied.diags();
        ASSERT_FALSE(diags.empty());
        EXPECT_TRUE(diags[0].sqlstate == "08001" || diags[0].sqlstate == "HYT00") << describe(diags);
    }
}

// Searched changes cut off part-way: the link reset in the request of one
// of the change's batches of writes (which the server then never makes)
// or in its reply (the batch made, its answer lost). The documents changed
// are never fewer than the count told as exact, nor more than that count
// and the rows told uncertain; a count with rows uncertain is not given as
// the row count.
// A change made by one write whose answer is lost (the link reset as the
// reply comes back, after the server made it) is told as one that may have
// changed rows, never as an exact count: a single row's write up to one, a
// change of many rows sent whole any number.
TEST_F(LiveFaultProxy, AOneWriteChangeCutOffIsNotCountedAsExact) {
    constexpr int total = 60;
    struct Case {
        const char* sql;     // T is the collection
        const char* command; // the write's command name
        long made;           // the rows the server changes
        bool any;            // told as any number, else up to 1
    };
    const Case cases[] = {
        {"INSERT INTO T (_id, v) VALUES (1000, 1)", "insert", 1, false},
        {"UPDATE T SET v = 1 WHERE v = 0", "update", total, true},
        {"DELETE FROM T WHERE v = 0 AND _id > 7", "delete", total - 7, true},
        {"DELETE FROM T", "delete", total, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string name = "w" + std::to_string(round++);
        load(name.c_str(), total);
        OdbcConnection proxied;
        ASSERT_EQ(proxied.connect("proxied"), SQL_SUCCESS) << describe(proxied.diags());
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, proxied.dbc, &s), SQL_SUCCESS);
        const std::string command = std::string("\x02") + c.command + std::string(1, '\0');
        proxy->reset_next(FaultProxy::Direction::reply, 0, command);
        const SQLRETURN rc =
            SQLExecDirect(s, sql_text(std::regex_replace(c.sql, std::regex("\\bT\\b"), name)), SQL_NTS);
        proxy->disarm();
        ASSERT_TRUE(proxy->reset_done());
        const auto diags = diagnostics(SQL_HANDLE_STMT, s);
        SQLLEN diag_count = -2;
        SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_ROW_COUNT, &diag_count, 0, nullptr);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        ASSERT_EQ(rc, SQL_ERROR) << describe(diags);

        // Read back: the server made the write whose answer was cut.
        const std::string changed_filter = std::string(c.command) == "delete" ? "{}" : R"({"v": 1})";
        long changed = static_cast<long>(documents->fields(database, name.c_str(), changed_filter, {"_id"}).size());
        if (std::string(c.command) == "delete") changed = total - changed;
        EXPECT_EQ(changed, c.made);
        const auto told = tv::testing::changed_before_failure(diags);
        ASSERT_TRUE(told.found) << describe(diags);
        EXPECT_EQ(told.exact, 0);
        EXPECT_EQ(told.uncertain, c.any ? tv::testing::ChangedBeforeFailure::any : 1) << describe(diags);
        EXPECT_LE(changed, told.exact + told.uncertain);
        EXPECT_EQ(diag_count, -1);
    }
}

TEST_F(LiveFaultProxy, AChangeCutOffTellsTheRowsItMayHaveChanged) {
    constexpr int total = 600, rounds = 20;
    const int selected_rows = above(total, 0);
    std::mt19937 random(20261225);
    int uncertain_rounds = 0, beyond_exact = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool update = round % 2 == 0;
        const auto cut = round % 4 < 2 ? FaultProxy::Direction::reply : FaultProxy::Direction::request;
        const int skip = static_cast<int>(random() % 6);
        const size_t forwarded = random() % 24;
        const std::string name = "c" + std::to_string(round);
        SCOPED_TRACE(std::string(update ? "UPDATE" : "DELETE") + ", cut in the " +
                     (cut == FaultProxy::Direction::reply ? "reply" : "request") + " of batch " +
                     std::to_string(skip + 1) + " after " + std::to_string(forwarded) + " bytes");
        load(name.c_str(), total);
        OdbcConnection proxied;
        ASSERT_EQ(proxied.connect("proxied"), SQL_SUCCESS) << describe(proxied.diags());
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, proxied.dbc, &s), SQL_SUCCESS);
        // A BSON string element named for the command: a batch's request.
        proxy->reset_next(cut, forwarded,
                          update ? std::string("\x02update\0", 8)
                                 : std::string("\x02"
                                               "delete\0",
                                               8),
                          skip);
        const std::string sql =
            update ? "UPDATE " + name + " SET v = 1 WHERE k + 0 > 0" : "DELETE FROM " + name + " WHERE k + 0 > 0";
        const SQLRETURN rc = SQLExecDirect(s, sql_text(sql), SQL_NTS);
        proxy->disarm();
        const auto diags = diagnostics(SQL_HANDLE_STMT, s);
        SQLLEN diag_count = -2, row_count = -2;
        SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_ROW_COUNT, &diag_count, 0, nullptr);
        SQLRowCount(s, &row_count);
        SQLFreeHandle(SQL_HANDLE_STMT, s);

        const long changed =
            update ? static_cast<long>(documents->fields(database, name.c_str(), R"({"v": 1})", {"_id"}).size())
                   : total - static_cast<long>(documents->fields(database, name.c_str(), "{}", {"_id"}).size());
        if (rc != SQL_ERROR) {
            // Not cut: the change ended before the batch the reset waited for.
            EXPECT_FALSE(proxy->reset_done()) << describe(diags);
            EXPECT_EQ(changed, selected_rows);
            EXPECT_EQ(row_count, changed);
            continue;
        }
        const auto told = tv::testing::changed_before_failure(diags);
        std::printf("[ round %d ] %ld changed, %ld told exact, %ld uncertain\n", round, changed, told.exact,
                    told.uncertain);
        ASSERT_TRUE(told.found || changed == 0) << describe(diags);
        EXPECT_GE(changed, told.exact) << describe(diags);
        EXPECT_LE(changed, told.exact + told.uncertain) << describe(diags);
        EXPECT_EQ(diag_count, told.uncertain ? -1 : told.exact);
        uncertain_rounds += told.uncertain > 0;
        beyond_exact += changed > told.exact;
    }
    // The cuts reached batches in flight, some of which the server made.
    EXPECT_GT(uncertain_rounds, 0);
    EXPECT_GT(beyond_exact, 0);
}

} // namespace
