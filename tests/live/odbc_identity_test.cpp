// Which document a change reaches, and what it may assume of it: a row is
// addressed by its _id as stored, whatever its type (the sample sees one
// integer _id; the others are a text twin of it, an Int64, a double, an
// ObjectId, a sub-document and a binary), through searched, positioned and
// SQLSetPos changes; and two connections incrementing one counter. Every
// change is checked by reading the documents back with libmongoc.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

// v tells the documents apart; w is what the changes write.
const char* const mixed[] = {
    R"({"_id": 1, "v": 0, "w": "-"})",
    R"({"_id": "1", "v": 1, "w": "-"})",
    R"({"_id": {"$numberLong": "7"}, "v": 2, "w": "-"})",
    R"({"_id": {"$numberDouble": "2.5"}, "v": 3, "w": "-"})",
    R"({"_id": {"$oid": "5f00000000000000000000a1"}, "v": 4, "w": "-"})",
    R"({"_id": {"a": 1, "b": "x"}, "v": 5, "w": "-"})",
    R"({"_id": {"$binary": {"base64": "AAEC", "subType": "00"}}, "v": 6, "w": "-"})",
};
constexpr int mixed_count = static_cast<int>(std::size(mixed));

SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

class LiveIdentity : public tv::testing::LiveFixture {
protected:
    LiveIdentity() : LiveFixture("identity") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        documents->drop(database);
        // The sample sees the first document alone: an integer _id.
        add_plain_dsn({"Preview = 1"});
    }

    // Each load writes its documents into a database of a new name (see
    // move_to_new_database); the sessions made after it address that one.
    void load_mixed() {
        move_to_new_database();
        documents->insert_json_in_order(database, "mixed", {std::begin(mixed), std::end(mixed)}, 1);
    }

    // A connected statement of its own connection.
    struct Session {
        OdbcConnection connection;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        explicit Session(const std::string& dsn) {
            EXPECT_EQ(connection.connect(dsn), SQL_SUCCESS) << describe(connection.diags());
            EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        }
        ~Session() {
            if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        SQLHSTMT statement() {
            SQLHSTMT s = SQL_NULL_HSTMT;
            EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
            return s;
        }
        // Runs a statement: its return code, and its row count in *count.
        SQLRETURN run(const std::string& sql, SQLLEN* count = nullptr) {
            SQLFreeStmt(stmt, SQL_CLOSE);
            const SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
            if (count) {
                *count = -99;
                if (SQL_SUCCEEDED(rc)) SQLRowCount(stmt, count);
            }
            return rc;
        }
    };

    static std::string diags(SQLHSTMT s) { return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s)); }

    static std::string cursor_name(SQLHSTMT s) {
        SQLCHAR name[128] = "";
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQLGetCursorName(s, name, sizeof name, &length), SQL_SUCCESS);
        return reinterpret_cast<char*>(name);
    }

    // "v|w" of every document of a collection, sorted.
    std::vector<std::string> rows(const char* collection, const std::vector<const char*>& names = {"v", "w"}) {
        return documents->fields(database, collection, "{}", names);
    }

    // The mixed documents as they must be: each v kept, with its w.
    static std::vector<std::string> expected(const std::vector<std::pair<int, std::string>>& kept) {
        std::vector<std::string> out;
        for (const auto& [v, w] : kept) out.push_back(std::to_string(v) + "|" + w);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A searched change reaches exactly the document whose row it found, of
// whatever _id type; one restriction pushes down to the server and the
// other does not.
TEST_F(LiveIdentity, SearchedChangesReachTheDocumentTheyFound) {
    ASSERT_NO_FATAL_FAILURE(load_mixed());
    Session s("plain");
    std::vector<std::pair<int, std::string>> kept;
    for (int v = 0; v < mixed_count; ++v) kept.emplace_back(v, "-");
    for (int v = 0; v < mixed_count; ++v) {
        SQLLEN count = 0;
        ASSERT_EQ(s.run("UPDATE mixed SET w = 'u' WHERE v = " + std::to_string(v), &count), SQL_SUCCESS)
            << v << ": " << diags(s.stmt);
        EXPECT_EQ(count, 1) << v;
        kept[static_cast<size_t>(v)].second = "u";
        EXPECT_EQ(rows("mixed"), expected(kept)) << "after the update of " << v;
    }
    for (int v = 0; v < mixed_count; ++v) {
        SQLLEN count = 0;
        ASSERT_EQ(s.run("DELETE FROM mixed WHERE v + 0 = " + std::to_string(v), &count), SQL_SUCCESS)
            << v << ": " << diags(s.stmt);
        EXPECT_EQ(count, 1) << v;
        kept.erase(kept.begin());
        EXPECT_EQ(rows("mixed"), expected(kept)) << "after the delete of " << v;
    }
}

// WHERE CURRENT OF on a forward-only and a keyset cursor, and SQLSetPos on
// a keyset cursor, over every _id type: an even v is updated, an odd one
// deleted, each as its row comes.
TEST_F(LiveIdentity, PositionedAndSetPosChangesReachTheCurrentDocument) {
    std::vector<std::pair<int, std::string>> evens;
    for (int v = 0; v < mixed_count; v += 2) evens.emplace_back(v, "p");
    for (SQLULEN type : {SQLULEN{SQL_CURSOR_FORWARD_ONLY}, SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}}) {
        ASSERT_NO_FATAL_FAILURE(load_mixed());
        Session s("plain");
        SQLHSTMT cursor = s.statement(), change = s.statement();
        ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, as_value(type), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(cursor, sql_text("SELECT v FROM mixed FOR UPDATE OF w"), SQL_NTS), SQL_SUCCESS)
            << diags(cursor);
        SQLINTEGER v = 0;
        SQLLEN indicator = 0;
        SQLBindCol(cursor, 1, SQL_C_SLONG, &v, 0, &indicator);
        int seen = 0;
        while (SQLFetch(cursor) == SQL_SUCCESS) {
            ++seen;
            const std::string sql = v % 2 == 0 ? "UPDATE mixed SET w = 'p' WHERE CURRENT OF " + cursor_name(cursor)
                                               : "DELETE FROM mixed WHERE CURRENT OF " + cursor_name(cursor);
            SQLLEN count = 0;
            ASSERT_EQ(SQLExecDirect(change, sql_text(sql), SQL_NTS), SQL_SUCCESS) << v << ": " << diags(change);
            SQLRowCount(change, &count);
            EXPECT_EQ(count, 1) << type << " " << v;
        }
        EXPECT_EQ(seen, mixed_count) << type;
        EXPECT_EQ(rows("mixed"), expected(evens)) << type;
        SQLFreeHandle(SQL_HANDLE_STMT, change);
        SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    }

    ASSERT_NO_FATAL_FAILURE(load_mixed());
    Session s("plain");
    SQLHSTMT cursor = s.statement();
    ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(cursor, sql_text("SELECT v, w FROM mixed FOR UPDATE OF w"), SQL_NTS), SQL_SUCCESS) << diags(cursor);
    SQLINTEGER v = 0;
    char w[16] = "";
    SQLLEN v_length = 0, w_length = 0;
    SQLBindCol(cursor, 1, SQL_C_SLONG, &v, 0, &v_length);
    SQLBindCol(cursor, 2, SQL_C_CHAR, w, sizeof w, &w_length);
    int seen = 0;
    while (SQLFetch(cursor) == SQL_SUCCESS) {
        ++seen;
        if (v % 2 == 0) {
            std::snprintf(w, sizeof w, "p");
            w_length = SQL_NTS;
        }
        EXPECT_EQ(SQLSetPos(cursor, 1, v % 2 == 0 ? SQL_UPDATE : SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << v << ": " << diags(cursor);
    }
    EXPECT_EQ(seen, mixed_count);
    EXPECT_EQ(rows("mixed"), expected(evens)) << "SQLSetPos";
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
}

// A forward-only cursor's positioned DELETE removes the row it is on, not
// the first it read.
TEST_F(LiveIdentity, ForwardOnlyPositionedDeleteRemovesTheCurrentRow) {
    std::vector<std::string> people;
    for (int id = 1; id <= 5; ++id)
        people.push_back(R"({"_id": )" + std::to_string(id) + R"(, "v": )" + std::to_string(id * 10) + "}");
    ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "people", people, 1));
    Session s("plain");
    SQLHSTMT change = s.statement();
    ASSERT_EQ(SQLExecDirect(s.stmt, sql_text("SELECT v FROM people FOR UPDATE OF v"), SQL_NTS), SQL_SUCCESS)
        << diags(s.stmt);
    SQLINTEGER v = 0;
    SQLLEN indicator = 0;
    SQLBindCol(s.stmt, 1, SQL_C_SLONG, &v, 0, &indicator);
    for (int row = 1; row <= 3; ++row) ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << diags(s.stmt);
    const int third = v;
    ASSERT_EQ(SQLExecDirect(change, sql_text("DELETE FROM people WHERE CURRENT OF " + cursor_name(s.stmt)), SQL_NTS),
              SQL_SUCCESS)
        << diags(change);
    std::vector<std::string> left;
    for (int id = 1; id <= 5; ++id)
        if (id * 10 != third) left.push_back(std::to_string(id * 10));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(rows("people", {"v"}), left) << "the third row read held " << third;
    SQLFreeHandle(SQL_HANDLE_STMT, change);
}

