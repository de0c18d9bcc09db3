// Explicit joins and derived tables end to end: unixODBC's driver manager,
// the driver, and the live test server holding two small collections whose
// later documents are unlike the ones the driver samples (a 64-bit key, a
// double, a long name, NULL and missing fields). Every expected result is
// computed here from the documents; rows are compared as sets, and numbers
// as numbers. Where the driver could push a condition down, the same query
// with push-down defeated (`col + 0`) must give the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "sql_truth.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::OdbcConnection;
using tv::testing::rows_text;
using tv::testing::sql_text;

using Number = std::optional<long double>; // empty: NULL or missing
using Text = std::optional<std::string>;

struct Doc {
    int id;
    Number k;
    Text name;
    std::string json;
};

// The first three of each are what the driver samples (Preview 3).
const std::vector<Doc> lefts = {
    {1, 1, "one", R"({"_id": 1, "k": 1, "name": "one"})"},
    {2, 2, "two", R"({"_id": 2, "k": 2, "name": "two"})"},
    {3, 3, "three", R"({"_id": 3, "k": 3, "name": "three"})"},
    {4, 2, "a name much longer than any the sample saw", R"({"_id": 4, "k": {"$numberLong": "2"}, "name": "a name much longer than any the sample saw"})"},
    {5, {}, "null key", R"({"_id": 5, "k": null, "name": "null key"})"},
    {6, {}, {}, R"({"_id": 6})"},
    {7, 5000000000.0L, "big", R"({"_id": 7, "k": {"$numberLong": "5000000000"}, "name": "big"})"},
    {8, 2.5, "half", R"({"_id": 8, "k": 2.5, "name": "half"})"},
};

const std::vector<Doc> rights = {
    {10, 2, "r-two", R"({"_id": 10, "k": 2, "name": "r-two"})"},
    {11, 3, "r-three", R"({"_id": 11, "k": 3, "name": "r-three"})"},
    {12, 9, "r-nine", R"({"_id": 12, "k": 9, "name": "r-nine"})"},
    {13, 2, {}, R"({"_id": 13, "k": 2.0})"},
    {14, {}, "r-null", R"({"_id": 14, "k": null, "name": "r-null"})"},
    {15, {}, "r-missing", R"({"_id": 15, "name": "r-missing"})"},
    {16, 5000000000.0L, "r-big", R"({"_id": 16, "k": {"$numberLong": "5000000000"}, "name": "r-big"})"},
};

std::string number_text(long double n) { return tv::testing::number_cell(n); }
std::string cell(const Text& t) { return t ? *t : "NULL"; }

using Rows = tv::testing::ResultRows; // each row's cells joined with '|'

bool equal_keys(const Doc& a, const Doc& b) { return a.k && b.k && *a.k == *b.k; }

enum class Kind { inner, left, right, full };

// The rows "l.id, l.name, r.id, r.name" of l <kind> JOIN r ON on(l, r).
Rows joined(Kind kind, const std::vector<Doc>& ls, const std::vector<Doc>& rs,
            const std::function<bool(const Doc&, const Doc&)>& on) {
    Rows out;
    auto row = [](const Doc* l, const Doc* r) {
        return (l ? number_text(l->id) + "|" + cell(l->name) : "NULL|NULL") + "|" +
               (r ? number_text(r->id) + "|" + cell(r->name) : "NULL|NULL");
    };
    std::vector<bool> right_matched(rs.size(), false);
    for (const Doc& l : ls) {
        bool matched = false;
        for (size_t i = 0; i < rs.size(); ++i) {
            if (!on(l, rs[i])) continue;
            matched = right_matched[i] = true;
            out.insert(row(&l, &rs[i]));
        }
        if (!matched && (kind == Kind::left || kind == Kind::full)) out.insert(row(&l, nullptr));
    }
    if (kind == Kind::right || kind == Kind::full)
        for (size_t i = 0; i < rs.size(); ++i)
            if (!right_matched[i]) out.insert(row(nullptr, &rs[i]));
    return out;
}

class LiveJoins : public tv::testing::LiveFixture {
protected:
    LiveJoins() : LiveFixture("join") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        uri = server.uri;
        for (const auto& [collection, docs] : {std::pair{"l", &lefts}, std::pair{"r", &rights}}) {
            std::vector<std::string> json;
            for (const Doc& d : *docs) json.push_back(d.json);
            ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, collection, json, 3));
        }
        address = server.address();
        connect_plain({"Preview = 3"});
    }

    Rows fetch_all(SQLHSTMT stmt, SQLRETURN rc) { return tv::testing::result_rows(stmt, rc); }

    Rows run(const std::string& sql) { return tv::testing::query_rows(connection.dbc, sql); }

    void expect_rows(const std::string& sql, const Rows& expected) {
        const Rows actual = run(sql);
        EXPECT_EQ(actual, expected) << sql << "\n  expected:" << rows_text(expected) << "\n  actual:" << rows_text(actual);
    }

    std::string uri, address;
};

struct JoinCase {
    Kind kind;
    const char* sql_kind; // as written between the tables
};
const std::vector<JoinCase> join_kinds = {
    {Kind::inner, "INNER JOIN"}, {Kind::inner, "JOIN"},
    {Kind::left, "LEFT JOIN"},   {Kind::left, "LEFT OUTER JOIN"},
    {Kind::right, "RIGHT JOIN"}, {Kind::full, "FULL OUTER JOIN"},
};

TEST_F(LiveJoins, EveryKindWithOnConditions) {
    struct OnCase {
        const char* on;
        std::function<bool(const Doc&, const Doc&)> holds;
    };
    const std::vector<OnCase> conditions = {
        {"a.k = b.k", equal_keys},
        {"a.k + 0 = b.k + 0", equal_keys},
        {"a.k = b.k AND b.name IS NOT NULL", [](const Doc& a, const Doc& b) { return equal_keys(a, b) && b.name; }},
        {"a.k < b.k", [](const Doc& a, const Doc& b) { return a.k && b.k && *a.k < *b.k; }},
        {"a.k IS NULL AND b.k IS NULL", [](const Doc& a, const Doc& b) { return !a.k && !b.k; }},
        {"1 = 0", [](const Doc&, const Doc&) { return false; }},
    };
    for (const JoinCase& j : join_kinds)
        for (const OnCase& c : conditions)
            expect_rows(std::string("SELECT a._id, a.name, b._id, b.name FROM l a ") + j.sql_kind + " r b ON " + c.on,
                        joined(j.kind, lefts, rights, c.holds));
}

TEST_F(LiveJoins, OuterJoinEscape) {
    const std::vector<std::pair<Kind, const char*>> escapes = {
        {Kind::left, "LEFT OUTER JOIN"}, {Kind::right, "RIGHT OUTER JOIN"}, {Kind::full, "FULL OUTER JOIN"}};
    for (const auto& [kind, text] : escapes)
        expect_rows(std::string("SELECT a._id, a.name, b._id, b.name FROM {oj l a ") + text + " r b ON a.k = b.k}",
                    joined(kind, lefts, rights, equal_keys));
}

TEST_F(LiveJoins, AnEmptySideGivesNullColumns) {
    const std::vector<Doc> none;
    for (const JoinCase& j : join_kinds) {
        expect_rows(std::string("SELECT a._id, a.name, b._id, b.name FROM l a ") + j.sql_kind +
                        " (SELECT * FROM r WHERE k > 1000000000000) b ON a.k = b.k",
                    joined(j.kind, lefts, none, equal_keys));
        expect_rows(std::string("SELECT a._id, a.name, b._id, b.name FROM (SELECT * FROM l WHERE k > 1000000000000) a ") +
                        j.sql_kind + " r b ON a.k = b.k",
                    joined(j.kind, none, rights, equal_keys));
    }
}

// A WHERE condition on one side may be handed to that side's scan; the rows
// must be those of the same condition kept from the back-end.
TEST_F(LiveJoins, WhereConditionsWithAndWithoutPushDown) {
    struct WhereCase {
        const char* pushed;
        const char* defeated;
        std::function<bool(const Doc&)> left_holds;
    };
    const std::vector<WhereCase> cases = {
        {"a.k = 2", "a.k + 0 = 2", [](const Doc& d) { return d.k && *d.k == 2; }},
        {"a.k > 2", "a.k + 0 > 2", [](const Doc& d) { return d.k && *d.k > 2; }},
        {"a.name = 'two'", "a.name || '' = 'two'", [](const Doc& d) { return d.name && *d.name == "two"; }},
    };
    for (const JoinCase& j : join_kinds) {
        for (const WhereCase& c : cases) {
            // SQL-92: the WHERE filters the joined rows, NULL-extended ones included.
            Rows expected;
            std::vector<Doc> kept;
            for (const Doc& d : lefts)
                if (c.left_holds(d)) kept.push_back(d);
            const Rows all = joined(j.kind, lefts, rights, equal_keys);
            const Rows from_kept = joined(j.kind, kept, rights, equal_keys);
            for (const std::string& r : all)
                if (from_kept.count(r) && r.rfind("NULL|", 0) != 0) expected.insert(r);
            const std::string head = std::string("SELECT a._id, a.name, b._id, b.name FROM l a ") + j.sql_kind +
                                     " r b ON a.k = b.k WHERE ";
            expect_rows(head + c.pushed, expected);
            expect_rows(head + c.defeated, expected);
        }
    }
}

