// Connecting through unixODBC's driver manager to the live test servers:
// data sources and connection strings, the completed output string, the
// browse dialogue, disconnect and end of transaction, TLS and SCRAM, the
// prompt through the setup library, and the back-end log.
#include <mongoc/mongoc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "documents.h"
#include "private_server.h"
#include "odbc_fixture.h"
#include "private_server.h"
#include "sasl_mechanisms.h"
#include "test_server.h"

namespace {

using tv::testing::describe;
using tv::testing::file_text;
using tv::testing::OdbcConfig;
using tv::testing::OdbcConnection;
using tv::testing::PrivateServer;
using tv::testing::ServerKind;
using tv::testing::sql_text;

// Any non-null window handle lets the driver prompt.
SQLHWND const window = reinterpret_cast<SQLHWND>(0x1);

// Runs a command with the server's own URI (its administrator's, on the
// auth server).
bool run_command(const tv::testing::TestServer& server, const char* database, const std::string& json,
                 bson_error_t* error) {
    // The command gets a client of its own, made and destroyed in this call. When the URI is
    // refused, the function returns before anything writes to error, so callers pass a zeroed
    // bson_error_t and can print its message in either case.
    mongoc_client_t* client = mongoc_client_new(server.uri.c_str());
    if (!client) return false;
    // The length -1 tells libbson that the text ends at its NUL. Text that does not parse gives
    // null with the reason in error, and the && below then skips the command and leaves that
    // reason in place.
    bson_t* command = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, error);
    bool ok = command && mongoc_client_command_simple(client, database, command, nullptr, nullptr, error);
    if (command) bson_destroy(command);
    mongoc_client_destroy(client);
    return ok;
}

// The second round repeats everything on the same connection handle, which shows that
// SQLDisconnect leaves the handle fit for another connect.
TEST(OdbcConnect, DataSourceConnectEndTranAndDisconnect) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    OdbcConfig config;
    config.add_dsn("plain", {"Server = " + plain.address(), "Database = " + tv::testing::unique_name("db")});
    OdbcConnection c;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(c.connect("plain"), SQL_SUCCESS) << describe(c.diags());
        // No transaction is open here; ending one on a connected handle still has to succeed, for
        // commit as for rollback.
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT), SQL_SUCCESS);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK), SQL_SUCCESS);
        // SQL_COMMIT is 0 and SQL_ROLLBACK is 1, so 2 is no completion type at all, which ODBC
        // reports as HY012.
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, 2), SQL_ERROR);
        EXPECT_EQ(c.first_state(), "HY012");
        // A second connect on a connected handle is refused.
        EXPECT_EQ(c.connect("plain"), SQL_ERROR);
        EXPECT_EQ(c.first_state(), "08002");
        EXPECT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    }
    // The last round has already disconnected the handle, so one more disconnect finds no open
    // connection (08003).
    EXPECT_EQ(SQLDisconnect(c.dbc), SQL_ERROR);
    EXPECT_EQ(c.first_state(), "08003");
}

// An IPv6 address in brackets, with its port or with the Port key. The test
// server listens on 127.0.0.1, which its IPv4-mapped IPv6 form reaches
// over an IPv6 socket; [::1] on a closed port fails to connect, not on
// the address's form.
TEST(OdbcConnect, ABracketedIpv6AddressConnects) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    const std::string address = plain.address();
    const std::string port = address.substr(address.rfind(':') + 1);
    const std::string db = tv::testing::unique_name("db");
    const std::string driver = "DRIVER={Tervale MongoDB ODBC Driver};DATABASE=" + db + ";";
    OdbcConfig config;
    OdbcConnection c;
    // Both forms end where the port number goes, so the same text can be added to each. The handle
    // is reused, hence the disconnect at the end of every pass.
    for (const std::string& server : {"SERVER=[::ffff:127.0.0.1]:" + port, "SERVER=[::ffff:127.0.0.1];PORT=" + port}) {
        ASSERT_EQ(c.driver_connect(driver + server), SQL_SUCCESS) << server << "\n" << describe(c.diags());
        EXPECT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    }
    EXPECT_EQ(c.driver_connect(driver + "SERVER=[::1]:1;Timeout=2"), SQL_ERROR);
    EXPECT_EQ(c.first_state(), "08001") << describe(c.diags());
    // The connect above is meant to fail at the socket. A message about the port's form would mean
    // that the colons inside the brackets had been taken for the port separator.
    EXPECT_EQ(describe(c.diags()).find("port must be"), std::string::npos) << describe(c.diags());
}

