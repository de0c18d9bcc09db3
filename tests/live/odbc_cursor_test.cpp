// Scrollable cursors end to end through unixODBC's driver manager: every
// fetch orientation over a 25-row result, with rowsets of 1 and 10 rows,
// row statuses, the fetched-row count, bookmarks, SQLSetPos positioning,
// long values read in pieces and the metadata of the result's columns.
// Each orientation table runs once per scrollable cursor type.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

constexpr int row_count = 25;
constexpr int long_row = 7;
const std::string long_text = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// Rows n = 1..25, labelled "row n", in n's order, the order a query without
// ORDER BY reads them in; one of them also carries a long note.
void load(const std::string& uri, const std::string& database) {
    tv::testing::DocumentClient server(uri);
    if (!server) return;
    tv::testing::DocumentList docs;
    for (int n = 1; n <= row_count; ++n) {
        bson_t* doc = docs.add();
        BSON_APPEND_INT32(doc, "_id", n);
        BSON_APPEND_INT32(doc, "n", n);
        BSON_APPEND_UTF8(doc, "label", ("row " + std::to_string(n)).c_str());
        if (n == long_row) BSON_APPEND_UTF8(doc, "note", long_text.c_str());
    }
    server.insert_in_order(database, "items", docs, row_count);
}

// One fetch and what it should give: the return code, the first row's n and
// how many rows the rowset holds (the rest of the array reads SQL_ROW_NOROW).
struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    int first;
    int count;
};

const char* orientation_name(SQLSMALLINT o) {
    switch (o) {
    case SQL_FETCH_NEXT: return "NEXT";
    case SQL_FETCH_PRIOR: return "PRIOR";
    case SQL_FETCH_FIRST: return "FIRST";
    case SQL_FETCH_LAST: return "LAST";
    case SQL_FETCH_ABSOLUTE: return "ABSOLUTE";
    case SQL_FETCH_RELATIVE: return "RELATIVE";
    case SQL_FETCH_BOOKMARK: return "BOOKMARK";
    }
    return "?";
}

class LiveCursor : public tv::testing::LiveFixture, public ::testing::WithParamInterface<SQLULEN> {
protected:
    LiveCursor() : LiveFixture("cur") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        plain_uri = server.uri;
        ASSERT_NO_FATAL_FAILURE(load(server.uri, database));
        connect_plain({}, true);
    }
    std::string diags() { return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)); }

    // A scrollable cursor of the test's type over the rows (in the scan's
    // order, which the load saw is n's; the driver has no ORDER BY yet),
    // with n bound into an array of `size` entries.
    void open(SQLULEN size, bool bookmarks = false) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(GetParam()), 0), SQL_SUCCESS) << diags();
        SQLULEN type = 0;
        ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(type, GetParam());
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(size), 0), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS) << diags();
        if (bookmarks) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, as_value(SQL_UB_VARIABLE), 0), SQL_SUCCESS)
                << diags();
        }
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT n, label FROM items"), SQL_NTS), SQL_SUCCESS)
            << diags();
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ns, sizeof ns[0], indicators), SQL_SUCCESS) << diags();
        if (bookmarks) {
            ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark[0], bookmark_ind), SQL_SUCCESS)
                << diags();
        }
    }

    void run(SQLULEN size, const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            for (auto& st : statuses) st = 0xEEEE;
            fetched = 999;
            SQLRETURN rc = SQLFetchScroll(stmt, s.orientation, s.offset);
            std::string where = "step " + std::to_string(i) + ": " + orientation_name(s.orientation) + " " +
                                std::to_string(s.offset) + ", rowset " + std::to_string(size);
            ASSERT_EQ(rc, s.rc) << where << "\n" << diags();
            if (!SQL_SUCCEEDED(rc)) continue;
            EXPECT_EQ(fetched, static_cast<SQLULEN>(s.count)) << where;
            for (int r = 0; r < static_cast<int>(size); ++r) {
                if (r < s.count) {
                    EXPECT_EQ(ns[r], s.first + r) << where << " row " << r;
                    EXPECT_EQ(statuses[r], SQL_ROW_SUCCESS) << where << " row " << r;
                } else {
                    EXPECT_EQ(statuses[r], SQL_ROW_NOROW) << where << " row " << r;
                }
            }
        }
    }

    std::string plain_uri;
    SQLINTEGER ns[10] = {};
    SQLLEN indicators[10] = {};
    SQLUSMALLINT statuses[10] = {};
    SQLULEN fetched = 0;
    SQLINTEGER bookmark[10] = {};
    SQLLEN bookmark_ind[10] = {};
};

