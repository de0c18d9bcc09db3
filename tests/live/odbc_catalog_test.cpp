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
#include "live_fixture.h"
#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::OdbcConnection;
using tv::testing::sql_text;

using Rows = std::vector<std::string>; // each row's columns joined with '|'

// Equality is the default one, so a result column matches its layout only when name, type, size
// and nullability all agree. A driver that answered SQL_NULLABLE_UNKNOWN would match neither kind
// of column that layout() makes, since that sets SQL_NO_NULLS or SQL_NULLABLE.
struct Column {
    std::string name;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT nullable = 0;
    bool operator==(const Column&) const = default;
};

// Found by gtest when an EXPECT_EQ on column lists fails. A TABLE_NAME column that is never NULL
// prints as "TABLE_NAME:12(254)!", with the numeric value of SQL_VARCHAR; both nullable and
// unknown print without the mark.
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
    // Words are taken in pairs, so the texts below must hold a name and a type for each column.
    // They are written as adjacent literals, and the blank before each closing quote keeps the
    // last type of one piece apart from the first name of the next.
    while (in >> name >> type) {
        Column c;
        c.name = name;
        // The extraction succeeded, so type holds at least one character. For a plain "V" the last
        // character is the letter itself, which is not the mark, and the column counts as
        // nullable.
        c.nullable = type.back() == '!' ? SQL_NO_NULLS : SQL_NULLABLE;
        // A letter without a case here leaves type and size at 0. Such a column would then differ
        // from what the driver describes and show up as a failed comparison, not as an error of
        // its own.
        switch (type[0]) {
        case 'V': c.type = SQL_VARCHAR, c.size = 254; break;
        // A number's column size is its digits, as ODBC defines it, for
        // every result alike.
        case 'S': c.type = SQL_SMALLINT, c.size = 5; break;
        case 'I': c.type = SQL_INTEGER, c.size = 10; break;
        case 'C': c.type = SQL_CHAR, c.size = 1; break;
        }
        out.push_back(c);
    }
    return out;
}

// Order counts here and in the layouts below: the lists are compared element by element, and the
// tests pick columns by their 1-based place. TABLE_NAME is 3 and TABLE_TYPE is 4 in this one.
const std::string tables_layout = "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! TABLE_TYPE V! REMARKS V";
// The places the tests use are 3 TABLE_NAME, 4 COLUMN_NAME, 5 DATA_TYPE, 7 COLUMN_SIZE and 17
// ORDINAL_POSITION. Changing this text does not move them: the numbers given to pick() and
// in_order() have to follow by hand.
const std::string columns_layout =
    "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! COLUMN_NAME V! DATA_TYPE S! TYPE_NAME V! COLUMN_SIZE I "
    "BUFFER_LENGTH I DECIMAL_DIGITS S NUM_PREC_RADIX S NULLABLE S! REMARKS V COLUMN_DEF V SQL_DATA_TYPE S! "
    "SQL_DATETIME_SUB S CHAR_OCTET_LENGTH I ORDINAL_POSITION I! IS_NULLABLE V";
// NON_UNIQUE, INDEX_NAME and the other index columns are nullable because the result starts with a
// row about the table itself, in which they are NULL. TYPE is set in that row too, hence its mark.
const std::string statistics_layout =
    "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! NON_UNIQUE S INDEX_QUALIFIER V INDEX_NAME V TYPE S! "
    "ORDINAL_POSITION S COLUMN_NAME V ASC_OR_DESC C CARDINALITY I PAGES I FILTER_CONDITION V";
const std::string primary_keys_layout =
    "TABLE_CAT V TABLE_SCHEM V TABLE_NAME V! COLUMN_NAME V! KEY_SEQ S! PK_NAME V!";
const std::string special_columns_layout =
    "SCOPE S COLUMN_NAME V! DATA_TYPE S! TYPE_NAME V! COLUMN_SIZE I BUFFER_LENGTH I DECIMAL_DIGITS S "
    "PSEUDO_COLUMN S";
// TypeInformation orders rows by places 2, 12 and 1 of this list: DATA_TYPE, AUTO_UNIQUE_VALUE and
// TYPE_NAME.
const std::string type_info_layout =
    "TYPE_NAME V! DATA_TYPE S! COLUMN_SIZE I LITERAL_PREFIX V LITERAL_SUFFIX V CREATE_PARAMS V NULLABLE S! "
    "CASE_SENSITIVE S! SEARCHABLE S! UNSIGNED_ATTRIBUTE S FIXED_PREC_SCALE S! AUTO_UNIQUE_VALUE S "
    "LOCAL_TYPE_NAME V MINIMUM_SCALE S MAXIMUM_SCALE S SQL_DATA_TYPE S! SQL_DATETIME_SUB S NUM_PREC_RADIX I "
    "INTERVAL_PRECISION S";
// The results for this layout and the four after it are expected to have no rows, so their
// described columns are all that can be checked about them.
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
    // Starts as a failure. After a call that did not succeed, columns and rows stay empty and
    // diagnostics says why, so a test has to look at rc before it trusts an empty list of rows.
    SQLRETURN rc = SQL_ERROR;
    std::vector<Column> columns;
    Rows rows;
    std::string diagnostics;
};

// Takes the return code of a call already made on stmt and collects what the call left there. The
// rc stored is that call's own, warnings included; the codes of the fetches that follow are not
// kept.
Answer read_answer(SQLHSTMT stmt, SQLRETURN rc) {
    Answer a;
    a.rc = rc;
    // Read before anything else is called on the statement: ODBC clears a handle's diagnostic
    // records at the next function that uses it, so after SQLNumResultCols the warning of a
    // SQL_SUCCESS_WITH_INFO would be gone.
    a.diagnostics = describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    if (!SQL_SUCCEEDED(rc)) return a;
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
        SQLCHAR name[128] = "";
        Column column;
        // SQLDescribeCol reports the name's length and the decimal digits too. Neither is
        // compared: the name is read as a terminated string, and the layouts carry no digits.
        SQLSMALLINT name_length = 0, digits = 0;
        SQLDescribeCol(stmt, c, name, sizeof name, &name_length, &column.type, &column.size, &digits,
                       &column.nullable);
        column.name = reinterpret_cast<char*>(name);
        a.columns.push_back(column);
    }
    // Ends at the first fetch that gives no row, be it SQL_NO_DATA or an error. The inner loop
    // repeats SQLFetch while it is still executing; a synchronous statement passes through it
    // once.
    for (;;) {
        SQLRETURN fetched;
        // An asynchronous statement fetches asynchronously too.
        while ((fetched = SQLFetch(stmt)) == SQL_STILL_EXECUTING) {}
        if (!SQL_SUCCEEDED(fetched)) break;
        a.rows.push_back(tv::testing::current_row_text(stmt, count));
    }
    return a;
}

// Text for failure messages. The brackets make empty fields and blanks at the end of a row
// visible, and no rows at all give an empty string.
std::string shown(const Rows& rows) {
    std::string s;
    for (const std::string& r : rows) s += "  [" + r + "]\n";
    return s;
}

// The listed columns (1-based) of each row.
Rows pick(const Rows& rows, const std::vector<int>& columns) {
    // Splits each row at '|' and joins the wanted fields again in the order asked for: columns {3,
    // 1} of "a|b|c" give "c|a". A value that itself holds a '|' would shift the fields after it,
    // so the test data has none in what is picked. The result has as many rows as the input.
    Rows out;
    for (const std::string& row : rows) {
        std::vector<std::string> fields;
        std::stringstream in(row);
        for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
        std::string picked;
        for (int c : columns) {
            // The second condition is for an empty first field: picked is still empty then, yet
            // the next column needs its bar. For "|x" and columns {1, 2} the result is "|x", not
            // "x".
            if (!picked.empty() || c != columns.front()) picked += "|";
            // getline yields no field after a trailing '|', so a row whose last value is empty
            // splits one short. Such a column is given as an empty string instead of being read
            // past the end.
            picked += c - 1 < static_cast<int>(fields.size()) ? fields[c - 1] : "";
        }
        out.push_back(picked);
    }
    return out;
}

