// SQLBindParameter through the driver's export: what it writes into the
// application and implementation parameter descriptors, and what it refuses.
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The calls go through the ODBC handle, while the checks look directly into the driver's Statement
// behind it. Both members hold the same pointer, so no export is needed to read the descriptors
// back.
class BindParameter : public ::testing::Test, protected TestHandles {
protected:
    SQLHANDLE handle = nullptr;
    Statement* stmt = nullptr;
    void SetUp() override {
        // A fatal failure inside a helper ends only that helper. The wrapper ends SetUp too,
        // before a handle that was not opened is used.
        ASSERT_NO_FATAL_FAILURE(open_handles(&handle));
        stmt = static_cast<Statement*>(handle);
    }
    void TearDown() override { close_handles(); }
    std::string sqlstate() { return sqlstate_of(SQL_HANDLE_STMT, handle); }
};

// Binds parameter 2 first and parameter 1 second, so that the counts and the independence of the
// two records can be seen.
TEST_F(BindParameter, FillsBothParameterDescriptors) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindParameter(handle, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_DECIMAL, 10, 2, &value, 4, &indicator),
              SQL_SUCCESS);
    // The record index is the parameter number, so this is record 2 although nothing is bound to
    // parameter 1 yet.
    const DescriptorRecord& a = stmt->cur_apd->records[2];
    EXPECT_EQ(a.concise_type, SQL_C_SLONG);
    EXPECT_EQ(a.scale, 2);
    EXPECT_EQ(a.octet_length, 4);
    EXPECT_EQ(a.data_ptr, &value);
    EXPECT_EQ(a.octet_length_ptr, &indicator);
    // The one pointer argument fills both the length and the indicator member, as it does for a
    // bound column.
    EXPECT_EQ(a.indicator_ptr, &indicator);
    EXPECT_EQ(a.parameter_type, SQL_PARAM_INPUT) << "an output parameter is bound as input";
    // The C side of the binding goes to the application descriptor and the SQL side to the
    // implementation descriptor; the scale of 2 is written to both.
    const DescriptorRecord& i = stmt->cur_ipd->records[2];
    EXPECT_EQ(i.concise_type, SQL_DECIMAL);
    EXPECT_EQ(i.type, SQL_DECIMAL);
    EXPECT_EQ(i.length, 10);
    EXPECT_EQ(i.scale, 2);
    // A successful bind raises this flag, while the refused ones in the next test must leave it at
    // 0.
    EXPECT_EQ(stmt->params_changed, 1);
    // Execution looks for bound parameters up to the descriptors' counts.
    EXPECT_EQ(stmt->cur_apd->count, 2);
    EXPECT_EQ(stmt->cur_ipd->count, 2);

    ASSERT_EQ(SQLBindParameter(handle, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 0, 0, &value, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(stmt->cur_apd->count, 2) << "binding a lower number keeps the count";
    // A date type is split in two: the verbose type SQL_DATETIME and the code that says which
    // kind. SQL_DECIMAL above has no such split and is its own type.
    EXPECT_EQ(stmt->cur_ipd->records[1].type, SQL_DATETIME);
    EXPECT_EQ(stmt->cur_ipd->records[1].datetime_interval_code, SQL_CODE_DATE);
    EXPECT_EQ(stmt->cur_apd->records[2].concise_type, SQL_C_SLONG) << "the other binding stays";
}

TEST_F(BindParameter, RefusesWithoutBinding) {
    SQLINTEGER value = 0;
    struct refusal {
        SQLUSMALLINT number;
        SQLSMALLINT c_type, sql_type;
        const char* sqlstate;
    };
    // The first three rows name type pairs that cannot be converted, the last two parameter
    // numbers outside 1 to 32767. The C type comes before the SQL type here, the reverse of
    // check_conversion's order.
    const std::vector<refusal> cases = {
        {1, SQL_C_DATE, SQL_INTEGER, "07006"},
        {1, SQL_C_TYPE_TIME, SQL_TYPE_DATE, "07006"},
        {1, SQL_C_CHAR, SQL_GUID, "07006"},
        {0, SQL_C_SLONG, SQL_INTEGER, "07009"},
        {40000, SQL_C_SLONG, SQL_INTEGER, "07009"},
    };
    for (const refusal& c : cases) {
        EXPECT_EQ(SQLBindParameter(handle, c.number, SQL_PARAM_INPUT, c.c_type, c.sql_type, 0, 0, &value, 4, nullptr),
                  SQL_ERROR)
            << "parameter " << c.number << ", C type " << c.c_type << ", SQL type " << c.sql_type;
        EXPECT_EQ(sqlstate(), c.sqlstate) << "parameter " << c.number << ", C type " << c.c_type;
        // The cases share one statement, so a refusal that left a binding behind would also fail
        // the rows after it.
        EXPECT_EQ(stmt->cur_apd->count, 0);
        EXPECT_EQ(stmt->params_changed, 0);
    }
    EXPECT_EQ(SQLBindParameter(nullptr, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 4, nullptr),
              SQL_INVALID_HANDLE);
    // The environment is a live handle of the wrong kind, so a test for null alone would not catch
    // it.
    EXPECT_EQ(SQLBindParameter(env, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 4, nullptr),
              SQL_INVALID_HANDLE);
}

// Calls the check directly and needs no handles. A pair answered 0 here, such as SQL_INTEGER with
// SQL_C_DATE, is what SQLBindParameter refuses with 07006.
TEST(CheckConversion, PairsTheBindingAllows) {
    struct pair {
        int32_t sql_type, c_type;
        int allowed;
    };
    // Character and binary SQL types take the date, interval and numeric C types tried here.
    // SQL_C_DEFAULT passes even for SQL_GUID, which refuses SQL_C_CHAR. A date converts to a
    // timestamp but not to a time, and the older codes such as SQL_DATE are covered beside the
    // newer ones.
    const std::vector<pair> cases = {
        {SQL_INTEGER, SQL_C_DEFAULT, 1},        {SQL_GUID, SQL_C_DEFAULT, 1},
        {SQL_VARCHAR, SQL_C_TYPE_DATE, 1},      {SQL_LONGVARBINARY, SQL_C_INTERVAL_DAY, 1},
        {SQL_WCHAR, SQL_C_DOUBLE, 1},           {SQL_INTERVAL_DAY, SQL_C_TYPE_TIMESTAMP, 1},
        {SQL_INTEGER, SQL_C_CHAR, 1},           {SQL_BIGINT, SQL_C_UBIGINT, 1},
        {SQL_DOUBLE, SQL_C_BINARY, 1},          {SQL_BIT, SQL_C_WCHAR, 1},
        {SQL_INTEGER, SQL_C_DATE, 0},           {SQL_DECIMAL, SQL_C_INTERVAL_YEAR, 0},
        {SQL_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, 1}, {SQL_TYPE_DATE, SQL_C_TIME, 0},
        {SQL_DATE, SQL_C_SLONG, 0},             {SQL_TYPE_TIME, SQL_C_TYPE_TIME, 1},
        {SQL_TIME, SQL_C_DATE, 0},              {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_DATE, 1},
        {SQL_TIMESTAMP, SQL_C_TIME, 1},         {SQL_TIMESTAMP, SQL_C_DOUBLE, 0},
        {SQL_GUID, SQL_C_CHAR, 0},
    };
    for (const pair& c : cases)
        EXPECT_EQ(check_conversion(c.sql_type, c.c_type), c.allowed) << "SQL type " << c.sql_type << ", C type " << c.c_type;
}

// Binding one parameter after another keeps every earlier binding, and the
// time it takes grows with the number bound (printed, not judged): the
// records are not copied whole for each new one.
TEST_F(BindParameter, ThousandsOfParametersBoundOneByOne) {
    for (const int count : {10000, INT16_MAX}) {
        SCOPED_TRACE(count);
        // The vector gets its full size at once, because the descriptor keeps the address of each
        // element and a later growth would move them.
        std::vector<SQLINTEGER> values(static_cast<size_t>(count));
        const auto start = std::chrono::steady_clock::now();
        for (int n = 1; n <= count; ++n)
            ASSERT_EQ(SQLBindParameter(handle, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                       0, 0, &values[static_cast<size_t>(n - 1)], 0, nullptr),
                      SQL_SUCCESS);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("binding %d parameters: %.3f s\n", count, took.count());
        EXPECT_EQ(stmt->cur_apd->count, count);
        EXPECT_EQ(stmt->cur_ipd->count, count);
        // The check runs after the last bind, so a record lost while the descriptor grew is found.
        // ASSERT stops at the first one instead of reporting thousands.
        for (int n = 1; n <= count; ++n) {
            ASSERT_EQ(stmt->cur_apd->records[n].data_ptr, &values[static_cast<size_t>(n - 1)]) << n;
            ASSERT_EQ(stmt->cur_ipd->records[n].concise_type, SQL_INTEGER) << n;
        }
        // The descriptors still point into values, which is destroyed at the end of this round.
        // The reset drops those bindings and lets the next round count from nothing.
        ASSERT_EQ(SQLFreeStmt(handle, SQL_RESET_PARAMS), SQL_SUCCESS);
    }
}

} // namespace
