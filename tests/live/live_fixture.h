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
        plain_lines_ = lines;
        plain_added_ = true;
    }
    // Adds "plain" and connects to it; with_statement allocates stmt too.
    void connect_plain(const std::vector<std::string>& lines = {}, bool with_statement = false) {
        add_plain_dsn(lines);
        ASSERT_EQ(connection.connect("plain"), SQL_SUCCESS) << describe(connection.diags());
        if (with_statement) {
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt), SQL_SUCCESS);
        }
    }

    // Moves the test onto a database of a name it has never used, drops
    // the one it had, and writes "plain" again (when it was added) for the
    // new one. A test that loads its documents afresh between cases calls
    // it rather than dropping its database and writing the same names
    // again: a collection made again under a name dropped moments before is,
    // for a while, answered by the v2 test server from what some of its
    // PostgreSQL connections knew of the old one (reads find none or some
    // of the new documents), and a collection emptied instead takes the new
    // documents into the space the old ones left, out of the order they
    // were written in. Connections made before go on addressing the old
    // database; reconnect_plain() moves the fixture's own.
    void move_to_new_database() {
        const std::string old = database;
        database = unique_name(prefix_);
        if (plain_added_) add_plain_dsn(plain_lines_);
        if (documents && *documents) documents->drop(old);
    }
    // Connects the fixture's connection to "plain" again (and allocates
    // stmt again when it had one), so that it addresses the database
    // "plain" now names.
    void reconnect_plain() {
        const bool with_statement = stmt != SQL_NULL_HSTMT;
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        SQLDisconnect(connection.dbc);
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
    std::vector<std::string> plain_lines_;  // as add_plain_dsn was last given them
    bool plain_added_ = false;
};

} // namespace tv::testing