using Call = std::function<SQLRETURN(SQLHSTMT)>;

// The temporary string an argument makes lives to the end of the call
// that reads the text.
SQLCHAR* text(const std::string& s) { return sql_text(s); }

// The fixture holds one set of collections and two data sources over it: "plain" has the driver
// sample the collections, "described" adds a schema database that covers people and pets. Tests
// reach the driver through connection, which connect() opens directly and on_dsn() replaces for a
// while; run(), run_async() and rows_of() all use whatever connection holds at that moment.
class LiveCatalog : public tv::testing::LiveFixture {
protected:
    LiveCatalog() : LiveFixture("cat") {}
    void SetUp() override {
        LiveFixture::SetUp();
        // The base SetUp may end without a server to test against. Nothing is loaded then, and
        // TearDown has to cope with documents never having been set.
        if (!ready()) return;
        plain = server;
        schema = database + "_md";
        // Comes before a connection is made through "described": on_dsn() accepts SQL_SUCCESS
        // alone, and a schema database that describes no table yet makes the connect end in a
        // warning.
        load();
        add_plain_dsn();
        config.add_dsn("described", {"Server = " + plain.address(), "Database = " + database,
                                     "MD_Server = " + plain.address(), "MD_Database = " + schema});
    }
    void TearDown() override {
        // documents is tested as a pointer and then for a working client, because TearDown also
        // runs after a SetUp that stopped early. The base TearDown comes last, so the client is
        // still there for these two drops.
        if (documents && *documents) documents->drop(schema);
        if (documents && *documents && !other.empty()) documents->drop(other);
        LiveFixture::TearDown();
    }

    // Inside this method, server and documents are locals that hide the fixture's members of the
    // same names: the first is a client on the plain server, the second the table of documents to
    // insert.
    void load() {
        tv::testing::DocumentClient server(plain.uri);
        if (!server) return;
        // The shapes matter to the tests. age is an integer in one document and a double in
        // another, name is null once, born and city appear once each, and city is nested. axb
        // stands beside a_b so that an underscore wrongly taken as a wildcard would find two
        // tables instead of one.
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
        // Built after the inserts, so the names already there must be distinct: ann, bob and one
        // null. MongoDB counts a missing field as null in a unique index, so a further person
        // without a name would make this fail.
        create_index(server, "people", R"({"name": 1})", "by_name", true);
        // The -1 on kind is what KeysAndIndexes expects back as "D" in ASC_OR_DESC, against "A"
        // for owner.
        create_index(server, "pets", R"({"owner": 1, "kind": -1})", "owner_kind", false);

        // The schema database describes people and pets only.
        const std::string key = R"("sql_catalog": ")" + database + R"(", "sql_schema": "dbo", )";
        // Puts the braces and the shared catalog and schema fields around the rest of a
        // description. key ends in a comma, so rest must begin with a field and cannot be empty.
        auto in = [&](const char* collection, const std::string& rest) {
            server.insert_json(schema, collection, "{" + key + rest + "}");
        };
        in("tables", R"("sql_table": "people", "mongo_name": "people", "mongo_database": ")" + database +
                         R"(", "type": "TABLE")");
        in("tables", R"("sql_table": "pets", "mongo_name": "pets", "mongo_database": ")" + database +
                         R"(", "type": "TABLE")");
        in("columns", R"("sql_table": "people", "index": 1, "sql_name": "_id", "mongo_name": "_id", "sql_type": 4, "mongo_type": 16, "visible": true)");
        // Inserted ahead of name although its index is 3 and that of name is 2. The columns must
        // come back by index, which the checks on ORDINAL_POSITION would show if they followed the
        // order of insertion.
        in("columns", R"("sql_table": "people", "index": 3, "sql_name": "age", "mongo_name": "age", "sql_type": 8, "mongo_type": 1, "visible": true)");
        in("columns", R"("sql_table": "people", "index": 2, "sql_name": "name", "mongo_name": "name", "sql_type": 12, "mongo_type": 2, "length": 40, "visible": true)");
        // The path city.name gets the SQL name city_name, the same one the tests expect from
        // sampling, so one lookup serves both data sources. city.zip and born are left out of the
        // description, which makes people narrower here than in the plain source.
        in("columns", R"("sql_table": "people", "index": 4, "sql_name": "city_name", "mongo_name": "city.name", "sql_type": 12, "mongo_type": 2, "length": 64, "visible": true)");
        in("columns", R"("sql_table": "pets", "index": 1, "sql_name": "_id", "mongo_name": "_id", "sql_type": 4, "mongo_type": 16, "visible": true)");
        in("columns", R"("sql_table": "pets", "index": 2, "sql_name": "owner", "mongo_name": "owner", "sql_type": 4, "mongo_type": 16, "visible": true)");
        in("columns", R"("sql_table": "pets", "index": 3, "sql_name": "kind", "mongo_name": "kind", "sql_type": 12, "mongo_type": 2, "length": 80, "visible": true)");
        in("index", R"("sql_table": "people", "sql_col_name": "_id", "index": 1, "index_name": "PK_people", "primary": true, "unique": true, "native_id": false, "asc": true)");
        in("index", R"("sql_table": "pets", "sql_col_name": "_id", "index": 1, "index_name": "PK_pets", "primary": true, "unique": true, "native_id": false, "asc": true)");
        // A compound index takes one document for each of its columns, tied together by
        // index_name; "index" is the column's place within it. This is the owner half, the next
        // line the kind half with its descending order.
        in("index", R"("sql_table": "pets", "sql_col_name": "owner", "index": 1, "index_name": "owner_kind", "primary": false, "unique": false, "native_id": false, "asc": true)");
        in("index", R"("sql_table": "pets", "sql_col_name": "kind", "index": 2, "index_name": "owner_kind", "primary": false, "unique": false, "native_id": false, "asc": false)");
    }

    void create_index(tv::testing::DocumentClient& server, const char* collection, const char* keys,
                      const char* name, bool unique) {
        bson_error_t error;
        bson_t* key = bson_new_from_json(reinterpret_cast<const uint8_t*>(keys), -1, &error);
        ASSERT_NE(key, nullptr) << error.message;
        // indexes and entry need no initializer, because the BEGIN calls below set them up inside
        // their parent. While a child is open its parent must not be appended to, so the two end
        // calls go from the inside out: entry, then indexes, and then command can be sent.
        bson_t command = BSON_INITIALIZER, indexes, entry;
        // The command's name has to be the first field: MongoDB takes the first key of a command
        // document as the command to run.
        BSON_APPEND_UTF8(&command, "createIndexes", collection);
        BSON_APPEND_ARRAY_BEGIN(&command, "indexes", &indexes);
        BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &entry);
        BSON_APPEND_DOCUMENT(&entry, "key", key);
        BSON_APPEND_UTF8(&entry, "name", name);
        BSON_APPEND_BOOL(&entry, "unique", unique);
        bson_append_document_end(&indexes, &entry);
        bson_append_array_end(&command, &indexes);
        // Checked with EXPECT, not ASSERT, so that a refused index still reaches the two destroy
        // calls below. The index goes into the fixture's database, whichever client is passed in.
        EXPECT_TRUE(mongoc_client_command_simple(server.client, database.c_str(), &command, nullptr, nullptr, &error))
            << error.message;
        bson_destroy(&command);
        bson_destroy(key);
    }

    // Runs `body` with the fixture's connection on the data source `dsn`,
    // then puts the fixture's own connection back.
    void on_dsn(const std::string& dsn, const std::function<void()>& body) {
        // This local hides the fixture's string of the same name. A connect that fails or only
        // warns leaves the method here, before body runs and before any handle has been exchanged.
        OdbcConnection other;
        ASSERT_EQ(other.connect(dsn), SQL_SUCCESS) << dsn << ": " << describe(other.diags());
        std::swap(connection.dbc, other.dbc);
        std::swap(connection.env, other.env);
        // An ASSERT that fails within body returns from the lambda alone, so the swaps below still
        // happen. They give the new handles back to the local object, which goes out of scope, and
        // leave the fixture with those it had before.
        body();
        std::swap(connection.dbc, other.dbc);
        std::swap(connection.env, other.env);
    }
    // Connects the data source and runs one call on a fresh statement.
    void connect(const std::string& dsn) {
        // A connect that succeeds with a warning fails here as well, since the comparison is with
        // SQL_SUCCESS.
        ASSERT_EQ(connection.connect(dsn), SQL_SUCCESS) << describe(connection.diags());
    }
    // The statement is new for each call, so no cursor or attribute carries over from one call to
    // the next. The answer is read in full before the handle is freed and keeps copies alone.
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
        // Switched back as soon as the statement exists: that one keeps the asynchronous setting
        // it was made with, while statements made later by run() are synchronous again.
        EXPECT_EQ(SQLSetConnectAttr(connection.dbc, SQL_ATTR_ASYNC_ENABLE,
                                    reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
                  SQL_SUCCESS);
        SQLRETURN rc;
        // ODBC polls by calling the same function again with the same arguments on the same
        // statement. The Call is therefore run many times and must give equal arguments on each
        // run; the code it returns last is the real result, which read_answer() then takes.
        while ((rc = call(stmt)) == SQL_STILL_EXECUTING) {}
        Answer a = read_answer(stmt, rc);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return a;
    }
    // A query's rows; a failure is a row of its own that tells why.
    Rows rows_of(const std::string& sql) {
        const Answer a = run([&](SQLHSTMT s) { return SQLExecDirect(s, text(sql), SQL_NTS); });
        // A failed query gives one row that starts with "error: ", so a comparison with the
        // expected rows fails and prints the reason. The test of case_sensitive looks for that
        // prefix when a failure is what it expects.
        return SQL_SUCCEEDED(a.rc) ? a.rows : Rows{"error: " + a.diagnostics};
    }

    tv::testing::TestServer plain;
    // The name of the fixture's database with "_md" added, filled by load() and dropped in
    // TearDown.
    std::string schema;
    std::string other; // a further database of the test's, dropped with it
};


