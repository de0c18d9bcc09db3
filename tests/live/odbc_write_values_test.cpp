// What a write stores, through unixODBC's driver manager and read back with
// libmongoc: an UPDATE converts only the columns it assigns, and every
// field written keeps its BSON type (an array element stays an element, a
// sub-document written as JSON text stays a sub-document, a text stays a
// text with all its bytes). The sample (Preview = 3) sees small integers,
// short ASCII texts and two-element arrays; the later documents hold an
// Int64 beyond INTEGER, nulls and missing fields.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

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

SQLPOINTER as_value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

class LiveWriteValues : public tv::testing::LiveFixture {
protected:
    LiveWriteValues() : LiveFixture("wvalues") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        documents->drop(database);
        const std::vector<std::pair<const char*, std::string>> fixture = {
            {"counts", R"({"_id": 1, "n": 1, "s": "a"})"},
            {"counts", R"({"_id": 2, "n": 2, "s": "b"})"},
            {"counts", R"({"_id": 3, "n": 3, "s": "c"})"},
            {"counts", R"({"_id": 4, "n": 4, "s": "a longer text than the sample saw"})"},
            {"counts", R"({"_id": 5, "n": null, "s": "e"})"},
            {"counts", R"({"_id": 6, "n": {"$numberLong": "6000000000"}, "s": "f"})"},
            {"counts", R"({"_id": 7, "s": "g"})"},
            {"arrays", R"({"_id": 1, "arr": [1, 2], "tag": "a"})"},
            {"arrays", R"({"_id": 2, "arr": [3, 4], "tag": "b"})"},
            {"arrays", R"({"_id": 3, "arr": [5, 6], "tag": "c"})"},
            {"subs", R"({"_id": 1, "sub": {"x": 1, "y": "a"}})"},
            {"subs", R"({"_id": 2, "sub": {"x": 2, "y": "b"}})"},
            {"subs", R"({"_id": 3, "sub": {"x": 3, "y": "c"}})"},
            {"texts", R"({"_id": 1, "t": "7"})"},
            {"texts", R"({"_id": 2, "t": "abc"})"},
            {"texts", R"({"_id": 3, "t": "xyz"})"},
            {"texts", R"({"_id": 4, "t": "41", "when": {"$date": "2021-02-03T04:05:06.789Z"}})"},
        };
        std::map<std::string, std::vector<std::string>> by_collection;
        for (const auto& [collection, json] : fixture) by_collection[collection].push_back(json);
        for (const auto& [collection, docs] : by_collection)
            ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, collection.c_str(), docs, 3));
        connect_plain({"Preview = 3"}, true);
    }

    std::string diags(SQLHSTMT s = SQL_NULL_HSTMT) {
        return describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s ? s : stmt));
    }
    std::string first_state() {
        auto d = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
        return d.empty() ? "" : d[0].sqlstate;
    }

    // Runs a statement; its return code, and its row count in *count.
    SQLRETURN run(const std::string& sql, SQLLEN* count = nullptr) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        const SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        if (count && SQL_SUCCEEDED(rc)) SQLRowCount(stmt, count);
        return rc;
    }

    // The document of a collection with the integer _id, each of its fields
    // but _id as canonical extended JSON (types shown); "gone" without it.
    std::string stored(const char* collection, int id) {
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        bson_t* filter = BCON_NEW("_id", BCON_INT32(id));
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, nullptr, nullptr);
        const bson_t* document = nullptr;
        std::string out = "gone";
        if (mongoc_cursor_next(cursor, &document)) {
            bson_t rest = BSON_INITIALIZER;
            bson_copy_to_excluding_noinit(document, &rest, "_id", nullptr);
            char* json = bson_as_canonical_extended_json(&rest, nullptr);
            out = json;
            bson_free(json);
            bson_destroy(&rest);
        }
        bson_error_t error;
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        bson_destroy(filter);
        mongoc_collection_destroy(c);
        return out;
    }

    // A text field whole, its bytes as stored; "<not text>" otherwise.
    std::string stored_text(const char* collection, int id, const char* field) {
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), collection);
        bson_t* filter = BCON_NEW("_id", BCON_INT32(id));
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, nullptr, nullptr);
        const bson_t* document = nullptr;
        std::string out = "<not text>";
        bson_iter_t it;
        if (mongoc_cursor_next(cursor, &document) && bson_iter_init_find(&it, document, field) &&
            BSON_ITER_HOLDS_UTF8(&it)) {
            uint32_t length = 0;
            const char* text = bson_iter_utf8(&it, &length);
            out.assign(text, length);
        }
        mongoc_cursor_destroy(cursor);
        bson_destroy(filter);
        mongoc_collection_destroy(c);
        return out;
    }
};