// A field of the document whose v is given, as canonical extended JSON
// ({"x": ...}), so that its BSON type shows; "{ }" when it is missing.
std::string canonical_field(mongoc_client_t* client, const std::string& database, const char* collection, int v,
                            const char* field) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    bson_t* filter = BCON_NEW("v", BCON_INT32(v));
    bson_t* projection = BCON_NEW("projection", "{", "_id", BCON_INT32(0), field, BCON_INT32(1), "}");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, projection, nullptr);
    const bson_t* document = nullptr;
    std::string out = "no document";
    if (mongoc_cursor_next(cursor, &document)) {
        char* json = bson_as_canonical_extended_json(document, nullptr);
        out = json;
        bson_free(json);
    }
    mongoc_cursor_destroy(cursor);
    bson_destroy(projection);
    bson_destroy(filter);
    mongoc_collection_destroy(c);
    return out;
}

// Another client's change of the document whose v is given (the update is
// taken).
void set_fields(mongoc_client_t* client, const std::string& database, const char* collection, int v, bson_t* update) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
    bson_t* filter = BCON_NEW("v", BCON_INT32(v));
    bson_error_t error;
    EXPECT_TRUE(mongoc_collection_update_one(c, filter, update, nullptr, nullptr, &error)) << error.message;
    bson_destroy(filter);
    bson_destroy(update);
    mongoc_collection_destroy(c);
}