// Every call of the ODBC catalog, with the layout ODBC defines for it.
struct CatalogCall {
    // Besides appearing in messages, the name decides through always_empty() whether the call has
    // to return rows. The layout is the text form that layout() parses.
    const char* name;
    Call call;
    std::string layout;
};

// The tables asked for are people, pets or all of them, since those two exist in both data
// sources; a_b would find nothing in "described". That matters because the first six calls must
// return at least one row from either source. A null text with length 0 leaves an argument
// unrestricted.
std::vector<CatalogCall> every_function() {
    return {
        {"SQLTables", [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, nullptr, 0); },
         tables_layout},
        {"SQLColumns",
         [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS, text("%"), SQL_NTS); },
         columns_layout},
        {"SQLStatistics",
         [](SQLHSTMT s) {
             return SQLStatistics(s, nullptr, 0, nullptr, 0, text("pets"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
         },
         statistics_layout},
        {"SQLPrimaryKeys",
         [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS); },
         primary_keys_layout},
        {"SQLSpecialColumns",
         [](SQLHSTMT s) {
             return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("people"), SQL_NTS, SQL_SCOPE_SESSION,
                                      SQL_NULLABLE);
         },
         special_columns_layout},
        {"SQLGetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }, type_info_layout},
        {"SQLForeignKeys",
         [](SQLHSTMT s) {
             // people is given as the table with the primary key and the foreign side is left
             // open, which asks for all tables that refer to it.
             return SQLForeignKeys(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
         },
         foreign_keys_layout},
        {"SQLProcedures", [](SQLHSTMT s) { return SQLProcedures(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS); },
         procedures_layout},
        {"SQLProcedureColumns",
         [](SQLHSTMT s) {
             return SQLProcedureColumns(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, text("%"), SQL_NTS);
         },
         procedure_columns_layout},
        {"SQLTablePrivileges",
         [](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS); },
         table_privileges_layout},
        {"SQLColumnPrivileges",
         [](SQLHSTMT s) {
             return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS, text("%"), SQL_NTS);
         },
         column_privileges_layout},
    };
}

// What is empty on MongoDB: no foreign keys, procedures or privileges.
bool always_empty(const std::string& name) {
    // Compared by exact text with the names in every_function(). A function added there and not
    // here is expected to return rows, so one that is rightly empty needs its name in both places.
    return name == "SQLForeignKeys" || name == "SQLProcedures" || name == "SQLProcedureColumns" ||
           name == "SQLTablePrivileges" || name == "SQLColumnPrivileges";
}

// The way of running a call is passed in, so the same list serves synchronous and asynchronous
// statements; how goes into the messages to tell them apart. Failures are recorded and the loop
// goes on, so one broken function does not hide the state of the others.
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
        // Both checks share one connection. run_async() has turned the connection's setting off
        // again by the time each of its calls is polled, so the two ways do not disturb each
        // other.
        on_dsn(dsn, [this] {
            check_layouts([this](const Call& c) { return run(c); }, "synchronous");
            check_layouts([this](const Call& c) { return run_async(c); }, "asynchronous");
        });
    }
}

// Rows are in ODBC's order when each row's key columns (1-based, compared
// as numbers where `numeric`, NULL first) are not below the previous row's.
bool in_order(const Rows& rows, const std::vector<int>& keys, const std::vector<bool>& numeric) {
    auto fields = [](const std::string& row) {
        std::vector<std::string> out;
        std::stringstream in(row);
        for (std::string f; std::getline(in, f, '|');) out.push_back(f);
        return out;
    };
    // Compares neighbours, which is enough for the whole list; no rows or a single row count as
    // ordered.
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto a = fields(rows[r - 1]), b = fields(rows[r]);
        // The first key that differs decides a pair of rows. Equal fields pass on to the next key,
        // NULL in the earlier row settles the pair as ordered, and NULL in the later row alone
        // means it is not. Rows equal in all keys are accepted.
        for (size_t k = 0; k < keys.size(); ++k) {
            // Unlike pick(), this has no check on the number of fields, so keys must name columns
            // that are present and not an empty last one.
            const std::string& x = a[keys[k] - 1];
            const std::string& y = b[keys[k] - 1];
            if (x == y) continue;
            if (x == "NULL") break;
            if (y == "NULL") return false;
            // Numbers need the numeric comparison: positions 9 and 10 are in order, but as texts
            // "9" is greater than "10". stol throws on a text that is no number, so numeric is for
            // number columns alone.
            if (numeric[k] ? std::stol(x) > std::stol(y) : x > y) return false;
            break;
        }
    }
    return true;
}

// The test server holds other databases as well, and this keeps one catalog's rows. The '|' is
// part of the prefix on purpose: without it the fixture's database would also take the rows of its
// own schema database, whose name is the same with "_md" behind it.
Rows of_catalog(const Rows& rows, const std::string& catalog) {
    Rows out;
    for (const std::string& r : rows)
        if (r.rfind(catalog + "|", 0) == 0) out.push_back(r);
    return out;
}