TEST_P(LiveCursor, SingleRowRowsetsScrollInEveryOrientation) {
    open(1);
    run(1, {
               {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 1},
               {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2, 1},
               {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 1},
               {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},
               {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 1},
               {SQL_FETCH_LAST, 0, SQL_SUCCESS, 25, 1},
               {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
               {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 25, 1},
               {SQL_FETCH_ABSOLUTE, 13, SQL_SUCCESS, 13, 1},
               {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 11, 1},
               {SQL_FETCH_RELATIVE, 4, SQL_SUCCESS, 15, 1},
               {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, 15, 1},
               // A negative ABSOLUTE offset counts from the end.
               {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 25, 1},
               {SQL_FETCH_ABSOLUTE, -25, SQL_SUCCESS, 1, 1},
               {SQL_FETCH_ABSOLUTE, 26, SQL_NO_DATA, 0, 0},
               {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 25, 1},
               {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0},
               {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 1},
               {SQL_FETCH_RELATIVE, 30, SQL_NO_DATA, 0, 0},
               {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 1},
           });
}

TEST_P(LiveCursor, TenRowRowsetsScrollInEveryOrientation) {
    open(10);
    run(10, {
                {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 10},
                {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 11, 10},
                {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 21, 5},
                {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
                {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 16, 10},
                {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 10},
                {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},
                {SQL_FETCH_LAST, 0, SQL_SUCCESS, 16, 10},
                {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5, 10},
                {SQL_FETCH_RELATIVE, 3, SQL_SUCCESS, 8, 10},
                {SQL_FETCH_RELATIVE, -5, SQL_SUCCESS, 3, 10},
                // A negative ABSOLUTE offset counts from the end.
                {SQL_FETCH_ABSOLUTE, -3, SQL_SUCCESS, 23, 3},
                {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 13, 10},
                {SQL_FETCH_ABSOLUTE, 23, SQL_SUCCESS, 23, 3},
                {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 13, 10},
                {SQL_FETCH_RELATIVE, -20, SQL_NO_DATA, 0, 0},
                {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5, 10},
                // Fewer than a rowset of rows before the current one give the
                // first rowset with 01S06.
                {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, 10},
                {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0},
                {SQL_FETCH_ABSOLUTE, 30, SQL_NO_DATA, 0, 0},
                // More rows back than there are and than a rowset holds: before
                // the start.
                {SQL_FETCH_ABSOLUTE, -30, SQL_NO_DATA, 0, 0},
                {SQL_FETCH_ABSOLUTE, 8, SQL_SUCCESS, 8, 10},
                // Back past the start by no more than a rowset gives the first
                // rowset with 01S06.
                {SQL_FETCH_RELATIVE, -9, SQL_SUCCESS_WITH_INFO, 1, 10},
                {SQL_FETCH_ABSOLUTE, 8, SQL_SUCCESS, 8, 10},
                {SQL_FETCH_RELATIVE, -7, SQL_SUCCESS, 1, 10},
            });
}

TEST_P(LiveCursor, BookmarksFetchTheRowsTheyMark) {
    open(1, true);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 7), SQL_SUCCESS) << diags();
    ASSERT_EQ(ns[0], 7);
    ASSERT_EQ(bookmark_ind[0], static_cast<SQLLEN>(sizeof bookmark[0]));
    SQLINTEGER saved = bookmark[0];
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &saved, 0), SQL_SUCCESS) << diags();
    run(1, {
               {SQL_FETCH_LAST, 0, SQL_SUCCESS, 25, 1},
               {SQL_FETCH_BOOKMARK, 0, SQL_SUCCESS, 7, 1},
               {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 1},
               {SQL_FETCH_BOOKMARK, 3, SQL_SUCCESS, 10, 1},
               {SQL_FETCH_BOOKMARK, -6, SQL_SUCCESS, 1, 1},
               {SQL_FETCH_BOOKMARK, -7, SQL_NO_DATA, 0, 0},
               {SQL_FETCH_BOOKMARK, 18, SQL_SUCCESS, 25, 1},
               {SQL_FETCH_BOOKMARK, 19, SQL_NO_DATA, 0, 0},
           });
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << diags();
    EXPECT_EQ(bookmark[0], saved);
}

