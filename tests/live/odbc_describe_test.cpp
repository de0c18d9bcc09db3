// What an ANSI ODBC 3 application learns about results and changes through
// unixODBC's driver manager: timestamps described with their milliseconds
// in every describing call and read back whole; searched changes that
// touch no document answer SQL_NO_DATA; the first diagnostic of a failed
// call is its error; a cursor named with the narrow SQLSetCursorName is
// the one WHERE CURRENT OF changes. Changes are checked by reading the
// documents back with libmongoc.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

// The sample (Preview = 2) sees the first two; the later ones hold a date
// at the last millisecond of a second, a null, a missing date and a text
// longer than the sample's.
const char* const events[] = {
    R"({"_id": 1, "at": {"$date": "2021-03-04T05:06:07.001Z"}, "note": "a", "n": 1})",
    R"({"_id": 2, "at": {"$date": "1999-12-31T23:59:59.000Z"}, "note": "b", "n": 2})",
    R"({"_id": 3, "at": {"$date": "2024-02-29T12:00:00.999Z"}, "note": "a note longer than the sample saw",
        "n": 3})",
    R"({"_id": 4, "at": null, "note": "c", "n": 4})",
    R"({"_id": 5, "note": "no date at all", "n": 5})",
};

SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

class LiveDescribe : public tv::testing::LiveFixture {
protected:
    LiveDescribe() : LiveFixture("describe") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        documents->drop(database);
        ASSERT_NO_FATAL_FAILURE(
            documents->insert_json_in_order(database, "events", {std::begin(events), std::end(events)}, 2));
        documents->insert_json(database, "empty_later", R"({"_id": 1, "n": 1})");
        connect_plain({"Preview = 2"}, true);
    }

    std::string diags(SQLHSTMT s = SQL_NULL_HSTMT) {
        return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s ? s : stmt));
    }

    // The documents of a collection as {_id: {field: text}}, read with
    // libmongoc: a date as its milliseconds since 1970.
    std::map<int64_t, std::map<std::string, std::string>> read_back(const char* collection) {
        std::map<int64_t, std::map<std::string, std::string>> out;
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
        const bson_t* doc = nullptr;
        while (mongoc_cursor_next(cursor, &doc)) {
            bson_iter_t it;
            int64_t id = -1;
            std::map<std::string, std::string> fields;
            for (bson_iter_init(&it, doc); bson_iter_next(&it);) {
                const std::string key = bson_iter_key(&it);
                switch (bson_iter_type(&it)) {
                case BSON_TYPE_INT32: fields[key] = std::to_string(bson_iter_int32(&it)); break;
                case BSON_TYPE_INT64: fields[key] = std::to_string(bson_iter_int64(&it)); break;
                case BSON_TYPE_DATE_TIME: fields[key] = "date " + std::to_string(bson_iter_date_time(&it)); break;
                case BSON_TYPE_UTF8: fields[key] = bson_iter_utf8(&it, nullptr); break;
                case BSON_TYPE_NULL: fields[key] = "null"; break;
                default: fields[key] = "type " + std::to_string(static_cast<int>(bson_iter_type(&it))); break;
                }
                if (key == "_id") id = std::stoll(fields[key]);
            }
            out[id] = fields;
        }
        bson_error_t error;
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        bson_destroy(&filter);
        mongoc_collection_destroy(c);
        return out;
    }
};

