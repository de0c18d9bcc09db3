// Values as they are stored, not as they were sampled: a collection whose
// first documents (all the sample sees, Preview = 3) are uniform and whose
// later ones hold longer strings, Int64 beyond 32 bits, doubles and numeric
// text in integer columns, nulls, missing fields, sub-documents and dates
// with milliseconds. Every value is read through the driver manager as
// SQL_C_CHAR and as its column's default C type; WHERE clauses are checked
// against rows computed here and against the same clause with push-down
// defeated; bound parameters longer than any sampled value match.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

// The sample: three uniform documents. s is VARCHAR(2), n and m INTEGER (n
// also meets a null: no widening), b BIGINT, f DOUBLE, t TIMESTAMP, v
// LONGVARCHAR (documents and arrays).
const char* const sampled[] = {
    R"({"_id": 1, "s": "ab", "n": 7, "m": 1, "b": {"$numberLong": "5"}, "f": 1.5,
        "t": {"$date": "2020-01-05T00:00:00Z"}, "v": {"x": 1}})",
    R"({"_id": 2, "s": "cd", "n": null, "m": 2, "b": {"$numberLong": "6"}, "f": 2.5,
        "t": {"$date": "2020-01-05T00:00:01Z"}, "v": {"x": 2}})",
    R"({"_id": 3, "s": "ef", "n": 9, "m": 3, "b": {"$numberLong": "7"}, "f": 3.5,
        "t": {"$date": "2020-01-05T00:00:02Z"}, "v": [1, 2]})",
};

// Documents past the sample.
const char* const later[] = {
    R"({"_id": 4, "s": "a much longer string value", "n": {"$numberLong": "5000000001"}, "m": 4,
        "b": 7.5, "f": {"$numberLong": "9007199254740993"}, "t": {"$date": "2020-01-05T00:00:00.028Z"},
        "v": {"$numberLong": "5000000000"}})",
    R"({"_id": 5, "s": "abcdefgh", "n": 7.5, "m": "abc", "b": 12, "f": "1e3", "t": "2020-01-06 10:00:00",
        "v": null})",
    R"({"_id": 6, "n": "42", "m": 6, "b": {"$numberLong": "-9000000000"}, "f": 4, "t": 5, "v": "text"})",
    R"({"_id": 7, "s": null, "n": {"sub": 1}, "m": 7, "b": true, "f": {"$numberLong": "3"}})",
    R"({"_id": 8, "s": "", "n": 2.0, "m": 8, "b": "13", "f": null, "t": null, "v": {"x": 3}})",
    R"({"_id": 9, "s": "ab", "n": {"$numberLong": "-3000000000"}, "m": 9, "b": 1.0e30, "f": -0.25,
        "t": {"$date": "2019-12-31T23:59:59.999Z"}, "v": {"x": 1}})",
    R"({"_id": 10, "s": "zz", "n": true, "m": 10, "b": {"$numberLong": "8"}, "f": 5.5,
        "t": {"$date": "2020-01-05T00:00:00.010Z"}, "v": [3]})",
};

void load(const std::string& uri, const std::string& database) {
    tv::testing::DocumentClient server(uri);
    if (!server) return;
    std::vector<std::string> all(std::begin(sampled), std::end(sampled));
    all.insert(all.end(), std::begin(later), std::end(later));
    server.insert_json_in_order(database, "vals", all, std::size(sampled));
}

std::string states(SQLHSTMT stmt) { return tv::testing::sqlstates(stmt); }

