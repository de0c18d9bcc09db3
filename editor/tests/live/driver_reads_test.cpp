// What the editor writes is what the driver reads: a schema made and
// edited through the editor's store (a renamed column, a hidden one, a
// virtual table), then read by the driver through the driver manager.
#include "editor_fixture.h"
#include "odbc_fixture.h"

#include <cstdlib>

namespace {

using editor_testing::EditorDatabases;
using tv::testing::OdbcConfig;
using tv::testing::OdbcConnection;
using tv::testing::ResultRows;

class EditorSchemaForTheDriver : public EditorDatabases {
protected:
    // A schema made by the editor and edited as a user would: "name"
    // renamed, "zip" hidden, the array "tags" a virtual table. The data
    // source editor_schema reaches it through the driver.
    void prepare() {
        insert(data_db, "people", R"({"_id": 1, "name": "Ann", "zip": "0150", "tags": ["a", "b"]})");
        insert(data_db, "people", R"({"_id": 2, "name": "Bob", "zip": "5003", "tags": ["c"]})");
        connect();
        int code = 0;
        ASSERT_TRUE(SchemaStore::createSchema(info, &code)) << code;
        info.current_catalog = data_db;
        info.current_schema = "dbo";
        info.current_table = "people";
        std::vector<db_column_t> columns = SchemaStore::loadColumns(info, data_db, "dbo", "people", nullptr);
        for (db_column_t& c : columns) {
            if (c.sql_name == "name") c.sql_name = "full_name";
            if (c.sql_name == "zip") c.visible = false;
            if (c.sql_name == "tags") c.is_virtual = true;
            if (c.visible) visible.push_back(c.sql_name);
        }
        SchemaStore::saveColumns(info, columns);
        ASSERT_TRUE(info.messages.empty());
        config.add_dsn("editor_schema", {"Server = " + server.address(), "Database = " + data_db,
                                         "MD_Server = " + server.address(), "MD_Database = " + schema_db});
    }

    OdbcConfig config;
    std::vector<std::string> visible;
};

#ifndef EDITOR_REAL_CLIENT
std::vector<std::string> column_names(SQLHDBC dbc, const std::string& table) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    std::vector<std::string> names;
    const SQLRETURN rc = SQLColumns(stmt, nullptr, 0, nullptr, 0, tv::testing::sql_text(table), SQL_NTS, nullptr, 0);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << tv::testing::describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        char name[256] = "";
        SQLLEN n = 0;
        SQLGetData(stmt, 4, SQL_C_CHAR, name, sizeof name, &n);
        names.push_back(name);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return names;
}

TEST_F(EditorSchemaForTheDriver, ReadsWhatTheEditorWrote) {
    prepare();
    OdbcConnection odbc;
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.connect("editor_schema"))) << tv::testing::describe(odbc.diags());

    // The columns in the editor's order, the hidden one left out.
    EXPECT_EQ(column_names(odbc.dbc, "people"), visible);
    EXPECT_EQ(column_names(odbc.dbc, "people_tags"),
              (std::vector<std::string>{"_id", "tags$index", "tags$value"}));
    EXPECT_EQ(tv::testing::query_rows(odbc.dbc, "SELECT _id, full_name FROM people"),
              (ResultRows{"1.000000|Ann", "2.000000|Bob"}));
    EXPECT_EQ(tv::testing::query_rows(odbc.dbc, "SELECT _id, \"tags$index\", \"tags$value\" FROM people_tags"),
              (ResultRows{"1.000000|0.000000|a", "1.000000|1.000000|b", "2.000000|0.000000|c"}));
    const ResultRows hidden = tv::testing::query_rows(odbc.dbc, "SELECT zip FROM people");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden.begin()->rfind("error:", 0), 0u) << "a hidden column is no column";
}
#else
// What isql prints for one statement in batch mode, cells separated by "|":
// its rows only. What it or a library it loads writes to stderr is no row,
// and goes to the test's own output for the reader of a failure.
std::string isql(const std::string& statement, const std::string& dsn) {
    const std::string command = "echo '" + statement + "' | isql -b -d'|' " + dsn;
    FILE* out = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    for (size_t n; out && (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    if (out) {
        EXPECT_EQ(pclose(out), 0) << text;
    }
    return text;
}

// A real client over the same data source: isql's column list and a query
// of the virtual table. Its own program, left out of the sanitizer runs:
// isql is no sanitized program.
TEST_F(EditorSchemaForTheDriver, IsqlReadsWhatTheEditorWrote) {
    // The suite's environment keeps libmongoc's shared-memory counters off,
    // which a leftover segment of an earlier process would warn of.
    ASSERT_NE(std::getenv("MONGOC_DISABLE_SHM"), nullptr);
    prepare();
    const std::string columns_listed = isql("help people", "editor_schema");
    for (const std::string& name : visible) {
        EXPECT_NE(columns_listed.find("|" + name + "|"), std::string::npos) << name << " in " << columns_listed;
    }
    EXPECT_EQ(columns_listed.find("|zip|"), std::string::npos) << columns_listed;
    EXPECT_EQ(isql("SELECT \"tags$value\" FROM people_tags WHERE _id = 1", "editor_schema"), "a\nb\n");
}
#endif

} // namespace