// A timestamp column is "yyyy-mm-dd hh:mm:ss.fff" in every describing call:
// 23 characters, 3 fractional digits, a 16-byte structure.
TEST_F(LiveDescribe, TimestampsAreDescribedWithTheirMilliseconds) {
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    // The column and what is computed from it.
    for (const char* item : {"at", "MAX(at)", "CAST(at AS TIMESTAMP)", "{fn TIMESTAMPADD(SQL_TSI_SECOND, 1, at)}"}) {
        SCOPED_TRACE(item);
        const std::string sql = std::string("SELECT _id, ") + item + " FROM events GROUP BY _id, at";
        ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << diags();
        type = 0, size = 0, digits = -1;
        ASSERT_EQ(SQLDescribeCol(stmt, 2, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS)
            << diags();
        EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
        EXPECT_EQ(size, 23u);
        EXPECT_EQ(digits, 3);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, at FROM events"), SQL_NTS), SQL_SUCCESS) << diags();

    const struct {
        SQLUSMALLINT field;
        SQLLEN expected;
    } attributes[] = {
        {SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP}, {SQL_DESC_PRECISION, 3},     {SQL_DESC_LENGTH, 23},
        {SQL_DESC_DISPLAY_SIZE, 23},                 {SQL_DESC_OCTET_LENGTH, 16},
    };
    for (const auto& a : attributes) {
        SQLLEN number = -99;
        EXPECT_EQ(SQLColAttribute(stmt, 2, a.field, nullptr, 0, nullptr, &number), SQL_SUCCESS) << a.field;
        EXPECT_EQ(number, a.expected) << "field " << a.field;
    }
    // The row descriptor itself says the same.
    SQLHDESC ird = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    SQLLEN length = 0;
    SQLSMALLINT precision = 0;
    EXPECT_EQ(SQLGetDescField(ird, 2, SQL_DESC_LENGTH, &length, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(length, 23);
    EXPECT_EQ(SQLGetDescField(ird, 2, SQL_DESC_PRECISION, &precision, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(precision, 3);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // SQLColumns: COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS.
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, sql_text("events"), SQL_NTS, sql_text("at"), SQL_NTS),
              SQL_SUCCESS)
        << diags();
    auto columns = tv::testing::result_rows(stmt, SQL_SUCCESS);
    ASSERT_EQ(columns.size(), 1u) << tv::testing::rows_text(columns);
    {
        ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, sql_text("events"), SQL_NTS, sql_text("at"), SQL_NTS),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
        for (const auto& [column, expected] : std::vector<std::pair<SQLUSMALLINT, SQLINTEGER>>{
                 {5, SQL_TYPE_TIMESTAMP}, {7, 23}, {8, 16}, {9, 3}, {14, SQL_DATETIME}, {15, SQL_CODE_TIMESTAMP}}) {
            SQLINTEGER value = -99;
            SQLLEN indicator = 0;
            EXPECT_EQ(SQLGetData(stmt, column, SQL_C_SLONG, &value, 0, &indicator), SQL_SUCCESS) << column;
            EXPECT_EQ(value, expected) << "SQLColumns column " << column;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    // SQLGetTypeInfo: COLUMN_SIZE and MAXIMUM_SCALE of the timestamp type.
    ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_TYPE_TIMESTAMP), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
    for (const auto& [column, expected] :
         std::vector<std::pair<SQLUSMALLINT, SQLINTEGER>>{{2, SQL_TYPE_TIMESTAMP}, {3, 23}, {15, 3}}) {
        SQLINTEGER value = -99;
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(stmt, column, SQL_C_SLONG, &value, 0, &indicator), SQL_SUCCESS) << column;
        EXPECT_EQ(value, expected) << "SQLGetTypeInfo column " << column;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);

    // A parameter compared with or assigned to the column takes its
    // description.
    for (const char* sql : {"SELECT _id FROM events WHERE at = ?", "UPDATE events SET at = ? WHERE _id = 1"}) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << diags();
        type = 0, size = 0, digits = -1;
        ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << diags();
        EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
        EXPECT_EQ(size, 23u);
        EXPECT_EQ(digits, 3);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    // INFORMATION_SCHEMA.COLUMNS: the size and the datetime precision.
    const auto info = tv::testing::query_rows(
        connection.dbc, "SELECT CHAR_MAX_LENGTH, DATETIME_PREC FROM INFORMATION_SCHEMA.COLUMNS "
                        "WHERE TABLE_NAME = 'events' AND COLUMN_NAME = 'at'");
    EXPECT_EQ(info, tv::testing::ResultRows{"23.000000|3.000000"}) << tv::testing::rows_text(info);
}

// One column of each type the driver exposes for a collection, described
// by every call that describes it: the same column size, decimal digits,
// radix, display size and octet length everywhere, and ODBC's own where
// the type fixes them. A value past 32 bits, a short and a long text, a
// null and a missing field keep the sample from deciding alone.
TEST_F(LiveDescribe, EveryDescriptionOfATypeAgrees) {
    for (const char* json : {
             R"({"_id": 1, "i": 7, "b": {"$numberLong": "4611686018427387904"}, "d": 1.5e20, "s": "short",
                 "f": true, "t": {"$date": "2021-03-04T05:06:07.001Z"},
                 "x": {"$binary": {"base64": "AQID", "subType": "00"}}})",
             R"({"_id": 2, "i": -2147483648, "b": {"$numberLong": "-9223372036854775807"}, "d": null,
                 "s": "a text a little longer", "f": false, "t": {"$date": "1999-12-31T23:59:59.999Z"}})",
         })
        documents->insert_json(database, "kinds", json);

    // Expected ODBC sizes; -1 where the value is NULL in a catalog row (no
    // decimal digits, no radix) and size -1 where the data sets it.
    struct Case {
        const char* column;
        SQLSMALLINT type;
        SQLINTEGER size, digits, radix, display, octets;
    };
    const Case cases[] = {
        {"i", SQL_INTEGER, 10, 0, 10, 11, 4},
        {"b", SQL_BIGINT, 19, 0, 10, 20, 8},
        {"d", SQL_DOUBLE, 15, -1, 10, 24, 8},
        // A boolean is described as a TINYINT.
        {"f", SQL_TINYINT, 3, 0, 10, 4, 1},
        {"t", SQL_TYPE_TIMESTAMP, 23, 3, -1, 23, 16},
        {"s", SQL_VARCHAR, -1, -1, -1, -1, -1},
        {"x", SQL_VARBINARY, -1, -1, -1, -1, -1},
    };
    // A number column of a catalog result; -1 for NULL.
    auto number = [&](SQLUSMALLINT column) {
        SQLINTEGER value = 0;
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_SLONG, &value, 0, &indicator))) << diags();
        return indicator == SQL_NULL_DATA ? -1 : value;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const std::string select = std::string("SELECT ") + c.column + " FROM kinds";
        ASSERT_EQ(SQLExecDirect(stmt, sql_text(select), SQL_NTS), SQL_SUCCESS) << diags();
        SQLSMALLINT type = 0, digits = -9, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
        SQLLEN display = 0, octets = 0, radix = 0;
        EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
        EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
        EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_NUM_PREC_RADIX, nullptr, 0, nullptr, &radix), SQL_SUCCESS);
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(type, c.type);
        if (c.size >= 0) {
            EXPECT_EQ(size, static_cast<SQLULEN>(c.size));
            EXPECT_EQ(digits, std::max<SQLINTEGER>(c.digits, 0));
            EXPECT_EQ(radix, std::max<SQLINTEGER>(c.radix, 0));
            EXPECT_EQ(display, c.display);
            EXPECT_EQ(octets, c.octets);
        }
        // What SQLColumns says for the column; the data's own sizes for a
        // text or binary column.
        ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, sql_text("kinds"), SQL_NTS, sql_text(c.column), SQL_NTS),
                  SQL_SUCCESS)
            << diags();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
        const SQLINTEGER listed_type = number(5), listed_size = number(7), listed_octets = number(8),
                         listed_digits = number(9), listed_radix = number(10);
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(listed_type, type);
        EXPECT_EQ(listed_size, static_cast<SQLINTEGER>(size));
        EXPECT_EQ(listed_octets, octets);
        EXPECT_EQ(std::max<SQLINTEGER>(listed_digits, 0), digits);
        EXPECT_EQ(std::max<SQLINTEGER>(listed_radix, 0), radix);
        if (c.size >= 0) {
            EXPECT_EQ(listed_digits, c.digits);
            EXPECT_EQ(listed_radix, c.radix);
        } else if (c.type == SQL_VARBINARY) {
            EXPECT_EQ(display, 2 * octets);
            EXPECT_EQ(static_cast<SQLLEN>(size), octets);
        } else {
            EXPECT_EQ(static_cast<SQLLEN>(size), display);
        }

        // The type list sizes a fixed type as its columns are.
        if (c.size >= 0) {
            ASSERT_EQ(SQLGetTypeInfo(stmt, c.type), SQL_SUCCESS) << diags();
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
            EXPECT_EQ(number(3), c.size) << "SQLGetTypeInfo COLUMN_SIZE";
            EXPECT_EQ(number(18), c.radix) << "SQLGetTypeInfo NUM_PREC_RADIX";
            SQLFreeStmt(stmt, SQL_CLOSE);
        }

        // INFORMATION_SCHEMA.COLUMNS: length, precision, radix and scale.
        const std::string info = std::string("SELECT CHAR_MAX_LENGTH, NUM_PREC, NUM_PREC_RADIX, NUM_SCALE "
                                             "FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'kinds' AND "
                                             "COLUMN_NAME = '") + c.column + "'";
        ASSERT_EQ(SQLExecDirect(stmt, sql_text(info), SQL_NTS), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
        const SQLINTEGER length = number(1), precision = number(2), info_radix = number(3), scale = number(4);
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(length, static_cast<SQLINTEGER>(size));
        EXPECT_EQ(info_radix, listed_radix);
        EXPECT_EQ(precision, listed_radix < 0 ? -1 : static_cast<SQLINTEGER>(size));
        EXPECT_EQ(scale, listed_radix < 0 ? -1 : listed_digits);

        // A parameter compared with the column is described as the column
        // (a text parameter's size is left open by design).
        const std::string where = std::string("SELECT _id FROM kinds WHERE ") + c.column + " = ?";
        ASSERT_EQ(SQLPrepare(stmt, sql_text(where), SQL_NTS), SQL_SUCCESS) << diags();
        SQLSMALLINT param_type = 0, param_digits = -9;
        SQLULEN param_size = 0;
        ASSERT_EQ(SQLDescribeParam(stmt, 1, &param_type, &param_size, &param_digits, &nullable), SQL_SUCCESS)
            << diags();
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(param_type, type);
        if (c.size >= 0) {
            EXPECT_EQ(param_size, size);
            EXPECT_EQ(param_digits, digits);
        }
    }

    // A client that reads every value as text in a buffer of the display
    // size gets each BIGINT whole, 2^62 and the most negative alike.
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT b FROM kinds ORDER BY _id"), SQL_NTS), SQL_SUCCESS) << diags();
    SQLLEN display = 0;
    ASSERT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
    std::vector<std::string> texts;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        std::vector<char> text(static_cast<size_t>(display) + 1, '\0');
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()), &indicator),
                  SQL_SUCCESS)
            << diags();
        texts.emplace_back(text.data());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"4611686018427387904", "-9223372036854775807"}));
}

