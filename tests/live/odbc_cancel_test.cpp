// A long SELECT ended before its scan finishes: by SQL_ATTR_QUERY_TIMEOUT
// (HYT00) and by SQLCancel from another thread (HY008), through the driver
// manager against the live test server. The fixture collection is large
// enough that a full scan takes many server batches and some seconds (the
// scan test adds documents until it does on the server at hand); the
// WHERE clause defeats the push-down (col + 0) so that the engine rejects
// every row itself and the scan runs to the end of the collection.
//
// That a call ended early is shown by its outcome: a scan that ran to its
// end would return SQL_NO_DATA, not an error. The times are printed and
// bounded only by the full scan's own time.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::diagnostics;
using tv::testing::sql_text;
using clock_type = std::chrono::steady_clock;

constexpr int document_count = 60000;
constexpr int per_insert = 2000;

// The documents of big with _id from `first` to `first + count - 1`, of a
// few shapes, as real collections hold them: the numbers are int32, int64
// or double, some names are long, some fields missing.
void load_big(const std::string& uri, const std::string& database, int first, int count) {
    mongoc_init();
    bson_error_t error;
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    ASSERT_NE(client, nullptr);
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), "big");
    // (bson_t by its struct's tag: its alignment attribute means nothing in a
    // template argument.)
    std::vector<struct _bson_t*> batch;
    const std::string long_name(300, 'q');
    for (int i = first; i < first + count; ++i) {
        bson_t* d = bson_new();
        BSON_APPEND_INT32(d, "_id", i);
        switch (i % 4) {
        case 0: BSON_APPEND_INT32(d, "n", i); break;
        case 1: BSON_APPEND_INT64(d, "n", int64_t{i}); break;
        case 2: BSON_APPEND_DOUBLE(d, "n", i + 0.5); break;
        default: break; // no n
        }
        if (i % 1000 == 999) BSON_APPEND_UTF8(d, "name", long_name.c_str());
        else BSON_APPEND_UTF8(d, "name", ("doc" + std::to_string(i)).c_str());
        batch.push_back(d);
        if (batch.size() == per_insert || i + 1 == first + count) {
            const bool ok = mongoc_collection_insert_many(c, const_cast<const bson_t**>(batch.data()), batch.size(),
                                                          nullptr, nullptr, &error);
            for (bson_t* b : batch) bson_destroy(b);
            batch.clear();
            ASSERT_TRUE(ok) << error.message;
        }
    }
    mongoc_collection_destroy(c);
    mongoc_client_destroy(client);
}

// big's first document_count documents, and the two of small.
void load(const std::string& uri, const std::string& database) {
    load_big(uri, database, 0, document_count);
    if (::testing::Test::HasFatalFailure()) return;
    bson_error_t error;
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    ASSERT_NE(client, nullptr);
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), "small");
    for (const char* json : {R"({"_id": 1, "name": "one"})", R"({"_id": 2, "name": "two"})"}) {
        bson_t* d = bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, &error);
        ASSERT_NE(d, nullptr) << error.message;
        const bool ok = mongoc_collection_insert_one(c, d, nullptr, nullptr, &error);
        bson_destroy(d);
        ASSERT_TRUE(ok) << error.message;
    }
    mongoc_collection_destroy(c);
    mongoc_client_destroy(client);
}

// What a SELECT ended with: the return code of the call that ended it,
// that call's diagnostics, the rows fetched before and the time taken.
struct outcome {
    const char* call = "SQLExecDirect";
    SQLRETURN rc = SQL_SUCCESS;
    std::string state;
    std::string diags;
    int rows = 0;
    double seconds = 0;
};

