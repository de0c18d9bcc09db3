// Text columns typed by the sample are described wider than the sample's
// longest value: an application that sizes its buffers and parameters by the
// description (SQLDescribeCol, SQLColAttribute, SQLColumns) reads and writes
// a later document's longer text whole, through every cursor type.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <string>
#include <vector>

#include "live_fixture.h"

namespace {

using tv::testing::describe;
using tv::testing::sql_text;

// The first 150 documents (more than the sample reads) hold "ab" in t and 100 bytes in u; the later
// ones a 40-character t, texts ten times the sampled lengths, a NULL and a
// missing field.
constexpr int sampled_documents = 150;
const std::string forty = "The forty characters of a later document";
const std::string twenty(20, 't');
const std::string thousand = [] {
    std::string s;
    for (int i = 0; s.size() < 1000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

struct Doc {
    int id;
    const char* t; // nullptr: NULL
    std::string u; // empty: missing
};

std::vector<Doc> fixture_docs() {
    std::vector<Doc> docs;
    for (int n = 1; n <= sampled_documents; ++n) docs.push_back({n, "ab", std::string(100, static_cast<char>('A' + n % 26))});
    docs.push_back({151, forty.c_str(), thousand});
    docs.push_back({152, twenty.c_str(), ""});
    docs.push_back({153, nullptr, std::string(999, 'z')});
    return docs;
}

std::string json_of(const Doc& d) {
    std::string json = "{\"_id\": " + std::to_string(d.id) + ", \"t\": ";
    json += d.t ? "\"" + std::string(d.t) + "\"" : "null";
    if (!d.u.empty()) json += ", \"u\": \"" + d.u + "\"";
    return json + "}";
}

class TextWidths : public tv::testing::LiveFixture {
protected:
    TextWidths() : LiveFixture("tvmg_widths") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        std::vector<std::string> json;
        for (const Doc& d : fixture_docs()) json.push_back(json_of(d));
        ASSERT_NO_FATAL_FAILURE(documents->insert_json_in_order(database, "notes", json, sampled_documents));
        connect_plain({}, true); // the default data source: a sample of 100
    }

    // COLUMN_SIZE of a column as SQLColumns gives it.
    SQLLEN catalog_size(const char* column) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &s), SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLColumns(s, nullptr, 0, nullptr, 0, sql_text("notes"), SQL_NTS,
                                             sql_text(column), SQL_NTS)));
        SQLINTEGER size = -1;
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 7, SQL_C_SLONG, &size, 0, &indicator)));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return size;
    }

    // The u field of the document with _id id as stored, read past the driver.
    std::string stored_u(int id) {
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "notes");
        bson_t* filter = BCON_NEW("_id", BCON_INT32(id));
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, nullptr, nullptr);
        const bson_t* found = nullptr;
        std::string text = "(none)";
        bson_iter_t it;
        if (mongoc_cursor_next(cursor, &found) && bson_iter_init_find(&it, found, "u") && BSON_ITER_HOLDS_UTF8(&it))
            text = bson_iter_utf8(&it, nullptr);
        mongoc_cursor_destroy(cursor);
        bson_destroy(filter);
        mongoc_collection_destroy(c);
        return text;
    }
};

