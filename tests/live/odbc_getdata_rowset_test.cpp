// SQLGetData and the bookmark read after block fetches, end to end: the
// cursor stands on the first row of the rowset a fetch delivers, or on the
// row SQLSetPos names, and that is the row SQLGetData reads, whatever row the
// fetch loaded last. Static, keyset and forward-only cursors, rowsets of 1
// and 3 rows, bound and unbound columns mixed, SQLFetchScroll and
// SQLExtendedFetch.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

constexpr int row_count = 9;
constexpr int missing_label = 5; // the row without a label
constexpr int long_label = 8;    // the row whose label is longer than the sample's

SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

std::string label_of(int n) {
    if (n == long_label) return "row 8 " + std::string(300, 'x');
    return "row " + std::to_string(n);
}

// Rows n = 1..9 in n's order, the order the query without ORDER BY reads
// them in; row 3 keeps n as a double, row 5 has no label.
void load(const std::string& uri, const std::string& database) {
    tv::testing::DocumentClient server(uri);
    if (!server) return;
    tv::testing::DocumentList written;
    for (int n = 1; n <= row_count; ++n) {
        bson_t* doc = written.add();
        BSON_APPEND_INT32(doc, "_id", n);
        if (n == 3) BSON_APPEND_DOUBLE(doc, "n", n);
        else BSON_APPEND_INT32(doc, "n", n);
        if (n != missing_label) BSON_APPEND_UTF8(doc, "label", label_of(n).c_str());
    }
    server.insert_in_order(database, "items", written, row_count);
}

// One call and what it should give. A fetch names the rowset's first row
// (0: SQL_NO_DATA); SQLSetPos names a row of the rowset (0 in `row`: it is
// refused with `state`); a read names the row SQLGetData must find (0: it
// is refused with `state`).
struct Act {
    enum Kind { fetch, extended, setpos, read } kind;
    SQLSMALLINT orientation;
    SQLLEN arg; // fetch offset or SQLSetPos row number
    int row;
    const char* state;
};

Act next(int row) { return {Act::fetch, SQL_FETCH_NEXT, 0, row, nullptr}; }
Act scroll(SQLSMALLINT o, SQLLEN offset, int row) { return {Act::fetch, o, offset, row, nullptr}; }
Act position(SQLLEN n, int row, const char* state = nullptr) { return {Act::setpos, 0, n, row, state}; }
Act read(int row, const char* state = nullptr) { return {Act::read, 0, 0, row, state}; }

class LiveGetDataRowset : public tv::testing::LiveFixture,
                          public ::testing::WithParamInterface<std::tuple<SQLULEN, SQLULEN>> {
protected:
    LiveGetDataRowset() : LiveFixture("gdr") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        ASSERT_NO_FATAL_FAILURE(load(server.uri, database));
        connect_plain({}, true);
    }
    std::string diags() { return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)); }
    SQLULEN cursor_type() const { return std::get<0>(GetParam()); }
    SQLULEN size() const { return std::get<1>(GetParam()); }

    // n and the bookmark bound, the label left to SQLGetData. Through
    // SQLExtendedFetch the rowset size is the ODBC 2 one and the array size
    // stays 1.
    void open(bool extended = false) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(cursor_type()), 0), SQL_SUCCESS) << diags();
        if (extended) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, as_value(size()), 0), SQL_SUCCESS) << diags();
        } else {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(size()), 0), SQL_SUCCESS) << diags();
        }
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, as_value(SQL_UB_VARIABLE), 0), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT n, label FROM items"), SQL_NTS), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ns, sizeof ns[0], indicators), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmark_ind), SQL_SUCCESS)
            << diags();
    }

    void run(const std::vector<Act>& acts, bool extended = false) {
        int first = 0;  // the rowset's first row
        int rows = 0;   // rows in the rowset
        std::vector<SQLINTEGER> marks; // the bookmarks the fetch delivered
        for (size_t i = 0; i < acts.size(); ++i) {
            const Act& a = acts[i];
            const std::string where = "act " + std::to_string(i) + ", rowset " + std::to_string(size());
            if (a.kind == Act::fetch) {
                for (auto& n : ns) n = -1;
                SQLRETURN rc;
                SQLULEN count = 0;
                if (extended) {
                    rc = SQLExtendedFetch(stmt, a.orientation, a.arg, &count, statuses);
                } else {
                    rc = SQLFetchScroll(stmt, a.orientation, a.arg);
                    count = fetched;
                }
                if (a.row == 0) {
                    ASSERT_EQ(rc, SQL_NO_DATA) << where << "\n" << diags();
                    continue;
                }
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << where << "\n" << diags();
                first = a.row;
                rows = static_cast<int>(count);
                ASSERT_EQ(rows, std::min<int>(static_cast<int>(size()), row_count + 1 - first)) << where;
                marks.assign(bookmarks, bookmarks + rows);
                for (int s = 0; s < rows; ++s) ASSERT_EQ(ns[s], first + s) << where << " slot " << s;
            } else if (a.kind == Act::setpos) {
                const SQLRETURN rc = SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(a.arg), SQL_POSITION,
                                               SQL_LOCK_NO_CHANGE);
                if (a.state) {
                    EXPECT_EQ(rc, SQL_ERROR) << where;
                    EXPECT_EQ(tv::testing::sqlstates(stmt), a.state) << where;
                } else {
                    EXPECT_EQ(rc, SQL_SUCCESS) << where << "\n" << diags();
                }
            } else {
                check_read(a, first, rows, marks, where);
            }
        }
    }

    // The unbound label, the bound n, the bookmark both ways; the bound
    // buffers and row statuses keep what the fetch gave them.
    void check_read(const Act& a, int first, int rows, const std::vector<SQLINTEGER>& marks,
                    const std::string& where) {
        char label[512] = "";
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt, 2, SQL_C_CHAR, label, sizeof label, &ind);
        if (a.state) {
            EXPECT_EQ(rc, SQL_ERROR) << where;
            EXPECT_EQ(tv::testing::sqlstates(stmt), a.state) << where;
            SQLINTEGER mark = 0;
            EXPECT_EQ(SQLGetData(stmt, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, &ind), SQL_ERROR) << where;
            return;
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << where << "\n" << diags();
        if (a.row == missing_label) {
            EXPECT_EQ(ind, SQL_NULL_DATA) << where;
        } else {
            EXPECT_EQ(std::string(label), label_of(a.row)) << where;
        }
        SQLINTEGER n = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS) << where << "\n" << diags();
        EXPECT_EQ(n, a.row) << where;
        const int slot = a.row - first;
        ASSERT_TRUE(slot >= 0 && slot < rows) << where;
        // The ODBC 2 bookmark read is no piece of SQLGetData's: asked twice,
        // it answers twice, and SQLGetData still reads the column after it.
        for (int twice = 0; twice < 2; ++twice) {
            SQLINTEGER option = 0;
            ASSERT_EQ(SQLGetStmtOption(stmt, SQL_GET_BOOKMARK, &option), SQL_SUCCESS) << where << "\n" << diags();
            EXPECT_EQ(option, marks[slot]) << where;
        }
        SQLINTEGER mark = 0;
        ASSERT_EQ(SQLGetData(stmt, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, &ind), SQL_SUCCESS)
            << where << "\n" << diags();
        EXPECT_EQ(mark, marks[slot]) << where;
        for (int s = 0; s < rows; ++s) {
            EXPECT_EQ(ns[s], first + s) << where << " slot " << s;
            EXPECT_EQ(statuses[s], SQL_ROW_SUCCESS) << where << " slot " << s;
        }
    }
    SQLINTEGER ns[3] = {};
    SQLLEN indicators[3] = {};
    SQLUSMALLINT statuses[3] = {};
    SQLULEN fetched = 0;
    SQLINTEGER bookmarks[3] = {};
    SQLLEN bookmark_ind[3] = {};
};