std::string n_int(int n) { return R"({ "n" : { "$numberInt" : ")" + std::to_string(n) + R"(" }, )"; }

// A searched UPDATE converts what it assigns and nothing else: an Int64
// beyond INTEGER in a column sampled as INTEGER neither stops a change of
// another column nor loses its type; an expression over it keeps its type.
TEST_F(LiveWriteValues, UpdateConvertsOnlyWhatItAssigns) {
    SQLLEN count = -1;
    ASSERT_EQ(run("UPDATE counts SET s = 'changed'", &count), SQL_SUCCESS) << diags();
    EXPECT_EQ(count, 7);
    for (int id : {1, 2, 3, 4})
        EXPECT_EQ(stored("counts", id), "{ " + n_int(id).substr(2) + R"("s" : "changed" })") << id;
    EXPECT_EQ(stored("counts", 5), R"({ "n" : null, "s" : "changed" })");
    EXPECT_EQ(stored("counts", 6), R"({ "n" : { "$numberLong" : "6000000000" }, "s" : "changed" })");
    EXPECT_EQ(stored("counts", 7), R"({ "s" : "changed" })");

    ASSERT_EQ(run("UPDATE counts SET n = n + 1, s = 'more' WHERE _id >= 4", &count), SQL_SUCCESS) << diags();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(stored("counts", 4), R"({ "n" : { "$numberInt" : "5" }, "s" : "more" })");
    // n + 1 over a null is NULL, which removes the field.
    EXPECT_EQ(stored("counts", 5), R"({ "s" : "more" })");
    EXPECT_EQ(stored("counts", 6), R"({ "n" : { "$numberLong" : "6000000001" }, "s" : "more" })");
    EXPECT_EQ(stored("counts", 7), R"({ "s" : "more" })");
}

// An element of an array stays an element: an UPDATE of element columns
// sets them in place, an INSERT builds the array (a position not given
// holds null), and the array's own column takes JSON of an array, also in
// the form the driver reads it.
TEST_F(LiveWriteValues, ArrayElementsStayElements) {
    struct Case {
        const char* sql;
        int id;
        const char* stored;
    };
    const Case cases[] = {
        {"UPDATE arrays SET arr_0 = 50, arr_1 = 60 WHERE _id = 1", 1,
         R"({ "arr" : [ { "$numberInt" : "50" }, { "$numberInt" : "60" } ], "tag" : "a" })"},
        {"UPDATE arrays SET arr_1 = 0 WHERE tag = 'b'", 2,
         R"({ "arr" : [ { "$numberInt" : "3" }, { "$numberInt" : "0" } ], "tag" : "b" })"},
        {"INSERT INTO arrays (_id, arr_0, arr_1, tag) VALUES (10, 7, 8, 'new')", 10,
         R"({ "arr" : [ { "$numberInt" : "7" }, { "$numberInt" : "8" } ], "tag" : "new" })"},
        {"INSERT INTO arrays (_id, arr_1) VALUES (11, 9)", 11, R"({ "arr" : [ null, { "$numberInt" : "9" } ] })"},
        {"UPDATE arrays SET arr = '[1, \"two\", {\"three\": 3}]' WHERE _id = 3", 3,
         R"({ "arr" : [ { "$numberInt" : "1" }, "two", { "three" : { "$numberInt" : "3" } } ], "tag" : "c" })"},
        {"UPDATE arrays SET arr = '{ \"0\" : 4, \"1\" : 5 }' WHERE _id = 2", 2,
         R"({ "arr" : [ { "$numberInt" : "4" }, { "$numberInt" : "5" } ], "tag" : "b" })"},
        {"INSERT INTO arrays (_id, arr) VALUES (12, '[]')", 12, R"({ "arr" : [  ] })"},
    };
    for (const Case& c : cases) {
        SQLLEN count = -1;
        ASSERT_EQ(run(c.sql, &count), SQL_SUCCESS) << c.sql << "\n" << diags();
        EXPECT_EQ(count, 1) << c.sql;
        EXPECT_EQ(stored("arrays", c.id), c.stored) << c.sql;
    }
    // Text that is no array is refused; the document stays.
    const std::string before = stored("arrays", 1);
    EXPECT_EQ(run("UPDATE arrays SET arr = '{\"x\": 1}' WHERE _id = 1"), SQL_ERROR);
    EXPECT_EQ(first_state(), "22018") << diags();
    EXPECT_EQ(stored("arrays", 1), before);
}

