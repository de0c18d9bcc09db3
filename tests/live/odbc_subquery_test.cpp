// Set functions and subqueries end to end: unixODBC's driver manager, the
// driver, and the live test server holding two small collections whose
// later documents are unlike the ones the driver samples (a 64-bit salary,
// a double, a long name, NULL and missing fields). Every expected result is
// computed here from the documents with SQL's three-valued logic; rows are
// compared as sets, and numbers as numbers.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::rows_text;
using tv::testing::sql_text;

using Number = std::optional<long double>; // empty: NULL or missing
using Text = std::optional<std::string>;

// The typed fields repeat by hand what json holds: the server reads json, while the expected
// results are computed from the fields, so a change to one needs the same change to the other. A
// NULL and a missing field both become an empty optional: employee 5 stores dept as null, employee
// 6 has no name or salary at all.
struct Emp {
    int id;
    Text name;
    Number dept;
    Number salary;
    std::string json; // as stored
};

// Paired with its json in the same way as Emp. The tests tell departments apart by _id, which
// employees refer to through dept.
struct Dept {
    int id;
    Text name;
    Number budget;
    std::string json;
};

// The first three documents of each are what the driver samples (Preview
// 3): int32 numbers and short names.
const std::vector<Emp> emps = {
    {1, "ann", 1, 100, R"({"_id": 1, "name": "ann", "dept": 1, "salary": 100})"},
    {2, "bob", 1, 200, R"({"_id": 2, "name": "bob", "dept": 1, "salary": 200})"},
    {3, "cy", 2, 300, R"({"_id": 3, "name": "cy", "dept": 2, "salary": 300})"},
    {4, "a much longer name than the sample", 2, 250.5,
     R"({"_id": 4, "name": "a much longer name than the sample", "dept": 2, "salary": 250.5})"},
    {5, "eve", {}, 400, R"({"_id": 5, "name": "eve", "dept": null, "salary": 400})"},
    {6, {}, 3, {}, R"({"_id": 6, "dept": 3})"},
    {7, "gus", 2, {}, R"({"_id": 7, "name": "gus", "dept": {"$numberLong": "2"}, "salary": null})"},
    {8, "ann", 1, 5000000000.0L, R"({"_id": 8, "name": "ann", "dept": 1, "salary": {"$numberLong": "5000000000"}})"},
    {9, "ABC", 2, 300, R"({"_id": 9, "name": "ABC", "dept": 2, "salary": 300})"},
};

// The rows are chosen for their edges: department 3 has a NULL budget and one employee without a
// salary, and department 4 has no employee in emps, so correlated subqueries find nothing for it.
const std::vector<Dept> depts = {
    {1, "eng", 1000, R"({"_id": 1, "name": "eng", "budget": 1000})"},
    {2, "ops", 500, R"({"_id": 2, "name": "ops", "budget": 500})"},
    {3, "hr", {}, R"({"_id": 3, "name": "hr", "budget": null})"},
    {4, "idle", 10, R"({"_id": 4, "name": "idle", "budget": 10})"},
};

// ---------------------------------------------------------------------------
// SQL on the test's side

enum Truth { F, U, T };
// Lifts a two-valued C++ answer into Truth. It cannot give U, so it suits conditions such as
// EXISTS that are never UNKNOWN.
Truth truth(bool b) { return b ? T : F; }
// An empty operand on either side gives U before op is called, so op may take both values without
// checking. NULL compared with NULL is U as well, not T.
Truth compare(const Number& a, const Number& b, const std::function<bool(long double, long double)>& op) {
    return a && b ? truth(op(*a, *b)) : U;
}
// The comparison is exact. The stored numbers, 250.5 and 5000000000 among them, are held exactly
// by long double, so no tolerance is needed.
Truth eq(const Number& a, const Number& b) { return compare(a, b, std::equal_to<long double>()); }
Truth gt(const Number& a, const Number& b) { return compare(a, b, std::greater<long double>()); }
Truth lt(const Number& a, const Number& b) { return compare(a, b, std::less<long double>()); }

// x op ANY (values): the OR of the comparisons; x op ALL: their AND.
Truth any_of(const Number& x, const std::vector<Number>& values, Truth (*op)(const Number&, const Number&)) {
    // F is the answer over no values. A T settles the OR at once, while a U is only remembered,
    // since a later value can still match: 500 against {NULL, 500} with eq goes from U to T, but
    // 1000 against the same values stays U.
    Truth t = F;
    for (const Number& v : values) {
        const Truth c = op(x, v);
        if (c == T) return T;
        if (c == U) t = U;
    }
    return t;
}
// The mirror image of any_of: T over no values, F settles it, and U is kept in case an F still
// follows. With gt, 1000 against {300, NULL} is U, while 10 against the same values is F at the
// first one.
Truth all_of(const Number& x, const std::vector<Number>& values, Truth (*op)(const Number&, const Number&)) {
    Truth t = T;
    for (const Number& v : values) {
        const Truth c = op(x, v);
        if (c == F) return F;
        if (c == U) t = U;
    }
    return t;
}
// U stays U. That is why a row whose condition is UNKNOWN is missing from both a query and the
// same query under NOT.
Truth negate(Truth t) { return t == T ? F : t == F ? T : U; }

// Keeps NULL salaries as empty entries instead of skipping them, because any_of and all_of need
// them to arrive at U. Department 2 gives {300, 250.5, NULL, 300}.
std::vector<Number> salaries(const std::function<bool(const Emp&)>& where) {
    std::vector<Number> out;
    for (const Emp& e : emps)
        if (where(e)) out.push_back(e.salary);
    return out;
}

// Expected rows are compared with fetched rows as text, so a number has to be spelled exactly as
// the fixture spells a fetched one. Building a cell in another way would make equal numbers
// differ.
std::string number_text(long double n) { return tv::testing::number_cell(n); }
std::string cell(const Number& n) { return n ? number_text(*n) : "NULL"; }
std::string cell(const Text& t) { return t ? *t : "NULL"; }

using Rows = tv::testing::ResultRows; // each row's cells joined with '|'

// The ids of the rows a condition holds for.
template <class Row>
Rows ids_where(const std::vector<Row>& rows, const std::function<Truth(const Row&)>& condition) {
    // Callers name Row explicitly, as in ids_where<Emp>, because a lambda gives the compiler
    // nothing to deduce the std::function parameter from.
    Rows out;
    // Only T keeps a row; F and U both drop it, as WHERE does. A test that must tell F from U
    // therefore has to ask for the negated condition too.
    for (const Row& r : rows)
        if (condition(r) == T) out.insert(number_text(r.id));
    return out;
}