TEST(OdbcConnect, ConnectionStringsAndTheCompletedString) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    const std::string db = tv::testing::unique_name("db");
    OdbcConfig config;
    // This data source can't connect by itself, so a connect through it succeeds only if the
    // SERVER keyword of the connection string has replaced its address.
    config.add_dsn("closed", {"Server = 127.0.0.1:1", "Database = " + db});
    config.add_dsn("plain", {"Server = " + plain.address(), "Database = " + db, "Description = no credentials"});
    OdbcConnection c;

    // Everything in the string, no data source.
    const std::string full = "DRIVER={Tervale MongoDB ODBC Driver};SERVER=" + plain.address() + ";DATABASE=" + db;
    ASSERT_EQ(c.driver_connect(full), SQL_SUCCESS) << describe(c.diags());
    // The semicolon is part of the searched text: without it a cut or extended value, such as port
    // 27017 where 2701 was meant, would still match.
    EXPECT_NE(c.out_string.find("SERVER=" + plain.address() + ";"), std::string::npos) << c.out_string;
    EXPECT_NE(c.out_string.find("DATABASE=" + db + ";"), std::string::npos) << c.out_string;
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);

    // Keywords override the data source's keys: its server is a closed port.
    ASSERT_EQ(c.driver_connect("DSN=closed;SERVER=" + plain.address()), SQL_SUCCESS) << describe(c.diags());
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    EXPECT_EQ(c.driver_connect("DSN=closed"), SQL_ERROR);
    EXPECT_EQ(c.first_state(), "08001") << describe(c.diags());

    // A data source without a user or password adds no credentials.
    ASSERT_EQ(c.driver_connect("DSN=plain"), SQL_SUCCESS) << describe(c.diags());
    // The data source sets neither user nor password, so the completed string must not name them,
    // not even with empty values. Description is in the data source but is no connection keyword,
    // so it must stay out as well.
    EXPECT_EQ(c.out_string.find("UID="), std::string::npos) << c.out_string;
    EXPECT_EQ(c.out_string.find("PWD="), std::string::npos) << c.out_string;
    EXPECT_EQ(c.out_string.find("Description"), std::string::npos) << c.out_string;
    EXPECT_NE(c.out_string.find("DATABASE=" + db), std::string::npos) << c.out_string;
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);

    // A buffer too small for the completed string: its start, the whole
    // length, and a warning.
    char out[10];
    SQLSMALLINT length = 0;
    const std::string in = "DSN=plain";
    // The direct call lets the test choose the size of the output buffer, here smaller than the
    // completed string.
    ASSERT_EQ(SQLDriverConnect(c.dbc, nullptr, sql_text(in), SQL_NTS, reinterpret_cast<SQLCHAR*>(out), sizeof out,
                               &length, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO)
        << describe(c.diags());
    // The ten bytes hold the nine characters of "DSN=plain" and the terminator, so the cut falls
    // just before the next semicolon. The length reported is that of the uncut string, which is
    // why it has to exceed the buffer size.
    EXPECT_EQ(std::string(out), "DSN=plain");
    EXPECT_GT(length, static_cast<SQLSMALLINT>(sizeof out));
    EXPECT_EQ(c.first_state(), "01004");
}