// A sub-document written from JSON text stays a sub-document; text that
// is no JSON document is refused with nothing written.
TEST_F(LiveWriteValues, SubDocumentsFromJsonText) {
    SQLLEN count = -1;
    ASSERT_EQ(run(R"(UPDATE subs SET sub = '{"x": 99, "big": {"$numberLong": "5"}}' WHERE _id = 1)", &count),
              SQL_SUCCESS)
        << diags();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(stored("subs", 1), R"({ "sub" : { "x" : { "$numberInt" : "99" }, "big" : { "$numberLong" : "5" } } })");
    ASSERT_EQ(run(R"(INSERT INTO subs (_id, sub) VALUES (10, '{"deep": {"a": [1]}}'))"), SQL_SUCCESS) << diags();
    EXPECT_EQ(stored("subs", 10), R"({ "sub" : { "deep" : { "a" : [ { "$numberInt" : "1" } ] } } })");

    const std::string before = stored("subs", 2);
    for (const char* refused : {R"(UPDATE subs SET sub = '{"x": ' WHERE _id = 2)",
                                R"(UPDATE subs SET sub = '[1, 2]' WHERE _id = 2)",
                                R"(UPDATE subs SET sub = 'plain words' WHERE _id = 2)",
                                R"(INSERT INTO subs (_id, sub) VALUES (11, '"just text"'))"}) {
        EXPECT_EQ(run(refused), SQL_ERROR) << refused;
        EXPECT_EQ(first_state(), "22018") << refused << "\n" << diags();
    }
    EXPECT_EQ(stored("subs", 2), before);
    EXPECT_EQ(stored("subs", 11), "gone");
}

// A text stays a text: a number assigned to it is written as text, by a
// searched and by a positioned UPDATE.
TEST_F(LiveWriteValues, TextStaysTextWhenANumberIsAssigned) {
    ASSERT_EQ(run("UPDATE texts SET t = CAST(t AS INTEGER) + 1 WHERE _id = 1"), SQL_SUCCESS) << diags();
    EXPECT_EQ(stored("texts", 1), R"({ "t" : "8" })");

    SQLHSTMT cursor = SQL_NULL_HSTMT, change = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &cursor), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &change), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(cursor, sql_text("SELECT _id, t FROM texts WHERE _id = 4 FOR UPDATE OF t"), SQL_NTS),
              SQL_SUCCESS)
        << diags(cursor);
    ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diags(cursor);
    SQLCHAR name[128] = "";
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetCursorName(cursor, name, sizeof name, &length), SQL_SUCCESS);
    const std::string positioned =
        "UPDATE texts SET t = 41 + 1 WHERE CURRENT OF " + std::string(reinterpret_cast<char*>(name));
    EXPECT_EQ(SQLExecDirect(change, sql_text(positioned), SQL_NTS), SQL_SUCCESS) << diags(change);
    SQLFreeHandle(SQL_HANDLE_STMT, change);
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    EXPECT_EQ(stored("texts", 4), R"({ "t" : "42", "when" : { "$date" : { "$numberLong" : "1612325106789" } } })");
}