// Gives each test both collections, loaded in a fixed order, and a connection that has sampled
// only their beginning. Tests then run SQL through expect_rows, which compares the driver's rows
// with a set computed from emps and depts by the helpers above.
class LiveSetsAndSubqueries : public tv::testing::LiveFixture {
protected:
    LiveSetsAndSubqueries() : LiveFixture("subq") {}
    void SetUp() override {
        LiveFixture::SetUp();
        // The lines below use the server, the documents client and the database name, so nothing
        // more is set up when the base fixture is not ready.
        if (!ready()) return;
        uri = server.uri;
        std::vector<std::string> emp, dept;
        for (const Emp& e : emps) emp.push_back(e.json);
        for (const Dept& d : depts) dept.push_back(d.json);
        // The order of insertion matters, since the driver samples the first documents. A fatal
        // failure inside the helper returns only from the helper, so the macro is needed to stop
        // SetUp here as well.
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "emp", emp, 3));
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "dept", dept, 3));
        // With three documents sampled, 250.5, 5000000000 and the long name arrive as surprises to
        // the column types the driver settled on. A larger Preview would take them into the
        // sample, and the tests would no longer cover values beyond it.
        connect_plain({"Preview = 3"});
    }

    Rows fetch_all(SQLHSTMT stmt, SQLRETURN rc) { return tv::testing::result_rows(stmt, rc); }
    // A statement that fails comes back as a row as well, one starting with "error: " and the
    // SQLSTATE. An unexpected error therefore shows up in expect_rows as a difference, and tests
    // of refusals look for that row.
    Rows run(const std::string& sql) { return tv::testing::query_rows(connection.dbc, sql); }

    // Uses EXPECT, so one wrong query does not keep the following ones in a loop from running. Row
    // order plays no part here; tests that care about order read ordered_rows instead.
    void expect_rows(const std::string& sql, const Rows& expected) {
        const Rows actual = run(sql);
        EXPECT_EQ(actual, expected) << sql << "\n  expected:" << rows_text(expected) << "\n  actual:" << rows_text(actual);
    }

    // Kept for the test that opens a second client of its own to add a document between two
    // executions.
    std::string uri;
};

// ---------------------------------------------------------------------------
// Set functions over the whole input as one group

TEST_F(LiveSetsAndSubqueries, SetFunctionsOverNonEmptyAndEmptyInput) {
    // The same condition twice: where is appended to the SQL text as it stands, with its leading
    // space, and holds is its C++ counterpart. holds must be true only where the SQL condition is
    // TRUE, so it tests for a value before comparing.
    struct Case {
        const char* where; // of emp
        std::function<bool(const Emp&)> holds;
    };
    // The condition on 1000000000000 matches nobody and so covers empty input: one row is still
    // expected, with four counts of 0 and six NULLs. LIKE 'a%' is expected to ignore case, which
    // takes in "ABC" beside the two "ann" and the long name.
    const std::vector<Case> cases = {
        {"", [](const Emp&) { return true; }},
        {" WHERE salary > 1000000000000", [](const Emp& e) { return e.salary && *e.salary > 1e12; }},
        {" WHERE dept = 2", [](const Emp& e) { return e.dept && *e.dept == 2; }},
        {" WHERE name LIKE 'a%'", [](const Emp& e) { return e.name && ((*e.name)[0] == 'a' || (*e.name)[0] == 'A'); }},
        {" WHERE dept IS NULL", [](const Emp& e) { return !e.dept; }},
    };
    for (const Case& c : cases) {
        long double count_all = 0, count = 0, sum = 0;
        std::set<long double> distinct_depts;
        std::set<std::string> distinct_names;
        Number low, high;
        Text first_name, last_name;
        for (const Emp& e : emps) {
            if (!c.holds(e)) continue;
            ++count_all;
            if (e.dept) distinct_depts.insert(*e.dept);
            if (e.name) {
                distinct_names.insert(*e.name);
                // std::string compares by bytes, so capitals come before small letters: over all
                // employees MIN(name) is expected to be "ABC" and MAX(name) "gus".
                if (!first_name || *e.name < *first_name) first_name = e.name;
                if (!last_name || *e.name > *last_name) last_name = e.name;
            }
            // Must come after the row, dept and name have been counted: an employee without a
            // salary still counts for COUNT(*) and the DISTINCT counts, and only the salary
            // functions pass it over. Over all employees COUNT(*) is 9 but COUNT(salary) is 7.
            if (!e.salary) continue;
            ++count;
            sum += *e.salary;
            if (!low || *e.salary < *low) low = e.salary;
            if (!high || *e.salary > *high) high = e.salary;
        }
        // Without any salary SUM and AVG are NULL, not 0, and the test on count also avoids
        // dividing by zero. For dept = 2 there are four rows but three salaries, 300, 250.5 and
        // 300, so the sum is 850.5 and the average 283.5.
        const std::string total = count ? number_text(sum) : "NULL";
        const std::string average = count ? number_text(sum / count) : "NULL";
        const std::string expected = number_text(count_all) + "|" + number_text(count) + "|" +
                                     number_text(static_cast<long double>(distinct_depts.size())) + "|" +
                                     number_text(static_cast<long double>(distinct_names.size())) + "|" + total + "|" +
                                     average + "|" + cell(low) + "|" + cell(high) + "|" +
                                     cell(first_name) + "|" + cell(last_name);
        expect_rows(std::string("SELECT COUNT(*), COUNT(salary), COUNT(DISTINCT dept), COUNT(DISTINCT name), "
                                "SUM(salary), AVG(salary), MIN(salary), MAX(salary), MIN(name), MAX(name) FROM emp") +
                        c.where,
                    {expected});
    }
}

TEST_F(LiveSetsAndSubqueries, SetFunctionsInExpressions) {
    long double sum = 0, count = 0;
    for (const Emp& e : emps)
        if (e.salary) sum += *e.salary, ++count;
    // COUNT(*) + 1 is 10, counting all nine employees, while the quotient divides by the seven
    // salaries that are not NULL. The two counts in one row show that each set function keeps its
    // own idea of what to count.
    expect_rows("SELECT COUNT(*) + 1, SUM(salary) / COUNT(salary) FROM emp",
                {number_text(static_cast<long double>(emps.size()) + 1) + "|" + number_text(sum / count)});
    // Department 1 has the names ann, bob and ann and a least salary of 100, hence "bob!" and 200.
    expect_rows("SELECT MAX(name) || '!', MIN(salary) * 2 FROM emp WHERE dept = 1", {"bob!|" + number_text(200)});
}

