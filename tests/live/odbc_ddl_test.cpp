// Table definitions and transactions end to end: unixODBC's driver manager,
// the driver and the live test server. With a schema database, each
// definition is checked where it lands (the data database's collections and
// their indexes, the schema database's documents, read with libmongoc) and
// by using the table through the driver afterwards; without one, the
// refusal. Transactions as ODBC has them for a source that writes at once.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "documents.h"
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::ResultRows;
using tv::testing::sql_text;
using Rows = std::vector<std::string>;

// What one statement left: its return code and its diagnostics.
struct Outcome {
    SQLRETURN rc = SQL_ERROR;
    std::vector<tv::testing::Diag> diags;
    std::string states() const {
        std::string out;
        for (const auto& d : diags) out += (out.empty() ? "" : ",") + d.sqlstate;
        return out;
    }
    std::string text() const { return describe(diags); }
};

class LiveDdl : public tv::testing::LiveFixture {
protected:
    LiveDdl() : LiveFixture("ddl") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        schema = database + "_md";
        config.add_dsn("described", {"Server = " + server.address(), "Database = " + database,
                                     "MD_Server = " + server.address(), "MD_Database = " + schema});
        add_plain_dsn();
    }
    void TearDown() override {
        if (documents && *documents) documents->drop(schema);
        LiveFixture::TearDown();
    }

    void connect(const std::string& dsn) {
        // A schema database that describes no table yet is named in a warning.
        const SQLRETURN rc = connection.connect(dsn);
        ASSERT_TRUE(rc == SQL_SUCCESS || (rc == SQL_SUCCESS_WITH_INFO && connection.first_state() == "01000"))
            << describe(connection.diags());
    }
    Outcome run(const std::string& sql) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        Outcome o;
        o.rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        o.diags = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return o;
    }
    void ok(const std::string& sql) {
        const Outcome o = run(sql);
        EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << sql << "\n" << o.text();
    }
    ResultRows rows(const std::string& sql) { return tv::testing::query_rows(connection.dbc, sql); }

    // The schema documents of one table, with the chosen fields.
    Rows described(const char* collection, const char* table, const std::vector<const char*>& names) {
        return documents->fields(schema, collection,
                                 R"({"sql_catalog": ")" + database + R"(", "sql_table": ")" + table + R"("})", names);
    }
    std::string pk_index(const char* table) const { return "PK_" + database + "_dbo_" + table; }

    std::string schema;
};