// PLAIN's first message carries the password, so the warning comes whether
// the server then lets the user in (where it offers PLAIN) or refuses the
// mechanism (28000, the warning after it).
TEST(OdbcConnect, PlainAuthenticationWithoutTlsWarns) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    OdbcConfig config;
    OdbcConnection c;
    // The server is asked first because its answer decides which of the two outcomes below is the
    // right one; the test can then run against servers of either kind.
    const bool offered = tv::testing::offers(tv::testing::offered_mechanisms(plain.base_uri, "$external.u"), "PLAIN");
    const SQLRETURN rc = c.driver_connect("DRIVER={Tervale MongoDB ODBC Driver};SERVER=" + plain.address() +
                                          ";DATABASE=db;SASL=yes;UID=u;PWD=p");
    const std::string warning =
        "[Tervale ODBC-MongoDB Driver]SASL PLAIN authentication sends the password unencrypted because SSL is off";
    // The records are copied once, straight after the connect, since a later ODBC call on the same
    // handle would clear them.
    const std::vector<tv::testing::Diag> got = c.diags();
    if (offered) {
        ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << describe(got);
        ASSERT_EQ(got.size(), 1u) << describe(got);
    } else {
        // A refused mechanism leaves two records. ODBC ranks errors before warnings, so 28000 is
        // at index 0 and the warning comes last.
        ASSERT_EQ(rc, SQL_ERROR) << describe(got);
        ASSERT_EQ(got.size(), 2u) << describe(got);
        EXPECT_EQ(got[0].sqlstate, "28000") << describe(got);
    }
    // The warning is the last record in both branches: the sole one after a successful connect,
    // the second of two after a refusal. One check on back() therefore serves both.
    EXPECT_EQ(got.back().sqlstate, "01000") << describe(got);
    EXPECT_EQ(got.back().message, warning);
    // After a refused connect there is nothing to disconnect, and SQLDisconnect would fail with
    // 08003.
    if (rc != SQL_ERROR) {
        ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    }

    // A connect that fails after the password went out (here at a schema
    // endpoint nobody listens on) warns too.
    EXPECT_EQ(c.driver_connect("DRIVER={Tervale MongoDB ODBC Driver};SERVER=" + plain.address() +
                               ";DATABASE=db;SASL=yes;UID=u;PWD=p;MD_SERVER=127.0.0.1:1;MD_DATABASE=md"),
              SQL_ERROR);
    const std::vector<tv::testing::Diag> later = c.diags();
    ASSERT_EQ(later.size(), 2u) << describe(later);
    // The exact state is left open, because a server that refuses PLAIN may fail the connect
    // earlier than the closed schema port does. What counts is that an error comes first and the
    // warning follows it.
    EXPECT_NE(later[0].sqlstate, "01000") << describe(later);
    EXPECT_EQ(later[1].message, warning) << describe(later);
}

// Browsing takes two calls on one handle. The first names the data source and returns
// SQL_NEED_DATA with the keywords still wanted; the second supplies them and completes the
// connection.
TEST(OdbcConnect, BrowseDialogue) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    OdbcConfig config;
    config.add_dsn("browse", {"Server = " + plain.address(), "Database = browse", "IgnoreAuth = Yes"});
    OdbcConnection c;
    char out[256] = "";
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLBrowseConnect(c.dbc, sql_text("DSN=browse"), SQL_NTS, reinterpret_cast<SQLCHAR*>(out), sizeof out,
                               &length),
              SQL_NEED_DATA)
        << describe(c.diags());
    // Each item has the form keyword:label=?; and the question mark stands for a value the caller
    // is to fill in. The comparison is exact, so a change of order or labels shows up here.
    EXPECT_EQ(std::string(out), "PWD:Password=?;UID:UserID=?;KDX:KDXTarget=?;");
    // User and password are made up and the plain server has no such account; the data source sets
    // IgnoreAuth, and the connect has to succeed all the same.
    ASSERT_EQ(SQLBrowseConnect(c.dbc, sql_text("UID=someone;PWD=unused;KDX=mongodb"), SQL_NTS,
                               reinterpret_cast<SQLCHAR*>(out), sizeof out, &length),
              SQL_SUCCESS)
        << describe(c.diags());
    EXPECT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
}

TEST(OdbcConnect, TlsNeedsTheRightAuthority) {
    TV_REQUIRE_TEST_SERVER(tls, ServerKind::Tls);
    OdbcConfig config;
    config.add_dsn("tls_ok", {"Server = " + tls.address(), "Database = t", "SSL = Yes", "ca_file = " + tls.ca_file.string()});
    config.add_dsn("tls_wrong", {"Server = " + tls.address(), "Database = t", "SSL = Yes",
                                 "ca_file = " + tls.wrong_ca_file.string()});
    config.add_dsn("tls_off", {"Server = " + tls.address(), "Database = t"});
    OdbcConnection c;
    // The good data source goes first: once it has connected, the failures below can be put down
    // to the TLS settings and not to a server that is down.
    ASSERT_EQ(c.connect("tls_ok"), SQL_SUCCESS) << describe(c.diags());
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    // One data source checks the server's certificate against the wrong authority, the other
    // speaks without TLS to a server that expects it. Both must end as a failed connection
    // (08001).
    for (const char* dsn : {"tls_wrong", "tls_off"}) {
        EXPECT_EQ(c.connect(dsn), SQL_ERROR) << dsn;
        EXPECT_EQ(c.first_state(), "08001") << describe(c.diags());
    }
}