// A positioned UPDATE computes its values from the current row's own
// columns (also one the cursor does not select), on both cursor types and
// rows of any _id type; the value read keeps its stored type unless the
// assignment converts it. The values come from the document as it is when
// the change runs: another client's change since the fetch is not lost.
TEST_F(LiveIdentity, PositionedUpdateComputesFromTheCurrentRow) {
    struct Case {
        const char* set;
        const char* field;
        const char* want; // the field of the changed row (v = 1) after
    };
    const Case cases[] = {
        {"x = x + 3", "x", R"({ "x" : { "$numberDouble" : "5.25" } })"},
        {"t = t", "t", R"({ "t" : "34" })"},
        // The field holds an Int64: an integer written into it stays one.
        {"n = CAST(t AS INTEGER) + 1", "n", R"({ "n" : { "$numberLong" : "35" } })"},
        {"t = t || '-' || t", "t", R"({ "t" : "34-34" })"},
        {"n = n + 1", "n", R"({ "n" : { "$numberLong" : "6000000001" } })"},
    };
    for (const SQLULEN type : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_KEYSET_DRIVEN})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.set) + (type == SQL_CURSOR_FORWARD_ONLY ? ", forward-only" : ", keyset"));
            move_to_new_database();
            ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(
                database, "calc",
                {R"({"_id": 1, "v": 0, "x": 1.5, "t": "12", "n": 5})",
                 R"({"_id": "1", "v": 1, "x": 2.0, "t": "30", "n": {"$numberLong": "6000000000"}})",
                 R"({"_id": {"a": 1}, "v": 2, "x": 10.5, "t": "56"})"},
                1));
            Session s("plain");
            SQLHSTMT change = s.statement();
            SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, as_value(type), 0);
            SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0);
            ASSERT_EQ(SQLExecDirect(s.stmt, sql_text("SELECT v FROM calc FOR UPDATE OF x, t, n"), SQL_NTS), SQL_SUCCESS)
                << diags(s.stmt);
            SQLINTEGER v = -1;
            SQLLEN indicator = 0;
            SQLBindCol(s.stmt, 1, SQL_C_SLONG, &v, 0, &indicator);
            while (v != 1) ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << diags(s.stmt);
            // Another client changes the row after the fetch.
            set_fields(documents->client, database, "calc", 1, BCON_NEW("$set", "{", "x", BCON_DOUBLE(2.25), "t", BCON_UTF8("34"), "}"));
            const std::string sql = std::string("UPDATE calc SET ") + c.set + " WHERE CURRENT OF " + cursor_name(s.stmt);
            SQLLEN count = -1;
            ASSERT_EQ(SQLExecDirect(change, sql_text(sql), SQL_NTS), SQL_SUCCESS) << diags(change);
            SQLRowCount(change, &count);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(canonical_field(documents->client, database, "calc", 1, c.field), c.want);
            // The other rows are as they were.
            EXPECT_EQ(rows("calc", {"v", "x", "t", "n"}).front(), "0|1|12|5");
            EXPECT_EQ(rows("calc", {"v", "x", "t", "n"}).back(), "2|10|56|-");
            SQLFreeHandle(SQL_HANDLE_STMT, change);
        }
}

