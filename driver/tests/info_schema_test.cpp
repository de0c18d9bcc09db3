// The INFORMATION_SCHEMA back-end without a server: which names it knows,
// the columns it describes, the tables without rows and the server
// information rows.
#include "info_schema.h"
#include "getinfo.h"
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the INFORMATION_SCHEMA back-end directly through the function table d, with a real
// statement and connection but no server. SetUp builds the chain of statement, function table,
// back-end handle and iterator, and TearDown undoes it from the iterator back. Lookups of tables
// and columns need just the statement and the handle. Rows come from the iterator: start() begins
// a query, KDXFetch steps through it and text() reads a column of the current row.
class InfoSchema : public ::testing::Test, protected TestHandles {
protected:
    void SetUp() override {
        // A failed ASSERT inside open_handles returns from that function alone; this wrapper makes
        // SetUp stop too, so nothing below runs on a null stmt.
        ASSERT_NO_FATAL_FAILURE(open_handles(&stmt));
        // Must come before the first call through d, because the back-end's entry points are
        // reached through this table.
        infoschema_kdx_init(&d);
        ASSERT_EQ(d.KDXAllocHandle(static_cast<Connection*>(dbc), &d.handle, DALServiceCallback, DALPostDiagnostic, "dsn"), KDX_SUCCESS);
        it = d.KDXOpenIterator(stmt, d.handle);
        ASSERT_NE(it, nullptr);
    }
    // Runs even when SetUp stopped half-way, hence the null checks. The iterator was opened on
    // both the statement and the back-end handle, so it goes first, and the connection goes last.
    void TearDown() override {
        if (it) d.KDXCloseIterator(it);
        if (d.handle) d.KDXFreeHandle(d.handle);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        close_handles();
    }

    // Column numbers start at 1. A null value is told by the length, not by the buffer, and comes
    // back as the word NULL.
    std::string text(int32_t column) {
        char buffer[256] = "";
        int64_t length = 0;
        EXPECT_EQ(d.KDXGetData(it, column, SQL_C_CHAR, buffer, sizeof buffer, &length), KDX_SUCCESS);
        return length == SQL_NULL_DATA ? "NULL" : buffer;
    }

    // Names the table by schema and table alone and leaves the rest of the info zeroed. The result
    // is returned unchecked because one test expects a refusal.
    int32_t start(const char* schema, const char* table) {
        KDXTableInfo info{};
        std::snprintf(info.schema, sizeof info.schema, "%s", schema);
        std::snprintf(info.table, sizeof info.table, "%s", table);
        return d.KDXStartQuery(it, &info, nullptr, nullptr, 0, nullptr);
    }

    SQLHANDLE stmt = nullptr;
    KDXDriver d{};
    KDXBackendIterator* it = nullptr;
};

TEST_F(InfoSchema, TheFifteenTablesAndTheirColumnCounts) {
    // The first fifteen rows are the tables; the rest vary spelling and quoting. Each name part
    // has its own quoted flag: quoted info_schema fails although the table name beside it is
    // unquoted and right.
    const struct {
        const char* schema;
        int32_t schema_quoted;
        const char* table;
        int32_t table_quoted;
        int32_t columns; // 0: not found
    } cases[] = {
        {"INFO_SCHEMA", 0, "CHARACTER_SETS", 0, 9},  {"INFO_SCHEMA", 0, "COLLATIONS", 0, 8},
        {"INFO_SCHEMA", 0, "COLUMN_PRIVILEGES", 0, 9}, {"INFO_SCHEMA", 0, "COLUMNS", 0, 23},
        {"INFO_SCHEMA", 0, "SYSTEM_COLUMNS", 0, 23}, {"INFO_SCHEMA", 0, "INDEXES", 0, 9},
        {"INFO_SCHEMA", 0, "SCHEMATA", 0, 7},        {"INFO_SCHEMA", 0, "SERVER_INFO", 0, 2},
        {"INFO_SCHEMA", 0, "SQL_LANGUAGES", 0, 7},   {"INFO_SCHEMA", 0, "TABLE_PRIVILEGES", 0, 8},
        {"INFO_SCHEMA", 0, "TABLES", 0, 5},          {"INFO_SCHEMA", 0, "SYSTEM_TABLES", 0, 5},
        {"INFO_SCHEMA", 0, "TRANSLATIONS", 0, 9},    {"INFO_SCHEMA", 0, "USAGE_PRIVILEGES", 0, 9},
        {"INFO_SCHEMA", 0, "VIEWS", 0, 7},
        // The standard's name of the schema, and unquoted names in any case.
        {"INFORMATION_SCHEMA", 0, "TABLES", 0, 5},   {"information_schema", 0, "tables", 0, 5},
        // Quoted names are compared exactly.
        {"INFO_SCHEMA", 1, "tables", 1, 0},          {"info_schema", 1, "TABLES", 0, 0},
        {"INFO_SCHEMA", 1, "TABLES", 1, 5},
        {"dbo", 0, "TABLES", 0, 0},                  {"INFO_SCHEMA", 0, "NOTHING", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.schema) + "." + c.table);
        KDXTableInfo info{};
        const KDXQualifiedName name{"", false, c.schema, c.schema_quoted != 0, c.table, c.table_quoted != 0};
        const int32_t result = d.KDXGetTableInfo(stmt, d.handle, name, &info);
        // A count of 0 expects the distinct code KDX_TABLE_NOT_FOUND, so a general error would
        // fail the test.
        EXPECT_EQ(result, c.columns ? KDX_SUCCESS : KDX_TABLE_NOT_FOUND);
        if (c.columns) {
            EXPECT_EQ(info.column_count, c.columns);
            EXPECT_EQ(info.key_count, 0);
        }
    }
}

