// Data at execution end to end through unixODBC's driver manager: text sent
// with SQLPutData in pieces that end anywhere (odd byte counts of wide text,
// between the halves of a surrogate pair, inside a UTF-8 sequence) is
// written whole; a value that is invalid as a whole is refused with the
// statement still usable; parameter arrays ask for the data of every set,
// handing back each cell's own address (bind offset and row applied), bound
// column-wise and row-wise. Every write is read back with libmongoc. The
// sample (Preview = 3) sees three short texts; later documents hold a long
// non-ASCII text, an Int64, a null and a missing field.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cstddef>
#include <cstring>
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

const char* const notes[] = {
    R"({"_id": 1, "s": "one", "n": 1})",
    R"({"_id": 2, "s": "two", "n": 2})",
    R"({"_id": 3, "s": "three", "n": 3})",
    R"({"_id": 4, "s": "a text far longer than the sample saw, \u00e9\u4e2d\ud83d\ude00 and more", "n": {"$numberLong": "6000000000"}})",
    R"({"_id": 5, "s": null, "n": 5})",
    R"({"_id": 6, "n": 6})",
};

SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

// 300 characters in UTF-8: ASCII, two- and three-byte characters, and
// characters beyond the BMP (four bytes, a surrogate pair in UTF-16).
std::string long_text() {
    const std::pair<const char*, size_t> parts[] = {{"abcdefg", 7},         {"\xC3\xA9", 1}, {"\xE4\xB8\xAD", 1},
                                                    {"\xF0\x9F\x98\x80", 1}, {"xyz", 3},     {"\xF0\x9F\x9A\x80", 1}};
    std::string out;
    for (size_t i = 0, characters = 0; characters < 300; characters += parts[i++ % 6].second) out += parts[i % 6].first;
    return out;
}

std::string bytes_of(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

// The byte offsets where a value is cut into pieces: every `step` bytes,
// and at the extra offsets given.
std::vector<size_t> cuts_every(size_t step, size_t total) {
    std::vector<size_t> cuts;
    for (size_t at = step; at < total; at += step) cuts.push_back(at);
    return cuts;
}

class LiveDataAtExec : public tv::testing::LiveFixture {
protected:
    LiveDataAtExec() : LiveFixture("dae") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        documents->drop(database);
        ASSERT_NO_FATAL_FAILURE(
            documents->insert_json_in_order(database, "notes", {std::begin(notes), std::end(notes)}, 3));
        connect_plain({"Preview = 3"}, true);
    }

    std::string diags() { return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt)); }

    // The field s of the note with integer _id `id` as libmongoc reads it:
    // "-" when missing, "gone" without that note.
    std::string stored(int id) {
        auto rows = documents->fields(database, "notes", "{\"_id\": " + std::to_string(id) + "}", {"s"});
        return rows.empty() ? "gone" : rows[0];
    }

    // Sends `bytes` with SQLPutData cut at the offsets given.
    SQLRETURN put_pieces(const std::string& bytes, const std::vector<size_t>& cuts) {
        size_t from = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(bytes.size());
        for (size_t to : ends) {
            std::string piece = bytes.substr(from, to - from); // a buffer of exactly the piece
            const SQLRETURN rc = SQLPutData(stmt, piece.data(), static_cast<SQLLEN>(piece.size()));
            if (rc != SQL_SUCCESS) return rc;
            from = to;
        }
        return SQL_SUCCESS;
    }
};

