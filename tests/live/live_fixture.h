// The ground most live tests stand on: the plain test server the CTest
// fixtures started, a database of the test's own (dropped when the test
// ends), a private unixODBC configuration, a connection through the driver
// manager and, when a test asks, a statement on it.
#pragma once

#include "documents.h"
#include "odbc_config.h"
#include "odbc_fixture.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tv::testing {

class LiveFixture : public ::testing::Test {
protected:
    // The database's name starts with prefix and is unique to the test.
    explicit LiveFixture(std::string prefix) : prefix_(std::move(prefix)) {}

    // Finds the server, or skips the test when none was started; names the
    // database and opens a document client on the server. A derived SetUp
    // calls it first and stops when ready() is false.
    void SetUp() override {
        TV_REQUIRE_TEST_SERVER(found, ServerKind::Plain);
        server = found;
        database = unique_name(prefix_);
        documents = std::make_unique<DocumentClient>(server.uri);
    }
    void TearDown() override {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        if (documents && *documents) documents->drop(database);
    }
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

    // Moves the test onto a server of its own making (one it may stop and
    // resume) after SetUp: the document client, the database's drop and
    // the data sources added from then on address that server.
    void use_server(const std::string& uri, int port) {
        server.uri = server.base_uri = uri;
        server.port = port;
        documents = std::make_unique<DocumentClient>(uri);
    }

    // The data source "plain" on the test's database, with the further
    // lines given ("Preview = 3").
    void add_plain_dsn(const std::vector<std::string>& lines = {}) {
        std::vector<std::string> all = {"Server = " + server.address(), "Database = " + database};
        all.insert(all.end(), lines.begin(), lines.end());
        config.add_dsn("plain", all);
    }
    // Adds "plain" and connects to it; with_statement allocates stmt too.
    void connect_plain(const std::vector<std::string>& lines = {}, bool with_statement = false) {
        add_plain_dsn(lines);
        ASSERT_EQ(connection.connect("plain"), SQL_SUCCESS) << describe(connection.diags());
        if (with_statement) {
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        }
    }

    TestServer server;
    std::string database;
    std::unique_ptr<DocumentClient> documents;
    OdbcConfig config;
    OdbcConnection connection;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

private:
    std::string prefix_;
};

} // namespace tv::testing