TEST_F(LiveCatalog, TablesCatalogsAndSchemasWithoutASchemaDatabase) {
    connect("plain");
    const Answer all = run([](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, nullptr, 0); });
    ASSERT_TRUE(SQL_SUCCEEDED(all.rc)) << all.diagnostics;
    const std::string d = database;
    // a_b comes before axb because '_' has a lower code than 'x'.
    EXPECT_EQ(pick(of_catalog(all.rows, d), {1, 2, 3, 4}),
              (Rows{d + "|dbo|a_b|TABLE", d + "|dbo|axb|TABLE", d + "|dbo|people|TABLE", d + "|dbo|pets|TABLE"}))
        << shown(all.rows);
    // Checked over all catalogs on the server, not just the fixture's: TABLE_TYPE comes first,
    // then catalog, schema and name.
    EXPECT_TRUE(in_order(all.rows, {4, 1, 2, 3}, {false, false, false, false})) << shown(all.rows);

    // Names are taken whole: an escaped underscore is the underscore itself.
    const struct {
        const char* table;
        Rows expected;
    } searches[] = {
        {"people", {"people"}},
        {"a\\_b", {"a_b"}},
        {"a_b", {"a_b"}},
        {"nosuch", {}},
    };
    // The search for plain a_b is the telling one: read as a pattern, its underscore would match
    // the x of axb and give two rows.
    for (const auto& c : searches) {
        const Answer a = run([&](SQLHSTMT s) {
            return SQLTables(s, text(d), SQL_NTS, nullptr, 0, text(c.table), SQL_NTS, text("TABLE"), SQL_NTS);
        });
        ASSERT_TRUE(SQL_SUCCEEDED(a.rc)) << c.table << ": " << a.diagnostics;
        EXPECT_EQ(pick(a.rows, {3}), c.expected) << c.table;
    }

    // Empty texts restrict nothing (DBI's ping asks this way and must not fail).
    for (const char* table : {"people", "NOXXTABLE"}) {
        // Empty texts with length 0 go in for catalog, schema and type while the table is named.
        // The unknown table must give success with no rows, not an error.
        const Answer a = run([&](SQLHSTMT s) {
            return SQLTables(s, text(""), 0, text(""), 0, text(table), SQL_NTS, text(""), 0);
        });
        ASSERT_TRUE(SQL_SUCCEEDED(a.rc)) << table << ": " << a.diagnostics;
        EXPECT_EQ(pick(a.rows, {3}), std::string(table) == "people" ? Rows{"people"} : Rows{}) << table;
    }

    // The catalog list and the schema list.
    const Answer catalogs = run([](SQLHSTMT s) {
        return SQLTables(s, text("%"), SQL_NTS, text(""), 0, text(""), 0, text(""), 0);
    });
    ASSERT_TRUE(SQL_SUCCEEDED(catalogs.rc)) << catalogs.diagnostics;
    // Looked up, not compared as a whole list, because databases of other tests may be present. In
    // a catalog list the other four columns are NULL.
    EXPECT_NE(std::find(catalogs.rows.begin(), catalogs.rows.end(), d + "|NULL|NULL|NULL|NULL"), catalogs.rows.end())
        << shown(catalogs.rows);
    const Answer schemas = run([](SQLHSTMT s) {
        return SQLTables(s, text(""), 0, text("%"), SQL_NTS, text(""), 0, text(""), 0);
    });
    ASSERT_TRUE(SQL_SUCCEEDED(schemas.rc)) << schemas.diagnostics;
    const Rows schema_names = pick(schemas.rows, {2});
    EXPECT_NE(std::find(schema_names.begin(), schema_names.end(), "dbo"), schema_names.end()) << shown(schemas.rows);
}

// SQLTables' three lists are asked for with empty strings, as ODBC defines
// them; a NULL argument is "any" and makes the call a search. Both data
// sources answer alike.
TEST_F(LiveCatalog, TablesListsAreAskedForWithEmptyStringsNotNulls) {
    // A typed null, to keep "no argument" visibly apart from the empty string in the cases below;
    // that difference is what the test is about.
    const char* const none = nullptr;
    struct Case {
        const char* what;
        const char *catalog, *schema, *table, *types;
        // False for the lists of types and of schemas: their rows have NULL as the catalog, so
        // of_catalog() would throw all of them away.
        bool of_database;     // only the rows of the fixture's database
        std::vector<int> columns;
        std::function<Rows(const std::string& dsn)> expected;
    };
    const std::string d = database;
    // The described source knows just the two tables its schema database lists; a_b and axb exist
    // on the server but are not described.
    auto tables = [](const std::string& dsn) {
        return dsn == "plain" ? Rows{"a_b", "axb", "people", "pets"} : Rows{"people", "pets"};
    };
    const std::vector<Case> cases = {
        {"table types", "", "", "", "%", false, {1, 2, 3, 4, 5},
         [](const std::string&) { return Rows{"NULL|NULL|NULL|SYSTEM TABLE|NULL", "NULL|NULL|NULL|TABLE|NULL"}; }},
        {"schemas", "", "%", "", none, false, {1, 2, 3, 4, 5},
         [](const std::string&) { return Rows{"NULL|dbo|NULL|NULL|NULL"}; }},
        {"catalogs", "%", "", "", none, true, {1, 2, 3, 4, 5},
         [d](const std::string&) { return Rows{d + "|NULL|NULL|NULL|NULL"}; }},
        {"every catalog's tables", "%", none, none, none, true, {3}, tables},
        // pyodbc's tables(schema="%") and tables(tableType="%").
        {"every schema's tables", none, "%", none, none, true, {3}, tables},
        {"tables of every type", none, none, none, "%", true, {3}, tables},
    };
    // The cases' texts are literals: they outlive every call.
    auto arg = [](const char* t) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(t)); };
    // An empty text goes in as SQL_NTS and so counts as a string of no characters; a null goes in
    // with length 0.
    auto length = [](const char* t) -> SQLSMALLINT { return t ? SQL_NTS : 0; };
    for (const char* dsn : {"plain", "described"}) {
        on_dsn(dsn, [&] {
            for (const Case& c : cases) {
                const Answer a = run([&](SQLHSTMT s) {
                    return SQLTables(s, arg(c.catalog), length(c.catalog), arg(c.schema), length(c.schema),
                                     arg(c.table), length(c.table), arg(c.types), length(c.types));
                });
                ASSERT_TRUE(SQL_SUCCEEDED(a.rc)) << dsn << " " << c.what << ": " << a.diagnostics;
                EXPECT_EQ(pick(c.of_database ? of_catalog(a.rows, d) : a.rows, c.columns), c.expected(dsn))
                    << dsn << " " << c.what << "\n" << shown(a.rows);
            }
        });
    }
}

// SQLColumns gives each column as SQLDescribeCol describes it in a query of
// the whole table, in the same order: name, type and (where `sizes`) size.
void check_columns_against_query(const Answer& columns, const std::string& table, bool sizes,
                                 const std::function<Answer(const Call&)>& run) {
    // The query runs over the same connection as the SQLColumns call it is compared with, through
    // the caller's run.
    const Answer query =
        run([&](SQLHSTMT s) { return SQLExecDirect(s, text("SELECT * FROM " + table), SQL_NTS); });
    ASSERT_TRUE(SQL_SUCCEEDED(query.rc)) << query.diagnostics;
    Rows described;
    int position = 0;
    // Rebuilds rows in the form pick() gives. With sizes, a first column _id of type 4 and size 10
    // becomes "_id|4|10|1", to match places 4, 5, 7 and 17 of SQLColumns; without sizes the third
    // part is left out on both sides. The counter also proves that positions follow the order of
    // the query's columns.
    for (const Column& c : query.columns)
        described.push_back(c.name + "|" + std::to_string(c.type) + "|" + (sizes ? std::to_string(c.size) + "|" : "") +
                            std::to_string(++position));
    EXPECT_EQ(pick(columns.rows, sizes ? std::vector<int>{4, 5, 7, 17} : std::vector<int>{4, 5, 17}), described)
        << shown(columns.rows);
}

