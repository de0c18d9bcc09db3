// Bound columns read straight from the stored document must give exactly
// what the general reading gives: each stored value of a later document
// (other numeric types, numbers out of the target's range, fractions,
// texts in number columns, texts longer than the buffer, NULLs, missing
// fields, dates with milliseconds or beyond the years a timestamp holds)
// bound in a C type, fetched with a rowset of one and among other rows of
// a rowset of three, and read with SQLGetData, against the value, state
// and length the test expects of it. A join binds columns of two scans.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "c_values.h"
#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::c_value_text;
using tv::testing::describe;
using tv::testing::sql_text;

constexpr SQLLEN text_buffer = 16;

// A stored value bound in a C type, and what the fetch must give: its
// result, the first diagnostic's state ("" for none) and the value as
// text ("NULL"; a text as "value#length").
struct Case {
    const char* column;
    SQLSMALLINT c_type;
    const char* stored; // extended JSON of the value; null: the field is missing
    SQLRETURN rc;
    const char* state;
    std::string expected;
    bool indicator = true;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"a", SQL_C_SLONG, "7", SQL_SUCCESS, "", "7"},
        {"a", SQL_C_SLONG, "-2147483648", SQL_SUCCESS, "", "-2147483648"},
        {"a", SQL_C_SLONG, R"({"$numberLong": "1099511627776"})", SQL_ERROR, "22003", ""},
        {"a", SQL_C_SLONG, "2.5", SQL_SUCCESS_WITH_INFO, "01S07", "2"},
        {"a", SQL_C_SLONG, "3.0", SQL_SUCCESS, "", "3"},
        {"a", SQL_C_SLONG, "true", SQL_SUCCESS, "", "1"},
        {"a", SQL_C_SLONG, R"("12")", SQL_SUCCESS, "", "12"},
        {"a", SQL_C_SLONG, R"("abc")", SQL_ERROR, "22018", ""},
        {"a", SQL_C_SLONG, "null", SQL_SUCCESS, "", "NULL"},
        {"a", SQL_C_SLONG, nullptr, SQL_SUCCESS, "", "NULL"},
        {"a", SQL_C_SLONG, nullptr, SQL_ERROR, "22002", "", false},
        {"a", SQL_C_STINYINT, "100", SQL_SUCCESS, "", "100"},
        {"a", SQL_C_STINYINT, "-128", SQL_SUCCESS, "", "-128"},
        {"a", SQL_C_STINYINT, "300", SQL_ERROR, "22003", ""},
        {"a", SQL_C_SSHORT, "-32768", SQL_SUCCESS, "", "-32768"},
        {"a", SQL_C_SSHORT, "40000", SQL_ERROR, "22003", ""},
        {"a", SQL_C_BIT, "1", SQL_SUCCESS, "", "1"},
        {"a", SQL_C_BIT, "2", SQL_ERROR, "22003", ""},
        {"a", SQL_C_DOUBLE, "2.5", SQL_SUCCESS, "", "2.5"},
        {"a", SQL_C_SBIGINT, R"({"$numberLong": "1099511627776"})", SQL_SUCCESS, "", "1099511627776"},
        {"b", SQL_C_SBIGINT, R"({"$numberLong": "9223372036854775807"})", SQL_SUCCESS, "", "9223372036854775807"},
        {"b", SQL_C_SBIGINT, "42", SQL_SUCCESS, "", "42"},
        {"b", SQL_C_SBIGINT, "1e20", SQL_ERROR, "22003", ""},
        {"b", SQL_C_SLONG, R"({"$numberLong": "4294967296"})", SQL_ERROR, "22003", ""},
        {"d", SQL_C_DOUBLE, "0.1", SQL_SUCCESS, "", "0.10000000000000001"},
        {"d", SQL_C_DOUBLE, R"({"$numberLong": "9007199254740993"})", SQL_SUCCESS, "", "9007199254740992"},
        {"d", SQL_C_DOUBLE, "5", SQL_SUCCESS, "", "5"},
        {"d", SQL_C_SLONG, "7.0", SQL_SUCCESS, "", "7"},
        {"d", SQL_C_SLONG, "7.25", SQL_SUCCESS_WITH_INFO, "01S07", "7"},
        {"d", SQL_C_SLONG, "1e10", SQL_ERROR, "22003", ""},
        {"s", SQL_C_CHAR, R"("hello")", SQL_SUCCESS, "", "hello#5"},
        {"s", SQL_C_CHAR, R"("")", SQL_SUCCESS, "", "#0"},
        {"s", SQL_C_CHAR, R"("h\u00e9llo")", SQL_SUCCESS, "", "h\xc3\xa9llo#6"},
        {"s", SQL_C_CHAR, R"("exactly 15 char")", SQL_SUCCESS, "", "exactly 15 char#15"},
        {"s", SQL_C_CHAR, R"("sixteen chars!!!")", SQL_SUCCESS_WITH_INFO, "01004", "sixteen chars!!#16"},
        {"s", SQL_C_CHAR, R"("a text much longer than the buffer")", SQL_SUCCESS_WITH_INFO, "01004", "a text much lon#34"},
        {"s", SQL_C_CHAR, "42", SQL_SUCCESS, "", "42#2"},
        {"s", SQL_C_CHAR, "null", SQL_SUCCESS, "", "NULL"},
        {"s", SQL_C_WCHAR, R"("hello")", SQL_SUCCESS, "", "hello#10"},
        {"s", SQL_C_WCHAR, R"("")", SQL_SUCCESS, "", "#0"},
        {"s", SQL_C_WCHAR, R"("h\u00e9llo")", SQL_SUCCESS, "", "h\\u00e9llo#10"},
        {"s", SQL_C_WCHAR, R"("exactly 15 char")", SQL_SUCCESS, "", "exactly 15 char#30"},
        {"s", SQL_C_WCHAR, R"("sixteen chars!!!")", SQL_SUCCESS_WITH_INFO, "01004", "sixteen chars!!#32"},
        {"s", SQL_C_WCHAR, "42", SQL_SUCCESS, "", "42#4"},
        {"s", SQL_C_WCHAR, "null", SQL_SUCCESS, "", "NULL"},
        {"t", SQL_C_TYPE_TIMESTAMP, R"({"$date": "2021-03-04T05:06:07.089Z"})", SQL_SUCCESS, "",
         "2021-03-04 05:06:07.089000000"},
        {"t", SQL_C_TYPE_TIMESTAMP, R"({"$date": {"$numberLong": "-62198755200000"}})", SQL_SUCCESS_WITH_INFO, "01000",
         "NULL"},
        {"t", SQL_C_TYPE_TIMESTAMP, R"("2020-01-02 03:04:05")", SQL_SUCCESS, "", "2020-01-02 03:04:05.000000000"},
        {"t", SQL_C_TYPE_TIMESTAMP, "5", SQL_SUCCESS_WITH_INFO, "01000", "NULL"},
        {"f", SQL_C_BIT, "true", SQL_SUCCESS, "", "1"},
        {"f", SQL_C_STINYINT, "false", SQL_SUCCESS, "", "0"},
    };
    return all;
}

