// Tables described by a schema database, end to end: a statement reads each
// table's description from the store once, however many scans it opens
// (the inner side of a join, each row of INSERT ... SELECT, a correlated
// subquery), and the next statement sees what DDL or the schema editor
// changed. The join order: the smaller side outside when both sides are
// looked up by key, and a chain of joins started from the table a constant
// restricts (eight tables, more than are costed in every order), counted in finds and checked against rows computed from the
// documents and the same query with push-down defeated.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::ResultRows;
using tv::testing::sql_text;

// One document of a table: its key, the key of the row it points at (none:
// NULL or missing) and a number; what else it holds is read by no query.
struct Row {
    int64_t id;
    std::optional<int64_t> k;
    int64_t a;
    std::string json;
};

// Documents beyond any sample: keys stored as other numeric types, a NULL
// and a missing link, a long text and a sub-document in a field no query
// names.
std::vector<Row> table_rows(int count, int every) {
    std::vector<Row> rows;
    for (int n = 1; n <= count; ++n) {
        Row r{n, n, n % every, ""};
        std::string id = std::to_string(n), k = "\"k\": " + std::to_string(n);
        if (n % 7 == 3) id = "{\"$numberLong\": \"" + std::to_string(n) + "\"}";
        if (n % 7 == 5) id = std::to_string(n) + ".0";
        if (n % 11 == 4) {
            r.k.reset();
            k = "\"k\": null";
        }
        if (n % 11 == 8) {
            r.k.reset();
            k = "\"z\": 1";
        }
        std::string extra = n % 5 == 1 ? ", \"note\": \"" + std::string(300, 'x') + "\"" : "";
        if (n % 5 == 2) extra = ", \"note\": {\"sub\": [1, 2]}";
        r.json = "{\"_id\": " + id + ", " + k + ", \"a\": " + std::to_string(r.a) + extra + "}";
        rows.push_back(r);
    }
    return rows;
}

// The log lines of the back-end since a mark: what it sent the servers.
class BackendLog {
public:
    explicit BackendLog(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    void mark() { mark_ = lines().size(); }
    std::vector<std::string> since_mark() const {
        std::vector<std::string> all = lines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end()};
    }
    // Finds of the data (not of the schema database) since the mark.
    size_t data_finds() const {
        size_t n = 0;
        for (const std::string& line : since_mark())
            if (line.find("query: ") != std::string::npos && line.find("\"sql_") == std::string::npos) ++n;
        return n;
    }
    // The times the table's columns were read from the schema database
    // since the mark: each read of its description reads them once.
    size_t descriptions_read(const std::string& table) const {
        size_t n = 0;
        for (const std::string& line : since_mark())
            if (line.find("\"sql_table\" : \"" + table + "\"") != std::string::npos &&
                line.find("\"visible\" : true") != std::string::npos)
                ++n;
        return n;
    }
    // The lookups of a table by name (listCollections) since the mark.
    size_t lookups() const {
        size_t n = 0;
        for (const std::string& line : since_mark())
            if (line.find("command: ") != std::string::npos && line.find("\"name\"") != std::string::npos) ++n;
        return n;
    }
    // Every command sent to the schema database since the mark.
    size_t schema_commands() const {
        size_t n = 0;
        for (const std::string& line : since_mark())
            if (line.find("query") != std::string::npos && line.find("\"sql_catalog\"") != std::string::npos) ++n;
        return n;
    }

private:
    std::filesystem::path path_;
    size_t mark_ = 0;
};

