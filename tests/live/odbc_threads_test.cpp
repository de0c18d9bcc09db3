// One connection used from several threads at once, through unixODBC's
// driver manager registered with Threading = 0 (so that it serialises
// nothing itself): statements on their own threads running SELECTs,
// statements made, named and freed concurrently, and connection calls
// refused while an asynchronous job runs. Rows are checked against what
// the test computes from the documents it loaded. Built and run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::diagnostics;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

constexpr int item_count = 40;

// The name stored for item i, or none: lengths vary well past what a
// sample of the first documents would suggest, and some names are null or
// missing.
std::string item_name(int i) {
    if (i % 13 == 5) return "";
    return "item-" + std::to_string(i) + std::string(static_cast<size_t>(i * 7 % 300), 'x');
}

bool item_has_name(int i) { return i % 13 != 5 && i % 11 != 3; }

void load(const std::string& uri, const std::string& database) {
    tv::testing::DocumentClient server(uri);
    if (!server) return;
    for (int i = 1; i <= item_count; ++i) {
        bson_t doc;
        bson_init(&doc);
        BSON_APPEND_INT32(&doc, "_id", i);
        if (i % 13 == 5) BSON_APPEND_NULL(&doc, "name");           // null
        else if (i % 11 != 3) BSON_APPEND_UTF8(&doc, "name", item_name(i).c_str()); // else missing
        if (i % 4 == 0) BSON_APPEND_DOUBLE(&doc, "weight", i + 0.25);
        else if (i % 4 == 1) BSON_APPEND_INT64(&doc, "weight", int64_t{i} * 1000000000);
        BSON_APPEND_DATE_TIME(&doc, "added", int64_t{1700000000000} + i * 1001);
        server.insert(database, "items", &doc);
        bson_destroy(&doc);
    }
}

using Rows = std::vector<std::string>;

// What "SELECT _id, name FROM items WHERE _id >= low AND _id < high" gives.
Rows expected_rows(int low, int high) {
    Rows rows;
    for (int i = std::max(low, 1); i < high && i <= item_count; ++i)
        rows.push_back(std::to_string(i) + "|" + (item_has_name(i) ? item_name(i) : "NULL"));
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string range_query(int low, int high) {
    return "SELECT _id, name FROM items WHERE _id >= " + std::to_string(low) + " AND _id < " + std::to_string(high);
}

// What is wrong with the rows a range query read: nothing, or the rows it got.
std::string range_mismatch(const std::string& sql, const Rows& actual, int low, int high) {
    const Rows expected = expected_rows(low, high);
    if (actual == expected) return "";
    std::string failure = sql + ": " + std::to_string(actual.size()) + " rows, expected " +
                          std::to_string(expected.size());
    for (const auto& row : actual) failure += "\n  [" + row.substr(0, 60) + "]";
    return failure;
}

std::string first_state(SQLSMALLINT type, SQLHANDLE handle) {
    auto d = diagnostics(type, handle);
    return d.empty() ? "" : d[0].sqlstate;
}

class LiveThreads : public tv::testing::LiveFixture {
protected:
    LiveThreads() : LiveFixture("thr") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // The driver must be safe by itself: the driver manager is told
        // not to serialise calls.
        std::ofstream(config.dir / "odbcinst.ini", std::ios::app) << "Threading = 0\n";
        load(server.uri, database);
        connect_plain();
    }
};

// Reads every row: with SQLGetData, or through bound columns.
Rows fetch_all(SQLHSTMT stmt, bool bound) {
    Rows rows;
    SQLINTEGER id = 0;
    char name[512] = "";
    SQLLEN id_ind = 0, name_ind = 0;
    if (bound) {
        SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_ind);
        SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &name_ind);
    }
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        if (!bound) {
            if (!SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &id_ind)) ||
                !SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &name_ind))) {
                rows.push_back("getdata error: " + describe(diagnostics(SQL_HANDLE_STMT, stmt)));
                break;
            }
        }
        rows.push_back(std::to_string(id) + "|" + (name_ind == SQL_NULL_DATA ? "NULL" : name));
    }
    if (rc != SQL_NO_DATA) rows.push_back("fetch error: " + describe(diagnostics(SQL_HANDLE_STMT, stmt)));
    SQLFreeStmt(stmt, SQL_UNBIND);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Runs `rounds` range queries on a statement of its own, each round's