constexpr int first_case = 10;

SQLLEN buffer_size(SQLSMALLINT c_type) {
    return c_type == SQL_C_CHAR ? text_buffer : c_type == SQL_C_WCHAR ? 2 * text_buffer : 64;
}

class LiveBoundCells : public tv::testing::LiveFixture {
protected:
    LiveBoundCells() : LiveFixture("cells") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        tv::testing::DocumentClient& client = *documents;
        ASSERT_TRUE(client);
        // The two sampled documents describe a INTEGER, b BIGINT, d DOUBLE,
        // s VARCHAR, t TIMESTAMP and f BIT, with values every case's C type
        // takes; every case is a document of its own past the sample.
        std::vector<std::string> cells = {R"({"_id": 1, "a": 1, "b": {"$numberLong": "1"}, "d": 1.0, "s": "ab",)"
                                          R"( "t": {"$date": "2020-01-01T00:00:00Z"}, "f": true})",
                                          R"({"_id": 2, "a": 0, "b": {"$numberLong": "2"}, "d": 0.0, "s": "cd",)"
                                          R"( "t": {"$date": "2020-01-02T00:00:00Z"}, "f": false})"};
        for (size_t i = 0; i < cases().size(); ++i) {
            const Case& c = cases()[i];
            std::string json = R"({"_id": )" + std::to_string(first_case + i);
            if (c.stored) json += std::string(", \"") + c.column + "\": " + c.stored;
            cells.push_back(json + "}");
        }
        ASSERT_NO_FATAL_FAILURE(client.insert_json_in_order(database, "cells", cells, 2));
        connect_plain({"Preview = 2"});
    }

    SQLHSTMT statement() {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        return stmt;
    }
    static std::string first_state(SQLHSTMT stmt) {
        const auto d = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
        return d.empty() ? "" : d.front().sqlstate;
    }
};