class LiveValues : public tv::testing::LiveFixture {
protected:
    LiveValues() : LiveFixture("vals") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        ASSERT_NO_FATAL_FAILURE(load(server.uri, database));
        connect_plain({"Preview = " + std::to_string(std::size(sampled))}, true);
    }

    // One value read with SQLGetData as SQL_C_CHAR or as the C type of the
    // column's SQL type: its text, "NULL", or "ERR <states>"; warnings
    // follow in brackets.
    std::string get(SQLUSMALLINT column, bool as_text, SQLSMALLINT sql_type) {
        SQLLEN indicator = 0;
        SQLRETURN rc;
        std::string text;
        char buffer[256] = "";
        if (as_text || sql_type == SQL_VARCHAR || sql_type == SQL_LONGVARCHAR) {
            rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        } else if (sql_type == SQL_INTEGER) {
            SQLINTEGER i = 0;
            rc = SQLGetData(stmt, column, SQL_C_SLONG, &i, sizeof i, &indicator);
            std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(i));
        } else if (sql_type == SQL_BIGINT) {
            SQLBIGINT i = 0;
            rc = SQLGetData(stmt, column, SQL_C_SBIGINT, &i, sizeof i, &indicator);
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(i));
        } else if (sql_type == SQL_DOUBLE) {
            double d = 0;
            rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &d, sizeof d, &indicator);
            std::snprintf(buffer, sizeof buffer, "%.17g", d);
        } else {
            SQL_TIMESTAMP_STRUCT t{};
            rc = SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator);
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03u", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, static_cast<unsigned>(t.fraction / 1000000));
        }
        if (!SQL_SUCCEEDED(rc)) return "ERR " + states(stmt);
        text = indicator == SQL_NULL_DATA ? "NULL" : buffer;
        if (rc == SQL_SUCCESS_WITH_INFO) text += " [" + states(stmt) + "]";
        return text;
    }

    // Every column of every row, by _id, read as text (or each as
    // the column's own C type); a fetch that fails is a test failure.
    std::map<int, std::vector<std::string>> read_all(bool as_text, std::vector<std::string>* names) {
        std::map<int, std::vector<std::string>> rows;
        EXPECT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s, n, m, b, f, t, v FROM vals"), SQL_NTS), SQL_SUCCESS)
            << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        SQLSMALLINT count = 0;
        SQLNumResultCols(stmt, &count);
        std::vector<SQLSMALLINT> types(static_cast<size_t>(count) + 1);
        names->clear();
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            char name[64] = "";
            SQLSMALLINT length = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(stmt, c, reinterpret_cast<SQLCHAR*>(name), sizeof name, &length, &types[c], &size, &digits,
                           &nullable);
            names->push_back(name + std::string(" ") + std::to_string(types[c]));
        }
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                ADD_FAILURE() << "fetch: " << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
                break;
            }
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
            std::vector<std::string>& row = rows[id];
            for (SQLUSMALLINT c = 2; c <= count; ++c) row.push_back(get(c, as_text, types[c]));
        }
        SQLCloseCursor(stmt);
        return rows;
    }

    // The _ids a query returns, or "ERR <states>".
    std::string ids(const std::string& sql) {
        std::set<int> found;
        SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) return "ERR " + states(stmt);
        for (;;) {
            rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                const std::string error = "ERR " + states(stmt);
                SQLCloseCursor(stmt);
                return error;
            }
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
            found.insert(id);
        }
        SQLCloseCursor(stmt);
        std::string out;
        for (int id : found) out += (out.empty() ? "" : " ") + std::to_string(id);
        return out;
    }
};

TEST_F(LiveValues, TheSampleDescribesTheColumns) {
    std::vector<std::string> names;
    read_all(true, &names);
    const std::vector<std::string> expected = {"_id 4", "s 12", "n 4", "m 4", "b -5", "f 8", "t 93", "v -1"};
    EXPECT_EQ(names, expected) << "a null in the sample (n) does not widen its column";
}