TEST_F(LiveDdl, CreateTableWithEachTypeKeyUniqueNotNullAndDefault) {
    connect("described");
    struct Column {
        const char* name;
        const char* type;
        const char* stored; // sql_type|length|precision|scale of its columns document
    };
    const std::vector<Column> columns = {
        {"id", "INTEGER NOT NULL", "4|-|-|-"},         {"small", "SMALLINT", "5|-|-|-"},
        {"tiny", "TINYINT", "-6|-|-|-"},               {"big", "BIGINT", "-5|-|-|-"},
        {"dbl", "DOUBLE", "8|-|-|-"},                  {"num", "NUMERIC(10,2)", "2|-|10|2"},
        {"deci", "DECIMAL(8,3)", "3|-|8|3"},            {"chr", "CHAR(3)", "1|3|-|-"},
        {"name", "VARCHAR(20) DEFAULT 'none'", "12|20|-|-"}, {"remark", "LONG VARCHAR", "-1|-|-|-"},
        {"bin", "VARBINARY(8)", "-3|8|-|-"},            {"day", "DATE", "91|-|-|-"},
        {"clock", "TIME", "92|-|-|-"},                 {"at", "TIMESTAMP", "93|-|-|-"},
    };
    std::string sql = "CREATE TABLE t (";
    Rows expected;
    for (const Column& c : columns) {
        sql += std::string(c.name) + " " + c.type + ", ";
        expected.push_back(std::string(c.name) + "|" + c.stored);
    }
    sql += "PRIMARY KEY (id), UNIQUE (name))";
    const Outcome created = run(sql);
    ASSERT_TRUE(SQL_SUCCEEDED(created.rc)) << created.text();

    // The collection with its key and UNIQUE indexes, and the documents
    // that describe the table.
    EXPECT_EQ(documents->collections(database), Rows{"t"});
    const Rows indexes = documents->indexes(database, "t");
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), pk_index("t") + " id:1 unique"), indexes.end())
        << testing::PrintToString(indexes);
    EXPECT_EQ(std::count_if(indexes.begin(), indexes.end(),
                            [](const std::string& i) { return i.find(" name:1 unique") != std::string::npos; }),
              1)
        << testing::PrintToString(indexes);
    EXPECT_EQ(described("tables", "t", {"mongo_name", "mongo_database", "type"}), Rows{"t|" + database + "|TABLE"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(described("columns", "t", {"sql_name", "sql_type", "length", "precision", "scale"}), expected);
    EXPECT_EQ(described("index", "t", {"sql_col_name", "primary", "unique"}).front(), "id|true|true");

    // The table is used like any other.
    ok("INSERT INTO t (id, name, num, day) VALUES (1, 'ann', 12.5, {d '2024-02-29'})");
    ok("INSERT INTO t (id, name, big) VALUES (2, 'bob', 9000000000)");
    EXPECT_EQ(rows("SELECT id, name, num, day, big FROM t"),
              (ResultRows{"1.000000|ann|12.500000|2024-02-29|NULL", "2.000000|bob|NULL|NULL|9000000000.000000"}));
    // The key and the UNIQUE column are kept by their indexes: the
    // server's refusal is the statement's.
    for (const char* duplicate :
         {"INSERT INTO t (id, name) VALUES (1, 'cy')", "INSERT INTO t (id, name) VALUES (3, 'ann')"}) {
        const Outcome refused = run(duplicate);
        EXPECT_EQ(refused.rc, SQL_ERROR) << duplicate;
        EXPECT_NE(refused.text().find("Insert error"), std::string::npos) << refused.text();
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), ResultRows{"2.000000"});
}

