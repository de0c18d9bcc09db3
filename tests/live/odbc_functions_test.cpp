// The scalar functions and CAST through the driver manager, over a
// collection whose documents differ from one another (a long text, nulls,
// missing fields, Int64 beyond 32 bits, dates with milliseconds, a leap
// day). Every function is called in the ODBC escape form and as a plain
// call; results are read as SQL_C_CHAR. Where a result can be computed
// here from the documents, it is compared row by row.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

// Built once by a lambda called on the spot: 1000 copies of ten characters plus "end" make 10,003.
// That is more than text_of's 4096-byte buffer, so reading it back exercises the piecewise
// SQLGetData loop. It ends in a letter, not a blank, so LENGTH and CHAR_LENGTH agree on it.
const std::string long_text = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "abcdefghi ";
    return s + "end";
}();

// Row 1 holds a null in every column named ...n; the others hold values
// there, so that the sample types them.
std::vector<std::string> documents() {
    // The tests count on these exact values. value() reads row 1, where sn, nn, tn and dn are
    // null; row 4 holds the INTEGER minimum for the ABS overflow; row 3 holds the INTEGER maximum
    // for n + 1 and 1e300 for CEILING. Row 4 also leaves out b, t, tn, dn and v, so missing fields
    // are read beside explicit nulls. Adding a document means changing the size checks of 5.
    return {
        R"({"_id": 1, "s": "Robert", "p": "ab  ", "n": 7, "d": -2.5, "b": {"$numberLong": "5000000000"},
            "t": {"$date": "2000-01-01T10:20:30.250Z"}, "sn": null, "nn": null, "tn": null, "dn": null, "v": {"x": 1}})",
        R"({"_id": 2, "s": "Tymczak", "p": "  x", "n": -3, "d": 2.5, "b": {"$numberLong": "-9000000000"},
            "t": {"$date": "2024-02-29T23:59:59.999Z"}, "sn": "x", "nn": 1, "tn": {"$date": "2000-01-01T00:00:00Z"},
            "dn": 1.5, "v": [1, 2]})",
        R"({"_id": 3, "s": ")" + long_text + R"(", "n": 2147483647, "d": 1e300, "b": 12,
            "t": {"$date": "1999-12-31T23:59:59Z"}, "sn": "y", "nn": 2, "dn": 0, "v": {"text": "a longer document, with 1 and 2"}})",
        R"({"_id": 4, "s": "", "p": "", "n": -2147483648, "d": 0.5, "sn": "", "nn": 3})",
        R"({"_id": 5, "s": "Pfister  ", "n": 0, "d": -0.25, "b": {"$numberLong": "-1"},
            "t": {"$date": "2000-02-28T12:00:00Z"}, "v": null})",
    };
}

// Call it right after the failing call: another ODBC call on the same statement clears the
// diagnostics it reads.
std::string states(SQLHSTMT stmt) { return tv::testing::sqlstates(stmt); }

// "~x" expects a number within a millionth (relative) of x; anything else
// the exact text.
void expect_result(const std::string& got, const std::string& expected, const std::string& where) {
    // An expected empty text has no first character to test and goes on to the exact comparison,
    // where "" stands for an empty result.
    if (!expected.empty() && expected[0] == '~') {
        char* end = nullptr;
        // The whole text has to be consumed, so "NULL" or "ERR 22003" fails here: strtod stops at
        // its first letter and *end is not the terminator.
        const double g = std::strtod(got.c_str(), &end);
        const double e = std::atof(expected.c_str() + 1);
        // The scale is never below 1, so the tolerance is absolute for small values: "~0" accepts
        // up to 0.000001 either way, and "~1200" up to 0.0012. The short constants in the tables
        // depend on this: PI() differs from 3.14159 by about 0.00000265, within the 0.00000314
        // allowed.
        EXPECT_TRUE(end && *end == '\0' && std::fabs(g - e) <= 1e-6 * std::max(1.0, std::fabs(e)))
            << where << ": got " << got << ", expected " << expected;
        return;
    }
    // The quotes in the message make trailing blanks visible, which is often the whole difference
    // between two results here.
    EXPECT_TRUE(got == expected) << where << ": got \"" << got << "\", expected \"" << expected << "\"";
}

// One expression and its expected text, as expect_result reads it. In the tables a third value
// sets escape and a fourth sets plain: {call, text, false} runs only as written, {call, text,
// true, false} only inside {fn ...}. Both pointers are borrowed, so a text that is not a literal,
// such as database.c_str(), has to stay unchanged until run() returns.
struct call_case {
    const char* call;
    const char* expected;
    bool escape = true; // also as {fn ...}
    bool plain = true;  // as written (a few names are keywords of the grammar outside {fn ...})
};

// The helpers build on one another: run() calls value(), value() calls column(), and column() and
// rows() read cells through text_of(). They share the one statement `stmt`, so a helper that opens
// a cursor closes it before it returns; a test that executes on `stmt` directly has to do the same
// before it calls a helper.
class LiveFunctions : public tv::testing::LiveFixture {
protected:
    LiveFunctions() : LiveFixture("fn") {}
    void SetUp() override {
        // The base class goes first because ready(), the documents pointer and the database name
        // are used straight after it. When ready() is false nothing is inserted and no connection
        // is made.
        LiveFixture::SetUp();
        if (!ready()) return;
        ASSERT_TRUE(*LiveFixture::documents);
        // Inside the class the plain name `documents` finds the inherited member, so the free
        // function that returns the JSON texts needs the leading `::`. The assertion above returns
        // from SetUp before the member is used here.
        for (const std::string& json : ::documents()) LiveFixture::documents->insert_json(database, "fx", json);
        connect_plain({}, true);
    }

    // Column `column` of the current row as text, whole however long:
    // its text, "NULL", or "ERR <states>".
    std::string text_of(SQLUSMALLINT column) {
        // Repeated SQLGetData calls on one column return successive pieces, and the loop joins
        // them. For the 10,003-byte text the indicator reports what remained before each call:
        // 10003, then 5908, then 1813. The pieces appended are 4095, 4095 and 1813 bytes, and the
        // last one ends the loop.
        std::string text;
        for (;;) {
            char buffer[4096];
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            // SQL_NO_DATA means the earlier calls already delivered the whole value, so what has
            // been gathered is the result.
            if (rc == SQL_NO_DATA) break;
            // A failure part of the way through drops the pieces read so far; the caller gets only
            // the states.
            if (!SQL_SUCCEEDED(rc)) return "ERR " + states(stmt);
            // This has to come before the length is used: SQL_NULL_DATA is negative, and cast to
            // size_t it would ask append for an enormous count.
            if (indicator == SQL_NULL_DATA) return "NULL";
            // An indicator equal to the buffer size already means a cut: 4096 bytes of text need
            // 4097 with the terminator. A text of 4095 bytes is the longest that fits in one call.
            const bool more = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer);
            // A cut piece fills the buffer except for its last byte, which holds the terminator
            // and must not get into the text.
            text.append(buffer, more ? sizeof buffer - 1 : static_cast<size_t>(indicator));
            if (!more) break;
        }
        return text;
    }

    // The first column of each row of a query, or one "ERR <states>".
    std::vector<std::string> column(const std::string& sql) {
        // A failure at any stage replaces the rows already collected with a single "ERR <states>"
        // entry, so a caller can compare the whole vector with either the expected rows or the one
        // expected error. An empty vector means that the query ran and selected nothing.
        std::vector<std::string> out;
        SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) return {"ERR " + states(stmt)};
        for (;;) {
            rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                // The states are read before SQLCloseCursor below, which would clear them.
                out = {"ERR " + states(stmt)};
                break;
            }
            const std::string v = text_of(1);
            // text_of reports a failure within the text itself, by its prefix, so a test value
            // must not begin with "ERR" or it would be taken for one.
            if (v.rfind("ERR", 0) == 0) {
                out = {v};
                break;
            }
            out.push_back(v);
        }
        // Reached after a failed fetch or read as well: left open, the cursor would make the next
        // SQLExecDirect on the shared statement fail.
        SQLCloseCursor(stmt);
        return out;
    }

    // The value of an expression on the first row.
    std::string value(const std::string& expression) {
        // Names in the expression refer to document 1, so `sn`, `nn`, `tn` and `dn` supply typed
        // nulls and `s` is "Robert". An expression made of literals alone still needs this row to
        // be evaluated on.
        const auto rows = column("SELECT " + expression + " FROM fx WHERE _id = 1");
        // No row gives the text "no row", which none of the tables expects, instead of an index
        // into an empty vector. An error arrives as the single entry "ERR <states>" and is
        // returned like a value.
        if (rows.size() != 1) return rows.empty() ? "no row" : rows[0];
        return rows[0];
    }

    // Every row's columns as text, keyed by _id (the first column).
    std::map<int, std::vector<std::string>> rows(const std::string& sql) {
        // A failed execution or fetch is recorded as a test failure but does not stop the caller,
        // which may get an empty or partial map. A test that needs all its rows checks the size
        // itself, as ASSERT_EQ(got.size(), 5u) does.
        std::map<int, std::vector<std::string>> out;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) << sql << ": " << states(stmt);
        SQLSMALLINT count = 0;
        SQLNumResultCols(stmt, &count);
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                ADD_FAILURE() << sql << ": fetch " << states(stmt);
                break;
            }
            std::vector<std::string> row;
            // Columns are read from left to right, the order that ODBC guarantees for SQLGetData
            // without driver extensions.
            for (SQLUSMALLINT c = 1; c <= count; ++c) row.push_back(text_of(c));
            // The query has to select an integer _id first. The row keeps it at index 0, so the
            // first expression after it is row[1]. A repeated _id would overwrite the earlier row,
            // and the map puts the rows in _id order whatever order they came in.
            out[std::atoi(row[0].c_str())] = row;
        }
        SQLCloseCursor(stmt);
        return out;
    }

    // Each call as written and, where the case says so, as {fn ...}.
    void run(const std::vector<call_case>& cases) {
        // Both forms are held to the same expected text. A mismatch is not fatal, so one run
        // reports every wrong case, each named by the call as it was sent: ASCII('A') first, then
        // {fn ASCII('A')}.
        for (const call_case& c : cases) {
            if (c.plain) expect_result(value(c.call), c.expected, c.call);
            if (c.escape) {
                const std::string escaped = std::string("{fn ") + c.call + "}";
                expect_result(value(escaped), c.expected, escaped);
            }
        }
    }
};