TEST_F(LiveJoins, NestedJoinsAndJoinsWithBaseTables) {
    // (l LEFT JOIN r) INNER JOIN l2 on the right's key: rows of l with a
    // matching r, joined to every l row of the same key.
    Rows expected;
    for (const Doc& a : lefts)
        for (const Doc& b : rights)
            if (equal_keys(a, b))
                for (const Doc& c : lefts)
                    if (equal_keys(b, c)) expected.insert(number_text(a.id) + "|" + number_text(b.id) + "|" + number_text(c.id));
    expect_rows("SELECT a._id, b._id, c._id FROM (l a LEFT JOIN r b ON a.k = b.k) INNER JOIN l c ON b.k = c.k",
                expected);
    expect_rows("SELECT a._id, b._id, c._id FROM l a LEFT JOIN r b ON a.k = b.k, l c WHERE b.k = c.k", expected);
    expect_rows("SELECT a._id, b._id, c._id FROM l c, l a LEFT JOIN r b ON a.k = b.k WHERE b.k + 0 = c.k + 0",
                expected);
}

TEST_F(LiveJoins, ErrorsInOnConditionsAreReported) {
    for (const JoinCase& j : join_kinds) {
        const Rows rows = run(std::string("SELECT a._id, b._id FROM l a ") + j.sql_kind +
                              " r b ON 100 / (b.k - 2) = a.k");
        ASSERT_FALSE(rows.empty()) << j.sql_kind;
        EXPECT_EQ(rows.rbegin()->rfind("error: 22012", 0), 0u) << j.sql_kind << rows_text(rows);
    }
}

TEST_F(LiveJoins, DerivedTables) {
    auto ids = [](const std::vector<Doc>& docs, const std::function<bool(const Doc&)>& holds) {
        Rows out;
        for (const Doc& d : docs)
            if (holds(d)) out.insert(number_text(d.id) + "|" + cell(d.name));
        return out;
    };
    const auto above_two = [](const Doc& d) { return d.k && *d.k > 2; };
    expect_rows("SELECT d.i, d.n FROM (SELECT _id AS i, name AS n FROM l WHERE k > 2) d", ids(lefts, above_two));
    expect_rows("SELECT d.i, d.n FROM (SELECT _id AS i, name AS n, k FROM l) d WHERE d.k > 2", ids(lefts, above_two));
    expect_rows("SELECT d.i, d.n FROM (SELECT _id AS i, name AS n, k FROM l) d WHERE d.k + 0 > 2",
                ids(lefts, above_two));
    expect_rows("SELECT * FROM (SELECT _id, name FROM l) AS d", ids(lefts, [](const Doc&) { return true; }));

    // A derived table inside the loop of a base table, and two of them.
    Rows pairs;
    for (const Doc& a : lefts)
        for (const Doc& b : rights)
            if (equal_keys(a, b)) pairs.insert(number_text(a.id) + "|" + number_text(b.id));
    expect_rows("SELECT a._id, d._id FROM l a, (SELECT _id, k FROM r) d WHERE a.k = d.k", pairs);
    expect_rows("SELECT c._id, d._id FROM (SELECT _id, k FROM l) c, (SELECT _id, k FROM r) d WHERE c.k = d.k", pairs);
    expect_rows("SELECT c._id, d._id FROM (SELECT _id, k FROM l) c JOIN (SELECT _id, k FROM r) d ON c.k = d.k", pairs);

    // Nested, and with a subquery of its own.
    expect_rows("SELECT e.i FROM (SELECT d.i FROM (SELECT _id AS i, k FROM l) d WHERE d.k > 2) e",
                [&] {
                    Rows out;
                    for (const Doc& d : lefts)
                        if (above_two(d)) out.insert(number_text(d.id));
                    return out;
                }());
    Rows in_right;
    for (const Doc& a : lefts)
        for (const Doc& b : rights)
            if (equal_keys(a, b)) {
                in_right.insert(number_text(a.id));
                break;
            }
    expect_rows("SELECT d._id FROM (SELECT _id FROM l WHERE k IN (SELECT k FROM r)) d", in_right);
    expect_rows("SELECT a._id FROM l a WHERE EXISTS (SELECT * FROM (SELECT k FROM r) d WHERE d.k = a.k)", in_right);
}

// Nothing read by one execution of a prepared statement serves the next:
// the parameter and the documents change between executions.
TEST_F(LiveJoins, APreparedStatementReadsItsTablesAgain) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    const std::string sql = "SELECT a._id, a.name, b._id, b.name FROM l a LEFT JOIN (SELECT * FROM r WHERE k >= ?) b "
                            "ON a.k = b.k";
    ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER low = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, nullptr)));
    for (int l : {3, 0, 9, 3}) {
        low = l;
        std::vector<Doc> kept;
        for (const Doc& d : rights)
            if (d.k && *d.k >= l) kept.push_back(d);
        const Rows expected = joined(Kind::left, lefts, kept, equal_keys);
        const Rows actual = fetch_all(stmt, SQLExecute(stmt));
        EXPECT_EQ(actual, expected) << "k >= " << l << "\n  expected:" << rows_text(expected)
                                    << "\n  actual:" << rows_text(actual);
    }
    const std::string full = "SELECT a._id, a.name, b._id, b.name FROM l a FULL OUTER JOIN r b ON a.k = b.k";
    ASSERT_EQ(SQLPrepare(stmt, sql_text(full), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(fetch_all(stmt, SQLExecute(stmt)), joined(Kind::full, lefts, rights, equal_keys));
    const Doc added{17, 1, "r-one", R"({"_id": 17, "k": 1, "name": "r-one"})"};
    {
        tv::testing::DocumentClient server(uri);
        server.insert_json(database, "r", added.json);
    }
    std::vector<Doc> more = rights;
    more.push_back(added);
    EXPECT_EQ(fetch_all(stmt, SQLExecute(stmt)), joined(Kind::full, lefts, more, equal_keys));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

} // namespace

namespace {

// The IN expansion puts the values of a subquery that does not depend on
// the rows around it in its place before the statement runs: the rows must
// be those of the statement without it.
class LiveInExpansion : public LiveJoins {
protected:
    void SetUp() override {
        LiveJoins::SetUp();
        if (database.empty() || HasFatalFailure()) return;
        tv::testing::DocumentClient server(uri);
        // 120 distinct values, and one more copy of the first 30.
        for (int i = 0; i < 150; ++i)
            server.insert_json(database, "n", "{\"_id\": " + std::to_string(i) + ", \"v\": " + std::to_string(i % 120) + "}");
        config.add_dsn("expanding", {"Server = " + address, "Database = " + database, "Preview = 3",
                                     "in_expansion = 1"});
        ASSERT_EQ(expanding.connect("expanding"), SQL_SUCCESS) << describe(expanding.diags());
    }

    Rows run_on(OdbcConnection& c, const std::string& sql) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt), SQL_SUCCESS);
        Rows rows = fetch_all(stmt, SQLExecDirect(stmt, sql_text(sql), SQL_NTS));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }

    OdbcConnection expanding;
};

