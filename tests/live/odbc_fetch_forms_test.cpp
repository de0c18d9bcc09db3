// The same rows read every way an application may read them must agree:
// bound columns row-wise and column-wise, rowsets of one and of a hundred,
// a bind offset whose value moves between fetches without any call, some
// columns bound and the rest read with SQLGetData, and SQLGetData alone.
// The documents past the sample hold other numeric types, NULLs, missing
// fields, texts longer than the buffer, dates with milliseconds and before
// 1970 and _id values of several types; what each row must read as is
// worked out from the documents as libmongoc reads them.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c_values.h"
#include "documents.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::c_value_text;
using tv::testing::describe;
using tv::testing::timestamp_text;
using tv::testing::OdbcConfig;
using tv::testing::OdbcConnection;
using tv::testing::ServerKind;
using tv::testing::sql_text;

constexpr SQLLEN text_buffer = 16;
constexpr int document_count = 250;

struct Column {
    SQLSMALLINT c_type;
    SQLLEN size;
};

// The first error (not warning) state among the statement's diagnostics: a
// fetch ends its rowset at the first row in error.
std::string error_state(SQLHSTMT stmt) {
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, nullptr, 0, &length))) break;
        const std::string s(reinterpret_cast<char*>(state));
        if (s.rfind("01", 0) != 0) return s;
    }
    return "none";
}

std::string row_text(const std::string& status, const std::vector<std::string>& cells) {
    std::string text = status;
    if (status.rfind("error", 0) == 0) return text;
    for (const std::string& c : cells) text += "|" + c;
    return text;
}

// How an application reads the result.
enum class Mode {
    getdata,
    bound_one,
    bound_one_offset,
    rows_hundred,
    rows_hundred_offset,
    columns_hundred_offset,
    half,
    static_refreshed
};
const char* mode_name(Mode m) {
    switch (m) {
    case Mode::getdata: return "SQLGetData";
    case Mode::bound_one: return "bound, rowset 1";
    case Mode::bound_one_offset: return "bound, rowset 1, bind offset moving";
    case Mode::rows_hundred: return "row-wise, rowset 100";
    case Mode::rows_hundred_offset: return "row-wise, rowset 100, bind offset moving";
    case Mode::columns_hundred_offset: return "column-wise, rowset 100, bind offset moving";
    case Mode::half: return "two columns bound, the rest SQLGetData";
    case Mode::static_refreshed: return "static cursor, rowset 100, each rowset refreshed at another bind offset";
    }
    return "?";
}

// Where each column's cell and indicator sit in one region of the buffer;
// the buffer holds two regions, the bind offset choosing one.
struct Layout {
    std::vector<size_t> data, indicator;
    size_t row_size = 0;    // row-wise: the bind type
    size_t region_size = 0; // bytes of one region
};

size_t aligned(size_t n) { return (n + 7) & ~size_t{7}; }

Layout layout_of(const std::vector<Column>& columns, bool row_wise, size_t rowset) {
    Layout l;
    size_t at = 0;
    for (const Column& c : columns) {
        const size_t cell = aligned(static_cast<size_t>(c.size));
        l.data.push_back(at);
        at += row_wise ? cell : aligned(static_cast<size_t>(c.size) * rowset);
        l.indicator.push_back(at);
        at += row_wise ? sizeof(SQLLEN) : aligned(sizeof(SQLLEN) * rowset);
    }
    l.row_size = row_wise ? at : 0;
    l.region_size = row_wise ? at * rowset : at;
    return l;
}