// check(stmt, round) giving what went wrong; the first failure ends them.
template <typename Check>
std::string range_rounds(OdbcConnection& connection, int rounds, Check check) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt) != SQL_SUCCESS)
        return "no statement: " + describe(connection.diags());
    std::string failure;
    for (int r = 0; r < rounds && failure.empty(); ++r) {
        failure = check(stmt, r);
        SQLCloseCursor(stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return failure;
}

// (a) Eight threads, one connection, a statement each, each running its own
// SELECTs (direct and prepared, read with SQLGetData and bound columns) in
// a bounded loop.
TEST_F(LiveThreads, StatementsOfOneConnectionOnEightThreads) {
    constexpr int threads = 8, rounds = 12;
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            failures[t] = range_rounds(connection, rounds, [t](SQLHSTMT stmt, int r) {
                const int low = (t * 5 + r * 3) % item_count, high = low + 4 + (t + r) % 9;
                const std::string sql = range_query(low, high);
                const bool prepared = r % 2 == 1;
                SQLRETURN rc = prepared ? SQLPrepare(stmt, sql_text(sql), SQL_NTS) : SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
                if (prepared && rc == SQL_SUCCESS) rc = SQLExecute(stmt);
                if (rc != SQL_SUCCESS) return sql + ": " + describe(diagnostics(SQL_HANDLE_STMT, stmt));
                return range_mismatch(sql, fetch_all(stmt, prepared), low, high);
            });
        });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// The driver offers the wide form only.
SQLRETURN set_cursor_name(SQLHSTMT stmt, const std::string& name) {
    std::vector<SQLWCHAR> wide(name.begin(), name.end());
    return SQLSetCursorNameW(stmt, wide.data(), static_cast<SQLSMALLINT>(wide.size()));
}

// (b) Statements made, named, renamed and freed from four threads on one
// connection: every statement reads back its own name, generated names
// stay unique, and a name in use on the connection is refused.
TEST_F(LiveThreads, CursorNamesFromFourThreads) {
    constexpr int threads = 4, rounds = 40;
    std::vector<std::string> failures(threads);
    std::vector<std::vector<std::string>> generated(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto fail = [&](const std::string& what, SQLHSTMT stmt) {
                if (failures[t].empty()) failures[t] = what + ": " + describe(diagnostics(SQL_HANDLE_STMT, stmt));
            };
            for (int r = 0; r < rounds; ++r) {
                SQLHSTMT named = SQL_NULL_HSTMT, unnamed = SQL_NULL_HSTMT;
                if (SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &named) != SQL_SUCCESS ||
                    SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &unnamed) != SQL_SUCCESS) {
                    failures[t] = "no statement";
                    return;
                }
                const std::string name = "C" + std::to_string(t) + "_" + std::to_string(r);
                if (set_cursor_name(named, name) != SQL_SUCCESS) fail("set " + name, named);
                // Every thread tries the same name; whoever holds it, the
                // others are refused with 3C000 and keep their own.
                SQLHSTMT shared = SQL_NULL_HSTMT;
                SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &shared);
                SQLRETURN rc = set_cursor_name(shared, "SHARED");
                if (rc != SQL_SUCCESS && first_state(SQL_HANDLE_STMT, shared) != "3C000")
                    fail("set SHARED", shared);
                char read[64] = "";
                SQLSMALLINT length = 0;
                if (SQLGetCursorName(named, reinterpret_cast<SQLCHAR*>(read), sizeof read, &length) != SQL_SUCCESS ||
                    name != read)
                    fail("read back " + name + " as " + read, named);
                if (SQLGetCursorName(unnamed, reinterpret_cast<SQLCHAR*>(read), sizeof read, &length) != SQL_SUCCESS)
                    fail("generated name", unnamed);
                else
                    generated[t].push_back(read);
                SQLFreeHandle(SQL_HANDLE_STMT, shared);
                SQLFreeHandle(SQL_HANDLE_STMT, unnamed);
                SQLFreeHandle(SQL_HANDLE_STMT, named);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    std::vector<std::string> all;
    for (const auto& names : generated) all.insert(all.end(), names.begin(), names.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a generated name was handed out twice";
    EXPECT_EQ(all.size(), size_t{threads * rounds});
}