TEST_F(LiveFunctions, TextFunctions) {
    // Much of the table fixes how blanks count. LENGTH('ab  ') is 2 but CHAR_LENGTH is 4 and
    // BIT_LENGTH 4 * 8 = 32; REPEAT('ab ', 3) drops the blank before repeating, while CONCAT keeps
    // it. ASCII and CHAR work on one byte: the first byte of '\xC3\xA9' is 195, read as signed
    // -61, and CHAR(321) is 321 - 256 = 65, "A". Results too large to build, such as REPEAT with a
    // count of 100000000, are expected to fail with 22001.
    const std::vector<call_case> cases = {
        {"ASCII('A')", "65"},
        {"ASCII('')", "0"},
        {"ASCII(sn)", "NULL"},
        {"ASCII('\xC3\xA9')", "-61"},
        {"BIT_LENGTH('ab  ')", "32"},
        {"BIT_LENGTH(sn)", "NULL"},
        {"CHAR(65)", "A"},
        {"CHAR(321)", "A"},
        {"CHAR(nn)", "NULL"},
        {"CHAR_LENGTH('ab  ')", "4"},
        {"CHARACTER_LENGTH('abc')", "3"},
        {"OCTET_LENGTH('ab ')", "3"},
        {"OCTET_LENGTH(sn)", "NULL"},
        {"CONCAT('ab ', 'cd ')", "ab cd "},
        {"CONCAT('dbi ', 'x')", "dbi x"},
        {"CONCAT('', '')", ""},
        {"CONCAT(sn, 'a')", "NULL"},
        {"CONCAT('a', sn)", "NULL"},
        {"DIFFERENCE('Robert', 'Rupert')", "0"},
        {"DIFFERENCE('1', 'Robert')", "27000"},
        {"DIFFERENCE('1', '2')", "0"},
        {"DIFFERENCE(sn, 'a')", "NULL"},
        {"INSERT('abcdef', 3, 2, 'XY')", "abXYef"},
        {"INSERT('abc', 1, 1, 'Z')", "Zbc"},
        {"INSERT('abc', 0, 1, 'Z')", "Zbc"},
        {"INSERT('abc', -1, 1, 'Z')", "abcZ"},
        {"INSERT('abc', 9, 1, 'Z')", "abcZ"},
        {"INSERT('abc', 2, -5, 'Z')", "aZbc"},
        {"INSERT(sn, 1, 1, 'a')", "NULL"},
        {"INSERT('abc', nn, 1, 'a')", "NULL"},
        {"LCASE('AbC')", "abc"},
        {"LCASE(sn)", "NULL"},
        {"LEFT('  abc', 2)", "  "},
        {"LEFT('abc', -1)", "abc"},
        {"LEFT('abc', 0)", ""},
        {"LEFT('abc', 9)", "abc"},
        {"LEFT(sn, 1)", "NULL"},
        {"LEFT('abc', nn)", "NULL"},
        {"LENGTH('ab  ')", "2"},
        {"LENGTH('')", "0"},
        {"LENGTH(sn)", "NULL"},
        {"LOCATE('b', 'abcb', 3)", "4"},
        {"LOCATE('b', 'abc', 5)", "0"},
        {"LOCATE('b', 'abc')", "2"},
        {"LOCATE('b', 'abc', -3)", "2"},
        {"LOCATE('', 'abc', 2)", "2"},
        {"LOCATE('b', 'abcb', nn)", "2"},
        {"LOCATE(sn, 'abc')", "NULL"},
        {"LTRIM('  a ')", "a "},
        {"LTRIM('   ')", ""},
        {"RTRIM(' a  ')", " a"},
        {"RTRIM(sn)", "NULL"},
        {"REPEAT('ab ', 3)", "ababab"},
        {"REPEAT('ab', 0)", ""},
        {"REPEAT('ab', -1)", ""},
        {"REPEAT(sn, 2)", "NULL"},
        {"REPEAT('ab', 100000000)", "ERR 22001"},
        {"REPLACE('aaa', 'a', 'bb')", "bbbbbb"},
        {"REPLACE('abc', 'b', '')", "ac"},
        {"REPLACE('abc', '', 'x')", "abc"},
        {"REPLACE('abab', 'ab', 'ba')", "baba"},
        {"REPLACE(sn, 'a', 'b')", "NULL"},
        {"REPLACE(REPEAT('a', 10000000), 'a', 'bbbbbbbbbb')", "ERR 22001"},
        {"RIGHT('abc  ', 2)", "bc"},
        {"RIGHT('abc', 5)", "abc"},
        {"RIGHT('abc', -1)", "abc"},
        {"RIGHT(sn, 1)", "NULL"},
        {"SOUNDEX('Robert')", "R163"},
        {"SOUNDEX('Tymczak')", "T520"},
        {"SOUNDEX('Pfister')", "P123"},
        {"SOUNDEX('1abc')", "NULL"},
        {"SOUNDEX('')", "NULL"},
        {"SPACE(3)", "   "},
        {"SPACE(-1)", ""},
        {"SPACE(nn)", "NULL"},
        {"SPACE(100000000)", "ERR 22001"},
        {"SUBSTRING('abc', 3, 1)", "c", true, false},
        {"SUBSTRING('abc', 4, 1)", "", true, false},
        {"SUBSTRING('abc', 0, 2)", "", true, false},
        {"SUBSTRING('abc', 2, -1)", "", true, false},
        {"SUBSTRING('abc', 2, 0)", "bc", true, false},
        {"SUBSTRING('abc', nn, 1)", "NULL", true, false},
        {"SUBSTRING(sn, 1, 1)", "NULL", true, false},
        {"UCASE('aBc')", "ABC"},
        {"UCASE(sn)", "NULL"},
        // The SQL-92 forms and the names ODBC does not list.
        {"POSITION('b  ' IN 'abc')", "2"},
        {"POSITION('' IN 'abc')", "1"},
        {"POSITION('z' IN 'abc')", "0"},
        {"POSITION(sn IN 'abc')", "NULL"},
        {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd", false},
        {"SUBSTRING('abcdef' FROM 4)", "def"},
        {"SUBSTR('abc', 2, 1)", "b"},
        {"MID('abcdef', 3)", "cdef"},
        {"UPPER('ab')", "AB"},
        {"LOWER('AB')", "ab"},
        {"LEN('ab  ')", "2"},
        {"'dbi ' || 'x'", "dbi x", false},
    };
    run(cases);
    // A concatenation keeps its blanks; comparing it still ignores trailing ones.
    EXPECT_EQ(column("SELECT _id FROM fx WHERE {fn CONCAT('dbi ', 'x')} = 'dbi x   ' AND _id = 1"),
              std::vector<std::string>{"1"});
    // The counterpart of the check above: 'dbix' must select nothing, which shows that the blank
    // inside the concatenation survived. The empty vector also rules out an error, which column()
    // would return as an entry.
    EXPECT_EQ(column("SELECT _id FROM fx WHERE {fn CONCAT('dbi ', 'x')} = 'dbix' AND _id = 1"),
              std::vector<std::string>{});
}

TEST_F(LiveFunctions, NumericFunctions) {
    // MOD takes the sign of its first argument: MOD(7, -2) is 1 and MOD(-7, 2) is -1. ROUND takes
    // halves away from zero (-2.5 gives -3) and TRUNCATE cuts towards zero (-2.7 gives -2).
    // CEILING, FLOOR and INT report 22003 when the result passes 32 bits, as with 1E10. The
    // INTEGER minimum has no positive counterpart, so ABS of it fails, while MOD of it by -1 must
    // give 0, a division that overflows in plain C++. VAL reads '&HFFFF' as a signed 16-bit
    // number, hence -1.
    const std::vector<call_case> cases = {
        {"ABS(-5)", "5"},
        {"ABS(-2.5E0)", "~2.5"},
        {"ABS(dn)", "NULL"},
        {"ABS(CAST(-2147483648 AS INTEGER))", "ERR 22003"},
        {"ACOS(1)", "~0"},
        {"ACOS(2)", "ERR HY000"},
        {"ASIN(0)", "~0"},
        {"ASIN(-1.5)", "ERR HY000"},
        {"ATAN(1)", "~0.7853981634"},
        {"ATAN2(1, 1)", "~0.7853981634"},
        {"ATAN2(dn, 1)", "NULL"},
        {"CEILING(2.1)", "3"},
        {"CEILING(-2.1)", "-2"},
        {"CEILING(1E10)", "ERR 22003"},
        {"CEILING(dn)", "NULL"},
        {"COS(0)", "~1"},
        {"COT(1)", "~0.6420926159"},
        {"COT(0)", "ERR HY000"},
        {"DEGREES(3.14159)", "~180"},
        {"EXP(0)", "~1"},
        {"EXP(1000)", "ERR 22003"},
        {"FLOOR(-2.1)", "-3"},
        {"FLOOR(-1E10)", "ERR 22003"},
        {"LOG(1)", "~0"},
        {"LOG(0)", "ERR HY000"},
        {"LOG10(100)", "~2"},
        {"LOG10(-1)", "ERR HY000"},
        {"MOD(7, -2)", "1"},
        {"MOD(-7, 2)", "-1"},
        {"MOD(5, 0)", "ERR 22012"},
        {"MOD(5, nn)", "NULL"},
        {"MOD(CAST(-2147483648 AS INTEGER), -1)", "0"},
        {"MOD(5000000000, 7)", "ERR 22003"},
        {"PI()", "~3.14159"},
        {"POWER(2, 10)", "~1024"},
        {"POWER(0, -1)", "ERR 22012"},
        {"POWER(10, 400)", "ERR 22003"},
        {"POWER(2, nn)", "NULL"},
        {"RADIANS(180)", "~3.14159"},
        {"ROUND(2.375, 2)", "~2.38"},
        {"ROUND(2.5, 0)", "~3"},
        {"ROUND(-2.5, 0)", "~-3"},
        {"ROUND(-2.6, 0)", "~-3"},
        {"ROUND(-0.4, 0)", "~0"},
        {"ROUND(1234.5, -2)", "~1200"},
        {"ROUND(dn, 1)", "NULL"},
        {"SIGN(-2)", "-1"},
        {"SIGN(0)", "0"},
        {"SIGN(3.5)", "1"},
        {"SIN(0)", "~0"},
        {"SQRT(4)", "~2"},
        {"SQRT(-1)", "ERR HY000"},
        {"TAN(0)", "~0"},
        {"TRUNCATE(-2.7, 0)", "~-2"},
        {"TRUNCATE(2.789, 2)", "~2.78"},
        {"TRUNCATE(dn, 0)", "NULL"},
        // Not ODBC functions.
        {"INT(2.7)", "2", true, false},
        {"INT(-2.7)", "-2", true, false},
        {"INT(1E12)", "ERR 22003", true, false},
        {"INT(dn)", "NULL", true, false},
        {"CCUR(5)", "5"},
        {"VAL('  12abc')", "~12"},
        {"VAL('&H10')", "~16"},
        {"VAL('&HFFFF')", "~-1"},
        {"VAL('&O17')", "~15"},
        {"VAL('-5')", "~0"},
        {"VAL('1.2.3')", "~1.2"},
        {"VAL('1 2 3')", "~123"},
        {"VAL('')", "~0"},
        {"VAL(sn)", "NULL"},
    };
    run(cases);
}

TEST_F(LiveFunctions, DateAndTimeFunctions) {
    // The calendar jumps from 1752-09-02 to 1752-09-14, so these are days 246 and 247 and one day
    // apart. Adding months or years keeps to the end of the month: 2000-01-31 plus a quarter is
    // 2000-04-30. Differences count completed units, so twelve hours are 0 days. A time wraps at
    // midnight: 2000000000 hours leave 8 after whole days, and 01:00 becomes 09:00. In nanoseconds
    // half a second fits in 32 bits, but ten seconds do not and give 22003.
    const std::vector<call_case> cases = {
        {"DAYOFWEEK({d '2000-01-01'})", "7"},
        {"DAYNAME({d '2000-01-01'})", "Saturday"},
        {"DAYNAME(tn)", "NULL"},
        {"WEEK({d '2000-01-01'})", "1"},
        {"WEEK({d '2000-01-02'})", "2"},
        {"DAYOFYEAR({d '2000-12-31'})", "366"},
        {"DAYOFYEAR({d '1752-09-02'})", "246"},
        {"DAYOFYEAR({d '1752-09-14'})", "247"},
        {"DAYOFYEAR(tn)", "NULL"},
        {"QUARTER({d '2000-03-31'})", "1"},
        {"QUARTER({d '2000-04-01'})", "2"},
        {"QUARTER({d '2000-12-31'})", "4"},
        {"MONTH({d '2000-02-29'})", "2"},
        {"DAYOFMONTH({d '2000-02-29'})", "29"},
        {"DAYOFMONTH(CAST('2001-02-29' AS DATE))", "ERR 22007"},
        {"YEAR({ts '1999-12-31 23:59:59'})", "1999"},
        {"YEAR('1999-12-31')", "1999"},
        {"YEAR(tn)", "NULL"},
        {"MONTHNAME({d '2000-02-29'})", "February"},
        {"MONTHNAME(tn)", "NULL"},
        {"HOUR({t '13:14:15'})", "13"},
        {"MINUTE({ts '2000-01-01 13:14:15'})", "14"},
        {"SECOND({ts '2000-01-01 13:14:15'})", "15"},
        {"HOUR(tn)", "NULL"},
        {"TIMESTAMPADD(SQL_TSI_DAY, 1, {d '2000-02-28'})", "2000-02-29"},
        {"TIMESTAMPADD(SQL_TSI_DAY, 1, {d '1752-09-02'})", "1752-09-14"},
        {"TIMESTAMPADD(SQL_TSI_HOUR, 1, {t '23:30:00'})", "00:30:00"},
        {"TIMESTAMPADD(SQL_TSI_YEAR, 1, {ts '2000-02-29 10:00:00'})", "2001-02-28 10:00:00"},
        {"TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 500000000, {ts '2000-01-01 00:00:00'})", "2000-01-01 00:00:00.5"},
        {"TIMESTAMPADD(SQL_TSI_WEEK, -1, {ts '2000-01-01 00:00:00'})", "1999-12-25 00:00:00"},
        {"TIMESTAMPADD(SQL_TSI_QUARTER, 1, {d '2000-01-31'})", "2000-04-30"},
        {"TIMESTAMPADD(SQL_TSI_DAY, nn, {d '2000-01-01'})", "NULL"},
        {"TIMESTAMPADD(SQL_TSI_DAY, 1, tn)", "NULL"},
        {"TIMESTAMPADD(SQL_TSI_DAY, 5000000000, {d '2000-01-01'})", "ERR 22003"},
        {"TIMESTAMPADD(SQL_TSI_YEAR, 2000000000, {d '2000-01-01'})", "ERR 22008"},
        {"TIMESTAMPADD(SQL_TSI_YEAR, 7999, {d '2000-12-31'})", "9999-12-31"},
        {"TIMESTAMPADD(SQL_TSI_DAY, 1, {d '9999-12-31'})", "ERR 22008"},
        {"TIMESTAMPADD(SQL_TSI_SECOND, -1, {ts '0001-01-01 00:00:00'})", "ERR 22008"},
        {"TIMESTAMPADD(SQL_TSI_DAY, -2000000000, {ts '2000-01-01 00:00:00'})", "ERR 22008"},
        {"TIMESTAMPADD(SQL_TSI_WEEK, 2000000000, {t '01:00:00'})", "ERR 22008"},
        {"TIMESTAMPADD(SQL_TSI_HOUR, 2000000000, {t '01:00:00'})", "09:00:00"},
        {"TIMESTAMPDIFF(SQL_TSI_DAY, {ts '2000-01-02 00:00:00'}, {ts '2000-01-01 12:00:00'})", "0"},
        {"TIMESTAMPDIFF(SQL_TSI_DAY, {ts '2000-01-01 12:00:00'}, {ts '2000-01-02 00:00:00'})", "0"},
        {"TIMESTAMPDIFF(SQL_TSI_HOUR, {ts '2000-01-02 00:00:00'}, {ts '2000-01-01 12:00:00'})", "-12"},
        {"TIMESTAMPDIFF(SQL_TSI_HOUR, {ts '2000-01-01 12:00:00'}, {ts '2000-01-02 00:00:00'})", "12"},
        {"TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2000-01-01 00:00:00'}, {ts '2000-01-01 00:00:00.5'})",
         "500000000"},
        {"TIMESTAMPDIFF(SQL_TSI_MINUTE, {ts '2000-01-01 00:00:00'}, {ts '2000-01-01 00:01:00'})", "1"},
        {"TIMESTAMPDIFF(SQL_TSI_SECOND, {ts '2000-01-01 00:00:00'}, {ts '2000-01-01 00:01:00'})", "60"},
        {"TIMESTAMPDIFF(SQL_TSI_DAY, {d '1752-09-02'}, {d '1752-09-14'})", "1"},
        {"TIMESTAMPDIFF(SQL_TSI_MONTH, {d '2000-01-31'}, {d '2000-02-29'})", "0"},
        {"TIMESTAMPDIFF(SQL_TSI_MONTH, {d '2000-01-15'}, {d '2000-03-15'})", "2"},
        {"TIMESTAMPDIFF(SQL_TSI_MONTH, {d '2000-03-15'}, {d '2000-01-16'})", "-1"},
        {"TIMESTAMPDIFF(SQL_TSI_QUARTER, {d '2000-01-01'}, {d '2000-12-31'})", "3"},
        {"TIMESTAMPDIFF(SQL_TSI_YEAR, {d '2000-02-29'}, {d '2001-02-28'})", "0"},
        {"TIMESTAMPDIFF(SQL_TSI_WEEK, {d '2000-01-01'}, {d '2000-01-15'})", "2"},
        {"TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2000-01-01 00:00:00'}, {ts '2000-01-01 00:00:10'})",
         "ERR 22003"},
        {"TIMESTAMPDIFF(SQL_TSI_DAY, tn, {d '2000-01-01'})", "NULL"},
        {"TIMESTAMPDIFF(SQL_TSI_CENTURY, {d '2000-01-01'}, {d '2000-01-02'})", "ERR HY000"},
        {"TIMESTAMPADD(SQL_TSI_CENTURY, 1, {d '2000-01-01'})", "ERR HY000"},
        // SQL-92 EXTRACT and the desktop-database functions.
        {"EXTRACT(HOUR FROM {d '2000-01-01'})", "0"},
        {"EXTRACT(SECOND FROM {ts '2000-01-01 01:02:03'})", "3"},
        {"EXTRACT(YEAR FROM {t '01:02:03'})", "0"},
        {"EXTRACT(MONTH FROM INTERVAL '1-2' YEAR TO MONTH)", "14"},
        {"EXTRACT(YEAR FROM INTERVAL '1-2' YEAR TO MONTH)", "1"},
        {"EXTRACT(DAY FROM INTERVAL '1-2' YEAR TO MONTH)", "ERR HY000"},
        {"EXTRACT(YEAR FROM INTERVAL '5' DAY)", "ERR HY000"},
        {"EXTRACT(HOUR FROM INTERVAL '2 03:00:00' DAY TO SECOND)", "51"},
        {"EXTRACT(YEAR FROM tn)", "NULL"},
        {"DATEDIFF('d', {d '2000-01-01'}, {d '2000-03-01'})", "60"},
        {"DATEDIFF('m', {d '2000-01-01'}, {d '2000-03-01'})", "2"},
        {"DATEDIFF('y', {d '2000-01-01'}, {d '2000-03-01'})", "ERR HY000"},
        {"DATEDIFF('w', {d '2000-01-01'}, {d '2000-03-01'})", "ERR HY000"},
        {"DATEDIFF('D', {d '2000-01-01'}, {d '2000-03-01'})", "ERR HY000"},
        {"DATEDIFF('d', tn, {d '2000-03-01'})", "NULL"},
        {"DATEPART('q', {d '2000-03-31'})", "1"},
        {"DATEPART('q', {d '2000-04-01'})", "2"},
        {"DATEPART('w', {d '2000-01-01'})", "7"},
        {"DATEPART('y', {d '1752-09-14'})", "247"},
        {"DATEPART('x', {d '2000-01-01'})", "ERR HY000"},
        {"FORMAT(dn, 'Currency')", "NULL"},
        {"FORMAT(1, 'Currency')", "ERR HY000"},
        {"FORMAT({d '2000-01-01'}, 'Long Date')", "ERR HY000"},
        {"FORMAT('abc', 'x')", "ERR HY000"},
        {"CDATE('2000-01-02 03:04:05')", "2000-01-02 03:04:05"},
        {"CDATE('{d ''2000-01-02''}')", "2000-01-02 00:00:00"},
        {"CDATE('junk')", "ERR 22007"},
        {"CDATE(tn)", "NULL"},
        {"MONTHNAME(CDATE(5))", "NULL"},
        {"CDATE(x'01020304050607080900')", "ERR HY000"},
    };
    run(cases);
}

TEST_F(LiveFunctions, SystemFunctions) {
    // The IFNULL pair shows that the second argument counts only when the first is null: 1 / 0
    // goes unnoticed behind 1 and gives 22012 behind nn. The pointer from database.c_str() stays
    // valid because nothing changes `database` while the cases run.
    const std::vector<call_case> cases = {
        {"IFNULL(sn, 'x')", "x"},
        {"IFNULL('a', 'x')", "a"},
        {"IFNULL(1, 1 / 0)", "1"},
        {"IFNULL(nn, 1 / 0)", "ERR 22012"},
        {"DATABASE()", database.c_str()},
        {"ISNULL(sn)", "1"},
        {"ISNULL(s)", "0"},
        {"STR('a')", "'a'"},
        {"STR(sn)", "NULL"},
    };
    run(cases);
}

// Results compared row by row with what the documents hold: texts of every
// length (one of 10,003 bytes), integers at the ends of their range, dates.
TEST_F(LiveFunctions, RowsAgreeWithTheDocuments) {
    // The text s is selected beside the functions of it, so each expectation is computed here from
    // the very value the driver returned in that row. The indexes used below follow this select
    // list, with _id at 0 and s at 1.
    const auto got = rows("SELECT _id, s, LENGTH(s), CHAR_LENGTH(s), UCASE(s), {fn SUBSTRING(s, 2, 3)}, LOCATE('e', s), "
                          "REPLACE(s, 'e', 'EE'), LEFT(s, 4), RTRIM(s) FROM fx");
    ASSERT_EQ(got.size(), 5u);
    for (const auto& [id, row] : got) {
        SCOPED_TRACE("row " + std::to_string(id));
        const std::string s = row[1];
        // LENGTH, SUBSTRING, REPLACE and RTRIM are compared with the text without its trailing
        // blanks; CHAR_LENGTH, LOCATE and LEFT with the text as stored. "Pfister  " therefore has
        // LENGTH 7 and CHAR_LENGTH 9.
        std::string trimmed = s;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        std::string upper = s;
        // The cast to unsigned char is needed because toupper is undefined for a negative char.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string replaced;
        for (char c : trimmed) replaced += c == 'e' ? std::string("EE") : std::string(1, c);
        const size_t e = s.find('e');
        EXPECT_EQ(row[2], std::to_string(trimmed.size()));
        EXPECT_EQ(row[3], std::to_string(s.size()));
        EXPECT_EQ(row[4], upper);
        // substr throws when its start is past the end, so the empty text of row 4 must not reach
        // it. A one-character text would have nothing from position 2 either.
        EXPECT_EQ(row[5], trimmed.size() >= 2 ? trimmed.substr(1, 3) : "");
        // find counts from 0 and LOCATE from 1, with 0 kept for "not found": the e of "Robert" is
        // at index 3 here and at position 4 in SQL.
        EXPECT_EQ(row[6], std::to_string(e == std::string::npos ? 0 : e + 1));
        EXPECT_EQ(row[7], replaced);
        EXPECT_EQ(row[8], s.substr(0, 4));
        EXPECT_EQ(row[9], trimmed);
    }
    // The loop compares results with the s that was read, so an s cut short on the way would still
    // agree with itself. This check ties row 3 to the stored length of 10,003.
    EXPECT_EQ(got.at(3)[2], std::to_string(long_text.size()));

    // Results longer than any described length come whole: their size is
    // the value's.
    const auto longer = rows("SELECT _id, s, REPEAT(s, 3), CONCAT(s, s), REPLACE(s, 'i', 'iii') FROM fx");
    // REPEAT and REPLACE start from the trimmed text and CONCAT from the whole one. For "Pfister
    // " that makes three times 7, or 21, characters from REPEAT but twice 9, or 18, from CONCAT.
    for (const auto& [id, row] : longer) {
        SCOPED_TRACE("row " + std::to_string(id));
        std::string trimmed = row[1];
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        std::string spaced;
        for (char c : trimmed) spaced += c == 'i' ? std::string("iii") : std::string(1, c);
        // Compared without printing texts of tens of kilobytes.
        EXPECT_TRUE(row[2] == trimmed + trimmed + trimmed) << row[2].size();
        EXPECT_TRUE(row[3] == row[1] + row[1]) << row[3].size();
        EXPECT_TRUE(row[4] == spaced) << row[4].size();
    }
    // 3 * 10,003 = 30,009 characters, which text_of collects over several reads. As above, the
    // stored length is the measure here, not the text read back.
    EXPECT_EQ(longer.at(3)[2].size(), 3 * long_text.size());

    // A long text column (documents and arrays read as text) gives what
    // its own text gives.
    const auto documents = rows("SELECT _id, v, LENGTH(v), UCASE(v), {fn SUBSTRING(v, 2, 3)}, CAST(v AS VARCHAR(5)), "
                                "CONCAT(v, 'z'), LOCATE('1', v), CHAR_LENGTH(v) FROM fx");
    ASSERT_EQ(documents.size(), 5u);
    for (const auto& [id, row] : documents) {
        SCOPED_TRACE("row " + std::to_string(id));
        const std::string v = row[1];
        // Row 4 has no v and row 5 holds an explicit null. Both read as NULL, and so must every
        // function of them, CONCAT with 'z' included.
        if (v == "NULL") {
            for (size_t i = 2; i < row.size(); ++i) EXPECT_EQ(row[i], "NULL") << i;
            continue;
        }
        std::string trimmed = v;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        std::string upper = v;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const size_t one = v.find('1');
        EXPECT_EQ(row[2], std::to_string(trimmed.size()));
        EXPECT_EQ(row[3], upper);
        // No length guard is needed here: a document or array read as text has at least its
        // brackets, so a start of 1 is within it.
        EXPECT_EQ(row[4], trimmed.substr(1, 3));
        // A text cast to a shorter VARCHAR is cut to the length without an error.
        EXPECT_EQ(row[5], v.substr(0, 5));
        EXPECT_EQ(row[6], v + "z");
        EXPECT_EQ(row[7], std::to_string(one == std::string::npos ? 0 : one + 1));
        EXPECT_EQ(row[8], std::to_string(v.size()));
    }
    // The document in row 3 has to show its own content, so the comparisons above cannot have run
    // on some placeholder text.
    EXPECT_NE(documents.at(3)[1].find("a longer document"), std::string::npos);

    // Numbers: the same arithmetic done here; INT_MIN has no absolute value.
    const auto numbers = rows("SELECT _id, n, MOD(n, 4), SIGN(n), CAST(n AS BIGINT) * 2, CAST(b AS CHAR(20)), "
                              "CAST(b AS DOUBLE), FLOOR(d), ROUND(d, 0) FROM fx");
    for (const auto& [id, row] : numbers) {
        SCOPED_TRACE("row " + std::to_string(id));
        // n is held in 64 bits, so that doubling it is exact at both ends of the INTEGER range:
        // -2147483648 * 2 is -4294967296, the value expected of the BIGINT product. Each document
        // has an n, so no NULL needs handling.
        const long long n = std::atoll(row[1].c_str());
        // The C++ remainder takes the sign of the dividend, as MOD does: -3 gives -3 for a divisor
        // of 4 in both.
        EXPECT_EQ(row[2], std::to_string(n % 4));
        EXPECT_EQ(row[3], std::to_string(n < 0 ? -1 : n > 0 ? 1 : 0));
        EXPECT_EQ(row[4], std::to_string(n * 2));
    }
    // CHAR(20): the digits, padded with spaces to the length.
    EXPECT_EQ(numbers.at(1)[5], "5000000000          ");
    // Eleven characters with the sign, then nine blanks up to the length of 20.
    EXPECT_EQ(numbers.at(2)[5], "-9000000000         ");
    // FLOOR goes down, not towards zero: -2.5 gives -3 here, and -0.25 in row 5 gives -1.
    EXPECT_EQ(numbers.at(1)[7], "-3");
    EXPECT_EQ(numbers.at(5)[7], "-1");
    // Row 4 holds -2147483648, whose absolute value is one more than an INTEGER can hold. The
    // error is tested on its own because in the query above it would have ended the fetch for the
    // other rows.
    EXPECT_EQ(column("SELECT ABS(n) FROM fx WHERE _id = 4"), std::vector<std::string>{"ERR 22003"});
    // INTEGER arithmetic past 32 bits gives the 64-bit value.
    EXPECT_EQ(column("SELECT n + 1 FROM fx WHERE _id = 3"), std::vector<std::string>{"2147483648"});
    // Row 3 holds 1e300, a valid double but far outside the integer result of CEILING. The query
    // above takes FLOOR of the same column, so its fetch also meets this value.
    EXPECT_EQ(column("SELECT CEILING(d) FROM fx WHERE _id = 3"), std::vector<std::string>{"ERR 22003"});

    // Dates: the parts of each stored timestamp, taken here from its own text.
    const auto dates = rows("SELECT _id, t, YEAR(t), MONTH(t), DAYOFMONTH(t), HOUR(t), MINUTE(t), SECOND(t), "
                            "QUARTER(t), CAST(t AS DATE), TIMESTAMPADD(SQL_TSI_DAY, 1, CAST(t AS DATE)) FROM fx");
    for (const auto& [id, row] : dates) {
        SCOPED_TRACE("row " + std::to_string(id));
        if (row[1] == "NULL") {
            for (size_t i = 2; i < row.size(); ++i) EXPECT_EQ(row[i], "NULL") << i;
            continue;
        }
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        // The six numbers come from the timestamp's own text. sscanf stops after the seconds, so a
        // fraction such as the .25 of row 1 is ignored, just as SECOND gives 30 for it. ASSERT
        // ends the test when the text has another shape, because the parts would be meaningless.
        ASSERT_EQ(std::sscanf(row[1].c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << row[1];
        EXPECT_EQ(row[2], std::to_string(y));
        EXPECT_EQ(row[3], std::to_string(mo));
        EXPECT_EQ(row[4], std::to_string(d));
        EXPECT_EQ(row[5], std::to_string(h));
        EXPECT_EQ(row[6], std::to_string(mi));
        EXPECT_EQ(row[7], std::to_string(s));
        // Months 1 to 3 give (0 to 2) / 3 + 1 = 1, and month 12 gives 11 / 3 + 1 = 4.
        EXPECT_EQ(row[8], std::to_string((mo - 1) / 3 + 1));
        // The date is the first ten characters, YYYY-MM-DD, of the timestamp's text.
        EXPECT_EQ(row[9], row[1].substr(0, 10));
    }
    // The leap day and the year's last day move on by one day.
    for (const auto& [id, row] : dates) {
        // Rows are found by their date, not by _id. The three dates cover a leap day followed by
        // March, a change of year, and a 28 February that is followed by the 29th because 2000 is
        // a leap year.
        if (row[9] == "2024-02-29") {
            EXPECT_EQ(row[10], "2024-03-01");
        }
        if (row[9] == "1999-12-31") {
            EXPECT_EQ(row[10], "2000-01-01");
        }
        if (row[9] == "2000-02-28") {
            EXPECT_EQ(row[10], "2000-02-29");
        }
    }
}

// Functions and CAST in a WHERE clause select the rows their values say,
// whether or not a restriction goes to the server: each clause is checked
// against rows picked here from what the functions give in the select
// list, and against the same clause with push-down defeated (col + 0).
TEST_F(LiveFunctions, FunctionsInWhereClauses) {
    // The ids come out of rows() in ascending order, so two results compare equal whatever order
    // the rows were returned in. Rows 1 and 3 give "1 3 ", and an empty string means that none was
    // selected.
    auto ids = [&](const std::string& where) {
        std::string out;
        for (const auto& [id, row] : rows("SELECT _id FROM fx WHERE " + where)) out += std::to_string(id) + " ";
        return out;
    };
    // The functions are evaluated in the select list with no restriction, and each `pick` below
    // chooses from these columns by index: r[1] is UCASE(s), r[6] the number of days.
    const auto all = rows("SELECT _id, UCASE(s), LENGTH(s), YEAR(t), CAST(n AS BIGINT), MOD(n, 2), "
                          "{fn TIMESTAMPDIFF(SQL_TSI_DAY, t, {ts '2000-03-01 00:00:00'})} FROM fx");
    // Each case holds a clause, the same clause with + 0 added, and the rule that picks its rows.
    // The UCASE comparison has no number to add to, so both of its texts are the same. The rules
    // that convert a cell test for "NULL" first, because stoi and stoll throw on it.
    const struct {
        std::string where;
        std::string defeated;
        std::function<bool(const std::vector<std::string>&)> pick;
    } cases[] = {
        {"UCASE(s) = 'ROBERT'", "UCASE(s) = 'ROBERT'", [](const auto& r) { return r[1] == "ROBERT"; }},
        {"LENGTH(s) > 6", "LENGTH(s) + 0 > 6", [](const auto& r) { return r[2] != "NULL" && std::stoi(r[2]) > 6; }},
        {"YEAR(t) = 2000", "YEAR(t) + 0 = 2000", [](const auto& r) { return r[3] == "2000"; }},
        {"CAST(n AS BIGINT) < 0", "CAST(n AS BIGINT) + 0 < 0",
         [](const auto& r) { return r[4] != "NULL" && std::stoll(r[4]) < 0; }},
        {"n = CAST('7' AS INTEGER)", "n + 0 = CAST('7' AS INTEGER)", [](const auto& r) { return r[4] == "7"; }},
        {"MOD(n, 2) = 1", "MOD(n + 0, 2) = 1", [](const auto& r) { return r[5] == "1"; }},
        {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, t, {ts '2000-03-01 00:00:00'})} > 0",
         "{fn TIMESTAMPDIFF(SQL_TSI_DAY, t, {ts '2000-03-01 00:00:00'})} + 0 > 0",
         [](const auto& r) { return r[6] != "NULL" && std::stoi(r[6]) > 0; }},
    };
    for (const auto& c : cases) {
        // For LENGTH(s) > 6 the lengths are 6, 7, 10003, 0 and 7, so the expected ids are "2 3 5
        // ". For MOD(n, 2) = 1 they are "1 3 ": the -3 of row 2 gives -1 and is left out.
        std::string expected;
        for (const auto& [id, row] : all)
            if (c.pick(row)) expected += std::to_string(id) + " ";
        EXPECT_EQ(ids(c.where), expected) << c.where;
        EXPECT_EQ(ids(c.defeated), expected) << c.defeated;
        // A clause that picks nothing would agree with a query that wrongly returns nothing, so
        // each case has to select at least one row.
        EXPECT_FALSE(expected.empty()) << c.where;
    }
}

// Text of one to four bytes a character: each function's result over each
// document, read as SQL_C_CHAR and as SQL_C_WCHAR, against the same
// function computed here on the text's code points, as Python's str does.
namespace chars {

// Encodes code points by hand, so that the expected bytes do not depend on the driver. U+00F8
// takes two bytes: 0xC0 with the top bits 3 gives C3, then 0x80 with the low six bits 0x38 gives
// B8.
std::string utf8(const std::u32string& text) {
    std::string out;
    for (const char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        const int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // Shifting 0xF00 by the length leaves the marker of the first byte in the low eight bits:
        // 0x3C0 for two bytes, 0x1E0 for three and 0xF0 for four. The cast to char drops what lies
        // above, leaving C0, E0 or F0.
        out += static_cast<char>((0xF00 >> n) | (cp >> (6 * (n - 1))));
        for (int k = n - 2; k >= 0; --k) out += static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F));
    }
    return out;
}

