// Odd input at any size through the driver manager against the live test
// server: a document far wider than a table may be, text that is not
// UTF-8, dates pushed past the calendar, misspelt EXTRACT fields, unknown
// and repeated column names, and a log file that cannot be written. Writes
// are checked by reading the collection back with a client of its own.
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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

class LiveOddInput : public tv::testing::LiveFixture {
protected:
    LiveOddInput() : LiveFixture("odd") {}
    void SetUp() override {
        LiveFixture::SetUp();
        if (!ready()) return;
        uri = server.uri;
        address = server.address();
        documents->insert_json(database, "people",
                               R"({"_id": 1, "name": "Ada", "born": {"$date": "1815-12-10T00:00:00.125Z"}})");
        documents->insert_json(database, "people", R"({"_id": "two", "name": null, "score": 2.5})");
        connect_plain({}, true);
    }

    std::vector<tv::testing::Diag> diags() { return tv::testing::diagnostics(SQL_HANDLE_STMT, stmt); }
    std::string state() {
        auto d = diags();
        return d.empty() ? "" : d[0].sqlstate;
    }
    SQLRETURN run(const std::string& sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        return SQLExecDirect(stmt, sql_text(sql), static_cast<SQLINTEGER>(sql.size()));
    }
    // Each document's _id and name, a null name as 0.
    std::vector<std::string> names() {
        return documents->fields(database, "people", "{}", {"_id", "name"});
    }

    std::string uri, address;
};

// A document holding 100,000 array elements: counted, selected and
// described in well under the minutes it once took (the times are printed,
// not judged), with the warning that the columns past the limit are left
// out.
TEST_F(LiveOddInput, AWideDocumentIsSampledUpToTheColumnLimit) {
    for (const int elements : {10000, 100000}) {
        SCOPED_TRACE(elements);
        const std::string collection = "wide" + std::to_string(elements);
        bson_t document = BSON_INITIALIZER, array;
        BSON_APPEND_INT32(&document, "_id", 1);
        BSON_APPEND_ARRAY_BEGIN(&document, "a", &array);
        for (int i = 0; i < elements; ++i) bson_append_int32(&array, std::to_string(i).c_str(), -1, i);
        bson_append_array_end(&document, &array);
        documents->insert(database, collection.c_str(), &document);
        bson_destroy(&document);

        // A fresh connection samples the collection afresh.
        OdbcConnection fresh;
        ASSERT_EQ(fresh.connect("plain"), SQL_SUCCESS) << describe(fresh.diags());
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, fresh.dbc, &s), SQL_SUCCESS);
        const auto start = std::chrono::steady_clock::now();
        const std::string count = "SELECT COUNT(*) FROM " + collection;
        EXPECT_EQ(SQLExecDirect(s, sql_text(count), SQL_NTS), SQL_SUCCESS_WITH_INFO);
        const auto warned = tv::testing::diagnostics(SQL_HANDLE_STMT, s);
        ASSERT_FALSE(warned.empty());
        EXPECT_EQ(warned[0].sqlstate, "01000");
        EXPECT_NE(warned[0].message.find("4096"), std::string::npos) << warned[0].message;
        EXPECT_EQ(tv::testing::result_rows(s, SQL_SUCCESS), tv::testing::ResultRows{"1.000000"});
        SQLFreeStmt(s, SQL_CLOSE);
        ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, sql_text(collection), SQL_NTS, nullptr, 0), SQL_SUCCESS)
            << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, s));
        int columns = 0;
        while (SQL_SUCCEEDED(SQLFetch(s))) ++columns;
        EXPECT_EQ(columns, 4096);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("COUNT(*) and SQLColumns over a document of %d array elements: %.3f s\n", elements, took.count());
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// Bytes that are not UTF-8 never become data or names: the statement or the
// parameter is refused with 22018, nothing is written, and the message does
// not carry the bytes back.
TEST_F(LiveOddInput, TextThatIsNotUtf8IsRefused) {
    const std::vector<std::string> statements = {
        "INSERT INTO people (_id, name) VALUES (3, '\xff\xfe')",
        "INSERT INTO people (_id, name) VALUES (3, 'caf\xc3')",
        "UPDATE people SET name = 'x\xed\xa0\x80' WHERE _id = 1",
        "SELECT \xc0\xaf FROM people",
    };
    for (const std::string& sql : statements) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(run(sql), SQL_ERROR);
        const auto d = diags();
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0].sqlstate, "22018");
        for (const char c : d[0].message) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << d[0].message;
    }
    char bad[] = "caf\xc3";
    SQLLEN length = SQL_NTS;
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, bad, sizeof bad, &length),
              SQL_SUCCESS);
    EXPECT_EQ(run("INSERT INTO people (_id, name) VALUES (4, ?)"), SQL_ERROR);
    EXPECT_EQ(state(), "22018");
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLCHAR printed[256] = "";
    SQLINTEGER printed_length = 0;
    EXPECT_EQ(SQLNativeSql(connection.dbc, sql_text("SELECT '\xff' FROM people"), SQL_NTS, printed, sizeof printed,
                           &printed_length),
              SQL_ERROR);
    EXPECT_EQ(connection.first_state(), "22018");
    // Names given to the catalog functions too.
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, sql_text("peo\xffple"), SQL_NTS, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(state(), "22018");
    EXPECT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, sql_text("people"), SQL_NTS, sql_text("n\xc3"), SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(state(), "22018");
    EXPECT_EQ(names(), (std::vector<std::string>{"1|Ada", "two|0"}));

    // Well-formed text, U+FFFD written out among it, goes through.
    EXPECT_EQ(run("INSERT INTO people (_id, name) VALUES (5, 'caf\xc3\xa9 \xef\xbf\xbd')"), SQL_SUCCESS)
        << describe(diags());
    EXPECT_EQ(names(), (std::vector<std::string>{"1|Ada", "5|caf\xc3\xa9 \xef\xbf\xbd", "two|0"}));
}

