// The catalog functions end to end: unixODBC's driver manager, the driver
// and the live test server, once with a data source that presents the
// server as it is (collections sampled) and once with a schema database
// that describes it. Each result is checked for the columns ODBC defines
// (names, types, nullability, order) and for its rows, in ODBC's order.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "documents.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::OdbcConfig;
using tv::testing::OdbcConnection;
using tv::testing::ServerKind;
using tv::testing::sql_text;

using Rows = std::vector<std::string>; // each row's columns joined with '|'

struct Column {
    std::string name;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT nullable = 0;
    bool operator==(const Column&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Column& c) {
    return out << c.name << ":" << c.type << "(" << c.size << ")" << (c.nullable == SQL_NO_NULLS ? "!" : "");
}

// A result layout as ODBC lists it: "NAME T" with T one of V (VARCHAR 254),
// S (SMALLINT), I (INTEGER), C (CHAR 1), and a trailing "!" for a column
// that is never NULL.
std::vector<Column> layout(const std::string& text) {
    std::vector<Column> out;
    std::istringstream in(text);
    std::string name, type;
    while (in >> name >> type) {
        Column c;
        c.name = name;
        c.nullable = type.back() == '!' ? SQL_NO_NULLS : SQL_NULLABLE;
        switch (type[0]) {
        case 'V': c.type = SQL_VARCHAR, c.size = 254; break;
        case 'S': c.type = SQL_SMALLINT, c.size = 5; break;
        case 'I': c.type = SQL_INTEGER, c.size = 10; break;
        case 'C': c.type = SQL_CHAR, c.size = 1; break;
        }
        out.push_back(c);
    }
    return out;
}

const std::string tables_layout = "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! TABLE_TYPE V! REMARKS V";
const std::string columns_layout =
    "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! COLUMN_NAME V! DATA_TYPE S! TYPE_NAME V! COLUMN_SIZE I "
    "BUFFER_LENGTH I DECIMAL_DIGITS S NUM_PREC_RADIX S NULLABLE S! REMARKS V COLUMN_DEF V SQL_DATA_TYPE S! "
    "SQL_DATETIME_SUB S CHAR_OCTET_LENGTH I ORDINAL_POSITION I! IS_NULLABLE V";
const std::string statistics_layout =
    "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! NON_UNIQUE S INDEX_QUALIFIER V INDEX_NAME V TYPE S! "
    "ORDINAL_POSITION S COLUMN_NAME V ASC_OR_DESC C CARDINALITY I PAGES I FILTER_CONDITION V";
const std::string primary_keys_layout =
    "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! COLUMN_NAME V! KEY_SEQ S! PK_NAME V!";
const std::string special_columns_layout =
    "SCOPE S COLUMN_NAME V! DATA_TYPE S! TYPE_NAME V! COLUMN_SIZE I BUFFER_LENGTH I DECIMAL_DIGITS S "
    "PSEUDO_COLUMN S";
const std::string type_info_layout =
    "TYPE_NAME V! DATA_TYPE S! COLUMN_SIZE I LITERAL_PREFIX V LITERAL_SUFFIX V CREATE_PARAMS V NULLABLE S! "
    "CASE_SENSITIVE S! SEARCHABLE S! UNSIGNED_ATTRIBUTE S FIXED_PREC_SCALE S! AUTO_UNIQUE_VALUE S "
    "LOCAL_TYPE_NAME V MINIMUM_SCALE S MAXIMUM_SCALE S SQL_DATA_TYPE S! SQL_DATETIME_SUB S NUM_PREC_RADIX I "
    "INTERVAL_PRECISION S";
const std::string foreign_keys_layout =
    "PKTABLE_CAT V PKTABLE_SCHEM V PKTABLE_NAME V! PKCOLUMN_NAME V! FKTABLE_CAT V FKTABLE_SCHEM V "
    "FKTABLE_NAME V! FKCOLUMN_NAME V! KEY_SEQ S! UPDATE_RULE S DELETE_RULE S FK_NAME V PK_NAME V DEFERRABILITY S";
const std::string procedures_layout =
    "PROCEDURE_CAT V PROCEDURE_SCHEMA V PROCEDURE_NAME V! NUM_INPUT_PARAMS I! NUM_OUTPUT_PARAMS I! "
    "NUM_RESULT_PARAMS I! REMARKS V PROCEDURE_TYPE S!";
const std::string procedure_columns_layout =
    "PROCEDURE_CAT V PROCEDURE_SCHEMA V PROCEDURE_NAME V! COLUMN_NAME V! COLUMN_TYPE S! DATA_TYPE S! "
    "TYPE_NAME V! COLUMN_SIZE I BUFFER_LENGTH I DECIMAL_DIGITS S NUM_PREC_RADIX S NULLABLE S! REMARKS V "
    "COLUMN_DEF V SQL_DATA_TYPE S! SQL_DATETIME_SUB S CHAR_OCTET_LENGTH I ORDINAL_POSITION I! IS_NULLABLE V";
const std::string table_privileges_layout =
    "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! GRANTOR V GRANTEE V! PRIVILEGE V! IS_GRANTABLE V";
const std::string column_privileges_layout =
    "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! COLUMN_NAME V! GRANTOR V GRANTEE V! PRIVILEGE V! IS_GRANTABLE V";

// What one call left on its statement: its return code, the columns its
// result describes and every row, read with SQLGetData.
struct Answer {
    SQLRETURN rc = SQL_ERROR;
    std::vector<Column> columns;
    Rows rows;
    std::string diagnostics;
};

Answer read_answer(SQLHSTMT stmt, SQLRETURN rc) {
    Answer a;
    a.rc = rc;
    a.diagnostics = describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    if (!SQL_SUCCEEDED(rc)) return a;
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
        SQLCHAR name[128] = "";
        Column column;
        SQLSMALLINT name_length = 0, digits = 0;
        SQLDescribeCol(stmt, c, name, sizeof name, &name_length, &column.type, &column.size, &digits,
                       &column.nullable);
        column.name = reinterpret_cast<char*>(name);
        a.columns.push_back(column);
    }
    for (;;) {
        SQLRETURN fetched;
        // An asynchronous statement fetches asynchronously too.
        while ((fetched = SQLFetch(stmt)) == SQL_STILL_EXECUTING) {}
        if (!SQL_SUCCEEDED(fetched)) break;
        std::string row;
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            char text[512] = "";
            SQLLEN indicator = 0;
            SQLRETURN g = SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &indicator);
            if (c > 1) row += "|";
            row += !SQL_SUCCEEDED(g) ? "?" : indicator == SQL_NULL_DATA ? "NULL" : text;
        }
        a.rows.push_back(row);
    }
    return a;
}

