// Statements through unixODBC's driver manager against the live test
// server: preparing, executing and the statement states those calls move
// through, syntax errors with the text near them, SQLNativeSql printing a
// statement back, closing, cancelling, more results and cursor names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

class LiveStatements : public tv::testing::LiveFixture {
protected:
    LiveStatements() : LiveFixture("stmt") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        connect_plain({}, true);
    }

    std::vector<tv::testing::Diag> diags() { return tv::testing::diagnostics(SQL_HANDLE_STMT, stmt); }
    std::string state() {
        auto d = diags();
        return d.empty() ? "" : d[0].sqlstate;
    }
    SQLINTEGER native() {
        SQLCHAR sqlstate[6];
        SQLINTEGER n = -1;
        SQLCHAR message[512];
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlstate, &n, message, sizeof message, &length);
        return n;
    }
};

TEST_F(LiveStatements, SyntaxErrorsNameTheTextNearThem) {
    EXPECT_EQ(SQLPrepare(stmt, sql_text("SELECT a FORM items"), SQL_NTS), SQL_ERROR);
    auto d = diags();
    ASSERT_EQ(d.size(), 1u) << describe(d);
    EXPECT_EQ(d[0].sqlstate, "42000");
    EXPECT_NE(d[0].message.find("Syntax error or access violation \""), std::string::npos) << d[0].message;
    EXPECT_NE(d[0].message.find("near 'items'"), std::string::npos) << d[0].message;
    EXPECT_EQ(native(), 182);

    EXPECT_EQ(SQLExecDirect(stmt, sql_text("SELECT a FORM items"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(), "42000");
    EXPECT_EQ(native(), 0);
    // Neither left a text to execute.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(state(), "HY010");
}

TEST_F(LiveStatements, NativeSqlPrintsTheStatementBack) {
    const std::string in = "select a,name from items where a=10 order by name";
    SQLCHAR out[512] = "";
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLNativeSql(connection.dbc, sql_text(in), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS)
        << describe(connection.diags());
    const std::string printed = reinterpret_cast<char*>(out);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(printed.size()));
    EXPECT_NE(printed.find("SELECT a, name FROM items WHERE"), std::string::npos) << printed;
    EXPECT_NE(printed.find("ORDER BY name"), std::string::npos) << printed;

    // The printed text parses back to itself.
    SQLCHAR again[512] = "";
    ASSERT_EQ(SQLNativeSql(connection.dbc, out, SQL_NTS, again, sizeof again, &length), SQL_SUCCESS);
    EXPECT_EQ(printed, reinterpret_cast<char*>(again));

    SQLCHAR small[16] = "";
    EXPECT_EQ(SQLNativeSql(connection.dbc, sql_text(in), SQL_NTS, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(printed.size()));
    EXPECT_EQ(printed.rfind(reinterpret_cast<char*>(small), 0), 0u) << small;
    EXPECT_EQ(connection.first_state(), "01004");

    EXPECT_EQ(SQLNativeSql(connection.dbc, sql_text("select from"), SQL_NTS, out, sizeof out, &length), SQL_ERROR);
    EXPECT_EQ(connection.first_state(), "42000");
}

TEST_F(LiveStatements, PreparedStatementsAndTheirStates) {
    // A query: prepared with a result set (S3).
    ASSERT_EQ(SQLPrepare(stmt, sql_text("SELECT 10 AS a, 'ten' AS name"), SQL_NTS), SQL_SUCCESS) << describe(diags());
    SQLSMALLINT columns = -1;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 2);
    SQLCHAR name[64];
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 2, name, sizeof name, &name_length, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << describe(diags());
    EXPECT_STREQ(reinterpret_cast<char*>(name), "name");
    SQLLEN rows = 0;
    EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_ERROR) << "no execution yet";
    EXPECT_EQ(state(), "HY010");
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(state(), "HY010");
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR);
    EXPECT_EQ(state(), "24000");

    // Executed, the query has an open cursor (S5) and no row count; an
    // execution that fails leaves it prepared (S3), to be executed again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const SQLRETURN rc = SQLExecute(stmt);
        if (rc == SQL_ERROR) {
            EXPECT_EQ(SQLFetch(stmt), SQL_ERROR) << attempt;
            EXPECT_EQ(state(), "HY010");
            EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << "still prepared";
        } else {
            EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS) << describe(diags());
            EXPECT_EQ(rows, -1);
            EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
        }
    }

    // A statement without a result set: prepared in S2.
    ASSERT_EQ(SQLPrepare(stmt, sql_text("COMMIT"), SQL_NTS), SQL_SUCCESS) << describe(diags());
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 0);
    EXPECT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &name_length, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(state(), "07005");
    const SQLRETURN rc = SQLExecute(stmt);
    if (rc == SQL_ERROR) {
        EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_ERROR) << "still only prepared";
        EXPECT_EQ(state(), "HY010");
    } else {
        EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS) << describe(diags());
    }

    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << "closing keeps the prepared text";

    // A marker where no value can be told refuses the text, which leaves
    // none behind; so does a table the database lacks.
    for (const char* text : {"SELECT 1 + ? AS y", "SELECT a FROM no_such_table"}) {
        EXPECT_EQ(SQLPrepare(stmt, sql_text(text), SQL_NTS), SQL_ERROR) << text;
        EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_ERROR) << text;
        EXPECT_EQ(state(), "HY010") << text;
    }
}