// Each case alone: bound with a rowset of one, then read with SQLGetData.
TEST_F(LiveBoundCells, EachStoredValueReadsAsTheGeneralConversionGivesIt) {
    for (size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        const std::string sql =
            std::string("SELECT ") + c.column + " FROM cells WHERE _id = " + std::to_string(first_case + i);
        SCOPED_TRACE(sql + " as C type " + std::to_string(c.c_type) + ", stored " + (c.stored ? c.stored : "nothing"));
        for (const bool bound : {true, false}) {
            SCOPED_TRACE(bound ? "bound" : "SQLGetData");
            SQLHSTMT stmt = statement();
            unsigned char data[64] = {0};
            SQLLEN indicator = -99;
            ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << first_state(stmt);
            SQLRETURN rc;
            if (bound) {
                ASSERT_EQ(SQLBindCol(stmt, 1, c.c_type, data, buffer_size(c.c_type), c.indicator ? &indicator : nullptr),
                          SQL_SUCCESS);
                rc = SQLFetch(stmt);
            } else {
                ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
                rc = SQLGetData(stmt, 1, c.c_type, data, buffer_size(c.c_type), c.indicator ? &indicator : nullptr);
            }
            EXPECT_EQ(rc, c.rc) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            EXPECT_EQ(first_state(stmt), c.state);
            if (c.rc != SQL_ERROR) {
                EXPECT_EQ(c_value_text(c.c_type, data, indicator), c.expected);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    }
}

// Each case that reads between two ordinary rows of a rowset of three
// (bound row-wise): its row's cell is its own, the others' the sampled
// documents'.
TEST_F(LiveBoundCells, StoredValuesReadInTheMiddleOfARowset) {
    struct Row {
        SQLINTEGER id;
        SQLLEN id_ind;
        unsigned char value[64];
        SQLLEN ind;
    };
    for (size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        if (c.rc == SQL_ERROR) continue;
        const int id = static_cast<int>(first_case + i);
        const std::string sql = std::string("SELECT _id, ") + c.column + " FROM cells WHERE _id IN (1, " +
                                std::to_string(id) + ", 2)";
        SCOPED_TRACE(sql + " as C type " + std::to_string(c.c_type));
        SQLHSTMT stmt = statement();
        Row rows[3] = {};
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << first_state(stmt);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_ind), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, c.c_type, rows[0].value, buffer_size(c.c_type), &rows[0].ind), SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(stmt), c.rc) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(first_state(stmt), c.state);
        int seen = 0;
        for (const Row& r : rows) {
            if (r.id == id) {
                EXPECT_EQ(c_value_text(c.c_type, r.value, r.ind), c.expected);
                ++seen;
            } else if (c.c_type == SQL_C_CHAR) {
                EXPECT_EQ(c_value_text(c.c_type, r.value, r.ind), r.id == 1 ? "ab#2" : "cd#2");
            } else {
                EXPECT_TRUE(r.id == 1 || r.id == 2) << r.id;
                EXPECT_NE(r.ind, SQL_NULL_DATA);
            }
        }
        EXPECT_EQ(seen, 1);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

// A join's row holds cells of two scans, each read from its own document.
TEST_F(LiveBoundCells, AJoinBindsColumnsOfBothScans) {
    SQLHSTMT stmt = statement();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt,
                            sql_text("SELECT x._id, x.a, y._id, y.s FROM cells x, cells y "
                                     "WHERE x._id <= 2 AND y._id <= 2"),
                            SQL_NTS),
              SQL_SUCCESS)
        << first_state(stmt);
    SQLINTEGER xid[4], xa[4], yid[4];
    char ys[4][text_buffer];
    SQLLEN ind[4][4];
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, xid, 0, ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, xa, 0, ind[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SLONG, yid, 0, ind[2]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_CHAR, ys, text_buffer, ind[3]), SQL_SUCCESS);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << first_state(stmt);
    ASSERT_EQ(fetched, 4u);
    std::multiset<std::string> rows;
    for (int r = 0; r < 4; ++r)
        rows.insert(std::to_string(xid[r]) + "|" + std::to_string(xa[r]) + "|" + std::to_string(yid[r]) + "|" + ys[r]);
    EXPECT_EQ(rows, (std::multiset<std::string>{"1|1|1|ab", "1|1|2|cd", "2|0|1|ab", "2|0|2|cd"}));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A column whose indicator and length are bound apart (SQLSetDescField):
