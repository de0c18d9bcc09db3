// Eight threads share one connection (the driver manager told not to
// serialise: Threading = 0) for a bounded number of rounds, each thread
// going through SELECTs with ORDER BY, GROUP BY and EXISTS, INSERT, UPDATE
// and DELETE on a key range of its own, SQLTables and SQLColumns, and now
// and then a query that runs into its time-out; a ninth thread cancels
// statements at random all the while.
//
// Every answer is checked: reads against what libmongoc reads of the
// collections, each thread's writes against libmongoc's reading of its
// range at the end. A call may end with HY008 (a cancel reached it), a read
// with the loss of its server cursor (another statement's cancel dropped
// the connection's link, and the test server forgets a link's cursors), the
// long query with HYT00; anything else fails the test. The run's length is
// the machine's load, not the driver's: a watchdog fails it only when no
// call of any thread has returned for a long while (a hang), and then
// prints what each thread was doing and every thread's stack.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

#if defined(__SANITIZE_THREAD__)
// unixODBC run with Threading = 0 keeps its own records of a statement (its
// diagnostics) unlocked, and its SQLCancel clears them while the
// statement's thread writes them: a race of the driver manager's own
// allocations, not the driver's. Only the allocator calls made straight
// from libodbc are let pass; every access of the driver stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libodbc.so.2\n";
}
#endif

namespace {

using tv::testing::describe;
using tv::testing::diagnostics;
using tv::testing::DocumentClient;
using tv::testing::sql_text;

constexpr int threads = 8;
constexpr int rounds = 30;
constexpr int fixed_items = 120;
// With no call of any thread returned for this long the run is taken to
// hang. One call on a loaded machine takes seconds; a whole run, minutes.
constexpr auto stalled = std::chrono::seconds(120);

// Calls returned so far, by every thread: what the watchdog watches.
std::atomic<long> calls_returned{0};

void load(const std::string& uri, const std::string& database) {
    DocumentClient server(uri);
    ASSERT_TRUE(server);
    for (int i = 1; i <= fixed_items; ++i) {
        bson_t doc = BSON_INITIALIZER;
        BSON_APPEND_INT32(&doc, "_id", i);
        BSON_APPEND_INT32(&doc, "g", i % 5);
        switch (i % 4) {
        case 0: BSON_APPEND_INT32(&doc, "v", i); break;
        case 1: BSON_APPEND_INT64(&doc, "v", int64_t{i} * 5000000000); break;
        case 2: BSON_APPEND_DOUBLE(&doc, "v", i + 0.5); break;
        default: break; // missing
        }
        if (i % 9 == 4) BSON_APPEND_NULL(&doc, "s");
        else BSON_APPEND_UTF8(&doc, "s", ("item " + std::to_string(i) + std::string(size_t(i * 11 % 260), 'k')).c_str());
        BSON_APPEND_DATE_TIME(&doc, "at", int64_t{1700000000000} + i * 1007);
        server.insert(database, "items", &doc);
        bson_destroy(&doc);
    }
    for (int i = 3; i <= fixed_items; i += 7) {
        bson_t doc = BSON_INITIALIZER;
        bson_oid_t oid;
        bson_oid_init(&oid, nullptr);
        BSON_APPEND_OID(&doc, "_id", &oid);
        if (i % 2) BSON_APPEND_INT32(&doc, "item", i);
        else BSON_APPEND_DOUBLE(&doc, "item", i);
        server.insert(database, "tags", &doc);
        bson_destroy(&doc);
    }
}

// What a statement gave: its rows in order, or the state it failed with.
struct Answer {
    std::string state; // empty: success
    std::vector<std::string> rows;
};

Answer read_rows(SQLHSTMT stmt, SQLRETURN rc) {
    ++calls_returned;
    Answer a;
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(rc)) {
        // A cancel can land before this call as well as before the fetch
        // (below); the result then has no columns to read, and that is the
        // cancel's answer, not an empty result.
        const SQLRETURN described = SQLNumResultCols(stmt, &columns);
        if (!SQL_SUCCEEDED(described)) rc = described;
    }
    // A cancel can reach a column's read too (a read waiting for the
    // connection is stopped as any call is): that ends the read, its state
    // judged as the fetch's would be.
    while (columns > 0 && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        std::string row;
        for (SQLUSMALLINT c = 1; c <= columns && SQL_SUCCEEDED(rc); ++c) {
            char text[512] = "";
            SQLLEN indicator = 0;
            rc = SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &indicator);
            row += (c > 1 ? "|" : "") + std::string(indicator == SQL_NULL_DATA ? "NULL" : text);
        }
        if (!SQL_SUCCEEDED(rc)) break;
        a.rows.push_back(row);
    }
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
        const auto diags = diagnostics(SQL_HANDLE_STMT, stmt);
        a.state = diags.empty() ? "(no diagnostic record)" : diags[0].sqlstate;
        // A cancel that lands between two calls (after the execution,
        // before the description or the fetch) is the driver manager's to
        // apply: it takes the cursor as closed and refuses the next call.
        // That is the cancel's outcome too.
        if (a.state == "HY010" && diags[0].message.find("[Driver Manager]") != std::string::npos) a.state = "HY008";
        // With Threading = 0 the driver manager's SQLCancel clears the
        // statement's diagnostics it holds, from the cancelling thread,
        // whenever it comes: a failed call may be left with none to read.
        // (That a cancel of the driver always posts one is shown where a
        // single cancel is made: odbc_server_wait_test.)
        if (diags.empty()) a.state = "HY008";
        if (a.state != "HY008" && a.state != "HYT00") a.state += " " + describe(diags);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return a;
}