// Each value as SQL_C_CHAR, then in the C type of its column's SQL type
// (SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP): the
// stored value, or the diagnostic of a value the type cannot hold. Doubles
// and timestamps read as text in the driver's own text forms.
TEST_F(LiveValues, EveryValueReadsAsStored) {
    using row = std::vector<std::string>;
    // Columns s, n, m, b, f, t, v.
    const std::map<int, row> as_text = {
        {1, {"ab", "7", "1", "5", "1.5", "2020-01-05 00:00:00", R"({ "x" : 1 })"}},
        {2, {"cd", "NULL", "2", "6", "2.5", "2020-01-05 00:00:01", R"({ "x" : 2 })"}},
        {3, {"ef", "9", "3", "7", "3.5", "2020-01-05 00:00:02", R"({ "0" : 1, "1" : 2 })"}},
        {4, {"a much longer string value", "5000000001", "4", "7.5", "9007199254740993",
             "2020-01-05 00:00:00.028", "5000000000"}},
        {5, {"abcdefgh", "7.5", "ERR 22018", "12", "1000", "2020-01-06 10:00:00", "NULL"}},
        {6, {"NULL", "42", "6", "-9000000000", "4", "NULL [01000]", "text"}},
        {7, {"NULL", "NULL [01000]", "7", "1", "3", "NULL", "NULL"}},
        {8, {"", "2", "8", "13", "NULL", "NULL", R"({ "x" : 3 })"}},
        {9, {"ab", "-3000000000", "9", "1e+30", "-0.25",
             "2019-12-31 23:59:59.999", R"({ "x" : 1 })"}},
        {10, {"zz", "1", "10", "8", "5.5", "2020-01-05 00:00:00.01", R"({ "0" : 3 })"}},
    };
    const std::map<int, row> as_typed = {
        {1, {"ab", "7", "1", "5", "1.5", "2020-01-05 00:00:00.000", R"({ "x" : 1 })"}},
        {2, {"cd", "NULL", "2", "6", "2.5", "2020-01-05 00:00:01.000", R"({ "x" : 2 })"}},
        {3, {"ef", "9", "3", "7", "3.5", "2020-01-05 00:00:02.000", R"({ "0" : 1, "1" : 2 })"}},
        {4, {"a much longer string value", "ERR 22003", "4", "7 [01S07]", "9007199254740992", "2020-01-05 00:00:00.028",
             "5000000000"}},
        {5, {"abcdefgh", "7 [01S07]", "ERR 22018", "12", "1000", "2020-01-06 10:00:00.000", "NULL"}},
        {6, {"NULL", "42", "6", "-9000000000", "4", "NULL [01000]", "text"}},
        {7, {"NULL", "NULL [01000]", "7", "1", "3", "NULL", "NULL"}},
        {8, {"", "2", "8", "13", "NULL", "NULL", R"({ "x" : 3 })"}},
        {9, {"ab", "ERR 22003", "9", "ERR 22003", "-0.25", "2019-12-31 23:59:59.999", R"({ "x" : 1 })"}},
        {10, {"zz", "1", "10", "8", "5.5", "2020-01-05 00:00:00.010", R"({ "0" : 3 })"}},
    };
    for (const auto* expected : {&as_text, &as_typed}) {
        const bool text = expected == &as_text;
        std::vector<std::string> names;
        const auto actual = read_all(text, &names);
        for (const auto& [id, values] : *expected) {
            auto found = actual.find(id);
            ASSERT_NE(found, actual.end()) << "no row " << id;
            for (size_t i = 0; i < values.size() && i < found->second.size(); ++i)
                EXPECT_EQ(found->second[i], values[i])
                    << "row " << id << " column " << names[i + 1] << (text ? " as text" : " in its C type");
        }
    }
}

TEST_F(LiveValues, AShortBufferGetsTheWholeLengthAnd01004) {
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT s FROM vals WHERE _id = 4"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    char buffer[5] = "";
    SQLLEN indicator = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(stmt), "01004");
    EXPECT_EQ(indicator, 26);
    EXPECT_STREQ(buffer, "a mu");
}