// Milliseconds survive every way of reading a date, and the text form fits
// the described size.
TEST_F(LiveDescribe, TimestampsReadBackWithTheirMilliseconds) {
    const struct {
        int id;
        const char* text;
        SQL_TIMESTAMP_STRUCT value;
    } cases[] = {
        {1, "2021-03-04 05:06:07.001", {2021, 3, 4, 5, 6, 7, 1000000}},
        // Whole seconds are written without a fraction.
        {2, "1999-12-31 23:59:59", {1999, 12, 31, 23, 59, 59, 0}},
        {3, "2024-02-29 12:00:00.999", {2024, 2, 29, 12, 0, 0, 999000000}},
    };
    // Each read on a fetch of its own: a column is read once.
    auto fetch_row = [&](int id) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        const std::string sql = "SELECT at FROM events WHERE _id = " + std::to_string(id);
        EXPECT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << diags();
        return SQLFetch(stmt);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A buffer of the described size and its terminator holds the text
        // whole, as a larger one does.
        for (size_t room : {size_t{24}, size_t{64}}) {
            ASSERT_EQ(fetch_row(c.id), SQL_SUCCESS) << diags();
            char text[64] = "";
            SQLLEN length = 0;
            ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, static_cast<SQLLEN>(room), &length), SQL_SUCCESS)
                << diags();
            EXPECT_EQ(std::string(text), c.text);
            EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(c.text)));
        }
        ASSERT_EQ(fetch_row(c.id), SQL_SUCCESS) << diags();
        SQL_TIMESTAMP_STRUCT ts{};
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &length), SQL_SUCCESS) << diags();
        EXPECT_EQ(ts.year, c.value.year);
        EXPECT_EQ(ts.day, c.value.day);
        EXPECT_EQ(ts.second, c.value.second);
        EXPECT_EQ(ts.fraction, c.value.fraction);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }

    // A parameter bound with the described size and digits writes the
    // milliseconds.
    ASSERT_EQ(SQLPrepare(stmt, sql_text("UPDATE events SET at = ? WHERE _id = 2"), SQL_NTS), SQL_SUCCESS) << diags();
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << diags();
    SQL_TIMESTAMP_STRUCT value{2001, 2, 3, 4, 5, 6, 7000000};
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, type, size, digits, &value, 0,
                               nullptr),
              SQL_SUCCESS)
        << diags();
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diags();
    EXPECT_EQ(read_back("events")[2]["at"], "date 981173106007");
}

