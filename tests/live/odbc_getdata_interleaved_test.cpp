// Two statements on one connection reading the same columns of the same
// collection in small pieces with SQLGetData, their calls interleaved (a
// piece of one, a piece of the other), on the same row and on rows apart.
// Each statement's pieces must join to the value its own row holds, as
// libmongoc reads it: the place a statement's reading has reached is its
// own, whatever the other statement read in between.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <array>
#include <cstring>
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
using tv::testing::utf16_of;

// The letters cycle through 23 codes from `first` ('a' to 'w', or '0' to 'F'), so successive
// pieces start on different letters: a piece of 96 characters moves the cycle on by 96 % 23 = 4. A
// piece repeated, lost or swapped therefore changes the joined text.
std::string text_of_length(size_t n, char first) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(first + i % 23);
    return out;
}

// `seed` shifts the whole pattern, so rows with different seeds differ at the same position. Zero
// bytes do occur: with seed 4, byte 92 is (124 + 644) & 0xFF = 0, so such a value must be handled
// by its length and not as a C string.
std::string bytes_of_length(size_t n, int seed) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>((seed * 31 + i * 7) & 0xFF);
    return out;
}

// What a column holds, read by libmongoc: its bytes, or nullopt for NULL or
// a missing field.
struct Stored {
    std::optional<std::string> s;
    std::optional<std::string> b;
};

// How a column is read: its number, the C type and the buffer's size.
struct Reading {
    SQLUSMALLINT column;
    SQLSMALLINT c_type;
    SQLLEN buffer;
    const char* name;
};

// Character buffers lose one unit to the terminator: 97 bytes carry 96 characters, 130 bytes carry
// 64 UTF-16 units, and 61 bytes carry 60 hex digits, which is 30 stored bytes. Binary buffers are
// used in full, so a 16-byte value exactly fills the 16-byte one and the 200-byte value takes 13
// calls.
const Reading readings[] = {
    {2, SQL_C_CHAR, 97, "text as SQL_C_CHAR"},
    {2, SQL_C_WCHAR, 130, "text as SQL_C_WCHAR"},
    {3, SQL_C_BINARY, 50, "binary as SQL_C_BINARY"},
    {3, SQL_C_BINARY, 16, "binary of its sampled size as SQL_C_BINARY"},
    {3, SQL_C_CHAR, 61, "binary as SQL_C_CHAR"},
};

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps `c >> 4` within 0 to 15; a negative char would index before the
    // table. The byte 0xA7 gives "A7".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The bytes a reading delivers for a stored value.
std::optional<std::string> expected_bytes(const Reading& r, const Stored& stored) {
    const std::optional<std::string>& value = r.column == 2 ? stored.s : stored.b;
    if (!value) return std::nullopt;
    if (r.c_type == SQL_C_WCHAR) {
        // Kept as raw bytes in the machine's own order, the form in which the buffer is compared;
        // "ab" becomes 4 bytes.
        const std::u16string wide = utf16_of(*value);
        return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    // Binary asked for as text is expected as two hex digits per byte, so 16 stored bytes are 32
    // characters.
    if (r.column == 3 && r.c_type == SQL_C_CHAR) return hex_of(*value);
    return value;
}

// One statement's reading of one value, a piece per step.
struct PieceReader {
    SQLHSTMT stmt;
    Reading r;
    std::optional<std::string> expected;
    std::string where;
    std::string got{};
    // Set by a NULL or by SQL_NO_DATA, not by the piece that completes the value, so one more call
    // must still report that nothing follows.
    bool done = false;

    // One SQLGetData call: checks what remains and the return code, and
    // keeps the piece.
    void step() {
        // Lets the caller keep stepping both readers in turn when one value is shorter; the
        // finished statement is not called again.
        if (done) return;
        // The four extra bytes hold a pattern that must survive the call, which shows a write past
        // the length given to SQLGetData.
        std::vector<char> buffer(static_cast<size_t>(r.buffer) + 4, '\x7F');
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, r.column, r.c_type, buffer.data(), r.buffer, &indicator);
        const std::string at = where + ", after " + std::to_string(got.size()) + " bytes";
        EXPECT_EQ(std::string(buffer.data() + r.buffer, 4), std::string(4, '\x7F')) << at << ": written past";
        if (!expected) {
            EXPECT_EQ(rc, SQL_SUCCESS) << at << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            EXPECT_EQ(indicator, SQL_NULL_DATA) << at;
            done = true;
            return;
        }
        if (rc == SQL_NO_DATA) {
            EXPECT_EQ(got, *expected) << at << ": the value ended early";
            done = true;
            return;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << at << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        // Also keeps the unsigned subtraction below from wrapping around.
        ASSERT_LT(got.size(), expected->size() + 1) << at << ": past the value's end";
        EXPECT_EQ(indicator, static_cast<SQLLEN>(expected->size() - got.size())) << at << ": what remains";
        size_t n = 0;
        // Binary may contain zeros, so its piece is measured by the return code: on SQL_SUCCESS
        // the indicator is what was left and all of it fitted, otherwise the buffer is full. 200
        // bytes in 50-byte buffers report 200, 150 and 100 with 50 taken each time, then 50 with
        // SQL_SUCCESS. Text pieces are measured up to their terminator, wide ones doubled because
        // `got` counts bytes.
        if (r.c_type == SQL_C_BINARY) n = rc == SQL_SUCCESS ? static_cast<size_t>(indicator) : r.buffer;
        else if (r.c_type == SQL_C_WCHAR)
            n = 2 * std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(buffer.data()));
        else n = std::strlen(buffer.data());
        got.append(buffer.data(), n);
        // For 300 characters in a 97-byte buffer, the first three pieces reach 288 and must each
        // warn of truncation; the fourth brings the last 12 and must not.
        if (got.size() < expected->size()) {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << at;
            EXPECT_EQ(tv::testing::sqlstates(stmt), "01004") << at;
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << at;
            EXPECT_EQ(got, *expected) << where;
        }
    }
};