Answer run(SQLHSTMT stmt, const std::string& sql) {
    return read_rows(stmt, SQLExecDirect(stmt, sql_text(sql), SQL_NTS));
}

// The catalog calls, on this test's database only: other tests make theirs
// on the same server meanwhile.
SQLRETURN tables_of(SQLHSTMT stmt, const std::string& database) {
    return SQLTables(stmt, sql_text(database), SQL_NTS, nullptr, 0, sql_text("%"), SQL_NTS, nullptr, 0);
}

SQLRETURN columns_of(SQLHSTMT stmt, const std::string& database) {
    return SQLColumns(stmt, sql_text(database), SQL_NTS, nullptr, 0, sql_text("items"), SQL_NTS, nullptr, 0);
}

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += "\n    [" + r.substr(0, 80) + "]";
    return out;
}

// The reads every thread makes, with what libmongoc says they must give.
struct Read {
    std::string sql;
    std::vector<std::string> expected;
    bool ordered;
};

std::vector<Read> reads_from(DocumentClient& server, const std::string& database) {
    const std::string fixed = R"({"_id": {"$lte": )" + std::to_string(fixed_items) + "}}";
    std::vector<Read> reads;

    Read ordered{"SELECT _id, s FROM items WHERE _id <= " + std::to_string(fixed_items) + " ORDER BY _id DESC", {},
                 true};
    std::map<int, std::string> by_id;
    {
        mongoc_collection_t* c = mongoc_client_get_collection(server.client, database.c_str(), "items");
        bson_error_t error;
        bson_t* filter = bson_new_from_json(reinterpret_cast<const uint8_t*>(fixed.c_str()), -1, &error);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, nullptr, nullptr);
        const bson_t* doc;
        while (mongoc_cursor_next(cursor, &doc)) {
            bson_iter_t i;
            bson_iter_init_find(&i, doc, "_id");
            const int id = bson_iter_int32(&i);
            by_id[id] = bson_iter_init_find(&i, doc, "s") && BSON_ITER_HOLDS_UTF8(&i) ? bson_iter_utf8(&i, nullptr)
                                                                                    : "NULL";
        }
        mongoc_cursor_destroy(cursor);
        bson_destroy(filter);
        mongoc_collection_destroy(c);
    }
    for (auto it = by_id.rbegin(); it != by_id.rend(); ++it)
        ordered.expected.push_back(std::to_string(it->first) + "|" + it->second);
    reads.push_back(ordered);

    Read grouped{"SELECT g, COUNT(*) FROM items WHERE _id <= " + std::to_string(fixed_items) + " GROUP BY g", {},
                 false};
    std::map<std::string, int> groups;
    for (const auto& g : server.fields(database, "items", fixed, {"g"})) ++groups[g];
    for (const auto& [g, n] : groups) grouped.expected.push_back(g + "|" + std::to_string(n));
    reads.push_back(grouped);

    Read exists{"SELECT _id FROM items i WHERE _id <= " + std::to_string(fixed_items) +
                    " AND EXISTS (SELECT * FROM tags t WHERE t.item = i._id)",
                {}, false};
    std::set<int> tagged;
    for (const auto& item : server.fields(database, "tags", "{}", {"item"})) tagged.insert(std::stoi(item));
    for (int id : tagged)
        if (by_id.count(id)) exists.expected.push_back(std::to_string(id));
    reads.push_back(exists);
    for (Read& r : reads)
        if (!r.ordered) std::sort(r.expected.begin(), r.expected.end());
    return reads;
}

// What one thread is doing, for the watchdog.
struct Progress {
    std::atomic<int> round{0};
    std::atomic<const char*> step{"starting"};
};