// The scrollable table: every read names the row the cursor stands on.
std::vector<Act> scrollable_acts(SQLULEN size) {
    if (size == 1) {
        return {next(1), read(1), position(1, 1), read(1), next(2), read(2), scroll(SQL_FETCH_ABSOLUTE, 6, 6),
                read(6), scroll(SQL_FETCH_PRIOR, 0, 5), read(5), scroll(SQL_FETCH_LAST, 0, 9), read(9),
                position(2, 0, "HY109"), read(9)};
    }
    return {next(1), read(1), position(2, 2), read(2), read(2), position(3, 3), read(3), position(1, 1), read(1),
            next(4), read(4), scroll(SQL_FETCH_ABSOLUTE, 6, 6), position(3, 8), read(8),
            scroll(SQL_FETCH_PRIOR, 0, 3), read(3), scroll(SQL_FETCH_RELATIVE, 1, 4), position(2, 5), read(5),
            scroll(SQL_FETCH_LAST, 0, 7), read(7), position(2, 8), read(8),
            // A short rowset: its empty slot holds no row to stand on.
            scroll(SQL_FETCH_ABSOLUTE, 8, 8), read(8), position(2, 9), read(9), position(3, 0, "HY109"),
            scroll(SQL_FETCH_FIRST, 0, 1), read(1)};
}

TEST_P(LiveGetDataRowset, SQLGetDataReadsTheCursorsRow) {
    open();
    if (cursor_type() != SQL_CURSOR_FORWARD_ONLY) {
        run(scrollable_acts(size()));
        return;
    }
    // Nothing is kept behind a forward-only cursor: once a rowset holds more
    // than its first row, that row cannot be read again, and SQLGetData
    // says so rather than read another.
    if (size() == 1) {
        run({next(1), read(1), read(1), next(2), read(2), position(1, 0, "HY109"), next(3), read(3)});
    } else {
        run({next(1), read(0, "HYC00"), position(1, 0, "HY109"), next(4), read(0, "HYC00"), next(7),
             read(0, "HYC00")});
    }
}

TEST_P(LiveGetDataRowset, SQLExtendedFetchRowsetsReadTheCursorsRow) {
    open(true);
    if (cursor_type() == SQL_CURSOR_FORWARD_ONLY) {
        if (size() == 1) run({next(1), read(1), next(2), read(2)}, true);
        else run({next(1), read(0, "HYC00"), next(4), read(0, "HYC00")}, true);
        return;
    }
    if (size() == 1) {
        run({next(1), read(1), scroll(SQL_FETCH_ABSOLUTE, 4, 4), read(4)}, true);
    } else {
        run({next(1), read(1), position(2, 2), read(2), scroll(SQL_FETCH_ABSOLUTE, 4, 4), read(4), position(3, 6),
             read(6), scroll(SQL_FETCH_PRIOR, 0, 1), position(2, 2), read(2)},
            true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CursorsAndRowsets, LiveGetDataRowset,
    ::testing::Combine(::testing::Values(SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_FORWARD_ONLY),
                       ::testing::Values(SQLULEN{1}, SQLULEN{3})),
    [](const ::testing::TestParamInfo<std::tuple<SQLULEN, SQLULEN>>& info) {
        const SQLULEN type = std::get<0>(info.param);
        const std::string name = type == SQL_CURSOR_STATIC ? "Static" : type == SQL_CURSOR_KEYSET_DRIVEN ? "Keyset"
                                                                                                       : "ForwardOnly";
        return name + "Rowset" + std::to_string(std::get<1>(info.param));
    });

} // namespace
