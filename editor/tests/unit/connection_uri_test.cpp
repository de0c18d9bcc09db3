// The endpoints' URIs as libmongoc reads them back, and which server texts
// name the same server (the schema must not be the data database).
#include "schema_store.h"

#include <gtest/gtest.h>

namespace {

// A row fills a DBINFO through its function, names the endpoint to build for, and lists what
// libmongoc should read back from the resulting URI. Rows are filled by position, and the order of
// the fields matters.
struct uri_case {
    const char* what;
    std::function<void(DBINFO&)> set;
    int endpoint;
    // Empty: the URI must be refused.
    std::string host;
    // The rows that expect a refusal put 0 here, and it is not compared. A row that names no port
    // anywhere expects 27017.
    uint16_t port;
    // Plain text as the user would type it, not the escaped form inside the URI. An empty string
    // also stands for a part that the URI lacks.
    std::string user, password, database;
    // The defaults from here on let a row end after its database when it uses neither TLS nor
    // SASL.
    bool tls = false;
    // The two empty defaults differ in meaning: an empty mechanism is compared and must be absent,
    // while an empty auth_source skips its comparison.
    std::string mechanism = "", auth_source = "";
};

TEST(EditorConnectionUri, Cases) {
    const std::vector<uri_case> cases = {
        {"a host alone", [](DBINFO& i) { i.server = "db1"; i.database = "sales"; }, ENDPOINT_DATA, "db1", 27017, "", "",
         "sales"},
        {"host and port", [](DBINFO& i) { i.server = "db1:27018"; i.database = "sales"; }, ENDPOINT_DATA, "db1", 27018,
         "", "", "sales"},
        {"the port key when the server has none", [](DBINFO& i) { i.server = "db1"; i.port = "27019"; }, ENDPOINT_DATA,
         "db1", 27019, "", "", ""},
        {"the server's port over the port key", [](DBINFO& i) { i.server = "db1:27018"; i.port = "27019"; },
         ENDPOINT_DATA, "db1", 27018, "", "", ""},
        {"two ports", [](DBINFO& i) { i.server = "db1:27018:27017"; }, ENDPOINT_DATA, "", 0, "", "", ""},
        {"a port out of range", [](DBINFO& i) { i.server = "db1:70000"; }, ENDPOINT_DATA, "", 0, "", "", ""},
        {"options smuggled in the server", [](DBINFO& i) { i.server = "db1/?authSource=evil"; }, ENDPOINT_DATA, "", 0,
         "", "", ""},
        {"credentials smuggled in the server", [](DBINFO& i) { i.server = "me:pw@db1"; }, ENDPOINT_DATA, "", 0, "", "",
         ""},
        {"an empty server", [](DBINFO&) {}, ENDPOINT_DATA, "", 0, "", "", ""},
        {"user information with URI characters",
         [](DBINFO& i) {
             i.server = "db1";
             i.database = "sales";
             // Put into a URI unescaped, the @, : and / here would be taken for separators and the
             // % for the start of an escape. The values come back equal only if the builder
             // escapes them.
             i.user = "a@b:c/d";
             i.password = "p@ss:/?%";
         },
         ENDPOINT_DATA, "db1", 27017, "a@b:c/d", "p@ss:/?%", "sales"},
        {"IgnoreAuth leaves the credentials out",
         [](DBINFO& i) {
             i.server = "db1";
             i.user = "u";
             i.password = "p";
             // The user and password are set, yet the row expects both to be empty, while the host
             // is still there.
             i.ignore_auth = tri::yes;
         },
         ENDPOINT_DATA, "db1", 27017, "", "", ""},
        {"TLS and the auth source",
         [](DBINFO& i) {
             i.server = "db1";
             i.user = "u";
             i.password = "p";
             i.ssl = tri::yes;
             i.auth_source = "admin";
         },
         ENDPOINT_DATA, "db1", 27017, "u", "p", "", true, "", "admin"},
        {"SASL PLAIN",
         [](DBINFO& i) {
             i.server = "db1";
             i.user = "u";
             i.password = "p";
             // No auth source is set in this row; $external has to come from choosing SASL alone.
             i.sasl = tri::yes;
         },
         ENDPOINT_DATA, "db1", 27017, "u", "p", "", false, "PLAIN", "$external"},
        {"the schema endpoint has its own server, port and credentials",
         [](DBINFO& i) {
             // The data server and user differ from the schema's, so a builder that mixed up the
             // two endpoints would return db1 or u instead of meta and s.
             i.server = "db1";
             i.user = "u";
             i.schema_server = "meta:27020";
             i.schema_database = "sales_schema";
             i.schema_user = "s";
             i.schema_password = "sp";
             i.auth_source = "admin";
         },
         ENDPOINT_SCHEMA, "meta", 27020, "s", "sp", "sales_schema"},
    };
    for (const uri_case& c : cases) {
        SCOPED_TRACE(c.what);
        DBINFO info;
        c.set(info);
        std::string error;
        // The caller owns the returned URI and has to destroy it; a refusal is a null pointer with
        // a text in error.
        mongoc_uri_t* uri = SchemaStore::buildConnectionUri(c.endpoint, info, &error);
        if (c.host.empty()) {
            EXPECT_EQ(uri, nullptr);
            EXPECT_FALSE(error.empty());
            // Reached only when a URI came back against expectation; it is still released before
            // the next row.
            if (uri) mongoc_uri_destroy(uri);
            continue;
        }
        // Asserted because the calls below need a URI; a failure here ends the whole test,
        // including the rows that follow.
        ASSERT_NE(uri, nullptr) << error;
        const mongoc_host_list_t* hosts = mongoc_uri_get_hosts(uri);
        ASSERT_NE(hosts, nullptr);
        EXPECT_EQ(std::string(hosts->host), c.host);
        EXPECT_EQ(hosts->port, c.port);
        // The server text must give exactly one host, not a list of them.
        EXPECT_EQ(hosts->next, nullptr);
        // The getters return null for a missing part, so each result is turned into an empty
        // string before comparing. The pointers belong to the URI and are valid only until it is
        // destroyed.
        const char* user = mongoc_uri_get_username(uri);
        const char* password = mongoc_uri_get_password(uri);
        EXPECT_EQ(user ? user : "", c.user);
        EXPECT_EQ(password ? password : "", c.password);
        const char* database = mongoc_uri_get_database(uri);
        EXPECT_EQ(database ? database : "", c.database);
        EXPECT_EQ(mongoc_uri_get_tls(uri), c.tls);
        const char* mechanism = mongoc_uri_get_auth_mechanism(uri);
        EXPECT_EQ(mechanism ? mechanism : "", c.mechanism);
        if (!c.auth_source.empty()) {
            EXPECT_EQ(std::string(mongoc_uri_get_auth_source(uri)), c.auth_source);
        }
        // The fallback of 0 comes back when the option is absent, so a positive value shows that
        // the builder set a timeout, whatever its length.
        EXPECT_GT(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 0), 0);
        mongoc_uri_destroy(uri);
    }
}