TEST_F(LiveInExpansion, OnAndOffGiveTheSameRows) {
    auto ids = [](const std::function<bool(const Doc&)>& holds) {
        Rows out;
        for (const Doc& d : lefts)
            if (holds(d)) out.insert(number_text(d.id));
        return out;
    };
    auto in_right = [](const Doc& d) {
        for (const Doc& r : rights)
            if (equal_keys(d, r)) return true;
        return false;
    };
    long double top = 0;
    for (const Doc& r : rights)
        if (r.k && *r.k > top) top = *r.k;
    struct Case {
        std::string sql;
        std::optional<Rows> expected; // none: only on and off compared
    };
    const std::vector<Case> cases = {
        {"SELECT _id FROM l WHERE k IN (SELECT k FROM r)", ids(in_right)},
        {"SELECT _id FROM l WHERE k + 0 IN (SELECT k FROM r)", ids(in_right)},
        {"SELECT _id FROM l WHERE k IN (SELECT k FROM r) AND _id > 1", ids([&](const Doc& d) { return in_right(d) && d.id > 1; })},
        // r holds NULL keys: NOT IN is never TRUE.
        {"SELECT _id FROM l WHERE k NOT IN (SELECT k FROM r)", Rows{}},
        {"SELECT _id FROM l WHERE NOT (k IN (SELECT k FROM r WHERE k IS NOT NULL))",
         ids([&](const Doc& d) { return d.k && !in_right(d); })},
        {"SELECT _id FROM l WHERE k IN (SELECT k FROM r WHERE k > 1000000000000)", Rows{}},
        {"SELECT _id FROM l WHERE k = (SELECT MAX(k) FROM r)", ids([&](const Doc& d) { return d.k && *d.k == top; })},
        {"SELECT _id FROM l WHERE k < (SELECT k FROM r WHERE _id = 11)", ids([](const Doc& d) { return d.k && *d.k < 3; })},
        {"SELECT _id FROM l WHERE k = (SELECT k FROM r WHERE _id > 1000)", Rows{}},
        {"SELECT _id FROM l WHERE k = (SELECT k FROM r)", std::nullopt}, // more than one row: an error either way
        {"SELECT _id FROM l a WHERE k IN (SELECT k FROM r WHERE r.name <> a.name)", std::nullopt},
        {"SELECT COUNT(*) FROM n WHERE v IN (SELECT v FROM n WHERE v < 101)", Rows{number_text(101 + 30)}},
        {"SELECT COUNT(*) FROM n WHERE v IN (SELECT v FROM n WHERE v < 102)", Rows{number_text(102 + 30)}},
        {"SELECT COUNT(*) FROM n WHERE v IN (SELECT v FROM n)", Rows{number_text(150)}},
        // A list long enough to be searched, with a NULL among its values.
        {"SELECT _id FROM l WHERE k IN (SELECT NULLIF(v, 0) FROM n WHERE v < 40)",
         ids([](const Doc& d) { return d.k && *d.k >= 1 && *d.k < 40 && *d.k == static_cast<long>(*d.k); })},
        {"SELECT _id FROM l WHERE k NOT IN (SELECT NULLIF(v, 0) FROM n WHERE v < 40)", Rows{}},
        {"SELECT _id FROM l WHERE k NOT IN (SELECT v FROM n WHERE v > 0 AND v < 40)",
         ids([](const Doc& d) { return d.k && !(*d.k >= 1 && *d.k < 40 && *d.k == static_cast<long>(*d.k)); })},
    };
    for (const Case& c : cases) {
        const Rows off = run(c.sql);
        const Rows on = run_on(expanding, c.sql);
        if (c.expected) {
            EXPECT_EQ(off, *c.expected) << c.sql << rows_text(off);
        }
        EXPECT_EQ(on, off) << c.sql << "\n  off:" << rows_text(off) << "\n  on:" << rows_text(on);
    }
}

// A conversion serves one execution: a prepared statement sees the values
// of its own parameters and of the documents as they are when it runs.
TEST_F(LiveInExpansion, APreparedStatementConvertsAgainAtEachExecution) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, expanding.dbc, &stmt), SQL_SUCCESS);
    const std::string sql = "SELECT _id FROM l WHERE k IN (SELECT k FROM r WHERE _id >= ?) OR "
                            "k = (SELECT MAX(k) FROM r WHERE _id < ?)";
    ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER low = 0, high = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, nullptr)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &high, 0, nullptr)));
    auto expected = [](const std::vector<Doc>& rs, int from, int below) {
        Number top;
        for (const Doc& r : rs)
            if (r.id < below && r.k && (!top || *r.k > *top)) top = r.k;
        Rows out;
        for (const Doc& d : lefts) {
            bool hit = top && d.k && *d.k == *top;
            for (const Doc& r : rs) hit = hit || (r.id >= from && equal_keys(d, r));
            if (hit) out.insert(number_text(d.id));
        }
        return out;
    };
    for (const auto& [from, below] : std::vector<std::pair<int, int>>{{16, 11}, {10, 0}, {11, 12}, {16, 11}}) {
        low = from;
        high = below;
        EXPECT_EQ(fetch_all(stmt, SQLExecute(stmt)), expected(rights, from, below)) << from << ", " << below;
    }
    const Doc added{17, 1, "r-one", R"({"_id": 17, "k": 1, "name": "r-one"})"};
    {
        tv::testing::DocumentClient server(uri);
        server.insert_json(database, "r", added.json);
    }
    std::vector<Doc> more = rights;
    more.push_back(added);
    low = 16;
    high = 11;
    EXPECT_EQ(fetch_all(stmt, SQLExecute(stmt)), expected(more, 16, 11));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

} // namespace

namespace {

// Each side of an explicit join is read from the server once per
// execution, whatever the number of outer rows: the back-end's log shows
// one query per side.
class LiveJoinLog : public LiveJoins {
protected:
    void SetUp() override {
        LiveJoins::SetUp();
        if (database.empty() || HasFatalFailure()) return;
        log_path = std::filesystem::temp_directory_path() / (tv::testing::unique_name("joinlog") + ".log");
        config.add_dsn("logged", {"Server = " + address, "Database = " + database, "Preview = 3", "Logging = yes",
                                  "LogFile = " + log_path.string()});
        ASSERT_EQ(logged.connect("logged"), SQL_SUCCESS) << describe(logged.diags());
    }
    void TearDown() override {
        SQLDisconnect(logged.dbc);
        LiveJoins::TearDown();
        if (!log_path.empty()) std::filesystem::remove(log_path);
    }
    size_t queries_logged() {
        size_t n = 0;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            if (line.find("query: ") != std::string::npos) ++n;
        return n;
    }

    std::filesystem::path log_path;
    OdbcConnection logged;
};

TEST_F(LiveJoinLog, EachSideIsQueriedOnce) {
    for (const JoinCase& j : join_kinds) {
        for (const char* on : {"a.k = b.k", "a.k + 0 = b.k + 0"}) {
            const std::string sql = std::string("SELECT a._id, a.name, b._id, b.name FROM l a ") + j.sql_kind + " r b ON " + on;
            const size_t before = queries_logged();
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, logged.dbc, &stmt), SQL_SUCCESS);
            EXPECT_EQ(fetch_all(stmt, SQLExecDirect(stmt, sql_text(sql), SQL_NTS)),
                      joined(j.kind, lefts, rights, equal_keys))
                << sql;
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(queries_logged() - before, 2u) << sql;
        }
    }
}

} // namespace

