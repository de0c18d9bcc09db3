// The engine against the live test server without a driver manager: a
// connection whose data-access layer is opened on the plain server with the
// back-end log on, a statement for diagnostics, and a libmongoc client of
// the test's own that writes the documents (and, where a test wants one, a
// schema database describing them). Each case gets a database of its own;
// the tear-down drops it and the schema database and removes the log.
#pragma once

#include "dal.h"
#include "mg_kdx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents.h"
#include "test_server.h"

namespace tv::testing {

class LiveEngine : public ::testing::Test {
protected:
    // prefix names the case's database.
    explicit LiveEngine(const char* prefix) : prefix(prefix) {}

    void SetUp() override {
        TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
        server = plain.address();
        database = unique_name(prefix);
        log_path = std::filesystem::temp_directory_path() / (database + ".log");
        client = mongoc_client_new(plain.uri.c_str());
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        if (dbc) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            if (dal) DALClose(dal);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        }
        if (client) {
            for (const std::string& name : {database, schema_database}) {
                if (name.empty()) continue;
                mongoc_database_t* db = mongoc_client_get_database(client, name.c_str());
                mongoc_database_drop_with_opts(db, nullptr, nullptr);
                mongoc_database_destroy(db);
            }
            mongoc_client_destroy(client);
        }
        std::filesystem::remove(log_path);
    }

    void insert(const std::string& into_database, const char* collection, const std::string& text) {
        insert_json(client, into_database, collection, text);
    }
    // Documents in one ordered insert, the first sampled of them checked to
    // be the first the server returns (see insert_in_order).
    void insert_in_order(const std::string& into_database, const char* collection,
                         const std::vector<std::string>& texts, size_t sampled) {
        insert_json_in_order(client, into_database, collection, texts, sampled);
    }

    // A table of the schema database over a collection of the case's
    // database, and one of its columns.
    void schema_table(const char* name, const char* collection, bool virtual_array) {
        insert(schema_database, "tables",
               "{" + schema_key() + R"("sql_table": ")" + name + R"(", "mongo_name": ")" + collection +
                   R"(", "mongo_database": ")" + database + R"(", "type": "TABLE", "virtual_array": )" +
                   (virtual_array ? "true" : "false") + "}");
    }
    void schema_column(const char* table, int index, const char* name, const char* path, int sql_type,
                       int mongo_type, int length) {
        insert(schema_database, "columns",
               "{" + schema_key() + R"("sql_table": ")" + table + R"(", "index": )" + std::to_string(index) +
                   R"(, "sql_name": ")" + name + R"(", "mongo_name": ")" + path + R"(", "sql_type": )" +
                   std::to_string(sql_type) + R"(, "mongo_type": )" + std::to_string(mongo_type) +
                   R"(, "length": )" + std::to_string(length) + R"(, "visible": true})");
    }
    // The catalog and schema members that start every schema document.
    std::string schema_key() const { return R"("sql_catalog": ")" + database + R"(", "sql_schema": "dbo", )"; }

    // Opens the data-access layer with these keywords besides the server,
    // the database and the log.
    void open(const std::string& keywords = "") {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        Connection* connection = static_cast<Connection*>(dbc);
        statement = static_cast<Statement*>(stmt);
        con_str* attributes = static_cast<con_str*>(tv_mem_alloc(connection->memory, sizeof(con_str)));
        init_con_str(attributes);
        const std::string text = "SERVER=" + server + ";DATABASE=" + database + ";LOGGING=yes;LOGFILE=" +
                                 log_path.string() + (keywords.empty() ? "" : ";" + keywords);
        ASSERT_EQ(parse_connection_string(attributes, connection->memory, text.c_str(), SQL_NTS, 0), 0);
        connection->attributes = attributes;
        ASSERT_EQ(DALOpen(connection->dal, attributes, nullptr), KDX_SUCCESS) << diagnostics();
        dal = connection->dal;
    }

    // The messages posted on the connection and the statement.
    std::string diagnostics() {
        std::string out;
        for (ErrorHeader* h : {static_cast<Connection*>(dbc)->diag, statement ? statement->diag : nullptr})
            for (ErrorRecord* r = h ? h->first : nullptr; r; r = r->next) out += std::string(r->message) + "\n";
        return out;
    }

    // Every DETAIL line of the back-end log with this tag, in order.
    std::vector<std::string> logged(const std::string& tag) {
        std::ifstream in(log_path);
        std::vector<std::string> out;
        const std::string marker = "DETAIL:\t " + tag + ": ";
        for (std::string line; std::getline(in, line);)
            if (auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + marker.size()));
        return out;
    }

    // Whether the server's $type takes the numbers of the types some servers
    // can neither store nor name (Decimal128 19, the deprecated 12 to 15, the
    // key bounds -1 and 127), asked here on the test's own client: a filter's
    // guards list them only for a server that takes them. The collection
    // must hold a document whose _id is of none of those types, since a
    // server may judge a filter only against the documents it reads.
    bool names_every_type(const char* collection) {
        // Built rather than parsed: extended JSON takes "$type" for a part
        // of binary data.
        bson_t* filter = BCON_NEW("_id", "{", "$not", "{", "$type", "[", BCON_INT32(12), BCON_INT32(13),
                                  BCON_INT32(14), BCON_INT32(15), BCON_INT32(19), BCON_INT32(-1), BCON_INT32(127),
                                  "]", "}", "}");
        bson_error_t error;
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), collection);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, nullptr, nullptr);
        const bson_t* document = nullptr;
        const bool found = mongoc_cursor_next(cursor, &document);
        const bool failed = mongoc_cursor_error(cursor, &error);
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(c);
        bson_destroy(filter);
        if (failed) {
            // BadValue or NotImplemented: the numbers refused.
            EXPECT_TRUE(error.code == 2 || error.code == 238) << error.code << " " << error.message;
            return false;
        }
        EXPECT_TRUE(found) << "no document in " << collection << " to judge the type numbers on";
        return true;
    }

    // The table's description and its columns, looked up as validation does.
    void describe(const char* table) {
        info = KDXTableInfo{};
        ASSERT_EQ(DALGetTableInfo(statement, dal, nullptr, {.table = table}, &info), KDX_SUCCESS)
            << diagnostics();
        columns.assign(static_cast<size_t>(info.column_count), KDXColumnInfo{});
        ASSERT_EQ(DALGetColumnInfo(statement, dal, {.table = table}, info.column_count,
                                   columns.data(), &info),
                  KDX_SUCCESS)
            << diagnostics();
    }

    int32_t number_of(const std::string& name) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (name == columns[i].name) return static_cast<int32_t>(i) + 1;
        ADD_FAILURE() << "no column " << name;
        return 1;
    }

    std::string text_of(DALIterator* it, int32_t column) {
        char buffer[512];
        int64_t length = 0;
        EXPECT_LE(DALGetData(it, column, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS_WITH_INFO);
        return length == SQL_NULL_DATA ? "NULL" : std::string(buffer, static_cast<size_t>(length));
    }

    const char* prefix;
    KDXTableInfo info{};
    std::vector<KDXColumnInfo> columns;
    std::string server, database, schema_database;
    std::filesystem::path log_path;
    mongoc_client_t* client = nullptr;
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    Statement* statement = nullptr;
    DALHandle* dal = nullptr;
};

} // namespace tv::testing
