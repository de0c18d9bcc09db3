// SELECTs of expressions without a table, end to end through the entry
// points: parsed, validated into plan nodes, loaded and described, executed,
// fetched, and each output column computed by the evaluator when the
// application reads it. The SELECT executor is a fake that delivers one row
// whose columns are all computed on demand.
#include "execute.h"
#include "evaluate.h"
#include "executor_fakes.h"
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

// Runs SELECT text through the public ODBC calls on one statement handle, with only the execution
// step replaced. Executing calls fake_execute_select, which hooks one_row into the plan and marks
// the output columns deferred; SQLFetch then reaches one_row, and SQLGetData brings out the
// computed value or its error. The row counter is shared by the two fakes and restarts at each
// execution, so a cursor is fetched to its end and closed before the next statement runs.
int rows_delivered = 0;

int one_row(Statement* stmt, int32_t, int64_t) {
    // The first call finds 0 and delivers the row; the second finds 1 and returns 100, which the
    // tests see as SQL_NO_DATA.
    if (rows_delivered++ > 0) return 100;
    mark_deferred_columns(stmt, static_cast<PlanQuery*>(stmt->current_plan));
    return 0;
}

int fake_execute_select(Statement* stmt) {
    PlanQuery* query = static_cast<PlanQuery*>(stmt->current_plan);
    stmt->exec_node = reinterpret_cast<ExecNode*>(query);
    query->fetch = one_row;
    // Without this reset, the second round of APreparedQueryRunsAgain would start with the count
    // at 2 and fetch no row.
    rows_delivered = 0;
    Descriptor* ird = stmt->cur_ird;
    // Column records count from 1, as ODBC numbers columns, so record 0 is left alone.
    for (int32_t i = 1; i <= ird->count; ++i) ird->records[i].deferred = 1;
    return 0;
}

class SelectExpressions : public ::testing::Test, protected TestHandles {
protected:
    fake_executors executors{{PLAN_QUERY, fake_execute_select}};
    SQLHANDLE stmt = nullptr;

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_handles(&stmt)); }
    void TearDown() override { close_handles(); }

    std::string first_diag() {
        SQLCHAR state[6] = "", message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length)))
            return "";
        std::string m = reinterpret_cast<char*>(message);
        const std::string origin = "[Tervale ODBC]";
        // The search is limited to position 0, so the origin is cut only as a prefix.
        if (m.rfind(origin, 0) == 0) m = m.substr(origin.size());
        return std::string(reinterpret_cast<char*>(state)) + " " + m;
    }

    // The single row's column 1 as text, or the diagnostic of the failure.
    std::string value_of(const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) return "execute: " + first_diag();
        EXPECT_EQ(as_stmt(stmt)->state, 5);
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << sql;
        char text[128] = "";
        SQLLEN length = 0;
        rc = SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length);
        // For 1 / 0 both the execution and the fetch succeed and the error appears here. The
        // diagnostic is read at once, because the next ODBC call on the handle clears it.
        std::string out = SQL_SUCCEEDED(rc) ? (length == SQL_NULL_DATA ? "NULL" : std::string(text)) : first_diag();
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << sql;
        // The handle serves every case in turn, so the cursor must be closed before the next
        // SQLExecDirect.
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << sql;
        return out;
    }
};

TEST_F(SelectExpressions, ColumnsAreComputedWhenRead) {
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    struct Case {
        std::string expression;
        std::string expected;
    };
    // Division truncates toward zero, so -7 / 2 is -3 and not -4, and a sum past the 32-bit range
    // widens instead of wrapping.
    const std::vector<Case> cases = {
        {"1 + 2", "3"},
        {"7 / 2", "3"},
        {"-7 / 2", "-3"},
        {"2147483647 + 1", "2147483648"},
        {"'a' || 'b'", "ab"},
        {"5 || 'x'", "5x"},
        {"TRIM(BOTH 'x' FROM 'xxaxx')", "a"},
        {"{d '2020-01-31'} + 1", "2020-02-01 00:00:00"},
        {"CURRENT_DATE", today},
        {"1 / 0", "22012 Division by zero"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_of("SELECT " + c.expression + " AS v"), c.expected) << c.expression;
}

TEST_F(SelectExpressions, APreparedQueryRunsAgain) {
    ASSERT_EQ(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 6 * 7 AS answer")), SQL_NTS),
              SQL_SUCCESS)
        << first_diag();
    SQLCHAR name[32] = "";
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // Described before any execution, so the name and type must come from the prepare alone.
    ASSERT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &length, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "answer");
    EXPECT_EQ(type, SQL_INTEGER);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << first_diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        SQLINTEGER n = 0;
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &n, sizeof n, &indicator), SQL_SUCCESS);
        EXPECT_EQ(n, 42) << "round " << round;
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        // SQL_CLOSE drops the cursor but keeps the prepared statement, which lets round 1 execute
        // without another SQLPrepare.
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

} // namespace