namespace {

using tv::testing::sql_truth::chars;
using tv::testing::sql_truth::num;
using tv::testing::sql_truth::Sql;

// A sub-document: in these fixtures equal to no value of the other side.
const Sql subdocument = tv::testing::sql_truth::time_of(-1);
const Sql null_value{};

// Documents whose join columns past the sample hold other numeric types,
// numbers spelt as texts, texts with trailing blanks, long texts,
// sub-documents, NULLs and missing fields, and keys repeated on each side.
struct KeyDoc {
    int id;
    Sql k, t, g, r; // r: an _id of the inner collection
    std::string json;
};

const std::string long_text(300, 'q');

const std::vector<KeyDoc> outers = {
    {1, num(1), chars("a"), num(1), num(20), R"({"_id": 1, "k": 1, "t": "a", "g": 1, "r": 20})"},
    {2, num(2), chars("b"), num(1), num(21), R"({"_id": 2, "k": 2, "t": "b", "g": 1, "r": 21})"},
    {3, num(3), chars("c"), num(2), num(22), R"({"_id": 3, "k": 3, "t": "c", "g": 2, "r": 22})"},
    {4, num(2), chars("b  "), num(1), num(23),
     R"({"_id": 4, "k": {"$numberLong": "2"}, "t": "b  ", "g": 1, "r": {"$numberLong": "23"}})"},
    {5, num(2), chars("B"), num(2), num(21), R"({"_id": 5, "k": 2.0, "t": "B", "g": 2, "r": 21.0})"},
    {6, num(2.5), null_value, null_value, chars("22"), R"({"_id": 6, "k": 2.5, "t": null, "g": null, "r": "22"})"},
    {7, null_value, chars("c"), num(1), null_value, R"({"_id": 7, "k": null, "t": "c", "g": 1, "r": null})"},
    {8, null_value, null_value, null_value, null_value, R"({"_id": 8})"},
    {9, chars("2"), chars("2"), num(1), num(99), R"({"_id": 9, "k": "2", "t": "2", "g": 1, "r": 99})"},
    {10, null_value, chars("x"), num(1), null_value, R"({"_id": 10, "t": "x", "g": 1})"},
    {11, num(5000000000.0L), chars(long_text), num(2), num(27),
     R"({"_id": 11, "k": {"$numberLong": "5000000000"}, "t": ")" + long_text + R"(", "g": 2, "r": 27})"},
    {12, subdocument, subdocument, num(1), num(20), R"({"_id": 12, "k": {"a": 1}, "t": {"b": 1}, "g": 1, "r": 20})"},
    {13, num(3), chars("c"), num(2), num(21), R"({"_id": 13, "k": 3, "t": "c", "g": 2, "r": 21})"},
};

const std::vector<KeyDoc> inners = {
    {20, num(2), chars("b"), num(1), null_value, R"({"_id": 20, "k": 2, "t": "b", "g": 1})"},
    {21, num(3), chars("c"), num(2), null_value, R"({"_id": 21, "k": 3, "t": "c", "g": 2})"},
    {22, num(2), chars("b"), num(2), null_value, R"({"_id": 22, "k": 2, "t": "b", "g": 2})"},
    {23, num(2), chars("b "), num(1), null_value, R"({"_id": 23, "k": 2.0, "t": "b ", "g": 1})"},
    {24, num(3), chars("C"), num(1), null_value, R"({"_id": 24, "k": {"$numberLong": "3"}, "t": "C", "g": 1})"},
    {25, null_value, null_value, num(1), null_value, R"({"_id": 25, "k": null, "t": null, "g": 1})"},
    {26, null_value, null_value, null_value, null_value, R"({"_id": 26})"},
    {27, num(5000000000.0L), chars(long_text), num(2), null_value,
     R"({"_id": 27, "k": 5000000000.0, "t": ")" + long_text + R"(", "g": 2})"},
    {28, num(9), chars("9"), num(1), null_value, R"({"_id": 28, "k": 9, "t": "9", "g": 1})"},
    {29, chars("3"), chars("3"), num(2), null_value, R"({"_id": 29, "k": "3", "t": "3", "g": 2})"},
};

bool spells_number(const std::string& text, long double* n) {
    const size_t from = text.find_first_not_of(" \t\r\n");
    if (from == std::string::npos) return false;
    const size_t to = text.find_last_not_of(" \t\r\n");
    const std::string inner = text.substr(from, to - from + 1);
    char* end = nullptr;
    *n = std::strtold(inner.c_str(), &end);
    return end == inner.c_str() + inner.size() && inner.find_first_of("xXnNiI") == std::string::npos;
}

// SQL's = between two document values: numbers by value, texts as if the
// shorter were filled with blanks, a text against a number as the number it
// spells (none: unknown).
bool sql_equal(const Sql& a, const Sql& b) {
    if (a.kind == Sql::Null || b.kind == Sql::Null || a.kind == Sql::Time || b.kind == Sql::Time) return false;
    if (a.kind == Sql::Number && b.kind == Sql::Number) return a.number == b.number;
    if (a.kind == Sql::Chars && b.kind == Sql::Chars) return tv::testing::sql_truth::padded(a.chars, b.chars) == 0;
    const Sql& text = a.kind == Sql::Chars ? a : b;
    const Sql& number = a.kind == Sql::Chars ? b : a;
    long double n = 0;
    return spells_number(text.chars, &n) && n == number.number;
}

using Ordered = std::vector<std::string>; // "a_id|b_id[|c_id]", in the order the rows come
using Tuple = std::vector<const KeyDoc*>; // one document per table, null where NULL-extended
using On = std::function<bool(const Tuple& left, const KeyDoc* right)>;

// The rows of left <kind> JOIN right ON on, in the order the join gives
// them: each row of the preserved-or-first side in its order with its
// matches in theirs (RIGHT: the right side's rows lead), FULL's unmatched
// right rows at the end in their order.
std::vector<Tuple> join_rows(Kind kind, const std::vector<Tuple>& left, const std::vector<const KeyDoc*>& right,
                             size_t left_width, const On& on) {
    std::vector<Tuple> out;
    auto pair = [](const Tuple* l, const KeyDoc* r, size_t width) {
        Tuple t = l ? *l : Tuple(width, nullptr);
        t.push_back(r);
        return t;
    };
    if (kind == Kind::right) {
        for (const KeyDoc* r : right) {
            bool matched = false;
            for (const Tuple& l : left)
                if (on(l, r)) {
                    matched = true;
                    out.push_back(pair(&l, r, left_width));
                }
            if (!matched) out.push_back(pair(nullptr, r, left_width));
        }
        return out;
    }
    std::vector<bool> right_matched(right.size(), false);
    for (const Tuple& l : left) {
        bool matched = false;
        for (size_t i = 0; i < right.size(); ++i) {
            if (!on(l, right[i])) continue;
            matched = right_matched[i] = true;
            out.push_back(pair(&l, right[i], left_width));
        }
        if (!matched && kind != Kind::inner) out.push_back(pair(&l, nullptr, left_width));
    }
    if (kind == Kind::full)
        for (size_t i = 0; i < right.size(); ++i)
            if (!right_matched[i]) out.push_back(pair(nullptr, right[i], left_width));
    return out;
}

Ordered ids_of(const std::vector<Tuple>& rows) {
    Ordered out;
    for (const Tuple& t : rows) {
        std::string row;
        for (size_t i = 0; i < t.size(); ++i) row += (i ? "|" : "") + (t[i] ? std::to_string(t[i]->id) : "NULL");
        out.push_back(row);
    }
    return out;
}

class LiveKeyJoins : public tv::testing::LiveFixture {
protected:
    LiveKeyJoins() : LiveFixture("keyjoin") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        for (const auto& [collection, docs] : {std::pair{"ho", &outers}, std::pair{"hi", &inners}}) {
            std::vector<std::string> json;
            for (const KeyDoc& d : *docs) json.push_back(d.json);
            ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, collection, json, 3));
        }
        connect_plain({"Preview = 3"});
    }

    Ordered run(const std::string& sql) {
        Ordered out;
        for (const auto& row : tv::testing::ordered_rows(connection.dbc, sql)) {
            std::string text;
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
            out.push_back(text);
        }
        return out;
    }

    // The documents of an operand in the order its scan gives them, as the
    // driver reads the operand alone.
    std::vector<const KeyDoc*> scanned(const std::string& operand, const std::vector<KeyDoc>& docs) {
        std::vector<const KeyDoc*> out;
        for (const std::string& id : run("SELECT x._id FROM " + operand + " x"))
            for (const KeyDoc& d : docs)
                if (std::to_string(d.id) == id) out.push_back(&d);
        return out;
    }

    void expect_ordered(const std::string& sql, const Ordered& expected) {
        const Ordered actual = run(sql);
        EXPECT_EQ(actual, expected) << sql << "\n  expected:" << rows_text({expected.begin(), expected.end()})
                                    << "\n  actual:" << rows_text({actual.begin(), actual.end()});
    }
};

// Each kind of join over key and non-key inner columns, with further ON
// terms, against rows computed here in the order the join gives them, and
// against the same condition made useless for finding rows by their values
// (an OR at its top).
TEST_F(LiveKeyJoins, RowsAndTheirOrderEqualThePairwiseCondition) {
    struct OnCase {
        const char* on;
        std::function<bool(const KeyDoc& a, const KeyDoc& b)> holds;
    };
    using tv::testing::sql_truth::Truth;
    const std::vector<OnCase> conditions = {
        {"a.k = b.k", [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.k, b.k); }},
        {"b.t = a.t", [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.t, b.t); }},
        {"a.r = b._id", [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.r, num(b.id)); }},
        {"b._id = a.r AND b.g = 1",
         [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.r, num(b.id)) && sql_equal(b.g, num(1)); }},
        {"a.k = b.k AND a.g = b.g",
         [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.k, b.k) && sql_equal(a.g, b.g); }},
        {"a.k = b.k AND a._id < 5", [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.k, b.k) && a.id < 5; }},
        {"a.k = b.k OR a.t = b.t",
         [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.k, b.k) || sql_equal(a.t, b.t); }},
        {"a.t = b.t AND (a.g = b.g OR b.g = 2)",
         [](const KeyDoc& a, const KeyDoc& b) {
             return sql_equal(a.t, b.t) && (sql_equal(a.g, b.g) || sql_equal(b.g, num(2)));
         }},
    };
    const std::vector<std::string> outer_operands = {"ho", "(SELECT * FROM ho WHERE _id > 1000)"};
    // The whole inner collection holds numbers and a text in k; without
    // its last document only numbers.
    const std::vector<std::string> inner_operands = {"hi", "(SELECT * FROM hi WHERE _id < 29)",
                                                     "(SELECT * FROM hi WHERE _id > 1000)"};
    for (const std::string& outer : outer_operands) {
        std::vector<Tuple> left;
        for (const KeyDoc* d : scanned(outer, outers)) left.push_back({d});
        for (const std::string& inner : inner_operands) {
            const std::vector<const KeyDoc*> right = scanned(inner, inners);
            for (const JoinCase& j : join_kinds) {
                for (const OnCase& c : conditions) {
                    const Ordered expected = ids_of(join_rows(
                        j.kind, left, right, 1, [&](const Tuple& l, const KeyDoc* r) { return c.holds(*l[0], *r); }));
                    const std::string head = "SELECT a._id, b._id FROM " + outer + " a " + j.sql_kind + " " + inner +
                                             " b ON ";
                    expect_ordered(head + c.on, expected);
                    expect_ordered(head + "(" + c.on + ") OR 1 = 0", expected);
                }
            }
        }
    }
}

