// One whole session of an application, from connect to disconnect: SELECTs
// with ORDER BY, GROUP BY and subqueries, a prepared statement, INSERT,
// UPDATE and DELETE (read back with libmongoc), SQLTables and SQLColumns,
// and every handle freed. Its answers are checked here; the same program
// runs under valgrind's memcheck as well (the memcheck test), where any
// byte definitely lost fails it.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::diagnostics;
using tv::testing::DocumentClient;
using tv::testing::OdbcConnection;
using tv::testing::query_rows;
using tv::testing::ResultRows;
using tv::testing::rows_text;
using tv::testing::sql_text;

// Pay is stored as a 32-bit integer, a 64-bit integer and a double, and is missing in employee 5;
// name is text, an explicit null in 3 and missing in 4. The expected answers in the test depend on
// these exact values.
void load(const std::string& uri, const std::string& database) {
    DocumentClient server(uri);
    ASSERT_TRUE(server);
    const std::string long_text(700, 'L');
    for (const std::string& json : std::vector<std::string>{
             R"({"_id": 1, "dept": 1, "name": "ann", "pay": 1200, "start": {"$date": "2021-03-04T05:06:07.891Z"}})",
             R"({"_id": 2, "dept": 1, "name": ")" + long_text + R"(", "pay": {"$numberLong": "90000000000"}})",
             R"({"_id": 3, "dept": 2, "name": null, "pay": 1500.75})",
             R"({"_id": 4, "dept": 2, "pay": 800})",
             R"({"_id": 5, "dept": 3, "name": "eve"})",
         })
        server.insert_json(database, "emp", json);
    server.insert_json(database, "dept", R"({"_id": 1, "title": "one"})");
    server.insert_json(database, "dept", R"({"_id": 2, "title": "two"})");
    // An ObjectId key among integer ones: no employee's dept number equals it, so employee 5, of
    // dept 3, has no match in the EXISTS query.
    server.insert_json(database, "dept", R"({"_id": {"$oid": "65a000000000000000000003"}, "title": "other"})");
}

class LiveSession : public tv::testing::LiveFixture {
protected:
    LiveSession() : LiveFixture("session") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        uri = server.uri;
        load(uri, database);
        // A failed ASSERT in load returns from load alone, so SetUp has to check before it goes
        // on.
        if (HasFatalFailure()) return;
        add_plain_dsn();
    }

    // Kept so that the test can open a libmongoc client of its own and check the writes without
    // the driver.
    std::string uri;
};

// The column `column` of every row a catalog call gave.
std::vector<std::string> catalog_column(SQLHSTMT stmt, SQLRETURN rc, SQLUSMALLINT column) {
    std::vector<std::string> out;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(rc, SQL_SUCCESS) << describe(diagnostics(SQL_HANDLE_STMT, stmt));
    // An error ends the loop just as the end of the rows does; the caller's comparison then sees a
    // shorter list.
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        char text[256] = "";
        SQLLEN indicator = 0;
        SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &indicator);
        out.push_back(indicator == SQL_NULL_DATA ? "NULL" : text);
    }
    // The caller uses the same statement for its next catalog call, which needs the cursor closed.
    SQLCloseCursor(stmt);
    return out;
}

TEST_F(LiveSession, AWholeSessionFromConnectToDisconnect) {
    OdbcConnection connection;
    ASSERT_EQ(connection.connect("plain"), SQL_SUCCESS) << describe(connection.diags());
    const SQLHDBC dbc = connection.dbc;

    struct Query {
        const char* sql;
        // Columns are joined by "|" and numbers have six decimals whatever their stored type: the
        // integer 1200 reads "1200.000000".
        ResultRows expected;
    };
    // In the AVG query, dept 2 averages (1500.75 + 800) / 2 = 1150.375, so 1200, 90000000000 and
    // 1500.75 pass, while 800 and the missing pay do not. In the last query, employee 3's null
    // name selects dept 2, which brings in employee 4 as well.
    const Query queries[] = {
        {"SELECT _id, pay FROM emp WHERE pay > 1000 ORDER BY pay DESC",
         {"1.000000|1200.000000", "2.000000|90000000000.000000", "3.000000|1500.750000"}},
        {"SELECT dept, COUNT(*) FROM emp GROUP BY dept",
         {"1.000000|2.000000", "2.000000|2.000000", "3.000000|1.000000"}},
        {"SELECT _id FROM emp e WHERE EXISTS (SELECT * FROM dept d WHERE d._id = e.dept)",
         {"1.000000", "2.000000", "3.000000", "4.000000"}},
        {"SELECT _id FROM emp WHERE pay > (SELECT AVG(pay) FROM emp WHERE dept = 2)",
         {"1.000000", "2.000000", "3.000000"}},
        {"SELECT _id FROM emp WHERE dept IN (SELECT dept FROM emp WHERE name IS NULL)", {"3.000000", "4.000000"}},
    };
    for (const Query& q : queries) {
        const ResultRows rows = query_rows(dbc, q.sql);
        EXPECT_EQ(rows, q.expected) << q.sql << rows_text(rows);
    }

    // This one statement serves all the remaining steps, so each must clear what it leaves behind:
    // bound parameters or an open cursor.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // A prepared INSERT run twice with new parameter values.
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO emp (_id, dept, name) VALUES (?, 9, ?)"), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER id = 0;
    char name[64] = "";
    // SQL_NTS has the length taken from the terminator at each execution, so "ten" and "eleven"
    // need no update here.
    SQLLEN name_length = SQL_NTS;
    // Binding records addresses, not values: id, name and name_length are read at SQLExecute and
    // must stay alive until the parameters are reset.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, name, sizeof name, &name_length);
    for (const auto& [i, n] : std::vector<std::pair<int, const char*>>{{10, "ten"}, {11, "eleven"}}) {
        id = i;
        std::snprintf(name, sizeof name, "%s", n);
        EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describe(diagnostics(SQL_HANDLE_STMT, stmt));
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    for (const char* sql : {"UPDATE emp SET name = 'changed' WHERE dept = 9 AND _id = 11",
                            "DELETE FROM emp WHERE _id = 4"}) {
        EXPECT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS)
            << sql << describe(diagnostics(SQL_HANDLE_STMT, stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Key 4 is asked for although deleted: its absence proves the DELETE, and the unchanged "ten"
    // proves that the UPDATE kept to _id 11.
    EXPECT_EQ(DocumentClient(uri).fields(database, "emp", R"({"_id": {"$in": [4, 10, 11]}})", {"_id", "name"}),
              (std::vector<std::string>{"10|ten", "11|changed"}));

    // The catalog call is an argument, so it has run before catalog_column starts to fetch. Column
    // 3 of its result is TABLE_NAME.
    const auto tables = catalog_column(
        stmt, SQLTables(stmt, sql_text(database), SQL_NTS, nullptr, 0, sql_text("%"), SQL_NTS, nullptr, 0), 3);
    EXPECT_EQ(tables, (std::vector<std::string>{"dept", "emp"}));
    // Column 4 of this result is COLUMN_NAME.
    const auto columns = catalog_column(
        stmt, SQLColumns(stmt, sql_text(database), SQL_NTS, nullptr, 0, sql_text("dept"), SQL_NTS, nullptr, 0), 4);
    EXPECT_EQ(columns, (std::vector<std::string>{"_id", "title"}));
    // Freed explicitly before the disconnect, so that the result of each of the two calls is
    // checked.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << describe(connection.diags());
}

} // namespace
