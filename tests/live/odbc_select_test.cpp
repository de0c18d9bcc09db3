// SELECT end to end: unixODBC's driver manager, the driver, and the live
// test server holding a small fixture loaded here. Rows are compared as sets
// unless the query orders them; a failing case prints the SQL, the expected
// and the actual rows.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

using Rows = std::vector<std::string>; // each row's columns joined with '|'

// The rows of a query without ORDER BY come in the scan's order, which
// some cases rely on: the documents' order here.
void load(const std::string& uri, const std::string& database) {
    tv::testing::DocumentClient server(uri);
    if (!server) return;
    const std::vector<std::string> people = {
        R"({"_id": 1, "name": "ann", "age": 31, "city": {"name": "Leeds"}})",
        R"({"_id": 2, "name": "bob", "age": 45, "city": {"name": "York"}})",
        R"({"_id": 3, "name": "cy", "age": 19})",
        R"({"_id": 4, "name": "dee", "age": 45, "city": {"name": "Leeds"}})",
    };
    const std::vector<std::string> pets = {
        R"({"_id": 10, "owner": 1, "kind": "cat"})",
        R"({"_id": 11, "owner": 1, "kind": "dog"})",
        R"({"_id": 12, "owner": 4, "kind": "cat"})",
    };
    ASSERT_NO_FATAL_FAILURE(server.insert_json_in_order(database, "people", people, people.size()));
    server.insert_json_in_order(database, "pets", pets, pets.size());
}

// Every row's first column as text, read with SQLGetData to the end of the
// result; `after_first` runs once the first row is read.
Rows fetch_first_column(SQLHSTMT stmt, const std::function<void()>& after_first = nullptr) {
    Rows rows;
    char name[32];
    SQLLEN indicator = 0;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        if (!SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &indicator))) {
            ADD_FAILURE() << "SQLGetData failed after " << rows.size() << " rows";
            return rows;
        }
        rows.push_back(name);
        if (rows.size() == 1 && after_first) after_first();
    }
    EXPECT_EQ(rc, SQL_NO_DATA);
    return rows;
}

class LiveSelect : public tv::testing::LiveFixture {
protected:
    LiveSelect() : LiveFixture("sel") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        ASSERT_NO_FATAL_FAILURE(load(server.uri, database));
        connect_plain();
    }

    // Runs the query and reads every column of every row with SQLGetData.
    Rows run(const std::string& sql) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        Rows rows;
        SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) {
            rows.push_back("error: " + describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)));
        } else {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            while (SQL_SUCCEEDED(SQLFetch(stmt))) rows.push_back(tv::testing::current_row_text(stmt, columns));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }
};

TEST_F(LiveSelect, QueriesReturnTheRowsTheirConditionsSelect) {
    const struct {
        const char* sql;
        Rows expected;
    } cases[] = {
        {"SELECT name FROM people", {"ann", "bob", "cy", "dee"}},
        {"SELECT name FROM people WHERE age = 45", {"bob", "dee"}},
        {"SELECT name FROM people WHERE age <> 45", {"ann", "cy"}},
        {"SELECT name FROM people WHERE age < 31", {"cy"}},
        {"SELECT name FROM people WHERE age <= 31", {"ann", "cy"}},
        {"SELECT name FROM people WHERE age > 31", {"bob", "dee"}},
        {"SELECT name FROM people WHERE age >= 45 AND name <> 'bob'", {"dee"}},
        {"SELECT name FROM people WHERE age < 20 OR name = 'bob'", {"bob", "cy"}},
        {"SELECT name FROM people WHERE NOT (age = 45 OR name = 'cy')", {"ann"}},
        {"SELECT name FROM people WHERE age < 31.5", {"ann", "cy"}},
        {"SELECT name FROM people WHERE city_name = 'Leeds'", {"ann", "dee"}},
        {"SELECT name, city_name FROM people WHERE name = 'cy'", {"cy|NULL"}},
        {"SELECT p.name, q.kind FROM people p, pets q WHERE q.owner = p._id", {"ann|cat", "ann|dog", "dee|cat"}},
        {"SELECT p.name FROM people p, pets q WHERE q.owner = p._id AND q.kind = 'dog'", {"ann"}},
        {"SELECT age + 1, name FROM people WHERE name = 'ann'", {"32|ann"}},
    };
    for (const auto& c : cases) {
        Rows actual = run(c.sql);
        Rows expected = c.expected;
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
        std::string shown;
        for (const auto& r : actual) shown += "[" + r + "] ";
        EXPECT_EQ(actual, expected) << c.sql << "\n  actual: " << shown;
    }
}