// over rowsets of several rows a NULL goes to the indicator alone, a
// value's length to the length alone, however the cell is read.
TEST_F(LiveBoundCells, IndicatorAndLengthBoundApartEachGetTheirOwn) {
    constexpr int rowset = 8;
    constexpr SQLLEN untouched = 77;
    SQLHSTMT stmt = statement();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s FROM cells"), SQL_NTS), SQL_SUCCESS) << first_state(stmt);
    SQLINTEGER id[rowset];
    SQLLEN id_ind[rowset], ind[rowset], length[rowset];
    char text[rowset][64];
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text[0], length), SQL_SUCCESS);
    SQLHDESC ard = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, ind, 0), SQL_SUCCESS);
    int nulls = 0, values = 0;
    std::set<std::string> firsts;
    SQLRETURN rc;
    for (;;) {
        for (int r = 0; r < rowset; ++r) ind[r] = length[r] = untouched;
        rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        ASSERT_EQ(rc, SQL_SUCCESS) << first_state(stmt);
        for (SQLULEN r = 0; r < fetched; ++r) {
            SCOPED_TRACE("_id " + std::to_string(id[r]));
            if (ind[r] == SQL_NULL_DATA) {
                EXPECT_EQ(length[r], untouched);
                ++nulls;
                continue;
            }
            EXPECT_EQ(ind[r], untouched);
            EXPECT_EQ(length[r], static_cast<SQLLEN>(std::strlen(text[r])));
            ++values;
            if (id[r] <= 2) firsts.insert(std::to_string(id[r]) + ":" + text[r]);
        }
    }
    EXPECT_GT(nulls, 0);
    EXPECT_GT(values, 2);
    EXPECT_EQ(firsts, (std::set<std::string>{"1:ab", "2:cd"}));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A rowset-of-one cursor keeps the transfer it worked out while the