TEST_F(LiveCatalog, ColumnsAreThoseAQueryDescribes) {
    for (const char* dsn : {"plain", "described"}) {
        SCOPED_TRACE(dsn);
        on_dsn(dsn, [&] {
            auto runner = [this](const Call& c) { return run(c); };
            for (const char* table : {"people", "pets"}) {
                const Answer a = run([&](SQLHSTMT s) {
                    return SQLColumns(s, nullptr, 0, nullptr, 0, text(table), SQL_NTS, nullptr, 0);
                });
                ASSERT_TRUE(SQL_SUCCEEDED(a.rc)) << a.diagnostics;
                // The schema database's own column sizes are its own (a DOUBLE
                // is 19 there), so only the sampled ones are compared.
                check_columns_against_query(a, table, std::string(dsn) == "plain", runner);
                // ORDINAL_POSITION is compared as a number, so that a tenth column may follow the
                // ninth.
                EXPECT_TRUE(in_order(a.rows, {1, 2, 3, 17}, {false, false, false, true})) << shown(a.rows);
            }
            // One column by name; a nested field is a column of its own.
            const Answer one = run([](SQLHSTMT s) {
                // In "plain" this name comes from the nested field city.name, in "described" from
                // the sql_name given for it. The expected type 12 is the sql_type of that
                // description and SQL_VARCHAR.
                return SQLColumns(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS, text("city_name"), SQL_NTS);
            });
            ASSERT_TRUE(SQL_SUCCEEDED(one.rc)) << one.diagnostics;
            EXPECT_EQ(pick(one.rows, {3, 4, 5}), (Rows{"people|city_name|12"})) << shown(one.rows);
        });
    }
}

// ORDINAL_POSITION is a column's place in its own table, however many
// tables one call lists and whether or not it names the column; the
// INFORMATION_SCHEMA view made from SQLColumns says the same.
TEST_F(LiveCatalog, OrdinalPositionsCountWithinEachTable) {
    const std::string d = database;
    for (const char* dsn : {"plain", "described"}) {
        SCOPED_TRACE(dsn);
        on_dsn(dsn, [&] {
            // Each table's columns as SQLColumns lists that table alone.
            std::map<std::string, Rows> alone;
            for (const char* table : {"people", "pets"}) {
                const Answer a = run([&](SQLHSTMT s) {
                    return SQLColumns(s, text(d), SQL_NTS, nullptr, 0, text(table), SQL_NTS, nullptr, 0);
                });
                ASSERT_TRUE(SQL_SUCCEEDED(a.rc)) << a.diagnostics;
                alone[table] = pick(a.rows, {3, 4, 17});
                // Positions must run 1, 2, 3 without a gap, so the row at i has i + 1.
                for (size_t i = 0; i < a.rows.size(); ++i)
                    EXPECT_EQ(pick({a.rows[i]}, {17})[0], std::to_string(i + 1)) << table << "\n" << shown(a.rows);
            }
            // A null table name lists all tables of the catalog in one call. A counter that ran on
            // from one table to the next would number the first column of pets after the last of
            // people.
            const Answer every = run([&](SQLHSTMT s) {
                return SQLColumns(s, text(d), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
            });
            ASSERT_TRUE(SQL_SUCCEEDED(every.rc)) << every.diagnostics;
            Rows selected = rows_of("SELECT TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS "
                                    "WHERE TABLE_CAT = '" + d + "'");
            for (const char* table : {"people", "pets"}) {
                Rows listed, viewed;
                for (const std::string& r : pick(every.rows, {3, 4, 17}))
                    if (r.rfind(std::string(table) + "|", 0) == 0) listed.push_back(r);
                for (const std::string& r : selected)
                    if (r.rfind(std::string(table) + "|", 0) == 0) viewed.push_back(r);
                // The view's query has no ORDER BY, so its rows may come in any order and both
                // sides are sorted before they are compared. The sort is by text, which is
                // harmless since both sides get the same one. listed is compared unsorted, which
                // checks the order SQLColumns itself gives.
                std::sort(viewed.begin(), viewed.end());
                // A copy, because it is sorted further down while alone has to keep the original
                // rows for the lookup of kind.
                Rows expected = alone[table];
                EXPECT_EQ(listed, expected) << table << "\n" << shown(every.rows);
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(viewed, expected) << table << "\n" << shown(selected);
            }
            // One column by name keeps its place in the table.
            const Answer one = run([](SQLHSTMT s) {
                return SQLColumns(s, nullptr, 0, nullptr, 0, text("pets"), SQL_NTS, text("kind"), SQL_NTS);
            });
            ASSERT_TRUE(SQL_SUCCEEDED(one.rc)) << one.diagnostics;
            Rows kind;
            // The expected row is taken from the full listing of pets. In "described" that is
            // "pets|kind|3": asking for one column must not renumber it to 1.
            for (const std::string& r : alone["pets"])
                if (r.rfind("pets|kind|", 0) == 0) kind.push_back(r);
            EXPECT_EQ(pick(one.rows, {3, 4, 17}), kind);
        });
    }
}

TEST_F(LiveCatalog, KeysAndIndexes) {
    connect("plain");
    const std::string d = database;
    const Answer keys = run([](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS); });
    ASSERT_TRUE(SQL_SUCCEEDED(keys.rc)) << keys.diagnostics;
    EXPECT_EQ(pick(keys.rows, {1, 2, 3, 4, 5}), (Rows{d + "|dbo|people|_id|1"}));
    const Answer best = run([](SQLHSTMT s) {
        return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("people"), SQL_NTS,
                                 SQL_SCOPE_SESSION, SQL_NULLABLE);
    });
    ASSERT_TRUE(SQL_SUCCEEDED(best.rc)) << best.diagnostics;
    EXPECT_EQ(pick(best.rows, {2}), (Rows{"_id"}));

    // The indexes the fixture made: a compound one of two directions and a
    // unique one, beside the _id index; the statistics row comes first.
    auto statistics = [&](const char* table, SQLUSMALLINT unique) {
        return run([&](SQLHSTMT s) {
            return SQLStatistics(s, nullptr, 0, nullptr, 0, text(table), SQL_NTS, unique, SQL_QUICK);
        });
    };
    const Answer pets = statistics("pets", SQL_INDEX_ALL);
    ASSERT_TRUE(SQL_SUCCEEDED(pets.rc)) << pets.diagnostics;
    // The first row is the table's own, with TYPE 0 and no index name. The unique _id_ precedes
    // the non-unique owner_kind, and the compound index takes two rows, numbered 1 and 2, with the
    // directions A and D it was created with.
    EXPECT_EQ(pick(pets.rows, {3, 4, 6, 7, 8, 9, 10}),
              (Rows{"pets|NULL|NULL|0|NULL|NULL|NULL", "pets|0|_id_|1|1|_id|A", "pets|1|owner_kind|3|1|owner|A",
                    "pets|1|owner_kind|3|2|kind|D"}))
        << shown(pets.rows);
    const Answer people = statistics("people", SQL_INDEX_UNIQUE);
    ASSERT_TRUE(SQL_SUCCEEDED(people.rc)) << people.diagnostics;
    // Both indexes of people are unique, NON_UNIQUE being 0, so both appear beside the table's
    // row.
    EXPECT_EQ(pick(people.rows, {4, 6, 9}), (Rows{"NULL|NULL|NULL", "0|_id_|_id", "0|by_name|name"}))
        << shown(people.rows);
    // owner_kind is not unique and drops out, while the table's own row stays, its index name
    // being NULL.
    EXPECT_EQ(pick(statistics("pets", SQL_INDEX_UNIQUE).rows, {6}), (Rows{"NULL", "_id_"}));
}