// Every type CREATE TABLE accepts must give a table that can be used: a
// type the schema store cannot describe again is refused at CREATE TABLE or
// read back. Disabled while the column descriptions of a schema table know
// no BIT, REAL, FLOAT, BINARY or LONG VARBINARY: such a table is made and
// then every statement on it fails with "error in DALGetColumnInfo".
// Every type CREATE TABLE accepts describes a column the driver can read
// back: the values inserted through the driver are stored as the column's
// BSON type says, and SELECT returns them unchanged.
TEST_F(LiveDdl, EveryTypeCreateTableAcceptsRoundTrips) {
    connect("described");
    std::string long_binary, long_hex;
    for (int i = 0; i < 200; ++i) {
        static const char digits[] = "0123456789ABCDEF";
        long_hex += {digits[i * 7 % 256 >> 4], digits[i * 7 % 16]};
    }
    for (char& c : long_binary = long_hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* type;
        SQLSMALLINT described;
        std::vector<std::string> inserted;
        Rows read;   // the values as SELECT returns them (numbers at six decimals)
        Rows stored; // the documents' field, as BSON type and value, sorted
    };
    const std::vector<Case> cases = {
        {"BIT", SQL_BIT, {"1", "0"}, {"0.000000", "1.000000"}, {"bool:false", "bool:true"}},
        {"REAL", SQL_REAL, {"1.5", "-0.25"}, {"-0.250000", "1.500000"}, {"double:-0.25", "double:1.5"}},
        {"FLOAT", SQL_FLOAT, {"2.25", "-1234.5"}, {"-1234.500000", "2.250000"}, {"double:-1234.5", "double:2.25"}},
        {"DOUBLE PRECISION", SQL_DOUBLE, {"0.5"}, {"0.500000"}, {"double:0.5"}},
        {"BINARY(4)", SQL_BINARY, {"X'00FF10A0'"}, {"00FF10A0"}, {"binary:00ff10a0"}},
        {"VARBINARY(8)", SQL_VARBINARY, {"X'AB02'"}, {"AB02"}, {"binary:ab02"}},
        {"LONG VARBINARY", SQL_LONGVARBINARY, {"X'AB02'", "X'" + long_hex + "'"}, {"AB02", long_hex},
         {"binary:" + long_binary, "binary:ab02"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string table = "t" + std::to_string(n++);
        ok("CREATE TABLE " + table + " (k INTEGER, x " + c.type + ")");
        int k = 0;
        for (const std::string& value : c.inserted)
            ok("INSERT INTO " + table + " (k, x) VALUES (" + std::to_string(k++) + ", " + value + ")");
        ok("INSERT INTO " + table + " (k) VALUES (" + std::to_string(k) + ")");

        ResultRows expected(c.read.begin(), c.read.end());
        expected.insert("NULL");
        EXPECT_EQ(rows("SELECT x FROM " + table), expected);

        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        ASSERT_EQ(SQLPrepare(stmt, sql_text("SELECT x FROM " + table), SQL_NTS), SQL_SUCCESS);
        SQLSMALLINT type = 0;
        EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
        EXPECT_EQ(type, c.described);
        char described_name[64] = "";
        SQLColAttribute(stmt, 1, SQL_DESC_TYPE_NAME, described_name, sizeof described_name, nullptr, nullptr);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);

        // The catalog describes the column as the result set does.
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(stmt, nullptr, 0, nullptr, 0, sql_text(table), SQL_NTS,
                                             sql_text("x"), SQL_NTS)));
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        SQLSMALLINT listed_type = 0;
        char listed_name[64] = "";
        SQLGetData(stmt, 5, SQL_C_SSHORT, &listed_type, 0, nullptr);
        SQLGetData(stmt, 6, SQL_C_CHAR, listed_name, sizeof listed_name, nullptr);
        EXPECT_EQ(listed_type, c.described);
        EXPECT_STREQ(listed_name, described_name);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);

        Rows stored;
        mongoc_collection_t* collection =
            mongoc_client_get_collection(documents->client, database.c_str(), table.c_str());
        bson_t filter = BSON_INITIALIZER;
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection, &filter, nullptr, nullptr);
        const bson_t* document;
        while (mongoc_cursor_next(cursor, &document)) {
            bson_iter_t i;
            if (!bson_iter_init_find(&i, document, "x")) continue;
            std::string cell;
            if (BSON_ITER_HOLDS_BOOL(&i)) {
                cell = bson_iter_bool(&i) ? "bool:true" : "bool:false";
            } else if (BSON_ITER_HOLDS_DOUBLE(&i)) {
                char text[64];
                std::snprintf(text, sizeof text, "double:%.17g", bson_iter_double(&i));
                cell = text;
            } else if (BSON_ITER_HOLDS_BINARY(&i)) {
                uint32_t size = 0;
                const uint8_t* bytes = nullptr;
                bson_iter_binary(&i, nullptr, &size, &bytes);
                cell = "binary:";
                for (uint32_t b = 0; b < size; ++b) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", bytes[b]);
                    cell += hex;
                }
            } else {
                cell = "type " + std::to_string(bson_iter_type(&i));
            }
            stored.push_back(cell);
        }
        bson_error_t error;
        EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(collection);
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, c.stored);
    }
}