// A text keeps every byte: NUL bytes inside it from a parameter of
// explicit length (narrow and wide), long non-ASCII text from a parameter
// and from a literal.
TEST_F(LiveWriteValues, TextKeepsItsFullLength) {
    std::string long_text;
    while (long_text.size() < 1200) long_text += "Grüße, €uro 𝄞 — ";
    const std::string with_nul("ab\0cd\0", 6);
    struct Case {
        const char* sql;
        int id;
        SQLSMALLINT c_type;
        std::string bytes;    // the parameter's data, UTF-8 for SQL_C_CHAR
        std::string expected; // what the document holds after
    };
    std::u16string wide_nul(u"wi\0de", 5);
    const std::string wide_bytes(reinterpret_cast<const char*>(wide_nul.data()), wide_nul.size() * 2);
    const Case cases[] = {
        {"UPDATE texts SET t = ? WHERE _id = 2", 2, SQL_C_CHAR, with_nul, with_nul},
        {"UPDATE texts SET t = ? WHERE _id = 3", 3, SQL_C_WCHAR, wide_bytes, std::string("wi\0de", 5)},
        {"INSERT INTO texts (_id, t) VALUES (20, ?)", 20, SQL_C_CHAR, with_nul, with_nul},
        {"INSERT INTO texts (_id, t) VALUES (21, ?)", 21, SQL_C_CHAR, long_text, long_text},
        {"UPDATE texts SET t = ? WHERE _id = 1", 1, SQL_C_CHAR, long_text, long_text},
    };
    for (const Case& c : cases) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLLEN length = static_cast<SQLLEN>(c.bytes.size());
        const SQLSMALLINT sql_type = c.c_type == SQL_C_WCHAR ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.c_type, sql_type, c.bytes.size() + 1, 0,
                                   const_cast<char*>(c.bytes.data()), length, &length),
                  SQL_SUCCESS)
            << diags();
        ASSERT_EQ(SQLExecDirect(stmt, sql_text(c.sql), SQL_NTS), SQL_SUCCESS) << c.sql << "\n" << diags();
        EXPECT_EQ(stored_text("texts", c.id, "t"), c.expected) << c.sql;
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    const std::string literal = long_text.substr(0, 900);
    ASSERT_EQ(run("UPDATE texts SET t = '" + literal + "' WHERE _id = 4"), SQL_SUCCESS) << diags();
    EXPECT_EQ(stored_text("texts", 4, "t"), literal);
}

// An integer beyond 32 bits written into a column sampled as INTEGER is
// stored as the Int64 it is, however it comes: a literal, a SET, a 64-bit
// parameter, a text parameter (as DBD::ODBC binds), a copy by INSERT ...
// SELECT. The copy takes each text whole, with nothing of the buffer it
// was read into.
TEST_F(LiveWriteValues, IntegersBeyondIntegerStayInt64) {
    SQLLEN count = -1;
    ASSERT_EQ(run("INSERT INTO counts (_id, n, s) VALUES (10, 6000000001, 'x')", &count), SQL_SUCCESS) << diags();
    ASSERT_EQ(run("UPDATE counts SET n = -6000000002 WHERE _id = 1", &count), SQL_SUCCESS) << diags();
    struct bound {
        int id;
        SQLSMALLINT c_type, sql_type;
    };
    int64_t wide = 7000000000;
    char text[] = "8000000000";
    for (const bound& b : {bound{11, SQL_C_SBIGINT, SQL_BIGINT}, bound{12, SQL_C_SBIGINT, SQL_INTEGER},
                           bound{13, SQL_C_CHAR, SQL_INTEGER}}) {
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        const bool is_text = b.c_type == SQL_C_CHAR;
        SQLLEN length = is_text ? SQL_NTS : 0;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, b.c_type, b.sql_type, is_text ? 10 : 19, 0,
                                   is_text ? static_cast<SQLPOINTER>(text) : static_cast<SQLPOINTER>(&wide),
                                   is_text ? sizeof text : 0, &length),
                  SQL_SUCCESS);
        const std::string sql = "INSERT INTO counts (_id, n, s) VALUES (" + std::to_string(b.id) + ", ?, 'p')";
        ASSERT_EQ(run(sql), SQL_SUCCESS) << sql << ": " << diags();
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(run("INSERT INTO counts (_id, n, s) SELECT _id + 100, n, s FROM counts WHERE _id IN (4, 6)", &count),
              SQL_SUCCESS)
        << diags();
    EXPECT_EQ(count, 2);

    const struct {
        int id;
        const char* stored;
    } cases[] = {
        {10, R"({ "n" : { "$numberLong" : "6000000001" }, "s" : "x" })"},
        {1, R"({ "n" : { "$numberLong" : "-6000000002" }, "s" : "a" })"},
        {11, R"({ "n" : { "$numberLong" : "7000000000" }, "s" : "p" })"},
        {12, R"({ "n" : { "$numberLong" : "7000000000" }, "s" : "p" })"},
        {13, R"({ "n" : { "$numberLong" : "8000000000" }, "s" : "p" })"},
        {106, R"({ "n" : { "$numberLong" : "6000000000" }, "s" : "f" })"},
        {104, R"({ "n" : { "$numberInt" : "4" }, "s" : "a longer text than the sample saw" })"},
    };
    for (const auto& c : cases) EXPECT_EQ(stored("counts", c.id), c.stored) << "_id " << c.id;
}