// Per group: NULLs are no values of the set, DISTINCT counts each value
// once, HAVING judges each group, and no input makes no group.
TEST_F(LiveSetsAndSubqueries, SetFunctionsPerGroup) {
    // Running totals of one group. low and high stay empty until a salary is seen, so a group
    // whose salaries are all NULL prints NULL for them without a special case.
    struct Group {
        long double rows = 0, count = 0, sum = 0;
        std::set<std::string> names;
        Number low, high;
    };
    std::map<std::string, Group> groups;
    for (const Emp& e : emps) {
        // The key is the printed cell, so employees whose dept is NULL fall together into one
        // group, as GROUP BY puts them. The four groups are departments 1, 2 and 3 and NULL, with
        // 3, 4, 1 and 1 rows.
        Group& g = groups[cell(e.dept)];
        ++g.rows;
        if (e.name) g.names.insert(*e.name);
        if (!e.salary) continue;
        ++g.count;
        g.sum += *e.salary;
        if (!g.low || *e.salary < *g.low) g.low = e.salary;
        if (!g.high || *e.salary > *g.high) g.high = e.salary;
    }
    Rows all, having;
    for (const auto& [dept, g] : groups) {
        const std::string row = dept + "|" + number_text(g.rows) + "|" + number_text(g.count) + "|" +
                                number_text(static_cast<long double>(g.names.size())) + "|" +
                                (g.count ? number_text(g.sum) : "NULL") + "|" +
                                (g.count ? number_text(g.sum / g.count) : "NULL") + "|" + cell(g.low) + "|" + cell(g.high);
        all.insert(row);
        // Departments 1 and 2 have three salaries each and stay. Department 3 has none and the
        // NULL group one, so HAVING drops both, although each has a row.
        if (g.count >= 2) having.insert(row);
    }
    const std::string select = "SELECT dept, COUNT(*), COUNT(salary), COUNT(DISTINCT name), SUM(salary), AVG(salary), "
                               "MIN(salary), MAX(salary) FROM emp";
    expect_rows(select + " GROUP BY dept", all);
    expect_rows(select + " GROUP BY dept HAVING COUNT(salary) >= 2", having);
    // The same condition that gives an ungrouped query one row of zeros and NULLs must give no row
    // at all once there is a GROUP BY.
    expect_rows(select + " WHERE salary > 1000000000000 GROUP BY dept", {});
    // A grouped subquery.
    std::vector<Number> busy;
    // Turns the text key back into a number. The NULL group has to be left out first, since
    // strtold would read its key as 0. Departments 1 and 2, with 3 and 4 employees, remain.
    for (const auto& [dept, g] : groups)
        if (dept != "NULL" && g.rows > 2) busy.push_back(std::strtold(dept.c_str(), nullptr));
    expect_rows("SELECT _id FROM dept WHERE _id IN (SELECT dept FROM emp GROUP BY dept HAVING COUNT(*) > 2)",
                ids_where<Dept>(depts, [&](const Dept& d) { return any_of(static_cast<long double>(d.id), busy, eq); }));
}

// A grouped query reads only its grouping columns outside its set
// functions; a select item's alias equal to a column's name leaves WHERE
// and GROUP BY reading the column, and ORDER BY the result column.
TEST_F(LiveSetsAndSubqueries, GroupingColumnsAndAliasesNamedAsColumns) {
    for (const char* sql : {"SELECT name, COUNT(*) FROM emp", "SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY name",
                            "SELECT dept FROM emp GROUP BY dept HAVING MAX(salary) > 1 AND name > 'a'"}) {
        const Rows rows = run(sql);
        // The error must be the only row, so a query that runs and returns data fails here. The
        // assertion also guards the begin() that follows.
        ASSERT_EQ(rows.size(), 1u) << sql << rows_text(rows);
        // rfind with position 0 can match only at the start, which makes this a test of the
        // prefix; the rest of the message is left open.
        EXPECT_EQ(rows.begin()->rfind("error: 42000", 0), 0u) << sql << rows_text(rows);
    }

    Rows over_250, per_dept;
    std::map<std::string, long double> counts;
    for (const Emp& e : emps) {
        if (gt(e.salary, 250) == T) over_250.insert(cell(e.salary));
        ++counts[cell(e.dept)];
    }
    for (const auto& [dept, n] : counts) per_dept.insert(dept + "|" + number_text(n));
    // Adding 0 changes no salary and leaves NULL as NULL, so the bare column and the expression
    // must select the same rows. Both also have to read the column salary and not the alias of the
    // same name.
    for (const char* where : {"salary > 250", "salary + 0 > 250"})
        expect_rows(std::string("SELECT salary AS salary FROM emp WHERE ") + where, over_250);
    expect_rows("SELECT dept AS dept, COUNT(*) FROM emp GROUP BY dept", per_dept);

    // ORDER BY _id is the item named _id (the salary); NULL sorts first.
    std::vector<const Emp*> by_salary;
    for (const Emp& e : emps) by_salary.push_back(&e);
    // Being stable, the sort leaves equal salaries in the order of emps, which is ascending id.
    // That is the query's second key, since its item named salary is the id. The result is 6, 7,
    // 1, 2, 4, 3, 9, 5, 8.
    std::stable_sort(by_salary.begin(), by_salary.end(), [](const Emp* a, const Emp* b) {
        // An empty salary goes before a present one. Two empty ones compare as equal through the
        // next line, which the sort needs for a consistent order.
        if (a->salary.has_value() != b->salary.has_value()) return !a->salary.has_value();
        return a->salary && *a->salary < *b->salary;
    });
    std::vector<std::string> expected, dept_two;
    for (const Emp* e : by_salary) expected.push_back(std::to_string(e->id));
    // Walking backwards gives descending ids, here 9, 7, 4, 3, because ORDER BY dept DESC sorts
    // the result column, which holds _id. Had WHERE read the alias as well, employee 2 alone would
    // be found.
    for (auto e = emps.rbegin(); e != emps.rend(); ++e)
        if (eq(e->dept, 2) == T) dept_two.push_back(std::to_string(e->id));
    // Goes through ordered_rows because the Rows that run returns say nothing about order.
    auto first_cells = [&](const std::string& sql) {
        std::vector<std::string> out;
        for (const auto& row : tv::testing::ordered_rows(connection.dbc, sql)) out.push_back(row.at(0));
        return out;
    };
    EXPECT_EQ(first_cells("SELECT _id AS salary, salary AS _id FROM emp ORDER BY _id, salary"), expected);
    EXPECT_EQ(first_cells("SELECT _id AS dept FROM emp WHERE dept = 2 ORDER BY dept DESC"), dept_two);
    EXPECT_EQ(first_cells("SELECT _id AS dept FROM emp WHERE dept + 0 = 2 ORDER BY dept DESC"), dept_two);
}

