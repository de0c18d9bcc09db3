// The MongoDB back-end's connection without a server: URIs built from their
// parts, the keys KDXConnect reads and the failures it reports before and at
// the first contact (a closed port answers at once).
#include "mg_kdx.h"
#include "md_schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One diagnostic as the handle posted it. Both texts are copied into strings, so they stay
// readable after the pointers given to capture are gone.
struct posted {
    std::string sqlstate, message;
};
// Shared by the whole file, because capture is a plain function that ignores its context argument.
// Nothing empties it between connects, so SetUp and the loops over cases do, or the size checks
// would count an earlier case's diagnostics.
std::vector<posted> diagnostics;

// The engine services other than posting do nothing here.
void no_service(int32_t, DALServiceRequest*) {}
// Keeps the state and the text in posting order, so index 0 is the first thing reported, and drops
// the other arguments. The message must not be null, since a std::string is built from it.
void capture(void*, const DiagState& state, int32_t, const char*, const char* message) {
    diagnostics.push_back({state.sqlstate, message});
}

// The parts are filled by position: seed list, host, port, database, credentials, user, password,
// tls, sasl, auth source, then the time-outs. A member moved or inserted in kdx_uri_parts would
// silently shift these values.
struct uri_case {
    const char* name;
    kdx_uri_parts parts;
    const char* shown; // null: the parts are refused
};