TEST_F(TextWidths, DescriptionsAreWiderThanTheSample) {
    if (!ready()) return;
    ASSERT_EQ(SQLPrepare(stmt, sql_text("SELECT t, u FROM notes"), SQL_NTS), SQL_SUCCESS);
    const struct {
        SQLUSMALLINT column;
        const char* name;
        SQLULEN size;
    } cases[] = {{1, "t", 255}, {2, "u", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SQLCHAR name[64];
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, c.column, name, sizeof name, &name_length, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(type, SQL_VARCHAR);
        EXPECT_EQ(size, c.size);
        SQLLEN length = 0, octets = 0;
        ASSERT_EQ(SQLColAttribute(stmt, c.column, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length), SQL_SUCCESS);
        ASSERT_EQ(SQLColAttribute(stmt, c.column, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
        EXPECT_EQ(length, static_cast<SQLLEN>(c.size));
        EXPECT_EQ(octets, static_cast<SQLLEN>(c.size));
        EXPECT_EQ(catalog_size(c.name), static_cast<SQLLEN>(c.size));
    }
}

// Every row read bound by the described size, through each cursor type and a
// sort: whole, and no row warns of a cut.
TEST_F(TextWidths, BoundByTheDescriptionLaterTextsReadWhole) {
    if (!ready()) return;
    const std::vector<Doc> docs = fixture_docs();
    const struct {
        const char* label;
        SQLULEN cursor;
        const char* sql;
    } reads[] = {
        {"forward", SQL_CURSOR_FORWARD_ONLY, "SELECT _id, t, u FROM notes"},
        {"static", SQL_CURSOR_STATIC, "SELECT _id, t, u FROM notes"},
        {"keyset", SQL_CURSOR_KEYSET_DRIVEN, "SELECT _id, t, u FROM notes"},
        {"sorted", SQL_CURSOR_STATIC, "SELECT _id, t, u FROM notes ORDER BY u DESC, _id"},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.label);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(r.cursor), 0)));
        ASSERT_EQ(SQLExecDirect(stmt, sql_text(r.sql), SQL_NTS), SQL_SUCCESS) << tv::testing::sqlstates(stmt);
        SQLULEN t_size = 0, u_size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, 2, nullptr, 0, nullptr, nullptr, &t_size, nullptr, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLDescribeCol(stmt, 3, nullptr, 0, nullptr, nullptr, &u_size, nullptr, nullptr), SQL_SUCCESS);
        SQLINTEGER id = 0;
        std::vector<char> t(t_size + 1), u(u_size + 1);
        SQLLEN id_ind = 0, t_ind = 0, u_ind = 0;
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_ind), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, t.data(), static_cast<SQLLEN>(t.size()), &t_ind), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, u.data(), static_cast<SQLLEN>(u.size()), &u_ind), SQL_SUCCESS);
        size_t rows = 0;
        SQLRETURN rc;
        while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
            ASSERT_EQ(rc, SQL_SUCCESS) << "row " << id << ": " << tv::testing::sqlstates(stmt);
            ASSERT_GE(id, 1);
            ASSERT_LE(id, static_cast<SQLINTEGER>(docs.size()));
            const Doc& d = docs[static_cast<size_t>(id - 1)];
            EXPECT_EQ(t_ind == SQL_NULL_DATA ? std::string("NULL") : std::string(t.data()), d.t ? d.t : "NULL")
                << "row " << id;
            EXPECT_EQ(u_ind == SQL_NULL_DATA ? std::string() : std::string(u.data()), d.u) << "row " << id;
            ++rows;
        }
        EXPECT_EQ(rows, docs.size());
    }
}

// Parameters sized by the description (INSERT and UPDATE) carry
// a text ten times the sampled length, and the documents hold it whole.
TEST_F(TextWidths, WritesSizedByTheDescriptionStoreWhole) {
    if (!ready()) return;
    const SQLLEN column_size = catalog_size("u");
    ASSERT_EQ(column_size, 1000);
    SQLINTEGER id = 200;
    std::string inserted = thousand;
    SQLLEN id_ind = 0, text_ind = SQL_NTS;
    ASSERT_EQ(SQLPrepare(stmt, sql_text("INSERT INTO notes (_id, u) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, static_cast<SQLULEN>(column_size), 0,
                               inserted.data(), column_size + 1, &text_ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << tv::testing::sqlstates(stmt);
    EXPECT_EQ(stored_u(200), inserted);

    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLPrepare(stmt, sql_text("UPDATE notes SET u = ? WHERE _id = ?"), SQL_NTS), SQL_SUCCESS);
    // SQLDescribeParam gives a text parameter's type with the size not
    // known (0): the client sizes it by the column, as SQLColumns has it.
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_VARCHAR);
    size = size ? size : static_cast<SQLULEN>(column_size);
    std::string updated(size, 'q');
    updated.replace(0, 7, "updated");
    id = 5;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, type, size, 0, updated.data(),
                               static_cast<SQLLEN>(size) + 1, &text_ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << tv::testing::sqlstates(stmt);
    EXPECT_EQ(stored_u(5), updated);
    EXPECT_EQ(stored_u(6), std::string(100, static_cast<char>('A' + 6 % 26)));
}

} // namespace