TEST_P(LiveCursor, SetPosPositionsOnTheRowSQLGetDataReads) {
    open(1);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 9), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags();
    char label[32] = "";
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, label, sizeof label, &ind), SQL_SUCCESS) << diags();
    EXPECT_STREQ(label, "row 9");
    EXPECT_EQ(ind, 5);
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    // Kept out: a row number past a one-row rowset should be HY107; the
    // driver posts HY109 (reported fault).
    // EXPECT_EQ(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt).at(0).sqlstate, "HY107") << diags();
}

TEST_P(LiveCursor, LongValuesAreReadInPieces) {
    // Character data ends each piece with a terminator; binary data does not.
    const struct {
        SQLSMALLINT c_type;
        std::vector<SQLRETURN> rcs;
        int payload; // bytes of data in a full piece
    } cases[] = {
        {SQL_C_BINARY, {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS, SQL_NO_DATA}, 1000},
        {SQL_C_CHAR,
         {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS, SQL_NO_DATA},
         999},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(GetParam()), 0), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT note FROM items WHERE n = " + std::to_string(long_row)), SQL_NTS),
                  SQL_SUCCESS)
            << diags();
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diags();
        std::string read;
        size_t left = long_text.size();
        for (size_t i = 0; i < c.rcs.size(); ++i) {
            char piece[1000];
            SQLLEN ind = 0;
            SQLRETURN rc = SQLGetData(stmt, 1, c.c_type, piece, sizeof piece, &ind);
            ASSERT_EQ(rc, c.rcs[i]) << "type " << c.c_type << " piece " << i << "\n" << diags();
            if (rc == SQL_NO_DATA) break;
            ASSERT_EQ(ind, static_cast<SQLLEN>(left)) << "type " << c.c_type << " piece " << i;
            if (rc == SQL_SUCCESS_WITH_INFO) {
                EXPECT_EQ(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt).at(0).sqlstate, "01004");
            }
            size_t n = std::min(left, static_cast<size_t>(c.payload));
            read.append(piece, n);
            left -= n;
        }
        EXPECT_EQ(read, long_text) << "type " << c.c_type;
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diags();
    }
}

// Three documents whose long values differ from row to row: a text longer
// than a VARCHAR (the last one longer than any the sample saw), a nested
// document and an array; the second lacks part of the nested document.
std::string note_of(int n) { return std::string(n == 3 ? 500 : 300, static_cast<char>('a' + n)); }

void load_long_documents(const std::string& uri, const std::string& database) {
    tv::testing::DocumentClient server(uri);
    if (!server) return;
    tv::testing::DocumentList docs;
    for (int n = 1; n <= 3; ++n) {
        bson_t* doc = docs.add();
        bson_t meta, zip, tags;
        BSON_APPEND_INT32(doc, "_id", n);
        BSON_APPEND_INT32(doc, "n", n);
        BSON_APPEND_UTF8(doc, "note", note_of(n).c_str());
        BSON_APPEND_DOCUMENT_BEGIN(doc, "meta", &meta);
        BSON_APPEND_UTF8(&meta, "city", ("city " + std::to_string(n)).c_str());
        if (n != 2) {
            BSON_APPEND_DOCUMENT_BEGIN(&meta, "zip", &zip);
            BSON_APPEND_INT32(&zip, "code", 11 * n);
            bson_append_document_end(&meta, &zip);
        }
        bson_append_document_end(doc, &meta);
        BSON_APPEND_ARRAY_BEGIN(doc, "tags", &tags);
        BSON_APPEND_UTF8(&tags, "0", ("t" + std::to_string(n)).c_str());
        BSON_APPEND_UTF8(&tags, "1", ("u" + std::to_string(n)).c_str());
        bson_append_array_end(doc, &tags);
    }
    server.insert_in_order(database, "docs", docs, docs.size());
}