// The value is converted once, from the whole: no piece boundary changes
// what is stored.
TEST_F(LiveDataAtExec, PiecesEndingAnywhereJoinIntoTheWholeText) {
    const std::string narrow = long_text();
    const std::u16string text16 = utf16_of(narrow);
    const std::string wide = bytes_of(text16);
    const size_t pair = text16.find(u"\U0001F600") * 2;     // byte offset of a surrogate pair
    const size_t sequence = narrow.find("\xF0\x9F\x98\x80"); // of a four-byte UTF-8 sequence
    struct Case {
        const char* name;
        SQLSMALLINT c_type;
        const std::string& bytes;
        std::vector<size_t> cuts;
    } cases[] = {
        {"wide, 255-byte pieces", SQL_C_WCHAR, wide, cuts_every(255, wide.size())},
        {"wide, one byte at a time", SQL_C_WCHAR, wide, cuts_every(1, wide.size())},
        {"wide, 3-byte pieces", SQL_C_WCHAR, wide, cuts_every(3, wide.size())},
        {"wide, between the halves of a pair", SQL_C_WCHAR, wide, {pair + 2}},
        {"wide, inside each half of a pair", SQL_C_WCHAR, wide, {pair + 1, pair + 3}},
        {"wide, empty pieces around a cut", SQL_C_WCHAR, wide, {0, pair + 2, pair + 2, wide.size()}},
        {"wide, one piece", SQL_C_WCHAR, wide, {}},
        {"narrow, 255-byte pieces", SQL_C_CHAR, narrow, cuts_every(255, narrow.size())},
        {"narrow, one byte at a time", SQL_C_CHAR, narrow, cuts_every(1, narrow.size())},
        {"narrow, inside a four-byte sequence", SQL_C_CHAR, narrow, {sequence + 1, sequence + 2, sequence + 3}},
    };
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO notes (_id, s) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << diags();
    SQLINTEGER id = 0;
    SQLLEN at_exec = SQL_DATA_AT_EXEC;
    char token_buffer[8] = "";
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
    int next = 100;
    for (const Case& c : cases) {
        id = next++;
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.c_type, SQL_WLONGVARCHAR, 0, 0, token_buffer, 0,
                                   &at_exec),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << c.name << diags();
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << c.name << diags();
        EXPECT_EQ(token, token_buffer) << c.name;
        ASSERT_EQ(put_pieces(c.bytes, c.cuts), SQL_SUCCESS) << c.name << diags();
        EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << c.name << diags();
        EXPECT_EQ(stored(id), narrow) << c.name;
    }

    // An UPDATE of a note the sample saw, as pyodbc sends a long text.
    ASSERT_EQ(SQLPrepare(stmt, sql_text("UPDATE notes SET s = ? WHERE _id = 1"), SQL_NTS), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, text16.size(), 0,
                               token_buffer, sizeof token_buffer, &at_exec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diags();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diags();
    ASSERT_EQ(put_pieces(wide, cuts_every(255, wide.size())), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << diags();
    EXPECT_EQ(stored(1), narrow);
    EXPECT_EQ(stored(2), "two");
}

// A value invalid as a whole (a surrogate without its partner) is refused
// when the execution converts it, and the statement goes back to prepared:
// it may be closed and executed again.
TEST_F(LiveDataAtExec, InvalidWholeTextIsRefusedAndTheStatementStaysUsable) {
    std::u16string lone = u"half of a pair: ";
    lone += static_cast<char16_t>(0xD83D);
    lone += u" and text after it";
    const std::string good = "whole \xC3\xA9";
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO notes (_id, s) VALUES (40, ?)"), SQL_NTS), SQL_SUCCESS)
        << diags();
    SQLLEN at_exec = SQL_DATA_AT_EXEC;
    char token_buffer[8] = "";
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 0, 0, token_buffer, 0, &at_exec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diags();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diags();
    const std::string bytes = bytes_of(lone);
    ASSERT_EQ(put_pieces(bytes, cuts_every(5, bytes.size())), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
    const auto refused = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused[0].sqlstate, "22018");
    EXPECT_NE(refused[0].message.find("surrogate"), std::string::npos) << refused[0].message;
    EXPECT_EQ(stored(40), "gone");

    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, token_buffer, 0, &at_exec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diags();
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diags();
    ASSERT_EQ(put_pieces(good, {1, 7}), SQL_SUCCESS) << diags(); // the second cut is inside é
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << diags();
    EXPECT_EQ(stored(40), good);

    // A NULL is a value of one piece: a second piece is refused.
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("UPDATE notes SET s = ? WHERE _id = 40"), SQL_NTS), SQL_NEED_DATA)
        << diags();
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diags();
    ASSERT_EQ(SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLPutData(stmt, token_buffer, 1), SQL_ERROR);
    EXPECT_EQ(tv::testing::sqlstates(stmt), "HY020");
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    EXPECT_EQ(stored(40), good);
}