// The rows of each clause, computed from the documents above with SQL's
// three-valued logic: a missing field, a null, a value with no number in it
// (n of _id 7) and a text that spells no number (v of _id 1) are unknown to
// every comparison with a number. Each clause runs as written and with its
// column in an expression, which is never pushed to the server; a clause
// whose column holds other BSON types past the sample runs only so, as the
// server's filter drops those documents until filters keep them.
TEST_F(LiveValues, ComparisonsSeeTheWholeValue) {
    const struct {
        const char* column; // replaces {c}
        const char* defeated;
        const char* where;
        const char* expected;
        bool pushed_too;
    } cases[] = {
        {"s", "s || ''", "{c} = 'a much longer string value'", "4", true},
        {"s", "s || ''", "{c} = 'a'", "", true},
        {"s", "s || ''", "{c} > 'ab'", "2 3 5 10", true},
        {"s", "s || ''", "{c} >= 'abc'", "2 3 5 10", true},
        {"s", "s || ''", "{c} < 'ab'", "4 8", true},
        {"s", "s || ''", "{c} <> 'ab'", "2 3 4 5 8 10", true},
        {"n", "n + 0", "{c} = 7", "1", true},
        {"n", "n + 0", "{c} < 7.5", "1 8 9 10", false},
        {"n", "n + 0", "{c} <= 7.5", "1 5 8 9 10", false},
        {"n", "n + 0", "{c} > 7", "3 4 5 6", false},
        {"n", "n + 0", "{c} = 5000000001", "4", true},
        {"n", "n + 0", "{c} > 2147483647", "4", true},
        {"n", "n + 0", "{c} < -2147483648", "9", true},
        {"n", "n + 0", "{c} = 42", "6", false},
        {"n", "n + 0", "{c} BETWEEN 2 AND 8", "1 5 8", false},
        {"n", "n + 0", "NOT ({c} > 7)", "1 8 9 10", false},
        {"n", "n + 0", "{c} <> 7", "3 4 5 6 8 9 10", false},
        {"b", "b + 0", "{c} = 7.5", "4", true},
        {"b", "b + 0", "{c} > 10", "5 8 9", false},
        {"b", "b + 0", "{c} < 0", "6", true},
        {"f", "f + 0", "{c} = 9007199254740993", "4", true},
        {"f", "f + 0", "{c} = 1000", "5", false},
        {"f", "f + 0", "{c} < 0", "9", true},
        {"t", "t + 0", "{c} < {ts '2020-01-05 00:00:01'}", "1 4 9 10", true},
        {"t", "t + 0", "{c} = {ts '2020-01-06 10:00:00'}", "5", false},
        {"v", "v", "{c} = 5000000000", "4", true},
        {"v", "v", "{c} <= 'text'", "4 6", true},
        {"v", "v", "{c} BETWEEN 'a' AND 'z'", "6", true},
        {"v", "v", "NOT ({c} > 0)", "", true},
        {"v", "v", "{c} = {c}", "1 2 3 4 6 8 9 10", true},
        {"v", "v", "{c} < 'a'", "4", true},
        {"v", "v", "{c} > 'a'", "1 2 3 6 8 9 10", true},
    };
    auto with = [](std::string where, const std::string& column) {
        for (size_t at; (at = where.find("{c}")) != std::string::npos;) where.replace(at, 3, column);
        return where;
    };
    for (const auto& c : cases) {
        const std::string defeated = with(c.where, c.defeated);
        EXPECT_EQ(ids("SELECT _id FROM vals WHERE " + defeated), c.expected) << defeated;
        if (!c.pushed_too) continue;
        const std::string pushed = with(c.where, c.column);
        EXPECT_EQ(ids("SELECT _id FROM vals WHERE " + pushed), c.expected) << pushed;
    }
}

// A static cursor keeps its rows: a number past the sample keeps its value
// there too. A text longer than its column's described length is kept only
// to that length (its rows have cells of fixed sizes), with 01004 when the
// row is stored, never silently.
TEST_F(LiveValues, AStaticCursorKeepsNumbersAndTextsWhole) {
    const SQLPOINTER static_cursor = reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, static_cursor, 0)));
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT n, b, s FROM vals WHERE _id = 4 OR _id = 5"), SQL_NTS), SQL_SUCCESS)
        << states(stmt);
    // Read forward, then again from the stored rows.
    std::vector<std::string> rows;
    for (SQLSMALLINT orientation : {SQL_FETCH_NEXT, SQL_FETCH_NEXT, SQL_FETCH_FIRST, SQL_FETCH_NEXT}) {
        const SQLRETURN rc = SQLFetchScroll(stmt, orientation, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << states(stmt);
        const std::string fetch_states = rc == SQL_SUCCESS_WITH_INFO ? " [" + states(stmt) + "]" : "";
        std::string row;
        for (SQLUSMALLINT c = 1; c <= 3; ++c) row += (c > 1 ? "|" : "") + get(c, true, SQL_VARCHAR);
        rows.push_back(row + fetch_states);
    }
    std::sort(rows.begin(), rows.end());
    // Forward and from the stored copies alike, the rows read whole.
    const std::vector<std::string> expected = {
        "5000000001|7.5|a much longer string value",
        "5000000001|7.5|a much longer string value",
        "7.5|12|abcdefgh",
        "7.5|12|abcdefgh",
    };
    EXPECT_EQ(rows, expected);
}