TEST_F(LiveSelect, BoundColumnsAndAnUnknownTable) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, name FROM people WHERE _id = 2"), SQL_NTS), SQL_SUCCESS)
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    SQLINTEGER id = 0;
    char name[3] = "";
    SQLLEN id_ind = 0, name_ind = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &name_ind), SQL_SUCCESS);
    // "bob" does not fit three bytes with its terminator: cut, with 01004.
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(name, "bo");
    EXPECT_EQ(name_ind, 3);
    EXPECT_EQ(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt).at(0).sqlstate, "01004");
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);

    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, sql_text("SELECT a FROM no_such_collection"), SQL_NTS), SQL_ERROR);
    auto d = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].sqlstate, "42S02") << describe(d);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A table is found by its name (as written, in another case, or in a named
// database) with the rows its documents hold; a look-up that fails says
// why: no such collection, or the server's own refusal of the name (the
// v2 server refuses none: it lists no collection under it).
TEST_F(LiveSelect, ATableIsFoundByNameOrTheLookUpSaysWhyNot) {
    const std::string refused = server.v2 ? "error: 42S02" : "error: HY000";
    const struct {
        std::string sql;
        Rows expected;     // the rows, or one "error: " and the first record's state
        const char* words; // what the record's text names
    } cases[] = {
        {"SELECT COUNT(*) FROM people", {"4"}, nullptr},
        {"SELECT COUNT(*) FROM PEOPLE", {"4"}, nullptr},
        {"SELECT COUNT(*) + 0 FROM pets", {"3"}, nullptr},
        {"SELECT COUNT(*) FROM " + database + ".dbo.pets", {"3"}, nullptr},
        {"SELECT COUNT(*) FROM no_such_collection", {"error: 42S02"}, "no_such_collection"},
        {"SELECT COUNT(*) FROM \"bad/db\".dbo.people", {refused}, "bad/db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Rows actual = run(c.sql);
        if (!c.words) {
            EXPECT_EQ(actual, c.expected);
            continue;
        }
        ASSERT_EQ(actual.size(), 1u);
        EXPECT_EQ(actual[0].substr(0, c.expected[0].size()), c.expected[0]) << actual[0];
        EXPECT_NE(actual[0].find(c.words), std::string::npos) << actual[0];
    }
}

// The predicates, CASE and its kin, the scalar functions and CAST run,
// within one another and within subqueries; a statement prepared once and
// executed twice finds the condition the first execution rewrote.
TEST_F(LiveSelect, PredicatesFunctionsAndCastRun) {
    const struct {
        const char* sql;
        Rows rows;
    } cases[] = {
        {"SELECT name FROM people WHERE name IN ('bob')", {"bob"}},
        {"SELECT name FROM people WHERE age NOT IN (31, 45)", {"cy"}},
        {"SELECT name FROM people WHERE city_name IS NULL", {"cy"}},
        {"SELECT UCASE(CASE WHEN age > 30 THEN 'old' END) FROM people", {"NULL", "OLD", "OLD", "OLD"}},
        {"SELECT CAST(name AS VARCHAR(5)) FROM people WHERE {fn IFNULL(name, 'x')} IN ('bob')", {"bob"}},
        {"SELECT name FROM people WHERE EXISTS (SELECT * FROM pets WHERE UCASE(kind) = 'CAT' AND owner = people._id)",
         {"ann", "dee"}},
        {"SELECT COUNT(*), MAX(UCASE(name)) FROM people WHERE COALESCE(city_name, 'x') <> 'x'", {"3|DEE"}},
    };
    for (const auto& c : cases) {
        Rows rows = run(c.sql);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    const char* sql = "SELECT name FROM people WHERE name IN ('bob', 'dee') OR age = 19 OR name LIKE 'A%'";
    ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        Rows names;
        char name[32];
        SQLLEN indicator = 0;
        while (SQL_SUCCEEDED(SQLFetch(stmt)) && SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &indicator)))
            names.push_back(name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Rows{"ann", "bob", "cy", "dee"})) << "run " << run;
        SQLCloseCursor(stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A SELECT executed with a parameter array gives one result holding the
// rows of every set in turn (SQL_PAS_NO_BATCH), with each set's status.
TEST_F(LiveSelect, ParameterArraysDeliverTheRowsOfEverySet) {
    SQLUINTEGER pas = 0;
    ASSERT_EQ(SQLGetInfo(connection.dbc, SQL_PARAM_ARRAY_SELECTS, &pas, sizeof pas, nullptr), SQL_SUCCESS);
    EXPECT_EQ(pas, static_cast<SQLUINTEGER>(SQL_PAS_NO_BATCH));
    const SQLUSMALLINT P = SQL_PARAM_PROCEED, I = SQL_PARAM_IGNORE;
    const struct {
        const char* what;
        std::vector<std::string> ages;
        std::vector<SQLUSMALLINT> operations; // empty: no operation array
        SQLRETURN execute;
        Rows rows; // in the order of the sets; within a set as the scan gives them
        std::vector<SQLUSMALLINT> statuses;
    } cases[] = {
        {"three sets", {"45", "19", "99"}, {}, SQL_SUCCESS, {"bob", "dee", "cy"},
         {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}},
        {"the middle set ignored", {"45", "19", "31"}, {P, I, P}, SQL_SUCCESS, {"bob", "dee", "ann"},
         {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS}},
        {"the first set ignored", {"45", "19"}, {I, P}, SQL_SUCCESS, {"cy"}, {SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS}},
        {"every set ignored", {"45", "19"}, {I, I}, SQL_SUCCESS, {}, {SQL_PARAM_UNUSED, SQL_PARAM_UNUSED}},
        {"a set that is no number", {"19", "old", "31"}, {}, SQL_SUCCESS, {"cy", "ann"},
         {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}},
        {"the first set no number", {"old", "31"}, {}, SQL_SUCCESS_WITH_INFO, {"ann"},
         {SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SQLULEN size = c.ages.size();
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        std::vector<char> values(size * 8, '\0');
        std::vector<SQLLEN> lengths(size, SQL_NTS);
        for (size_t i = 0; i < size; ++i) std::snprintf(&values[i * 8], 8, "%s", c.ages[i].c_str());
        std::vector<SQLUSMALLINT> statuses(size, 99);
        std::vector<SQLUSMALLINT> operations = c.operations;
        SQLULEN processed = 99;
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
        if (!operations.empty()) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations.data(), 0), SQL_SUCCESS);
        }
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, values.data(), 8,
                                   lengths.data()),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLExecDirect(stmt, sql_text("SELECT name FROM people WHERE age = ?"), SQL_NTS), c.execute)
            << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        const Rows rows = fetch_first_column(stmt);
        // Rows of one set come in the scan's order, which the load saw is
        // the fixture's.
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(processed, size);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}


