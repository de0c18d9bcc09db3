// Binding and description: SQLBindCol into the application row descriptor,
// SQLNumResultCols, SQLDescribeCol and SQLColAttribute over a described
// result (with their wide forms), and what SQLGetData hands to the
// conversion layer.
#include "handle_fixture.h"

#include <sqlucode.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// ODBC passes integer attribute values through the pointer argument of SQLSetStmtAttr; the number
// itself becomes the pointer, which must not be dereferenced.
SQLPOINTER as_value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// A result of five columns, as loading a query would describe it.
const std::vector<result_column> result = {
    {"id", SQL_INTEGER, 11, 10, 0, SQL_NO_NULLS},
    {"customer_name", SQL_VARCHAR, 40, 0, 0, SQL_NULLABLE},
    {"amount", SQL_NUMERIC, 12, 10, 2, SQL_NULLABLE},
    {"created_at", SQL_TYPE_TIMESTAMP, 26, 6, 0, SQL_NULLABLE},
    {"duration", SQL_INTERVAL_DAY_TO_SECOND, 25, 3, 3, SQL_NULLABLE_UNKNOWN, 5},
};

// The tests start from the same described five-column result with no query run. They write the
// statement's state directly to reach situations that would otherwise take a prepare, execute or
// fetch; the numbers follow the statement states S1 to S12 of ODBC's state tables.
class Binding : public OdbcFixture {
protected:
    void SetUp() override {
        // The base set-up has to run first: the two lines after it write into the statement it
        // provides.
        OdbcFixture::SetUp();
        fill_ird(s, result);
        s->state = 3; // prepared, with a result set
    }
};

TEST_F(Binding, NumResultCols) {
    // Starting from -1 shows that the 5 was written by the call. A null output pointer is accepted
    // too, but in state 1 the count is refused even though the descriptor still holds five
    // columns.
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(SQLNumResultCols(stmt, nullptr), SQL_SUCCESS);
    s->state = 1;
    EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "HY010");
}