// A statement run to its end: a SELECT's rows fetched, a change's call alone.
outcome run_statement(SQLHSTMT stmt, const std::string& sql, bool fetch, std::atomic<bool>* started = nullptr) {
    outcome o;
    const auto begin = clock_type::now();
    if (started) *started = true;
    o.rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
    while (fetch && (o.rc == SQL_SUCCESS || o.rc == SQL_SUCCESS_WITH_INFO)) {
        o.call = "SQLFetch";
        o.rc = SQLFetch(stmt);
        if (o.rc == SQL_SUCCESS || o.rc == SQL_SUCCESS_WITH_INFO) ++o.rows;
    }
    o.seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
    const auto diags = diagnostics(SQL_HANDLE_STMT, stmt);
    o.state = diags.empty() ? "" : diags[0].sqlstate;
    o.diags = describe(diags);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return o;
}

outcome run_select(SQLHSTMT stmt, const std::string& sql, std::atomic<bool>* started = nullptr) {
    return run_statement(stmt, sql, true, started);
}

// SQLCancel from another thread, `delay` after the call began and then
// every second until it returns, for a cancel that fell between two of its
// calls (a cancel ends the call within a few tenths of a second).
template <class Run>
outcome cancelled_during(SQLHSTMT stmt, std::chrono::milliseconds delay, Run run) {
    std::atomic<bool> started{false}, done{false};
    std::thread canceller([&] {
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(delay);
        tv::testing::cancel_until(stmt, done, std::chrono::seconds(1));
    });
    const outcome o = run(&started);
    done = true;
    canceller.join();
    return o;
}

class LiveCancel : public tv::testing::LiveFixture {
protected:
    LiveCancel() : LiveFixture("cancel") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        const auto begin = clock_type::now();
        load(server.uri, database);
        if (HasFatalFailure()) return;
        std::printf("loaded %d documents in %.2f s\n", document_count,
                    std::chrono::duration<double>(clock_type::now() - begin).count());
        connect_plain({}, true);
    }

    void set_timeout(SQLULEN seconds) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0), SQL_SUCCESS)
            << describe(diagnostics(SQL_HANDLE_STMT, stmt));
    }

    // The statement and its connection still work: a small SELECT.
    void expect_usable(const char* after) {
        set_timeout(0);
        const outcome o = run_select(stmt, "SELECT _id, name FROM small WHERE name <> 'two'");
        EXPECT_EQ(o.rc, SQL_NO_DATA) << after << ": " << o.diags;
        EXPECT_EQ(o.rows, 1) << after;
    }

};

// Every row fails the engine's condition; the server sends them all.
const std::string engine_scan = "SELECT _id, name FROM big WHERE n + 0 = -1";
// The server's filter selects nothing, and answers only when its scan of
// the collection ends.
const std::string server_scan = "SELECT _id, name FROM big WHERE n = -1";