// The parameter sets of a query are those of its execution: a
// SQL_ATTR_PARAMSET_SIZE changed while its rows are fetched neither runs
// sets the execution never had nor drops those it had, whether the rows
// come straight from the scan (a plain projection) or through the
// evaluator (a computed column, a condition).
TEST_F(LiveSelect, ParameterSetsAreFixedWhenTheQueryExecutes) {
    const Rows everyone = {"ann", "bob", "cy", "dee"};
    const struct {
        const char* sql;
        Rows sets[3]; // the rows of the sets 45, 19 and 31, in the scan's order
    } queries[] = {
        {"SELECT name FROM people", {everyone, everyone, everyone}},
        {"SELECT name, age + 0 FROM people", {everyone, everyone, everyone}},
        {"SELECT name FROM people WHERE age = ?", {{"bob", "dee"}, {"cy"}, {"ann"}}},
        {"SELECT name, age + 0 FROM people WHERE age = ?", {{"bob", "dee"}, {"cy"}, {"ann"}}},
    };
    const struct {
        SQLULEN executed, changed_to; // changed after the first row
    } changes[] = {{1, 3}, {3, 1}};
    for (const auto& q : queries)
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(q.sql) + ", executed with " + std::to_string(c.executed) + " sets, changed to " +
                         std::to_string(c.changed_to));
            Rows expected;
            for (SQLULEN set = 0; set < c.executed; ++set)
                expected.insert(expected.end(), q.sets[set].begin(), q.sets[set].end());
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
            char values[3][8] = {"45", "19", "31"};
            SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
            SQLUSMALLINT statuses[3] = {99, 99, 99};
            SQLULEN processed = 99;
            auto set_size = [&](SQLULEN size) {
                return SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(size), 0);
            };
            ASSERT_EQ(set_size(c.executed), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
            if (std::string(q.sql).find('?') != std::string::npos) {
                ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, values, 8, lengths),
                          SQL_SUCCESS);
            }
            ASSERT_EQ(SQLExecDirect(stmt, sql_text(q.sql), SQL_NTS), SQL_SUCCESS)
                << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            const Rows rows = fetch_first_column(stmt, [&] { EXPECT_EQ(set_size(c.changed_to), SQL_SUCCESS); });
            EXPECT_EQ(rows, expected);
            EXPECT_EQ(processed, c.executed);
            // No status is written for a set the execution did not have.
            for (SQLULEN set = c.executed; set < 3; ++set) EXPECT_EQ(statuses[set], 99) << "set " << set;
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
}

} // namespace