// The sets of a parameter array would run into one group: refused.
TEST_F(LiveSetsAndSubqueries, SetFunctionsOverAParameterArrayAreRefused) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    // SQLBindParameter takes the address, not the values, so the array has to stay alive and in
    // place until the statement has been executed.
    SQLINTEGER depts_asked[2] = {1, 2};
    // The attribute is an integer that travels in the pointer argument; the 2 is the number of
    // parameter sets, not an address.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, depts_asked, 0, nullptr)));
    EXPECT_EQ(SQLExecDirect(stmt, sql_text("SELECT COUNT(*) FROM emp WHERE dept = ?"), SQL_NTS), SQL_ERROR);
    const auto d = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].sqlstate, "HY000") << describe(d);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A parameter array delivers each set's rows in turn; a subquery or a join
// operand that takes a parameter reads the set being run, not every set.
TEST_F(LiveSetsAndSubqueries, SubqueriesAndJoinOperandsReadTheCurrentParameterSet) {
    // Department 4 contributes no rows in the middle of the run, and 2 comes back at the end after
    // other values. A subquery that kept the rows of an earlier set, or stopped at an empty one,
    // would give a different result.
    const std::vector<SQLINTEGER> asked = {2, 1, 4, 2};
    Rows expected;
    for (const SQLINTEGER d : asked)
        for (const Emp& e : emps)
            if (e.dept && *e.dept == d) expected.insert(number_text(e.id));
    // The marker moves through both sides of a join, the ON and WHERE clauses and subqueries, yet
    // each text asks for the employees of the given department. One expected set serves them all
    // because departments 1, 2 and 3 exist, so the joins lose only the employee whose dept is
    // NULL.
    for (const char* sql : {
             "SELECT e._id FROM emp e JOIN (SELECT _id FROM dept WHERE _id = ?) d ON e.dept = d._id",
             "SELECT e._id FROM emp e JOIN (SELECT _id FROM dept WHERE _id + 0 = ?) d ON e.dept = d._id",
             "SELECT e._id FROM (SELECT _id, dept FROM emp WHERE dept = ?) e JOIN dept d ON e.dept = d._id",
             "SELECT e._id FROM emp e LEFT JOIN dept d ON e.dept = d._id WHERE d._id = ?",
             "SELECT e._id FROM emp e JOIN dept d ON e.dept = d._id AND d._id = ?",
             "SELECT _id FROM emp WHERE dept IN (SELECT _id FROM dept WHERE _id = ?)",
             "SELECT _id FROM emp WHERE dept = (SELECT _id FROM dept WHERE _id = ?)",
             "SELECT _id FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE d._id = e.dept AND d._id = ?)",
         }) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        std::vector<SQLINTEGER> values = asked;
        // Starts with a number that is not SQL_PARAM_SUCCESS, so an entry the driver never writes
        // fails the check below.
        std::vector<SQLUSMALLINT> statuses(asked.size(), 99);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(asked.size()), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values.data(), 0, nullptr)));
        // The rows of all sets are fetched before the statuses are looked at, since a driver may
        // run a later set only when its result is asked for. values and statuses must outlive this
        // call for the same reason.
        const Rows actual = fetch_all(stmt, SQLExecDirect(stmt, sql_text(sql), SQL_NTS));
        EXPECT_EQ(actual, expected) << sql << "\n  expected:" << rows_text(expected) << "\n  actual:" << rows_text(actual);
        for (const SQLUSMALLINT status : statuses) EXPECT_EQ(status, SQL_PARAM_SUCCESS) << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

// An error while a set function adds a row, or while a subquery runs, is
// the statement's: reported, never a row passed over.
TEST_F(LiveSetsAndSubqueries, ErrorsOfArgumentsAndSubqueriesAreReported) {
    // Employee 1 earns exactly 100, so salary - 100 is 0 and the division fails with 22012. Each
    // text makes its query read that employee, through a set function, EXISTS, IN, ALL or a scalar
    // subquery; a NULL salary would only give NULL.
    for (const char* sql : {
             "SELECT SUM(100 / (salary - 100)) FROM emp",
             "SELECT _id FROM dept WHERE EXISTS (SELECT * FROM emp WHERE 100 / (salary - 100) > 0)",
             "SELECT _id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept = d._id AND 100 / (salary - 100) > 0)",
             "SELECT _id FROM dept WHERE budget IN (SELECT 100 / (salary - 100) FROM emp)",
             "SELECT _id FROM dept WHERE budget > ALL (SELECT 100 / (salary - 100) FROM emp)",
             "SELECT _id FROM dept WHERE budget = (SELECT MAX(100 / (salary - 100)) FROM emp)",
         }) {
        const Rows rows = run(sql);
        ASSERT_FALSE(rows.empty()) << sql;
        // Rows delivered before the error may be in the set too. They begin with the digits of an
        // id, which sort before "error", so the error row is looked for at the end.
        EXPECT_EQ(rows.rbegin()->rfind("error: 22012", 0), 0u) << sql << rows_text(rows);
    }
}

// ---------------------------------------------------------------------------
// Subqueries