// A condition that is one equality alone decides a pair of integers by
// their values: 64-bit integers past a double's precision share a hash and
// only their own values tell them apart. Integer columns as the sample
// sees them, with wider integers, doubles, texts, NULLs, missing fields and
// sub-documents past it; against rows computed here and against the same
// condition with the finding of rows by value defeated (b.k + 0).
TEST_F(LiveKeyJoins, AnEqualityAloneComparesIntegersExactly) {
    const std::vector<KeyDoc> left_docs = {
        {1, num(1), {}, {}, {}, R"({"_id": 1, "k": 1})"},
        {2, num(2), {}, {}, {}, R"({"_id": 2, "k": 2})"},
        {3, num(3), {}, {}, {}, R"({"_id": 3, "k": 3})"},
        {4, num(9007199254740993.0L), {}, {}, {}, R"({"_id": 4, "k": {"$numberLong": "9007199254740993"}})"},
        {5, num(9007199254740992.0L), {}, {}, {}, R"({"_id": 5, "k": {"$numberLong": "9007199254740992"}})"},
        {6, num(2), {}, {}, {}, R"({"_id": 6, "k": 2.0})"},
        {7, num(2.5), {}, {}, {}, R"({"_id": 7, "k": 2.5})"},
        {8, chars("3"), {}, {}, {}, R"({"_id": 8, "k": "3"})"},
        {9, null_value, {}, {}, {}, R"({"_id": 9, "k": null})"},
        {10, null_value, {}, {}, {}, R"({"_id": 10})"},
        {11, subdocument, {}, {}, {}, R"({"_id": 11, "k": {"a": 2}})"},
        {12, num(-4), {}, {}, {}, R"({"_id": 12, "k": {"$numberLong": "-4"}})"},
    };
    const std::vector<KeyDoc> right_docs = {
        {20, num(2), {}, {}, {}, R"({"_id": 20, "k": 2})"},
        {21, num(3), {}, {}, {}, R"({"_id": 21, "k": 3})"},
        {22, num(4), {}, {}, {}, R"({"_id": 22, "k": 4})"},
        {23, num(9007199254740992.0L), {}, {}, {}, R"({"_id": 23, "k": {"$numberLong": "9007199254740992"}})"},
        {24, num(2), {}, {}, {}, R"({"_id": 24, "k": {"$numberLong": "2"}})"},
        {25, num(-4), {}, {}, {}, R"({"_id": 25, "k": -4})"},
        {26, null_value, {}, {}, {}, R"({"_id": 26})"},
        {27, num(2), {}, {}, {}, R"({"_id": 27, "k": 2})"},
    };
    for (const auto& [collection, docs] : {std::pair{"eo", &left_docs}, std::pair{"ei", &right_docs}}) {
        std::vector<std::string> json;
        for (const KeyDoc& d : *docs) json.push_back(d.json);
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, collection, json, 3));
    }
    std::vector<Tuple> left;
    for (const KeyDoc* d : scanned("eo", left_docs)) left.push_back({d});
    const std::vector<const KeyDoc*> right = scanned("ei", right_docs);
    ASSERT_EQ(left.size(), left_docs.size());
    ASSERT_EQ(right.size(), right_docs.size());
    for (const JoinCase& j : join_kinds) {
        const Ordered expected = ids_of(
            join_rows(j.kind, left, right, 1, [](const Tuple& l, const KeyDoc* r) { return sql_equal(l[0]->k, r->k); }));
        const std::string head = std::string("SELECT a._id, b._id FROM eo a ") + j.sql_kind + " ei b ON ";
        expect_ordered(head + "a.k = b.k", expected);
        expect_ordered(head + "b.k = a.k", expected);
        expect_ordered(head + "a.k = b.k + 0", expected);
    }
}

// Keys that are exact numerics, dates, times and timestamps are hashed
// within their type; the operands make them from the documents' numbers
// (texts spelling numbers, a fraction, 64-bit values, NULLs and missing
// fields among them). Against rows computed here and against the same
// condition with the hash defeated (an OR at its top).
TEST_F(LiveKeyJoins, KeysOfExactNumbersAndDatetimesAreFoundByTheirValues) {
    // The number a key holds, where it holds one: a number, or a text
    // that spells one.
    auto number_of = [](const Sql& v, long double* n) {
        if (v.kind == Sql::Number) *n = v.number;
        return v.kind == Sql::Number || (v.kind == Sql::Chars && spells_number(v.chars, n));
    };
    auto same_number = [&](const Sql& a, const Sql& b) {
        long double x = 0, y = 0;
        return number_of(a, &x) && number_of(b, &y) && x == y;
    };
    struct KeyCase {
        const char* outer_key; // over ho's fields
        const char* inner_key; // over hi's
        std::function<bool(const KeyDoc& a, const KeyDoc& b)> holds;
    };
    const std::vector<KeyCase> keys = {
        {"CAST(k AS NUMERIC(12, 2))", "CAST(k AS NUMERIC(14, 3))",
         [&](const KeyDoc& a, const KeyDoc& b) { return same_number(a.k, b.k); }},
        {"CAST(g AS NUMERIC(5, 1))", "CAST(g AS NUMERIC(5, 0))",
         [&](const KeyDoc& a, const KeyDoc& b) { return same_number(a.g, b.g); }},
        {"{fn TIMESTAMPADD(SQL_TSI_DAY, g, {d '2024-02-28'})}", "{fn TIMESTAMPADD(SQL_TSI_DAY, g, {d '2024-02-28'})}",
         [&](const KeyDoc& a, const KeyDoc& b) { return same_number(a.g, b.g); }},
        {"{fn TIMESTAMPADD(SQL_TSI_MINUTE, g, {t '23:59:00'})}", "{fn TIMESTAMPADD(SQL_TSI_MINUTE, g, {t '23:59:00'})}",
         [&](const KeyDoc& a, const KeyDoc& b) { return same_number(a.g, b.g); }},
        {"{fn TIMESTAMPADD(SQL_TSI_SECOND, g, {ts '2020-01-05 10:00:00.125'})}",
         "{fn TIMESTAMPADD(SQL_TSI_SECOND, g, {ts '2020-01-05 10:00:00.125'})}",
         [&](const KeyDoc& a, const KeyDoc& b) { return same_number(a.g, b.g); }},
    };
    for (const KeyCase& c : keys) {
        // The sub-document in ho's k converts to no number.
        const std::string outer = std::string("(SELECT _id, ") + c.outer_key + " AS x FROM ho WHERE _id <> 12)";
        const std::string inner = std::string("(SELECT _id, ") + c.inner_key + " AS x FROM hi)";
        std::vector<Tuple> left;
        for (const KeyDoc* d : scanned(outer, outers)) left.push_back({d});
        const std::vector<const KeyDoc*> right = scanned(inner, inners);
        ASSERT_EQ(left.size(), outers.size() - 1) << outer;
        ASSERT_EQ(right.size(), inners.size()) << inner;
        for (const JoinCase& j : join_kinds) {
            const Ordered expected = ids_of(
                join_rows(j.kind, left, right, 1, [&](const Tuple& l, const KeyDoc* r) { return c.holds(*l[0], *r); }));
            const std::string head = "SELECT a._id, b._id FROM " + outer + " a " + j.sql_kind + " " + inner + " b ON ";
            expect_ordered(head + "a.x = b.x", expected);
            expect_ordered(head + "(a.x = b.x) OR 1 = 0", expected);
        }
    }
}