class LiveDescribed : public tv::testing::LiveFixture {
protected:
    LiveDescribed() : LiveFixture("described") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        schema = database + "_md";
        for (const char* kind : {"described", "plain"})
            logs.emplace(kind, std::filesystem::temp_directory_path() /
                                   (tv::testing::unique_name(std::string("reads_") + kind) + ".log"));
        config.add_dsn("described", {"Server = " + server.address(), "Database = " + database,
                                     "MD_Server = " + server.address(), "MD_Database = " + schema,
                                     "create_on_existing = 1", "Logging = yes",
                                     "LogFile = " + logs.at("described").path().string()});
        add_plain_dsn({"Logging = yes", "LogFile = " + logs.at("plain").path().string()});
        const SQLRETURN rc = connection.connect("described");
        ASSERT_TRUE(rc == SQL_SUCCESS || (rc == SQL_SUCCESS_WITH_INFO && connection.first_state() == "01000"))
            << describe(connection.diags());
    }
    void TearDown() override {
        SQLDisconnect(connection.dbc);
        SQLDisconnect(plain.dbc);
        if (documents && *documents) documents->drop(schema);
        LiveFixture::TearDown();
        for (const auto& [kind, log] : logs) std::filesystem::remove(log.path());
    }

    // A table of the documents, described in the store with _id its key.
    void make_table(const std::string& name, const std::vector<Row>& rows) {
        std::vector<std::string> json;
        for (const Row& r : rows) json.push_back(r.json);
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, name.c_str(), json));
        ok(connection.dbc, "CREATE TABLE " + name + " (_id INTEGER, k INTEGER, a INTEGER, PRIMARY KEY (_id))");
        tables[name] = rows;
    }
    void ok(SQLHDBC dbc, const std::string& sql) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        const SQLRETURN rc = SQLExecDirect(s, sql_text(sql), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    void connect_plain_too() {
        ASSERT_EQ(plain.connect("plain"), SQL_SUCCESS) << describe(plain.diags());
    }
    SQLHDBC dbc_of(const std::string& kind) { return kind == "plain" ? plain.dbc : connection.dbc; }

    std::string schema;
    std::map<std::string, BackendLog> logs;
    std::map<std::string, std::vector<Row>> tables;
    tv::testing::OdbcConnection plain;
};

std::string number(int64_t n) { return tv::testing::number_cell(static_cast<long double>(n)); }

// ---------------------------------------------------------------------------
// One read of a description per statement