TEST_F(InfoSchema, ColumnEntriesCarryTheirTypesAndNullability) {
    std::vector<KDXColumnInfo> columns(5);
    ASSERT_EQ(d.KDXGetColumnInfo(stmt, d.handle, {"", false, "INFO_SCHEMA", false, "SYSTEM_TABLES", false}, 5,
                                 columns.data(), nullptr),
              KDX_SUCCESS);
    const char* names[] = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
    const int32_t lengths[] = {254, 254, 254, 254, 254};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(columns[i].name, names[i]);
        // The entries carry the name TABLES although SYSTEM_TABLES was asked for.
        EXPECT_STREQ(columns[i].table, "TABLES");
        EXPECT_EQ(columns[i].type.sql_type, SQL_VARCHAR);
        EXPECT_EQ(columns[i].type.octet_length, lengths[i]);
        // Index 4 is REMARKS, the one column of the five that may be null.
        EXPECT_EQ(columns[i].type.nullable, i == 4 ? SQL_NULLABLE : SQL_NO_NULLS);
    }
    // Nine entries, the column count the first test expects for INDEXES; the indexes below count
    // from 0, so 5 is the sixth column.
    std::vector<KDXColumnInfo> index_columns(9);
    ASSERT_EQ(d.KDXGetColumnInfo(stmt, d.handle, {"", false, "INFO_SCHEMA", false, "INDEXES", false}, 9,
                                 index_columns.data(), nullptr),
              KDX_SUCCESS);
    EXPECT_EQ(index_columns[5].type.sql_type, SQL_INTEGER);
    EXPECT_EQ(index_columns[7].type.sql_type, SQL_CHAR);
    EXPECT_EQ(index_columns[7].type.octet_length, 1);
}

TEST_F(InfoSchema, TablesWithoutRowsAndOtherSchemas) {
    // The same iterator is started again for each table without being closed in between.
    for (const char* table : {"CHARACTER_SETS", "COLLATIONS", "SYSTEM_COLUMNS", "SYSTEM_TABLES", "SCHEMATA",
                              "SQL_LANGUAGES", "TRANSLATIONS", "USAGE_PRIVILEGES"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(start("INFO_SCHEMA", table), KDX_SUCCESS);
        EXPECT_EQ(d.KDXFetch(it), KDX_NO_DATA);
    }
    // Starting a query on a foreign schema is an error, whereas looking up the same name gives
    // KDX_TABLE_NOT_FOUND.
    EXPECT_EQ(start("dbo", "TABLES"), KDX_ERROR);
    // The catalog functions find nothing here: its tables are not listed.
    CatalogArgs every{};
    every.catalog = {"%", 1};
    EXPECT_EQ(d.KDXTables(it, every), KDX_SUCCESS);
    EXPECT_EQ(d.KDXFetch(it), KDX_NO_DATA);
}

TEST_F(InfoSchema, ServerInformation) {
    // SQLGetInfo answers on a connected connection only.
    Connection* connection = static_cast<Connection*>(dbc);
    // Kept so that TearDown closes the connection in the state in which it was opened.
    const int32_t state = connection->state;
    connection->state = 4;
    ASSERT_EQ(start("INFORMATION_SCHEMA", "SERVER_INFO"), KDX_SUCCESS);
    std::vector<std::string> rows;
    while (d.KDXFetch(it) == KDX_SUCCESS) rows.push_back(text(1) + "=" + text(2));
    // The expected values are asked from service_get_info instead of being written out, so the
    // rows must agree with SQLGetInfo. With the answers in info_test.cpp, IDENTIFIER_LENGTH is 128
    // and USER_LENGTH is 64.
    char version[64] = "";
    int16_t length = 0;
    ASSERT_EQ(service_get_info(static_cast<Connection*>(dbc), SQL_DRIVER_VER, version, sizeof version, &length), 0);
    // The widths follow the information types: the two name lengths are 16-bit answers and the row
    // size is a 32-bit one.
    uint16_t identifier = 0, user = 0;
    uint32_t row_size = 0;
    service_get_info(static_cast<Connection*>(dbc), SQL_MAX_IDENTIFIER_LEN, &identifier, sizeof identifier, &length);
    service_get_info(static_cast<Connection*>(dbc), SQL_MAX_USER_NAME_LEN, &user, sizeof user, &length);
    service_get_info(static_cast<Connection*>(dbc), SQL_MAX_ROW_SIZE, &row_size, sizeof row_size, &length);
    // Comparing whole vectors checks the order and the number of rows, eleven, as well as their
    // values.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "CATALOG_NAME=YES",
                        "COLLATION_SEQ=ISO 8859-1",
                        "IDENTIFIER_LENGTH=" + std::to_string(identifier),
                        "INTERVAL_FRACTION_PRECISION=6",
                        "INTERVAL_LEADING_PRECISION=2",
                        "ROW_LENGTH=" + std::to_string(row_size),
                        "SERVER_VERSION=" + std::string(version),
                        "TIME_PRECISION=2",
                        "TIMESTAMP_PRECISION=2",
                        "TXN_ISOLATION=REPEATABLE READ",
                        "USER_LENGTH=" + std::to_string(user),
                    }));
    // A further fetch after the end must still report no data.
    EXPECT_EQ(d.KDXFetch(it), KDX_NO_DATA);
    connection->state = state;
}

} // namespace