// Every row of the statement's result as text ("status|cell|cell...",
// sorted), read in the mode.
// A static cursor's rowset fetched without error is also refreshed into the
// other region and must read alike there; `refreshed` counts its rows.
std::vector<std::string> read_rows(SQLHSTMT stmt, const std::string& sql, const std::vector<Column>& columns, Mode mode,
                                   size_t* refreshed = nullptr) {
    std::vector<std::string> rows;
    const bool refreshing = mode == Mode::static_refreshed;
    const bool hundred = mode == Mode::rows_hundred || mode == Mode::rows_hundred_offset ||
                         mode == Mode::columns_hundred_offset || refreshing;
    const bool moving = mode == Mode::bound_one_offset || mode == Mode::rows_hundred_offset ||
                        mode == Mode::columns_hundred_offset || refreshing;
    const bool row_wise = mode != Mode::columns_hundred_offset;
    const size_t rowset = hundred ? 100 : 1;
    const size_t bound = mode == Mode::getdata ? 0 : mode == Mode::half ? 2 : columns.size();
    const Layout l = layout_of(columns, row_wise, rowset);
    std::vector<uint64_t> storage((2 * l.region_size + 7) / 8 + 1);
    unsigned char* buffer = reinterpret_cast<unsigned char*>(storage.data());
    std::vector<SQLUSMALLINT> status(rowset);
    SQLULEN fetched = 0;
    SQLLEN offset = 0;
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(l.row_size), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    if (moving) {
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    }
    if (refreshing) {
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                  SQL_SUCCESS);
    }
    EXPECT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS)
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    for (size_t j = 0; j < bound; ++j)
        EXPECT_EQ(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(j + 1), columns[j].c_type, buffer + l.data[j],
                             columns[j].size, reinterpret_cast<SQLLEN*>(buffer + l.indicator[j])),
                  SQL_SUCCESS);
    for (int round = 0;; ++round) {
        // The offset's value changes with no call: the next fetch reads it.
        offset = moving && round % 2 ? static_cast<SQLLEN>(l.region_size) : 0;
        std::memset(buffer, 0xa5, 2 * l.region_size);
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (rc == SQL_INVALID_HANDLE || round > 2 * document_count) {
            ADD_FAILURE() << "fetch " << rc;
            break;
        }
        // The rowset's rows as text, read from the region at the offset.
        auto read_region = [&](std::vector<std::string>& out) {
        const unsigned char* region = buffer + offset;
        for (size_t r = 0; r < fetched; ++r) {
            std::string state = status[r] == SQL_ROW_SUCCESS           ? "ok"
                                 : status[r] == SQL_ROW_SUCCESS_WITH_INFO ? "info"
                                 : status[r] == SQL_ROW_ERROR
                                     ? "error:" + error_state(stmt)
                                     : "status " + std::to_string(status[r]);
            std::vector<std::string> cells;
            for (size_t j = 0; j < columns.size() && state.rfind("error", 0) != 0; ++j) {
                std::vector<unsigned char> cell(static_cast<size_t>(columns[j].size) + 2, 0);
                SQLLEN indicator = 0;
                if (j < bound) {
                    const size_t data_at = l.data[j] + r * (row_wise ? l.row_size : static_cast<size_t>(columns[j].size));
                    const size_t indicator_at = l.indicator[j] + r * (row_wise ? l.row_size : sizeof(SQLLEN));
                    std::memcpy(cell.data(), region + data_at, static_cast<size_t>(columns[j].size));
                    std::memcpy(&indicator, region + indicator_at, sizeof indicator);
                } else {
                    const SQLRETURN got = SQLGetData(stmt, static_cast<SQLUSMALLINT>(j + 1), columns[j].c_type,
                                                     cell.data(), columns[j].size, &indicator);
                    if (got == SQL_ERROR) state = "error:" + error_state(stmt);
                    else if (got == SQL_SUCCESS_WITH_INFO) state = "info";
                    else if (got != SQL_SUCCESS) state = "getdata " + std::to_string(got);
                }
                cells.push_back(c_value_text(columns[j].c_type, cell.data(), indicator));
            }
            out.push_back(row_text(state, cells));
        }
        };
        read_region(rows);
        // The driver manager lets no SQLSetPos follow a fetch in error.
        if (refreshing && SQL_SUCCEEDED(rc)) {
            offset = offset ? 0 : static_cast<SQLLEN>(l.region_size);
            const std::vector<std::string> first(rows.end() - static_cast<std::ptrdiff_t>(fetched), rows.end());
            std::vector<std::string> again;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
                << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            read_region(again);
            EXPECT_EQ(again.size(), first.size());
            for (size_t r = 0; r < again.size() && r < first.size(); ++r)
                EXPECT_EQ(again[r], first[r]) << "row " << r << " of the rowset";
            if (refreshed) *refreshed += fetched;
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What a stored field reads as in the C type: its text, or the row's
// warning or error. Only the C types and stored types the fixture holds.
struct Expected {
    std::string text;
    std::string state; // "", "info" or "error:STATE"
};

Expected expected_cell(const bson_t* document, const char* name, SQLSMALLINT c_type) {
    bson_iter_t i;
    if (!bson_iter_init_find(&i, document, name) || BSON_ITER_HOLDS_NULL(&i)) return {"NULL", ""};
    char out[64];
    switch (c_type) {
    case SQL_C_SLONG: {
        int64_t v;
        if (BSON_ITER_HOLDS_INT32(&i)) v = bson_iter_int32(&i);
        else if (BSON_ITER_HOLDS_INT64(&i)) v = bson_iter_int64(&i);
        else if (BSON_ITER_HOLDS_BOOL(&i)) v = bson_iter_bool(&i);
        else if (BSON_ITER_HOLDS_DOUBLE(&i)) {
            const double d = bson_iter_double(&i);
            v = static_cast<int64_t>(d);
            if (static_cast<double>(v) != d) return {std::to_string(v), "info"};
        } else if (BSON_ITER_HOLDS_UTF8(&i)) {
            const std::string text = bson_iter_utf8(&i, nullptr);
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {"", "error:22018"};
            v = std::stoll(text);
        } else {
            return {"?", "?"};
        }
        if (v < INT32_MIN || v > INT32_MAX) return {"", "error:22003"};
        return {std::to_string(v), ""};
    }
    case SQL_C_DOUBLE:
        std::snprintf(out, sizeof out, "%.17g", bson_iter_as_double(&i));
        return {out, ""};
    case SQL_C_CHAR: {
        std::string text;
        if (BSON_ITER_HOLDS_UTF8(&i)) text = bson_iter_utf8(&i, nullptr);
        else text = std::to_string(bson_iter_as_int64(&i));
        const std::string length = "#" + std::to_string(text.size());
        if (static_cast<SQLLEN>(text.size()) >= text_buffer)
            return {text.substr(0, static_cast<size_t>(text_buffer - 1)) + length, "info"};
        return {text + length, ""};
    }
    case SQL_C_TYPE_TIMESTAMP: {
        const int64_t ms = bson_iter_date_time(&i);
        const int64_t seconds = ms / 1000 - (ms % 1000 < 0);
        const time_t t = static_cast<time_t>(seconds);
        struct tm tm;
        gmtime_r(&t, &tm);
        const int64_t fraction = ms - seconds * 1000;
        return {timestamp_text(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                               static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                               static_cast<unsigned>(tm.tm_sec), static_cast<unsigned long>(fraction) * 1000000),
                ""};
    }
    default: return {"?", "?"};
    }
}

// The fields of document k past the sample: ordinary values, with one
// field in most documents stored otherwise.
std::string document_json(int k) {
    std::string id = std::to_string(100 + k);
    if (k % 37 == 5) id = R"({"$numberLong": ")" + id + R"("})";
    if (k % 53 == 7) id = R"("key-)" + id + R"(")";
    const std::string text = std::string("text-") + std::string(static_cast<size_t>(k % 21), 'x');
    std::string i = std::to_string(k * 7919 % 20011 - 10000);
    std::string s = "\"" + text + "\"";
    std::string d = std::to_string(k) + ".25";
    // Milliseconds from 1969-06-01 on, some before 1970, each with its own
    // milliseconds.
    std::string t = R"({"$date": {"$numberLong": ")" + std::to_string(-18316800000LL + k * 86400123LL + k % 1000) +
                    R"("}})";
    switch (k % 13) {
    case 1: i = R"({"$numberLong": "1099511627776"})"; break;
    case 2: i = R"({"$numberLong": "-42"})"; break;
    case 3: i = "2.5"; break;
    case 4: i = "3.0"; break;
    case 5: i = R"("12")"; break;
    case 6: i = R"("abc")"; break;
    case 7: i = "null"; break;
    case 8: i.clear(); break;
    case 9: s = std::to_string(k); break;
    case 10: s = R"("h\u00e9llo")"; break;
    case 11: d = std::to_string(k); t = "null"; break;
    case 12: d.clear(); t.clear(); s = "null"; break;
    default: break;
    }
    if (k % 17 == 3) d = R"({"$numberLong": ")" + std::to_string(k * 1000003LL) + R"("})";
    std::string json = R"({"_id": )" + id;
    if (!i.empty()) json += R"(, "i": )" + i;
    json += R"(, "s": )" + s;
    if (!d.empty()) json += R"(, "d": )" + d;
    if (!t.empty()) json += R"(, "t": )" + t;
    return json + "}";
}