// A text longer than its column's sampled width is kept whole, and so is a
// short one stored after it: no fetch says anything was cut.
TEST_F(LiveValues, AStaticCursorCutsNoText) {
    const SQLPOINTER static_cursor = reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, static_cursor, 0)));
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s FROM vals"), SQL_NTS), SQL_SUCCESS) << states(stmt);
    std::set<int> cut;
    for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA;) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << states(stmt);
        const std::string fetch_states = states(stmt);
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(fetch_states, "01004") << id;
            cut.insert(id);
        }
    }
    EXPECT_EQ(cut, std::set<int>{}) << "s is VARCHAR(2); _id 4 and 5 hold longer texts";
}

// A value read only to test a row says what it could not be on the call
// that read it: the fetch that goes past _id 7 (n a document) to _id 8.
TEST_F(LiveValues, AWarningOfAValueWithoutANumberReachesTheApplication) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text("SELECT _id FROM vals WHERE n + 0 > 0"), SQL_NTS)));
    std::string seen = states(stmt);
    for (SQLRETURN rc; SQL_SUCCEEDED(rc = SQLFetch(stmt));)
        if (rc == SQL_SUCCESS_WITH_INFO) seen += " " + states(stmt);
    EXPECT_NE(seen.find("01000"), std::string::npos) << seen;
}

// Bound columns get what SQLGetData gets: the value, or the diagnostic of
// the row whose value the bound type cannot hold.
TEST_F(LiveValues, BoundColumnsGetTheValueOrItsDiagnostic) {
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, n FROM vals"), SQL_NTS), SQL_SUCCESS) << states(stmt);
    SQLINTEGER id = 0, n = 0;
    SQLLEN id_indicator = 0, n_indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_indicator), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, &n, 0, &n_indicator), SQL_SUCCESS);
    std::map<int, std::string> rows;
    for (int i = 0; i < 10; ++i) {
        id = 0;
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        std::string shown = !SQL_SUCCEEDED(rc)                ? "ERR " + states(stmt)
                            : n_indicator == SQL_NULL_DATA ? "NULL"
                                                           : std::to_string(n);
        if (rc == SQL_SUCCESS_WITH_INFO) shown += " [" + states(stmt) + "]";
        rows[id] = shown;
    }
    const std::map<int, std::string> expected = {
        {1, "7"},  {2, "NULL"}, {3, "9"}, {4, "ERR 22003"}, {5, "7 [01S07]"}, {6, "42"}, {7, "NULL [01000]"},
        {8, "2"},  {9, "ERR 22003"}, {10, "1"},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(LiveValues, ParametersLongerThanTheSampleMatch) {
    const std::string value = "a much longer string value";
    ASSERT_EQ(SQLPrepare(stmt, sql_text("SELECT _id FROM vals WHERE s = ?"), SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS);
    // Applications size their buffers by this: the sampled length (2), or
    // any other, would refuse every longer value, so no size is given.
    EXPECT_EQ(size, 0u) << "the parameter is not limited by the sample";
    for (SQLULEN column_size : {static_cast<SQLULEN>(value.size()), SQLULEN{0}, SQLULEN{255}}) {
        SQLLEN length = SQL_NTS;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, column_size, 0,
                                   const_cast<char*>(value.c_str()), 0, &length),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << column_size << ": " << states(stmt);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << column_size;
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
        EXPECT_EQ(id, 4) << column_size;
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        SQLCloseCursor(stmt);
    }
    // The application's own column size is a limit, as ODBC has it.
    SQLLEN length = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0,
                               const_cast<char*>(value.c_str()), 0, &length),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(states(stmt), "22001");
}