// An operand keeps only the columns read from outside it: each place a
// statement reads an operand's column, against rows computed here (sorted;
// as many leading columns as computed) and against the same statement that
// also reads every column of both operands (the same rows in the same order).
TEST_F(LiveKeyJoins, ColumnsReadFromOutsideAnOperand) {
    using Row = std::vector<std::string>;
    using Rows = std::vector<Row>;
    auto id = [](const KeyDoc* d) { return d ? number_text(d->id) : std::string("NULL"); };
    auto cell_of = [](const Sql& v) {
        return v.kind == Sql::Number ? number_text(v.number) : v.kind == Sql::Chars ? v.chars : std::string("NULL");
    };
    auto g = [&](const KeyDoc* d) { return d ? cell_of(d->g) : std::string("NULL"); };
    auto each = [](std::function<std::optional<Row>(const Tuple&)> f) {
        return [f](const std::vector<Tuple>& tuples) {
            Rows out;
            for (const Tuple& t : tuples)
                if (auto row = f(t)) out.push_back(*row);
            return out;
        };
    };
    // The key and count of rows of each group of key(tuple) whose rows
    // `having` keeps.
    using Group = std::vector<const Tuple*>;
    auto counted = [](std::function<std::string(const Tuple&)> key, std::function<bool(const Group&)> having) {
        return [key, having](const std::vector<Tuple>& tuples) {
            std::map<std::string, Group> groups;
            for (const Tuple& t : tuples) groups[key(t)].push_back(&t);
            Rows out;
            for (const auto& [k, group] : groups)
                if (having(group)) out.push_back({k, number_text(group.size())});
            return out;
        };
    };
    const On k_equal = [](const Tuple& l, const KeyDoc* r) { return sql_equal(l[0]->k, r->k); };
    const On by_id = [](const Tuple& l, const KeyDoc* r) { return sql_equal(l[0]->r, num(r->id)); };
    const On k_and_not_c = [](const Tuple& l, const KeyDoc* r) {
        return sql_equal(l[0]->k, r->k) && r->t.kind == Sql::Chars && tv::testing::sql_truth::padded(r->t.chars, "c");
    };
    const On t_equal = [](const Tuple& l, const KeyDoc* r) { return l[1] && sql_equal(l[1]->t, r->t); };
    struct Case {
        const char* sql; // {J}: the join; {more}: where the select list may read every column
        On on;
        std::function<Rows(const std::vector<Tuple>&)> rows;
        const char* every_column = nullptr; // the statement reading every column, where {more} cannot go
        On second_on = nullptr;             // a third table joined on the first two
    };
    const std::vector<Case> cases = {
        {"SELECT a._id, b._id{more} FROM ho a {J} hi b ON a.k = b.k", k_equal,
         each([&](const Tuple& t) { return Row{id(t[0]), id(t[1])}; })},
        {"SELECT a._id{more} FROM ho a {J} hi b ON a.k = b.k WHERE b.g = 1", k_equal,
         each([&](const Tuple& t) -> std::optional<Row> {
             if (!t[1] || !sql_equal(t[1]->g, num(1))) return std::nullopt;
             return Row{id(t[0])};
         })},
        {"SELECT a._id, b._id{more} FROM ho a {J} hi b ON a.r = b._id ORDER BY b.t DESC, a._id", by_id,
         each([&](const Tuple& t) { return Row{id(t[0]), id(t[1])}; })},
        {"SELECT b.g, COUNT(*) FROM ho a {J} hi b ON a.k = b.k GROUP BY b.g", k_equal,
         counted([&](const Tuple& t) { return g(t[1]); }, [](const Group&) { return true; })},
        {"SELECT a.g, COUNT(*) FROM ho a {J} hi b ON a.k = b.k GROUP BY a.g HAVING MIN(b.g) = 2", k_equal,
         counted([&](const Tuple& t) { return g(t[0]); },
                 [](const Group& group) {
                     std::optional<long double> low;
                     for (const Tuple* t : group)
                         if ((*t)[1] && (*t)[1]->g.kind == Sql::Number && (!low || (*t)[1]->g.number < *low))
                             low = (*t)[1]->g.number;
                     return low && *low == 2;
                 })},
        {"SELECT a._id, b._id{more} FROM ho a {J} hi b ON a.r = b._id WHERE b.g IN (SELECT c.g FROM hi c WHERE c._id = 29)",
         by_id, each([&](const Tuple& t) -> std::optional<Row> {
             if (!t[1] || !sql_equal(t[1]->g, num(2))) return std::nullopt;
             return Row{id(t[0]), id(t[1])};
         })},
        {"SELECT a._id, b._id{more} FROM ho a {J} hi b ON a.k = b.k AND b.t <> 'c'", k_and_not_c,
         each([&](const Tuple& t) { return Row{id(t[0]), id(t[1])}; })},
        {"SELECT COUNT(b.t), MAX(b.g), COUNT(*) FROM ho a {J} hi b ON a.r = b._id", by_id,
         [&](const std::vector<Tuple>& tuples) {
             long texts = 0;
             std::optional<long double> top;
             for (const Tuple& t : tuples) {
                 if (!t[1]) continue;
                 texts += t[1]->t.kind == Sql::Chars ? 1 : 0;
                 if (t[1]->g.kind == Sql::Number && (!top || t[1]->g.number > *top)) top = t[1]->g.number;
             }
             return Rows{{number_text(texts), top ? number_text(*top) : "NULL", number_text(tuples.size())}};
         }},
        {"SELECT a._id, b.g * 10 + a._id{more} FROM ho a {J} hi b ON a.r = b._id", by_id,
         each([&](const Tuple& t) {
             const bool known = t[0] && t[1] && t[1]->g.kind == Sql::Number;
             return Row{id(t[0]), known ? number_text(t[1]->g.number * 10 + t[0]->id) : "NULL"};
         })},
        {"SELECT COUNT(*) FROM ho a {J} hi b ON 1 = 1", [](const Tuple&, const KeyDoc*) { return true; },
         [&](const std::vector<Tuple>& tuples) { return Rows{{number_text(tuples.size())}}; }},
        {"SELECT a._id, b._id{more} FROM ho a {J} hi b USING (k)", k_equal,
         each([&](const Tuple& t) { return Row{id(t[0]), id(t[1])}; })},
        {"SELECT a.i, b.j{more} FROM (SELECT _id AS i, k, t FROM ho) a NATURAL {J} (SELECT _id AS j, g, k FROM hi) b",
         k_equal, each([&](const Tuple& t) { return Row{id(t[0]), id(t[1])}; })},
        {"SELECT * FROM ho a {J} hi b ON a.r = b._id", by_id, each([&](const Tuple& t) { return Row{id(t[0])}; }),
         "SELECT a._id, a.k, a.t, a.g, a.r, b._id, b.k, b.t, b.g FROM ho a {J} hi b ON a.r = b._id"},
        {"SELECT b.*, a._id{more} FROM ho a {J} hi b ON a.k = b.k", k_equal,
         each([&](const Tuple& t) { return Row{id(t[1])}; })},
        {"SELECT a._id, c._id{more} FROM ho a {J} hi b ON a.k = b.k {J} hi c ON b.t = c.t", k_equal,
         each([&](const Tuple& t) { return Row{id(t[0]), id(t[2])}; }), nullptr, t_equal},
        {"SELECT c.g, COUNT(*) FROM ho a {J} hi b ON a.k = b.k {J} hi c ON b.t = c.t GROUP BY c.g", k_equal,
         counted([&](const Tuple& t) { return g(t[2]); }, [](const Group&) { return true; }), nullptr, t_equal},
    };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    auto normalised = [](Rows rows, size_t width) {
        for (Row& row : rows) {
            if (row.size() > width && row[0].rfind("error: ", 0) != 0) row.resize(width);
            for (std::string& c : row) c = tv::testing::normalised_cell(c);
        }
        return rows;
    };
    auto fetched = [&](const std::string& sql) {
        Rows rows;
        for (const auto& row : tv::testing::ordered_rows(connection.dbc, sql)) rows.push_back(row);
        return rows;
    };
    std::vector<Tuple> left;
    for (const KeyDoc& d : outers) left.push_back({&d});
    std::vector<const KeyDoc*> right;
    for (const KeyDoc& d : inners) right.push_back(&d);
    for (const JoinCase& j : join_kinds) {
        for (const Case& c : cases) {
            std::vector<Tuple> tuples = join_rows(j.kind, left, right, 1, c.on);
            if (c.second_on) tuples = join_rows(j.kind, tuples, right, 2, c.second_on);
            Rows expected = normalised(c.rows(tuples), SIZE_MAX);
            const std::string sql = replaced(replaced(c.sql, "{J}", j.sql_kind), "{more}", "");
            const Rows actual = fetched(sql);
            Rows leading = normalised(actual, expected.empty() ? SIZE_MAX : expected[0].size());
            std::sort(expected.begin(), expected.end());
            std::sort(leading.begin(), leading.end());
            EXPECT_EQ(leading, expected) << sql;
            const std::string every = c.every_column ? replaced(c.every_column, "{J}", j.sql_kind)
                                      : std::string(c.sql).find("{more}") != std::string::npos
                                          ? replaced(replaced(c.sql, "{J}", j.sql_kind), "{more}", ", a.*, b.*")
                                          : std::string();
            if (every.empty() || actual.empty()) continue;
            EXPECT_EQ(normalised(fetched(every), actual[0].size()), normalised(actual, SIZE_MAX)) << every;
        }
    }
}