std::string shown(const Rows& rows) {
    std::string s;
    for (const std::string& r : rows) s += "  [" + r + "]\n";
    return s;
}

// The listed columns (1-based) of each row.
Rows pick(const Rows& rows, const std::vector<int>& columns) {
    Rows out;
    for (const std::string& row : rows) {
        std::vector<std::string> fields;
        std::stringstream in(row);
        for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
        std::string picked;
        for (int c : columns) {
            if (!picked.empty() || c != columns.front()) picked += "|";
            picked += c - 1 < static_cast<int>(fields.size()) ? fields[c - 1] : "";
        }
        out.push_back(picked);
    }
    return out;
}

using Call = std::function<SQLRETURN(SQLHSTMT)>;

SQLCHAR* text(const std::string& s) { return sql_text(s); }

class LiveCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_TEST_SERVER(server, ServerKind::Plain);
        plain = server;
        database = tv::testing::unique_name("cat");
        schema = database + "_md";
        load();
        config.add_dsn("plain", {"Server = " + plain.address(), "Database = " + database});
        config.add_dsn("described", {"Server = " + plain.address(), "Database = " + database,
                                     "MD_Server = " + plain.address(), "MD_Database = " + schema});
    }
    void TearDown() override {
        if (database.empty()) return;
        tv::testing::DocumentClient server(plain.uri);
        if (!server) return;
        server.drop(database);
        server.drop(schema);
    }

    void load() {
        tv::testing::DocumentClient server(plain.uri);
        if (!server) return;
        const struct {
            const char* collection;
            const char* json;
        } documents[] = {
            {"people", R"({"_id": 1, "name": "ann", "age": 31, "city": {"name": "Leeds", "zip": "LS1"}})"},
            {"people", R"({"_id": 2, "name": "bob", "age": 45.5, "born": {"$date": "1980-02-03T04:05:06.789Z"}})"},
            {"people", R"({"_id": 3, "name": null})"},
            {"pets", R"({"_id": 10, "owner": 1, "kind": "cat"})"},
            {"pets", R"({"_id": 11, "owner": 1, "kind": "a much longer kind of pet than the first"})"},
            {"a_b", R"({"_id": 1})"},
            {"axb", R"({"_id": 1})"},
        };
        for (const auto& d : documents) server.insert_json(database, d.collection, d.json);
        create_index(server, "people", R"({"name": 1})", "by_name", true);
        create_index(server, "pets", R"({"owner": 1, "kind": -1})", "owner_kind", false);

        // The schema database describes people and pets only.
        const std::string key = R"("sql_catalog": ")" + database + R"(", "sql_schema": "dbo", )";
        auto in = [&](const char* collection, const std::string& rest) {
            server.insert_json(schema, collection, "{" + key + rest + "}");
        };
        in("tables", R"("sql_table": "people", "mongo_name": "people", "mongo_database": ")" + database +
                         R"(", "type": "TABLE")");
        in("tables", R"("sql_table": "pets", "mongo_name": "pets", "mongo_database": ")" + database +
                         R"(", "type": "TABLE")");
        in("columns", R"("sql_table": "people", "index": 1, "sql_name": "_id", "mongo_name": "_id", "sql_type": 4, "mongo_type": 16, "visible": true)");
        in("columns", R"("sql_table": "people", "index": 3, "sql_name": "age", "mongo_name": "age", "sql_type": 8, "mongo_type": 1, "visible": true)");
        in("columns", R"("sql_table": "people", "index": 2, "sql_name": "name", "mongo_name": "name", "sql_type": 12, "mongo_type": 2, "length": 40, "visible": true)");
        in("columns", R"("sql_table": "people", "index": 4, "sql_name": "city_name", "mongo_name": "city.name", "sql_type": 12, "mongo_type": 2, "length": 64, "visible": true)");
        in("columns", R"("sql_table": "pets", "index": 1, "sql_name": "_id", "mongo_name": "_id", "sql_type": 4, "mongo_type": 16, "visible": true)");
        in("columns", R"("sql_table": "pets", "index": 2, "sql_name": "owner", "mongo_name": "owner", "sql_type": 4, "mongo_type": 16, "visible": true)");
        in("columns", R"("sql_table": "pets", "index": 3, "sql_name": "kind", "mongo_name": "kind", "sql_type": 12, "mongo_type": 2, "length": 80, "visible": true)");
        in("index", R"("sql_table": "people", "sql_col_name": "_id", "index": 1, "index_name": "PK_people", "primary": true, "unique": true, "native_id": false, "asc": true)");
        in("index", R"("sql_table": "pets", "sql_col_name": "_id", "index": 1, "index_name": "PK_pets", "primary": true, "unique": true, "native_id": false, "asc": true)");
        in("index", R"("sql_table": "pets", "sql_col_name": "owner", "index": 1, "index_name": "owner_kind", "primary": false, "unique": false, "native_id": false, "asc": true)");
        in("index", R"("sql_table": "pets", "sql_col_name": "kind", "index": 2, "index_name": "owner_kind", "primary": false, "unique": false, "native_id": false, "asc": false)");
    }

    void create_index(tv::testing::DocumentClient& server, const char* collection, const char* keys,
                      const char* name, bool unique) {
        bson_error_t error;
        bson_t* key = bson_new_from_json(reinterpret_cast<const uint8_t*>(keys), -1, &error);
        ASSERT_NE(key, nullptr) << error.message;
        bson_t command = BSON_INITIALIZER, indexes, entry;
        BSON_APPEND_UTF8(&command, "createIndexes", collection);
        BSON_APPEND_ARRAY_BEGIN(&command, "indexes", &indexes);
        BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &entry);
        BSON_APPEND_DOCUMENT(&entry, "key", key);
        BSON_APPEND_UTF8(&entry, "name", name);
        BSON_APPEND_BOOL(&entry, "unique", unique);
        bson_append_document_end(&indexes, &entry);
        bson_append_array_end(&command, &indexes);
        EXPECT_TRUE(mongoc_client_command_simple(server.client, database.c_str(), &command, nullptr, nullptr, &error))
            << error.message;
        bson_destroy(&command);
        bson_destroy(key);
    }

    // Connects the data source and runs one call on a fresh statement.
    void connect(const std::string& dsn) {
        ASSERT_EQ(connection.connect(dsn), SQL_SUCCESS) << describe(connection.diags());
    }
    Answer run(const Call& call) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        Answer a = read_answer(stmt, call(stmt));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return a;
    }
    // The same call with SQL_ATTR_ASYNC_ENABLE on: polled until it ends.
    Answer run_async(const Call& call) {
        // Statements take the connection's setting when they are made.
        EXPECT_EQ(SQLSetConnectAttr(connection.dbc, SQL_ATTR_ASYNC_ENABLE,
                                    reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
                  SQL_SUCCESS);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLSetConnectAttr(connection.dbc, SQL_ATTR_ASYNC_ENABLE,
                                    reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
                  SQL_SUCCESS);
        SQLRETURN rc;
        while ((rc = call(stmt)) == SQL_STILL_EXECUTING) {}
        Answer a = read_answer(stmt, rc);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return a;
    }
    Rows rows_of(const std::string& sql) {
        return run([&](SQLHSTMT s) { return SQLExecDirect(s, text(sql), SQL_NTS); }).rows;
    }

    OdbcConfig config;
    OdbcConnection connection;
    tv::testing::TestServer plain;
    std::string database, schema;
};