// SQLCancel on a statement with nothing running closes it as
// SQLFreeStmt(SQL_CLOSE) does, as the driver manager takes it to: the next
// execution runs, where a cursor left open would refuse it (24000), and
// reads the rows the documents hold. Each way of leaving the statement
// executed: a cursor before its first row, on a row, on a rowset of
// SQLExtendedFetch, prepared or not, and a change without a result.
TEST_F(LiveStatements, ACancelWithNothingRunningClosesTheStatement) {
    documents->insert_json(database, "late", R"({"_id": 1, "name": "one", "n": 1})");
    documents->insert_json(database, "late", R"({"_id": 2, "n": {"$numberLong": "20000000000"}})");
    documents->insert_json(database, "late", R"({"_id": 3, "name": null, "n": 2.5})");
    documents->insert_json(database, "late",
                           R"({"_id": 4, "name": "a longer name than the others", "n": {"$numberLong": "4"}})");
    const std::string query = "SELECT _id, name FROM late WHERE _id >= 2";
    const tv::testing::ResultRows expected{"2.000000|NULL", "3.000000|NULL", "4.000000|a longer name than the others"};
    auto fetch_one = [](SQLHSTMT s) { return SQLFetch(s); };
    auto extended_fetch = [](SQLHSTMT s) {
        SQLULEN fetched = 0;
        SQLUSMALLINT status[1];
        return SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &fetched, status);
    };
    const struct {
        const char* name;
        bool prepared;
        std::string sql;
        std::function<SQLRETURN(SQLHSTMT)> after; // null: nothing after the execution
    } cases[] = {
        {"cursor before its first row", false, query, nullptr},
        {"on a fetched row", false, query, fetch_one},
        {"on a prepared statement's row", true, query, fetch_one},
        {"on a rowset of SQLExtendedFetch", false, query, extended_fetch},
        {"after an UPDATE", false, "UPDATE late SET n = 5 WHERE _id = 1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
        auto execute = [&] { return c.prepared ? SQLExecute(s) : SQLExecDirect(s, sql_text(c.sql), SQL_NTS); };
        if (c.prepared) {
            ASSERT_EQ(SQLPrepare(s, sql_text(c.sql), SQL_NTS), SQL_SUCCESS);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(execute())) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        if (c.after) {
            ASSERT_EQ(c.after(s), SQL_SUCCESS) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        }
        EXPECT_EQ(SQLCancel(s), SQL_SUCCESS) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        const SQLRETURN again = execute();
        ASSERT_TRUE(SQL_SUCCEEDED(again)) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        if (c.sql == query) {
            const auto rows = tv::testing::result_rows(s, again);
            EXPECT_EQ(rows, expected) << tv::testing::rows_text(rows);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    EXPECT_EQ(documents->fields(database, "late", R"({"_id": 1})", {"_id", "n"}), std::vector<std::string>{"1|5"});
}

TEST_F(LiveStatements, CursorNames) {
    SQLCHAR name[32] = "";
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, &length), SQL_SUCCESS) << describe(diags());
    const std::string generated = reinterpret_cast<char*>(name);
    ASSERT_EQ(generated.size(), 15u) << generated;
    EXPECT_EQ(generated.substr(0, 7), "SQL_CUR");
    EXPECT_EQ(generated.find_first_not_of("0123456789abcdefABCDEF", 7), std::string::npos) << generated;

    std::u16string reserved = u"SQL_CURsor";
    EXPECT_EQ(SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(reserved.data()), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(), "34000");
    std::u16string own = u"orders";
    EXPECT_EQ(SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(own.data()), SQL_NTS), SQL_SUCCESS)
        << describe(diags());
    ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "orders");
}

} // namespace