// Prints every thread's progress and stack. gdb is asked first; where it
// cannot attach, the kernel's stacks of the tasks are what there is.
void dump_threads(const std::array<Progress, threads>& progress) {
    for (int t = 0; t < threads; ++t)
        std::fprintf(stderr, "thread %d: round %d, %s\n", t, progress[t].round.load(), progress[t].step.load());
    const std::string gdb = "gdb -batch -nx -p " + std::to_string(getpid()) +
                            " -ex 'thread apply all bt' 1>&2 2>/dev/null";
    if (std::system(gdb.c_str()) != 0) {
        const std::string tasks = "for t in /proc/" + std::to_string(getpid()) +
                                  "/task/*; do echo $t; cat $t/stack $t/wchan 2>/dev/null; echo; done 1>&2";
        (void)std::system(tasks.c_str());
    }
}

class LiveSoak : public tv::testing::LiveFixture {
protected:
    LiveSoak() : LiveFixture("soak") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        std::ofstream(config.dir / "odbcinst.ini", std::ios::app) << "Threading = 0\n";
        load(server.uri, database);
        if (HasFatalFailure()) return;
        uri = server.uri;
        connect_plain();
    }

    std::string uri;
};

// A thread's own writes: what it knows of each key of its range.
struct Writes {
    int base;
    std::map<int, std::string> rows; // _id -> "v|s"
};

// One write and its check. A cancelled write may still be made: the
// request had left, and the server acts on it after the link is dropped,
// whenever it gets to it. So it is sent again until an answer settles it
// (the writes are idempotent; an INSERT already made is refused as a
// duplicate key), and the model takes `after`. On a loaded machine a write
// can outlast the canceller's interval every time; after ten cancels it is
// marked settling and left alone, so every write is settled in the end.
std::string write(SQLHSTMT stmt, Writes& w, int id, const std::string& sql, const char* after,
                  std::atomic<int>& cancelled, Progress& progress) {
    const char* step = progress.step.load();
    for (int attempt = 0; attempt < 50; ++attempt) {
        const Answer a = run(stmt, sql);
        if (a.state == "HY008") {
            ++cancelled;
            if (attempt == 9) progress.step = "settling a write";
            continue;
        }
        progress.step = step;
        const bool made_before = attempt > 0 && after && a.state.rfind("23000", 0) == 0;
        if (!a.state.empty() && !made_before) return sql + ": " + a.state;
        if (after) w.rows[id] = after;
        else w.rows.erase(id);
        return "";
    }
    return sql + ": cancelled 50 times running";
}

// The server forgets a link's cursors with the link: a cancel that drops
// the connection's link ends the other statements' open results with this.
bool lost_cursor(const Answer& a) {
    return a.state.rfind("HY000", 0) == 0 && a.state.find("cursor id") != std::string::npos &&
           a.state.find("not found") != std::string::npos;
}