// A column read plainly gets exactly what the same column gets as an
// expression that gives its value back (n + 0, s || '', a CAST to its own
// type): the same values, lengths, NULLs, warnings and errors in every C
// type, through SQLGetData (piece by piece, and again after the whole
// value) and through bound columns in a rowset of a forward-only and of a
// static cursor. Each query names its column several times, so that
// columns of one stored value are read side by side.
class PlainAndExpression : public LiveValues {
protected:
    struct Target {
        SQLSMALLINT c_type;
        SQLLEN size;
    };
    static constexpr Target targets[] = {
        {SQL_C_CHAR, 64}, {SQL_C_CHAR, 4},  {SQL_C_WCHAR, 128},   {SQL_C_SLONG, 4},
        {SQL_C_SBIGINT, 8}, {SQL_C_STINYINT, 1}, {SQL_C_DOUBLE, 8}, {SQL_C_BIT, 1},
        {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)},
    };

    // A value as the application holds it after a read.
    static std::string shown(SQLSMALLINT c_type, const char* data, SQLLEN indicator) {
        if (indicator == SQL_NULL_DATA) return "NULL";
        char text[160] = "";
        switch (c_type) {
        case SQL_C_CHAR: std::snprintf(text, sizeof text, "'%s'", data); break;
        case SQL_C_WCHAR: {
            std::string narrow;
            for (const char* p = data; p[0] || p[1]; p += 2) narrow += p[1] ? '?' : p[0];
            std::snprintf(text, sizeof text, "L'%s'", narrow.c_str());
            break;
        }
        case SQL_C_SLONG: {
            SQLINTEGER v;
            std::memcpy(&v, data, sizeof v);
            std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
            break;
        }
        case SQL_C_SBIGINT: {
            SQLBIGINT v;
            std::memcpy(&v, data, sizeof v);
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
            break;
        }
        case SQL_C_DOUBLE: {
            double v;
            std::memcpy(&v, data, sizeof v);
            std::snprintf(text, sizeof text, "%.17g", v);
            break;
        }
        case SQL_C_TYPE_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT t;
            std::memcpy(&t, data, sizeof t);
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09u", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, static_cast<unsigned>(t.fraction));
            break;
        }
        default: std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<signed char>(data[0])));
        }
        return std::string(text) + "/" + std::to_string(indicator);
    }

    std::string query(const std::string& column) {
        std::string sql = "SELECT _id";
        for (size_t i = 0; i < std::size(targets); ++i) sql += ", " + column;
        return sql + " FROM vals";
    }

    // Every row read with SQLGetData, column k in the C type of targets[k]:
    // a text in pieces until SQL_NO_DATA, any other value whole and then
    // once more (SQL_NO_DATA).
    std::map<int, std::string> get_all(const std::string& column) {
        std::map<int, std::string> rows;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(query(column)), SQL_NTS))) << states(stmt);
        for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA;) {
            if (!SQL_SUCCEEDED(rc)) {
                ADD_FAILURE() << column << ": fetch " << states(stmt);
                break;
            }
            SQLINTEGER id = 0;
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
            std::string& row = rows[id];
            if (rc == SQL_SUCCESS_WITH_INFO) row += "fetch [" + states(stmt) + "]";
            for (size_t k = 0; k < std::size(targets); ++k) {
                const Target& target = targets[k];
                row += " |";
                for (int piece = 0; piece < 8; ++piece) {
                    char data[160] = {};
                    indicator = 0;
                    const SQLRETURN got = SQLGetData(stmt, static_cast<SQLUSMALLINT>(k + 2), target.c_type, data,
                                                     target.size, &indicator);
                    if (got == SQL_NO_DATA) {
                        row += " no data";
                        break;
                    }
                    if (!SQL_SUCCEEDED(got)) {
                        row += " ERR " + states(stmt);
                        break;
                    }
                    row += " " + shown(target.c_type, data, indicator);
                    if (got == SQL_SUCCESS_WITH_INFO) row += " [" + states(stmt) + "]";
                }
            }
        }
        SQLCloseCursor(stmt);
        return rows;
    }

    // Every rowset of three rows with targets[k] bound alone beside _id:
    // the fetch's result, the row statuses and each row's value; a static
    // cursor is read forward and then again from its first row.
    std::string bound_all(const std::string& column, bool scrollable, size_t k) {
        const Target& target = targets[k];
        constexpr SQLULEN rowset = 3;
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                       reinterpret_cast<SQLPOINTER>(scrollable ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
        SQLULEN fetched = 0;
        SQLUSMALLINT statuses[rowset] = {};
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
        std::string out;
        const std::string sql = "SELECT _id, " + column + " FROM vals";
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) return "ERR " + states(stmt);
        SQLINTEGER ids[rowset] = {};
        SQLLEN id_indicators[rowset] = {}, indicators[rowset] = {};
        std::vector<char> data(rowset * static_cast<size_t>(target.size) + 2);
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_indicators);
        SQLBindCol(stmt, 2, target.c_type, data.data(), target.size, indicators);
        std::vector<SQLSMALLINT> orientations(6, SQL_FETCH_NEXT);
        if (scrollable) orientations.insert(orientations.end(), {SQL_FETCH_FIRST, SQL_FETCH_NEXT, SQL_FETCH_NEXT});
        for (SQLSMALLINT orientation : orientations) {
            std::fill(data.begin(), data.end(), 0);
            std::fill(std::begin(statuses), std::end(statuses), SQLUSMALLINT{99});
            fetched = 0;
            const SQLRETURN rc = scrollable ? SQLFetchScroll(stmt, orientation, 0) : SQLFetch(stmt);
            out += "\n" + std::to_string(rc);
            if (rc == SQL_NO_DATA) continue;
            if (rc != SQL_SUCCESS) out += " [" + states(stmt) + "]";
            for (SQLULEN r = 0; r < fetched; ++r) {
                out += " | " + std::to_string(ids[r]) + " " + std::to_string(statuses[r]);
                if (statuses[r] == SQL_ROW_SUCCESS || statuses[r] == SQL_ROW_SUCCESS_WITH_INFO)
                    out += " " + shown(target.c_type, &data[r * static_cast<size_t>(target.size)], indicators[r]);
            }
        }
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
        return out;
    }
};