TEST_F(LiveSetsAndSubqueries, InAndNotInSubqueries) {
    auto dept_ids = [](const std::function<bool(const Dept&)>& where) {
        std::vector<Number> out;
        for (const Dept& d : depts)
            if (where(d)) out.push_back(static_cast<long double>(d.id));
        return out;
    };
    // Departments 1 and 2; the NULL budget of department 3 is not >= 500.
    const std::vector<Number> rich = dept_ids([](const Dept& d) { return d.budget && *d.budget >= 500; });
    const std::vector<Number> none = dept_ids([](const Dept&) { return false; });
    expect_rows("SELECT _id FROM emp WHERE dept IN (SELECT _id FROM dept WHERE budget >= 500)",
                ids_where<Emp>(emps, [&](const Emp& e) { return any_of(e.dept, rich, eq); }));
    // Only employee 6, in department 3, is left. Employee 5 has a NULL dept, which is UNKNOWN
    // against {1, 2}, and so is missing from this result and from the IN result above.
    expect_rows("SELECT _id FROM emp WHERE dept NOT IN (SELECT _id FROM dept WHERE budget >= 500)",
                ids_where<Emp>(emps, [&](const Emp& e) { return negate(any_of(e.dept, rich, eq)); }));
    // Over no rows IN is FALSE and NOT IN TRUE, for a NULL on the left too.
    expect_rows("SELECT _id FROM emp WHERE dept IN (SELECT _id FROM dept WHERE budget > 100000)",
                ids_where<Emp>(emps, [&](const Emp& e) { return any_of(e.dept, none, eq); }));
    // All nine employees are expected, employee 5 included: with no rows to compare there is no
    // comparison to turn UNKNOWN.
    expect_rows("SELECT _id FROM emp WHERE dept NOT IN (SELECT _id FROM dept WHERE budget > 100000)",
                ids_where<Emp>(emps, [&](const Emp& e) { return negate(any_of(e.dept, none, eq)); }));
    // A NULL among the subquery's rows makes NOT IN UNKNOWN unless a row matches.
    const std::vector<Number> all_salaries = salaries([](const Emp&) { return true; });
    // No budget equals a salary, but two salaries are NULL, so each department ends as UNKNOWN and
    // the expected result is empty. Treating those NULLs as plain mismatches would return
    // departments 1, 2 and 4.
    expect_rows("SELECT _id FROM dept WHERE budget NOT IN (SELECT salary FROM emp)",
                ids_where<Dept>(depts, [&](const Dept& d) { return negate(any_of(d.budget, all_salaries, eq)); }));
    expect_rows("SELECT _id FROM dept WHERE budget IN (SELECT salary * 2 FROM emp)",
                ids_where<Dept>(depts, [&](const Dept& d) {
                    // Doubling keeps NULL as NULL. The nearest miss is 250.5, which becomes 501
                    // beside a budget of 500, so a driver that rounded the salary down to an
                    // integer first would wrongly find department 2.
                    std::vector<Number> doubled;
                    for (const Number& s : all_salaries) doubled.push_back(s ? Number(*s * 2) : s);
                    return any_of(d.budget, doubled, eq);
                }));
}

TEST_F(LiveSetsAndSubqueries, ExistsPlainAndCorrelated) {
    // Counts a match only on T, so the employee with a NULL dept belongs to no department. It
    // holds for departments 1, 2 and 3 and not for 4.
    auto has_emp = [](const Dept& d) {
        for (const Emp& e : emps)
            if (eq(e.dept, static_cast<long double>(d.id)) == T) return true;
        return false;
    };
    // The subquery does not depend on the outer row, so its one answer goes for all departments,
    // the one with a NULL budget included. The salary of 5000000000 lies between the limits of
    // this query and the next, and both conditions are TRUE.
    expect_rows("SELECT _id FROM dept WHERE EXISTS (SELECT * FROM emp WHERE salary > 1000)",
                ids_where<Dept>(depts, [](const Dept&) { return T; }));
    expect_rows("SELECT _id FROM dept WHERE NOT EXISTS (SELECT * FROM emp WHERE salary > 10000000000)",
                ids_where<Dept>(depts, [](const Dept&) { return T; }));
    expect_rows("SELECT _id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept = d._id)",
                ids_where<Dept>(depts, [&](const Dept& d) { return truth(has_emp(d)); }));
    expect_rows("SELECT _id FROM dept d WHERE NOT EXISTS (SELECT _id FROM emp e WHERE e.dept = d._id)",
                ids_where<Dept>(depts, [&](const Dept& d) { return truth(!has_emp(d)); }));
    // Nested: depts with an employee who earns more than someone of dept 1.
    expect_rows("SELECT _id FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept = d._id AND "
                "e.salary > ANY (SELECT salary FROM emp f WHERE f.dept = 1))",
                ids_where<Dept>(depts, [](const Dept& d) {
                    // The salaries of department 1 are 100, 200 and 5000000000. Departments 1 and
                    // 2 have someone above 100. The only employee of department 3 has a NULL
                    // salary, which gives U, and EXISTS turns that into plain F.
                    const std::vector<Number> first = salaries([](const Emp& f) { return eq(f.dept, 1) == T; });
                    for (const Emp& e : emps)
                        if (eq(e.dept, static_cast<long double>(d.id)) == T && any_of(e.salary, first, gt) == T)
                            return T;
                    return F;
                }));
}

TEST_F(LiveSetsAndSubqueries, ScalarSubqueries) {
    Number top;
    for (const Emp& e : emps)
        if (e.salary && (!top || *e.salary > *top)) top = e.salary;
    expect_rows("SELECT _id FROM emp WHERE salary = (SELECT MAX(salary) FROM emp)",
                ids_where<Emp>(emps, [&](const Emp& e) { return eq(e.salary, top); }));
    // Correlated, with a set function: a dept without employees compares
    // with NULL.
    expect_rows("SELECT _id FROM dept d WHERE budget > (SELECT MIN(salary) FROM emp e WHERE e.dept = d._id)",
                ids_where<Dept>(depts, [](const Dept& d) {
                    // low stays empty when a department has no salary, so gt gives U. Department 1
                    // passes with 1000 over 100 and department 2 with 500 over 250.5; MIN skips
                    // the NULL salary of employee 7.
                    const std::vector<Number> own =
                        salaries([&](const Emp& e) { return eq(e.dept, static_cast<long double>(d.id)) == T; });
                    Number low;
                    for (const Number& s : own)
                        if (s && (!low || *s < *low)) low = s;
                    return gt(d.budget, low);
                }));
    // No row is NULL: the comparison is UNKNOWN, and so is its negation.
    expect_rows("SELECT _id FROM dept WHERE budget = (SELECT budget FROM dept WHERE _id = 99)", {});
    expect_rows("SELECT _id FROM dept WHERE NOT (budget = (SELECT budget FROM dept WHERE _id = 99))", {});
    // The subquery returns four budgets where one value is allowed. The statement must fail as a
    // whole: a single row carrying the message, with no department slipped in before it.
    const Rows two = run("SELECT _id FROM dept WHERE budget = (SELECT budget FROM dept)");
    ASSERT_EQ(two.size(), 1u);
    EXPECT_NE(two.begin()->find("Sub query has more than one row"), std::string::npos) << *two.begin();
}