class LiveFetchForms : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
        database = tv::testing::unique_name("forms");
        uri = plain.uri;
        tv::testing::DocumentClient server(plain.uri);
        ASSERT_TRUE(server);
        // The sample: _id and i INTEGER, s VARCHAR, d DOUBLE, t TIMESTAMP.
        server.insert_json(database, "mix",
                           R"({"_id": 1, "i": 5, "s": "ab", "d": 0.5, "t": {"$date": "2020-01-01T00:00:00Z"}})");
        server.insert_json(database, "mix",
                           R"({"_id": 2, "i": 6, "s": "cd", "d": 1.5, "t": {"$date": "2020-01-02T00:00:00.001Z"}})");
        for (int k = 0; k < document_count; ++k) server.insert_json(database, "mix", document_json(k));
        config.add_dsn("plain", {"Server = " + plain.address(), "Database = " + database, "Preview = 2"});
        ASSERT_EQ(connection.connect("plain"), SQL_SUCCESS) << describe(connection.diags());
    }

    // The rows of "SELECT _id, i, s, d, t FROM mix" as the documents say
    // they read.
    std::vector<std::string> expected_rows() {
        static const char* const names[] = {"_id", "i", "s", "d", "t"};
        static const SQLSMALLINT types[] = {SQL_C_SLONG, SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP};
        tv::testing::DocumentClient server(uri);
        mongoc_collection_t* c = mongoc_client_get_collection(server.client, database.c_str(), "mix");
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
        std::vector<std::string> rows;
        const bson_t* document;
        while (mongoc_cursor_next(cursor, &document)) {
            std::string state = "ok";
            std::vector<std::string> cells;
            for (size_t j = 0; j < 5; ++j) {
                const Expected e = expected_cell(document, names[j], types[j]);
                if (e.state.rfind("error", 0) == 0) {
                    state = e.state;
                    break;
                }
                if (e.state == "info") state = "info";
                cells.push_back(e.text);
            }
            rows.push_back(row_text(state, cells));
        }
        bson_error_t error;
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::string database, uri;
    OdbcConfig config;
    OdbcConnection connection;
};

