// Values whose length, or whose last piece, exactly fills the application's
// buffer, read with SQLGetData and through bound columns, on a plain scan
// and on a sorted result. Binary data has no terminator: a value that fills
// the buffer is whole (SQL_SUCCESS) and the next SQLGetData of the column
// finds nothing more (SQL_NO_DATA). Text needs room for its terminator, so
// the same length is cut (01004) and its last character comes in one more
// piece.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cstring>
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

std::string bytes_of_length(size_t n, int seed) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>((seed * 37 + i * 11 + 1) & 0xFF);
    return out;
}

std::string text_of_length(size_t n, char first) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(first + i % 26);
    return out;
}

// One document: b (binary) and s (text) of these lengths, nullopt for a
// null b or a missing s. The first two are the sample's: 16 bytes.
struct Doc {
    int id;
    std::optional<size_t> b;
    std::optional<size_t> s;
};

const Doc docs[] = {
    {1, 16, 16}, {2, 16, 16}, {3, 32, 32}, {4, 48, 15}, {5, std::nullopt, std::nullopt}, {6, 0, 0}, {7, 8192, 8191},
};

// How a column is read: the column, its C type and the buffer's size.
struct Reading {
    SQLUSMALLINT column;
    SQLSMALLINT c_type;
    SQLLEN buffer;
};

const Reading readings[] = {
    {3, SQL_C_BINARY, 16}, {3, SQL_C_BINARY, 8},  {3, SQL_C_BINARY, 4096}, {3, SQL_C_BINARY, 48},
    {2, SQL_C_CHAR, 16},   {2, SQL_C_CHAR, 17},   {2, SQL_C_CHAR, 8},      {2, SQL_C_WCHAR, 32},
    {2, SQL_C_WCHAR, 34},
};

std::string name_of(const Reading& r) {
    const char* type = r.c_type == SQL_C_BINARY ? "SQL_C_BINARY"
                       : r.c_type == SQL_C_CHAR ? "SQL_C_CHAR"
                                                : "SQL_C_WCHAR";
    return std::string(type) + " in " + std::to_string(r.buffer) + "-byte buffers";
}

// The bytes a terminator of the C type takes.
SQLLEN terminator_of(SQLSMALLINT c_type) { return c_type == SQL_C_BINARY ? 0 : c_type == SQL_C_CHAR ? 1 : 2; }

// What a column of a document delivers in the C type: its bytes (UTF-16
// for SQL_C_WCHAR; the texts are ASCII), or nullopt for NULL.
std::optional<std::string> expected_of(const Doc& d, const Reading& r) {
    if (r.column == 3) return d.b ? std::optional<std::string>(bytes_of_length(*d.b, d.id)) : std::nullopt;
    if (!d.s) return std::nullopt;
    const std::string text = text_of_length(*d.s, 'a');
    if (r.c_type == SQL_C_CHAR) return text;
    std::string wide;
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}