// SQLSetPos SQL_UPDATE writes each bound column of the row as its buffer
// holds it (a text longer than the sample saw whole, as SQL_C_CHAR and as
// SQL_C_WCHAR), leaves a column whose indicator is SQL_COLUMN_IGNORE as
// stored whatever its buffer holds, and reports a value it cannot convert
// as an error instead of leaving the field as it was.
TEST_F(LiveIdentity, SetPosUpdateWritesBoundColumnsAndSkipsIgnoredOnes) {
    const std::string long_text = std::string(300, 'q') + "日本語𝄞";
    struct Case {
        bool wide;
        bool text_column_as_number; // s bound into n: a value n cannot take
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.wide ? "SQL_C_WCHAR" : "SQL_C_CHAR") + (c.text_column_as_number ? ", s into n" : ""));
        move_to_new_database();
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(
            database, "pos",
            {R"({"_id": 1, "v": 0, "n": 5, "s": "abc"})",
             R"({"_id": "1", "v": 1, "n": {"$numberLong": "6000000000"}, "s": "old"})",
             R"({"_id": {"a": 1}, "v": 2, "n": 7, "s": "xyz"})"},
            1));
        Session s("plain");
        SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_KEYSET_DRIVEN), 0);
        SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0);
        SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, as_value(3), 0);
        ASSERT_EQ(SQLExecDirect(s.stmt, sql_text("SELECT v, n, s FROM pos FOR UPDATE OF s, n"), SQL_NTS), SQL_SUCCESS)
            << diags(s.stmt);
        constexpr size_t cell = 800;
        SQLINTEGER vs[3] = {};
        int64_t ns[3] = {};
        std::vector<char> ss(3 * cell);
        SQLLEN v_ind[3] = {}, n_ind[3] = {}, s_ind[3] = {};
        SQLBindCol(s.stmt, 1, SQL_C_SLONG, vs, 0, v_ind);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0))) << diags(s.stmt);
        // Bound after the fetch, as SQLSetPos allows: the text buffer on n
        // when n is to get a text it cannot hold.
        const SQLUSMALLINT text_column = c.text_column_as_number ? 2 : 3;
        SQLBindCol(s.stmt, 5 - text_column, SQL_C_SBIGINT, ns, 0, n_ind);
        SQLBindCol(s.stmt, text_column, c.wide ? SQL_C_WCHAR : SQL_C_CHAR, ss.data(), cell, s_ind);
        const int r = static_cast<int>(std::find(vs, vs + 3, 1) - vs);
        ASSERT_LT(r, 3);
        for (SQLLEN& i : v_ind) i = SQL_COLUMN_IGNORE;
        // The ignored column's buffer holds something else than the field.
        ns[r] = 42;
        n_ind[r] = SQL_COLUMN_IGNORE;
        const std::string text = c.text_column_as_number ? "not a number" : long_text;
        if (c.wide) {
            const std::u16string units = tv::testing::utf16_of(text);
            std::memcpy(&ss[r * cell], units.data(), units.size() * 2);
            s_ind[r] = static_cast<SQLLEN>(units.size() * 2);
        } else {
            std::memcpy(&ss[r * cell], text.data(), text.size());
            s_ind[r] = static_cast<SQLLEN>(text.size());
        }
        const SQLRETURN rc = SQLSetPos(s.stmt, static_cast<SQLSETPOSIROW>(r + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        std::vector<std::string> want = {"0|5|abc", "1|6000000000|" + (c.text_column_as_number ? "old" : long_text),
                                         "2|7|xyz"};
        if (c.text_column_as_number) {
            EXPECT_EQ(rc, SQL_ERROR);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << diags(s.stmt);
        }
        EXPECT_EQ(rows("pos", {"v", "n", "s"}), want);
        EXPECT_EQ(canonical_field(documents->client, database, "pos", 1, "n"), R"({ "n" : { "$numberLong" : "6000000000" } })");
    }
}