// A grouping over a join shows each group's own key and values, whichever
// operand they come from: against groups computed here (keys of texts that
// differ only in trailing blanks are one group, shown without them), and
// against the same statement with the ON condition useless for finding
// rows by their values and, for the inner join, written as a WHERE. Each
// runs again with a further key that is never hashed, so that every row
// goes through the group sort instead of the groups kept in memory.
TEST_F(LiveKeyJoins, GroupsOverAJoinShowTheirOwnKeys) {
    using Row = std::vector<std::string>;
    using Rows = std::vector<Row>;
    using Group = std::vector<const Tuple*>;
    auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    auto cell_of = [&](const Sql& v) {
        return v.kind == Sql::Number ? number_text(v.number) : v.kind == Sql::Chars ? trimmed(v.chars) : "NULL";
    };
    auto b_g = [&](const Tuple& t) { return t[1] ? cell_of(t[1]->g) : std::string("NULL"); };
    auto a_g = [&](const Tuple& t) { return t[0] ? cell_of(t[0]->g) : std::string("NULL"); };
    auto b_t = [&](const Tuple& t) { return t[1] ? cell_of(t[1]->t) : std::string("NULL"); };
    auto b_g_plus_one = [&](const Tuple& t) {
        return t[1] && t[1]->g.kind == Sql::Number ? number_text(t[1]->g.number + 1) : std::string("NULL");
    };
    auto count = [&](const Group& group) { return number_text(group.size()); };
    auto lowest_b_id = [&](const Group& group) {
        std::optional<int> low;
        for (const Tuple* t : group)
            if ((*t)[1] && (!low || (*t)[1]->id < *low)) low = (*t)[1]->id;
        return low ? number_text(*low) : std::string("NULL");
    };
    // Per group of keys(tuple), the keys and then each of `values`; the
    // groups `having` keeps.
    using Key = std::function<std::string(const Tuple&)>;
    using Of = std::function<std::string(const Group&)>;
    auto grouped = [](std::vector<Key> keys, std::vector<Of> values,
                      std::function<bool(const Row&)> having = nullptr) {
        return [=](const std::vector<Tuple>& tuples) {
            std::map<Row, Group> groups;
            for (const Tuple& t : tuples) {
                Row key;
                for (const Key& k : keys) key.push_back(k(t));
                groups[key].push_back(&t);
            }
            Rows out;
            for (const auto& [key, group] : groups) {
                if (having && !having(key)) continue;
                Row row = key;
                for (const Of& v : values) row.push_back(v(group));
                out.push_back(row);
            }
            return out;
        };
    };
    struct Case {
        const char* sql; // {FROM}: the join; {G}: where a further key may go
        std::function<Rows(const std::vector<Tuple>&)> rows;
    };
    const std::vector<Case> cases = {
        {"SELECT b.g, COUNT(*) {FROM} GROUP BY b.g{G}", grouped({b_g}, {count})},
        {"SELECT a.g, COUNT(*), MIN(b._id) {FROM} GROUP BY a.g{G}", grouped({a_g}, {count, lowest_b_id})},
        {"SELECT b.g + 1, COUNT(*) {FROM} GROUP BY b.g + 1{G}", grouped({b_g_plus_one}, {count})},
        {"SELECT b.t, a.g, COUNT(*) {FROM} GROUP BY b.t, a.g{G}", grouped({b_t, a_g}, {count})},
        {"SELECT b.g, COUNT(*) {FROM} GROUP BY b.g{G} HAVING b.g IS NULL OR b.g = 2",
         grouped({b_g}, {count}, [](const Row& key) { return key[0] == "NULL" || key[0] == number_text(2); })},
        {"SELECT DISTINCT b.g {FROM} GROUP BY b.g, a.g{G}", grouped({b_g}, {})},
        {"SELECT a.g, b.g, COUNT(*) {FROM} GROUP BY a.g, b.g{G} ORDER BY 3 DESC, 2, 1",
         grouped({a_g, b_g}, {count})},
        {"SELECT d.g, COUNT(*) FROM (SELECT b.g AS g {FROM}) d GROUP BY d.g{G}", grouped({b_g}, {count})},
    };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    auto fetched = [&](const std::string& sql) {
        Rows rows;
        for (const auto& row : tv::testing::ordered_rows(connection.dbc, sql)) {
            rows.push_back(row);
            for (std::string& c : rows.back()) c = trimmed(tv::testing::normalised_cell(c));
        }
        return rows;
    };
    std::vector<Tuple> left;
    for (const KeyDoc& d : outers) left.push_back({&d});
    std::vector<const KeyDoc*> right;
    for (const KeyDoc& d : inners) right.push_back(&d);
    const On k_equal = [](const Tuple& l, const KeyDoc* r) { return sql_equal(l[0]->k, r->k); };
    for (const JoinCase& j : join_kinds) {
        const std::vector<Tuple> tuples = join_rows(j.kind, left, right, 1, k_equal);
        const std::string join = std::string("FROM ho a ") + j.sql_kind + " hi b ON ";
        std::vector<std::string> froms = {join + "a.k = b.k", join + "(a.k = b.k) OR 1 = 0"};
        if (j.kind == Kind::inner) froms.push_back("FROM ho a, hi b WHERE a.k = b.k");
        for (const Case& c : cases) {
            Rows expected = c.rows(tuples);
            for (Row& row : expected)
                for (std::string& cell : row) cell = trimmed(tv::testing::normalised_cell(cell));
            std::sort(expected.begin(), expected.end());
            std::optional<Rows> first;
            for (const std::string& from : froms)
                for (const char* further : {"", ", CAST(0 AS DECIMAL(1,0))"}) {
                    const std::string sql = replaced(replaced(c.sql, "{FROM}", from), "{G}", further);
                    const Rows actual = fetched(sql);
                    // The forms agree in order too, ORDER BY's included.
                    if (first) EXPECT_EQ(actual, *first) << sql;
                    else first = actual;
                    Rows sorted = actual;
                    std::sort(sorted.begin(), sorted.end());
                    EXPECT_EQ(sorted, expected) << sql;
                }
        }
    }
}

TEST_F(LiveKeyJoins, ThreeTables) {
    std::vector<Tuple> left;
    for (const KeyDoc* d : scanned("ho", outers)) left.push_back({d});
    const std::vector<const KeyDoc*> right = scanned("hi", inners);
    struct Case {
        const char* sql;
        Kind first, second;
        On first_on, second_on;
    };
    const On k_equal = [](const Tuple& l, const KeyDoc* r) { return sql_equal(l[0]->k, r->k); };
    const On t_and_g = [](const Tuple& l, const KeyDoc* r) {
        return l[1] && sql_equal(l[1]->t, r->t) && sql_equal(l[0]->g, r->g);
    };
    const On by_id = [](const Tuple& l, const KeyDoc* r) { return l[1] && sql_equal(num(l[1]->id), num(r->id)); };
    const std::vector<Case> cases = {
        {"SELECT a._id, b._id, c._id FROM ho a JOIN hi b ON a.k = b.k JOIN hi c ON b.t = c.t AND a.g = c.g",
         Kind::inner, Kind::inner, k_equal, t_and_g},
        {"SELECT a._id, b._id, c._id FROM ho a LEFT JOIN hi b ON a.k = b.k LEFT JOIN hi c ON b.t = c.t AND a.g = c.g",
         Kind::left, Kind::left, k_equal, t_and_g},
        {"SELECT a._id, b._id, c._id FROM ho a FULL OUTER JOIN hi b ON a.k = b.k RIGHT JOIN hi c ON c._id = b._id",
         Kind::full, Kind::right, k_equal, by_id},
    };
    for (const Case& c : cases) {
        const std::vector<Tuple> first = join_rows(c.first, left, right, 1, c.first_on);
        expect_ordered(c.sql, ids_of(join_rows(c.second, first, right, 2, c.second_on)));
    }
}

} // namespace