constexpr Mode all_modes[] = {Mode::getdata,      Mode::bound_one,           Mode::bound_one_offset,
                              Mode::rows_hundred, Mode::rows_hundred_offset, Mode::columns_hundred_offset,
                              Mode::half};

TEST_F(LiveFetchForms, EveryWayOfReadingGivesTheDocumentsRows) {
    const std::vector<std::string> expected = expected_rows();
    ASSERT_EQ(expected.size(), static_cast<size_t>(document_count + 2));
    const std::vector<Column> columns = {
        {SQL_C_SLONG, 4}, {SQL_C_SLONG, 4}, {SQL_C_CHAR, text_buffer}, {SQL_C_DOUBLE, 8}, {SQL_C_TYPE_TIMESTAMP, 16}};
    for (const Mode mode : all_modes) {
        SCOPED_TRACE(mode_name(mode));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        const std::vector<std::string> rows = read_rows(stmt, "SELECT _id, i, s, d, t FROM mix", columns, mode);
        EXPECT_EQ(rows, expected);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

// Wide texts and exact numerics, which the documents cannot say simply:
// every way of reading gives what SQLGetData gives.
TEST_F(LiveFetchForms, WideTextsAndNumericsReadAlikeEveryWay) {
    const std::string sql = "SELECT _id, s, d, i FROM mix";
    const std::vector<Column> columns = {{SQL_C_SLONG, 4},
                                         {SQL_C_WCHAR, 2 * text_buffer},
                                         {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
                                         {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)}};
    std::vector<std::string> reference;
    for (const Mode mode : all_modes) {
        SCOPED_TRACE(mode_name(mode));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        const std::vector<std::string> rows = read_rows(stmt, sql, columns, mode);
        if (reference.empty()) {
            reference = rows;
            EXPECT_EQ(reference.size(), static_cast<size_t>(document_count + 2));
        }
        EXPECT_EQ(rows, reference);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

// A static cursor keeps its rows: each rowset refreshed with SQLSetPos into
// the other half of the buffer (the bind offset moved without a call)
// reads as its fetch did. (Texts stay out, as a kept row holds a text only
// to its column's sampled width, and so do columns with rows in error.)
TEST_F(LiveFetchForms, StaticRowsetsRefreshedAtAnotherOffsetReadAlike) {
    const std::vector<Column> columns = {{SQL_C_DOUBLE, 8}, {SQL_C_TYPE_TIMESTAMP, 16}};
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    size_t refreshed = 0;
    const std::vector<std::string> rows =
        read_rows(stmt, "SELECT d, t FROM mix", columns, Mode::static_refreshed, &refreshed);
    EXPECT_EQ(rows.size(), static_cast<size_t>(document_count + 2));
    EXPECT_EQ(refreshed, rows.size());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

} // namespace