std::u32string rstrip(std::u32string s) {
    while (!s.empty() && s.back() == U' ') s.pop_back();
    return s;
}
// s[from:from+n] with Python's clamping (n < 0: to the end).
std::u32string slice(const std::u32string& s, int64_t from, int64_t n = -1) {
    // substr throws when it starts past the end, so such a start returns an empty text here. A
    // count larger than what is left is cut to it by substr. `from` counts from 0 and must not be
    // negative.
    if (from >= static_cast<int64_t>(s.size())) return {};
    return s.substr(static_cast<size_t>(from), n < 0 ? std::u32string::npos : static_cast<size_t>(n));
}
// str.find(what, from) + 1.
int64_t locate(const std::u32string& s, const std::u32string& what, int64_t from = 0) {
    // `from` counts from 0 and the result from 1, as in SQL: LOCATE with a start of 2 is
    // locate(..., 1). The result is a position in the whole text, not one relative to the start.
    if (from > static_cast<int64_t>(s.size())) return 0;
    const size_t at = s.find(what, static_cast<size_t>(from));
    return at == std::u32string::npos ? 0 : static_cast<int64_t>(at) + 1;
}

// One character each of two, three and four bytes in UTF-8. The last also needs two units in
// UTF-16, so counting bytes or UTF-16 units instead of characters gives a wrong answer for it.
const std::u32string o = U"\u00F8", zhong = U"\u4E2D", grin = U"\U0001F600";