// Gives each test a data source named "auth" that holds working credentials. GoogleTest builds a
// new fixture object for every test, so config starts with an empty odbc.ini each time, and SetUp
// then adds the data source.
class OdbcAuth : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_TEST_SERVER(auth, ServerKind::Auth);
        // Kept in the fixture because the test bodies need the administrator's URI, user and
        // password after SetUp has returned.
        server = auth;
        // AUTH_SOURCE names the database that holds the account. It differs from the data database
        // here, which is a new name and has no users of its own.
        config.add_dsn("auth", {"Server = " + auth.address(), "Database = " + tv::testing::unique_name("db"),
                                "AUTH_SOURCE = admin", "User = " + auth.user, "Password = " + auth.password});
    }
    tv::testing::TestServer server;
    OdbcConfig config;
};

TEST_F(OdbcAuth, ScramChecksThePassword) {
    OdbcConnection c;
    ASSERT_EQ(c.connect("auth"), SQL_SUCCESS) << describe(c.diags());
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    // The good connect above rules out a bad account. Prefixing the real password gives one that
    // is sure to differ from it, whatever the server was set up with.
    EXPECT_EQ(c.connect("auth", server.user, "wrong-" + server.password), SQL_ERROR);
    EXPECT_EQ(c.first_state(), "28000") << describe(c.diags());
    // The data source still holds the right password, so a refusal shows that the PWD keyword took
    // its place.
    EXPECT_EQ(c.driver_connect("DSN=auth;PWD=wrong"), SQL_ERROR);
    EXPECT_EQ(c.first_state(), "28000") << describe(c.diags());
}

// A password with every character that means something in a URI or a
// connection string connects, and shows up in no log.
TEST_F(OdbcAuth, PasswordsWithSpecialCharactersConnectAndStayOutOfTheLog) {
    // The account is created on a shared server and is not dropped here, so a fixed name would
    // make createUser fail on the next run.
    const std::string user = tv::testing::unique_name("odd");
    // The characters @ : / and % have a meaning in a URI; the semicolon and the brace have one in
    // a connection string.
    const std::string password = "p@ss:w/r%d;x{y";
    bson_error_t error{};
    // User name and password go into the JSON text without escaping, which works because neither
    // contains a quote or a backslash. Another test password with one of these would need escaping
    // first.
    ASSERT_TRUE(run_command(server, "admin", R"({"createUser": ")" + user + R"(", "pwd": ")" + password + R"(", "roles": []})",
                              &error))
        << error.message;
    const std::string log = (config.dir / "backend.log").string();
    OdbcConnection c;
    // The braces keep the semicolon inside the password from ending the value. An opening brace
    // within needs nothing more; a closing one would have to be doubled.
    ASSERT_EQ(c.driver_connect("DSN=auth;UID=" + user + ";PWD={" + password + "};Logging=yes;Logfile=" + log),
              SQL_SUCCESS)
        << describe(c.diags());
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    // Passed as an argument of its own, the password is not parsed as part of a connection string
    // and so goes in without braces.
    ASSERT_EQ(c.connect("auth", user, password), SQL_SUCCESS) << describe(c.diags());
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);

    const std::string text = file_text(log);
    // This check must come with the ones below: an empty or missing log would also hold no
    // password. It shows that the URI was logged, with asterisks in place of the password.
    EXPECT_NE(text.find("mongo_client_new( 'mongodb://" + user + ":********@"), std::string::npos) << text;
    // Pieces are searched for, not the whole password, so that a partly escaped or cut copy is
    // found too. "p%40ss" is the URI form of "p@ss". The last entry is the password stored in the
    // data source, which this connect overrides.
    for (const char* secret : {"p@ss", "p%40ss", "w/r%d", server.password.c_str()})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// A log file name that is a FIFO nobody reads (or anything else that is not