// Reads every row through column-wise bound arrays of `rowset` rows.
Rows fetch_rowsets(SQLHSTMT stmt, SQLULEN rowset) {
    std::vector<SQLINTEGER> ids(rowset);
    std::vector<char> names(rowset * 512);
    std::vector<SQLLEN> id_ind(rowset), name_ind(rowset);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids.data(), 0, id_ind.data());
    SQLBindCol(stmt, 2, SQL_C_CHAR, names.data(), 512, name_ind.data());
    Rows rows;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt)))
        for (SQLULEN i = 0; i < fetched; ++i)
            rows.push_back(std::to_string(ids[i]) + "|" +
                           (name_ind[i] == SQL_NULL_DATA ? std::string("NULL") : std::string(&names[i * 512])));
    if (rc != SQL_NO_DATA) rows.push_back("fetch error: " + describe(diagnostics(SQL_HANDLE_STMT, stmt)));
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The driver's own SQLCancel, for a statement the driver manager handed out:
// the manager, told not to serialise, would race with itself over the
// statement's state if it passed a cancel from another thread.
using cancel_fn = SQLRETURN(SQL_API*)(SQLHSTMT);
cancel_fn driver_cancel() {
    void* library = dlopen(TV_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    return library ? reinterpret_cast<cancel_fn>(dlsym(library, "SQLCancel")) : nullptr;
}

// (c) Four threads of one connection read rowsets of bound columns (whose
// cells the back-end writes under one hold per row) while a fifth runs a
// join that rescans the collection per outer row and a sixth keeps
// cancelling it: each join ends with its row or with HY008, or, when a
// cancel fell between two of its calls and so closed its cursor, with the
// next call refused (HY010); never otherwise, and the cancels reach no
// other statement.
TEST_F(LiveThreads, RowsetsOnFourThreadsWhileAnotherStatementIsCancelled) {
    constexpr int readers = 4, rounds = 10;
    std::vector<std::string> failures(readers + 1);
    std::atomic<bool> joining{true};
    std::atomic<int> cancelled{0}, closed{0};
    SQLHSTMT target = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &target), SQL_SUCCESS);
    SQLHSTMT driver_target = target;
    ASSERT_EQ(SQLGetInfo(connection.dbc, SQL_DRIVER_HSTMT, &driver_target, sizeof driver_target, nullptr),
              SQL_SUCCESS);
    const cancel_fn cancel = driver_cancel();
    ASSERT_NE(cancel, nullptr) << "the driver is not loaded from " << TV_DRIVER_PATH;
    std::vector<std::thread> workers;
    for (int t = 0; t < readers; ++t) {
        workers.emplace_back([&, t] {
            failures[t] = range_rounds(connection, rounds, [t](SQLHSTMT stmt, int r) {
                const int low = (t * 7 + r * 5) % item_count, high = low + 3 + (t * 3 + r) % 25;
                const std::string sql = range_query(low, high);
                if (SQLExecDirect(stmt, sql_text(sql), SQL_NTS) != SQL_SUCCESS)
                    return sql + ": " + describe(diagnostics(SQL_HANDLE_STMT, stmt));
                return range_mismatch(sql, fetch_rowsets(stmt, r % 2 ? 7 : 100), low, high);
            });
        });
    }
    std::thread joiner([&] {
        const char* sql = "SELECT a._id, b._id FROM items a, items b WHERE a._id + b._id = 80";
        for (int r = 0; r < rounds && failures[readers].empty(); ++r) {
            Rows rows;
            SQLRETURN rc = SQLExecDirect(target, sql_text(sql), SQL_NTS);
            while (rc == SQL_SUCCESS) {
                rc = SQLFetch(target);
                SQLINTEGER left = 0, right = 0;
                SQLLEN ind = 0;
                if (rc == SQL_SUCCESS && SQLGetData(target, 1, SQL_C_SLONG, &left, 0, &ind) == SQL_SUCCESS &&
                    SQLGetData(target, 2, SQL_C_SLONG, &right, 0, &ind) == SQL_SUCCESS)
                    rows.push_back(std::to_string(left) + "|" + std::to_string(right));
            }
            const std::string state = rc == SQL_NO_DATA ? "" : first_state(SQL_HANDLE_STMT, target);
            if (state == "HY008") cancelled++;
            else if (state == "HY010") closed++;
            else if (rc != SQL_NO_DATA || rows != Rows{"40|40"})
                failures[readers] = "join ended with " + std::to_string(rc) + " " + state + " after " +
                                    std::to_string(rows.size()) + " rows";
            SQLFreeStmt(target, SQL_CLOSE);
        }
        joining = false;
    });
    std::thread canceller([&] {
        while (joining) {
            cancel(driver_target);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (std::thread& w : workers) w.join();
    joiner.join();
    canceller.join();
    SQLFreeHandle(SQL_HANDLE_STMT, target);
    for (int t = 0; t <= readers; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    std::printf("join cancelled %d of %d times, closed between calls %d times\n", cancelled.load(), rounds,
                closed.load());
    // Each join makes forty finds: far longer than the cancels' interval.
    EXPECT_GT(cancelled.load(), 0) << "no cancel reached a running join";
}

// (d) SQLDisconnect, SQLEndTran and SQLFreeHandle of the statement while an
// asynchronous job runs are refused with HY010; once the job has ended the
// statement is freed and the connection disconnects cleanly. The join's
// condition cannot be handed to the server and only the last pair of the
// nested loop meets it, so whichever call does the join (execution or the
// first fetch) runs on the worker for a while: a second inner table is
// joined when two were not enough to outlast the first poll.
TEST_F(LiveThreads, DisconnectIsRefusedWhileAJobRuns) {
    // Asynchronous execution is chosen per connection, for the statements
    // allocated afterwards.
    ASSERT_EQ(SQLSetConnectAttr(connection.dbc, SQL_ATTR_ASYNC_ENABLE,
                                reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS)
        << describe(connection.diags());
    const struct {
        const char* sql;
        const char* row;
    } queries[] = {
        {"SELECT a._id, b._id FROM items a, items b WHERE a._id + b._id = 80", "40|40"},
        {"SELECT a._id, c._id FROM items a, items b, items c WHERE a._id + b._id + c._id = 120", "40|40"},
    };
    bool refused = false;
    for (const auto& q : queries) {
        SCOPED_TRACE(q.sql);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        // Asked from another thread, as a pool or a server would.
        auto try_while_running = [&] {
            std::thread other([&] {
                EXPECT_EQ(SQLDisconnect(connection.dbc), SQL_ERROR);
                EXPECT_EQ(first_state(SQL_HANDLE_DBC, connection.dbc), "HY010");
                EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, connection.dbc, SQL_COMMIT), SQL_ERROR);
                EXPECT_EQ(first_state(SQL_HANDLE_DBC, connection.dbc), "HY010");
            });
            other.join();
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_ERROR);
            refused = true;
        };
        SQLRETURN rc = SQLExecDirect(stmt, sql_text(q.sql), SQL_NTS);
        for (; rc == SQL_STILL_EXECUTING; rc = SQLExecDirect(stmt, sql_text(q.sql), SQL_NTS))
            if (!refused) try_while_running();
        ASSERT_EQ(rc, SQL_SUCCESS) << describe(diagnostics(SQL_HANDLE_STMT, stmt));
        Rows rows;
        for (;;) {
            // SQLFetchScroll rather than SQLFetch: the driver manager leaves
            // a statement whose SQLFetch reached the end of its rows after
            // polls as still executing, so that freeing it is refused.
            while ((rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) == SQL_STILL_EXECUTING)
                if (!refused) try_while_running();
            if (rc != SQL_SUCCESS) break;
            SQLINTEGER left = 0, right = 0;
            SQLLEN ind = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &left, 0, &ind);
            SQLGetData(stmt, 2, SQL_C_SLONG, &right, 0, &ind);
            rows.push_back(std::to_string(left) + "|" + std::to_string(right));
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << describe(diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(rows, Rows{q.row});
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS) << describe(diagnostics(SQL_HANDLE_STMT, stmt));
        if (refused) break;
    }
    EXPECT_TRUE(refused) << "no execution or fetch outlasted its first poll";
    EXPECT_EQ(SQLDisconnect(connection.dbc), SQL_SUCCESS) << describe(connection.diags());
}

} // namespace