struct text_case {
    std::string call; // over the column s
    // The expected result as text, from the document's text.
    std::function<std::string(const std::u32string&)> expected;
};

} // namespace chars

TEST_F(LiveFunctions, TextFunctionsCountCharacters) {
    using namespace chars;
    std::u32string long_value;
    // 300 characters that take 900 bytes in UTF-8 and 400 units in UTF-16, so the three ways of
    // counting are far apart.
    for (int i = 0; i < 100; ++i) long_value += o + zhong + grin;
    // Besides mixed widths the list has a text with trailing blanks, an empty one and a single
    // character, the lengths at which LEFT, RIGHT, SUBSTRING and INSERT change their behaviour. A
    // text's place in the list, counted from 1, is its _id.
    const std::vector<std::u32string> texts = {
        U"Bj\u00F8rn " + grin + U" " + zhong, zhong + U"\u6587\u5B57  ", grin + grin + grin, U"plain ascii", U"",
        o, long_value,
    };
    int id = 0;
    for (const std::u32string& t : texts)
        LiveFixture::documents->insert_json(database, "chars",
                                            R"({"_id": )" + std::to_string(++id) + R"(, "s": ")" + utf8(t) + R"("})");
    // An explicit null, and below it a document without the field. Their ids lie well above those
    // of the texts, so adding texts does not run into them.
    LiveFixture::documents->insert_json(database, "chars", R"({"_id": 100, "s": null})");
    LiveFixture::documents->insert_json(database, "chars", R"({"_id": 101})");

    auto n = [](int64_t v) { return std::to_string(v); };
    // The byte escapes in the calls spell the same characters as the constants: E4 B8 AD is zhong,
    // F0 9F 98 80 is grin and C3 B8 is o. The lambdas hold references to the locals of this test,
    // so the table must not outlive it.
    const std::vector<text_case> cases = {
        {"{fn LENGTH(s)}", [&](const std::u32string& s) { return n(rstrip(s).size()); }},
        {"CHAR_LENGTH(s)", [&](const std::u32string& s) { return n(s.size()); }},
        {"{fn CHARACTER_LENGTH(s)}", [&](const std::u32string& s) { return n(s.size()); }},
        {"OCTET_LENGTH(s)", [&](const std::u32string& s) { return n(utf8(s).size()); }},
        {"BIT_LENGTH(s)", [&](const std::u32string& s) { return n(8 * utf8(s).size()); }},
        {"{fn LEFT(s, 3)}", [&](const std::u32string& s) { return utf8(slice(s, 0, 3)); }},
        {"{fn RIGHT(s, 2)}",
         [&](const std::u32string& s) {
             // RIGHT counts from the last character that is not a blank. A text of two characters
             // or fewer is returned whole, which also keeps the subtraction from going below zero.
             const std::u32string t = rstrip(s);
             return utf8(t.size() <= 2 ? t : t.substr(t.size() - 2));
         }},
        {"{fn SUBSTRING(s, 2, 3)}", [&](const std::u32string& s) { return utf8(slice(rstrip(s), 1, 3)); }},
        {"SUBSTRING(s FROM 7)", [&](const std::u32string& s) { return utf8(slice(rstrip(s), 6)); }},
        {"{fn LOCATE('\xE4\xB8\xAD', s)}", [&](const std::u32string& s) { return n(locate(s, zhong)); }},
        {"{fn LOCATE('\xF0\x9F\x98\x80', s, 2)}", [&](const std::u32string& s) { return n(locate(s, grin, 1)); }},
        {"POSITION('\xC3\xB8' IN s)", [&](const std::u32string& s) { return n(locate(s, o)); }},
        {"{fn INSERT(s, 2, 1, '\xC3\xB8')}",
         [&](const std::u32string& s) {
             // The second character is replaced. A text of no more than one character has nothing
             // there, and the new one is appended; otherwise there are at least two characters, so
             // substr(2) starts within the text or right at its end.
             const std::u32string t = rstrip(s);
             return utf8(t.size() <= 1 ? t + o : t.substr(0, 1) + o + t.substr(2));
         }},
        {"{fn REPEAT({fn LEFT(s, 1)}, 3)}",
         [&](const std::u32string& s) { return utf8(slice(s, 0, 1) + slice(s, 0, 1) + slice(s, 0, 1)); }},
        {"{fn LTRIM({fn CONCAT({fn SPACE(2)}, s)})}",
         [&](const std::u32string& s) {
             // The two blanks put in front have to go again, together with any leading ones of the
             // text itself. A text with nothing but blanks becomes empty.
             const size_t first = s.find_first_not_of(U' ');
             return utf8(first == std::u32string::npos ? U"" : s.substr(first));
         }},
        // A byte that is not UTF-8 (CHAR(200)) is one character.
        {"{fn LENGTH({fn CONCAT({fn CHAR(200)}, s)})}",
         [&](const std::u32string& s) { return n(1 + rstrip(s).size()); }},
        {"{fn LOCATE('\xE4\xB8\xAD', {fn CONCAT({fn CHAR(200)}, s)})}",
         [&](const std::u32string& s) { const int64_t at = locate(s, zhong); return n(at ? at + 1 : 0); }},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.call);
        const auto narrow = rows("SELECT _id, " + c.call + " FROM chars");
        // The texts plus the null document and the one without s. It is an ASSERT because the
        // lookups with at() below need those rows.
        ASSERT_EQ(narrow.size(), texts.size() + 2);
        // The same query is executed a second time to read its result as wide characters; rows()
        // has closed its cursor, so the statement is free.
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, " + c.call + " FROM chars"), SQL_NTS), SQL_SUCCESS)
            << states(stmt);
        std::map<int, std::u16string> wide;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            SQLINTEGER key = 0;
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &key, 0, &indicator);
            std::vector<char16_t> buffer(4096);
            // SQLGetData takes the room in bytes, here 8192 for 4096 units. The longest result has
            // about 400 units, so plain SQL_SUCCESS is expected; a cut text would return
            // SQL_SUCCESS_WITH_INFO and fail the check.
            const SQLLEN room = static_cast<SQLLEN>(2 * buffer.size());
            EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_WCHAR, buffer.data(), room, &indicator), SQL_SUCCESS)
                << states(stmt);
            // The indicator decides about null, because the buffer holds no text then. Otherwise
            // the text is read up to its terminating zero.
            wide[key] = indicator == SQL_NULL_DATA ? u"NULL" : std::u16string(buffer.data());
        }
        SQLCloseCursor(stmt);
        for (size_t i = 0; i < texts.size(); ++i) {
            const int key = static_cast<int>(i) + 1;
            // One expected value serves both readings: as UTF-8 for the narrow text and turned
            // into UTF-16 for the wide one.
            const std::string expected = c.expected(texts[i]);
            ASSERT_EQ(narrow.count(key), 1u);
            EXPECT_EQ(narrow.at(key)[1], expected) << "_id " << key;
            EXPECT_TRUE(wide[key] == tv::testing::utf16_of(expected)) << "_id " << key << " as SQL_C_WCHAR";
        }
        // Null and missing have to behave alike in each case, including those that join the column
        // to a text that is not null.
        for (const int key : {100, 101}) {
            EXPECT_EQ(narrow.at(key)[1], "NULL") << "_id " << key;
            EXPECT_TRUE(wide[key] == u"NULL") << "_id " << key << " as SQL_C_WCHAR";
        }
    }
    // A text cut inside a byte that is not UTF-8 keeps it whole, as one
    // character of its own.
    EXPECT_EQ(column("SELECT {fn LEFT({fn CONCAT({fn CHAR(200)}, s)}, 2)} FROM chars WHERE _id = 1"),
              std::vector<std::string>{"\xC8" "B"});
    // The text of _id 1 ends in a three-byte character, so the last two characters after the join
    // are four bytes: E4 B8 AD and the lone C8.
    EXPECT_EQ(column("SELECT {fn RIGHT({fn CONCAT(s, {fn CHAR(200)})}, 2)} FROM chars WHERE _id = 1"),
              std::vector<std::string>{"\xE4\xB8\xAD\xC8"});
}