// Rows of a parameter array past the first ask for their data too; each
// token is the address of that row's cell, bind offset applied, which is
// how the application knows which value to send.
TEST_F(LiveDataAtExec, ParameterArraysAskForEveryRowsCell) {
    const std::string long_narrow = long_text();
    const std::string long_wide = bytes_of(utf16_of(long_narrow));

    // Row-wise, bound at a base that only the bind offset makes real (as
    // pyodbc binds its fast_executemany rows).
    struct Row {
        SQLINTEGER id;
        SQLLEN id_length;
        SQLWCHAR s[4];
        SQLLEN s_length;
    };
    Row rows[3] = {};
    const char16_t first[] = u"r0";
    rows[0] = {60, 0, {}, 4};
    std::memcpy(rows[0].s, first, 4);
    rows[1] = {61, 0, {}, SQL_DATA_AT_EXEC};
    rows[2] = {62, 0, {}, SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(long_wide.size()))};
    char* const base = reinterpret_cast<char*>(16);
    SQLLEN offset = reinterpret_cast<char*>(rows) - base;
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO notes (_id, s) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << diags();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, as_value(sizeof(Row)), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, base + offsetof(Row, id), 0,
                               reinterpret_cast<SQLLEN*>(base + offsetof(Row, id_length))),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 0, 0, base + offsetof(Row, s),
                               sizeof rows[0].s, reinterpret_cast<SQLLEN*>(base + offsetof(Row, s_length))),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diags();
    const std::string second_row = "second row \xF0\x9F\x98\x80", row1 = bytes_of(utf16_of(second_row));
    std::vector<SQLPOINTER> asked;
    SQLPOINTER token = nullptr;
    SQLRETURN rc;
    while ((rc = SQLParamData(stmt, &token)) == SQL_NEED_DATA) {
        asked.push_back(token);
        const bool second = token == rows[1].s;
        ASSERT_TRUE(second || token == rows[2].s) << "a token no cell has: " << token;
        ASSERT_EQ(put_pieces(second ? row1 : long_wide, cuts_every(255, second ? row1.size() : long_wide.size())),
                  SQL_SUCCESS)
            << diags();
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << diags();
    EXPECT_EQ(asked, (std::vector<SQLPOINTER>{rows[1].s, rows[2].s}));
    for (SQLUSMALLINT s : statuses) EXPECT_EQ(s, SQL_PARAM_SUCCESS);
    EXPECT_EQ(stored(60), "r0");
    EXPECT_EQ(stored(61), second_row);
    EXPECT_EQ(stored(62), long_narrow);

    // Column-wise, both parameters of a row at execution, and a row marked
    // to be skipped asked for nothing. The arrays are bound in one place and
    // the offset moves them to where the values are.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    struct Columns {
        SQLINTEGER ids[4];
        SQLLEN id_lengths[4];
        char texts[4][8];
        SQLLEN text_lengths[4];
    };
    Columns bound{}, real{{70, 71, 0, 73},
                          {0, 0, SQL_DATA_AT_EXEC, 0},
                          {"c0", "", "", ""},
                          {SQL_NTS, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC}};
    SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
    SQLUSMALLINT column_statuses[4] = {9, 9, 9, 9};
    offset = reinterpret_cast<char*>(&real) - reinterpret_cast<char*>(&bound);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, as_value(SQL_PARAM_BIND_BY_COLUMN), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, as_value(4), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, column_statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, bound.ids, 0,
                               bound.id_lengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, bound.texts,
                               sizeof bound.texts[0], bound.text_lengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diags();
    asked.clear();
    const SQLINTEGER id72 = 72;
    const std::string narrow1 = "column row \xF0\x9F\x9A\x80", narrow2 = long_narrow;
    while ((rc = SQLParamData(stmt, &token)) == SQL_NEED_DATA) {
        asked.push_back(token);
        if (token == &real.ids[2]) {
            ASSERT_EQ(SQLPutData(stmt, const_cast<SQLINTEGER*>(&id72), 0), SQL_SUCCESS) << diags();
        } else {
            const std::string& text = token == real.texts[1] ? narrow1 : narrow2;
            ASSERT_EQ(put_pieces(text, cuts_every(2, text.size())), SQL_SUCCESS) << diags();
        }
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << diags();
    EXPECT_EQ(asked, (std::vector<SQLPOINTER>{real.texts[1], &real.ids[2], real.texts[2]}));
    EXPECT_EQ(std::vector<SQLUSMALLINT>(column_statuses, column_statuses + 4),
              (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED}));
    EXPECT_EQ(stored(70), "c0");
    EXPECT_EQ(stored(71), narrow1);
    EXPECT_EQ(stored(72), narrow2);
    EXPECT_EQ(stored(73), "gone");
    // The notes the sample never saw are as they were.
    EXPECT_EQ(stored(5), "0");
    EXPECT_EQ(stored(6), "-");
}

} // namespace