// Every call of the ODBC catalog, with the layout ODBC defines for it.
struct CatalogCall {
    const char* name;
    Call call;
    std::string layout;
};

std::vector<CatalogCall> every_function() {
    auto t = [](const char* s) { return sql_text(s); };
    return {
        {"SQLTables", [t](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, t("%"), SQL_NTS, nullptr, 0); },
         tables_layout},
        {"SQLColumns",
         [t](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, t("people"), SQL_NTS, t("%"), SQL_NTS); },
         columns_layout},
        {"SQLStatistics",
         [t](SQLHSTMT s) {
             return SQLStatistics(s, nullptr, 0, nullptr, 0, t("pets"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
         },
         statistics_layout},
        {"SQLPrimaryKeys",
         [t](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, t("people"), SQL_NTS); },
         primary_keys_layout},
        {"SQLSpecialColumns",
         [t](SQLHSTMT s) {
             return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, t("people"), SQL_NTS, SQL_SCOPE_SESSION,
                                      SQL_NULLABLE);
         },
         special_columns_layout},
        {"SQLGetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }, type_info_layout},
        {"SQLForeignKeys",
         [t](SQLHSTMT s) {
             return SQLForeignKeys(s, nullptr, 0, nullptr, 0, t("people"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
         },
         foreign_keys_layout},
        {"SQLProcedures", [t](SQLHSTMT s) { return SQLProcedures(s, nullptr, 0, nullptr, 0, t("%"), SQL_NTS); },
         procedures_layout},
        {"SQLProcedureColumns",
         [t](SQLHSTMT s) {
             return SQLProcedureColumns(s, nullptr, 0, nullptr, 0, t("%"), SQL_NTS, t("%"), SQL_NTS);
         },
         procedure_columns_layout},
        {"SQLTablePrivileges",
         [t](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, 0, nullptr, 0, t("people"), SQL_NTS); },
         table_privileges_layout},
        {"SQLColumnPrivileges",
         [t](SQLHSTMT s) {
             return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, t("people"), SQL_NTS, t("%"), SQL_NTS);
         },
         column_privileges_layout},
    };
}