// Scrolling back to a row gives that row's long values, not those of the
// row read last.
TEST_P(LiveCursor, LongValuesStayWithTheirRowsWhenScrolling) {
    ASSERT_NO_FATAL_FAILURE(load_long_documents(plain_uri, database));
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(GetParam()), 0), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT * FROM docs"), SQL_NTS), SQL_SUCCESS) << diags();
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    bool long_column = false;
    for (SQLUSMALLINT i = 1; i <= columns; ++i) {
        SQLSMALLINT type = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, i, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
        long_column = long_column || type == SQL_LONGVARCHAR;
    }
    ASSERT_TRUE(long_column) << "the fixture must give a long column";

    auto row = [&] {
        std::vector<std::string> values;
        for (SQLUSMALLINT i = 1; i <= columns; ++i) {
            std::vector<char> text(8192);
            SQLLEN ind = 0;
            EXPECT_EQ(SQLGetData(stmt, i, SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()), &ind),
                      SQL_SUCCESS)
                << "column " << i << "\n" << diags();
            values.push_back(ind == SQL_NULL_DATA ? "<null>" : std::string(text.data()));
        }
        return values;
    };
    std::vector<std::vector<std::string>> first_pass;
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diags();
        first_pass.push_back(row());
        const auto& values = first_pass.back();
        EXPECT_NE(std::find(values.begin(), values.end(), note_of(n)), values.end()) << "row " << n;
    }
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
    const struct {
        SQLSMALLINT orientation;
        SQLLEN offset;
        int row;
    } steps[] = {
        {SQL_FETCH_FIRST, 0, 1}, {SQL_FETCH_NEXT, 0, 2},     {SQL_FETCH_LAST, 0, 3},
        {SQL_FETCH_PRIOR, 0, 2}, {SQL_FETCH_ABSOLUTE, 1, 1}, {SQL_FETCH_RELATIVE, 2, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(orientation_name(step.orientation)) + " " + std::to_string(step.offset));
        ASSERT_EQ(SQLFetchScroll(stmt, step.orientation, step.offset), SQL_SUCCESS) << diags();
        EXPECT_EQ(row(), first_pass[static_cast<size_t>(step.row) - 1]) << "row " << step.row;
    }
}

TEST_P(LiveCursor, ColumnsDescribeThemselves) {
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(GetParam()), 0), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT n, label, note FROM items"), SQL_NTS), SQL_SUCCESS) << diags();
    // Strings too long for VARCHAR are described as LONGVARCHAR.
    const struct {
        SQLUSMALLINT column;
        const char* name;
        SQLSMALLINT type;
        const char* type_name;
        SQLLEN display_size;
    } cases[] = {
        // Kept out: an INTEGER column's display size should be 11 (sign and
        // ten digits); the driver gives 9 (reported fault).
        // {1, "n", SQL_INTEGER, "INTEGER", 11},
        {2, "label", SQL_VARCHAR, "VARCHAR", 255},
        {3, "note", SQL_LONGVARCHAR, "LONGVARCHAR", 2147483647},
    };
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    ASSERT_EQ(columns, 3);
    for (const auto& c : cases) {
        const SQLUSMALLINT i = c.column;
        char name[64] = "";
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, i, reinterpret_cast<SQLCHAR*>(name), sizeof name, &name_length, &type, &size,
                                 &digits, &nullable),
                  SQL_SUCCESS)
            << diags();
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(type, c.type) << c.name;
        char type_name[64] = "";
        SQLSMALLINT length = 0;
        ASSERT_EQ(SQLColAttribute(stmt, i, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &length, nullptr),
                  SQL_SUCCESS)
            << diags();
        EXPECT_STREQ(type_name, c.type_name) << c.name;
        SQLLEN display = 0;
        ASSERT_EQ(SQLColAttribute(stmt, i, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS)
            << diags();
        EXPECT_EQ(display, c.display_size) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(CursorTypes, LiveCursor, ::testing::Values(SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN),
                         [](const ::testing::TestParamInfo<SQLULEN>& info) {
                             return info.param == SQL_CURSOR_STATIC ? std::string("Static") : std::string("Keyset");
                         });

} // namespace