// Checks two results of kdx_build_uri: the text meant for showing and the URI object itself. The
// user "a@b:c/d" is shown as a%40b%3Ac%2Fd and its password as eight asterisks, while the object
// must give both back as they went in. A time-out of 0 adds no option.
TEST(KdxUri, PartsCannotAddOptionsAndThePasswordIsMasked) {
    // libmongoc has to be initialised before its URI functions are used, and this test allocates
    // no handle that could have done it.
    kdx_mongoc_init();
    const uri_case cases[] = {
        {"credentials are data",
         {false, "h", 27017, "db", true, "a@b:c/d", "p@:/%;{x", false, false, nullptr, 0, 0, 0},
         "mongodb://a%40b%3Ac%2Fd:********@h:27017/db"},
        {"database with option characters",
         {false, "h", 1, "d?tls=false&x=/y", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         "mongodb://h:1/d%3Ftls%3Dfalse%26x%3D%2Fy"},
        {"tls and auth source",
         {false, "h", 27017, "db", false, nullptr, nullptr, true, false, "admin", 0, 0, 0},
         "mongodb://h:27017/db?tls=true&authSource=admin"},
        {"auth source with option characters",
         {false, "h", 27017, "db", false, nullptr, nullptr, false, false, "a&tls=true", 0, 0, 0},
         "mongodb://h:27017/db?authSource=a%26tls%3Dtrue"},
        {"sasl overrides the auth source",
         {false, "h", 27017, "db", true, "u", "", false, true, "admin", 0, 0, 0},
         "mongodb://u@h:27017/db?authMechanism=PLAIN&authSource=$external"},
        {"seed list has no port",
         {true, "cluster0.example.com", 27018, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         "mongodb+srv://cluster0.example.com/db"},
        {"time-outs",
         {false, "h", 27017, "db", false, nullptr, nullptr, false, false, nullptr, 3000, 4000, 0},
         "mongodb://h:27017/db?connectTimeoutMS=3000&serverSelectionTimeoutMS=4000"},
        {"host with a path",
         {false, "h/?authSource=x", 27017, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         nullptr},
        {"host with credentials",
         {false, "u:p@h", 27017, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         nullptr},
        {"empty host", {false, "", 27017, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0}, nullptr},
        {"port zero", {false, "h", 0, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0}, nullptr},
        {"IPv6 address",
         {false, "[::1]", 27950, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         "mongodb://[::1]:27950/db"},
        {"IPv6 address with an IPv4 tail",
         {false, "[::ffff:127.0.0.1]", 1, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         "mongodb://[::ffff:127.0.0.1]:1/db"},
        {"IPv6 address with a path",
         {false, "[::1]/x", 27017, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         nullptr},
        {"IPv6 brackets holding a name",
         {false, "[h]", 27017, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         nullptr},
        {"IPv6 address with a zone",
         {false, "[fe80::1%eth0]", 27017, "db", false, nullptr, nullptr, false, false, nullptr, 0, 0, 0},
         nullptr},
    };
    // Each case gets its own error and shown text, so nothing left by one case can satisfy the
    // checks of the next.
    for (const uri_case& c : cases) {
        SCOPED_TRACE(c.name);
        bson_error_t error{};
        std::string shown;
        mongoc_uri_t* uri = kdx_build_uri(c.parts, &error, &shown);
        // A refused case must give no URI and a reason. There is nothing to read back or destroy
        // then, so the loop moves on.
        if (!c.shown) {
            EXPECT_EQ(uri, nullptr);
            EXPECT_NE(error.message[0], '\0');
            continue;
        }
        // Fatal, since every line below reads from the URI.
        ASSERT_NE(uri, nullptr) << error.message;
        EXPECT_STREQ(shown.c_str(), c.shown);
        // Reading the value back proves the escaping is undone: "d?tls=false&x=/y" must return
        // whole as the database name, and the TLS check further down shows that its "tls=false"
        // did not become an option.
        EXPECT_STREQ(mongoc_uri_get_database(uri), c.parts.database);
        if (c.parts.credentials) {
            EXPECT_STREQ(mongoc_uri_get_username(uri), c.parts.user);
            // The sasl case has a user with an empty password, shown as "u@h" without a colon.
            // What the getter returns for it is left open here.
            if (*c.parts.password) {
                EXPECT_STREQ(mongoc_uri_get_password(uri), c.parts.password);
            }
        } else {
            EXPECT_EQ(mongoc_uri_get_username(uri), nullptr);
        }
        // A seed list implies TLS.
        EXPECT_EQ(mongoc_uri_get_tls(uri), c.parts.tls || c.parts.srv);
        // Asked before the auth source because the sasl case also carries "admin", which must give
        // way to $external. Comparing it with the part given would fail.
        if (c.parts.sasl) {
            EXPECT_STREQ(mongoc_uri_get_auth_mechanism(uri), "PLAIN");
        } else if (c.parts.auth_source) {
            EXPECT_STREQ(mongoc_uri_get_auth_source(uri), c.parts.auth_source);
        }
        // The URI belongs to the caller, so each one built is destroyed before the next case.
        mongoc_uri_destroy(uri);
    }
}

// The split cuts at the colon before the port, which for a bracketed address is the one after "]":
// "[::1]:27950" gives "[::1]" and "27950". A colon with nothing after it gives the same empty port
// as no colon. The port text is not judged here; the connect tests cover malformed ones.
TEST(KdxUri, ServerTextSplitsIntoHostAndPort) {
    const struct {
        const char* server;
        const char* host;
        const char* port;
    } cases[] = {
        {"h", "h", ""},
        {"h:27950", "h", "27950"},
        {"h:", "h", ""},
        {"[::1]", "[::1]", ""},
        {"[::1]:27950", "[::1]", "27950"},
        {"[2001:db8::7]:1", "[2001:db8::7]", "1"},
        // Left whole in the host, which the host check refuses.
        {"[::1]x", "[::1]x", ""},
        {"[::1", "[::1", ""},
    };
    for (const auto& c : cases) {
        std::string host, port;
        split_server(c.server, &host, &port);
        EXPECT_EQ(host, c.host) << c.server;
        EXPECT_EQ(port, c.port) << c.server;
    }
}

// KDXConnect over a keyword list, against a port where nothing listens.
class KdxConnect : public ::testing::Test {
protected:
    // Given to the parser for the keyword list, and therefore released last in TearDown.
    mem_handle* memory = nullptr;
    KDXHandle* handle = nullptr;
    // Reset by connect before every parse, so a key set by one case cannot leak into the next.
    con_str keys{};

    // Runs once per test, not once per case of a table. The handle is given no data source name
    // here, so the keys come from the connection string; the data source test replaces the handle
    // to change that.
    void SetUp() override {
        diagnostics.clear();
        memory = tv_mem_alloc_handle(nullptr);
        ASSERT_EQ(KDXAllocHandle(nullptr, &handle, no_service, capture, nullptr), KDX_SUCCESS);
    }
    // Disconnects before freeing the handle. Tests that end each case with their own KDXDisconnect
    // reach this one with nothing connected, so KDXDisconnect must bear being called twice in a
    // row.
    void TearDown() override {
        KDXDisconnect(handle);
        KDXFreeHandle(handle);
        tv_mem_release_handle(memory);
    }
    // Parses the text into fresh keys and returns what KDXConnect returned. It neither clears the
    // diagnostics nor disconnects afterwards: a test that connects more than once does so itself,
    // and can read the connection record in between, even after a failure.
    int connect(const std::string& text) {
        init_con_str(&keys);
        EXPECT_EQ(parse_connection_string(&keys, memory, text.c_str(), -3, TV_CONSTR_NO_DEFAULT_DSN), 0);
        return KDXConnect(handle, &keys, nullptr, nullptr, 0);
    }
    // Gives empty text when nothing was posted, so a missing diagnostic shows up as a failed
    // comparison and not as a read past the end of an empty vector.
    std::string first_message() const { return diagnostics.empty() ? "" : diagnostics[0].message; }
};

// These failures carry HY000, unlike the 08001 of a failed contact or an unreadable TLS file. The
// port has to be a number as a whole: "27950abc" is not taken as 27950, and 70000 is above 65535.
// In the "1x" case the main server's port is fine, so the message must name the schema endpoint.
TEST_F(KdxConnect, MissingSettingsFailBeforeAnyClient) {
    const struct {
        const char* keys;
        const char* message;
    } cases[] = {
        {"DATABASE=db", "Unable to connect without a server"},
        {"SERVER=127.0.0.1", "Unable to connect without a database"},
        {"SERVER=127.0.0.1;DATABASE=db;MD_SERVER=127.0.0.1",
         "Unable to connect to schema endpoint without a database"},
        {"SERVER=127.0.0.1:70000;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        // A malformed port is refused, never read in part or replaced by
        // the default port.
        {"SERVER=127.0.0.1:-5;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1:0;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1:abc;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1:27950abc;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1:27950,evil:1;DATABASE=db",
         "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1:+27950;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1: 27950;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1;PORT=27950x;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1;PORT=0;DATABASE=db", "Unable to connect: the port must be a number from 1 to 65535"},
        {"SERVER=127.0.0.1:1;DATABASE=db;MD_SERVER=127.0.0.1:1x;MD_DATABASE=s",
         "Unable to connect to schema endpoint: the port must be a number from 1 to 65535"},
        {"SERVER=bad/host;DATABASE=db",
         "Unable to parse URI: the server name holds characters a host name cannot have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // SetUp cleared the list just once for the whole table, and the check below wants exactly
        // one diagnostic from this case.
        diagnostics.clear();
        EXPECT_EQ(connect(c.keys), KDX_ERROR);
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].sqlstate, "HY000");
        EXPECT_EQ(diagnostics[0].message, c.message);
        // The connection record outlives the failed connect and is read here before KDXDisconnect.
        // A client_open of 0 shows that the failure came before any client was made.
        EXPECT_EQ(handle->connection->client_open, 0);
        KDXDisconnect(handle);
    }
}

// A TLS file that cannot be read fails the connect with its name, before
// any contact.
TEST_F(KdxConnect, UnreadableTlsFilesAreNamed) {
    // Each message ends with the system's own reason, so the paths must be ones that do not exist;
    // a file that exists but is unreadable would give another text.
    const struct {
        const char* keys;
        const char* message;
    } cases[] = {
        {"SSL=1;CA_FILE=/nonexistent/ca.pem",
         "Unable to connect to MongoDB: the CA file '/nonexistent/ca.pem' cannot be read: No such file or directory"},
        {"SSL=1;CA_DIR=/nonexistent/certs",
         "Unable to connect to MongoDB: the CA folder '/nonexistent/certs' cannot be read: No such file or directory"},
        {"SSL=1;PEM_FILE=/nonexistent/client.pem",
         "Unable to connect to MongoDB: the client certificate file '/nonexistent/client.pem' cannot be read: No "
         "such file or directory"},
        {"SSL=1;CRL_FILE=/nonexistent/crl.pem",
         "Unable to connect to MongoDB: the CRL file '/nonexistent/crl.pem' cannot be read: No such file or "
         "directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        diagnostics.clear();
        // Server, port and database are valid in each case, which leaves the TLS file as the one
        // thing that can fail before the contact.
        EXPECT_EQ(connect(std::string("SERVER=127.0.0.1:1;DATABASE=db;") + c.keys), KDX_ERROR);
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].sqlstate, "08001");
        EXPECT_EQ(diagnostics[0].message, c.message);
        EXPECT_EQ(handle->connection->client_open, 0);
        KDXDisconnect(handle);
    }
}

TEST_F(KdxConnect, KeysShapeTheUriAndTheRecord) {
    const struct {
        const char* keys;
        const char* uri_part;     // must appear in the logged URI
        const char* not_in_uri;   // must not
    } cases[] = {
        {"SERVER=127.0.0.1:1;PORT=5;DATABASE=db", "mongodb://127.0.0.1:1/db?", ":5/"},
        {"SERVER=127.0.0.1;PORT=1;DATABASE=db", "mongodb://127.0.0.1:1/db?", "@"},
        {"SERVER=127.0.0.1:1;DATABASE=db;UID=u;PWD=secret;IGNOREAUTH=yes", "//127.0.0.1:1/", "secret"},
        {"SERVER=127.0.0.1:1;DATABASE=db;UID=u;PWD=secret", "//u:********@127.0.0.1:1/", "secret"},
        {"SERVER=127.0.0.1:1;DATABASE=db;SSL=1;AUTH_SOURCE=admin", "?tls=true&authSource=admin&", "ssl="},
        {"SERVER=127.0.0.1:1;DATABASE=db;SSL=2", "/db?connectTimeoutMS", "tls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        diagnostics.clear();
        // Nothing listens on port 1: the client is made, the first contact fails.
        EXPECT_EQ(connect(c.keys), KDX_ERROR);
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].sqlstate, "08001");
        // Finding the text at position 0 with rfind is a starts-with test. The rest of the message
        // is the reason for the failed contact and is not pinned.
        EXPECT_EQ(first_message().rfind("Unable to connect to MongoDB: ", 0), 0u) << first_message();
        // Copied out because the record is not to be read after the KDXDisconnect at the end of
        // the case.
        const std::string uri = handle->connection->uri;
        EXPECT_NE(uri.find(c.uri_part), std::string::npos) << uri;
        EXPECT_EQ(uri.find(c.not_in_uri), std::string::npos) << uri;
        KDXDisconnect(handle);
    }
}

// A seed list is looked up when the client is made; the lookup's own reason
// is what the application sees.
TEST_F(KdxConnect, SeedListFailuresReportTheirReason) {
    // The top-level domain "invalid" is reserved and never resolves, so the lookup fails on any
    // network. Ports are given both in SERVER and in PORT to show that neither reaches the URI.
    EXPECT_EQ(connect("SERVER=cluster0.example.invalid:27018;SRV_DNS=yes;PORT=27019;DATABASE=db"), KDX_ERROR);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(first_message().rfind("Unable to create the MongoDB client: ", 0), 0u) << first_message();
    EXPECT_NE(first_message().find("SRV"), std::string::npos) << first_message();
    // The three time-outs appear although no key sets them, so these are the defaults KDXConnect
    // puts in.
    EXPECT_STREQ(handle->connection->uri.c_str(), "mongodb+srv://cluster0.example.invalid/db?connectTimeoutMS=10000&"
                                          "serverSelectionTimeoutMS=15000&socketTimeoutMS=30000");
}

// libmongoc's messages go to the log of the latest handle while its
// connection record lives, and nowhere after.
TEST_F(KdxConnect, LibraryMessagesFollowTheLatestConnection) {
    // A writable array, because mkdtemp replaces the X characters in place. The path below has to
    // be built after that call.
    char pattern[] = "/tmp/tvmg_mongoc_log_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path log = std::filesystem::path(pattern) / "backend.log";
    EXPECT_EQ(connect("SERVER=127.0.0.1:1;DATABASE=db;LOGGING=4;LOGFILE=" + log.string()), KDX_ERROR);
    // Removes what the connect itself logged. The next message then starts a new file, whose first
    // line is the header and whose second is that message.
    std::filesystem::remove(log);
    // Calls the handler directly, in libmongoc's place, so the test needs no real event. The level
    // appears in the log as its number, 2 for a warning.
    kdx_mongoc_log_handler(MONGOC_LOG_LEVEL_WARNING, "cluster", "a message", nullptr);
    std::ifstream in(log);
    std::string header, line;
    std::getline(in, header);
    std::getline(in, line);
    EXPECT_EQ(line, "\t\tDETAIL:\t MONGOC LOG: 2, [cluster][a message]");
    KDXDisconnect(handle);
    // The file is removed once more, so that its mere existence afterwards would prove that a
    // message was still written after the disconnect.
    std::filesystem::remove(log);
    kdx_mongoc_log_handler(MONGOC_LOG_LEVEL_WARNING, "cluster", "lost", nullptr);
    EXPECT_FALSE(std::filesystem::exists(log));
    std::filesystem::remove_all(pattern);
}

TEST_F(KdxConnect, NumbersAndFlags) {
    EXPECT_EQ(connect("SERVER=127.0.0.1:1;DATABASE=db;CHARLEN=0;PREVIEW=0;LOGGING=0x5F;DEFAULTW=yes"), KDX_ERROR);
    // A zero stands for the default here: CHARLEN=0 becomes 255 and PREVIEW=0 becomes 100. LOGGING
    // is read as hexadecimal when written with 0x.
    EXPECT_EQ(handle->connection->charlen, 255);
    EXPECT_EQ(handle->connection->preview, 100);
    EXPECT_EQ(handle->connection->log_mask, 0x5Fu);
    EXPECT_EQ(handle->connection->defaultw, 1);
    EXPECT_STREQ(handle->connection->scheme.c_str(), "mongodb");
    KDXDisconnect(handle);
    EXPECT_EQ(connect("SERVER=127.0.0.1:1;DATABASE=db;CHARLEN=12;PREVIEW=-1;LOGGING=false"), KDX_ERROR);
    EXPECT_EQ(handle->connection->charlen, 12);
    // A negative preview is kept as given; of the values tried, just the zero is replaced by 100.
    EXPECT_EQ(handle->connection->preview, -1);
    EXPECT_EQ(handle->connection->log_mask, 0u);
}

TEST_F(KdxConnect, ALogFileNameTooLongTurnsTheLogOffWithAWarning) {
    const std::string name(600, 'x');
    // The warning does not stop the connect. It goes on to the closed port and fails there, which
    // is why at least two diagnostics are expected, with the warning first.
    EXPECT_EQ(connect("SERVER=127.0.0.1:1;DATABASE=db;LOGGING=yes;LOGFILE=/tmp/" + name), KDX_ERROR);
    ASSERT_GE(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].sqlstate, "01000");
    EXPECT_EQ(handle->connection->log_mask, 0u);
}

TEST_F(KdxConnect, KeysTheListLacksComeFromTheDataSource) {
    char pattern[] = "/tmp/tvmg_ini_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before anything reads it.
    std::ofstream(dir / "odbc.ini") << "[src]\nServer = 127.0.0.1:1\nDatabase = fromdsn\nUser = dsnuser\n";
    std::ofstream(dir / "odbcinst.ini") << "";
    // Both variables are set before the connect so that the data source is looked up in this
    // folder and not in the machine's own configuration.
    setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", dir.c_str(), 1);
    // SetUp's handle has no data source name, so it is replaced by one that names "src". The new
    // one is stored in the same member and TearDown frees it.
    KDXFreeHandle(handle);
    ASSERT_EQ(KDXAllocHandle(nullptr, &handle, no_service, capture, "src"), KDX_SUCCESS);
    EXPECT_EQ(connect("DATABASE=fromlist"), KDX_ERROR);
    const std::string uri = handle->connection->uri;
    // The list's "fromlist" beats the source's "fromdsn", while the server and the user, which the
    // list lacks, come from the source. No password is set anywhere, so no colon follows the user.
    EXPECT_NE(uri.find("mongodb://dsnuser@127.0.0.1:1/fromlist"), std::string::npos) << uri;
    std::filesystem::remove_all(dir);
}

// The descriptions kept on a handle: found by database and collection
// (the newest of a pair), counted out and back in, never found once the
// statement they were read for is over, and those still in use kept until
// their last release.
TEST(KdxSchemaCache, FoundByDatabaseAndCollectionUntilForgotten) {
    KDXHandle* handle = nullptr;
    ASSERT_EQ(KDXAllocHandle(nullptr, &handle, nullptr, nullptr, "x"), KDX_SUCCESS);
    // The cache takes over these tables and frees them itself, so the test must not delete them.
    auto* a = new KDXTableSchema;
    auto* b = new KDXTableSchema;
    auto* ab = new KDXTableSchema;
    auto* newer = new KDXTableSchema;
    kdx_cache_table_schema(handle, "db", "a", a);
    kdx_cache_table_schema(handle, "db", "b", b);
    kdx_cache_table_schema(handle, "dba", "b", ab); // not "db" + "ab"
    kdx_cache_table_schema(handle, "db", "b", newer);
    struct lookup {
        const char* database;
        const char* collection;
        KDXTableSchema* found;
    };
    // Every lookup that finds a table also counts it out once more, so these calls set up the
    // counts checked below. The misses cover a name in other case, an empty database and an empty
    // collection.
    const std::vector<lookup> lookups = {
        {"db", "a", a},       {"db", "b", newer}, {"dba", "b", ab},    {"db", "ab", nullptr},
        {"db", "A", nullptr}, {"", "a", nullptr}, {"db", "", nullptr},
    };
    for (const lookup& l : lookups)
        EXPECT_EQ(kdx_cached_table_schema(handle, l.database, l.collection), l.found)
            << l.database << "." << l.collection;
    // Compares addresses and never reads through the pointer, so it can be asked about a table
    // that was freed. It gives -1 when no entry holds the table.
    const auto use_count = [&](KDXTableSchema* table) {
        for (const SchemaCacheEntry& e : handle->schema_cache)
            if (e.table.get() == table) return e.use_count;
        return -1;
    };
    // One use from caching the table and one from the lookup that found it.
    EXPECT_EQ(use_count(a), 2);
    EXPECT_EQ(use_count(b), 1) << "the older of a pair is not handed out";
    // Each table that was found gets two releases, for its two uses. The older "db.b" was not
    // handed out and needs just the one below.
    for (KDXTableSchema* table : {a, a, newer, newer, ab, ab}) kdx_release_table_schema(handle, table, 1);
    EXPECT_EQ(use_count(a), 0);
    kdx_release_table_schema(handle, b, 1);
    EXPECT_EQ(use_count(b), 0);

    // Every entry but a is back in; a is held by an earlier statement's scan.
    EXPECT_EQ(kdx_cached_table_schema(handle, "db", "a"), a);
    // Forgetting frees the entries with no use left and hides the rest from lookups. The table a
    // is the one still held, so it alone stays in the cache.
    md_forget_descriptions(handle);
    EXPECT_EQ(use_count(a), 1) << "still in use";
    EXPECT_EQ(use_count(b), -1) << "freed";
    for (const lookup& l : lookups) EXPECT_EQ(kdx_cached_table_schema(handle, l.database, l.collection), nullptr);
    // This may land on an address freed just before, such as b's, so use_count(b) would mean
    // nothing from here on. The table a is still alive and cannot be mistaken for it.
    auto* again = new KDXTableSchema;
    kdx_cache_table_schema(handle, "db", "a", again);
    EXPECT_EQ(kdx_cached_table_schema(handle, "db", "a"), again);
    // Release goes by the table and not by its names: a and again share database and collection,
    // yet just a is freed.
    kdx_release_table_schema(handle, a, 1);
    EXPECT_EQ(use_count(a), -1) << "freed by its last release";
    EXPECT_EQ(kdx_cached_table_schema(handle, "db", "a"), again);
    EXPECT_EQ(KDXFreeHandle(handle), KDX_SUCCESS);
}

TEST(KdxInfo, FixedAnswers) {
    KDXHandle* handle = nullptr;
    ASSERT_EQ(KDXAllocHandle(nullptr, &handle, nullptr, nullptr, "x"), KDX_SUCCESS);
    KDXSupport support;
    // Marks the two fields with a value no answer uses, which tells a field KDXGetInfo sets (it
    // becomes 0) from one it leaves alone (it stays -1).
    support.single_query_or = -1;
    support.leading_part_only = -1;
    EXPECT_EQ(KDXGetInfo(handle, &support), KDX_SUCCESS);
    // A LIKE's prefix; no LIKE, IS NULL or column pairs.
    EXPECT_EQ(support.restriction_kinds, KDX_TAKES_LIKE_PREFIX);
    EXPECT_EQ(support.native_numeric, 1);
    EXPECT_EQ(support.values_on_demand, 1);
    EXPECT_EQ(support.reserved_flag, 1);
    EXPECT_EQ(support.single_query_or, 0);
    EXPECT_EQ(support.row_estimate, 1.0);
    EXPECT_EQ(support.leading_part_only, -1) << "left as it was";
    KDXSetAttr(handle, KDX_ATTR_ODBC_VERSION, 3);
    EXPECT_EQ(handle->odbc_version, 3);
    EXPECT_EQ(KDXFreeHandle(handle), KDX_SUCCESS);
}

} // namespace

// The error's domain and code together choose the state. Code 11000 gives 23000 whether it comes
// from the server or from a write concern, server code 2 falls back to HY000, and a broken stream
// or failed server selection is a lost link, 08S01.
TEST(KdxErrors, SqlstateFollowsTheErrorCode) {
    struct Case {
        uint32_t domain, code;
        const char* sqlstate;
    };
    const Case cases[] = {
        {MONGOC_ERROR_SERVER, 11000, "23000"},      // duplicate key
        {MONGOC_ERROR_COLLECTION, 11001, "23000"},  // duplicate key, older servers
        {MONGOC_ERROR_WRITE_CONCERN, 11000, "23000"},
        {MONGOC_ERROR_SERVER, 2, "HY000"},
        {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "08S01"},
        {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE, "08S01"},
    };
    for (const Case& c : cases) {
        bson_error_t error{};
        error.domain = c.domain;
        error.code = c.code;
        EXPECT_STREQ(kdx_error_state(error).sqlstate, c.sqlstate) << c.domain << "," << c.code;
    }
}

// A link lost while the statement's cancel was pending is the cancel, and
// the request is used up: the statement's next call runs in full.
TEST(KdxErrors, ALostLinkUnderACancelIsTheCancel) {
    struct Case {
        uint32_t domain, code;
        bool cancel;
        const char* sqlstate;
    };
    const Case cases[] = {
        {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, true, "HY008"},
        {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE, true, "HY008"},
        {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, false, "08S01"},
        // The server's own answer is not the cancel's; the request stays.
        {MONGOC_ERROR_SERVER, 2, true, "HY000"},
    };
    for (const Case& c : cases) {
        // A new statement for each case, since a consumed request would otherwise change the next
        // one.
        tv_timeout statement{};
        statement.cancel_requested = c.cancel ? 1 : 0;
        // kdx_error_state is not passed the statement and finds it through this scope. The scope
        // needs a name: an unnamed temporary would end before the call.
        tv_timeout_scope current(&statement);
        bson_error_t error{};
        error.domain = c.domain;
        error.code = c.code;
        EXPECT_STREQ(kdx_error_state(error).sqlstate, c.sqlstate) << c.domain << "," << c.code;
        // A request ends up cleared just where it was reported as HY008. The first two cases go
        // from 1 to 0, the third had none and stays 0, and the server's own error leaves the 1 in
        // place.
        const bool consumed = std::strcmp(c.sqlstate, "HY008") == 0;
        EXPECT_EQ(statement.cancel_requested.load(), c.cancel && !consumed ? 1 : 0) << c.domain << "," << c.code;
    }
}