// a plain file) neither holds the connect nor takes a line: the connect
// warns and goes on without the log.
TEST(OdbcConnect, ALogFileThatIsAFifoWarnsAndNeverBlocks) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    OdbcConfig config;
    // The directory is shared by all configurations of the process, so the name has to be new for
    // mkfifo not to meet an existing file.
    const std::filesystem::path fifo = config.dir / (tv::testing::unique_name("log") + ".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    OdbcConnection c;
    std::atomic<bool> done{false};
    // Written by the thread before it sets done and read after join, so it needs no lock. The
    // connection c is likewise left alone by this thread until the join.
    SQLRETURN rc = SQL_ERROR;
    // Opening a FIFO for writing blocks until somebody reads it. On a thread of its own a blocked
    // connect becomes a test failure after 30 seconds and does not hang the whole run.
    std::thread connecting([&] {
        rc = c.driver_connect("DRIVER={Tervale MongoDB ODBC Driver};SERVER=" + plain.address() +
                              ";DATABASE=" + tv::testing::unique_name("db") + ";Logging=yes;Logfile=" + fifo.string());
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int reader = -1;
    if (!done) {
        ADD_FAILURE() << "the connect waits on the FIFO";
        // With O_NONBLOCK a read-only open of a FIFO returns at once, and a writer waiting in its
        // own open then has its reader. Without this the join below would wait forever.
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // lets it go on
    }
    connecting.join();
    // Closed only after the join: a writer that loses its last reader gets SIGPIPE, which by
    // default ends the process.
    if (reader >= 0) close(reader);
    const std::vector<tv::testing::Diag> got = c.diags();
    ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << describe(got);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].sqlstate, "01000");
    EXPECT_NE(got[0].message.find("The log file cannot be written (it is not a plain file"), std::string::npos)
        << got[0].message;
    EXPECT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    std::filesystem::remove(fifo);
}

// The unique indexes of each collection of a schema database, "name" for
// each; a collection that is missing has no entry.
std::map<std::string, std::set<std::string>> unique_indexes(const std::string& uri, const std::string& database) {
    std::map<std::string, std::set<std::string>> out;
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
    // On an error names is null, the loop does not run, and the result is an empty map, the same
    // as for a database that does not exist yet.
    char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, nullptr);
    for (char** name = names; name && *name; ++name) {
        // The entry is made before any index is read, so a collection without unique indexes
        // appears with an empty set and can be told from a missing one.
        std::set<std::string>& indexes = out[*name];
        mongoc_collection_t* collection = mongoc_database_get_collection(db, *name);
        mongoc_cursor_t* cursor = mongoc_collection_find_indexes_with_opts(collection, nullptr);
        const bson_t* index;
        while (mongoc_cursor_next(cursor, &index)) {
            bson_iter_t it;
            // The server does not mark the index on _id as unique in its listing, so it stays out
            // of the set. Each search starts again from the front of the document, so the order of
            // the two fields does not matter.
            if (bson_iter_init_find(&it, index, "unique") && bson_iter_as_bool(&it) &&
                bson_iter_init_find(&it, index, "name"))
                indexes.insert(bson_iter_utf8(&it, nullptr));
        }
        mongoc_cursor_destroy(cursor);
        mongoc_collection_destroy(collection);
    }
    bson_strfreev(names);
    mongoc_database_destroy(db);
    mongoc_client_destroy(client);
    return out;
}

