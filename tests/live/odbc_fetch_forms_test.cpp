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
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::c_value_text;
using tv::testing::describe;
using tv::testing::timestamp_text;
using tv::testing::sql_text;

// Documents as libbson makes them (bson_t by its struct's tag: its alignment
// attribute means nothing in a template argument).
using Documents = std::vector<struct _bson_t*>;

constexpr SQLLEN text_buffer = 16;
constexpr int document_count = 250;

struct Column {
    SQLSMALLINT c_type;
    SQLLEN size;
};

// The error (not warning) among the statement's diagnostics that names row
// `row` of the rowset (0: the first error, whatever row it names), as
// "STATE@column": a fetch ends its rowset at the first row in error.
std::string error_state(SQLHSTMT stmt, SQLLEN row) {
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_SQLSTATE, state, sizeof state, &length)))
            break;
        SQLLEN row_number = 0;
        SQLINTEGER column = 0;
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row_number, 0, nullptr);
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
        const std::string s(reinterpret_cast<char*>(state));
        if (s.rfind("01", 0) != 0 && (row == 0 || row_number == row)) return s + "@" + std::to_string(column);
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
    static_refreshed,
    keyset_refreshed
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
    case Mode::keyset_refreshed: return "keyset cursor, rowset 100, each rowset refreshed at another bind offset";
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

// The rows of the rowset just fetched as text ("status|cell|cell..."), read
// from the buffer's region that the bind offset chose; the columns past
// `bound` read with SQLGetData.
std::vector<std::string> rowset_rows(SQLHSTMT stmt, const unsigned char* region, const Layout& l,
                                     const std::vector<Column>& columns, size_t bound, const SQLUSMALLINT* status,
                                     SQLULEN fetched) {
    std::vector<std::string> out;
    const bool row_wise = l.row_size != 0;
    for (size_t r = 0; r < fetched; ++r) {
        std::string state = status[r] == SQL_ROW_SUCCESS           ? "ok"
                             : status[r] == SQL_ROW_SUCCESS_WITH_INFO ? "info"
                             : status[r] == SQL_ROW_ERROR ? "error:" + error_state(stmt, static_cast<SQLLEN>(r + 1))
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
                if (got == SQL_ERROR) state = "error:" + error_state(stmt, 0);
                else if (got == SQL_SUCCESS_WITH_INFO) state = "info";
                else if (got != SQL_SUCCESS) state = "getdata " + std::to_string(got);
            }
            cells.push_back(c_value_text(columns[j].c_type, cell.data(), indicator));
        }
        out.push_back(row_text(state, cells));
    }
    return out;
}

// Every row of the statement's result as text ("status|cell|cell...",
// sorted), read in the mode.
// A static cursor's rowset fetched without error is also refreshed into the
// other region and must read alike there; `refreshed` counts its rows.
std::vector<std::string> read_rows(SQLHSTMT stmt, const std::string& sql, const std::vector<Column>& columns, Mode mode,
                                   size_t* refreshed = nullptr) {
    std::vector<std::string> rows;
    const bool refreshing = mode == Mode::static_refreshed || mode == Mode::keyset_refreshed;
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
        const SQLULEN type = mode == Mode::static_refreshed ? SQL_CURSOR_STATIC : SQL_CURSOR_KEYSET_DRIVEN;
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0), SQL_SUCCESS);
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
            const std::vector<std::string> read =
                rowset_rows(stmt, buffer + offset, l, columns, bound, status.data(), fetched);
            out.insert(out.end(), read.begin(), read.end());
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