class LiveGetDataInterleaved : public tv::testing::LiveFixture {
protected:
    LiveGetDataInterleaved() : LiveFixture("gdi") {}
    void SetUp() override {
        LiveFixture::SetUp();
        // `other` is still null on this path, which TearDown allows for.
        if (!ready() || !*documents) return;
        // The sample (the first two) sees short texts and 16-byte binaries;
        // later documents hold longer texts, non-ASCII text, NULLs, missing
        // fields, binaries of the sampled size and longer ones.
        const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> values = {
            {"ab", bytes_of_length(16, 1)},
            {"cd", bytes_of_length(16, 2)},
            {text_of_length(300, 'a'), bytes_of_length(16, 3)},
            {text_of_length(1500, 'A'), bytes_of_length(200, 4)},
            {std::nullopt, bytes_of_length(16, 5)},
            {text_of_length(4000, '0'), std::nullopt},
            {"x", bytes_of_length(16, 6)},
            {"h\xC3\xA9llo w\xC3\xB6rld, \xE4\xB8\xAD\xE6\x96\x87 " + text_of_length(400, 'b') + " \xF0\x9F\x98\x80",
             bytes_of_length(731, 7)},
            {text_of_length(2222, 'c'), bytes_of_length(16, 8)},
        };
        tv::testing::DocumentList written;
        for (size_t i = 0; i < values.size(); ++i) {
            bson_t* d = written.add();
            BSON_APPEND_INT32(d, "_id", static_cast<int32_t>(i + 1));
            if (values[i].first) BSON_APPEND_UTF8(d, "s", values[i].first->c_str());
            else if (i % 2 == 0) BSON_APPEND_NULL(d, "s");
            if (values[i].second)
                BSON_APPEND_BINARY(d, "b", BSON_SUBTYPE_BINARY,
                                   reinterpret_cast<const uint8_t*>(values[i].second->data()),
                                   static_cast<uint32_t>(values[i].second->size()));
            else if (i % 2 == 1) BSON_APPEND_NULL(d, "b");
        }
        ASSERT_NO_FATAL_FAILURE(documents->insert_in_order(database, "pieces", written, 2));
        // Expectations come from what the server returns, not from the list above. The size check
        // matters because the test later counts rows against this map.
        stored = read_back();
        ASSERT_EQ(stored.size(), values.size());
        connect_plain({"Preview = 2"}, true);
        // Allocated on the same connection as `stmt`, which is what makes the two readings share a
        // connection.
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &other), SQL_SUCCESS);
    }
    void TearDown() override {
        // Freed before the base class cleans up, while the connection it was allocated on is still
        // in place.
        if (other) SQLFreeHandle(SQL_HANDLE_STMT, other);
        other = SQL_NULL_HSTMT;
        LiveFixture::TearDown();
    }

    // The collection as libmongoc reads it, by _id.
    std::map<int, Stored> read_back() {
        std::map<int, Stored> out;
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "pieces");
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
        const bson_t* document;
        // The document belongs to the cursor and is valid only until the next call, so text and
        // bytes are copied out with their explicit lengths.
        while (mongoc_cursor_next(cursor, &document)) {
            bson_iter_t i;
            Stored row;
            if (bson_iter_init_find(&i, document, "s") && BSON_ITER_HOLDS_UTF8(&i)) {
                uint32_t n = 0;
                const char* text = bson_iter_utf8(&i, &n);
                row.s = std::string(text, n);
            }
            if (bson_iter_init_find(&i, document, "b") && BSON_ITER_HOLDS_BINARY(&i)) {
                uint32_t n = 0;
                const uint8_t* data = nullptr;
                bson_iter_binary(&i, nullptr, &n, &data);
                row.b = std::string(reinterpret_cast<const char*>(data), n);
            }
            if (bson_iter_init_find(&i, document, "_id")) out[bson_iter_int32(&i)] = row;
        }
        bson_destroy(&filter);
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        return out;
    }

    // The current row's _id.
    int id_of(SQLHSTMT s) {
        // Stays 0 if the read fails; no document has that _id, so the caller's lookup in `stored`
        // then stops the test.
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS);
        return id;
    }

    std::map<int, Stored> stored;
    SQLHSTMT other = SQL_NULL_HSTMT;
};