// An _id that is not a number where the sample saw integers (a word, an
// Int64, a double): a change that does not read _id reaches such a document
// like any other, and one whose WHERE reads it changes exactly the rows the
// SELECT with that WHERE finds.
TEST_F(LiveIdentity, ChangesOverKeysOfAnotherTypeThanTheSampled) {
    const char* const odd[] = {
        R"({"_id": 1, "v": 0, "w": "-"})",
        R"({"_id": 2, "v": 1, "w": "-"})",
        R"({"_id": "t7", "v": 2, "w": "-"})",
        R"({"_id": {"$numberLong": "5"}, "v": 3, "w": "-"})",
        R"({"_id": 6.5, "v": 4, "w": "-"})",
    };
    // Each load in a database of its own, with a session of its own on it.
    std::unique_ptr<Session> session;
    auto load = [&] {
        move_to_new_database();
        ASSERT_NO_FATAL_FAILURE(
            documents->insert_json_in_order(database, "odd", {std::begin(odd), std::end(odd)}, 1));
        session = std::make_unique<Session>("plain");
    };
    // The v of the rows a SELECT with a WHERE finds, sorted as rows() sorts;
    // none when the SELECT fails (a word read for a number is 22018).
    auto selected = [&](const std::string& where) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> out;
        if (session->run("SELECT v FROM odd WHERE " + where) != SQL_SUCCESS) return std::nullopt;
        SQLINTEGER v = 0;
        SQLLEN indicator = 0;
        SQLBindCol(session->stmt, 1, SQL_C_SLONG, &v, 0, &indicator);
        SQLRETURN rc;
        while ((rc = SQLFetch(session->stmt)) == SQL_SUCCESS) out.push_back(std::to_string(v));
        SQLFreeStmt(session->stmt, SQL_UNBIND);
        if (rc != SQL_NO_DATA) return std::nullopt;
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> all = {"0", "1", "2", "3", "4"};
    // The SELECT reads the word _id for the comparisons that need it as a
    // number, and fails there; the others find the rows they name.
    const struct {
        const char* where;
        bool fails;
    } cases[] = {{"v = 2", false},  {"v + 0 = 2", false},  {"v >= 2", false},
                 {"_id >= 2", true}, {"_id + 0 > 1", true}, {"_id = 5", true}};
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(load());
        const auto found = selected(c.where);
        EXPECT_EQ(found.has_value(), !c.fails) << c.where << ": " << diags(session->stmt);
        // A change finds its rows as the SELECT does: the same rows, or the
        // same error before anything is changed.
        SQLLEN count = 0;
        const std::string update = std::string("UPDATE odd SET w = 'u' WHERE ") + c.where;
        const SQLRETURN updated = session->run(update, &count);
        if (found) {
            EXPECT_TRUE(SQL_SUCCEEDED(updated) || (found->empty() && updated == SQL_NO_DATA))
                << update << ": " << diags(session->stmt);
            if (!found->empty()) {
                EXPECT_EQ(count, static_cast<SQLLEN>(found->size())) << update;
            }
        } else {
            EXPECT_EQ(updated, SQL_ERROR) << update;
            EXPECT_EQ(tv::testing::sqlstates(session->stmt), "22018") << update;
        }
        EXPECT_EQ(documents->fields(database, "odd", R"({"w": "u"})", {"v"}),
                  found.value_or(std::vector<std::string>{}))
            << update;

        ASSERT_NO_FATAL_FAILURE(load());
        const std::string remove = std::string("DELETE FROM odd WHERE ") + c.where;
        const SQLRETURN removed = session->run(remove);
        if (found) {
            EXPECT_TRUE(SQL_SUCCEEDED(removed) || (found->empty() && removed == SQL_NO_DATA)) << remove;
        } else {
            EXPECT_EQ(removed, SQL_ERROR) << remove;
        }
        std::vector<std::string> kept;
        for (const std::string& v : all)
            if (!found || std::find(found->begin(), found->end(), v) == found->end()) kept.push_back(v);
        EXPECT_EQ(rows("odd", {"v"}), kept) << remove;
    }

    // A parameter in the WHERE, and a copy of every row.
    ASSERT_NO_FATAL_FAILURE(load());
    SQLFreeStmt(session->stmt, SQL_CLOSE);
    SQLINTEGER two = 2;
    SQLLEN two_length = 0;
    ASSERT_EQ(SQLBindParameter(session->stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &two, 0, &two_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(session->stmt, sql_text("UPDATE odd SET w = 'p' WHERE v = ?"), SQL_NTS), SQL_SUCCESS)
        << diags(session->stmt);
    SQLFreeStmt(session->stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(documents->fields(database, "odd", R"({"_id": "t7"})", {"v", "w"}), std::vector<std::string>{"2|p"});
    SQLLEN count = 0;
    ASSERT_EQ(session->run("INSERT INTO odd (_id, v, w) SELECT v + 100, v + 100, w FROM odd", &count), SQL_SUCCESS)
        << diags(session->stmt);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(rows("odd", {"v", "w"}), (std::vector<std::string>{"0|-", "100|-", "101|-", "102|p", "103|-", "104|-",
                                                                 "1|-", "2|p", "3|-", "4|-"}));
}

// Whether the server's update finds the documents first and then replaces
// each by its _id, so that two writers of one document may both match and
// the second overwrite the first, whatever filter they send (two libmongoc
// clients' $inc lose increments there too). Only the v1 test server does
// (on SQLite); it names itself in buildInfo by a ferretdbVersion of 1.x.
// Every other server applies an update's filter and its write as one step,
// as a MongoDB server does, and is held to that: the v2 test server too,
// which names its version 2 elsewhere.
bool server_replaces_documents(mongoc_client_t* client) {
    bson_t* command = BCON_NEW("buildInfo", BCON_INT32(1));
    bson_t reply;
    bson_error_t error;
    const bool answered = mongoc_client_command_simple(client, "admin", command, nullptr, &reply, &error);
    EXPECT_TRUE(answered) << error.message;
    bson_iter_t it;
    std::string version;
    if (answered && bson_iter_init_find(&it, &reply, "ferretdbVersion") && BSON_ITER_HOLDS_UTF8(&it))
        version = bson_iter_utf8(&it, nullptr);
    bson_destroy(&reply);
    bson_destroy(command);
    return version.rfind("v1.", 0) == 0 || version.rfind("1.", 0) == 0;
}

// Two connections, each adding 1 to one counter many times: every
// increment succeeds and counts its row, and on a server whose
// single-document writes are atomic none is lost, whether the server adds
// ($inc, the WHERE being its own) or the row-by-row change does (each write
// guarded by the read it computed from, and the row read again when
// another's write came between): the counter ends at exactly the sum.
TEST_F(LiveIdentity, ConcurrentIncrementsOfOneCounterAreAllKept) {
    const struct {
        const char* sql;
        int per_connection;
    } cases[] = {
        {"UPDATE tally SET v = v + 1 WHERE _id = 1", 1000},
        {"UPDATE tally SET v = v + 1 WHERE _id + 0 = 1", 300},
    };
    const bool replaces = server_replaces_documents(documents->client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        move_to_new_database();
        documents->insert_json(database, "tally", R"({"_id": 1, "v": 0})");
        documents->insert_json(database, "tally", R"({"_id": 2, "v": 0})");
        std::atomic<int> failed{0};
        // Connected before the threads start: the driver manager's own
        // connect writes process-wide buffers unlocked, and what is tried
        // here is the writes, not two connects at once.
        Session sessions[2] = {Session("plain"), Session("plain")};
        auto increments = [&](Session& s) {
            for (int i = 0; i < c.per_connection; ++i) {
                SQLLEN count = 0;
                const SQLRETURN rc = s.run(c.sql, &count);
                if (rc != SQL_SUCCESS || count != 1) {
                    if (failed++ == 0) ADD_FAILURE() << "increment " << i << ": " << rc << " " << diags(s.stmt);
                }
            }
        };
        const auto start = std::chrono::steady_clock::now();
        std::thread first(increments, std::ref(sessions[0])), second(increments, std::ref(sessions[1]));
        first.join();
        second.join();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const std::vector<std::string> tally = rows("tally", {"_id", "v"});
        std::printf("2 x %d of %s took %lld ms and left %s\n", c.per_connection, c.sql, static_cast<long long>(ms),
                    tally.empty() ? "nothing" : tally.front().c_str());
        EXPECT_EQ(failed.load(), 0);
        const std::string all = "1|" + std::to_string(2 * c.per_connection);
        if (!replaces) {
            EXPECT_EQ(tally, (std::vector<std::string>{all, "2|0"}));
        } else {
            ASSERT_EQ(tally.size(), 2u);
            const int kept = std::stoi(tally.front().substr(2));
            EXPECT_TRUE(kept > 0 && kept <= 2 * c.per_connection) << tally.front();
            EXPECT_EQ(tally.back(), "2|0");
        }
    }
}

} // namespace