// A searched change that touches no document answers SQL_NO_DATA and
// counts 0 rows, with literals, parameters and parameter arrays alike; one
// that touches some counts them.
TEST_F(LiveDescribe, ChangesOfNoRowAnswerNoData) {
    const auto before = read_back("events");
    const struct {
        const char* sql;
        SQLRETURN expected;
        SQLLEN count;
    } cases[] = {
        {"UPDATE events SET note = 'x' WHERE _id = 99", SQL_NO_DATA, 0},
        {"UPDATE events SET note = 'x' WHERE note = 'nobody' AND _id > 2", SQL_NO_DATA, 0},
        {"DELETE FROM events WHERE _id = 99", SQL_NO_DATA, 0},
        {"DELETE FROM events WHERE note LIKE 'zz%'", SQL_NO_DATA, 0},
        {"UPDATE events SET note = note WHERE _id = 1", SQL_SUCCESS, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SQLExecDirect(stmt, sql_text(c.sql), SQL_NTS), c.expected) << diags();
        SQLLEN count = -99;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, c.count);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    EXPECT_EQ(read_back("events"), before);

    // Prepared with parameters: each set matching nothing.
    ASSERT_EQ(SQLPrepare(stmt, sql_text("UPDATE events SET note = 'x' WHERE _id = ?"), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER ids[3] = {97, 98, 99};
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_NO_DATA) << diags();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_NO_DATA) << diags();
    SQLLEN count = -99;
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    // One set that matches makes the array a success.
    ids[1] = 2;
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(read_back("events")[2]["note"], "x");
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(1), 0);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // An empty collection: DELETE and UPDATE of every row.
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("DELETE FROM empty_later"), SQL_NTS), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(read_back("empty_later").empty());
    for (const char* sql : {"DELETE FROM empty_later", "UPDATE empty_later SET n = 2"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_NO_DATA) << diags();
        count = -99;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 0);
    }
}