TEST_F(LiveOddInput, RefusedStatementsGiveTheirStates) {
    const struct {
        const char* sql;
        const char* state;
    } cases[] = {
        {"SELECT nosuch FROM people", "42S22"},
        {"SELECT name FROM people WHERE nosuch = 1", "42S22"},
        {"INSERT INTO people (_id, nosuch) VALUES (9, 1)", "42S22"},
        {"UPDATE people SET nosuch = 1", "42S22"},
        {"CREATE TABLE twice (a INTEGER, b VARCHAR(5), a INTEGER)", "42S21"},
        {"SELECT EXTRACT(DAY, born) FROM people", "HY000"},
        {"SELECT EXTRACT(nosuch FROM born) FROM people", "HY000"},
        {"SELECT {d '9999-12-31'} + INTERVAL '1' DAY FROM people", "22008"},
        {"SELECT {d '0001-01-01'} - 1 FROM people", "22008"},
        {"SELECT born + INTERVAL '9000' YEAR(4) FROM people", "22008"},
        {"SELECT {ts '0001-01-01 00:00:00'} - INTERVAL '1' SECOND FROM people", "22008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        SQLRETURN rc = run(c.sql);
        // A failure found while the rows are read comes with the fetch or
        // with the read of the value.
        if (rc == SQL_SUCCESS) rc = SQLFetch(stmt);
        char text[64] = "";
        SQLLEN indicator = 0;
        if (rc == SQL_SUCCESS) rc = SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(state(), c.state) << describe(diags());
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"1|Ada", "two|0"}));
    EXPECT_EQ(documents->collections(database), (std::vector<std::string>{"people"}));
    // The last day of the calendar is still reached, and the field the
    // grammar names is still extracted.
    EXPECT_EQ(run("SELECT {d '9999-12-30'} + INTERVAL '1' DAY FROM people WHERE _id = 1"), SQL_SUCCESS);
    EXPECT_EQ(tv::testing::result_rows(stmt, SQL_SUCCESS), tv::testing::ResultRows{"9999-12-31"});
    EXPECT_EQ(run("SELECT EXTRACT(DAY FROM born) FROM people WHERE _id = 1"), SQL_SUCCESS) << describe(diags());
    EXPECT_EQ(tv::testing::result_rows(stmt, SQL_SUCCESS), tv::testing::ResultRows{"10.000000"});
}

// A collection whose name is longer than a statement may name is not
// listed as a table (with a warning saying so): the catalogs offer only
// what SELECT can read.
TEST_F(LiveOddInput, TheCatalogsListOnlyNamesAStatementCanTake) {
    const std::string long_name(200, 'n');
    documents->insert_json(database, long_name.c_str(), R"({"_id": 1, "x": 1})");
    EXPECT_EQ(documents->collections(database), (std::vector<std::string>{long_name, "people"}));
    EXPECT_EQ(run("SELECT x FROM " + long_name), SQL_ERROR);
    EXPECT_EQ(state(), "HY000");
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::vector<std::string> listed, warnings;
    // The warning comes with the call that lists the database's collections.
    const SQLRETURN listing = SQLTables(stmt, sql_text(database), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(listing)) << describe(diags());
    if (listing == SQL_SUCCESS_WITH_INFO)
        for (const auto& d : diags()) warnings.push_back(d.sqlstate);
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_SUCCESS_WITH_INFO)
            for (const auto& d : diags()) warnings.push_back(d.sqlstate);
        if (!SQL_SUCCEEDED(rc)) break;
        char name[512] = "";
        SQLLEN indicator = 0;
        SQLGetData(stmt, 3, SQL_C_CHAR, name, sizeof name, &indicator);
        listed.push_back(name);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"people"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"01000"}));
}