// Connecting only reads the schema database; the first table definition of
// a connection makes its collections, each with its unique indexes, once.
TEST(OdbcSchema, TheFirstTableDefinitionSetsUpTheSchemaDatabaseOnce) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    // Nothing creates the first of these databases before the driver does; the second gets its
    // columns collection just below.
    const std::string fresh = tv::testing::unique_name("schema"), by_hand = tv::testing::unique_name("schema");
    const std::string data = tv::testing::unique_name("data");
    // A columns collection made by hand, without indexes, is used as it is.
    bson_error_t error{};
    ASSERT_TRUE(run_command(plain, by_hand.c_str(), R"({"create": "columns"})", &error)) << error.message;
    OdbcConfig config;
    for (const std::string& schema : {fresh, by_hand})
        config.add_dsn(schema, {"Server = " + plain.address(), "Database = " + data, "MD_Server = " + plain.address(),
                                "MD_Database = " + schema});
    const std::map<std::string, std::set<std::string>> expected = {
        {"tables", {"tables_index_1"}},
        {"columns", {"columns_index_1", "columns_index_2"}},
        {"index", {"index_index_1"}},
    };
    auto by_hand_made = expected;
    // Clears the set but keeps the key: the collection is there, and its missing indexes must not
    // be added.
    by_hand_made["columns"].clear();
    OdbcConnection c;
    // Round 0 covers the set-up itself. Round 1 defines another table in databases already set up,
    // and the same expected indexes show that nothing is added or lost.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (const std::string& schema : {fresh, by_hand}) {
            // Read anew each time, as the starting point differs: in round 0 the fresh database
            // gives an empty map and the other only columns with an empty set; in round 1 both are
            // complete.
            const auto before = unique_indexes(plain.uri, schema);
            // Until a table is described, connecting warns of it (01000).
            ASSERT_EQ(c.connect(schema), round == 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << describe(c.diags());
            EXPECT_EQ(unique_indexes(plain.uri, schema), before) << "connecting changed " << schema;
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt), SQL_SUCCESS);
            // Both schema databases describe the same data database, so all four tables need
            // different names: t0f, t0h, t1f and t1h.
            const std::string table = "t" + std::to_string(round) + (schema == fresh ? "f" : "h");
            EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
                stmt, sql_text("CREATE TABLE " + table + " (k INTEGER PRIMARY KEY)"), SQL_NTS)))
                << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
            EXPECT_EQ(unique_indexes(plain.uri, schema), schema == fresh ? expected : by_hand_made);
        }
    }
    tv::testing::DocumentClient server(plain.uri);
    for (const std::string& database : {fresh, by_hand, data}) server.drop(database);
}

// Steers the test prompt library through environment variables, which it shares with the tests by
// running in their process, and counts its dialogs by the log it writes.
class OdbcPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
        server = plain.address();
        config.add_dsn("full", {"Server = " + server, "Database = prompted"});
        // Lacks the database, the one thing the dialog is there to supply.
        config.add_dsn("nodb", {"Server = " + server});
        prompt_log = config.dir / "prompt.log";
        setenv("TV_FAKE_SETUP_LOG", prompt_log.c_str(), 1);
        setenv("TV_FAKE_SETUP_DATABASE", "from_dialog", 1);
        // The cancel test sets this variable for the whole process, so it is removed here before a
        // following test can inherit it.
        unsetenv("TV_FAKE_SETUP_RESULT");
    }
    int dialogs() {
        const std::string text = file_text(prompt_log);
        // Each dialog writes one line to the log, so the newlines give the number of dialogs so
        // far; the tests compare this running total, not a difference.
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    std::string server;
    OdbcConfig config;
    std::filesystem::path prompt_log;
};

TEST_F(OdbcPrompt, CompletePromptsOnlyForWhatIsMissing) {
    OdbcConnection c;
    // Server and database known from the data source: no dialog.
    ASSERT_EQ(c.driver_connect("DSN=full", SQL_DRIVER_COMPLETE, window), SQL_SUCCESS) << describe(c.diags());
    EXPECT_EQ(dialogs(), 0);
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    // Without a window there is no dialog, whatever is missing.
    EXPECT_EQ(c.driver_connect("DSN=nodb", SQL_DRIVER_COMPLETE), SQL_ERROR);
    EXPECT_EQ(dialogs(), 0);
    // The database is missing: one dialog, which supplies it.
    ASSERT_EQ(c.driver_connect("DSN=nodb", SQL_DRIVER_COMPLETE, window), SQL_SUCCESS) << describe(c.diags());
    EXPECT_EQ(dialogs(), 1);
    // The value comes from TV_FAKE_SETUP_DATABASE, so finding it here shows that the dialog's
    // answer reached the connection. The log check below shows the way in: the server was passed
    // from the data source, the database empty.
    EXPECT_NE(c.out_string.find("DATABASE=from_dialog"), std::string::npos) << c.out_string;
    EXPECT_NE(file_text(prompt_log).find("server=" + server + " database= "), std::string::npos)
        << file_text(prompt_log);
}

