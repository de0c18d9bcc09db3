// Long values kept by the rows a query holds on to, end to end: a join
// keeps every row of its inner side, a sort and a static cursor keep theirs
// too, and each row here carries a sub-document (its JSON text is a long
// value). 100,000 inner rows must go through with the process allowed 256
// open files, every value back whole (one past the size held in memory,
// empty sub-documents, NULL and missing ones), and no file left open after.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

constexpr long inner_count = 100000;
constexpr long big_id = 50000;           // a sub-document past the size held in memory
constexpr size_t big_text = 70 * 1024;

using Rows = tv::testing::ResultRows;

size_t open_fd_count() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
    return n;
}

// The soft limit on open files lowered for the scope's life.
class FileLimit {
public:
    explicit FileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    FileLimit(const FileLimit&) = delete;
    FileLimit& operator=(const FileLimit&) = delete;
    bool set() const { return set_; }

private:
    rlimit saved_{};
    bool set_ = false;
};

// The inner document i: its sub-document, as the driver writes it, or none.
void make_inner(bson_t* doc, long i, std::optional<std::string>* json) {
    BSON_APPEND_INT64(doc, "_id", i);
    BSON_APPEND_INT64(doc, "k", i);
    if (i % 97 == 5) {
        json->reset(); // missing
        return;
    }
    if (i % 101 == 6) {
        BSON_APPEND_NULL(doc, "sub");
        json->reset();
        return;
    }
    bson_t sub;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "sub", &sub);
    if (i % 89 != 4) {
        BSON_APPEND_INT64(&sub, "n", i);
        const std::string s = i == big_id ? std::string(big_text, 'x') : "s" + std::to_string(i * 7);
        BSON_APPEND_UTF8(&sub, "s", s.c_str());
    }
    bson_append_document_end(doc, &sub);
    bson_iter_t it;
    bson_iter_init_find(&it, doc, "sub");
    uint32_t n = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &n, &data);
    bson_t content;
    bson_init_static(&content, data, n);
    size_t length = 0;
    char* text = bson_as_json(&content, &length);
    *json = std::string(text, length);
    bson_free(text);
}

// Every row, each column read whole with SQLGetData and joined with '|'.
Rows whole_rows(SQLHDBC dbc, const std::string& sql, SQLULEN cursor_type = SQL_CURSOR_FORWARD_ONLY) {
    Rows rows;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor_type), 0);
    SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        rows.insert("error: " + describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        std::string row;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            std::string cell;
            char piece[4096];
            SQLLEN indicator = 0;
            SQLRETURN g;
            while (SQL_SUCCEEDED(g = SQLGetData(stmt, c, SQL_C_CHAR, piece, sizeof piece, &indicator))) {
                if (indicator == SQL_NULL_DATA) {
                    cell = "NULL";
                    break;
                }
                cell += piece;
                if (g == SQL_SUCCESS) break;
            }
            if (!SQL_SUCCEEDED(g) && g != SQL_NO_DATA) cell = "?";
            row += (c > 1 ? "|" : "") + cell;
        }
        rows.insert(row);
    }
    if (rc != SQL_NO_DATA) rows.insert("error: " + describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
}

// The first row one side has and the other lacks, cut for a message.
std::string first_difference(const Rows& expected, const Rows& actual) {
    auto cut = [](const std::string& row) { return row.size() > 200 ? row.substr(0, 200) + "..." : row; };
    std::string out;
    for (const std::string& row : expected)
        if (!actual.count(row)) {
            out += "\n  missing: " + cut(row);
            break;
        }
    for (const std::string& row : actual)
        if (!expected.count(row)) {
            out += "\n  unexpected: " + cut(row);
            break;
        }
    return out;
}

class LiveLongValues : public tv::testing::LiveFixture {
protected:
    LiveLongValues() : LiveFixture("longval") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        // A few ordered inserts: a server takes at most 25,000 writes in one.
        constexpr long batch = 20000;
        subs.resize(inner_count);
        for (long first = 0; first < inner_count; first += batch) {
            tv::testing::DocumentList inner;
            for (long i = first; i < std::min(first + batch, inner_count); ++i)
                make_inner(inner.add(), i, &subs[static_cast<size_t>(i)]);
            ASSERT_NO_FATAL_FAILURE(documents->insert_in_order(database, "inner_side", inner, first == 0 ? 3 : 0));
        }
        std::vector<std::string> outer;
        for (const long k : outer_keys) {
            outer.push_back("{\"_id\": " + std::to_string(outer.size() + 1) + ", \"k\": " + std::to_string(k) + "}");
        }
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "outer_side", outer, 3));
        connect_plain({"Preview = 3"});
    }

    std::string sub_cell(long i) const {
        const auto& s = subs[static_cast<size_t>(i)];
        return s ? *s : "NULL";
    }

    // Inner rows met by the outer keys: the first, a sampled one, an empty
    // sub-document, a missing one, a NULL one, the long one, the last, and
    // a key no inner row has.
    const std::vector<long> outer_keys = {0, 2, 4, 5, 6, big_id, inner_count - 1, -3};
    std::vector<std::optional<std::string>> subs;
};

TEST_F(LiveLongValues, JoinKeepsEveryInnerRowWithinFewOpenFiles) {
    if (!ready()) return;
    ASSERT_EQ(subs[4].value_or(""), "{ }");
    ASSERT_FALSE(subs[5]);
    ASSERT_FALSE(subs[6]);
    ASSERT_GT(subs[static_cast<size_t>(big_id)].value_or("").size(), big_text);

    Rows joined;
    for (size_t o = 0; o < outer_keys.size(); ++o) {
        const long k = outer_keys[o];
        if (k < 0) continue;
        joined.insert(std::to_string(o + 1) + "|" + std::to_string(k) + "|" + sub_cell(k));
    }
    Rows all_inner;
    for (long i = 0; i < inner_count; ++i) all_inner.insert(std::to_string(i) + "|" + sub_cell(i));

    const std::string join = "SELECT o._id, i._id, i.sub FROM outer_side o JOIN inner_side i ON o.k = i.k";
    struct Case {
        std::string sql;
        SQLULEN cursor;
        const Rows* expected;
    };
    // A static cursor over a sorted result keeps the values twice: in the
    // sort's store, then in the cursor's.
    const std::vector<Case> cases = {
        {join, SQL_CURSOR_FORWARD_ONLY, &joined},
        {join + " ORDER BY 1", SQL_CURSOR_STATIC, &joined},
        {"SELECT _id, sub FROM inner_side ORDER BY _id", SQL_CURSOR_STATIC, &all_inner},
    };
    // The connection's own files and sockets are open before the count.
    whole_rows(connection.dbc, "SELECT _id FROM outer_side");
    const size_t before = open_fd_count();
    {
        const FileLimit limit(256);
        ASSERT_TRUE(limit.set());
        for (const Case& c : cases) {
            const Rows actual = whole_rows(connection.dbc, c.sql, c.cursor);
            EXPECT_EQ(actual.size(), c.expected->size()) << c.sql;
            EXPECT_TRUE(actual == *c.expected)
                << c.sql << " (cursor " << c.cursor << ")" << first_difference(*c.expected, actual);
            EXPECT_EQ(open_fd_count(), before) << c.sql << ": a file is left open";
        }
    }
}

} // namespace