TEST_F(LiveSetsAndSubqueries, QuantifiedComparisons) {
    const std::vector<Number> second = salaries([](const Emp& e) { return eq(e.dept, 2) == T; });
    const std::vector<Number> none;
    const std::vector<Number> all = salaries([](const Emp&) { return true; });
    // holds returns a Truth, not a bool, so that NOT and the NULL cases can be worked out before
    // ids_where reduces the answer to T or nothing.
    struct Case {
        const char* sql;
        std::function<Truth(const Dept&)> holds;
    };
    // The NULL salary of employee 7 decides the first case: 1000 beats 300 and 250.5, but against
    // NULL it is U, so no department is returned. The ANY and SOME cases need just one match and
    // return department 4, whose budget of 10 is below 300.
    const std::vector<Case> cases = {
        {"budget > ALL (SELECT salary FROM emp WHERE dept = 2)", [&](const Dept& d) { return all_of(d.budget, second, gt); }},
        {"budget < ANY (SELECT salary FROM emp WHERE dept = 2)", [&](const Dept& d) { return any_of(d.budget, second, lt); }},
        {"budget < SOME (SELECT salary FROM emp WHERE dept = 2)", [&](const Dept& d) { return any_of(d.budget, second, lt); }},
        // Over no rows ALL is TRUE (a NULL budget too) and ANY FALSE.
        {"budget > ALL (SELECT salary FROM emp WHERE dept = 99)", [&](const Dept& d) { return all_of(d.budget, none, gt); }},
        {"budget > ANY (SELECT salary FROM emp WHERE dept = 99)", [&](const Dept& d) { return any_of(d.budget, none, gt); }},
        // A NULL row keeps ALL from TRUE.
        {"budget > ALL (SELECT salary FROM emp WHERE salary < 1000 OR salary IS NULL)",
         [&](const Dept& d) {
             // Both 1000 and 500 exceed the salaries that are present here, the highest being 400,
             // so only the NULL rows keep departments 1 and 2 out of the result.
             return all_of(d.budget, salaries([](const Emp& e) { return !e.salary || *e.salary < 1000; }), gt);
         }},
        {"NOT (budget < ALL (SELECT salary FROM emp))", [&](const Dept& d) { return negate(all_of(d.budget, all, lt)); }},
    };
    for (const Case& c : cases)
        expect_rows(std::string("SELECT _id FROM dept WHERE ") + c.sql, ids_where<Dept>(depts, c.holds));
}

// A prepared statement executed again reads its subqueries again: nothing
// read, converted or compared in one execution serves the next.
TEST_F(LiveSetsAndSubqueries, APreparedStatementReadsItsSubqueriesAgain) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    const std::string sql = "SELECT _id FROM emp WHERE dept IN (SELECT _id FROM dept WHERE budget >= ?) AND "
                            "salary < (SELECT MAX(salary) FROM emp WHERE dept = ?)";
    ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS);
    // Bound once by address and never bound again: the assignments in the loop are what the next
    // SQLExecute reads, so both variables must outlive the executions.
    SQLINTEGER budget = 0, dept = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &budget, 0, nullptr)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &dept, 0, nullptr)));
    // One value changes at a time in the later steps, and the last pair repeats the first. The
    // expected employees are 1, 2, 4, then 1, 2, then 1, 2, 3, 4, 9, then 1, 2, 4 again, so
    // anything carried over from the previous execution shows.
    for (const auto& [b, d] : std::vector<std::pair<int, int>>{{500, 2}, {1000, 1}, {500, 1}, {500, 2}}) {
        budget = b;
        dept = d;
        Number top;
        for (const Emp& e : emps)
            if (eq(e.dept, d) == T && e.salary && (!top || *e.salary > *top)) top = e.salary;
        std::vector<Number> chosen;
        for (const Dept& x : depts)
            if (x.budget && *x.budget >= b) chosen.push_back(static_cast<long double>(x.id));
        const Rows expected =
            ids_where<Emp>(emps, [&](const Emp& e) { return T == any_of(e.dept, chosen, eq) ? lt(e.salary, top) : F; });
        const Rows actual = fetch_all(stmt, SQLExecute(stmt));
        EXPECT_EQ(actual, expected) << "budget " << b << ", dept " << d << "\n  expected:" << rows_text(expected)
                                    << "\n  actual:" << rows_text(actual);
    }
    // The documents change between executions: an EXISTS read once is read again.
    const std::string exists = "SELECT _id FROM dept WHERE EXISTS (SELECT * FROM emp WHERE salary > 10000000000)";
    ASSERT_EQ(SQLPrepare(stmt, sql_text(exists), SQL_NTS), SQL_SUCCESS);
    // The highest salary is 5000000000, below the limit, so the first execution finds nothing.
    // This empty answer is the one that must not be remembered.
    EXPECT_EQ(fetch_all(stmt, SQLExecute(stmt)), Rows{});
    {
        // Writes through a client of its own, behind the driver's back, and the block destroys it
        // before the statement runs again. The new salary of 20000000000 is above the limit, so
        // EXISTS turns TRUE for all departments without a new SQLPrepare.
        tv::testing::DocumentClient server(uri);
        server.insert_json(database, "emp", R"({"_id": 10, "name": "zed", "dept": 4, "salary": {"$numberLong": "20000000000"}})");
    }
    EXPECT_EQ(fetch_all(stmt, SQLExecute(stmt)), ids_where<Dept>(depts, [](const Dept&) { return T; }));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

} // namespace