// INSERT ... SELECT copies a number in the type its document holds, where
// the target column has the source's type: an Int64 that fits 32 bits, a
// whole double and a numeric text in a column sampled as INTEGER are not
// made Int32 by the copy.
TEST_F(LiveWriteValues, CopiesKeepTheStoredNumberType) {
    for (const char* json : {R"({"_id": 30, "n": {"$numberLong": "5"}, "s": "h"})",
                             R"({"_id": 31, "n": 2.0, "s": "i"})", R"({"_id": 32, "n": 7.5, "s": "j"})",
                             R"({"_id": 33, "n": "7", "s": "k"})", R"({"_id": 34, "n": 9, "s": "l"})"})
        documents->insert_json(database, "counts", json);
    SQLLEN count = -1;
    ASSERT_EQ(run("INSERT INTO counts (_id, n, s) SELECT _id + 100, n, s FROM counts WHERE _id >= 30", &count),
              SQL_SUCCESS)
        << diags();
    EXPECT_EQ(count, 5);
    const struct {
        int id;
        const char* stored;
    } cases[] = {
        {130, R"({ "n" : { "$numberLong" : "5" }, "s" : "h" })"},
        {131, R"({ "n" : { "$numberDouble" : "2.0" }, "s" : "i" })"},
        {132, R"({ "n" : { "$numberDouble" : "7.5" }, "s" : "j" })"},
        {133, R"({ "n" : "7", "s" : "k" })"},
        {134, R"({ "n" : { "$numberInt" : "9" }, "s" : "l" })"},
    };
    for (const auto& c : cases) EXPECT_EQ(stored("counts", c.id), c.stored) << "_id " << c.id;
}

// A number assigned to a field keeps the field's numeric type: the column
// was sampled as INTEGER, the document holds an Int64. SET ... = NULL
// removes the field, also one that holds a null. INTEGER arithmetic past
// 32 bits gives an Int64.
TEST_F(LiveWriteValues, AssignedIntegerKeepsTheFieldTypeAndNullRemoves) {
    SQLLEN count = -1;
    ASSERT_EQ(run("UPDATE counts SET n = 25 WHERE _id = 6", &count), SQL_SUCCESS) << diags();
    ASSERT_EQ(run("UPDATE counts SET n = NULL WHERE _id = 5", &count), SQL_SUCCESS) << diags();
    // A sum past 32 bits widens, as the server's own arithmetic does.
    ASSERT_EQ(run("INSERT INTO counts (_id, n, s) VALUES (20, 2147483647, 'm')", &count), SQL_SUCCESS) << diags();
    ASSERT_EQ(run("UPDATE counts SET n = n + 3 WHERE _id = 20", &count), SQL_SUCCESS) << diags();
    EXPECT_EQ(stored("counts", 20), R"({ "n" : { "$numberLong" : "2147483650" }, "s" : "m" })");
    EXPECT_EQ(stored("counts", 6), R"({ "n" : { "$numberLong" : "25" }, "s" : "f" })");
    EXPECT_EQ(stored("counts", 5), R"({ "s" : "e" })");
}

// SQLSetPos writes through the same path: an array element updated from
// the buffers stays an element, and a row added from the buffers builds
// its array.
TEST_F(LiveWriteValues, SetPosWritesKeepTheTypes) {
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, as_value(SQL_CURSOR_KEYSET_DRIVEN), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
    ASSERT_EQ(run("SELECT _id, arr_0, arr_1, tag FROM arrays WHERE _id = 1 FOR UPDATE OF arr_0, arr_1, tag"),
              SQL_SUCCESS)
        << diags();
    SQLINTEGER id = 0, first = 0, second = 0;
    char tag[32] = "";
    SQLLEN id_ind = 0, first_ind = 0, second_ind = 0, tag_ind = 0;
    SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_ind);
    SQLBindCol(stmt, 2, SQL_C_SLONG, &first, 0, &first_ind);
    SQLBindCol(stmt, 3, SQL_C_SLONG, &second, 0, &second_ind);
    SQLBindCol(stmt, 4, SQL_C_CHAR, tag, sizeof tag, &tag_ind);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags();
    first = 70;
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags();
    EXPECT_EQ(stored("arrays", 1), R"({ "arr" : [ { "$numberInt" : "70" }, { "$numberInt" : "2" } ], "tag" : "a" })");

    id = 30;
    first = 31;
    second = 32;
    std::memcpy(tag, "added", 6);
    tag_ind = SQL_NTS;
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags();
    EXPECT_EQ(stored("arrays", 30), R"({ "arr" : [ { "$numberInt" : "31" }, { "$numberInt" : "32" } ], "tag" : "added" })");
}

} // namespace