// bindings stay as they were: a binding changed between two fetches (a
// new buffer, another C type, a moved bind offset, a column unbound,
// SQL_ATTR_MAX_LENGTH) takes effect at the next fetch.
TEST_F(LiveBoundCells, BindingsChangedBetweenFetchesTakeEffect) {
    SQLHSTMT stmt = statement();
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s FROM cells WHERE _id <= 2 OR _id >= 40"), SQL_NTS),
              SQL_SUCCESS)
        << first_state(stmt);
    SQLINTEGER id = 0;
    SQLBIGINT wide_id = 0;
    char first[text_buffer] = "", second[text_buffer] = "";
    SQLLEN id_ind = 0, ind = 0, offset = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, first, text_buffer, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << first_state(stmt);
    const SQLINTEGER id1 = id;
    EXPECT_TRUE(id1 == 1 || id1 == 2);
    EXPECT_STREQ(first, id1 == 1 ? "ab" : "cd");

    // Another buffer and C type.
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SBIGINT, &wide_id, 0, &id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, second, text_buffer, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << first_state(stmt);
    EXPECT_EQ(id, id1);
    EXPECT_EQ(wide_id, id1 == 1 ? 2 : 1);
    EXPECT_STREQ(second, id1 == 1 ? "cd" : "ab");
    EXPECT_STREQ(first, id1 == 1 ? "ab" : "cd");

    // A bind offset moved: the value lands past the buffer's start, the
    // column's old place untouched.
    struct Pair {
        SQLBIGINT a, b;
    } pair{-1, -1};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SBIGINT, &pair.a, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << first_state(stmt);
    const SQLBIGINT third = pair.a;
    EXPECT_GE(third, 40);
    offset = sizeof(SQLBIGINT);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << first_state(stmt);
    EXPECT_EQ(pair.a, third);
    EXPECT_GE(pair.b, 40);
    EXPECT_NE(pair.b, third);
    EXPECT_STREQ(second, id1 == 1 ? "cd" : "ab"); // column 2 unbound: left alone

    // SQL_ATTR_MAX_LENGTH set between fetches cuts the next text.
    offset = 0;
    char text[64] = "";
    SQLLEN text_ind = 0;
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, text, sizeof text, &text_ind), SQL_SUCCESS);
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        if (text_ind > 3) break;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "no row with a text longer than 3 bytes";
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        if (text_ind != SQL_NULL_DATA) {
            EXPECT_LE(std::strlen(text), 3u) << text;
            EXPECT_LE(text_ind, 3);
        }
    }
    EXPECT_EQ(rc, SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A plain projection fetched in rowsets of several rows, its bindings moved
// between calls (the bind offset, the rowset size, a column bound to
// another array): every row lands in the slot the call's bindings give it,
// with the values SQLGetData reads of its document, whether the back-end
// wrote the cell or the general conversion did (numbers in a text column,
// NULLs, missing fields, dates out of a timestamp's range).
TEST_F(LiveBoundCells, RowsetsOfAPlainProjectionFollowTheirBindingsFromCallToCall) {
    const char* sql = "SELECT _id, s, d, t FROM cells";
    constexpr int columns = 4;
    constexpr SQLLEN width = 64, untouched = 77;
    const SQLSMALLINT types[columns] = {SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP};
    struct Row {
        unsigned char value[columns][width];
        SQLLEN ind[columns];
    };
    auto text_of = [&](const unsigned char* const* values, const SQLLEN* const* ind) {
        std::string text;
        for (int c = 0; c < columns; ++c) text += (c ? "|" : "") + c_value_text(types[c], values[c], *ind[c]);
        return text;
    };

    // What each document reads as, column by column with SQLGetData.
    std::map<SQLINTEGER, std::string> expected;
    {
        SQLHSTMT stmt = statement();
        ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << first_state(stmt);
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_state(stmt);
            Row row{};
            const unsigned char* values[columns];
            const SQLLEN* ind[columns];
            for (int c = 0; c < columns; ++c) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), types[c], row.value[c],
                                                     width, &row.ind[c])))
                    << first_state(stmt);
                values[c] = row.value[c];
                ind[c] = &row.ind[c];
            }
            SQLINTEGER id;
            std::memcpy(&id, row.value[0], sizeof id);
            expected[id] = text_of(values, ind);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    ASSERT_EQ(expected.size(), 2 + cases().size());

    // The rowsets: each call's size, its first row in the arrays (the bind
    // offset) and whether s goes to the second array.
    struct Call {
        SQLULEN rowset;
        int first;
        bool other_s;
    };
    const std::vector<Call> calls = {{3, 0, false}, {3, 0, false}, {3, 3, false}, {5, 0, false},
                                     {2, 6, true},  {2, 6, true},  {4, 1, true},  {8, 0, false}};
    SQLHSTMT stmt = statement();
    Row rows[8], other[8];
    SQLLEN offset = 0;
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[8];
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << first_state(stmt);
    for (int c = 0; c < columns; ++c)
        ASSERT_EQ(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), types[c], rows[0].value[c], width,
                             &rows[0].ind[c]),
                  SQL_SUCCESS);
    std::set<SQLINTEGER> seen;
    bool other_s = false;
    for (size_t n = 0;; ++n) {
        const Call& call = calls[std::min(n, calls.size() - 1)];
        SCOPED_TRACE("call " + std::to_string(n));
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(call.rowset), 0),
                  SQL_SUCCESS);
        offset = static_cast<SQLLEN>(call.first * sizeof(Row));
        if (call.other_s != other_s) {
            Row* target = call.other_s ? other : rows;
            ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, target[0].value[1], width, &target[0].ind[1]), SQL_SUCCESS);
            other_s = call.other_s;
        }
        for (Row* array : {rows, other})
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < columns; ++c) array[r].ind[c] = untouched;
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_state(stmt);
        ASSERT_GE(fetched, 1u);
        ASSERT_LE(fetched, call.rowset);
        for (int r = 0; r < 8; ++r) {
            const bool in_rowset = r >= call.first && r < call.first + static_cast<int>(fetched);
            const Row& row = rows[r];
            const Row& s_row = other_s ? other[r] : rows[r];
            if (!in_rowset) {
                for (int c = 0; c < columns; ++c) EXPECT_EQ(row.ind[c], untouched) << "row " << r;
                EXPECT_EQ(other[r].ind[1], untouched) << "row " << r;
                continue;
            }
            EXPECT_EQ((other_s ? rows[r] : other[r]).ind[1], untouched) << "row " << r;
            const unsigned char* values[columns] = {row.value[0], s_row.value[1], row.value[2], row.value[3]};
            const SQLLEN* ind[columns] = {&row.ind[0], &s_row.ind[1], &row.ind[2], &row.ind[3]};
            SQLINTEGER id;
            std::memcpy(&id, row.value[0], sizeof id);
            EXPECT_TRUE(seen.insert(id).second) << id;
            EXPECT_EQ(text_of(values, ind), expected[id]) << "_id " << id;
            const SQLUSMALLINT status = statuses[r - call.first];
            EXPECT_TRUE(status == SQL_ROW_SUCCESS || status == SQL_ROW_SUCCESS_WITH_INFO) << status;
        }
    }
    EXPECT_EQ(seen.size(), expected.size());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A rowset of more rows than the transfer keeps pointed cells for: the