TEST_F(LiveDescribed, EachTableIsReadFromTheStoreOnceAStatement) {
    if (!ready()) return;
    ASSERT_NO_FATAL_FAILURE(make_table("src", table_rows(40, 4)));
    // A key on _id is declared over a collection that exists (a new one
    // refuses the key's index).
    ASSERT_NO_FATAL_FAILURE(make_table("dst", {Row{1000, std::nullopt, 0, R"({"_id": 1000, "a": 0})"}}));
    ASSERT_NO_FATAL_FAILURE(make_table("other", table_rows(12, 3)));
    struct Case {
        const char* sql;
        std::vector<std::string> read; // each table's description read once
    };
    const std::vector<Case> cases = {
        {"SELECT o._id, s._id FROM other o, src s WHERE s.k = o.k + 0", {"other", "src"}},
        {"SELECT s._id FROM src s WHERE s.a IN (SELECT o.a FROM other o WHERE o._id = s._id)", {"other", "src"}},
        {"INSERT INTO dst SELECT * FROM src", {"dst", "src"}},
        {"UPDATE dst SET a = a + 1 WHERE k IN (SELECT o.k FROM other o)", {"dst", "other"}},
        {"DELETE FROM dst WHERE _id > 20", {"dst"}},
    };
    BackendLog& log = logs.at("described");
    for (const Case& c : cases) {
        log.mark();
        ok(connection.dbc, c.sql);
        for (const std::string& table : c.read)
            EXPECT_EQ(log.descriptions_read(table), 1u) << c.sql << ": " << table;
        std::cout << "[ STORE    ] " << c.sql << ": " << log.schema_commands() << " commands to the schema database\n";
    }
    // What INSERT ... SELECT wrote is every source row.
    const ResultRows counted = tv::testing::query_rows(connection.dbc, "SELECT COUNT(*) FROM dst WHERE _id <= 20");
    EXPECT_EQ(counted, ResultRows{number(20)});

    // A prepared statement reads once per execution.
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(s, sql_text("SELECT o._id FROM other o, src s WHERE s.k = o.k"), SQL_NTS), SQL_SUCCESS);
    for (int run = 0; run < 2; ++run) {
        log.mark();
        EXPECT_EQ(tv::testing::result_rows(s, SQLExecute(s)).size(), 10u);
        EXPECT_EQ(log.descriptions_read("src"), 1u) << "execution " << run;
        EXPECT_EQ(log.descriptions_read("other"), 1u) << "execution " << run;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// The next statement describes a table as the store holds it then: after
// DDL through the driver and after the schema editor's writes to the store,
// also while a statement of the same connection that read the table before
// is still being fetched (its rows stay those of its own start).
TEST_F(LiveDescribed, TheNextStatementSeesWhatChangedTheStore) {
    if (!ready()) return;
    ASSERT_NO_FATAL_FAILURE(make_table("t", table_rows(30, 3)));
    SQLHSTMT open = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &open), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(open, sql_text("SELECT a._id FROM t a, t b WHERE b._id = a._id"), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(open)));

    ok(connection.dbc, "ALTER TABLE t ADD extra INTEGER");
    EXPECT_EQ(tv::testing::query_rows(connection.dbc, "SELECT COUNT(extra) FROM t"), ResultRows{number(0)});

    // The editor renames a column in the store itself.
    mongoc_collection_t* columns = mongoc_client_get_collection(documents->client, schema.c_str(), "columns");
    bson_error_t error;
    bson_t* selector = BCON_NEW("sql_table", BCON_UTF8("t"), "sql_name", BCON_UTF8("a"));
    bson_t* update = BCON_NEW("$set", "{", "sql_name", BCON_UTF8("renamed"), "}");
    EXPECT_TRUE(mongoc_collection_update_one(columns, selector, update, nullptr, nullptr, &error)) << error.message;
    bson_destroy(selector);
    bson_destroy(update);
    mongoc_collection_destroy(columns);
    EXPECT_EQ(tv::testing::query_rows(connection.dbc, "SELECT COUNT(*) FROM t WHERE renamed = 1"), ResultRows{number(10)});
    SQLHSTMT gone = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &gone), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(gone, sql_text("SELECT a FROM t"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(tv::testing::diagnostics(SQL_HANDLE_STMT, gone).at(0).sqlstate, "42S22");
    SQLFreeHandle(SQL_HANDLE_STMT, gone);

    // The statement opened first reads on to its last row.
    size_t fetched = 1;
    while (SQL_SUCCEEDED(SQLFetch(open))) ++fetched;
    EXPECT_EQ(fetched, 30u);
    SQLFreeHandle(SQL_HANDLE_STMT, open);
}

// Statements of one connection on several threads share the descriptions
// of the statement that runs; each gets its own answer.
TEST_F(LiveDescribed, StatementsOnSeveralThreadsOfOneConnection) {
    if (!ready()) return;
    ASSERT_NO_FATAL_FAILURE(make_table("t", table_rows(20, 4)));
    ASSERT_NO_FATAL_FAILURE(make_table("u", table_rows(15, 3)));
    const ResultRows expected = tv::testing::query_rows(connection.dbc, "SELECT t._id, u.a FROM t, u WHERE u._id + 0 = t._id + 0");
    ASSERT_EQ(expected.size(), 15u);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 3; ++n)
        threads.emplace_back([&, n] {
            for (int round = 0; round < 8; ++round) {
                const std::string sql = n == 2 && round % 2 ? "SELECT COUNT(*) FROM t"
                                                            : "SELECT t._id, u.a FROM t, u WHERE u._id = t._id";
                const ResultRows got = tv::testing::query_rows(connection.dbc, sql);
                if (got != (sql.find("COUNT") != std::string::npos ? ResultRows{number(20)} : expected)) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A sampled table is looked up on the server once a statement, whatever
// case its name is written in; what the connection keeps of its description
// never stands in for the collection: documents of new types and fields
// are counted and found, a dropped collection is no table, and one made
// under the name in another case, or again under the same name, is what
// the next statement reads. The answers are those computed from the
// documents, and those of the same query with push-down defeated.
TEST_F(LiveDescribed, ASampledTableIsLookedUpOnceAStatement) {
    if (!ready()) return;
    auto load = [&](const char* collection, const std::vector<Row>& rows) {
        std::vector<std::string> json;
        for (const Row& r : rows) json.push_back(r.json);
        documents->insert_json_in_order(database, collection, json);
    };
    std::vector<Row> rows = table_rows(30, 3);
    ASSERT_NO_FATAL_FAILURE(load("Mixed", rows));
    ASSERT_NO_FATAL_FAILURE(connect_plain_too());
    BackendLog& log = logs.at("plain");
    const std::vector<int64_t> listed = {2, 9, 12, 100, 101};
    // Each statement (and its defeated form) with the rows it must give.
    auto check = [&](const std::string& stage, const std::vector<Row>& now) {
        ResultRows in, one;
        int64_t a_one = 0;
        for (const Row& r : now) {
            if (std::find(listed.begin(), listed.end(), r.id) != listed.end()) in.insert(number(r.id));
            a_one += r.a == 1 ? 1 : 0;
        }
        struct Case {
            std::string sql, defeated;
            ResultRows rows;
        };
        const std::vector<Case> cases = {
            {"SELECT COUNT(*) FROM mixed", "SELECT COUNT(*) + 0 FROM mixed", {number(static_cast<int64_t>(now.size()))}},
            {"SELECT _id FROM mixed WHERE _id IN (2, 9, 12, 100, 101)",
             "SELECT _id FROM mixed WHERE _id + 0 IN (2, 9, 12, 100, 101)", in},
            {"SELECT COUNT(*) FROM \"Mixed\" WHERE a = 1", "SELECT COUNT(*) FROM \"Mixed\" WHERE a + 0 = 1",
             {number(a_one)}},
        };
        for (const Case& c : cases) {
            if (c.sql.find("\"Mixed\"") != std::string::npos && stage == "made in another case") continue;
            log.mark();
            EXPECT_EQ(tv::testing::query_rows(plain.dbc, c.sql), c.rows) << stage << ": " << c.sql;
            EXPECT_EQ(log.lookups(), 1u) << stage << ": " << c.sql;
            EXPECT_EQ(tv::testing::query_rows(plain.dbc, c.defeated), c.rows) << stage << ": " << c.defeated;
        }
    };
    check("first", rows);

    // Documents the sample never saw: another numeric type, a text where
    // numbers were, missing fields, a sub-document.
    const std::vector<Row> added = {
        {100, std::nullopt, 1, R"({"_id": 100, "k": "text", "a": 1, "fresh": {"sub": [1, 2]}})"},
        {101, std::nullopt, -1, R"({"_id": 101, "fresh": "only this"})"},
        {102, std::nullopt, 1, R"({"_id": 102, "k": null, "a": 1.0})"},
    };
    ASSERT_NO_FATAL_FAILURE(load("Mixed", added));
    rows.insert(rows.end(), added.begin(), added.end());
    check("documents added", rows);

    documents->drop_collection(database, "Mixed");
    for (const char* sql : {"SELECT COUNT(*) FROM mixed", "SELECT _id FROM \"Mixed\" WHERE _id IN (1, 2)"}) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, plain.dbc, &s), SQL_SUCCESS);
        EXPECT_EQ(SQLExecDirect(s, sql_text(sql), SQL_NTS), SQL_ERROR) << sql;
        EXPECT_EQ(tv::testing::sqlstates(s), "42S02") << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    // The unquoted name finds the collection that differs only in case.
    const std::vector<Row> other = table_rows(12, 4);
    ASSERT_NO_FATAL_FAILURE(load("MIXED", other));
    check("made in another case", other);

    // Made again under its own name (the v2 test server answers such a
    // collection for a while from what it knew of the old one).
    if (server.v2) return;
    documents->drop_collection(database, "MIXED");
    const std::vector<Row> again = table_rows(9, 2);
    ASSERT_NO_FATAL_FAILURE(load("Mixed", again));
    check("made again", again);
}

// ---------------------------------------------------------------------------
// Join order

// The rows of a chain of tables t[0] .. t[n-1] where t[i].k = t[i+1]._id,
// restricted to t[r].a = a: the first and last keys of each whole chain.
ResultRows chain_rows(const std::vector<const std::vector<Row>*>& t, size_t r, int64_t a) {
    ResultRows out;
    for (const Row& first : *t[0]) {
        const Row* at = &first;
        bool whole = true, restricted = r == 0 && first.a == a;
        for (size_t i = 1; i < t.size() && whole; ++i) {
            const Row* next = nullptr;
            for (const Row& candidate : *t[i])
                if (at->k && candidate.id == *at->k) next = &candidate;
            whole = next != nullptr;
            if (whole && i == r) restricted = next->a == a;
            at = next;
        }
        if (whole && restricted) out.insert(number(first.id) + "|" + number(at->id));
    }
    return out;
}

class LiveJoinOrder : public LiveDescribed, public ::testing::WithParamInterface<const char*> {};

TEST_P(LiveJoinOrder, TheSmallerKeyedSideIsOutside) {
    if (!ready()) return;
    const std::vector<Row> small = table_rows(12, 3), wide = table_rows(400, 5);
    ASSERT_NO_FATAL_FAILURE(make_table("sub", small));
    ASSERT_NO_FATAL_FAILURE(make_table("wide", wide));
    ASSERT_NO_FATAL_FAILURE(connect_plain_too());
    const std::string kind = GetParam();
    SQLHDBC dbc = dbc_of(kind);
    BackendLog& log = logs.at(kind);
    // Whole numbers of whatever stored type match on the key.
    ResultRows expected;
    for (const Row& s : small) expected.insert(number(s.id) + "|" + number(s.id));
    struct Case {
        const char* sql;
        const char* defeated;
    };
    const std::vector<Case> cases = {
        {"SELECT s._id, w._id FROM sub s, wide w WHERE w._id = s._id",
         "SELECT s._id, w._id FROM sub s, wide w WHERE w._id + 0 = s._id + 0"},
        {"SELECT s._id, w._id FROM wide w, sub s WHERE s._id = w._id",
         "SELECT s._id, w._id FROM wide w, sub s WHERE s._id + 0 = w._id + 0"},
    };
    tv::testing::query_rows(dbc, "SELECT COUNT(*) FROM sub");
    for (const Case& c : cases) {
        log.mark();
        const ResultRows got = tv::testing::query_rows(dbc, c.sql);
        const size_t finds = log.data_finds();
        EXPECT_EQ(got, expected) << kind << ": " << c.sql;
        EXPECT_EQ(tv::testing::query_rows(dbc, c.defeated), expected) << kind << ": " << c.defeated;
        // One scan of the small side and one look-up of the wide side per row.
        EXPECT_EQ(finds, 1 + small.size()) << kind << ": " << c.sql;
    }
}

TEST_P(LiveJoinOrder, AChainStartsFromTheTableAConstantRestricts) {
    if (!ready()) return;
    constexpr int tables_in_chain = 8;
    std::vector<std::vector<Row>> t(tables_in_chain);
    for (int i = 0; i < tables_in_chain; ++i) {
        t[i] = table_rows(3, 4);
        ASSERT_NO_FATAL_FAILURE(make_table("c" + std::to_string(i), t[i]));
    }
    ASSERT_NO_FATAL_FAILURE(connect_plain_too());
    const std::string kind = GetParam();
    SQLHDBC dbc = dbc_of(kind);
    BackendLog& log = logs.at(kind);
    std::vector<const std::vector<Row>*> chain;
    for (const auto& rows : t) chain.push_back(&rows);
    tv::testing::query_rows(dbc, "SELECT COUNT(*) FROM c0");
    for (size_t restricted : {size_t{4}, size_t{0}, size_t{7}}) {
        auto sql = [&](bool defeat) {
            std::string from, where;
            const std::string plus = defeat ? " + 0" : "";
            for (int i = 0; i < tables_in_chain; ++i) {
                from += (i ? ", c" : "c") + std::to_string(i);
                if (i + 1 < tables_in_chain)
                    where += "c" + std::to_string(i) + ".k" + plus + " = c" + std::to_string(i + 1) + "._id" + plus +
                             " AND ";
            }
            return "SELECT c0._id, c" + std::to_string(tables_in_chain - 1) + "._id FROM " + from + " WHERE " + where +
                   "c" + std::to_string(restricted) + ".a" + plus + " = 3";
        };
        const ResultRows expected = chain_rows(chain, restricted, 3);
        ASSERT_EQ(expected.size(), 1u);
        log.mark();
        EXPECT_EQ(tv::testing::query_rows(dbc, sql(false)), expected) << kind << ": " << sql(false);
        const size_t finds = log.data_finds();
        EXPECT_EQ(tv::testing::query_rows(dbc, sql(true)), expected) << kind << ": " << sql(true);
        // The restricted table is read first, and each other table once for
        // the one row the chain has reached it with.
        EXPECT_EQ(finds, static_cast<size_t>(tables_in_chain)) << kind << ": " << sql(false);
    }
}

// IN lists of a join's tables stay whole: each table gets its list as one
// restriction at its level of the loop, instead of an OR branch per value
// that would run the whole join again for every combination of values.
TEST_P(LiveJoinOrder, InListsOfAJoinRestrictTheirTablesOnce) {
    if (!ready()) return;
    const std::vector<Row> rows = table_rows(12, 4);
    for (const char* name : {"l0", "l1", "l2"}) ASSERT_NO_FATAL_FAILURE(make_table(name, rows));
    ASSERT_NO_FATAL_FAILURE(connect_plain_too());
    const std::string kind = GetParam();
    SQLHDBC dbc = dbc_of(kind);
    BackendLog& log = logs.at(kind);
    const std::vector<std::vector<int64_t>> lists = {{1, 3, 5, 8}, {3, 5, 8, 9}, {2, 3, 5, 8}};
    auto sql = [&](bool defeat) {
        const std::string plus = defeat ? " + 0" : "";
        std::string where = "l0.k" + plus + " = l1._id" + plus + " AND l1.k" + plus + " = l2._id" + plus;
        for (size_t t = 0; t < lists.size(); ++t) {
            std::string values;
            for (int64_t v : lists[t]) values += (values.empty() ? "" : ", ") + std::to_string(v);
            where += " AND l" + std::to_string(t) + "._id" + plus + " IN (" + values + ")";
        }
        return "SELECT l0._id, l2._id FROM l0, l1, l2 WHERE " + where;
    };
    // k is the row's own key where it is set, so a chain stays on one key.
    auto listed = [&](size_t t, int64_t id) {
        return std::find(lists[t].begin(), lists[t].end(), id) != lists[t].end();
    };
    ResultRows expected;
    for (const Row& r : rows)
        if (r.k && listed(0, r.id) && listed(1, r.id) && listed(2, r.id)) expected.insert(number(r.id) + "|" + number(r.id));
    ASSERT_EQ(expected.size(), 2u); // 3 and 5, stored as Int64 and double; 8 has no link
    for (const char* name : {"l0", "l1", "l2"}) tv::testing::query_rows(dbc, std::string("SELECT COUNT(*) FROM ") + name);
    log.mark();
    EXPECT_EQ(tv::testing::query_rows(dbc, sql(false)), expected) << kind << ": " << sql(false);
    const size_t finds = log.data_finds();
    std::string sent;
    for (const std::string& line : log.since_mark())
        if (line.find("query: ") != std::string::npos) sent += line + "\n";
    EXPECT_EQ(tv::testing::query_rows(dbc, sql(true)), expected) << kind << ": " << sql(true);
    // One find of the first table's list, then at most one per row of the
    // tables outside: 64 branches would make 64 finds at least.
    EXPECT_LE(finds, 1 + lists[0].size() + lists[0].size() * lists[1].size()) << kind << ": " << sql(false) << "\n" << sent;
}

INSTANTIATE_TEST_SUITE_P(Sources, LiveJoinOrder, ::testing::Values("described", "plain"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