// A correlated subquery reads a column of a join operand or of a derived
// table around it from that operand's current row, as the comma form reads
// a table's.
TEST_F(LiveSetsAndSubqueries, CorrelatedSubqueriesReadJoinOperandsAndDerivedTables) {
    // Points into depts, which is constant and never reallocates. It gives null for a NULL dept,
    // and callers must test for that before reading the department.
    auto dept_of = [](const Emp& e) -> const Dept* {
        for (const Dept& d : depts)
            if (e.dept && *e.dept == d.id) return &d;
        return nullptr;
    };
    Rows with_others, firsts, richer;
    for (const Emp& e : emps) {
        const Dept* d = dept_of(e);
        bool other = false, earlier = false;
        for (const Emp& y : emps) {
            // Requiring d makes an employee without a department share it with nobody, as a
            // comparison with NULL would.
            const bool same = d && y.dept && *y.dept == d->id;
            other = other || (same && y.id != e.id);
            earlier = earlier || (same && y.id < e.id);
        }
        // Departments 1 and 2 have several employees, so their seven are expected. Employee 6 is
        // alone in department 3.
        if (other) with_others.insert(number_text(e.id));
        // The lowest id of each department: 1, 3 and 6. Employee 5 is there too, with a NULL name:
        // the LEFT JOIN keeps it, and its subquery, comparing with a NULL d._id, finds no row.
        if (!earlier) firsts.insert(number_text(e.id) + "|" + (d ? cell(d->name) : "NULL"));
        // d.budget above the least budget of the other departments.
        Number least;
        // One value answers both the MIN and the > ANY query, since a budget is above some other
        // budget exactly when it is above the least of them. Department 3's NULL is skipped; it
        // could only add U to the ANY, never T.
        for (const Dept& x : depts)
            if (d && x.id != d->id && x.budget && (!least || *x.budget < *least)) least = x.budget;
        if (d && d->budget && least && *d->budget > *least) richer.insert(number_text(e.id));
    }
    // The pairs point at the three sets, so those must be complete before the loop runs and stay
    // alive through it. Texts that share a set differ only in how they reach the same rows: a
    // join, a comma, a derived table, or an added 0.
    const std::vector<std::pair<const char*, const Rows*>> cases = {
        {"SELECT e._id FROM emp e JOIN dept d ON e.dept = d._id "
         "WHERE EXISTS (SELECT * FROM emp y WHERE y.dept = d._id AND y._id <> e._id)", &with_others},
        {"SELECT e._id FROM emp e JOIN dept d ON e.dept = d._id "
         "WHERE EXISTS (SELECT * FROM emp y WHERE y.dept = d._id + 0 AND y._id <> e._id)", &with_others},
        {"SELECT x._id FROM (SELECT _id, dept FROM emp) x JOIN dept d ON x.dept = d._id "
         "WHERE EXISTS (SELECT * FROM emp y WHERE y.dept = x.dept AND y._id <> x._id)", &with_others},
        {"SELECT x._id FROM (SELECT _id, dept FROM emp) x "
         "WHERE EXISTS (SELECT * FROM emp y WHERE y.dept = x.dept AND y._id <> x._id)", &with_others},
        {"SELECT e._id FROM emp e, dept d WHERE e.dept = d._id "
         "AND EXISTS (SELECT * FROM emp y WHERE y.dept = d._id AND y._id <> e._id)", &with_others},
        {"SELECT e._id, d.name FROM emp e LEFT JOIN dept d ON e.dept = d._id "
         "WHERE NOT EXISTS (SELECT * FROM emp y WHERE y.dept = d._id AND y._id < e._id)", &firsts},
        {"SELECT e._id FROM emp e JOIN dept d ON e.dept = d._id "
         "WHERE d.budget > (SELECT MIN(budget) FROM dept x WHERE x._id <> d._id)", &richer},
        {"SELECT e._id FROM emp e JOIN dept d ON e.dept = d._id "
         "WHERE d.budget > ANY (SELECT budget FROM dept x WHERE x._id <> d._id)", &richer},
    };
    for (const auto& [sql, expected] : cases) expect_rows(sql, *expected);
}

// A searched UPDATE or DELETE whose WHERE holds a subquery reading the row
// being changed: the subquery sees each row's own values. Checked by
// reading the collection back.
TEST_F(LiveSetsAndSubqueries, ChangesWhoseSubqueriesReadTheChangedRow) {
    auto dept_of = [](const Emp& e) -> const Dept* {
        for (const Dept& d : depts)
            if (e.dept && *e.dept == d.id) return &d;
        return nullptr;
    };
    // True for the employees of department 2, whose budget is 500. Its plain negation is right for
    // NOT EXISTS, which is never UNKNOWN: employee 5, without a department, and employee 6, whose
    // budget is NULL, both count as not cheap.
    auto cheap = [&](const Emp& e) {
        const Dept* d = dept_of(e);
        return d && d->budget && *d->budget < 600;
    };
    struct Case {
        const char* where; // T stands for the changed table
        std::function<bool(const Emp&)> holds;
    };
    const std::vector<Case> cases = {
        {"EXISTS (SELECT * FROM dept d WHERE d._id = T.dept AND d.budget < 600)", cheap},
        {"NOT EXISTS (SELECT * FROM dept d WHERE d._id = T.dept AND d.budget < 600)",
         [&](const Emp& e) { return !cheap(e); }},
        {"salary < (SELECT MAX(budget) FROM dept d WHERE d._id = T.dept)",
         [&](const Emp& e) {
             // _id is unique, so the MAX runs over one budget at most, that of the employee's own
             // department. Without a department or a budget it is NULL and the row stays
             // unchanged.
             const Dept* d = dept_of(e);
             return e.salary && d && d->budget && *e.salary < *d->budget;
         }},
        {"dept IN (SELECT _id FROM dept d WHERE d.budget > T.salary)",
         [&](const Emp& e) {
             const Dept* d = dept_of(e);
             return e.salary && d && d->budget && *d->budget > *e.salary;
         }},
        {"salary >= ANY (SELECT budget FROM dept d WHERE d._id = T.dept + 0)",
         [&](const Emp& e) {
             // Only employee 8 qualifies, with 5000000000 against 1000.
             const Dept* d = dept_of(e);
             return e.salary && d && d->budget && *e.salary >= *d->budget;
         }},
    };
    std::vector<std::string> jsons;
    for (const Emp& e : emps) jsons.push_back(e.json);
    // Numbers the collections: each case needs one for its UPDATE and another for its DELETE,
    // because a change spoils the documents for the next statement.
    int n = 0;
    for (const Case& k : cases) {
        for (const bool update : {true, false}) {
            const std::string table = "chg" + std::to_string(n++);
            ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, table.c_str(), jsons, 3));
            std::string where = k.where;
            // Replaces just the T and leaves the dot, so T.dept becomes chg0.dept. The loop ends
            // because the inserted name holds no capital T followed by a dot.
            for (size_t at; (at = where.find("T.")) != std::string::npos;) where.replace(at, 1, table);
            // No employee earns 1 beforehand, so that salary marks exactly the rows the UPDATE
            // reached.
            const std::string sql = (update ? "UPDATE " + table + " SET salary = 1" : "DELETE FROM " + table) +
                                    " WHERE " + where;
            std::set<std::string> changed, kept;
            for (const Emp& e : emps) (k.holds(e) ? changed : kept).insert(std::to_string(e.id));
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
            const SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
            // ODBC answers a searched change of no rows with SQL_NO_DATA. With these documents
            // each case changes at least one row, so SQL_SUCCESS is what is expected at present.
            EXPECT_EQ(rc, changed.empty() ? SQL_NO_DATA : SQL_SUCCESS)
                << sql << " " << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            // Starts at a value no count can equal, so a call that fails without writing it is
            // noticed by the comparison.
            SQLLEN rows = -1;
            SQLRowCount(stmt, &rows);
            EXPECT_EQ(rows, static_cast<SQLLEN>(changed.size())) << sql;
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            std::set<std::string> now_changed, present;
            // Reads the collection directly instead of through the driver, so a wrong change
            // cannot be hidden by a matching mistake in reading. Each row is the id, a bar and the
            // salary.
            for (const std::string& row : documents->fields(database, table.c_str(), "{}", {"_id", "salary"})) {
                const std::string id = row.substr(0, row.find('|'));
                present.insert(id);
                if (row.substr(row.find('|') + 1) == "1") now_changed.insert(id);
            }
            // An UPDATE is judged by who now earns 1, a DELETE by who is still there.
            if (update) EXPECT_EQ(now_changed, changed) << sql;
            else EXPECT_EQ(present, kept) << sql;
        }
    }
}