TEST_F(OdbcPrompt, PromptAlwaysOpensTheDialogAndCancelConnectsNothing) {
    OdbcConnection c;
    ASSERT_EQ(c.driver_connect("DSN=full", SQL_DRIVER_PROMPT, window), SQL_SUCCESS) << describe(c.diags());
    EXPECT_EQ(dialogs(), 1);
    ASSERT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS);
    setenv("TV_FAKE_SETUP_RESULT", "cancel", 1);
    // A cancelled dialog is no error, so the connect returns SQL_NO_DATA. The failing disconnect
    // below confirms that the handle was left unconnected.
    EXPECT_EQ(c.driver_connect("DSN=full", SQL_DRIVER_PROMPT, window), SQL_NO_DATA);
    EXPECT_EQ(dialogs(), 2);
    EXPECT_EQ(SQLDisconnect(c.dbc), SQL_ERROR);
    EXPECT_EQ(c.first_state(), "08003");
}

TEST(OdbcPromptWithoutSetup, AMissingSetupLibraryFailsClearly) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    // With false the Setup line is left out of odbcinst.ini. The data source is complete, so the
    // missing library is the one reason for this connect to fail.
    OdbcConfig config(false);
    config.add_dsn("full", {"Server = " + plain.address(), "Database = x"});
    OdbcConnection c;
    EXPECT_EQ(c.driver_connect("DSN=full", SQL_DRIVER_PROMPT, window), SQL_ERROR);
    const auto diags = c.diags();
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].sqlstate, "IM008");
    EXPECT_NE(diags[0].message.find("Unable to load setup library"), std::string::npos) << describe(diags);
}