// Describes the five columns through both the narrow and the wide call and expects the same
// answers from each. The trace names the column, so a failure inside the loop can be placed.
TEST_F(Binding, DescribeColByType) {
    struct describe_case {
        SQLUSMALLINT column;
        const char* name;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits, nullable;
    };
    // Which number becomes the size depends on the type. For id it is the 10 and not the 11 set
    // before it, for customer_name the length 40, for amount the precision 10 and not the length
    // 12. For duration it is the 5 at the end of its row, while its 25 is not reported.
    const std::vector<describe_case> cases = {
        {1, "id", SQL_INTEGER, 10, 0, SQL_NO_NULLS},  // ODBC's column size
        {2, "customer_name", SQL_VARCHAR, 40, 0, SQL_NULLABLE},
        {3, "amount", SQL_NUMERIC, 10, 2, SQL_NULLABLE},          // precision, scale
        {4, "created_at", SQL_TYPE_TIMESTAMP, 26, 6, SQL_NULLABLE}, // display size, fractional digits
        {5, "duration", SQL_INTERVAL_DAY_TO_SECOND, 5, 3, SQL_NULLABLE_UNKNOWN}, // leading precision
    };
    for (const describe_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "column " << t.column << " (" << t.name << ")");
        SQLCHAR name[32];
        // Zero is a real answer for both digits and nullable (SQL_NO_NULLS is 0), so these two
        // start at -1 to tell a written zero from an output left alone.
        SQLSMALLINT name_length = 0, type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, t.column, name, sizeof name, &name_length, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(name), t.name);
        EXPECT_EQ(name_length, static_cast<SQLSMALLINT>(std::strlen(t.name)));
        EXPECT_EQ(type, t.type);
        EXPECT_EQ(size, t.size);
        EXPECT_EQ(digits, t.digits);
        EXPECT_EQ(nullable, t.nullable);

        // SQLDescribeColW takes its buffer length in characters, so 32 is passed here and not
        // sizeof wide.
        SQLWCHAR wide[32];
        ASSERT_EQ(SQLDescribeColW(stmt, t.column, wide, 32, &name_length, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        // Widening char by char gives correct UTF-16 only because the column names are plain
        // ASCII.
        std::u16string expected(t.name, t.name + std::strlen(t.name));
        // The cast relies on SQLWCHAR being 16 bits wide. The string is read up to its terminator,
        // so this also fails if the driver wrote none, as the buffer is not cleared beforehand.
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), expected);
        EXPECT_EQ(name_length, static_cast<SQLSMALLINT>(expected.size()));
    }
    // Every output is optional.
    EXPECT_EQ(SQLDescribeCol(stmt, 3, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
}

TEST_F(Binding, DescribeColCutsLongNames) {
    // Five bytes hold four characters and the terminator, so customer_name is cut to cust. The
    // length still reports the whole 13, which lets an application allocate enough and ask again.
    SQLCHAR name[5];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLDescribeCol(stmt, 2, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "cust");
    EXPECT_EQ(length, 13);
    EXPECT_EQ(stmt_state(), "01004");
    EXPECT_EQ(message_of(SQL_HANDLE_STMT, stmt), "[Tervale ODBC]String data, right truncated");

    // The wide form counts characters.
    SQLWCHAR wide[5];
    EXPECT_EQ(SQLDescribeColW(stmt, 2, wide, 5, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"cust");
    EXPECT_EQ(length, 13);
    EXPECT_EQ(stmt_state(), "01004");
}

// Columns 1 to 5 exist, so 6 is refused, and 0 is refused as long as bookmarks are off.
// SQLColAttribute must follow the same rule for 0.
TEST_F(Binding, DescribeColumnNumbers) {
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQLDescribeCol(stmt, 6, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07009");
    EXPECT_EQ(SQLDescribeCol(stmt, 0, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07009");
    SQLLEN n = 0;
    EXPECT_EQ(SQLColAttribute(stmt, 0, SQL_DESC_TYPE, nullptr, 0, nullptr, &n), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07009");
    // With bookmarks, column 0 is the bookmark.
    s->state = 1;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, as_value(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
    // ODBC does not let the bookmark attribute change on a prepared statement, hence the step down
    // to state 1 for the call above and back to 3 here, where describing is allowed again.
    s->state = 3;
    EXPECT_EQ(SQLDescribeCol(stmt, 0, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_INTEGER);
    EXPECT_EQ(SQLColAttribute(stmt, 0, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    EXPECT_EQ(n, SQL_INTEGER);
    // Not before a statement is prepared.
    s->state = 1;
    EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "HY010");
}

// Fills one record by hand with known values, then asks for them one identifier at a time through
// both the narrow and the wide call.
TEST_F(Binding, ColAttributeByIdentifier) {
    // Records are indexed by column number, with 0 kept for the bookmark, so this is
    // customer_name. Its name and nullability still come from the set-up and are checked below as
    // well.
    DescriptorRecord& r = s->ird->records[2];
    // The name texts are held by pointer and so are duplicated with the records' own memory
    // handle; the type names and literal marks further down are written in place.
    mem_handle* mem = s->ird->records_memory;
    r.type = SQL_VARCHAR;
    r.length = 40;
    // 160 differs from the length of 40 so that an answer taken from the wrong one of the two
    // members shows up.
    r.octet_length = 160;
    r.is_unsigned = 7; // any non-zero value reads as 1
    r.fixed_prec_scale = 0;
    r.updatable = SQL_ATTR_READWRITE_UNKNOWN;
    r.auto_unique_value = 0;
    r.case_sensitive = 1;
    r.searchable = SQL_PRED_SEARCHABLE;
    r.num_prec_radix = 0;
    r.unnamed = SQL_NAMED;
    r.table_name = string_duplicate("orders", mem);
    r.base_table_name = string_duplicate("orders", mem);
    r.schema_name = string_duplicate("main", mem);
    r.catalog_name = string_duplicate("shop", mem);
    // The label differs from the column's name on purpose of the check: SQL_COLUMN_NAME and
    // SQL_DESC_LABEL answer Customer, while SQL_DESC_NAME and SQL_DESC_BASE_COLUMN_NAME answer
    // customer_name.
    r.label = string_duplicate("Customer", mem);
    std::strcpy(r.type_name, "VARCHAR");
    std::strcpy(r.local_type_name, "varchar");
    std::strcpy(r.literal_prefix, "'");
    std::strcpy(r.literal_suffix, "'");

    // A row with a text expects a text answer, and its number is then not looked at; a row with a
    // null text expects a numeric answer.
    struct attribute_case {
        SQLUSMALLINT field;
        SQLLEN number;
        const char* text; // a text answer when not none
    };
    const std::vector<attribute_case> cases = {
        {SQL_COLUMN_NAME, 0, "Customer"},
        {SQL_DESC_LABEL, 0, "Customer"},
        {SQL_DESC_CONCISE_TYPE, SQL_VARCHAR, nullptr},
        {SQL_COLUMN_LENGTH, 40, nullptr},
        {SQL_DESC_LENGTH, 40, nullptr},
        {SQL_COLUMN_PRECISION, 40, nullptr}, // the described size, as ODBC 2 called it
        {SQL_DESC_PRECISION, 0, nullptr},
        {SQL_COLUMN_SCALE, 0, nullptr},
        {SQL_DESC_SCALE, 0, nullptr},
        {SQL_DESC_DISPLAY_SIZE, 40, nullptr},
        {SQL_COLUMN_NULLABLE, SQL_NULLABLE, nullptr},
        {SQL_DESC_NULLABLE, SQL_NULLABLE, nullptr},
        {SQL_DESC_UNSIGNED, 1, nullptr},
        {SQL_DESC_FIXED_PREC_SCALE, 0, nullptr},
        {SQL_DESC_UPDATABLE, SQL_ATTR_READWRITE_UNKNOWN, nullptr},
        {SQL_DESC_AUTO_UNIQUE_VALUE, 0, nullptr},
        {SQL_DESC_CASE_SENSITIVE, 1, nullptr},
        {SQL_DESC_SEARCHABLE, SQL_PRED_SEARCHABLE, nullptr},
        {SQL_DESC_TYPE_NAME, 0, "VARCHAR"},
        {SQL_DESC_TABLE_NAME, 0, "orders"},
        {SQL_DESC_SCHEMA_NAME, 0, "main"},
        {SQL_DESC_CATALOG_NAME, 0, "shop"},
        {SQL_DESC_BASE_COLUMN_NAME, 0, "customer_name"},
        {SQL_DESC_BASE_TABLE_NAME, 0, "orders"},
        {SQL_DESC_LITERAL_PREFIX, 0, "'"},
        {SQL_DESC_LITERAL_SUFFIX, 0, "'"},
        {SQL_DESC_LOCAL_TYPE_NAME, 0, "varchar"},
        {SQL_DESC_NUM_PREC_RADIX, 0, nullptr},
        {SQL_DESC_TYPE, SQL_VARCHAR, nullptr},
        {SQL_DESC_NAME, 0, "customer_name"},
        {SQL_DESC_UNNAMED, SQL_NAMED, nullptr},
        {SQL_DESC_OCTET_LENGTH, 160, nullptr},
    };
    for (const attribute_case& t : cases) {
        SCOPED_TRACE(testing::Message() << "identifier " << t.field);
        // The three outputs start with values that no row expects. An identifier has to write the
        // kind of output it belongs to and leave the other kind as it was, which both branches
        // below check.
        char text[32] = "untouched";
        SQLSMALLINT length = -1;
        SQLLEN number = -12345;
        ASSERT_EQ(SQLColAttribute(stmt, 2, t.field, text, sizeof text, &length, &number), SQL_SUCCESS) << stmt_state();
        if (t.text) {
            EXPECT_STREQ(text, t.text);
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(t.text)));
            EXPECT_EQ(number, -12345);
            SQLWCHAR wide[32];
            // Unlike SQLDescribeColW, this call measures in bytes both ways: sizeof wide goes in,
            // and for VARCHAR, seven characters, 14 comes back.
            ASSERT_EQ(SQLColAttributeW(stmt, 2, t.field, wide, sizeof wide, &length, &number), SQL_SUCCESS);
            EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)),
                      std::u16string(t.text, t.text + std::strlen(t.text)));
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * std::strlen(t.text))); // bytes
        } else {
            EXPECT_EQ(number, t.number);
            EXPECT_STREQ(text, "untouched");
        }
    }
}

TEST_F(Binding, ColAttributeCountsAndRefusals) {
    SQLLEN n = 0;
    // The count answers whatever the column number.
    EXPECT_EQ(SQLColAttribute(stmt, 99, SQL_DESC_COUNT, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(SQLColAttribute(stmt, 0, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 5);
    // Identifiers that describe one column do need a valid number, so 6 of 5 is refused here
    // although 99 was accepted for the count.
    EXPECT_EQ(SQLColAttribute(stmt, 6, SQL_DESC_TYPE, nullptr, 0, nullptr, &n), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07009");
    // Column 1 is valid, so these refusals concern the identifier: HY091 and not 07009.
    // SQL_DESC_ROWVER is defined by ODBC but is refused like the unassigned numbers beside it.
    for (SQLUSMALLINT field : {SQL_DESC_ROWVER, 19, 1099, 4711}) {
        EXPECT_EQ(SQLColAttribute(stmt, 1, field, nullptr, 0, nullptr, &n), SQL_ERROR) << field;
        EXPECT_EQ(stmt_state(), "HY091") << field;
    }
    // A statement prepared without a result set can still be asked its count.
    s->state = 2;
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    // The descriptor still holds the five columns from the set-up, so the 07005 follows from state
    // 2 and not from an empty descriptor.
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &n), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07005");
}

TEST_F(Binding, ColAttributeCutsTexts) {
    char text[5];
    SQLSMALLINT length = 0;
    // The numeric output may be null when the answer is a text.
    EXPECT_EQ(SQLColAttribute(stmt, 2, SQL_DESC_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(text, "cust");
    EXPECT_EQ(length, 13);
    EXPECT_EQ(stmt_state(), "01004");
    // The wide form counts bytes: ten bytes hold four characters and the
    // terminator.
    SQLWCHAR wide[5];
    EXPECT_EQ(SQLColAttributeW(stmt, 4, SQL_DESC_NAME, wide, 10, &length, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"crea");
    // The name created_at has ten characters, so the whole length is 20 bytes, without the
    // terminator.
    EXPECT_EQ(length, 20);
    EXPECT_EQ(stmt_state(), "01004");
}

// Follows the application row descriptor through a series of binds and unbinds. The steps build on
// one another, so the expected counts depend on their order.
TEST_F(Binding, BindColFillsTheRowDescriptor) {
    char name[41];
    SQLLEN name_length = 0;
    int32_t id = 0;
    // Column 2 is bound before column 1 to show that the count is the highest bound number and is
    // not lowered or raised by binding a smaller one.
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &name_length), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    Descriptor* ard = s->cur_ard;
    EXPECT_EQ(ard->count, 2);
    const DescriptorRecord& r = ard->records[2];
    EXPECT_EQ(r.concise_type, SQL_C_CHAR);
    EXPECT_EQ(r.type, SQL_C_CHAR);
    EXPECT_EQ(r.parameter_type, SQL_PARAM_OUTPUT);
    EXPECT_EQ(r.octet_length, 41);
    EXPECT_EQ(r.data_ptr, name);
    // SQLBindCol has a single pointer for both length and null indicator, so the two descriptor
    // members must end up with the same address.
    EXPECT_EQ(r.indicator_ptr, &name_length);
    EXPECT_EQ(r.octet_length_ptr, &name_length);
    EXPECT_EQ(ard->records[1].concise_type, SQL_C_SLONG);

    // Unbinding the last column drops it from the count.
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    // Column 1 is still bound, so the count falls from 2 to 1 and not to 0.
    EXPECT_EQ(ard->count, 1);
    // Unbinding a column in the middle keeps the count.
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, name, sizeof name, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
    // Column 3 is now the only one bound, and the count stays at its number.
    EXPECT_EQ(ard->count, 3);
    // A descriptor counts its records in 16 bits.
    EXPECT_EQ(SQLBindCol(stmt, 40000, SQL_C_CHAR, name, sizeof name, nullptr), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07009");
    // 40000 is above 32767, the largest signed 16-bit value, and the refused bind must leave the
    // descriptor as it was.
    EXPECT_EQ(ard->count, 3);
    // Not while a parameter waits for its data.
    s->state = 8;
    EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "HY010");
}

// What SQLGetData hands to the conversion layer.
struct get_column_call {
    // Counting the calls lets a test show that a refused SQLGetData did not reach the converter.
    int calls = 0;
    // Members whose checked value can be 0, such as interval_code and reset, start at -1, so a
    // passed zero is told from a call that was not made.
    int32_t column = -1, c_type = 0, interval_code = -1, buffer_length = -1, reset = -1;
    void* target = nullptr;
    SQLLEN* indicator = nullptr;
    SQLLEN* length = nullptr;
    // Set by the test beforehand: the recorder returns this as the converter's answer.
    int result = 0;
    tv_timeout* timeout = nullptr; // the time-out current while it ran
};
// The recorder has no argument through which a test could pass its own record, so the record is
// global. It outlives a test, and each test that uses it must reset it first.
get_column_call last_call;

// Takes the place of the conversion service and keeps its arguments. It writes nothing to the
// target or the indicator, so the tests must not read their buffers afterwards.
int recording_get_column_data(Statement*, int32_t column, int32_t c_type, int32_t interval_code, void* target,
                              int32_t buffer_length, SQLLEN* indicator, SQLLEN* length, int32_t reset) {
    last_call.calls++;
    last_call.column = column;
    last_call.c_type = c_type;
    last_call.interval_code = interval_code;
    last_call.target = target;
    last_call.buffer_length = buffer_length;
    last_call.indicator = indicator;
    last_call.length = length;
    last_call.reset = reset;
    // This has to be read during the call, because the time-out is no longer current once
    // SQLGetData has returned.
    last_call.timeout = tv_timeout_current();
    return last_call.result;
}

TEST_F(Binding, GetDataHandsTheColumnToTheConversionLayer) {
    c->services.get_column_data = recording_get_column_data;
    char buffer[16];
    SQLLEN indicator = 0;
    s->state = 6; // a row is current

    last_call = {};
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS);
    EXPECT_EQ(last_call.column, 2);
    EXPECT_EQ(last_call.c_type, SQL_C_CHAR);
    // A C type that is not an interval is passed with interval code 0.
    EXPECT_EQ(last_call.interval_code, 0);
    EXPECT_EQ(last_call.target, buffer);
    EXPECT_EQ(last_call.buffer_length, 16);
    EXPECT_EQ(last_call.indicator, &indicator);
    // SQLGetData has one pointer for length and indicator, and the converter receives it twice.
    EXPECT_EQ(last_call.length, &indicator);
    EXPECT_EQ(last_call.reset, 2); // the column's first call in this row starts it afresh
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS);
    EXPECT_EQ(last_call.reset, 0); // then piece by piece

    // SQL_ARD_TYPE takes the type bound to the column.
    SQL_INTERVAL_STRUCT interval;
    ASSERT_EQ(SQLBindCol(stmt, 5, SQL_C_INTERVAL_DAY_TO_SECOND, &interval, sizeof interval, nullptr), SQL_SUCCESS);
    // The code is set by hand so that the value checked below is known to come from the bound
    // record and not from the SQLGetData arguments.
    s->cur_ard->records[5].datetime_interval_code = SQL_CODE_DAY_TO_SECOND;
    ASSERT_EQ(SQLGetData(stmt, 5, SQL_ARD_TYPE, &interval, sizeof interval, &indicator), SQL_SUCCESS);
    EXPECT_EQ(last_call.c_type, SQL_C_INTERVAL_DAY_TO_SECOND);
    EXPECT_EQ(last_call.interval_code, SQL_CODE_DAY_TO_SECOND);
    // ... and there must be a record to take it from.
    EXPECT_EQ(SQLGetData(stmt, 6, SQL_ARD_TYPE, buffer, sizeof buffer, &indicator), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07009");

    // A length beyond 32 bits reaches the converter as the most it can take.
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_BINARY, buffer, SQLLEN{1} << 40, &indicator), SQL_SUCCESS);
    // The length is limited, not cut to its low bits: 2 to the power of 40 has 32 zero bits at the
    // bottom, so a plain narrowing would hand over 0.
    EXPECT_EQ(last_call.buffer_length, INT32_MAX);

    struct result_case {
        int converter;
        SQLRETURN returned;
    };
    // The converter's codes have the same numbers as ODBC's return codes and must come back
    // unchanged. The row with 0 stands last and so leaves the recorder answering success.
    for (result_case t : {result_case{1, SQL_SUCCESS_WITH_INFO}, result_case{100, SQL_NO_DATA},
                          result_case{-1, SQL_ERROR}, result_case{0, SQL_SUCCESS}}) {
        last_call.result = t.converter;
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, buffer, sizeof buffer, &indicator), t.returned) << t.converter;
    }

    // The three refusals that follow are for a negative length, column 0 without bookmarks, and no
    // current row. They must be decided before the converter is called, so the count taken here
    // has to be unchanged at the end.
    int calls = last_call.calls;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, -1, &indicator), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "HY090");
    EXPECT_EQ(SQLGetData(stmt, 0, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "07009");
    s->state = 5; // executed, not yet fetched
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_ERROR);
    EXPECT_EQ(stmt_state(), "24000");
    EXPECT_EQ(last_call.calls, calls);
}

// A read the general way may wait on the server (a long value's next
// piece): it runs under the statement's time-out, which is current only
// for it.
TEST_F(Binding, GetDataReadsTheGeneralWayUnderTheStatementsTimeOut) {
    c->services.get_column_data = recording_get_column_data;
    char buffer[16];
    SQLLEN indicator = 0;
    s->state = 6;
    // Whatever was current beforehand is noted, so the check holds whether or not a time-out was
    // already set.
    tv_timeout* const before = tv_timeout_current();
    // The first piece and the continuation are both tried, as either may go to the server. The
    // record is cleared in each round, so the time-out seen belongs to that very call.
    for (int piece = 0; piece < 2; ++piece) {
        last_call = {};
        ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS) << piece;
        EXPECT_EQ(last_call.calls, 1) << piece;
        // Comparing addresses proves that the statement's own time-out object is in force and not
        // a copy of it.
        EXPECT_EQ(last_call.timeout, &s->timeout) << piece;
        EXPECT_EQ(tv_timeout_current(), before) << piece;
    }
}

} // namespace