// IN with a subquery of dates, times, timestamps and binary strings finds
// their rows by value: it must give what = ANY, a comparison with each row
// in turn, gives, UNKNOWN included, over values past the sample (times with
// milliseconds, a NULL, a missing field, a text, a binary with a trailing
// zero byte) and across their types.
TEST_F(LiveSetsAndSubqueries, InSubqueriesOfDatetimesAndBinaryAreTheComparisonsWithEachRow) {
    // The first three documents, the sampled ones, hold a date and a binary value, which gives the
    // columns their types; the NULL, the missing fields and the texts come after them. The same
    // holds for events, so neither list may be reordered.
    const std::vector<std::string> stamps = {
        R"({"_id": 1, "at": {"$date": "2020-01-01T00:00:00Z"}, "bin": {"$binary": {"base64": "AQID", "subType": "00"}}})",
        R"({"_id": 2, "at": {"$date": "2021-06-15T12:30:45.123Z"}, "bin": {"$binary": {"base64": "BAUG", "subType": "00"}}})",
        R"({"_id": 3, "at": {"$date": "1969-12-31T23:59:59Z"}, "bin": {"$binary": {"base64": "/w==", "subType": "00"}}})",
        R"({"_id": 4, "at": null, "bin": null})",
        R"({"_id": 5})",
        R"({"_id": 6, "at": {"$date": "2022-02-02T02:02:02.500Z"}, "bin": {"$binary": {"base64": "AQIDAA==", "subType": "00"}}})",
        R"({"_id": 7, "at": "2020-01-01 00:00:00", "bin": "AQID"})",
    };
    const std::vector<std::string> events = {
        R"({"_id": 1, "at": {"$date": "2020-01-01T00:00:00Z"}, "bin": {"$binary": {"base64": "AQID", "subType": "00"}}})",
        R"({"_id": 2, "at": {"$date": "2021-06-15T12:30:45.123Z"}, "bin": {"$binary": {"base64": "AQIDAA==", "subType": "00"}}})",
        R"({"_id": 3, "at": {"$date": "2021-06-15T12:30:45.124Z"}, "bin": {"$binary": {"base64": "BAU=", "subType": "00"}}})",
        R"({"_id": 4, "at": {"$date": "2022-02-02T02:02:02.500Z"}, "bin": {"$binary": {"base64": "/wA=", "subType": "00"}}})",
        R"({"_id": 5, "at": null, "bin": null})",
        R"({"_id": 6})",
        R"({"_id": 7, "at": {"$date": "2020-01-01T08:00:00Z"}, "bin": {"$binary": {"base64": "BwcH", "subType": "00"}}})",
        R"({"_id": 8, "at": "2021-06-15 12:30:45.123", "bin": "BAUG"})",
    };
    ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "stamp", stamps, 3));
    ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "event", events, 3));
    // Three pieces of SQL pasted into one condition, operand IN (SELECT column FROM stamp WHERE
    // where), and into its = ANY twin.
    struct Case {
        const char* operand;
        const char* column; // the subquery's
        const char* where;  // the subquery's
    };
    // 1 = 1 keeps the NULL and missing rows of stamp, which leave any unmatched event UNKNOWN, so
    // the negated query finds nothing. Leaving out _id 4 and 5 removes them, and then an unmatched
    // event with a value can make NOT TRUE.
    const std::vector<Case> cases = {
        {"at", "at", "1 = 1"},
        {"at", "at", "_id <> 4 AND _id <> 5"},
        {"CAST(at AS DATE)", "CAST(at AS DATE)", "1 = 1"},
        {"CAST(at AS TIME)", "CAST(at AS TIME)", "_id < 4"},
        {"bin", "bin", "1 = 1"},
        {"bin", "bin", "_id <> 4 AND _id <> 5"},
        // Across types: = converts one side first.
        {"at", "CAST(at AS DATE)", "_id < 4"},
        {"CAST(at AS DATE)", "at", "_id < 4"},
    };
    for (const Case& c : cases) {
        const std::string subquery = std::string("(SELECT ") + c.column + " FROM stamp WHERE " + c.where + ")";
        const std::string in = std::string(c.operand) + " IN " + subquery;
        const std::string any = std::string(c.operand) + " = ANY " + subquery;
        // The answer to IN becomes the expected set for = ANY, so the loop shows only that the two
        // agree; the fixed ids after it tie the results to the documents.
        const Rows found = run("SELECT _id FROM event WHERE " + in);
        expect_rows("SELECT _id FROM event WHERE " + any, found);
        // The plain query drops FALSE and UNKNOWN alike. Under NOT a FALSE row appears and an
        // UNKNOWN one does not, so this comparison is what tells the two apart.
        expect_rows("SELECT _id FROM event WHERE NOT (" + any + ")",
                    run("SELECT _id FROM event WHERE NOT (" + in + ")"));
    }
    // Equal timestamps are found, a text as the timestamp it spells, and
    // milliseconds told apart; binary strings equal with zero bytes padded.
    const auto ids = [](std::initializer_list<int> list) {
        Rows out;
        for (int id : list) out.insert(number_text(id));
        return out;
    };
    // Event 3 is one millisecond later than stamp 2 and must stay out, and event 7 has the date of
    // stamp 1 but another time. Event 4 equals stamp 6, which the condition on _id leaves out.
    expect_rows("SELECT _id FROM event WHERE at IN (SELECT at FROM stamp WHERE _id < 4)", ids({1, 2, 8}));
    // Event 8 is absent here although its at was found above: its text is spelled as a timestamp
    // there, but its bin, also a text, is not expected to equal a binary value.
    expect_rows("SELECT _id FROM event WHERE bin IN (SELECT bin FROM stamp WHERE _id < 4)", ids({1, 2, 4}));
}
