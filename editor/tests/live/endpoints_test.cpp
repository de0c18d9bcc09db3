// The two connections over TLS and with SCRAM credentials, against the TLS
// and the authenticating test servers; passwords also through standard
// input, as the setup library hands them over.
#include "schema_store.h"
#include "startup.h"

#include "editor_fixture.h"
#include "test_server.h"

#include <sstream>

namespace {

using editor_testing::scripted_prompter;
using tv::testing::ServerKind;

TEST(EditorEndpoints, Tls) {
    TV_REQUIRE_TEST_SERVER(tls, ServerKind::Tls);
    SchemaStore::initDriver();
    struct tls_case {
        const char* what;
        tri ssl;
        std::string ca_file;
        bool connects;
    };
    const tls_case cases[] = {
        {"TLS with the server's CA", tri::yes, tls.ca_file.string(), true},
        {"TLS with an unrelated CA", tri::yes, tls.wrong_ca_file.string(), false},
        {"no TLS against a TLS-only server", tri::no, "", false},
    };
    // Each case starts from a fresh record, so no connection or TLS setting carries over from the
    // one before.
    for (const tls_case& c : cases) {
        SCOPED_TRACE(c.what);
        DBINFO info;
        // Both connections go to the TLS server, so each case applies its settings to the data and
        // the schema side alike.
        info.server = info.schema_server = tls.address();
        info.database = tv::testing::unique_name("etls");
        info.schema_database = info.database + "_schema";
        info.ssl = c.ssl;
        // The case without TLS leaves the record's default CA setting alone.
        if (!c.ca_file.empty()) info.tls.ca_file = c.ca_file;
        connect_report report;
        EXPECT_EQ(SchemaStore::connectDatabases(info, &report), c.connects)
            << report.data_error << " / " << report.schema_error;
        if (!c.connects) {
            // Only the presence of an error text is checked, not its wording.
            EXPECT_FALSE(report.data_error.empty());
        }
    }
}

TEST(EditorEndpoints, ScramCredentials) {
    TV_REQUIRE_TEST_SERVER(auth, ServerKind::Auth);
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    SchemaStore::initDriver();
    const std::string data = tv::testing::unique_name("eauth");
    // Only the data side needs a password; the schema lies on the plain server. The wrong password
    // must therefore fail the data connection alone, with the schema still reported as connected.
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right password" : "wrong password");
        DBINFO info;
        info.server = auth.address();
        info.database = data;
        info.user = auth.user;
        info.password = right ? auth.password : "not-" + auth.password;
        info.auth_source = "admin";
        info.schema_server = plain.address();
        info.schema_database = data + "_schema";
        connect_report report;
        EXPECT_EQ(SchemaStore::connectDatabases(info, &report), right) << report.data_error;
        EXPECT_EQ(report.data_connected, right);
        EXPECT_TRUE(report.schema_connected);
    }

    // The start-up with the password on standard input, and the schema
    // created on the plain server.
    tv::testing::DocumentClient writer(auth.uri);
    // Written before the start-up, so that the new schema has a collection to list as a table.
    writer.insert_json(data, "people", R"({"name": "Ann"})");
    DBINFO info;
    // The one scripted Yes answers the question whether to create the schema.
    scripted_prompter ui({true});
    // The password travels as a "Password=" line in the stream that --secrets-stdin announces; the
    // argument list holds the user and the authentication source but no password.
    std::istringstream secrets("Password=" + auth.password + "\n");
    const std::vector<std::string> arguments = {"tvmgse", "-ds", auth.address(), "-db", data, "-du", auth.user,
                                                "-sa", "admin", "-ss", plain.address(), "-sc", data + "_schema",
                                                "--secrets-stdin"};
    const startup_result r = run_startup(arguments, secrets, info, ui);
    // back() on an empty list is undefined, so the last message is added only if one was shown.
    EXPECT_EQ(r.status, startup_status::ready) << (ui.shown.empty() ? "" : ui.shown.back() + " " + ui.details.back());
    // An ASSERT, because the next line indexes the first catalog.
    ASSERT_EQ(info.catalog.catalogs.size(), 1u);
    EXPECT_EQ(info.catalog.catalogs[0].schemas[0].tables, std::vector<std::string>{"people"});
    // The two databases lie on different servers, so each is dropped through a client of its own
    // server.
    writer.drop(data);
    tv::testing::DocumentClient(plain.uri).drop(data + "_schema");
}

} // namespace