TEST_F(LiveCatalog, TypeInformation) {
    connect("plain");
    const Answer all = run([](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); });
    ASSERT_TRUE(SQL_SUCCEEDED(all.rc)) << all.diagnostics;
    ASSERT_FALSE(all.rows.empty());
    // DATA_TYPE can be negative, so it is compared as a number: as text, "-1" would come before
    // "-9".
    EXPECT_TRUE(in_order(all.rows, {2, 12, 1}, {true, true, false})) << shown(all.rows);
    const Rows types = pick(all.rows, {2});
    for (SQLSMALLINT type : {SQL_TYPE_TIMESTAMP, SQL_VARCHAR, SQL_INTEGER, SQL_DOUBLE}) {
        const Answer one = run([type](SQLHSTMT s) { return SQLGetTypeInfo(s, type); });
        ASSERT_TRUE(SQL_SUCCEEDED(one.rc)) << one.diagnostics;
        EXPECT_FALSE(one.rows.empty()) << type;
        for (const std::string& t : pick(one.rows, {2})) EXPECT_EQ(t, std::to_string(type));
        // As many rows as the full list has for this type: asking for one type may neither lose
        // rows nor add any.
        EXPECT_EQ(static_cast<long>(one.rows.size()), std::count(types.begin(), types.end(), std::to_string(type)));
    }
}

TEST_F(LiveCatalog, AsynchronousAndWideCallsGiveTheSameRows) {
    connect("plain");
    // The first entry is used again below as the narrow counterpart of SQLTablesW, so it has to
    // stay in its place.
    const std::vector<Call> calls = {
        [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, nullptr, 0); },
        [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS, nullptr, 0); },
        [](SQLHSTMT s) {
            return SQLStatistics(s, nullptr, 0, nullptr, 0, text("people"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK);
        },
        [](SQLHSTMT s) {
            return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("pets"), SQL_NTS,
                                     SQL_SCOPE_CURROW, SQL_NO_NULLS);
        },
        [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        const Answer plain_answer = run(calls[i]);
        ASSERT_TRUE(SQL_SUCCEEDED(plain_answer.rc)) << i << ": " << plain_answer.diagnostics;
        const Answer async_answer = run_async(calls[i]);
        EXPECT_EQ(async_answer.rc, plain_answer.rc) << i << ": " << async_answer.diagnostics;
        EXPECT_EQ(async_answer.rows, plain_answer.rows) << i;
    }

    auto wide = [](const std::string& s) {
        // Widens character by character, which is right for the ASCII names used here. The added
        // zero is needed wherever the text is passed with SQL_NTS.
        std::vector<SQLWCHAR> w(s.begin(), s.end());
        w.push_back(0);
        return w;
    };
    // Named vectors, so their memory outlasts the calls that are given data().
    auto table = wide("people"), pattern = wide("%"), column = wide("city_name");
    const Answer narrow_tables = run(calls[0]);
    const Answer wide_tables =
        run([&](SQLHSTMT s) { return SQLTablesW(s, nullptr, 0, nullptr, 0, pattern.data(), SQL_NTS, nullptr, 0); });
    ASSERT_TRUE(SQL_SUCCEEDED(wide_tables.rc)) << wide_tables.diagnostics;
    EXPECT_EQ(wide_tables.rows, narrow_tables.rows);
    const Answer wide_columns = run([&](SQLHSTMT s) {
        // The table name has an explicit length, the 6 letters of people, and the column name
        // SQL_NTS, so both ways of giving a wide text's length are covered. The narrow call below
        // is made the same way.
        return SQLColumnsW(s, nullptr, 0, nullptr, 0, table.data(), 6, column.data(), SQL_NTS);
    });
    const Answer narrow_columns = run([](SQLHSTMT s) {
        return SQLColumns(s, nullptr, 0, nullptr, 0, text("people"), 6, text("city_name"), SQL_NTS);
    });
    ASSERT_TRUE(SQL_SUCCEEDED(wide_columns.rc)) << wide_columns.diagnostics;
    EXPECT_EQ(wide_columns.rows, narrow_columns.rows);
    EXPECT_EQ(wide_columns.rows.size(), 1u);
}

TEST_F(LiveCatalog, CursorSettingsOfACatalogResult) {
    connect("plain");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    // A scrollable keyset cursor cannot be had: a static one, said so.
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    // Neither setting is checked here: what counts is what the catalog call makes of them. It must
    // succeed with 01S02, option value changed, and the attributes read afterwards must show the
    // replacements.
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
    EXPECT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, nullptr, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt).at(0).sqlstate, "01S02");
    SQLULEN value = 0;
    SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &value, 0, nullptr);
    EXPECT_EQ(value, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &value, 0, nullptr);
    EXPECT_EQ(value, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
    // It scrolls: the last row, then the first.
    const Answer all = run([](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, nullptr, 0); });
    // Two rows are needed twice: so that the last and the first are different rows, and for the
    // range of two taken from all.rows further down.
    ASSERT_GE(all.rows.size(), 2u);
    char name[300] = "";
    SQLLEN indicator = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0)));
    // Column 3 is TABLE_NAME. The rows in all come from a second statement with the same call and
    // serve as the reference for what scrolling should reach.
    SQLGetData(stmt, 3, SQL_C_CHAR, name, sizeof name, &indicator);
    EXPECT_EQ(pick({all.rows.back()}, {3})[0], name);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)));
    SQLGetData(stmt, 3, SQL_C_CHAR, name, sizeof name, &indicator);
    EXPECT_EQ(pick({all.rows.front()}, {3})[0], name);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);

    // SQL_ATTR_MAX_ROWS bounds the rows; bound columns receive them.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(2), 0);
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    // Bound after the call and before the first fetch. Each SQLFetch then writes into name, which
    // is copied into bound before the next fetch overwrites it.
    SQLBindCol(stmt, 3, SQL_C_CHAR, name, sizeof name, &indicator);
    Rows bound;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) bound.push_back(name);
    EXPECT_EQ(bound, pick(Rows(all.rows.begin(), all.rows.begin() + 2), {3}));
    // A catalog result is not a prepared statement: closing it leaves nothing to execute.
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    // Would succeed if the driver treated the finished catalog call as something prepared on the
    // statement.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(LiveCatalog, ANameLongerThanItsColumnIsCutAndSaysSo) {
    // An index may be named at any length; its name column holds 254 bytes.
    const std::string long_name(300, 'i');
    {
        tv::testing::DocumentClient server(plain.uri);
        create_index(server, "pets", R"({"kind": 1})", long_name.c_str(), false);
    }
    connect("plain");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
    const SQLRETURN rc = SQLStatistics(stmt, nullptr, 0, nullptr, 0, text("pets"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    // Read before read_answer(), whose first calls on the statement would clear the warning; rc is
    // kept and passed on so that the rows are still read.
    const auto diags = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].sqlstate, "01004");
    const Answer a = read_answer(stmt, rc);
    const Rows names = pick(a.rows, {6});
    // The 300 characters must arrive as their first 254, the width that layout() gives a V column.
    EXPECT_NE(std::find(names.begin(), names.end(), long_name.substr(0, 254)), names.end()) << shown(a.rows);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A name longer than 128 bytes (an index may have one) comes from the
