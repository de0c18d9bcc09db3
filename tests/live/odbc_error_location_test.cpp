// A value that fails to convert, and a key a query may not sort or group on,
// say where they are: through unixODBC's driver manager, each failure keeps
// its SQLSTATE and the start of its text, the text ends with the column (its
// number and result name) or the parameter (and, for a parameter array, the
// set), and SQL_DIAG_ROW_NUMBER / SQL_DIAG_COLUMN_NUMBER give the row (or
// parameter set) and the column (or parameter).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

class LiveErrorLocation : public tv::testing::LiveFixture {
protected:
    LiveErrorLocation() : LiveFixture("loc") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // The sample sees prices that fit a small integer; the later
        // documents hold a larger one and a text.
        documents->insert_json(database, "items", R"({"_id": 1, "name": "pear", "price": 12, "tags": ["a"]})");
        documents->insert_json(database, "items", R"({"_id": 2, "name": "fig", "price": 7, "tags": ["b", "c"]})");
        documents->insert_json(database, "items",
                               R"({"_id": 3, "name": "melon", "price": {"$numberLong": "5000000001"}, "tags": []})");
        documents->insert_json(database, "items", R"({"_id": 4, "name": "lime", "price": "cheap", "tags": []})");
        connect_plain({"Preview = 2"});
    }
};

struct Case {
    const char* name;
    // Runs the failing call on a new statement and returns its code.
    std::function<SQLRETURN(SQLHSTMT)> run;
    SQLRETURN rc;
    const char* sqlstate;
    const char* text_start; // the message as it read before it said where
    const char* where;      // what the message ends with
    SQLLEN row;
    SQLINTEGER column;
};

TEST_F(LiveErrorLocation, FailuresNameTheirColumnOrParameter) {
    if (!ready()) return;
    const Case cases[] = {
        {"a bound column's value out of range at SQLFetch",
         [](SQLHSTMT s) {
             static SQLSMALLINT price;
             static SQLLEN indicator;
             SQLExecDirect(s, sql_text("SELECT name, _id, price FROM items WHERE _id = 3"), SQL_NTS);
             SQLBindCol(s, 3, SQL_C_SSHORT, &price, 0, &indicator);
             return SQLFetch(s);
         },
         SQL_ERROR, "22003", "Numeric value out of range", " in column 3 (price)", 1, 3},
        {"a text in a number column, the third row of a bound rowset",
         [](SQLHSTMT s) {
             static SQLINTEGER prices[4];
             static SQLLEN indicators[4];
             static SQLUSMALLINT statuses[4];
             SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, as_value(4), 0);
             SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
             // In the order written: the text is the third row's.
             SQLExecDirect(s, sql_text("SELECT name, _id, price FROM items WHERE _id <> 3"), SQL_NTS);
             SQLBindCol(s, 3, SQL_C_SLONG, prices, 0, indicators);
             const SQLRETURN rc = SQLFetch(s);
             // The rowset ends at its row in error (the fetch answers as
             // for an error).
             return statuses[0] == SQL_ROW_SUCCESS && statuses[2] == SQL_ROW_ERROR ? rc : SQLRETURN{-99};
         },
         SQL_ERROR, "22018", "Invalid character value for cast specification", " in column 3 (price)", 3,
         3},
        {"a text in a number column read by SQLGetData",
         [](SQLHSTMT s) {
             SQLExecDirect(s, sql_text("SELECT _id, price AS cost FROM items WHERE _id = 4"), SQL_NTS);
             SQLFetch(s);
             SQLINTEGER n = 0;
             SQLLEN indicator = 0;
             return SQLGetData(s, 2, SQL_C_SLONG, &n, 0, &indicator);
         },
         SQL_ERROR, "22018", "Invalid character value for cast specification", " in column 2 (cost)", 1, 2},
        {"a parameter that is not a number",
         [](SQLHSTMT s) {
             static char text[] = "twelve";
             static SQLLEN length = SQL_NTS;
             SQLPrepare(s, sql_text("SELECT name FROM items WHERE _id = ? AND price = ?"), SQL_NTS);
             static SQLINTEGER id = 1;
             SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
             SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, text, sizeof text, &length);
             return SQLExecute(s);
         },
         SQL_ERROR, "22018", "Invalid character value for cast specification", " in parameter 2", 1, 2},
        {"the third set of a parameter array",
         [](SQLHSTMT s) {
             static SQLINTEGER ids[3] = {10, 11, 12};
             static char prices[3][8] = {"4", "5", "five"};
             static SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
             static SQLUSMALLINT statuses[3];
             SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, as_value(3), 0);
             SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
             SQLPrepare(s, sql_text("INSERT INTO items (_id, price) VALUES (?, ?)"), SQL_NTS);
             SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
             SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, prices, sizeof prices[0], lengths);
             const SQLRETURN rc = SQLExecute(s);
             // The failed set alone is marked.
             return statuses[0] == SQL_PARAM_SUCCESS && statuses[2] == SQL_PARAM_ERROR ? rc : SQLRETURN{-99};
         },
         SQL_SUCCESS_WITH_INFO, "22018", "Invalid character value for cast specification",
         " in parameter 2 of parameter set 3", 3, 2},
        {"ORDER BY a long column",
         [](SQLHSTMT s) { return SQLExecDirect(s, sql_text("SELECT name, tags FROM items ORDER BY tags"), SQL_NTS); },
         SQL_ERROR, "HY000", "General error LONG values cannot be compared for ORDER BY", " in column 2 (tags)",
         SQL_NO_ROW_NUMBER, SQL_NO_COLUMN_NUMBER},
        {"GROUP BY a long column not in the select list",
         [](SQLHSTMT s) {
             return SQLExecDirect(s, sql_text("SELECT COUNT(*) FROM items GROUP BY name, tags"), SQL_NTS);
         },
         SQL_ERROR, "HY000", "General error LONG values cannot be compared for GROUP BY", " in GROUP BY key 2 (tags)",
         SQL_NO_ROW_NUMBER, SQL_NO_COLUMN_NUMBER},
    };
    for (const Case& c : cases) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
        EXPECT_EQ(c.run(s), c.rc) << c.name << ": " << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        // The record of the failure: the first of its state.
        SQLSMALLINT record = 0;
        std::string message;
        for (SQLSMALLINT i = 1; record == 0; ++i) {
            SQLCHAR state[6] = {0}, text[1024] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, i, state, &native, text, sizeof text, &length)))
                break;
            if (std::string(reinterpret_cast<char*>(state)) == c.sqlstate) {
                record = i;
                message = reinterpret_cast<char*>(text);
            }
        }
        ASSERT_NE(record, 0) << c.name << ": " << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        // The text after the origin in brackets.
        const std::string text = message.substr(message.find(']') + 1);
        EXPECT_EQ(text.rfind(c.text_start, 0), 0u) << c.name << ": " << message;
        const std::string where = c.where;
        EXPECT_TRUE(message.size() >= where.size() && message.compare(message.size() - where.size(), where.size(),
                                                                      where) == 0)
            << c.name << ": " << message;
        SQLLEN row = 0;
        SQLINTEGER column = 0;
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, record, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, record, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(column, c.column) << c.name;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

} // namespace