TEST_F(LiveCancel, ALongScanEndsAtTheQueryTimeOutOrWhenCancelled) {
    outcome full = run_select(stmt, engine_scan);
    ASSERT_EQ(full.rc, SQL_NO_DATA) << full.diags;
    EXPECT_EQ(full.rows, 0);
    std::printf("full scan: %.2f s\n", full.seconds);
    // The time-out and the cancel must fall well inside the scan: a server
    // that sends the collection quicker gets more of it, up to a bound that
    // keeps the load short.
    constexpr double long_enough = 2.5;
    constexpr int most_copies = 12;
    if (full.seconds < long_enough) {
        const int copies = std::min(most_copies, static_cast<int>(std::ceil(long_enough / full.seconds)));
        const auto begin = clock_type::now();
        load_big(server.uri, database, document_count, (copies - 1) * document_count);
        ASSERT_FALSE(HasFatalFailure());
        std::printf("added %d documents in %.2f s\n", (copies - 1) * document_count,
                    std::chrono::duration<double>(clock_type::now() - begin).count());
        full = run_select(stmt, engine_scan);
        ASSERT_EQ(full.rc, SQL_NO_DATA) << full.diags;
        EXPECT_EQ(full.rows, 0);
        std::printf("full scan of %d documents: %.2f s\n", copies * document_count, full.seconds);
    }

    // The rows are read as they are fetched: the scan runs in SQLFetch,
    // which has the whole time-out of its own.
    set_timeout(1);
    const outcome timed = run_select(stmt, engine_scan);
    std::printf("with a 1 s time-out: %s after %.2f s\n", timed.call, timed.seconds);
    EXPECT_EQ(timed.rc, SQL_ERROR) << timed.diags;
    EXPECT_EQ(timed.state, "HYT00") << timed.diags;
    EXPECT_LT(timed.seconds, full.seconds);
    expect_usable("after the time-out");

    // The server's time limit: no row reaches the driver before the
    // server's scan of the collection ends, so only the server can stop the
    // query in time; without the limit the call would end with
    // SQL_NO_DATA once the server answered.
    // A server fast enough to scan the collection within the second
    // answers before its limit: that shows nothing, and is no fault.
    set_timeout(1);
    const outcome server_timed = run_select(stmt, server_scan);
    std::printf("server-side scan with a 1 s time-out: %s after %.2f s\n", server_timed.call, server_timed.seconds);
    if (server_timed.rc == SQL_NO_DATA && server_timed.seconds < 1.5) {
        std::printf("the server answered within the time-out; its time limit was not reached\n");
    } else {
        EXPECT_EQ(server_timed.rc, SQL_ERROR) << server_timed.diags;
        EXPECT_EQ(server_timed.state, "HYT00") << server_timed.diags;
    }
    expect_usable("after the server's time limit");

    // SQLCancel from another thread while the call runs.
    const outcome cancelled = cancelled_during(stmt, std::chrono::milliseconds(300), [&](std::atomic<bool>* started) {
        return run_select(stmt, engine_scan, started);
    });
    std::printf("cancelled: %s after %.2f s\n", cancelled.call, cancelled.seconds);
    EXPECT_EQ(cancelled.rc, SQL_ERROR) << cancelled.diags;
    EXPECT_EQ(cancelled.state, "HY008") << cancelled.diags;
    EXPECT_LT(cancelled.seconds, full.seconds);
    expect_usable("after the cancel");
}

// A DELETE the server takes whole, whose condition selects nothing: its
// read for untrusted documents, as the server's delete, answers only once
// it has read the whole collection. It ends at the query time-out or when
// cancelled, and leaves every document and a usable connection.
TEST_F(LiveCancel, APushedDeleteEndsAtTheQueryTimeOutOrWhenCancelled) {
    const std::string pushed = "DELETE FROM big WHERE _id = -1";
    auto run_delete = [&](std::atomic<bool>* started = nullptr) { return run_statement(stmt, pushed, false, started); };
    const outcome full = run_delete();
    ASSERT_EQ(full.rc, SQL_NO_DATA) << full.diags;
    std::printf("full delete: %.2f s\n", full.seconds);

    // A server that reads the collection within the second answers first.
    set_timeout(1);
    const outcome timed = run_delete();
    std::printf("with a 1 s time-out: %.2f s\n", timed.seconds);
    if (timed.rc != SQL_NO_DATA || timed.seconds >= 1.5) {
        EXPECT_EQ(timed.rc, SQL_ERROR) << timed.diags;
        EXPECT_EQ(timed.state, "HYT00") << timed.diags;
    }
    expect_usable("after the time-out");

    const outcome cancelled = cancelled_during(stmt, std::chrono::milliseconds(100), run_delete);
    std::printf("cancelled: %.2f s\n", cancelled.seconds);
    if (cancelled.rc != SQL_NO_DATA) {
        EXPECT_EQ(cancelled.rc, SQL_ERROR) << cancelled.diags;
        EXPECT_EQ(cancelled.state, "HY008") << cancelled.diags;
    }
    expect_usable("after the cancel");
    EXPECT_EQ(documents->fields(database, "big", "{}", {"_id"}).size(), static_cast<size_t>(document_count));
}

} // namespace