TEST_F(PlainAndExpression, AColumnReadsAsTheSameColumnInAnExpression) {
    const std::pair<const char*, const char*> columns[] = {
        {"_id", "_id + 0"}, {"s", "s || ''"}, {"n", "n + 0"}, {"m", "m + 0"}, {"b", "b + 0"}, {"f", "f + 0"},
        {"t", "CAST(t AS TIMESTAMP)"},
    };
    for (const auto& [plain, expression] : columns) {
        const auto plain_rows = get_all(plain);
        EXPECT_EQ(plain_rows.size(), 10u) << plain;
        EXPECT_EQ(plain_rows, get_all(expression)) << plain << " with SQLGetData";
        for (bool scrollable : {false, true})
            for (size_t k = 0; k < std::size(targets); ++k)
                EXPECT_EQ(bound_all(plain, scrollable, k), bound_all(expression, scrollable, k))
                    << plain << " bound as C type " << targets[k].c_type << " (" << targets[k].size << " bytes)"
                    << (scrollable ? ", static cursor" : "");
    }
}


// A rowset's transfer is worked out once for its slots: bindings changed
// between two fetches (another buffer and C type, a bind offset, a column
// unbound) take effect at the next fetch.
TEST_F(PlainAndExpression, BindingsChangedBetweenFetchesTakeEffect) {
    constexpr SQLULEN rowset = 2;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0)));
    SQLLEN offset = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text("SELECT _id, m FROM vals WHERE _id <= 6"), SQL_NTS)))
        << states(stmt);
    SQLINTEGER ids[rowset] = {};
    SQLLEN id_indicators[rowset] = {};
    char text[rowset][8] = {};
    SQLLEN text_indicators[rowset] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_indicators), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text[0], text_indicators), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << states(stmt);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_STREQ(text[0], "1");
    EXPECT_STREQ(text[1], "2");

    // m as a number, into arrays that the offset moves to their second half.
    SQLINTEGER moved_ids[2 * rowset] = {}, numbers[2 * rowset] = {};
    SQLLEN moved_id_indicators[2 * rowset] = {}, number_indicators[2 * rowset] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, moved_ids, 0, moved_id_indicators), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, numbers, 0, number_indicators), SQL_SUCCESS);
    offset = static_cast<SQLLEN>(rowset * sizeof(SQLINTEGER));
    // The bind offset moves every buffer by the same bytes: the indicators
    // (SQLLEN) by as many bytes as the numbers, which is not a whole element
    // of theirs, so they are read from where the bytes land.
    std::memset(text, 0, sizeof text);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << states(stmt);
    EXPECT_EQ(moved_ids[2], 3);
    EXPECT_EQ(moved_ids[3], 4);
    EXPECT_EQ(numbers[2], 3);
    EXPECT_EQ(numbers[3], 4);
    EXPECT_EQ(numbers[0], 0) << "nothing before the offset";
    EXPECT_STREQ(text[0], "") << "the old buffer is no longer written";

    // m unbound: only _id moves.
    offset = 0;
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_indicators), SQL_SUCCESS);
    std::memset(numbers, 0, sizeof numbers);
    const SQLRETURN rc = SQLFetch(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << states(stmt);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[1], 6);
    EXPECT_EQ(numbers[0] | numbers[1] | numbers[2] | numbers[3], 0);
    SQLCloseCursor(stmt);
}

} // namespace