// A result longer than its described length never overruns a stored row:
// a static cursor keeps it whole, with nothing to say; a column described
// as long as a literal count makes it opens all the same.
TEST_F(LiveFunctions, LongResultsInStoredRows) {
    // The cursor type is an attribute of the statement and stays set when the cursor is closed, so
    // the queries further down run with a static cursor too.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt, sql_text("SELECT {fn REPLACE(s, 'a', 'aaaa')} FROM fx WHERE _id = 3"), SQL_NTS)))
        << states(stmt);
    // The 10,003 characters of row 3 contain 1000 times "a", and each becomes four, which makes
    // 13,003. SQL_SUCCESS is asked for exactly, so a warning about a cut value would fail here.
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << states(stmt);
    SQLCloseCursor(stmt);

    // Both queries ask for huge counts on row 4. Its p is empty, so REPEAT yields an empty text
    // whatever the count is, while SPACE would really need two thousand million characters and
    // must fail.
    for (const char* sql : {"SELECT REPEAT(p, 1000000000) FROM fx WHERE _id = 4",
                            "SELECT SPACE(2000000000) FROM fx WHERE _id = 4"}) {
        SCOPED_TRACE(sql);
        // Execution has to succeed for both: the error of SPACE belongs to the row and is expected
        // only from SQLFetch.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, sql_text(sql), SQL_NTS))) << states(stmt);
        const SQLRETURN rc = SQLFetch(stmt);
        if (std::string(sql).find("REPEAT") != std::string::npos) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << states(stmt);
            EXPECT_EQ(text_of(1), "");
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(states(stmt), "22001");
        }
        SQLCloseCursor(stmt);
    }
}