// A table keyed by _id is kept unique by the collection's own _id index:
// a new collection gets no second index on _id (which a server refuses),
// and a key written twice is refused as the key's violation.
TEST_F(LiveDdl, AKeyOfIdIsTheCollectionsIdIndex) {
    connect("described");
    ok("CREATE TABLE keyed (_id INTEGER, v VARCHAR(10), PRIMARY KEY (_id))");
    EXPECT_EQ(documents->indexes(database, "keyed"), (Rows{"_id_ _id:1"}));
    EXPECT_EQ(described("index", "keyed", {"index_name", "sql_col_name", "primary", "unique"}),
              (Rows{pk_index("keyed") + "|_id|true|true"}));
    ok("INSERT INTO keyed (_id, v) VALUES (1, 'one')");
    const Outcome again = run("INSERT INTO keyed (_id, v) VALUES (1, 'again')");
    EXPECT_EQ(again.rc, SQL_ERROR);
    EXPECT_EQ(again.states().substr(0, 5), "23000") << again.text();
    EXPECT_EQ(documents->fields(database, "keyed", "{}", {"_id", "v"}), (Rows{"1|one"}));
}

TEST_F(LiveDdl, IndexesAreMadeVisibleAndDropped) {
    connect("described");
    ok("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
    ok("CREATE UNIQUE INDEX by_b ON t (b DESC, a)");
    ok("CREATE INDEX plain_b ON t (b)");
    EXPECT_EQ(documents->indexes(database, "t"),
              (Rows{pk_index("t") + " a:1 unique", "_id_ _id:1", "by_b b:-1,a:1 unique", "plain_b b:1"}));
    EXPECT_EQ(described("index", "t", {"index_name", "sql_col_name", "index", "unique", "asc"}),
              (Rows{pk_index("t") + "|a|1|true|true", "by_b|a|2|true|true", "by_b|b|1|true|false",
                    "plain_b|b|1|false|true"}));

    // SQLStatistics lists them as ODBC orders them.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLStatistics(stmt, nullptr, 0, nullptr, 0, sql_text("t"), SQL_NTS, SQL_INDEX_ALL,
                                            SQL_QUICK)));
    Rows statistics;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        std::string row = tv::testing::current_row_text(stmt, 13);
        // NON_UNIQUE, INDEX_NAME, ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC.
        std::vector<std::string> cells;
        for (size_t from = 0;;) {
            const size_t bar = row.find('|', from);
            cells.push_back(row.substr(from, bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
        if (cells[6] == "0") continue; // the table's statistics row
        statistics.push_back(cells[3] + "|" + cells[5] + "|" + cells[7] + "|" + cells[8] + "|" + cells[9]);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    const auto has = [&](const std::string& row) {
        return std::find(statistics.begin(), statistics.end(), row) != statistics.end();
    };
    EXPECT_TRUE(has("0|by_b|1|b|D")) << testing::PrintToString(statistics);
    EXPECT_TRUE(has("0|by_b|2|a|A")) << testing::PrintToString(statistics);
    EXPECT_TRUE(has("1|plain_b|1|b|A")) << testing::PrintToString(statistics);

    ok("DROP INDEX by_b ON t");
    EXPECT_EQ(documents->indexes(database, "t"), (Rows{pk_index("t") + " a:1 unique", "_id_ _id:1", "plain_b b:1"}));
    EXPECT_EQ(described("index", "t", {"index_name"}), (Rows{pk_index("t"), "plain_b"}));
}

// A UNIQUE index over documents that already break it: the server's reason
// comes back, and nothing of the index is left behind.
TEST_F(LiveDdl, AnIndexTheDocumentsBreakIsRefusedWithTheServersReason) {
    connect("described");
    ok("CREATE TABLE t (a INTEGER, b INTEGER)");
    ok("INSERT INTO t (a, b) VALUES (1, 7)");
    ok("INSERT INTO t (a, b) VALUES (2, 7)");
    const Outcome refused = run("CREATE UNIQUE INDEX one_b ON t (b)");
    EXPECT_EQ(refused.rc, SQL_ERROR);
    ASSERT_FALSE(refused.diags.empty());
    EXPECT_NE(refused.text().find("An error occurred: "), std::string::npos) << refused.text();
    EXPECT_EQ(documents->indexes(database, "t"), Rows{"_id_ _id:1"});
    EXPECT_TRUE(described("index", "t", {"index_name"}).empty());
    EXPECT_EQ(rows("SELECT a FROM t WHERE b = 7"), (ResultRows{"1.000000", "2.000000"}));
}

TEST_F(LiveDdl, AlterTableAddsAndDropsColumns) {
    connect("described");
    ok("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
    ok("INSERT INTO t (a, b) VALUES (1, 'x')");
    ok("ALTER TABLE t ADD c INTEGER");
    EXPECT_EQ(described("columns", "t", {"index", "sql_name"}), (Rows{"1|a", "2|b", "3|c"}));
    // The column reads NULL until documents have it.
    EXPECT_EQ(rows("SELECT a, c FROM t"), ResultRows{"1.000000|NULL"});
    ok("INSERT INTO t (a, b, c) VALUES (2, 'y', 20)");
    EXPECT_EQ(rows("SELECT a, c FROM t"), (ResultRows{"1.000000|NULL", "2.000000|20.000000"}));

    // What no back-end operation can keep is refused before anything changes.
    const Outcome unique = run("ALTER TABLE t ADD UNIQUE (b)");
    EXPECT_EQ(unique.rc, SQL_ERROR);
    EXPECT_EQ(unique.states(), "HYC00") << unique.text();
    EXPECT_EQ(documents->indexes(database, "t").size(), 2u);

    ok("ALTER TABLE t DROP COLUMN c");
    EXPECT_EQ(described("columns", "t", {"index", "sql_name"}), (Rows{"1|a", "2|b"}));
    EXPECT_EQ(documents->fields(database, "t", "{}", {"a", "b", "c"}), (Rows{"1|x|-", "2|y|-"}));
    const Outcome gone = run("SELECT c FROM t");
    EXPECT_EQ(gone.rc, SQL_ERROR);

    // The key column cannot go; the table's other column is still there.
    const Outcome key = run("ALTER TABLE t DROP COLUMN a");
    EXPECT_EQ(key.rc, SQL_ERROR) << key.text();
    EXPECT_EQ(rows("SELECT a, b FROM t"), (ResultRows{"1.000000|x", "2.000000|y"}));
}

TEST_F(LiveDdl, DropTableRemovesTheCollectionAndItsDescription) {
    connect("described");
    ok("CREATE TABLE gone (a INTEGER, PRIMARY KEY (a))");
    ok("INSERT INTO gone (a) VALUES (1)");
    ok("DROP TABLE gone");
    EXPECT_TRUE(documents->collections(database).empty());
    for (const char* collection : {"tables", "columns", "index"})
        EXPECT_TRUE(described(collection, "gone", {"sql_table"}).empty()) << collection;
    const Outcome missing = run("SELECT a FROM gone");
    EXPECT_EQ(missing.rc, SQL_ERROR);
    EXPECT_EQ(missing.states(), "42S02") << missing.text();
    // The name is free again.
    ok("CREATE TABLE gone (b VARCHAR(5))");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM gone"), ResultRows{"0.000000"});
}

// Without a primary key the rows of a table are told apart by their
// documents' _id alone: searched changes still reach exactly their rows.
TEST_F(LiveDdl, ATableWithoutAKeyIsChangedRowByRow) {
    connect("described");
    ok("CREATE TABLE loose (a INTEGER, b VARCHAR(5))");
    for (const char* row : {"(1, 'p')", "(1, 'q')", "(2, 'r')"})
        ok(std::string("INSERT INTO loose (a, b) VALUES ") + row);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("UPDATE loose SET b = 'x' WHERE a = 1"), SQL_NTS), SQL_SUCCESS)
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    SQLLEN changed = 0;
    EXPECT_EQ(SQLRowCount(stmt, &changed), SQL_SUCCESS);
    EXPECT_EQ(changed, 2);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ok("DELETE FROM loose WHERE a = 2");
    EXPECT_EQ(documents->fields(database, "loose", "{}", {"a", "b"}), (Rows{"1|x", "1|x"}));
}

// A declared NUMERIC takes numbers as a store assignment does: at its
// scale (1 is written 1.00), and refused (22003) when the integer digits
// do not fit. A declared INTEGER keeps the fraction of a number written
// into it.
TEST_F(LiveDdl, DeclaredNumberColumnsTakeNumbersAsStoreAssignmentDoes) {
    connect("described");
    ok("CREATE TABLE prices (id INTEGER, amount NUMERIC(6,2))");
    ok("INSERT INTO prices (id, amount) VALUES (1, 1234.5678)");
    ok("INSERT INTO prices (id, amount) VALUES (2, 12.5)");
    EXPECT_EQ(run("INSERT INTO prices (id, amount) VALUES (3, 123456.5)").states(), "22003");
    ok("UPDATE prices SET amount = 9.875 WHERE id = 2");
    EXPECT_EQ(run("INSERT INTO prices (id, amount) VALUES (4, CAST(123456 AS NUMERIC(6,0)))").states(), "22003");
    ok("INSERT INTO prices (id, amount) VALUES (2.5, 1)");
    EXPECT_EQ(documents->fields(database, "prices", "{}", {"id", "amount"}), (Rows{"1|1234.57", "2|1.00", "2|9.88"}));
    EXPECT_EQ(documents->fields(database, "prices", R"({"id": 2.5})", {"amount"}), (Rows{"1.00"}));
}

TEST_F(LiveDdl, WithoutASchemaDatabaseDefinitionsAreRefused) {
    documents->insert_json(database, "existing", R"({"_id": 1, "a": 1})");
    connect("plain");
    for (const char* sql : {"CREATE TABLE t (a INTEGER)", "DROP TABLE existing", "CREATE INDEX i ON existing (a)",
                            "ALTER TABLE existing ADD b INTEGER"}) {
        const Outcome refused = run(sql);
        EXPECT_EQ(refused.rc, SQL_ERROR) << sql;
        EXPECT_NE(refused.text().find("DDL not available without external schema"), std::string::npos)
            << sql << "\n" << refused.text();
    }
    EXPECT_EQ(documents->collections(database), Rows{"existing"});
    EXPECT_EQ(documents->indexes(database, "existing"), Rows{"_id_ _id:1"});
}

// ---------------------------------------------------------------------------
// Transactions: the server applies each write at once.

class LiveTransactions : public LiveDdl {
protected:
    void SetUp() override {
        LiveDdl::SetUp();
        if (IsSkipped()) return;
        documents->insert_json(database, "tx", R"({"_id": 1, "a": 1})");
        connect("plain");
    }
    int64_t stored() {
        mongoc_collection_t* c = mongoc_client_get_collection(documents->client, database.c_str(), "tx");
        bson_t filter = BSON_INITIALIZER;
        bson_error_t error;
        const int64_t n = mongoc_collection_count_documents(c, &filter, nullptr, nullptr, nullptr, &error);
        mongoc_collection_destroy(c);
        return n;
    }
    SQLRETURN end(SQLSMALLINT completion) { return SQLEndTran(SQL_HANDLE_DBC, connection.dbc, completion); }
    void autocommit(SQLULEN mode) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetConnectAttr(connection.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0)));
    }
};