// INFORMATION_SCHEMA view as from the catalog function it is made of: whole,
// with no warning, whether the rows are read as they come or sorted, and in
// a column described as wide as the function's.
TEST_F(LiveCatalog, InformationSchemaNamesAreAsWideAsTheCatalogs) {
    // Longer than 128 and shorter than the 254 the catalog's columns hold, so it has to pass both
    // ways uncut; hence SQL_SUCCESS is required below and a success with a warning is a failure.
    const std::string long_name(200, 'j');
    {
        tv::testing::DocumentClient server(plain.uri);
        create_index(server, "pets", R"({"kind": 1})", long_name.c_str(), false);
    }
    connect("plain");
    const std::string d = database;
    const Answer statistics = run([](SQLHSTMT s) {
        return SQLStatistics(s, nullptr, 0, nullptr, 0, text("pets"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
    });
    ASSERT_EQ(statistics.rc, SQL_SUCCESS) << statistics.diagnostics;
    // Guards columns[5] further down, which is INDEX_NAME counted from 0, the same column that
    // pick() calls 6.
    ASSERT_GE(statistics.columns.size(), 6u);
    const Rows listed = pick(statistics.rows, {6});
    ASSERT_NE(std::find(listed.begin(), listed.end(), long_name), listed.end()) << shown(statistics.rows);

    // The same query twice, once without and once with a sort, since both ways of reading must
    // leave the name and the described width alone.
    for (const char* order : {"", " ORDER BY INDEX_NAME"}) {
        const std::string sql = "SELECT INDEX_NAME FROM INFORMATION_SCHEMA.INDEXES WHERE TABLE_CAT = '" + d +
                                "' AND TABLE_NAME = 'pets'" + order;
        const Answer viewed = run([&](SQLHSTMT s) { return SQLExecDirect(s, text(sql), SQL_NTS); });
        EXPECT_EQ(viewed.rc, SQL_SUCCESS) << sql << "\n" << viewed.diagnostics;
        EXPECT_NE(std::find(viewed.rows.begin(), viewed.rows.end(), long_name), viewed.rows.end())
            << sql << "\n" << shown(viewed.rows);
        ASSERT_EQ(viewed.columns.size(), 1u) << sql;
        EXPECT_EQ(viewed.columns[0].size, statistics.columns[5].size) << sql;
    }
}

// The INFORMATION_SCHEMA tables are made from the catalog functions: the
// same tables, the same columns.
TEST_F(LiveCatalog, InformationSchemaAgreesWithTheCatalogFunctions) {
    connect("plain");
    const std::string d = database;
    const Answer tables = run([](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, nullptr, 0); });
    ASSERT_TRUE(SQL_SUCCEEDED(tables.rc)) << tables.diagnostics;
    Rows listed = pick(of_catalog(tables.rows, d), {3});
    // Only this side needs sorting: the tables of one catalog, all of one type and schema, already
    // come from SQLTables in order of name.
    Rows selected = rows_of("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_CAT = '" + d + "'");
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, listed);

    Rows described;
    for (const std::string& table : listed) {
        const Answer columns = run([&](SQLHSTMT s) {
            return SQLColumns(s, text(d), SQL_NTS, nullptr, 0, text(table), SQL_NTS, nullptr, 0);
        });
        ASSERT_TRUE(SQL_SUCCEEDED(columns.rc)) << columns.diagnostics;
        for (const std::string& c : pick(columns.rows, {3, 4})) described.push_back(c);
    }
    // Joins the two views on catalog and table name, so each column should meet exactly its own
    // table and appear once. A table listed twice, or a column without its table, would make the
    // result differ from the rows collected above.
    Rows joined = rows_of(
        "SELECT c.TABLE_NAME, c.COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS c, "
        "INFORMATION_SCHEMA.TABLES t WHERE c.TABLE_CAT = t.TABLE_CAT AND c.TABLE_NAME = t.TABLE_NAME "
        "AND t.TABLE_CAT = '" + d + "'");
    std::sort(joined.begin(), joined.end());
    std::sort(described.begin(), described.end());
    EXPECT_EQ(joined, described) << shown(joined);
    // Two empty lists would compare equal, so at least one row is demanded. A failed query cannot
    // pass either, as its single error row matches no column.
    EXPECT_FALSE(joined.empty());
}

// A connection left without a current catalog (the application set none)
// takes the first one SQLTables lists. Other tests make and drop databases
// meanwhile: the answer is checked against the lists taken around it, and
// the test holds a database whose name sorts before theirs (a digit before
// any letter), so that no database made and dropped between the two lists
// can be the first one listed.
TEST_F(LiveCatalog, ACurrentCatalogUnsetIsTheFirstOneListed) {
    // Kept in the fixture's member, so TearDown drops this database even if the test stops at an
    // ASSERT. The insert below is what brings it into being.
    other = "0" + database;
    documents->insert_json(other, "t", R"({"_id": 1})");
    connect("plain");
    char value[256] = "";
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLGetConnectAttr(connection.dbc, SQL_ATTR_CURRENT_CATALOG, value, sizeof value, &length), SQL_SUCCESS);
    EXPECT_EQ(value, database); // the one named at connect
    ASSERT_EQ(SQLSetConnectAttr(connection.dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, 0), SQL_SUCCESS);

    // Asks for the list of catalogs: "%" for the catalog and empty strings for the rest. It runs
    // on the same connection both times.
    auto catalogs = [this] {
        const Answer a = run([](SQLHSTMT s) {
            return SQLTables(s, text("%"), SQL_NTS, text(""), 0, text(""), 0, text(""), 0);
        });
        EXPECT_TRUE(SQL_SUCCEEDED(a.rc)) << a.diagnostics;
        return pick(a.rows, {1});
    };
    const Rows before = catalogs();
    ASSERT_EQ(SQLGetConnectAttr(connection.dbc, SQL_ATTR_CURRENT_CATALOG, value, sizeof value, &length), SQL_SUCCESS)
        << describe(connection.diags());
    // Copied out because value is filled again by SQLGetInfo at the end, where the two are
    // compared.
    const std::string current = value;
    const Rows after = catalogs();
    ASSERT_FALSE(before.empty());
    // Being in one of the two lists is enough: a database may have been dropped after the first
    // list or made before the second.
    EXPECT_TRUE(std::find(before.begin(), before.end(), current) != before.end() ||
                std::find(after.begin(), after.end(), current) != after.end())
        << current;
    // Not after any catalog that was there all along.
    for (const std::string& name : before)
        if (std::find(after.begin(), after.end(), name) != after.end()) {
            // Restricted to names in both lists, which existed the whole time. A name in just one
            // of them may not have been there when the driver chose.
            EXPECT_LE(current, name);
        }
    // Found once, it stays.
    SQLSMALLINT short_length = 0;
    ASSERT_EQ(SQLGetInfo(connection.dbc, SQL_DATABASE_NAME, value, sizeof value, &short_length), SQL_SUCCESS);
    EXPECT_EQ(value, current);
}