// rows past them share cells with the first ones and still land in their
// own slots, over documents whose numbers are of two types and whose texts
// are sometimes NULL or missing.
TEST_F(LiveBoundCells, ARowsetLargerThanItsPointedCellsFillsEverySlot) {
    constexpr int documents_count = 1100, rowset = 1030;
    auto number_of = [](int i) { return i % 4 == 0 ? int64_t{1} << 40 | i : int64_t{i}; };
    auto text_of = [](int i) { return i % 7 == 0 || i % 11 == 0 ? std::string("NULL") : "v" + std::to_string(i); };
    {
        mongoc_collection_t* many = mongoc_client_get_collection(documents->client, database.c_str(), "many");
        // (bson_t by its struct's tag: its alignment attribute means nothing in a
        // template argument.)
        std::vector<struct _bson_t*> batch;
        for (int i = 1; i <= documents_count; ++i) {
            bson_t* d = bson_new();
            BSON_APPEND_INT32(d, "_id", i);
            if (i % 4 == 0) BSON_APPEND_INT64(d, "n", number_of(i));
            else BSON_APPEND_INT32(d, "n", i);
            if (i % 11 == 0) BSON_APPEND_NULL(d, "s");
            else if (i % 7 != 0) BSON_APPEND_UTF8(d, "s", text_of(i).c_str());
            batch.push_back(d);
        }
        bson_error_t error;
        EXPECT_TRUE(mongoc_collection_insert_many(many, const_cast<const bson_t**>(batch.data()), batch.size(),
                                                  nullptr, nullptr, &error))
            << error.message;
        for (bson_t* d : batch) bson_destroy(d);
        mongoc_collection_destroy(many);
    }
    SQLHSTMT stmt = statement();
    std::vector<SQLINTEGER> id(rowset);
    std::vector<SQLBIGINT> n(rowset);
    std::vector<std::array<char, 32>> text(rowset);
    std::vector<SQLLEN> id_ind(rowset), n_ind(rowset), text_ind(rowset);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, n, s FROM many"), SQL_NTS), SQL_SUCCESS) << first_state(stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, id.data(), 0, id_ind.data()), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SBIGINT, n.data(), 0, n_ind.data()), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, text.data(), 32, text_ind.data()), SQL_SUCCESS);
    std::set<int> seen;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        ASSERT_EQ(rc, SQL_SUCCESS) << first_state(stmt);
        for (SQLULEN r = 0; r < fetched; ++r) {
            const int i = id[r];
            SCOPED_TRACE("slot " + std::to_string(r) + ", _id " + std::to_string(i));
            EXPECT_TRUE(seen.insert(i).second);
            EXPECT_EQ(n[r], number_of(i));
            EXPECT_EQ(text_ind[r] == SQL_NULL_DATA ? std::string("NULL") : std::string(text[r].data()), text_of(i));
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(documents_count));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// SQLGetData reads a value whole once: the same column read again at once
// has no more data (a NULL too), and read again after another column it
// comes whole again.
TEST_F(LiveBoundCells, SQLGetDataHandsAValueOutOnce) {
    SQLHSTMT stmt = statement();
    // Row 1 has every column; the case rows hold one field each.
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT a, s, b FROM cells WHERE _id = 1 OR _id = 10"), SQL_NTS),
              SQL_SUCCESS)
        << first_state(stmt);
    for (int row = 0; row < 2; ++row) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << first_state(stmt);
        SQLINTEGER a = 0;
        SQLBIGINT b = 0;
        char s[text_buffer] = "";
        SQLLEN ind = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
        const bool full_row = a == 1;
        EXPECT_TRUE(full_row || a == 7) << a;
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &a, 0, &ind), SQL_NO_DATA);
        ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, s, sizeof s, &ind), SQL_SUCCESS);
        if (full_row) {
            EXPECT_STREQ(s, "ab");
            EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, s, sizeof s, &ind), SQL_NO_DATA);
        } else {
            // Missing in the case row: NULL, and then no more.
            EXPECT_EQ(ind, SQL_NULL_DATA);
            ind = 0;
            EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, s, sizeof s, &ind), SQL_NO_DATA);
            EXPECT_EQ(ind, 0);
        }
        a = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(a, full_row ? 1 : 7);
        ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_SBIGINT, &b, 0, &ind), SQL_SUCCESS);
        if (full_row) EXPECT_EQ(b, 1);
        else EXPECT_EQ(ind, SQL_NULL_DATA);
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Fetches of one row that follow each other with no call between them keep
// what the last one worked out; the rows must read as when every fetch
// follows another call. The bind offset moves between fetches without a
// call, and an SQLGetData now and then takes a column's value away.
TEST_F(LiveBoundCells, FetchesWithNoCallBetweenReadAsFetchesAfterOtherCalls) {
    struct Row {
        char id[24], a[64], s[64], t[64];
        SQLLEN id_ind, a_ind, s_ind, t_ind;
    };
    auto read_all = [&](bool calls_between) {
        std::vector<std::string> seen;
        SQLHSTMT stmt = statement();
        EXPECT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, a, s, t FROM cells"), SQL_NTS), SQL_SUCCESS)
            << first_state(stmt);
        Row rows[2] = {};
        SQLLEN offset = 0;
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, rows[0].id, sizeof rows[0].id, &rows[0].id_ind), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].a, sizeof rows[0].a, &rows[0].a_ind), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, rows[0].s, sizeof rows[0].s, &rows[0].s_ind), SQL_SUCCESS);
        EXPECT_EQ(SQLBindCol(stmt, 4, SQL_C_CHAR, rows[0].t, sizeof rows[0].t, &rows[0].t_ind), SQL_SUCCESS);
        auto text = [](const char* v, SQLLEN ind) { return ind == SQL_NULL_DATA ? std::string("NULL") : std::string(v); };
        for (int n = 0;; ++n) {
            // Every third row moves the offset to the other row; every fifth
            // reads column 3 again after the fetch (a call between).
            if (n % 3 == 0) offset = offset == 0 ? static_cast<SQLLEN>(sizeof(Row)) : 0;
            if (calls_between) {
                SQLLEN count = 0;
                EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
            }
            std::memset(rows, 0, sizeof rows);
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            const Row& r = rows[offset == 0 ? 0 : 1];
            std::string line = std::to_string(rc) + "|" + first_state(stmt) + "|" + text(r.id, r.id_ind) + "|" +
                               text(r.a, r.a_ind) + "|" + text(r.s, r.s_ind) + "|" + text(r.t, r.t_ind);
            if (n % 5 == 0) {
                char again[64] = "";
                SQLLEN ind = 0;
                const SQLRETURN got = SQLGetData(stmt, 3, SQL_C_CHAR, again, sizeof again, &ind);
                line += "|" + std::to_string(got) + "|" + (SQL_SUCCEEDED(got) ? text(again, ind) : "");
            }
            seen.push_back(line);
            if (seen.size() > 1000) break;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return seen;
    };
    const std::vector<std::string> after_calls = read_all(true);
    ASSERT_EQ(after_calls.size(), cases().size() + 2);
    EXPECT_EQ(read_all(false), after_calls);
}

} // namespace