// The current date and time are those of the execution: the same in every
// call and every row of one execution, and new for the next execution of a
// prepared statement.
TEST_F(LiveFunctions, TheCurrentTimeIsTheExecutions) {
    // The three spellings of the current timestamp are compared with each other, and the date and
    // time with the matching parts of it. The comparison holds across midnight or a change of
    // second only if one reading of the clock serves the whole execution.
    const auto all = rows("SELECT _id, NOW(), {fn NOW()}, CURRENT_TIMESTAMP, {fn CURDATE()}, {fn CURTIME()} FROM fx");
    ASSERT_EQ(all.size(), 5u);
    const std::vector<std::string>& first = all.begin()->second;
    for (const auto& [id, row] : all) {
        EXPECT_EQ(row[1], first[1]);
        EXPECT_EQ(row[2], row[1]);
        EXPECT_EQ(row[3], row[1]);
        EXPECT_EQ(row[4], row[1].substr(0, 10));
        // In "YYYY-MM-DD HH:MM:SS" the time starts at offset 11 and takes 8 characters; a fraction
        // after it is left out of the comparison.
        EXPECT_EQ(row[5], row[1].substr(11, 8));
    }

    ASSERT_EQ(SQLPrepare(stmt, sql_text("SELECT NOW() FROM fx WHERE _id = 1"), SQL_NTS), SQL_SUCCESS);
    // Executes the prepared statement and reads its single value. The cursor is closed before
    // returning, because executing a prepared statement again while its cursor is open is an
    // error.
    auto once = [&] {
        EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << states(stmt);
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << states(stmt);
        const std::string v = text_of(1);
        SQLCloseCursor(stmt);
        return v;
    };
    const std::string a = once();
    // Longer than a second, so that the two texts differ even where the timestamp shows whole
    // seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string b = once();
    // Comparing the texts compares the times, because the fields have fixed widths and run from
    // year down to second.
    EXPECT_LT(a, b) << "a prepared statement's second execution reads its own time";
}

// RAND's generator belongs to the calling thread: a seed decides that
// thread's sequence, whatever other threads do at the same time.
TEST_F(LiveFunctions, RandIsSeededPerThread) {
    // Works on a statement of its own, so that two threads can run it at once without sharing the
    // fixture's `stmt`. It records a failed step as "ERR" in the list and leaves the checking to
    // the test's main thread.
    auto sequence = [](SQLHDBC dbc, int seed) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        std::vector<std::string> out;
        // An empty list reports that no statement could be allocated; the size check below tells
        // it from a full sequence.
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS) return out;
        for (int i = 0; i < 20; ++i) {
            // The first query seeds the generator and the other 19 take the numbers that follow
            // from it. Each is a separate execution, so the generator's state has to last from one
            // statement to the next.
            const std::string sql = i == 0 ? "SELECT RAND(" + std::to_string(seed) + ") FROM fx WHERE _id = 1"
                                           : std::string("SELECT {fn RAND()} FROM fx WHERE _id = 1");
            char buffer[64] = "";
            SQLLEN indicator = 0;
            if (!SQL_SUCCEEDED(SQLExecDirect(s, sql_text(sql), SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(s)) ||
                !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator)))
                out.push_back("ERR");
            else
                out.push_back(buffer);
            SQLCloseCursor(s);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    };
    // Both reference sequences are made on the main thread, one after the other. Seeding with 1
    // again afterwards must repeat the first, although the generator was used with seed 2 in
    // between.
    const auto one = sequence(connection.dbc, 1);
    const auto two = sequence(connection.dbc, 2);
    ASSERT_EQ(one.size(), 20u);
    EXPECT_EQ(sequence(connection.dbc, 1), one) << "a seed gives the same sequence again";
    EXPECT_NE(one, two);
    for (const std::string& v : one) {
        const double d = std::atof(v.c_str());
        // Each number has to be a whole one from 0 to 32767. An "ERR" entry would read as 0 here,
        // but it is text in the sequence and shows up when sequences are compared.
        EXPECT_TRUE(d >= 0 && d <= 32767 && d == std::floor(d)) << v;
    }

    // The second thread gets a connection of its own, so the two do not share a connection handle.
    OdbcConnection other;
    ASSERT_EQ(other.connect("plain"), SQL_SUCCESS);
    std::vector<std::string> seen_one, seen_two;
    // Five rounds make it likely that the threads really overlap; the last one is kept. Each
    // thread writes only to its own vector.
    std::thread a([&] {
        for (int i = 0; i < 5; ++i) seen_one = sequence(connection.dbc, 1);
    });
    std::thread b([&] {
        for (int i = 0; i < 5; ++i) seen_two = sequence(other.dbc, 2);
    });
    // Both threads are joined before their vectors are read. Nothing between their start and this
    // point may return early, since destroying a thread that is still joinable ends the process.
    a.join();
    b.join();
    EXPECT_EQ(seen_one, one);
    EXPECT_EQ(seen_two, two);
}