// What is empty on MongoDB: no foreign keys, procedures or privileges.
bool always_empty(const std::string& name) {
    return name == "SQLForeignKeys" || name == "SQLProcedures" || name == "SQLProcedureColumns" ||
           name == "SQLTablePrivileges" || name == "SQLColumnPrivileges";
}

void check_layouts(const std::function<Answer(const Call&)>& run, const char* how) {
    for (const CatalogCall& c : every_function()) {
        const Answer a = run(c.call);
        EXPECT_TRUE(SQL_SUCCEEDED(a.rc)) << how << " " << c.name << ": " << a.diagnostics;
        if (!SQL_SUCCEEDED(a.rc)) continue;
        EXPECT_EQ(a.columns, layout(c.layout)) << how << " " << c.name;
        if (always_empty(c.name)) EXPECT_TRUE(a.rows.empty()) << how << " " << c.name << "\n" << shown(a.rows);
        else EXPECT_FALSE(a.rows.empty()) << how << " " << c.name;
    }
}

TEST_F(LiveCatalog, EveryResultHasTheColumnsOdbcDefines) {
    for (const char* dsn : {"plain", "described"}) {
        SCOPED_TRACE(dsn);
        OdbcConnection fresh;
        ASSERT_EQ(fresh.connect(dsn), SQL_SUCCESS) << describe(fresh.diags());
        std::swap(connection.dbc, fresh.dbc);
        std::swap(connection.env, fresh.env);
        check_layouts([this](const Call& c) { return run(c); }, "synchronous");
        check_layouts([this](const Call& c) { return run_async(c); }, "asynchronous");
        std::swap(connection.dbc, fresh.dbc);
        std::swap(connection.env, fresh.env);
    }
}

} // namespace