namespace {

// A join whose inner operand is a large collection looked up by its key,
// one query per outer row, where the outer rows are few: outer values of
// every numeric type, texts, fractions, NULLs and missing fields, keys
// repeated and keys no inner document holds. The inner keys past the
// sample are of other types. Rows and their order must be those computed
// here, and those of the same condition hidden below an OR (no look-up).
// Fields: id the output number (the outer _id, the inner n), k the value
// joined on (the outer k, the inner _id), g the inner v (no key).
std::vector<KeyDoc> lookup_outers() {
    return {
        {1, num(5), {}, {}, {}, R"({"_id": 1, "k": 5})"},
        {2, num(6), {}, {}, {}, R"({"_id": 2, "k": {"$numberLong": "6"}})"},
        {3, num(7), {}, {}, {}, R"({"_id": 3, "k": 7.0})"},
        {4, null_value, {}, {}, {}, R"({"_id": 4, "k": null})"},
        {5, null_value, {}, {}, {}, R"({"_id": 5})"},
        {6, num(999999), {}, {}, {}, R"({"_id": 6, "k": 999999})"},
        {7, num(5), {}, {}, {}, R"({"_id": 7, "k": 5})"},
        {8, num(40), {}, {}, {}, R"({"_id": 8, "k": 40})"},
        // Values the key column holds no exact form of: the join reads the
        // inner rows whole from here on.
        {10, num(2.5), {}, {}, {}, R"({"_id": 10, "k": 2.5})"},
        {11, chars("8"), {}, {}, {}, R"({"_id": 11, "k": "8"})"},
        {12, num(5000000000.0L), {}, {}, {}, R"({"_id": 12, "k": {"$numberLong": "5000000000"}})"},
        {13, num(9), {}, {}, {}, R"({"_id": 13, "k": 9})"},
    };
}

// A hundred times the outer rows of these tests, the fewest inner rows
// against which they are looked up.
constexpr int lookup_inner_count = 1300;

std::vector<KeyDoc> lookup_inners() {
    std::vector<KeyDoc> out;
    for (int n = 1; n <= lookup_inner_count; ++n)
        out.push_back({n, num(n), {}, num(n % 50), {},
                       "{\"_id\": " + std::to_string(n) + ", \"n\": " + std::to_string(n) + ", \"v\": " +
                           std::to_string(n % 50) + "}"});
    out.push_back({20001, chars("7"), {}, num(7), {}, R"({"_id": "7", "n": 20001, "v": 7})"});
    out.push_back({20002, num(2.5), {}, num(2), {}, R"({"_id": 2.5, "n": 20002, "v": 2})"});
    out.push_back({20003, num(5000000000.0L), {}, num(3), {},
                   R"({"_id": {"$numberLong": "5000000000"}, "n": 20003, "v": 3})"});
    out.push_back({20004, chars("40"), {}, null_value, {}, R"({"_id": "40", "n": 20004})"});
    return out;
}

class LiveKeyLookups : public LiveKeyJoins {
protected:
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        std::vector<KeyDoc> twelve;
        for (int i = 1; i <= 12; ++i) {
            const int k = (i * 7919) % (2 * lookup_inner_count);
            twelve.push_back({i, num(k), {}, {}, {},
                               "{\"_id\": " + std::to_string(i) + ", \"k\": " + std::to_string(k) + "}"});
        }
        for (const auto& [collection, docs] :
             {std::pair{"ls", lookup_outers()}, std::pair{"lw", lookup_inners()}, std::pair{"lh", twelve}}) {
            std::vector<std::string> json;
            for (const KeyDoc& d : docs) json.push_back(d.json);
            ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, collection, json, 3));
        }
        connect_plain({"Preview = 3"});
    }

    // The documents in the order the driver reads the collection.
    std::vector<const KeyDoc*> read_order(const std::string& sql, const std::vector<KeyDoc>& docs) {
        std::map<std::string, const KeyDoc*> by_id;
        for (const KeyDoc& d : docs) by_id[std::to_string(d.id)] = &d;
        std::vector<const KeyDoc*> out;
        for (const std::string& id : run(sql)) out.push_back(by_id.at(id));
        return out;
    }
};

TEST_F(LiveKeyLookups, RowsAndTheirOrderEqualTheWholeRead) {
    const std::vector<KeyDoc> outer_docs = lookup_outers(), inner_docs = lookup_inners();
    struct OnCase {
        const char* on;
        std::function<bool(const KeyDoc& a, const KeyDoc& b)> holds;
    };
    const std::vector<OnCase> conditions = {
        {"b._id = a.k", [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.k, b.k); }},
        {"a.k = b._id AND b.v < 30",
         [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.k, b.k) && b.g.kind == Sql::Number && b.g.number < 30; }},
        {"b.v = a.k", [](const KeyDoc& a, const KeyDoc& b) { return sql_equal(a.k, b.g); }},
    };
    // The first eight outer rows alone are all looked up; the whole
    // collection turns to the whole read at its first fraction.
    // The inner side whole, and restricted by a WHERE of its own.
    for (const auto& [outer_sql, inner_sql] : {std::pair{"ls", "lw"}, std::pair{"(SELECT * FROM ls WHERE _id < 10)", "lw"},
                                               std::pair{"ls", "(SELECT * FROM lw WHERE v < 40)"}}) {
        const std::vector<const KeyDoc*> outer =
            read_order(std::string("SELECT x._id FROM ") + outer_sql + " x", outer_docs);
        const std::vector<const KeyDoc*> inner =
            read_order(std::string("SELECT x.n FROM ") + inner_sql + " x", inner_docs);
        std::vector<Tuple> left, inner_left;
        for (const KeyDoc* d : outer) left.push_back({d});
        for (const KeyDoc* d : inner) inner_left.push_back({d});
        for (const JoinCase& j : {JoinCase{Kind::inner, "INNER JOIN"}, JoinCase{Kind::left, "LEFT JOIN"},
                                  JoinCase{Kind::right, "RIGHT JOIN"}, JoinCase{Kind::full, "FULL OUTER JOIN"}}) {
            for (const OnCase& c : conditions) {
                // The outer side first, and (for RIGHT) the inner side
                // written first, the side a RIGHT join reads by key.
                const bool inner_first = j.kind == Kind::right;
                const Ordered expected =
                    inner_first ? ids_of(join_rows(j.kind, inner_left, outer, 1,
                                                   [&](const Tuple& l, const KeyDoc* r) { return c.holds(*r, *l[0]); }))
                                : ids_of(join_rows(j.kind, left, inner, 1,
                                                   [&](const Tuple& l, const KeyDoc* r) { return c.holds(*l[0], *r); }));
                const std::string head =
                    inner_first ? std::string("SELECT b.n, a._id FROM ") + inner_sql + " b " + j.sql_kind + " " +
                                      outer_sql + " a ON "
                                : std::string("SELECT a._id, b.n FROM ") + outer_sql + " a " + j.sql_kind + " " +
                                      inner_sql + " b ON ";
                expect_ordered(head + c.on, expected);
                expect_ordered(head + "(" + c.on + ") OR 1 = 0", expected);
            }
        }
    }
}

// Twelve outer rows over the large collection: a query per outer row, not
// a read of the whole collection; with the look-up defeated, one per side.
TEST_F(LiveKeyLookups, EachOuterRowIsOneQuery) {
    const std::filesystem::path log_path =
        std::filesystem::temp_directory_path() / (tv::testing::unique_name("lookuplog") + ".log");
    config.add_dsn("lookups", {"Server = " + server.address(), "Database = " + database, "Preview = 3",
                               "Logging = yes", "LogFile = " + log_path.string()});
    OdbcConnection logged;
    ASSERT_EQ(logged.connect("lookups"), SQL_SUCCESS) << describe(logged.diags());
    auto queries_logged = [&] {
        size_t n = 0;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            if (line.find("query: ") != std::string::npos) ++n;
        return n;
    };
    struct Case {
        const char* on;
        size_t least, most;
    };
    for (const Case& c : {Case{"b._id = a.k", 12, 14}, Case{"(b._id = a.k) OR 1 = 0", 2, 2}}) {
        const std::string sql = std::string("SELECT a._id, b.n FROM lh a LEFT JOIN lw b ON ") + c.on;
        const size_t before = queries_logged();
        const size_t rows = tv::testing::ordered_rows(logged.dbc, sql).size();
        const size_t queries = queries_logged() - before;
        EXPECT_EQ(rows, 12u) << sql;
        EXPECT_GE(queries, c.least) << sql;
        EXPECT_LE(queries, c.most) << sql;
    }
    SQLDisconnect(logged.dbc);
    std::filesystem::remove(log_path);
}

} // namespace