TEST_F(LiveGetDataInterleaved, EachStatementsPiecesJoinToItsOwnRowsValue) {
    for (const Reading& r : readings) {
        // The other statement on the same row, then a row ahead.
        for (int ahead : {0, 1}) {
            const std::string name = std::string(r.name) + " in " + std::to_string(r.buffer) + "-byte pieces, " +
                                     (ahead ? "rows apart" : "same row");
            const std::array<SQLHSTMT, 2> both = {stmt, other};
            for (SQLHSTMT s : both)
                ASSERT_EQ(SQLExecDirect(s, sql_text("SELECT _id, s, b FROM pieces"), SQL_NTS), SQL_SUCCESS)
                    << name << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
            for (int i = 0; i < ahead; ++i) ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << name;
            int rows = 0;
            for (;; ++rows) {
                const SQLRETURN first = SQLFetch(stmt);
                // Both statements advance before either value is read. With `other` a row ahead it
                // runs out one round early, so in the last round `stmt` is read alone; on the same
                // row, an early end is a failure.
                const SQLRETURN second = SQLFetch(other);
                if (first == SQL_NO_DATA) break;
                ASSERT_EQ(first, SQL_SUCCESS) << name;
                std::vector<PieceReader> readers;
                for (SQLHSTMT s : both) {
                    if (s == other && second == SQL_NO_DATA && ahead) continue;
                    if (s == other) {
                        ASSERT_EQ(second, SQL_SUCCESS) << name;
                    }
                    const int id = id_of(s);
                    ASSERT_EQ(stored.count(id), 1u) << name << ": _id " << id;
                    // The expected value is looked up by the _id the statement itself returned, so
                    // the check does not rely on the order of the scan.
                    readers.push_back({s, r, expected_bytes(r, stored[id]),
                                       name + (s == stmt ? ", first" : ", second") + " statement, _id " +
                                           std::to_string(id)});
                }
                // Each round takes one piece from every unfinished reader. With 96-character
                // pieces, 300 characters need 5 calls and 1500 need 17, counting the closing
                // SQL_NO_DATA, so the longer reading goes on alone after round 5.
                for (bool more = true; more;) {
                    more = false;
                    for (PieceReader& reader : readers) {
                        reader.step();
                        // A fatal assertion inside step() only leaves step(); without this check
                        // the loop could go on forever with a reader that never finishes.
                        if (::testing::Test::HasFatalFailure()) return;
                        more = more || !reader.done;
                    }
                }
            }
            EXPECT_EQ(rows, static_cast<int>(stored.size())) << name;
            // Both cursors must be closed before the next pass executes on the same handles.
            for (SQLHSTMT s : both) ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS) << name;
        }
    }
}

} // namespace