// ---------------------------------------------------------------------------
// CAST

struct sql_type {
    const char* name; // as CAST writes it
    // The ODBC type code. group_of, single_field_interval and source_of compare it or calculate
    // with it, so it has to be the concise code, such as SQL_TYPE_DATE or SQL_INTERVAL_DAY.
    int code;
};

// The cast test pairs each entry with each, itself included: 27 types make 729 pairs. Two lengths
// are repeated elsewhere and have to change together: the 100 of CHAR in fixed_length and the 40
// of BINARY in source_of.
const sql_type cast_types[] = {
    {"CHAR(100)", SQL_CHAR},
    {"VARCHAR(100)", SQL_VARCHAR},
    {"LONG VARCHAR", SQL_LONGVARCHAR},
    {"BINARY(40)", SQL_BINARY},
    {"VARBINARY(40)", SQL_VARBINARY},
    {"LONG VARBINARY", SQL_LONGVARBINARY},
    {"BIT", SQL_BIT},
    {"TINYINT", SQL_TINYINT},
    {"SMALLINT", SQL_SMALLINT},
    {"INTEGER", SQL_INTEGER},
    {"BIGINT", SQL_BIGINT},
    {"NUMERIC(10,2)", SQL_NUMERIC},
    {"DECIMAL(10,2)", SQL_DECIMAL},
    {"FLOAT", SQL_FLOAT},
    {"REAL", SQL_REAL},
    {"DOUBLE PRECISION", SQL_DOUBLE},
    {"DATE", SQL_TYPE_DATE},
    {"TIME", SQL_TYPE_TIME},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP},
    {"INTERVAL YEAR", SQL_INTERVAL_YEAR},
    {"INTERVAL MONTH", SQL_INTERVAL_MONTH},
    {"INTERVAL DAY", SQL_INTERVAL_DAY},
    {"INTERVAL HOUR", SQL_INTERVAL_HOUR},
    {"INTERVAL MINUTE", SQL_INTERVAL_MINUTE},
    {"INTERVAL SECOND", SQL_INTERVAL_SECOND},
    {"INTERVAL DAY TO HOUR", SQL_INTERVAL_DAY_TO_HOUR},
    {"INTERVAL HOUR TO MINUTE", SQL_INTERVAL_HOUR_TO_MINUTE},
};

enum type_group { G_TEXT, G_BINARY, G_NUMBER, G_DATE, G_TIME, G_TIMESTAMP, G_INTERVAL };

// Sorts a type code into the class that decides which casts exist. The date and time codes are
// matched by name, the interval codes start at SQL_INTERVAL_YEAR (101) and lie above the others,
// and whatever is left counts as a number. A new type that is not a number therefore needs a case
// of its own.
type_group group_of(int code) {
    switch (code) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: return G_TEXT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return G_BINARY;
    case SQL_TYPE_DATE: return G_DATE;
    case SQL_TYPE_TIME: return G_TIME;
    case SQL_TYPE_TIMESTAMP: return G_TIMESTAMP;
    default: return code >= SQL_INTERVAL_YEAR ? G_INTERVAL : G_NUMBER;
    }
}

// The codes of the six intervals with a single field follow one another from YEAR (101) to SECOND
// (106); those with two or more fields start at 107.
bool single_field_interval(int code) { return code >= SQL_INTERVAL_YEAR && code <= SQL_INTERVAL_SECOND; }

// The matrix of allowed casts between types of different groups, as
// written down for CAST: text and binary go anywhere; numbers to numbers,
// text, binary and single-field intervals; a date to dates and timestamps,
// a time to times and timestamps, a timestamp to any of the three;
// intervals to nothing of another group.
bool allowed(int from, int to) {
    const type_group f = group_of(from), t = group_of(to);
    // With text or binary on either side only an interval source is refused. The switch below
    // therefore sees just numbers, dates, times, timestamps and intervals on both sides.
    if (f == G_TEXT || f == G_BINARY || t == G_TEXT || t == G_BINARY) return f != G_INTERVAL;
    switch (f) {
    case G_NUMBER:
        // A number can fill one field but not two, so INTERVAL DAY is a possible target and
        // INTERVAL DAY TO HOUR is not. BIT is the one numeric source that cannot become an
        // interval.
        return t == G_NUMBER || (t == G_INTERVAL && single_field_interval(to) && from != SQL_BIT);
    case G_DATE: return t == G_DATE || t == G_TIMESTAMP;
    case G_TIME: return t == G_TIME || t == G_TIMESTAMP;
    // Within the date and time class a timestamp gives its date or time.
    case G_TIMESTAMP: return t == G_TIMESTAMP || t == G_DATE || t == G_TIME;
    // Intervals fall into two classes that do not mix: years and months, and days down to seconds.
    // The two bracketed tests ask the same of each side, so MONTH to YEAR is allowed (true ==
    // true) and DAY to MONTH is not (false == true).
    case G_INTERVAL: return t == G_INTERVAL && group_of(from) == group_of(to) &&
                            ((from <= SQL_INTERVAL_MONTH || from == SQL_INTERVAL_YEAR_TO_MONTH) ==
                             (to <= SQL_INTERVAL_MONTH || to == SQL_INTERVAL_YEAR_TO_MONTH));
    default: return false;
    }
}

// A value of the source type: a literal cast to it. A text or binary
// source holds what the target needs.
std::string source_of(const sql_type& from, const sql_type& to) {
    // The end shared by most of the results: for INTEGER it is " AS INTEGER)", so a numeric source
    // becomes "CAST(1 AS INTEGER)".
    const std::string as = std::string(" AS ") + from.name + ")";
    switch (group_of(from.code)) {
    case G_TEXT: {
        // '1' serves as a number, as an interval of one field and as plain text or bytes; the date
        // and time targets replace it with a text they can parse.
        const char* text = "'1'";
        switch (group_of(to.code)) {
        case G_DATE: text = "'2000-01-02'"; break;
        case G_TIME: text = "'03:04:05'"; break;
        case G_TIMESTAMP: text = "'2000-01-02 03:04:05'"; break;
        default: break;
        }
        // The two intervals with two fields need both of them in the text. They are set after the
        // switch, which treats every interval alike and leaves '1' in place.
        if (to.code == SQL_INTERVAL_DAY_TO_HOUR) text = "'1 02'";
        if (to.code == SQL_INTERVAL_HOUR_TO_MINUTE) text = "'1:02'";
        // A CHAR(100) value is all its 100 characters: too many for BINARY(40).
        if (from.code == SQL_CHAR && to.code == SQL_BINARY) return std::string("CAST(") + text + " AS CHAR(40))";
        return std::string("CAST(") + text + as;
    }
    case G_BINARY: {
        // Whatever the source, expected_cast lists one result for a number, date or time target.
        // The bytes chosen for these targets therefore have to yield those same values, and a
        // literal changed here needs its counterpart there changed as well.
        const char* bytes = "x'01000000000000000000000000000000000000'";
        switch (to.code) {
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE: bytes = "x'000000000000F03F'"; break;
        case SQL_NUMERIC:
        case SQL_DECIMAL: bytes = "x'0A000101000000000000000000000000000000'"; break;
        case SQL_TYPE_DATE: bytes = "x'D00701000200'"; break;
        case SQL_TYPE_TIME: bytes = "x'030004000500'"; break;
        case SQL_TYPE_TIMESTAMP: bytes = "x'D0070100020003000400050000000000'"; break;
        default: break;
        }
        if (group_of(to.code) == G_INTERVAL) {
            // The interval structure: its code, sign 0, then 1 in its
            // leading field (year and day at byte 8, month and hour at 12,
            // minute at 16, second at 20).
            unsigned char image[28] = {};
            image[0] = static_cast<unsigned char>(to.code - 100);
            // Indexed by the type code less 100, so entry 0 is never used. SQL_INTERVAL_DAY is
            // 103: image[0] becomes 3, leading[3] is 8, and image[8] is set to 1.
            const int leading[] = {0, 8, 12, 8, 12, 16, 20, 8, 8, 8, 8, 12, 12, 16};
            image[leading[to.code - 100]] = 1;
            std::string hex = "x'";
            for (unsigned char b : image) {
                char two[3];
                // Two digits a byte, with the leading zero kept, or the bytes after it would
                // shift. The 28 bytes make 56 digits and fit the 40 bytes of the binary source
                // types.
                std::snprintf(two, sizeof two, "%02X", b);
                hex += two;
            }
            return "CAST(" + hex + "'" + as;
        }
        return std::string("CAST(") + bytes + as;
    }
    // 1 is within the range of each numeric type in the table, BIT included.
    case G_NUMBER: return "CAST(1" + as;
    case G_DATE: return "CAST({d '2000-01-02'}" + as;
    case G_TIME: return "CAST({t '03:04:05'}" + as;
    case G_TIMESTAMP: return "CAST({ts '2000-01-02 03:04:05'}" + as;
    case G_INTERVAL: {
        // The literal has to be of the source's own class, because a cast from days to months is
        // refused. The table has no YEAR TO MONTH entry, so testing for the two single fields is
        // enough.
        const bool year_month = from.code == SQL_INTERVAL_YEAR || from.code == SQL_INTERVAL_MONTH;
        return std::string("CAST(INTERVAL '1' ") + (year_month ? "YEAR" : "DAY") + as;
    }
    }
    return "";
}