// A log file the driver will not write to (a symbolic link someone put at
// its name) is reported when connecting, not dropped line by line unseen.
TEST_F(LiveOddInput, ARefusedLogFileIsAWarning) {
    char pattern[] = "/tmp/tvmg_odd_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "target") << "kept\n";
    std::filesystem::create_symlink(dir / "target", dir / "driver.log");
    config.add_dsn("logged", {"Server = " + address, "Database = " + database, "Logging = yes",
                              "LogFile = " + (dir / "driver.log").string()});
    OdbcConnection logged;
    EXPECT_EQ(logged.connect("logged"), SQL_SUCCESS_WITH_INFO);
    const auto d = logged.diags();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].sqlstate, "01000");
    EXPECT_NE(d[0].message.find("symbolic link"), std::string::npos) << d[0].message;
    EXPECT_EQ(tv::testing::file_text(dir / "target"), "kept\n");
    std::filesystem::remove_all(dir);
}

// Names given to the connect calls, to SQLSetCursorName and as the current
// catalog: bytes that are not UTF-8 in the narrow calls and a surrogate
// without its partner in the wide ones are refused alike, each with a state
// its call returns, and nothing is connected or named.
TEST_F(LiveOddInput, NamesThatAreNotUnicodeAreRefusedWithTheirCallsStates) {
    // '\x01' stands where the text is ill-formed: a byte 0xFF in the narrow
    // form, a lone high surrogate in the wide one.
    const std::string base = "DRIVER={Tervale MongoDB ODBC Driver};SERVER=" + address + ";DATABASE=";
    const struct {
        std::string text;
        const char* state;
    } connections[] = {
        {base + database + ";UID=us\x01r", "28000"},
        {base + database + ";PWD=\x01", "28000"},
        {base + "da\x01ta", "08001"},
        {base + database + ";K\x01Y=1", "08001"},
        {"DRIVER={Tervale MongoDB ODBC Driver};DSN=pl\x01" "ain;SERVER=" + address, "IM002"},
    };
    auto well_formed_ascii = [](const std::vector<tv::testing::Diag>& d) {
        for (const auto& record : d)
            for (const char c : record.message)
                if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    };
    for (const auto& c : connections) {
        SCOPED_TRACE(c.text);
        std::string narrow = c.text;
        std::u16string wide = tv::testing::utf16_of(c.text);
        std::replace(narrow.begin(), narrow.end(), '\x01', '\xff');
        std::replace(wide.begin(), wide.end(), u'\x01', static_cast<char16_t>(0xD800));
        OdbcConnection by_bytes, by_units;
        EXPECT_EQ(by_bytes.driver_connect(narrow), SQL_ERROR);
        EXPECT_EQ(by_bytes.first_state(), c.state);
        EXPECT_TRUE(well_formed_ascii(by_bytes.diags()));
        // The driver manager leaks what it parsed of a wide string naming a
        // data source when the connect fails: that row is checked narrow
        // only, so the test stays clean under the leak checker.
        if (std::string(c.state) == "IM002") continue;
        EXPECT_EQ(SQLDriverConnectW(by_units.dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
                                    static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
                  SQL_ERROR);
        EXPECT_EQ(by_units.first_state(), c.state);
    }
    OdbcConnection user;
    EXPECT_EQ(user.connect("plain", "us\xff"), SQL_ERROR);
    EXPECT_EQ(user.first_state(), "28000");

    // A cursor name: 34000, and the statement keeps the name it had.
    ASSERT_EQ(SQLSetCursorName(stmt, sql_text("kept"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLSetCursorName(stmt, sql_text("cur\xc3"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(), "34000");
    const std::u16string lone = {u'c', static_cast<char16_t>(0xDC00)};
    EXPECT_EQ(SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(lone.data())),
                                static_cast<SQLSMALLINT>(lone.size())),
              SQL_ERROR);
    EXPECT_EQ(state(), "34000");
    SQLCHAR name[64] = "";
    SQLSMALLINT name_length = 0;
    EXPECT_EQ(SQLGetCursorName(stmt, name, sizeof name, &name_length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "kept");

    // The current catalog: HY024, and statements still read the database
    // the connection had.
    char catalog[] = "db\xfe";
    EXPECT_EQ(SQLSetConnectAttr(connection.dbc, SQL_ATTR_CURRENT_CATALOG, catalog, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(connection.first_state(), "HY024");
    EXPECT_EQ(SQLSetConnectAttrW(connection.dbc, SQL_ATTR_CURRENT_CATALOG,
                                 const_cast<char16_t*>(lone.data()), static_cast<SQLINTEGER>(2 * lone.size())),
              SQL_ERROR);
    EXPECT_EQ(connection.first_state(), "HY024");
    EXPECT_EQ(run("SELECT name FROM people WHERE name = 'Ada'"), SQL_SUCCESS) << describe(diags());
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
}

} // namespace