TEST(EditorConnectionUri, SameServer) {
    // Each side has a server text and a separate port, since the port may come from either place.
    struct same_case {
        const char* data;
        const char* data_port;
        const char* schema;
        const char* schema_port;
        bool same;
    };
    const same_case cases[] = {
        {"db1", "", "db1", "", true},
        {"db1", "", "DB1:27017", "", true},
        {"localhost:27018", "", "127.0.0.1:27018", "", true},
        {"localhost", "", "127.0.0.1", "", true},
        {"db1", "27018", "db1:27018", "", true},
        {"db1", "", "db1:27018", "", false},
        {"db1", "", "db2", "", false},
        {"db1:27018", "", "db1", "27018", true},
    };
    for (const same_case& c : cases) {
        DBINFO info;
        info.server = c.data;
        info.port = c.data_port;
        info.schema_server = c.schema;
        info.schema_port = c.schema_port;
        EXPECT_EQ(SchemaStore::sameServer(info), c.same) << c.data << " / " << c.schema;
    }
}

TEST(EditorReadOnlyProbe, ModeByAnswer) {
    EXPECT_EQ(SchemaStore::modeAfterProbe(MODE_EDIT, probe_answer::writable), MODE_EDIT);
    // The probe can also raise the mode: a writable answer turns read-only into edit.
    EXPECT_EQ(SchemaStore::modeAfterProbe(MODE_READ_ONLY, probe_answer::writable), MODE_EDIT);
    EXPECT_EQ(SchemaStore::modeAfterProbe(MODE_EDIT, probe_answer::denied), MODE_READ_ONLY);
    // An error that is not a plain denial also leads to read-only, so editing is not offered when
    // the answer is unclear.
    EXPECT_EQ(SchemaStore::modeAfterProbe(MODE_EDIT, probe_answer::other_error), MODE_READ_ONLY);
    // A missing collection is no sign of lacking rights, so the edit mode stays.
    EXPECT_EQ(SchemaStore::modeAfterProbe(MODE_EDIT, probe_answer::no_collection), MODE_EDIT);
}

} // namespace