TEST_F(LiveTransactions, NoTransactionsAndAutoCommitWritesLetTheConnectionGo) {
    SQLUSMALLINT capable = 99;
    ASSERT_EQ(SQLGetInfo(connection.dbc, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr), SQL_SUCCESS);
    EXPECT_EQ(capable, SQL_TC_NONE);
    // A second statement stays allocated while the first writes.
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &other), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(other, sql_text("UPDATE tx SET a = 3 WHERE a = 9"), SQL_NTS), SQL_SUCCESS);
    ok("INSERT INTO tx (_id, a) VALUES (2, 2)");
    EXPECT_EQ(stored(), 2);
    // Nothing is pending: a roll-back has nothing to undo.
    EXPECT_EQ(end(SQL_ROLLBACK), SQL_SUCCESS) << describe(connection.diags());
    EXPECT_EQ(stored(), 2);
    EXPECT_EQ(SQLDisconnect(connection.dbc), SQL_SUCCESS) << describe(connection.diags());
}

TEST_F(LiveTransactions, ManualCommitCannotRollBackWhatWasWritten) {
    autocommit(SQL_AUTOCOMMIT_OFF);
    SQLULEN mode = 99;
    ASSERT_EQ(SQLGetConnectAttr(connection.dbc, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(mode, SQL_AUTOCOMMIT_OFF);
    // Without a change there is nothing to undo.
    EXPECT_EQ(end(SQL_ROLLBACK), SQL_SUCCESS) << describe(connection.diags());

    // One statement throughout: the transaction is the connection's.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    const auto exec = [&](const char* sql) {
        const SQLRETURN rc = SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return rc;
    };
    ASSERT_EQ(exec("INSERT INTO tx (_id, a) VALUES (2, 2)"), SQL_SUCCESS);
    // Still open: disconnecting would end it unseen.
    EXPECT_EQ(SQLDisconnect(connection.dbc), SQL_ERROR);
    EXPECT_EQ(connection.first_state(), "25000");
    EXPECT_EQ(end(SQL_ROLLBACK), SQL_ERROR);
    EXPECT_EQ(connection.first_state(), "HYC00");
    EXPECT_EQ(stored(), 2) << "the row stays";
    // The transaction is over all the same.
    EXPECT_EQ(end(SQL_ROLLBACK), SQL_SUCCESS) << describe(connection.diags());

    ASSERT_EQ(exec("UPDATE tx SET a = 5 WHERE _id = 2"), SQL_SUCCESS);
    EXPECT_EQ(end(SQL_COMMIT), SQL_SUCCESS) << describe(connection.diags());
    EXPECT_EQ(end(SQL_ROLLBACK), SQL_SUCCESS) << describe(connection.diags());

    // The ROLLBACK statement says the same on its statement.
    ASSERT_EQ(exec("DELETE FROM tx WHERE _id = 2"), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, sql_text("ROLLBACK"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(tv::testing::sqlstates(stmt), "HYC00");
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(exec("COMMIT"), SQL_SUCCESS);
    // Switching auto-commit back on commits; every later write ends itself.
    ASSERT_EQ(exec("INSERT INTO tx (_id, a) VALUES (3, 3)"), SQL_SUCCESS);
    autocommit(SQL_AUTOCOMMIT_ON);
    ASSERT_EQ(exec("INSERT INTO tx (_id, a) VALUES (4, 4)"), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(connection.dbc), SQL_SUCCESS) << describe(connection.diags());
}

// A schema statement commits in manual-commit mode too: what came before it
// is over, and so is the table definition.
TEST_F(LiveDdl, ASchemaStatementEndsTheTransaction) {
    connect("described");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(connection.dbc, SQL_ATTR_AUTOCOMMIT,
                                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    ok("CREATE TABLE t (a INTEGER)");
    ok("INSERT INTO t (a) VALUES (1)");
    ok("CREATE TABLE u (b INTEGER)");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, connection.dbc, SQL_ROLLBACK), SQL_SUCCESS) << describe(connection.diags());
    EXPECT_EQ(documents->collections(database), (Rows{"t", "u"}));
    EXPECT_EQ(SQLDisconnect(connection.dbc), SQL_SUCCESS) << describe(connection.diags());
}

} // namespace