// What the cast of that source gives, as text; null when any value will do.
const char* expected_cast(const sql_type& from, const sql_type& to) {
    const type_group f = group_of(from.code), t = group_of(to.code);
    switch (t) {
    case G_NUMBER:
                // The three floating types are compared by value, since their text may carry
                // decimals; the others have to read exactly "1".
                if (to.code == SQL_FLOAT || to.code == SQL_REAL || to.code == SQL_DOUBLE) return "~1";
        return "1";
    case G_DATE: return "2000-01-02";
    case G_TIME: return "03:04:05";
    case G_TIMESTAMP:
        if (f == G_TIME) return nullptr; // today's date
        // A date has no time of day and gets midnight. The other sources that reach this line
        // carry 03:04:05 in the value source_of chose for them.
        return f == G_DATE ? "2000-01-02 00:00:00" : "2000-01-02 03:04:05";
    case G_TEXT:
        if (f == G_NUMBER) return nullptr; // 1, 1.00 or 1.000000 by the source's type
        if (f == G_DATE) return "2000-01-02";
        if (f == G_TIME) return "03:04:05";
        if (f == G_TIMESTAMP) return "2000-01-02 03:04:05";
        // source_of leaves the literal at '1' when the target is text, so that is what comes back.
        if (f == G_TEXT) return "1";
        return nullptr;
    // A text is listed only for a single field filled from a number, text or binary source, where
    // the value is 1. An interval source may be converted to another unit, and then its count
    // depends on the pair.
    case G_INTERVAL: return f == G_INTERVAL || !single_field_interval(to.code) ? nullptr : "1";
    default: return nullptr;
    }
}

// A text result is padded with spaces to a CHAR target's length, and keeps
// the padding of a CHAR source.
std::string fixed_length(const std::string& expected, const sql_type& from, const sql_type& to) {
    // Padding matters only in a text result, and only if one side is CHAR: a date cast to
    // CHAR(100) is its 10 characters and 90 blanks, and '1' from CHAR to VARCHAR keeps its 99. The
    // expected text must not be longer than 100, or the unsigned subtraction would wrap.
    if (group_of(to.code) != G_TEXT || (to.code != SQL_CHAR && from.code != SQL_CHAR)) return expected;
    return expected + std::string(100 - expected.size(), ' ');
}

TEST_F(LiveFunctions, CastOverEveryPairTheMatrixAllows) {
    int allowed_pairs = 0, refused_pairs = 0;
    for (const sql_type& from : cast_types) {
        for (const sql_type& to : cast_types) {
            // The source is a cast itself, so that its type is known exactly, for example
            // "CAST(CAST(1 AS INTEGER) AS BIGINT)".
            const std::string sql = "CAST(" + source_of(from, to) + " AS " + to.name + ")";
            const std::string got = value(sql);
            // A pair outside the matrix has to fail with HY000 and nothing else; a value or
            // another state counts as a failure of the test.
            if (!allowed(from.code, to.code)) {
                ++refused_pairs;
                EXPECT_EQ(got, "ERR HY000") << sql;
                continue;
            }
            ++allowed_pairs;
            // An error on an allowed pair stops the whole test, while a wrong value below is only
            // recorded. rfind with position 0 tests the start of the text alone.
            ASSERT_NE(got.rfind("ERR", 0), 0u) << sql << ": " << got;
            EXPECT_NE(got, "NULL") << sql;
            if (const char* e = expected_cast(from, to)) expect_result(got, fixed_length(e, from, to), sql);
            // The same through CONVERT where it names the target.
        }
    }
    // By the rules in allowed(), the 27 types give 441 allowed pairs and 288 refused ones. The two
    // bounds catch a matrix or a type table that has shrunk so far that the loop proves little.
    EXPECT_GT(allowed_pairs, 400);
    EXPECT_GT(refused_pairs, 60);
}

TEST_F(LiveFunctions, CastEdgeCases) {
    // The cases run only as written, because CAST is not an {fn ...} call. They fix where a value
    // is cut and where it is refused: 'abcdef' to CHAR(3) is cut to "abc", but 12345 to CHAR(3)
    // fails with 22001; '3.9' to INTEGER loses its fraction, but '12abc' fails with 22018. For BIT
    // the fraction goes first and any other number than 0 is 1, so 0.5 gives 0 and -3 gives 1.
    const std::vector<call_case> cases = {
        // NULL of every kind.
        {"CAST(NULL AS INTEGER)", "NULL", false},
        {"CAST(sn AS INTEGER)", "NULL", false},
        {"CAST(nn AS CHAR(3))", "NULL", false},
        {"CAST(tn AS CHAR(30))", "NULL", false},
        // Text to numbers: the whole text must be a number.
        {"CAST('12' AS INTEGER)", "12", false},
        {"CAST(' -12 ' AS INTEGER)", "-12", false},
        {"CAST('3.9' AS INTEGER)", "3", false},
        {"CAST('1e3' AS INTEGER)", "1000", false},
        {"CAST('abc' AS INTEGER)", "ERR 22018", false},
        {"CAST('12abc' AS INTEGER)", "ERR 22018", false},
        {"CAST('' AS INTEGER)", "ERR 22018", false},
        {"CAST('abc' AS DOUBLE PRECISION)", "ERR 22018", false},
        {"CAST('1.5.2' AS NUMERIC(5,2))", "ERR 22018", false},
        {"CAST('x' AS BIT)", "ERR 22018", false},
        // Numbers out of the target's range.
        {"CAST('2147483648' AS INTEGER)", "ERR 22003", false},
        {"CAST(2147483648 AS INTEGER)", "ERR 22003", false},
        {"CAST(1E10 AS INTEGER)", "ERR 22003", false},
        {"CAST(40000 AS SMALLINT)", "ERR 22003", false},
        {"CAST(300 AS TINYINT)", "ERR 22003", false},
        {"CAST('99999999999999999999' AS BIGINT)", "ERR 22003", false},
        {"CAST(1E19 AS BIGINT)", "ERR 22003", false},
        {"CAST(123456 AS NUMERIC(4,1))", "ERR 22003", false},
        {"CAST('1e400' AS DOUBLE PRECISION)", "ERR 22003", false},
        // BIGINT keeps all 64 bits.
        {"CAST('9223372036854775807' AS BIGINT)", "9223372036854775807", false},
        {"CAST(b AS BIGINT)", "5000000000", false},
        {"CAST(CAST(b AS CHAR(20)) AS BIGINT)", "5000000000", false},
        {"CAST(CAST(b AS VARBINARY(8)) AS BIGINT)", "5000000000", false},
        {"CAST(1.25 AS NUMERIC(5,1))", "1.2", false},
        {"CAST(1.25 AS DECIMAL)", "1", false},
        // Text targets: a text keeps the target's length; a number or date
        // that does not fit is an error, never cut digits.
        {"CAST('abcdef' AS CHAR(3))", "abc", false},
        {"CAST('abcdef' AS VARCHAR(3))", "abc", false},
        {"CAST('ab' AS CHAR(5))", "ab   ", false},
        {"CAST('ab' AS CHAR(5)) || '|'", "ab   |", false},
        {"CAST('ab' AS VARCHAR(5)) || '|'", "ab|", false},
        {"CAST(12345 AS CHAR(3))", "ERR 22001", false},
        {"CAST({d '2000-01-02'} AS CHAR(4))", "ERR 22001", false},
        {"CAST(12345 AS VARCHAR(10))", "12345", false},
        {"CONVERT(12345, SQL_VARCHAR)", "12345", false},
        {"{fn CONVERT('12', SQL_INTEGER)}", "12", false},
        // Dates, times and timestamps from text.
        {"CAST('2020-02-30' AS DATE)", "ERR 22007", false},
        {"CAST('2020-02-29' AS DATE)", "2020-02-29", false},
        {"CAST('{d ''2020-02-29''}' AS DATE)", "2020-02-29", false},
        {"CAST('25:00:00' AS TIME)", "ERR 22007", false},
        {"CAST('junk' AS TIMESTAMP)", "ERR 22007", false},
        {"CAST({d '2000-01-02'} AS TIMESTAMP)", "2000-01-02 00:00:00", false},
        // Intervals.
        {"CAST(-5 AS INTERVAL DAY)", "-5", false},
        {"CAST(INTERVAL '30' MONTH AS INTERVAL YEAR TO MONTH)", "2-06", false},
        {"CAST(INTERVAL '1:30' HOUR TO MINUTE AS INTERVAL MINUTE)", "90", false},
        {"CAST(INTERVAL '2' YEAR AS INTERVAL MONTH)", "24", false},
        {"CAST(5000000000 AS INTERVAL SECOND)", "ERR 22015", false},
        // Binary.
        {"CAST(5 AS BINARY(2))", "ERR HY000", false},
        {"CAST(5 AS VARBINARY(10))", "05000000", false},
        {"CAST(x'010203' AS DOUBLE PRECISION)", "ERR HY000", false},
        {"CAST(x'01' AS BIT)", "1", false},
        {"CAST(x'00' AS BIT)", "0", false},
        {"CAST(0.5 AS BIT)", "0", false},
        {"CAST(-3 AS BIT)", "1", false},
        {"CAST('2' AS BIT)", "1", false},
        // Refused when the statement is prepared.
        {"CAST({d '2000-01-02'} AS TIME)", "ERR HY000", false},
        {"CAST({ts '2000-01-02 03:04:05'} AS DATE)", "2000-01-02", false},
        {"CAST({ts '2000-01-02 03:04:05'} AS TIME)", "03:04:05", false},
        {"CAST({t '03:04:05'} AS DATE)", "ERR HY000", false},
        {"CAST(5 AS INTERVAL DAY TO HOUR)", "ERR HY000", false},
        {"CAST(INTERVAL '1' DAY AS INTEGER)", "ERR HY000", false},
    };
    run(cases);
}

} // namespace