class LiveGetDataExact : public tv::testing::LiveFixture {
protected:
    LiveGetDataExact() : LiveFixture("gdx") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready() || !*documents) return;
        tv::testing::DocumentList written;
        for (const Doc& d : docs) {
            bson_t* document = written.add();
            BSON_APPEND_INT32(document, "_id", d.id);
            if (d.s) BSON_APPEND_UTF8(document, "s", text_of_length(*d.s, 'a').c_str());
            if (d.b) {
                const std::string bytes = bytes_of_length(*d.b, d.id);
                BSON_APPEND_BINARY(document, "b", BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size()));
            } else {
                BSON_APPEND_NULL(document, "b");
            }
        }
        ASSERT_NO_FATAL_FAILURE(documents->insert_in_order(database, "exact", written, 2));
        connect_plain({"Preview = 2"}, true);
    }
    std::string diags() { return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)); }

    // Reads the current row's column to its end as `r` says: each piece
    // holds what the buffer takes less the terminator, says what remains,
    // and is cut (01004) exactly when more remains than it holds; the call
    // after the last piece finds no more.
    void read_pieces(const Reading& r, const std::optional<std::string>& expected, const std::string& where) {
        std::vector<char> buffer(static_cast<size_t>(r.buffer) + 4);
        if (!expected) {
            SQLLEN indicator = 0;
            ASSERT_EQ(SQLGetData(stmt, r.column, r.c_type, buffer.data(), r.buffer, &indicator), SQL_SUCCESS)
                << where << diags();
            EXPECT_EQ(indicator, SQL_NULL_DATA) << where;
            return;
        }
        const SQLLEN room = r.buffer - terminator_of(r.c_type);
        std::string got;
        for (int piece = 0;; ++piece) {
            ASSERT_LT(piece, 5000) << where << ": no end";
            std::fill(buffer.begin(), buffer.end(), '\x7F');
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt, r.column, r.c_type, buffer.data(), r.buffer, &indicator);
            const std::string at = where + ", piece " + std::to_string(piece);
            EXPECT_EQ(std::string(buffer.data() + r.buffer, 4), std::string(4, '\x7F')) << at << ": written past";
            const SQLLEN rest = static_cast<SQLLEN>(expected->size() - got.size());
            if (piece > 0 && got.size() == expected->size()) {
                ASSERT_EQ(rc, SQL_NO_DATA) << at << ": after the last piece" << diags();
                break;
            }
            EXPECT_EQ(indicator, rest) << at << ": what remains";
            if (rest > room) {
                ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << at;
                EXPECT_EQ(tv::testing::sqlstates(stmt), "01004") << at;
                got.append(buffer.data(), static_cast<size_t>(room));
            } else {
                ASSERT_EQ(rc, SQL_SUCCESS) << at << diags();
                got.append(buffer.data(), static_cast<size_t>(rest));
            }
        }
        EXPECT_EQ(got, *expected) << where;
    }

    void read_result(const char* sql) {
        for (const Reading& r : readings) {
            const std::string name = name_of(r) + ", " + sql;
            ASSERT_EQ(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << name << diags();
            size_t rows = 0;
            for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA; ++rows) {
                ASSERT_EQ(rc, SQL_SUCCESS) << name << diags();
                SQLINTEGER id = 0;
                SQLLEN indicator = 0;
                ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS) << name << diags();
                ASSERT_TRUE(id >= 1 && id <= static_cast<SQLINTEGER>(std::size(docs))) << id;
                const Doc& d = docs[id - 1];
                read_pieces(r, expected_of(d, r), name + ", _id " + std::to_string(id));
                if (::testing::Test::HasFatalFailure()) return;
            }
            EXPECT_EQ(rows, std::size(docs)) << name;
            ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
        }
    }
};

TEST_F(LiveGetDataExact, PiecesThatFillTheBufferOnAScan) { read_result("SELECT _id, s, b FROM exact"); }

TEST_F(LiveGetDataExact, PiecesThatFillTheBufferOnASortedResult) {
    read_result("SELECT _id, s, b FROM exact ORDER BY _id DESC");
}

// A bound column's buffer is filled as SQLGetData's first piece: a binary
// value that fills it exactly is whole; a text that long is cut.
TEST_F(LiveGetDataExact, BoundColumnsThatFillTheBuffer) {
    for (const Reading& r : readings) {
        const std::string name = name_of(r) + ", bound";
        std::vector<char> buffer(static_cast<size_t>(r.buffer) + 4);
        SQLINTEGER id = 0;
        SQLLEN id_indicator = 0, indicator = 0;
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_indicator), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLBindCol(stmt, r.column, r.c_type, buffer.data(), r.buffer, &indicator), SQL_SUCCESS) << diags();
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s, b FROM exact"), SQL_NTS), SQL_SUCCESS)
            << name << diags();
        const SQLLEN room = r.buffer - terminator_of(r.c_type);
        size_t rows = 0;
        for (;; ++rows) {
            std::fill(buffer.begin(), buffer.end(), '\x7F');
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            ASSERT_TRUE(id >= 1 && id <= static_cast<SQLINTEGER>(std::size(docs))) << name << ": " << id << diags();
            const std::optional<std::string> expected = expected_of(docs[id - 1], r);
            const std::string at = name + ", _id " + std::to_string(id);
            EXPECT_EQ(std::string(buffer.data() + r.buffer, 4), std::string(4, '\x7F')) << at << ": written past";
            if (!expected) {
                EXPECT_EQ(rc, SQL_SUCCESS) << at << diags();
                EXPECT_EQ(indicator, SQL_NULL_DATA) << at;
                continue;
            }
            EXPECT_EQ(indicator, static_cast<SQLLEN>(expected->size())) << at;
            const SQLLEN size = static_cast<SQLLEN>(expected->size());
            if (size > room) {
                EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << at;
                EXPECT_EQ(tv::testing::sqlstates(stmt), "01004") << at;
            } else {
                EXPECT_EQ(rc, SQL_SUCCESS) << at << diags();
            }
            const size_t shown = static_cast<size_t>(std::min(size, room));
            EXPECT_EQ(std::string(buffer.data(), shown), expected->substr(0, shown)) << at;
        }
        EXPECT_EQ(rows, std::size(docs)) << name;
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    }
}

} // namespace