Expected expected_cell(const bson_t* document, const char* name, SQLSMALLINT c_type, SQLLEN buffer = text_buffer) {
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
        if (static_cast<SQLLEN>(text.size()) >= buffer)
            return {text.substr(0, static_cast<size_t>(buffer - 1)) + length, "info"};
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
// field in most documents stored otherwise (with numbered, every _id a
// number).
std::string document_json(int k, bool numbered = false) {
    std::string id = std::to_string(100 + k);
    if (k % 37 == 5) id = R"({"$numberLong": ")" + id + R"("})";
    if (k % 53 == 7 && !numbered) id = R"("key-)" + id + R"(")";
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

class LiveFetchForms : public tv::testing::LiveFixture {
protected:
    LiveFetchForms() : LiveFixture("forms") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        uri = server.uri;
        tv::testing::DocumentClient& client = *documents;
        ASSERT_TRUE(client);
        // The sample: _id and i INTEGER, s VARCHAR, d DOUBLE, t TIMESTAMP.
        const std::vector<std::string> sample = {
            R"({"_id": 1, "i": 5, "s": "ab", "d": 0.5, "t": {"$date": "2020-01-01T00:00:00Z"}})",
            R"({"_id": 2, "i": 6, "s": "cd", "d": 1.5, "t": {"$date": "2020-01-02T00:00:00.001Z"}})"};
        std::vector<std::string> mix = sample, kept = sample;
        for (int k = 0; k < document_count; ++k) mix.push_back(document_json(k));
        // The same documents with a number for every _id, the key a
        // scrollable cursor keeps.
        for (int k = 0; k < document_count; ++k) kept.push_back(document_json(k, true));
        ASSERT_NO_FATAL_FAILURE(client.insert_json_in_order(database, "mix", mix, sample.size()));
        ASSERT_NO_FATAL_FAILURE(client.insert_json_in_order(database, "kept", kept, sample.size()));
        connect_plain({"Preview = " + std::to_string(sample.size())});
    }

    // The documents of a collection as libmongoc reads them, in the
    // collection's order; the caller destroys them.
    Documents kept_documents(const char* collection = "kept") {
        Documents out;
        tv::testing::DocumentClient server(uri);
        mongoc_collection_t* c = mongoc_client_get_collection(server.client, database.c_str(), collection);
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
        const bson_t* document;
        while (mongoc_cursor_next(cursor, &document)) out.push_back(bson_copy(document));
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        return out;
    }

    // The rows of "SELECT <names> FROM <collection>" read into the C types
    // as the documents say they read, in the collection's order.
    std::vector<std::string> documents_rows(const char* collection, const std::vector<const char*>& names,
                                            const std::vector<SQLSMALLINT>& types) {
        tv::testing::DocumentClient server(uri);
        mongoc_collection_t* c = mongoc_client_get_collection(server.client, database.c_str(), collection);
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
        std::vector<std::string> rows;
        const bson_t* document;
        while (mongoc_cursor_next(cursor, &document)) {
            std::string state = "ok";
            std::vector<std::string> cells;
            for (size_t j = 0; j < names.size(); ++j) {
                const Expected e = expected_cell(document, names[j], types[j]);
                if (e.state.rfind("error", 0) == 0) {
                    state = e.state + "@" + std::to_string(j + 1);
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
        return rows;
    }

    // The rows of "SELECT _id, i, s, d, t FROM mix", sorted.
    std::vector<std::string> expected_rows() {
        std::vector<std::string> rows =
            documents_rows("mix", {"_id", "i", "s", "d", "t"},
                           {SQL_C_SLONG, SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP});
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::string uri;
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

// A static cursor keeps its rows, and a keyset cursor reads them again by
// their keys: each rowset refreshed with SQLSetPos into the other half of
// the buffer (the bind offset moved without a call) reads as its fetch did,
// texts longer than the sample saw included.
TEST_F(LiveFetchForms, ScrollableRowsetsRefreshedAtAnotherOffsetReadAlike) {
    std::vector<std::string> expected =
        documents_rows("kept", {"_id", "s", "d", "t"}, {SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP});
    std::sort(expected.begin(), expected.end());
    const std::vector<Column> columns = {
        {SQL_C_SLONG, 4}, {SQL_C_CHAR, text_buffer}, {SQL_C_DOUBLE, 8}, {SQL_C_TYPE_TIMESTAMP, 16}};
    for (const Mode mode : {Mode::static_refreshed, Mode::keyset_refreshed}) {
        SCOPED_TRACE(mode_name(mode));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        size_t refreshed = 0;
        const std::vector<std::string> rows = read_rows(stmt, "SELECT _id, s, d, t FROM kept", columns, mode, &refreshed);
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(refreshed, expected.size());
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

// SQLGetData reads a row's columns in any order, each one again after it,
// and one in pieces amid the others: every cell reads as its field says,
// whatever the row read before it (the rows' first columns differ, so each
// row starts its reading elsewhere).
TEST_F(LiveFetchForms, GetDataInAnyOrderReadsEachCellAsItsField) {
    const std::vector<const char*> names = {"_id", "i", "s", "d", "t"};
    const std::vector<Column> columns = {
        {SQL_C_SLONG, 4}, {SQL_C_SLONG, 4}, {SQL_C_CHAR, text_buffer}, {SQL_C_DOUBLE, 8}, {SQL_C_TYPE_TIMESTAMP, 16}};
    // The documents in the collection's order, which a plain scan keeps.
    Documents stored = kept_documents("mix");
    ASSERT_EQ(stored.size(), static_cast<size_t>(document_count + 2));
    // A column number (from 0) reads it; -1 - j reads column j in pieces,
    // 100 + j without an indicator (the general way).
    struct Order {
        const char* name;
        std::vector<int> columns;
        bool again; // each column read a second time right after
    };
    const Order orders[] = {
        {"in order", {0, 1, 2, 3, 4}, false},
        {"reversed", {4, 3, 2, 1, 0}, false},
        {"interleaved, each read twice", {2, 0, 4, 1, 3}, true},
        {"text in pieces between the others", {3, 0, -3, 4, 1}, false},
        {"text in pieces first", {-3, 4, 3, 1, 0}, true},
        {"two columns of five", {3, 1}, false},
        {"a text without an indicator first", {102, 4, 3, 1, 0}, false},
    };
    auto state_of = [](SQLHSTMT stmt) {
        SQLCHAR state[6] = {0};
        SQLSMALLINT length = 0;
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length);
        return std::string(reinterpret_cast<char*>(state));
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, i, s, d, t FROM mix"), SQL_NTS), SQL_SUCCESS);
        size_t row = 0;
        for (; SQLFetch(stmt) != SQL_NO_DATA && row < stored.size(); ++row) {
            const bson_t* document = stored[row];
            const size_t n = order.columns.size();
            for (size_t step = 0; step < n; ++step) {
                // Each row starts at another place of the order.
                const int which = order.columns[(step + row) % n];
                const size_t j = static_cast<size_t>(which < 0 ? -1 - which : which % 100);
                const auto column = static_cast<SQLUSMALLINT>(j + 1);
                SCOPED_TRACE("row " + std::to_string(row) + ", column " + names[j]);
                if (which < 0) {
                    // The text's pieces join to the whole field.
                    bson_iter_t i;
                    std::string want = "NULL";
                    if (bson_iter_init_find(&i, document, names[j]) && !BSON_ITER_HOLDS_NULL(&i))
                        want = BSON_ITER_HOLDS_UTF8(&i) ? bson_iter_utf8(&i, nullptr)
                                                        : std::to_string(bson_iter_as_int64(&i));
                    std::string joined;
                    for (int piece = 0; piece < 64; ++piece) {
                        char part[4] = {0};
                        SQLLEN indicator = 0;
                        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, part, sizeof part, &indicator);
                        if (rc == SQL_NO_DATA) break;
                        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
                        if (indicator == SQL_NULL_DATA) {
                            joined = "NULL";
                            break;
                        }
                        joined += part;
                        if (rc == SQL_SUCCESS) break;
                    }
                    EXPECT_EQ(joined, want);
                    continue;
                }
                const Expected e = expected_cell(document, names[j], columns[j].c_type);
                std::vector<unsigned char> cell(static_cast<size_t>(columns[j].size) + 2, 0);
                if (which >= 100) {
                    // A NULL has nowhere to say so (22002).
                    const SQLRETURN rc =
                        SQLGetData(stmt, column, columns[j].c_type, cell.data(), columns[j].size, nullptr);
                    if (e.text == "NULL") {
                        EXPECT_EQ(rc, SQL_ERROR);
                        EXPECT_EQ(state_of(stmt), "22002");
                    } else {
                        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
                    }
                    continue;
                }
                SQLLEN indicator = 0;
                const SQLRETURN rc =
                    SQLGetData(stmt, column, columns[j].c_type, cell.data(), columns[j].size, &indicator);
                if (e.state.rfind("error", 0) == 0) {
                    EXPECT_EQ(rc, SQL_ERROR);
                    EXPECT_EQ("error:" + state_of(stmt), e.state);
                    continue;
                }
                EXPECT_EQ(rc, e.state == "info" ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)
                    << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
                EXPECT_EQ(c_value_text(columns[j].c_type, cell.data(), indicator), e.text);
                if (!order.again || !e.state.empty()) continue;
                // Read again: a value handed out whole has no more to give,
                // or (a fixed type read the general way) gives itself
                // again. A NULL has no more to give, whichever way it is read.
                std::vector<unsigned char> again(cell.size(), 0);
                SQLLEN again_indicator = 0;
                const SQLRETURN second =
                    SQLGetData(stmt, column, columns[j].c_type, again.data(), columns[j].size, &again_indicator);
                if (e.text == "NULL") {
                    EXPECT_EQ(second, SQL_NO_DATA);
                } else if (second != SQL_NO_DATA) {
                    EXPECT_EQ(second, SQL_SUCCESS);
                    EXPECT_EQ(c_value_text(columns[j].c_type, again.data(), again_indicator), e.text);
                }
            }
        }
        EXPECT_EQ(row, stored.size());
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    for (bson_t* d : stored) bson_destroy(d);
}

// A field selected twice: both columns read the row's one value of it. A
// read of one column the general way (without an indicator) reads that
// value, after which the other's cell loaded with the row is not what it
// reads; every read still gives the field, each row starting at another
// column, and a changed buffer length between rows reads as itself. (A
// field that does not convert is checked at its first read in the row
// only: a failed read is not retried for the same row.)
TEST_F(LiveFetchForms, AFieldSelectedTwiceReadsAsItselfWhicheverColumnReadsItFirst) {
    Documents stored = kept_documents("mix");
    ASSERT_EQ(stored.size(), static_cast<size_t>(document_count + 2));
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT i, s, i, s FROM mix"), SQL_NTS), SQL_SUCCESS);
    const char* const names[] = {"i", "s", "i", "s"};
    // Column 3 is read without an indicator, the others with one.
    const int order[] = {1, 2, 0, 3};
    size_t row = 0;
    for (; SQLFetch(stmt) != SQL_NO_DATA && row < stored.size(); ++row) {
        for (size_t step = 0; step < 4; ++step) {
            const size_t j = static_cast<size_t>(order[(step + row) % 4]);
            const bool text = j % 2 == 1;
            const SQLSMALLINT c_type = text ? SQL_C_CHAR : SQL_C_SLONG;
            // Every third row reads the texts into a shorter buffer.
            const SQLLEN size = text ? (row % 3 == 2 ? 8 : text_buffer) : 4;
            SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(j + 1));
            const Expected e = expected_cell(stored[row], names[j], c_type, size);
            std::vector<unsigned char> cell(static_cast<size_t>(text_buffer) + 2, 0);
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(j + 1), c_type, cell.data(), size,
                                            j == 2 ? nullptr : &indicator);
            const auto diagnostics = describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            if (j == 2 && e.text == "NULL") {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_NE(diagnostics.find("22002"), std::string::npos) << diagnostics;
                continue;
            }
            // Both columns of a field that does not convert fail, never
            // showing the row before's value.
            if (e.state.rfind("error", 0) == 0) {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_NE(diagnostics.find(e.state.substr(6)), std::string::npos) << diagnostics;
                continue;
            }
            EXPECT_EQ(rc, e.state == "info" ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << diagnostics;
            EXPECT_EQ(c_value_text(c_type, cell.data(), j == 2 ? 4 : indicator), e.text);
        }
    }
    EXPECT_EQ(row, stored.size());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    for (bson_t* d : stored) bson_destroy(d);
}

// A scrollable cursor moved every way over rows some of which do not convert
// (22018, 22003): a rowset ends at its row in error, which reads as an
// error naming its row and column, after the rows before it; the next
// rowset begins after it, PRIOR counts back from the rowset's start, and a
// rowset read again reads alike. A forward-only cursor reads every row once,
// in order.
TEST_F(LiveFetchForms, EveryOrientationAroundRowsInError) {
    const std::vector<std::string> rows = documents_rows(
        "kept", {"_id", "i", "s", "d", "t"}, {SQL_C_SLONG, SQL_C_SLONG, SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP});
    const int64_t n = static_cast<int64_t>(rows.size());
    ASSERT_EQ(n, document_count + 2);
    const std::vector<Column> columns = {
        {SQL_C_SLONG, 4}, {SQL_C_SLONG, 4}, {SQL_C_CHAR, text_buffer}, {SQL_C_DOUBLE, 8}, {SQL_C_TYPE_TIMESTAMP, 16}};
    constexpr int64_t c = 6;
    // The rowset from row `start` on: up to c rows, ending at a row in error.
    auto rowset_from = [&](int64_t start) {
        std::vector<std::string> out;
        for (int64_t r = start; r < start + c && r <= n; ++r) {
            out.push_back(rows[static_cast<size_t>(r - 1)]);
            if (out.back().rfind("error", 0) == 0) break;
        }
        return out;
    };
    struct Move {
        SQLSMALLINT orientation;
        SQLLEN offset;
    };
    const Move moves[] = {{SQL_FETCH_NEXT, 0},     {SQL_FETCH_NEXT, 0},      {SQL_FETCH_NEXT, 0},
                          {SQL_FETCH_NEXT, 0},     {SQL_FETCH_PRIOR, 0},     {SQL_FETCH_RELATIVE, 4},
                          {SQL_FETCH_RELATIVE, -3}, {SQL_FETCH_ABSOLUTE, 30}, {SQL_FETCH_NEXT, 0},
                          {SQL_FETCH_ABSOLUTE, -40}, {SQL_FETCH_NEXT, 0},    {SQL_FETCH_PRIOR, 0},
                          {SQL_FETCH_LAST, 0},     {SQL_FETCH_PRIOR, 0},     {SQL_FETCH_FIRST, 0},
                          {SQL_FETCH_NEXT, 0},     {SQL_FETCH_NEXT, 0}};
    const Layout l = layout_of(columns, true, c);
    std::vector<uint64_t> storage(l.region_size / 8 + 1);
    unsigned char* buffer = reinterpret_cast<unsigned char*>(storage.data());
    std::vector<SQLUSMALLINT> status(c);
    SQLULEN fetched = 0;
    struct Form {
        const char* name;
        SQLULEN cursor;
        bool extended;
    };
    const Form forms[] = {{"static, SQLFetchScroll", SQL_CURSOR_STATIC, false},
                          {"keyset, SQLFetchScroll", SQL_CURSOR_KEYSET_DRIVEN, false},
                          {"static, SQLExtendedFetch", SQL_CURSOR_STATIC, true},
                          {"keyset, SQLExtendedFetch", SQL_CURSOR_KEYSET_DRIVEN, true},
                          {"forward-only, SQLFetch", SQL_CURSOR_FORWARD_ONLY, false}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        const bool forward = form.cursor == SQL_CURSOR_FORWARD_ONLY;
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(form.cursor), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, form.extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                                 reinterpret_cast<SQLPOINTER>(c), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(l.row_size), 0), SQL_SUCCESS);
        if (!form.extended) {
            EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
            EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        }
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, i, s, d, t FROM kept"), SQL_NTS), SQL_SUCCESS)
            << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        for (size_t j = 0; j < columns.size(); ++j)
            EXPECT_EQ(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(j + 1), columns[j].c_type, buffer + l.data[j],
                                 columns[j].size, reinterpret_cast<SQLLEN*>(buffer + l.indicator[j])),
                      SQL_SUCCESS);
        if (forward) {
            std::vector<std::string> all;
            for (int round = 0; round <= n; ++round) {
                const SQLRETURN rc = SQLFetch(stmt);
                if (rc == SQL_NO_DATA) break;
                const std::vector<std::string> got = rowset_rows(stmt, buffer, l, columns, columns.size(), status.data(), fetched);
                all.insert(all.end(), got.begin(), got.end());
            }
            EXPECT_EQ(all, rows);
        }
        int64_t start = 0, next = 1;
        for (size_t m = 0; m < std::size(moves) && !forward; ++m) {
            const Move& move = moves[m];
            SCOPED_TRACE("move " + std::to_string(m));
            switch (move.orientation) {
            case SQL_FETCH_NEXT: start = next; break;
            case SQL_FETCH_PRIOR: start = std::max<int64_t>(start - c, 1); break;
            case SQL_FETCH_RELATIVE: start += move.offset; break;
            case SQL_FETCH_ABSOLUTE: start = move.offset > 0 ? move.offset : n + move.offset + 1; break;
            case SQL_FETCH_LAST: start = n - c + 1; break;
            case SQL_FETCH_FIRST: start = 1; break;
            }
            const std::vector<std::string> want = rowset_from(start);
            next = start + static_cast<int64_t>(want.size());
            SQLRETURN rc;
            if (form.extended) {
                rc = SQLExtendedFetch(stmt, static_cast<SQLUSMALLINT>(move.orientation), move.offset, &fetched,
                                      status.data());
            } else {
                rc = SQLFetchScroll(stmt, move.orientation, move.offset);
            }
            const bool in_error = want.back().rfind("error", 0) == 0;
            EXPECT_EQ(rc == SQL_ERROR, in_error) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            EXPECT_EQ(rowset_rows(stmt, buffer, l, columns, columns.size(), status.data(), fetched), want)
                << "rows from " << start;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

// A keyset cursor keeps an _id text longer than the sample saw whole: cut to
// the sampled width it would be another document's _id, and the row read
// again, and the row SQLSetPos changes, would be that document.
TEST_F(LiveFetchForms, AKeysetRowWithALongTextKeyIsItsOwnDocument) {
    {
        tv::testing::DocumentClient server(uri);
        // The sample (Preview = 2) sees the two keys of two characters.
        const std::vector<std::string> keys = {R"({"_id": "k1", "s": "one"})", R"({"_id": "k2", "s": "two"})",
                                               R"({"_id": "abcdef", "s": "long key"})",
                                               R"({"_id": "ab", "s": "short key"})"};
        ASSERT_NO_FATAL_FAILURE(server.insert_json_in_order(database, "keys", keys, 2));
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    constexpr size_t c = 4;
    SQLUSMALLINT status[c] = {};
    SQLCHAR ids[c][32] = {}, texts[c][32] = {};
    SQLLEN id_length[c] = {}, text_length[c] = {};
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(c), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s FROM keys FOR UPDATE OF s"), SQL_NTS), SQL_SUCCESS)
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    SQLBindCol(stmt, 1, SQL_C_CHAR, ids, sizeof ids[0], id_length);
    SQLBindCol(stmt, 2, SQL_C_CHAR, texts, sizeof texts[0], text_length);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    auto rows = [&] {
        std::vector<std::string> out;
        for (size_t r = 0; r < c; ++r)
            out.push_back(std::to_string(status[r]) + ":" + reinterpret_cast<char*>(ids[r]) + "|" +
                          reinterpret_cast<char*>(texts[r]));
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> fetched = rows();
    EXPECT_EQ(fetched, (std::vector<std::string>{"0:abcdef|long key", "0:ab|short key", "0:k1|one", "0:k2|two"}));
    // Read again by key, the rows are the same documents.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(rows(), fetched);
    size_t slot = 0;
    while (slot < c && std::string(reinterpret_cast<char*>(ids[slot])) != "abcdef") ++slot;
    ASSERT_LT(slot, c);
    std::snprintf(reinterpret_cast<char*>(texts[slot]), sizeof texts[slot], "changed");
    text_length[slot] = SQL_NTS;
    ASSERT_EQ(SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(slot + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    tv::testing::DocumentClient server(uri);
    EXPECT_EQ(server.fields(database, "keys", "{}", {"_id", "s"}),
              (std::vector<std::string>{"abcdef|changed", "ab|short key", "k1|one", "k2|two"}));
}

} // namespace

// Bindings changed between fetches in every way an application has: a data
// pointer or an indicator moved through the descriptor, a column bound and
// unbound again, the rowset's size changed through the statement and through
// the descriptor, every binding dropped and made again in other C types.
// Each fetch reads exactly what the bindings of its call say, and an unbound
// column neither converts nor fails.
TEST_F(LiveFetchForms, BindingsChangedBetweenFetchesReadAsTheyAreAtEachFetch) {
    Documents documents = kept_documents();
    ASSERT_EQ(documents.size(), static_cast<size_t>(document_count + 2));
    const char* const names[] = {"_id", "i", "s", "d", "t"};
    constexpr size_t columns = 5, most_rows = 4, cell_size = 32;

    // What the application bound, as the test keeps it: each column's C type
    // and which of two buffers and two indicator arrays it points into.
    struct Binding {
        bool on;
        SQLSMALLINT c_type;
        int data, indicator;
    };
    Binding bound[columns] = {{true, SQL_C_SLONG, 0, 0},
                              {false, SQL_C_SLONG, 0, 0},
                              {true, SQL_C_CHAR, 0, 0},
                              {true, SQL_C_DOUBLE, 0, 0},
                              {true, SQL_C_TYPE_TIMESTAMP, 0, 0}};
    auto element = [](SQLSMALLINT c_type) -> SQLLEN {
        switch (c_type) {
        case SQL_C_SLONG: return 4;
        case SQL_C_DOUBLE: return 8;
        case SQL_C_TYPE_TIMESTAMP: return 16;
        default: return text_buffer;
        }
    };
    static unsigned char data[2][columns][most_rows * cell_size];
    static SQLLEN indicators[2][columns][most_rows];
    SQLUSMALLINT status[most_rows] = {};
    SQLULEN fetched = 0;

    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, i, s, d, t FROM kept"), SQL_NTS), SQL_SUCCESS)
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    auto bind = [&](size_t j) {
        const Binding& b = bound[j];
        return SQLBindCol(stmt, static_cast<SQLUSMALLINT>(j + 1), b.c_type, b.on ? data[b.data][j] : nullptr,
                          element(b.c_type), b.on ? indicators[b.indicator][j] : nullptr);
    };
    for (size_t j = 0; j < columns; ++j)
        if (bound[j].on) {
            EXPECT_EQ(bind(j), SQL_SUCCESS);
        }

    size_t position = 0; // the next document a fetch reads
    bool id_as_text = false;
    for (int k = 0; position < documents.size() && k < 4 * document_count; ++k) {
        SCOPED_TRACE("fetch " + std::to_string(k) + ", change " + std::to_string(k % 8));
        switch (k % 8) {
        case 1: { // the text's data pointer moved to the other buffer
            Binding& b = bound[2];
            b.data ^= 1;
            EXPECT_EQ(SQLSetDescField(ard, 3, SQL_DESC_DATA_PTR, data[b.data][2], 0), SQL_SUCCESS);
            break;
        }
        case 2: // the unbound column bound, the bound one unbound
            bound[1].on = !bound[1].on;
            EXPECT_EQ(bind(1), SQL_SUCCESS);
            break;
        case 3:
            EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
            break;
        case 4:
            EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
            break;
        case 5: { // the first column's indicator and length moved together
            Binding& b = bound[0];
            b.indicator ^= 1;
            EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, indicators[b.indicator][0], 0), SQL_SUCCESS);
            EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, indicators[b.indicator][0], 0), SQL_SUCCESS);
            break;
        }
        case 6: // every binding dropped, then made again with _id in the other C type
            EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
            id_as_text = !id_as_text;
            for (size_t j = 0; j < columns; ++j) {
                bound[j].data = bound[j].indicator = 0;
                bound[j].on = j != 1;
            }
            bound[0].c_type = id_as_text ? SQL_C_CHAR : SQL_C_SLONG;
            for (size_t j = 0; j < columns; ++j)
                if (bound[j].on) {
                    EXPECT_EQ(bind(j), SQL_SUCCESS);
                }
            break;
        case 7:
            EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
            break;
        default: break;
        }
        std::memset(data, 0xa5, sizeof data);
        std::memset(indicators, 0xa5, sizeof indicators);
        const SQLRETURN rc = SQLFetch(stmt);
        ASSERT_NE(rc, SQL_NO_DATA) << "at document " << position;
        ASSERT_GE(fetched, 1u);
        ASSERT_LE(fetched, 3u);
        for (size_t r = 0; r < fetched && position < documents.size(); ++r, ++position) {
            std::string want = "ok";
            std::vector<std::string> want_cells, got_cells;
            for (size_t j = 0; j < columns; ++j) {
                if (!bound[j].on) continue;
                const Expected e = expected_cell(documents[position], names[j], bound[j].c_type);
                if (e.state.rfind("error", 0) == 0) {
                    want = e.state + "@" + std::to_string(j + 1);
                    break;
                }
                if (e.state == "info") want = "info";
                want_cells.push_back(e.text);
            }
            std::string got = status[r] == SQL_ROW_SUCCESS             ? "ok"
                              : status[r] == SQL_ROW_SUCCESS_WITH_INFO ? "info"
                              : status[r] == SQL_ROW_ERROR
                                  ? "error:" + error_state(stmt, static_cast<SQLLEN>(r + 1))
                                  : "status " + std::to_string(status[r]);
            for (size_t j = 0; j < columns && got.rfind("error", 0) != 0; ++j) {
                const Binding& b = bound[j];
                if (!b.on) continue;
                const size_t size = static_cast<size_t>(element(b.c_type));
                unsigned char cell[cell_size + 2] = {};
                std::memcpy(cell, data[b.data][j] + r * size, size);
                got_cells.push_back(c_value_text(b.c_type, cell, indicators[b.indicator][j][r]));
            }
            EXPECT_EQ(row_text(got, got_cells), row_text(want, want_cells)) << "document " << position;
        }
    }
    EXPECT_EQ(position, documents.size());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    for (bson_t* d : documents) bson_destroy(d);
}

// Each kind of change an application makes to its bindings, made between
// fetches of a rowset of one that had no other call between them: the
// fetch after the change reads as the changed bindings say, and so does the
// next one. Some changes leave every pointer where it was (a C type or a
// buffer length set through the descriptor, then the same data pointer set
// again): a fetch that kept the earlier bindings would write the old form
// into the same buffer. A column left unbound is not written at all.
TEST_F(LiveFetchForms, EachBindingChangeBetweenFetchesOfOneRowIsSeen) {
    Documents documents = kept_documents();
    ASSERT_EQ(documents.size(), static_cast<size_t>(document_count + 2));
    const char* const names[] = {"_id", "i", "s", "d", "t"};
    constexpr size_t columns = 5, cell_size = 32;
    // Every buffer lies in one of three regions: a bind offset of one
    // region's size, or a row-wise bind type of it, moves each cell and
    // indicator to the next region.
    struct Region {
        unsigned char data[columns][2 * cell_size];
        SQLLEN indicator[columns][2];
    };
    static Region regions[3];
    static SQLLEN offset = 0;
    static SQLUSMALLINT status[2][2];
    static SQLULEN fetched[2];

    // The bindings as the test keeps them.
    struct Binding {
        bool on;
        SQLSMALLINT c_type;
        SQLLEN length;
        int data, indicator; // their regions
    };
    struct Model {
        Binding bound[columns];
        int shift = 0; // regions the bind offset moves the buffers by
        bool row_wise = false;
        SQLULEN rowset = 1;
        int status = 0, fetched = 0;
    };
    struct Context {
        SQLHDBC dbc;
        SQLHSTMT stmt;
        SQLHDESC ard;
        Model& m;
        SQLHDESC explicit_ard = SQL_NULL_HDESC;
        Model implicit{}; // the implicit ARD's bindings while an explicit one is the statement's
        // An explicit descriptor made the statement's ARD, column 3 bound in it.
        void use_explicit() {
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_ard), SQL_SUCCESS);
            EXPECT_EQ(attribute(SQL_ATTR_APP_ROW_DESC, explicit_ard), SQL_SUCCESS);
            ard = explicit_ard;
            implicit = m;
            for (Binding& b : m.bound) b.on = false;
            m.bound[2] = {true, SQL_C_CHAR, text_buffer, 2, 2};
            EXPECT_EQ(bind(2), SQL_SUCCESS);
        }
        SQLRETURN bind(size_t j) const {
            const Binding& b = m.bound[j];
            return SQLBindCol(stmt, static_cast<SQLUSMALLINT>(j + 1), b.c_type, b.on ? regions[b.data].data[j] : nullptr,
                              b.length, b.on ? regions[b.indicator].indicator[j] : nullptr);
        }
        SQLRETURN set(SQLSMALLINT column, SQLSMALLINT field, SQLLEN value) const {
            return SQLSetDescField(ard, column, field, reinterpret_cast<SQLPOINTER>(value), 0);
        }
        SQLRETURN set_data(SQLSMALLINT column) const {
            return SQLSetDescField(ard, column, SQL_DESC_DATA_PTR, regions[m.bound[column - 1].data].data[column - 1], 0);
        }
        SQLRETURN attribute(SQLINTEGER attribute, SQLPOINTER value) const {
            return SQLSetStmtAttr(stmt, attribute, value, 0);
        }
    };
    struct Change {
        const char* name;
        void (*apply)(Context&);
        void (*before)(Context&) = nullptr; // run before the first fetch
    };
    const Change changes[] = {
        {"no change", [](Context&) {}},
        {"a data pointer moved through the descriptor",
         [](Context& c) {
             c.m.bound[2].data = 1;
             EXPECT_EQ(c.set_data(3), SQL_SUCCESS);
         }},
        {"a C type set through the descriptor, then the same data pointer",
         [](Context& c) {
             c.m.bound[0].c_type = SQL_C_CHAR;
             c.m.bound[0].length = text_buffer;
             EXPECT_EQ(c.set(1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR), SQL_SUCCESS);
             EXPECT_EQ(c.set(1, SQL_DESC_OCTET_LENGTH, text_buffer), SQL_SUCCESS);
             EXPECT_EQ(c.set_data(1), SQL_SUCCESS);
         }},
        {"a buffer length set through the descriptor, then the same data pointer",
         [](Context& c) {
             c.m.bound[2].length = 6;
             EXPECT_EQ(c.set(3, SQL_DESC_OCTET_LENGTH, 6), SQL_SUCCESS);
             EXPECT_EQ(c.set_data(3), SQL_SUCCESS);
         }},
        {"an indicator and length moved through the descriptor",
         [](Context& c) {
             c.m.bound[3].indicator = 1;
             SQLLEN* moved = regions[1].indicator[3];
             EXPECT_EQ(SQLSetDescField(c.ard, 4, SQL_DESC_INDICATOR_PTR, moved, 0), SQL_SUCCESS);
             EXPECT_EQ(SQLSetDescField(c.ard, 4, SQL_DESC_OCTET_LENGTH_PTR, moved, 0), SQL_SUCCESS);
         }},
        {"a column bound",
         [](Context& c) {
             c.m.bound[1].on = true;
             EXPECT_EQ(c.bind(1), SQL_SUCCESS);
         }},
        {"a column unbound",
         [](Context& c) {
             c.m.bound[3].on = false;
             EXPECT_EQ(c.bind(3), SQL_SUCCESS);
         }},
        {"every binding dropped",
         [](Context& c) {
             for (Binding& b : c.m.bound) b.on = false;
             EXPECT_EQ(SQLFreeStmt(c.stmt, SQL_UNBIND), SQL_SUCCESS);
         }},
        {"every binding dropped and made again in other C types and buffers",
         [](Context& c) {
             EXPECT_EQ(SQLFreeStmt(c.stmt, SQL_UNBIND), SQL_SUCCESS);
             for (Binding& b : c.m.bound) b.on = false;
             c.m.bound[0] = {true, SQL_C_CHAR, text_buffer, 1, 2};
             c.m.bound[2] = {true, SQL_C_CHAR, 6, 2, 1};
             EXPECT_EQ(c.bind(0), SQL_SUCCESS);
             EXPECT_EQ(c.bind(2), SQL_SUCCESS);
         }},
        {"a bind offset set",
         [](Context& c) {
             c.m.shift = 1;
             offset = static_cast<SQLLEN>(sizeof(Region));
             EXPECT_EQ(c.attribute(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
         }},
        {"row-wise binding of a rowset of two",
         [](Context& c) {
             c.m.row_wise = true;
             c.m.rowset = 2;
             EXPECT_EQ(c.attribute(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Region))), SQL_SUCCESS);
             EXPECT_EQ(c.attribute(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2)), SQL_SUCCESS);
         }},
        {"a rowset of two set through the statement",
         [](Context& c) {
             c.m.rowset = 2;
             EXPECT_EQ(c.attribute(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2)), SQL_SUCCESS);
         }},
        {"a rowset of two set through the descriptor",
         [](Context& c) {
             c.m.rowset = 2;
             EXPECT_EQ(c.set(0, SQL_DESC_ARRAY_SIZE, 2), SQL_SUCCESS);
         }},
        {"the row status array moved",
         [](Context& c) {
             c.m.status = 1;
             EXPECT_EQ(c.attribute(SQL_ATTR_ROW_STATUS_PTR, status[1]), SQL_SUCCESS);
         }},
        {"the rows-fetched pointer moved",
         [](Context& c) {
             c.m.fetched = 1;
             EXPECT_EQ(c.attribute(SQL_ATTR_ROWS_FETCHED_PTR, &fetched[1]), SQL_SUCCESS);
         }},
        {"an explicit descriptor made the statement's, one column bound in it",
         [](Context& c) { c.use_explicit(); }},
        {"the statement's own descriptor back after an explicit one",
         [](Context& c) {
             EXPECT_EQ(c.attribute(SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC), SQL_SUCCESS);
             c.m = c.implicit;
         },
         [](Context& c) { c.use_explicit(); }},
    };

    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        Model m{{{true, SQL_C_SLONG, 4, 0, 0},
                 {false, SQL_C_SLONG, 4, 0, 0},
                 {true, SQL_C_CHAR, text_buffer, 0, 0},
                 {true, SQL_C_DOUBLE, 8, 0, 0},
                 {true, SQL_C_TYPE_TIMESTAMP, 16, 0, 0}}};
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        Context c{connection.dbc, stmt, SQL_NULL_HDESC, m};
        ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &c.ard, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(c.attribute(SQL_ATTR_ROW_STATUS_PTR, status[0]), SQL_SUCCESS);
        EXPECT_EQ(c.attribute(SQL_ATTR_ROWS_FETCHED_PTR, &fetched[0]), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, i, s, d, t FROM kept"), SQL_NTS), SQL_SUCCESS)
            << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        for (size_t j = 0; j < columns; ++j) {
            if (m.bound[j].on) {
                EXPECT_EQ(c.bind(j), SQL_SUCCESS);
            }
        }
        if (change.before) change.before(c);

        size_t position = 0; // the next document a fetch reads
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE("fetch " + std::to_string(k));
            if (k == 2) change.apply(c);
            std::memset(regions, 0xa5, sizeof regions);
            std::memset(status, 0xee, sizeof status);
            fetched[0] = fetched[1] = 99;
            ASSERT_NE(SQLFetch(stmt), SQL_NO_DATA);
            EXPECT_EQ(fetched[1 - m.fetched], 99u); // the pointer not in use is not written
            const SQLULEN n = fetched[m.fetched];
            ASSERT_EQ(n, m.rowset);
            for (size_t r = 0; r < n; ++r, ++position) {
                std::string want = "ok";
                std::vector<std::string> want_cells, got_cells;
                for (size_t j = 0; j < columns; ++j) {
                    const Binding& b = m.bound[j];
                    if (!b.on) continue;
                    const Expected e = expected_cell(documents[position], names[j], b.c_type, b.length);
                    if (e.state.rfind("error", 0) == 0) {
                        want = e.state + "@" + std::to_string(j + 1);
                        break;
                    }
                    if (e.state == "info") want = "info";
                    want_cells.push_back(e.text);
                }
                const SQLUSMALLINT s = status[m.status][r];
                std::string got = s == SQL_ROW_SUCCESS             ? "ok"
                                  : s == SQL_ROW_SUCCESS_WITH_INFO ? "info"
                                  : s == SQL_ROW_ERROR ? "error:" + error_state(stmt, static_cast<SQLLEN>(r + 1))
                                                       : "status " + std::to_string(s);
                for (size_t j = 0; j < columns && got.rfind("error", 0) != 0; ++j) {
                    const Binding& b = m.bound[j];
                    if (!b.on) continue;
                    const size_t row_region = m.row_wise ? r : 0;
                    const unsigned char* data = regions[static_cast<size_t>(b.data + m.shift) + row_region].data[j] +
                                                (m.row_wise ? 0 : r * static_cast<size_t>(b.length));
                    const SQLLEN indicator =
                        regions[static_cast<size_t>(b.indicator + m.shift) + row_region].indicator[j][m.row_wise ? 0 : r];
                    unsigned char cell[cell_size + 2] = {};
                    std::memcpy(cell, data, static_cast<size_t>(b.length));
                    got_cells.push_back(c_value_text(b.c_type, cell, indicator));
                }
                EXPECT_EQ(row_text(got, got_cells), row_text(want, want_cells)) << "document " << position;
            }
            for (size_t j = 0; j < columns; ++j) {
                if (m.bound[j].on) continue;
                for (const Region& region : regions)
                    EXPECT_TRUE(std::all_of(std::begin(region.data[j]), std::end(region.data[j]),
                                            [](unsigned char b) { return b == 0xa5; }))
                        << "unbound column " << j + 1 << " written";
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (c.explicit_ard) SQLFreeHandle(SQL_HANDLE_DESC, c.explicit_ard);
    }
    for (bson_t* d : documents) bson_destroy(d);
}