// A server that goes away in the middle of a scan is a lost link (08S01),
// and the connection says so afterwards.
TEST(OdbcConnect, AServerLostMidScanIsACommunicationLinkFailure) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    // The test stops its server, so it must not use the shared one, on which other tests depend.
    PrivateServer server;
    ASSERT_TRUE(server.started);
    const std::string database = tv::testing::unique_name("lost");
    {
        // More documents than the first batch of a scan holds, so that the
        // scan has to go back to the server.
        mongoc_client_t* client = mongoc_client_new(server.uri.c_str());
        ASSERT_NE(client, nullptr);
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), "big");
        bson_error_t error;
        for (int n = 1; n <= 1000; ++n) {
            bson_t doc = BSON_INITIALIZER;
            BSON_APPEND_INT32(&doc, "_id", n);
            BSON_APPEND_INT32(&doc, "n", n);
            ASSERT_TRUE(mongoc_collection_insert_one(c, &doc, nullptr, nullptr, &error)) << error.message;
            bson_destroy(&doc);
        }
        mongoc_collection_destroy(c);
        mongoc_client_destroy(client);
    }
    OdbcConfig config;
    config.add_dsn("private", {"Server = 127.0.0.1:" + std::to_string(server.port), "Database = " + database});
    OdbcConnection c;
    ASSERT_EQ(c.connect("private"), SQL_SUCCESS) << describe(c.diags());
    // Starts at -1, which is neither SQL_CD_FALSE (0) nor SQL_CD_TRUE (1), so a call that succeeds
    // without setting the value fails the check.
    SQLINTEGER dead = -1;
    ASSERT_EQ(SQLGetConnectAttr(c.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_FALSE);

    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT n FROM big"), SQL_NTS), SQL_SUCCESS)
        << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
    // Fetching one row before the stop makes sure that the scan is under way and its first batch
    // has arrived.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(server.script("stop"), 0);

    SQLRETURN rc = SQL_SUCCESS;
    // Counts the row fetched above. Rows that had already arrived may still be returned after the
    // stop, so the error is awaited in a loop and not expected of the very next fetch.
    int fetched = 1;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS && fetched < 1000) ++fetched;
    EXPECT_LT(fetched, 1000) << "every row came although the server was gone";
    ASSERT_EQ(rc, SQL_ERROR);
    const auto diags = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].sqlstate, "08S01") << describe(diags);
    // The same attribute read false above; the failed fetch must have changed it, without another
    // attempt to reach the server being made here.
    ASSERT_EQ(SQLGetConnectAttr(c.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_TRUE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// A server that stops answering in the middle of a scan ends the waiting
// call by the application's own limits, not by the library's five-minute
// socket time-out.
TEST(OdbcConnect, ASilentServerEndsTheWaitByTheApplicationsLimits) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    // Freezing the shared server would stall everything else that uses it, hence a private one.
    PrivateServer server;
    ASSERT_TRUE(server.started);
    const std::string database = tv::testing::unique_name("silent");
    {
        mongoc_client_t* client = mongoc_client_new(server.uri.c_str());
        ASSERT_NE(client, nullptr);
        mongoc_collection_t* c = mongoc_client_get_collection(client, database.c_str(), "big");
        bson_error_t error;
        for (int n = 1; n <= 400; ++n) {
            bson_t doc = BSON_INITIALIZER;
            BSON_APPEND_INT32(&doc, "_id", n);
            // The lengths run from 0 to 36, so the rows differ in size and some strings are empty:
            // n = 36 gives 36 characters, n = 37 none.
            BSON_APPEND_UTF8(&doc, "s", std::string(static_cast<size_t>(n % 37), 'x').c_str());
            ASSERT_TRUE(mongoc_collection_insert_one(c, &doc, nullptr, nullptr, &error)) << error.message;
            bson_destroy(&doc);
        }
        mongoc_collection_destroy(c);
        mongoc_client_destroy(client);
    }
    OdbcConfig config;
    config.add_dsn("private", {"Server = 127.0.0.1:" + std::to_string(server.port), "Database = " + database});

    struct Case {
        const char* name;
        SQLULEN query_timeout;      // seconds, 0: none
        SQLUINTEGER connection_timeout; // seconds, 0: none
        std::set<std::string> states;
        int limit_s;                // the application's limit
    };
    // Each case sets one limit and leaves the other at 0, so it is clear which one ended the wait.
    // An expired query time-out is reported as HYT00, an expired connection time-out as a lost
    // link.
    const Case cases[] = {
        {"query time-out", 2, 0, {"HYT00"}, 2},
        {"connection time-out", 0, 2, {"08S01"}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new connection for each case, since the time-out is set before connecting and the
        // connection-time-out case ends with a broken link.
        OdbcConnection c;
        if (k.connection_timeout) {
            // ODBC passes integer attributes by value in the pointer argument; the value is
            // widened to SQLULEN first so that it has the pointer's width.
            ASSERT_EQ(SQLSetConnectAttr(c.dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(k.connection_timeout)), 0),
                      SQL_SUCCESS);
        }
        ASSERT_EQ(c.connect("private"), SQL_SUCCESS) << describe(c.diags());
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(k.query_timeout), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, sql_text("SELECT _id, s FROM big"), SQL_NTS), SQL_SUCCESS)
            << describe(tv::testing::diagnostics(SQL_HANDLE_STMT, stmt));
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        // A stopped process keeps its sockets open, so the client sees silence and no closed
        // connection. That is what sets this test apart from the one where the server goes away.
        server.signal(SIGSTOP);
        const auto start = std::chrono::steady_clock::now();
        SQLRETURN rc = SQL_SUCCESS;
        int fetched = 1;
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) ++fetched;
        const auto waited = std::chrono::steady_clock::now() - start;
        // Resumed before any check on the result: a failing ASSERT returns from the test at once
        // and would leave the server frozen. The next case needs it running too.
        server.signal(SIGCONT);
        EXPECT_LT(fetched, 400) << "every row came although the server was silent";
        ASSERT_EQ(rc, SQL_ERROR);
        const auto diags = tv::testing::diagnostics(SQL_HANDLE_STMT, stmt);
        ASSERT_FALSE(diags.empty());
        EXPECT_TRUE(k.states.count(diags[0].sqlstate)) << describe(diags);
        // Loose on purpose (a loaded machine): what matters is the order of
        // magnitude, seconds against the library's five minutes.
        const long waited_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        // With a limit of 2 seconds the bound is (2 + 10) * 1000 = 12000 ms, far below the 300000
        // ms of the library's own time-out.
        EXPECT_LT(waited_ms, (k.limit_s + 10) * 1000L);
        std::printf("[ %s ] returned %s after %ld ms\n", k.name, diags[0].sqlstate.c_str(), waited_ms);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

} // namespace

// The tests call libmongoc directly, so it has to be initialised before the first of them runs and
// cleaned up after the last. The result is kept in rc so that the clean-up still happens before
// main returns it.
int main(int argc, char** argv) {
    mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    mongoc_cleanup();
    return rc;
}