// case_sensitive: 0 (the default) keeps names as written and finds a table
// in any case, its exact name first; 1 and 2 fold unquoted names to upper
// and lower case, 3 keeps them and matches exactly. A quoted name is always
// taken as written. Columns match regardless of case unless quoted.
TEST_F(LiveCatalog, CaseSensitiveDecidesHowUnquotedTableNamesAreFound) {
    {
        // Dup and dup differ in case alone and carry their own names as v, so a query's result
        // tells which of the two was read.
        tv::testing::DocumentClient server(plain.uri);
        server.insert_json(database, "Mixed", R"({"_id": 1, "Name": "mixed"})");
        server.insert_json(database, "Dup", R"({"_id": 1, "v": "Dup"})");
        server.insert_json(database, "dup", R"({"_id": 1, "v": "dup"})");
    }
    // Stands for any failure; the real messages are cut down to this one word before the
    // comparison.
    const Rows error{"error"};
    // In mode 0, DUP fails because two tables match regardless of case and neither exactly. In
    // mode 1, dup is folded to DUP, which does not exist, while the quoted Mixed is found. In mode
    // 2, DUP folds to dup and finds it, and Mixed folds to a name that is missing. In mode 3,
    // mixed is not Mixed.
    const struct {
        const char* mode;
        SQLUSMALLINT identifier_case;
        std::vector<std::pair<const char*, Rows>> queries;
    } modes[] = {
        {"0", SQL_IC_MIXED,
         {{"SELECT Name FROM Mixed", {"mixed"}},
          {"select name from mixed", {"mixed"}},
          {"SELECT \"Name\" FROM \"Mixed\"", {"mixed"}},
          {"SELECT Name FROM \"mixed\"", error},
          {"SELECT v FROM Dup", {"Dup"}},
          {"SELECT v FROM dup", {"dup"}},
          {"SELECT v FROM DUP", error}}},
        {"1", SQL_IC_UPPER,
         {{"SELECT Name FROM Mixed", error}, {"SELECT Name FROM \"Mixed\"", {"mixed"}}, {"SELECT v FROM dup", error}}},
        {"2", SQL_IC_LOWER,
         {{"SELECT v FROM DUP", {"dup"}}, {"SELECT Name FROM Mixed", error}, {"SELECT name FROM \"Mixed\"", {"mixed"}}}},
        {"3", SQL_IC_SENSITIVE,
         {{"SELECT Name FROM Mixed", {"mixed"}}, {"SELECT Name FROM mixed", error}, {"SELECT v FROM Dup", {"Dup"}}}},
    };
    for (const auto& m : modes) {
        // Each mode is tried with and without the schema database, as data sources named for
        // example case0 and case0_md.
        for (const char* described : {"", "_md"}) {
            // The schema database describes the three collections as they are named.
            const std::string dsn = std::string("case") + m.mode + described;
            std::vector<std::string> keys = {"Server = " + plain.address(), "Database = " + database,
                                             std::string("case_sensitive = ") + m.mode};
            if (*described) {
                keys.push_back("MD_Server = " + plain.address());
                keys.push_back("MD_Database = " + schema);
            }
            config.add_dsn(dsn, keys);
        }
    }
    {
        tv::testing::DocumentClient server(plain.uri);
        const std::string key = R"("sql_catalog": ")" + database + R"(", "sql_schema": "dbo", )";
        // Without these descriptions the _md data sources would know people and pets alone. They
        // are written before the first of those sources is connected in the loop below.
        for (const auto& [table, column] : {std::pair{"Mixed", "Name"}, {"Dup", "v"}, {"dup", "v"}}) {
            server.insert_json(schema, "tables", "{" + key + R"("sql_table": ")" + table + R"(", "mongo_name": ")" +
                                                     table + R"(", "mongo_database": ")" + database +
                                                     R"(", "type": "TABLE"})");
            server.insert_json(schema, "columns", "{" + key + R"("sql_table": ")" + table +
                                                      R"(", "index": 1, "sql_name": ")" + column +
                                                      R"(", "mongo_name": ")" + column +
                                                      R"(", "sql_type": 12, "mongo_type": 2, "length": 20, "visible": true})");
        }
    }
    for (const auto& m : modes) {
        for (const char* described : {"", "_md"}) {
            const std::string dsn = std::string("case") + m.mode + described;
            on_dsn(dsn, [&] {
                SQLUSMALLINT identifier_case = 0;
                EXPECT_EQ(SQLGetInfo(connection.dbc, SQL_IDENTIFIER_CASE, &identifier_case, 0, nullptr), SQL_SUCCESS);
                EXPECT_EQ(identifier_case, m.identifier_case) << dsn;
                for (const auto& [sql, expected] : m.queries) {
                    Rows got = rows_of(sql);
                    // Keeps just the fact that the query failed, since the text of a message
                    // depends on the query and on its cause.
                    if (!got.empty() && got[0].rfind("error: ", 0) == 0) got = error;
                    // The query is run again for the message, which gtest evaluates on a failure
                    // alone; this brings back the full error text that the line above has cut
                    // away.
                    EXPECT_EQ(got, expected) << dsn << ": " << sql << "\n" << shown(rows_of(sql));
                }
            });
        }
    }
}

// A schema database that does not exist, or describes no table, is named
// in a warning at connect (every table would be missing without a word),
// and connecting does not make it.
TEST_F(LiveCatalog, AnEmptyOrMissingSchemaDatabaseIsNamedInAWarning) {
    const std::string missing = tv::testing::unique_name("nosuch"), empty = tv::testing::unique_name("empty");
    tv::testing::DocumentClient server(plain.uri);
    // The database has to exist and yet describe nothing, so it gets one collection that is not
    // among those a schema database uses.
    server.insert_json(empty, "unrelated", R"({"_id": 1})");
    const struct {
        const char* dsn;
        std::string md_database;
        SQLRETURN rc;
    } cases[] = {
        {"missing", missing, SQL_SUCCESS_WITH_INFO},
        {"empty", empty, SQL_SUCCESS_WITH_INFO},
        {"filled", schema, SQL_SUCCESS},
    };
    for (const auto& c : cases) {
        config.add_dsn(c.dsn, {"Server = " + plain.address(), "Database = " + database,
                               "MD_Server = " + plain.address(), "MD_Database = " + c.md_database});
        // Connected directly and not through on_dsn(), which would count the warning as a failure.
        OdbcConnection other;
        EXPECT_EQ(other.connect(c.dsn), c.rc) << c.dsn << ": " << describe(other.diags());
        const auto diags = other.diags();
        if (c.rc == SQL_SUCCESS_WITH_INFO) {
            // Exactly one record is wanted: the warning must be neither missing nor repeated.
            ASSERT_EQ(diags.size(), 1u) << c.dsn << ": " << describe(diags);
            EXPECT_EQ(diags[0].sqlstate, "01000") << c.dsn;
            EXPECT_NE(diags[0].message.find("'" + c.md_database + "'"), std::string::npos) << diags[0].message;
        }
    }
    // Looked at after all connects: the missing database must still have no collections, and the
    // empty one just the collection inserted above.
    EXPECT_TRUE(server.collections(missing).empty());
    EXPECT_EQ(server.collections(empty), std::vector<std::string>{"unrelated"});
    // Dropped here because TearDown knows only schema, other and the fixture's own database.
    server.drop(empty);
}

// An ObjectId column is as wide as its text (24), or as a larger charlen
// the data source sets.
TEST_F(LiveCatalog, CharlenWidensObjectIdColumns) {
    {
        tv::testing::DocumentClient server(plain.uri);
        // The two ids differ in their last digit, b and c, so ORDER BY _id gives them in a fixed
        // order.
        server.insert_json(database, "oids", R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "n": 1})");
        server.insert_json(database, "oids", R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4c"}, "n": 2})");
    }
    // The size expected is the larger of 24 and charlen: nothing set gives 24, 40 gives 40, and 10
    // still gives 24, because a narrower column could not hold the text.
    const struct {
        const char* dsn;
        const char* charlen; // none when null
        SQLULEN size;
    } cases[] = {{"default", nullptr, 24}, {"wide", "40", 40}, {"narrow", "10", 24}};
    for (const auto& c : cases) {
        std::vector<std::string> keys = {"Server = " + plain.address(), "Database = " + database};
        if (c.charlen) keys.push_back(std::string("charlen = ") + c.charlen);
        config.add_dsn(c.dsn, keys);
        on_dsn(c.dsn, [&] {
            const Answer query =
                run([](SQLHSTMT s) { return SQLExecDirect(s, text("SELECT _id FROM oids ORDER BY _id"), SQL_NTS); });
            ASSERT_TRUE(SQL_SUCCEEDED(query.rc)) << query.diagnostics;
            ASSERT_EQ(query.columns.size(), 1u);
            EXPECT_EQ(query.columns[0].size, c.size) << c.dsn;
            EXPECT_EQ(query.rows, (Rows{"65a1b2c3d4e5f60718293a4b", "65a1b2c3d4e5f60718293a4c"})) << c.dsn;
            const Answer columns = run([](SQLHSTMT s) {
                return SQLColumns(s, nullptr, 0, nullptr, 0, text("oids"), SQL_NTS, text("_id"), SQL_NTS);
            });
            ASSERT_TRUE(SQL_SUCCEEDED(columns.rc)) << columns.diagnostics;
            // SQLColumns has to report the same width as the query's description, "_id|40" for the
            // wide source.
            EXPECT_EQ(pick(columns.rows, {4, 7}), (Rows{"_id|" + std::to_string(c.size)})) << c.dsn;
        });
    }
}

TEST_F(LiveCatalog, InvalidHandles) {
    EXPECT_EQ(SQLTables(SQL_NULL_HSTMT, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
    connect("plain");
    // A valid handle of the wrong kind: the function takes a statement and is given a connection,
    // which must be refused just like the null handle above.
    EXPECT_EQ(SQLGetTypeInfo(connection.dbc, SQL_ALL_TYPES), SQL_INVALID_HANDLE);
}

} // namespace