TEST_F(LiveSoak, EightThreadsShareAConnectionWithCancelsAndTimeOuts) {
    DocumentClient server(uri);
    ASSERT_TRUE(server);
    const std::vector<Read> reads = reads_from(server, database);

    // Catalog answers taken before the threads start.
    SQLHSTMT probe = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &probe), SQL_SUCCESS);
    const Answer tables = read_rows(probe, tables_of(probe, database));
    const Answer columns = read_rows(probe, columns_of(probe, database));
    SQLFreeHandle(SQL_HANDLE_STMT, probe);
    ASSERT_EQ(tables.state, "");
    ASSERT_EQ(columns.state, "");
    ASSERT_FALSE(columns.rows.empty());
    for (const char* name : {"|items|", "|tags|"})
        ASSERT_TRUE(std::any_of(tables.rows.begin(), tables.rows.end(),
                                [&](const std::string& row) { return row.find(name) != std::string::npos; }))
            << name << joined(tables.rows);

    std::array<SQLHSTMT, threads> statements{};
    for (SQLHSTMT& s : statements) ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
    std::array<Progress, threads> progress;
    std::array<std::string, threads> failures;
    std::array<Writes, threads> writes;
    std::atomic<int> cancelled{0}, timed_out{0}, lost{0};
    std::atomic<bool> finished{false};

    std::mutex m;
    std::condition_variable cv;
    bool all_done = false;
    std::atomic<bool> hung{false};
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        for (long seen = -1; seen != calls_returned.load();) {
            seen = calls_returned.load();
            if (cv.wait_for(lock, stalled, [&] { return all_done; })) return;
        }
        hung = true;
        std::fprintf(stderr, "no call has returned for %lld s: the threads' state follows\n",
                     static_cast<long long>(stalled.count()));
        dump_threads(progress);
        std::fflush(stderr);
        // A hung run cannot be joined: nothing after this could finish.
        std::_Exit(3);
    });

    std::thread canceller([&] {
        std::mt19937 random(7);
        while (!finished) {
            // The long query is left to its time-out.
            const int t = static_cast<int>(random() % threads);
            const std::string step = progress[t].step.load();
            if (step != "long query" && step != "settling a write") SQLCancel(statements[t]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
        }
    });

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            SQLHSTMT stmt = statements[t];
            Writes& w = writes[t];
            w.base = 100000 + t * 1000;
            std::string& failure = failures[t];
            for (int r = 0; r < rounds && failure.empty(); ++r) {
                progress[t].round = r;
                const int id = w.base + r;
                const std::string row = std::to_string(r) + "|w" + std::to_string(t) + "-" + std::to_string(r) +
                                        std::string(size_t(r * 37 % 200), 'z');
                switch ((t + r) % 7) {
                case 0:
                case 1:
                case 2: {
                    const Read& read = reads[(t + r) % 3];
                    progress[t].step = "read";
                    Answer a = run(stmt, read.sql);
                    if (!read.ordered) std::sort(a.rows.begin(), a.rows.end());
                    if (a.state == "HY008") ++cancelled;
                    else if (lost_cursor(a)) ++lost;
                    else if (!a.state.empty()) failure = read.sql + ": " + a.state;
                    else if (a.rows != read.expected)
                        failure = read.sql + ": got" + joined(a.rows) + "\n  expected" + joined(read.expected);
                    break;
                }
                case 3:
                    progress[t].step = "insert";
                    failure = write(stmt, w, id,
                                    "INSERT INTO items (_id, v, s) VALUES (" + std::to_string(id) + ", " +
                                        std::to_string(r) + ", '" + row.substr(row.find('|') + 1) + "')",
                                    row.c_str(), cancelled, progress[t]);
                    break;
                case 4: {
                    progress[t].step = "update and delete";
                    // The key inserted the round before changed, and the
                    // one inserted seven rounds before that deleted.
                    const std::string changed = std::to_string(r) + "|changed";
                    failure = write(stmt, w, id - 1,
                                    "UPDATE items SET v = " + std::to_string(r) + ", s = 'changed' WHERE _id = " +
                                        std::to_string(id - 1),
                                    w.rows.count(id - 1) ? changed.c_str() : nullptr, cancelled, progress[t]);
                    if (failure.empty())
                        failure = write(stmt, w, id - 8,
                                        "DELETE FROM items WHERE _id = " + std::to_string(id - 8), nullptr, cancelled,
                                        progress[t]);
                    break;
                }
                case 5: {
                    progress[t].step = "SQLTables";
                    const Answer a = read_rows(stmt, tables_of(stmt, database));
                    if (a.state == "HY008") ++cancelled;
                    else if (!a.state.empty()) failure = "SQLTables: " + a.state;
                    else if (a.rows != tables.rows)
                        failure = "SQLTables: got" + joined(a.rows) + "\n  expected" + joined(tables.rows);
                    break;
                }
                default: {
                    // Four threads, once each.
                    if (t < 4 && r >= 7 && r < 14) {
                        progress[t].step = "long query";
                        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
                        const Answer a = run(stmt, "SELECT COUNT(*) FROM items a, items b, items c, items d "
                                                   "WHERE a.g + b.g + c.g + d.g = -1");
                        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{0}), 0);
                        if (a.state == "HYT00") ++timed_out;
                        else if (a.state == "HY008") ++cancelled;
                        else if (lost_cursor(a)) ++lost;
                        else if (!a.state.empty() || a.rows != std::vector<std::string>{"0"})
                            failure = "the long query: " + a.state + joined(a.rows);
                        break;
                    }
                    progress[t].step = "SQLColumns";
                    const Answer a = read_rows(stmt, columns_of(stmt, database));
                    if (a.state == "HY008") ++cancelled;
                    else if (!a.state.empty()) failure = "SQLColumns: " + a.state;
                    else if (a.rows != columns.rows)
                        failure = "SQLColumns: got" + joined(a.rows) + "\n  expected" + joined(columns.rows);
                    break;
                }
                }
            }
            progress[t].step = failure.empty() ? "done" : "failed";
        });
    for (auto& w : workers) w.join();
    finished = true;
    canceller.join();
    {
        std::lock_guard<std::mutex> lock(m);
        all_done = true;
    }
    cv.notify_one();
    watchdog.join();
    for (SQLHSTMT s : statements) SQLFreeHandle(SQL_HANDLE_STMT, s);

    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        std::vector<std::string> expected;
        for (const auto& [id, row] : writes[t].rows) expected.push_back(row);
        std::sort(expected.begin(), expected.end());
        const std::string range = R"({"_id": {"$gte": )" + std::to_string(writes[t].base) + R"(, "$lt": )" +
                                  std::to_string(writes[t].base + 1000) + "}}";
        EXPECT_EQ(server.fields(database, "items", range, {"v", "s"}), expected) << "thread " << t;
    }
    std::printf("%d calls cancelled, %d timed out, %d results lost with a dropped link\n", cancelled.load(),
                timed_out.load(), lost.load());
}

} // namespace