// A call that warned before it failed shows its error first: an
// application that reports the first record reports the failure.
TEST_F(LiveDescribe, ErrorsComeBeforeWarnings) {
    // The UPDATE reads every row first (its WHERE finds no number in a
    // document's n: 01000), then fails on its first row's value.
    documents->insert_json(database, "events", R"({"_id": 6, "note": "d", "n": {"x": 1}})");
    const auto before = read_back("events");
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("UPDATE events SET n = n / (n - n) WHERE n + 0 > 0"), SQL_NTS),
              SQL_ERROR);
    const auto records = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_GE(records.size(), 2u) << describe(records);
    EXPECT_EQ(records[0].sqlstate, "22012") << describe(records);
    // No error after a warning.
    bool warned = false, no_number = false;
    for (const auto& record : records) {
        const bool warning = record.sqlstate.compare(0, 2, "01") == 0;
        EXPECT_FALSE(warned && !warning) << describe(records);
        warned = warned || warning;
        no_number = no_number || record.sqlstate == "01000";
    }
    EXPECT_TRUE(no_number) << describe(records);
    SQLCHAR state[6] = "";
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(state)), "22012");
    EXPECT_EQ(read_back("events"), before);
}

// The narrow SQLSetCursorName reaches the driver: the name it sets is the
// one WHERE CURRENT OF finds, and the names the driver keeps for itself are
// refused.
TEST_F(LiveDescribe, NarrowCursorNameAddressesPositionedChanges) {
    SQLHSTMT change = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &change), SQL_SUCCESS);
    EXPECT_EQ(SQLSetCursorName(stmt, sql_text("SQL_CUR_MINE"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(tv::testing::sqlstates(stmt), "34000");
    ASSERT_EQ(SQLSetCursorName(stmt, sql_text("events_cursor"), SQL_NTS), SQL_SUCCESS) << diags();
    SQLCHAR name[64] = "";
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "events_cursor");
    // Another statement cannot take the same name.
    EXPECT_EQ(SQLSetCursorName(change, sql_text("events_cursor"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(tv::testing::sqlstates(change), "3C000");

    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, note FROM events WHERE _id >= 2 FOR UPDATE OF note"),
                            SQL_NTS),
              SQL_SUCCESS)
        << diags();
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &indicator);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
    const int current = id;
    ASSERT_EQ(SQLExecDirect(change, sql_text("UPDATE events SET note = 'named' WHERE CURRENT OF events_cursor"),
                            SQL_NTS),
              SQL_SUCCESS)
        << diags(change);
    SQLLEN count = 0;
    SQLRowCount(change, &count);
    EXPECT_EQ(count, 1);
    for (const auto& [doc_id, fields] : read_back("events"))
        EXPECT_EQ(fields.at("note") == "named", doc_id == current) << "document " << doc_id;
    SQLFreeHandle(SQL_HANDLE_STMT, change);
}

} // namespace
