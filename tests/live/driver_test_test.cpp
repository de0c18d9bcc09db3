// driver_test, the connection test the setup library calls, taken from the
// driver library the way the setup library takes it: by name, after
// loading the library.
#include "connection_settings.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_server.h"

namespace {

using tv::testing::ServerKind;

struct Settings {
    ConnectionSettings record{};
    // Taking the array by reference fixes its size at compile time, so sizeof is the whole field:
    // a longer value is cut to fit and still terminated. Returning the object lets calls be
    // chained.
    Settings& set(char (&field)[CONNECTION_SETTINGS_TEXT], const std::string& value) {
        std::snprintf(field, sizeof field, "%s", value.c_str());
        return *this;
    }
};

// Each test loads the library afresh. A failed assertion in SetUp keeps the test body from
// running, so run() can call the function pointer without checking it.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = dlopen(TV_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        test = reinterpret_cast<driver_test_fn>(dlsym(library, DRIVER_TEST_EXPORT));
        ASSERT_NE(test, nullptr);
    }
    void TearDown() override {
        // TearDown runs even after SetUp has failed, when the library may not have been loaded.
        if (library) dlclose(library);
    }
    // The result and the message, from a buffer of the setup library's size.
    std::pair<int, std::string> run(Settings& s, int32_t size = 1024) {
        // Filled with a byte other than zero, so that a message the driver leaves unterminated
        // shows up as trailing 0x7f characters instead of passing for a terminated one.
        std::string message(static_cast<size_t>(size), '\x7f');
        const int result = test(&s.record, message.data(), size);
        return {result, message.c_str()};
    }
    void* library = nullptr;
    driver_test_fn test = nullptr;
};

TEST_F(DriverTest, PlainServer) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    const std::string good = plain.address();
    // An empty string is a setting not given. In the closed port case the schema endpoint is good,
    // yet the expected message is the data endpoint's error without the "Schema" prefix.
    const struct {
        const char* name;
        std::string server, database, md_server, md_database;
        int result;
        std::string message; // the whole message, or its start when it ends in '*'
    } cases[] = {
        {"data endpoint", good, "db", "", "", 0, "Connected to MongoDB"},
        {"with schema endpoint", good, "db", good, "schema", 0, "Connected to MongoDB\nSchema connected to MongoDB"},
        {"no server", "", "db", "", "", 1, "Unable to connect without a server"},
        {"no database", good, "", "", "", 1, "Unable to connect without a database"},
        {"schema without database", good, "db", good, "", 1, "Unable to connect to schema without a database"},
        {"closed port", "127.0.0.1:1", "db", good, "schema", 1, "Error getting collection names [13053,15]: *"},
        {"unknown host", "no-such-host.invalid", "db", "", "", 1, "Error getting collection names [13053,15]: *"},
        {"schema endpoint closed", good, "db", "127.0.0.1:1", "schema", 1,
         "Schema error getting collection names [13053,15]: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.set(s.record.server, c.server).set(s.record.database, c.database);
        s.set(s.record.md_server, c.md_server).set(s.record.md_database, c.md_database);
        const auto [result, message] = run(s);
        EXPECT_EQ(result, c.result) << message;
        // back() needs a message that is not empty, which holds for every row. Searching backwards
        // from position 0 can match only at the start, so this is a prefix test on the text
        // without its '*'.
        if (c.message.back() == '*') {
            EXPECT_EQ(message.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST_F(DriverTest, MessagesAreCutToTheBuffer) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    Settings s;
    s.set(s.record.server, plain.address()).set(s.record.database, "db");
    // Eight bytes hold seven characters and the terminator, so "Connected to MongoDB" becomes
    // "Connect". The cut does not turn success into failure.
    const auto [result, message] = run(s, 8);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message, "Connect");
}

TEST_F(DriverTest, Credentials) {
    TV_REQUIRE_TEST_SERVER(auth, ServerKind::Auth);
    Settings s;
    s.set(s.record.server, auth.address()).set(s.record.database, "db").set(s.record.auth_source, "admin");
    s.set(s.record.user, auth.user).set(s.record.password, auth.password);
    EXPECT_EQ(run(s), std::make_pair(0, std::string("Connected to MongoDB")));
    // Only the password changes, so the failure that follows can come from nothing else in the
    // settings.
    s.set(s.record.password, "wrong");
    const auto [result, message] = run(s);
    EXPECT_EQ(result, 1);
    // MONGOC_ERROR_CLIENT_AUTHENTICATE in MONGOC_ERROR_CLIENT.
    EXPECT_EQ(message.rfind("Error getting collection names [11,1]: ", 0), 0u) << message;
    // The message may be shown to a user, so it must not repeat the password that was tried.
    EXPECT_EQ(message.find("wrong"), std::string::npos) << message;
}

TEST_F(DriverTest, Tls) {
    TV_REQUIRE_TEST_SERVER(tls, ServerKind::Tls);
    Settings s;
    s.set(s.record.server, tls.address()).set(s.record.database, "db").set(s.record.ca_file, tls.ca_file.string());
    s.record.ssl = 1;
    EXPECT_EQ(run(s).first, 0);
    // With only the CA file exchanged the connection must fail, which shows that the server's
    // certificate is really checked against it.
    s.set(s.record.ca_file, tls.wrong_ca_file.string());
    const auto [result, message] = run(s);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(message.rfind("Error getting collection names [13053,15]: ", 0), 0u) << message;
}

} // namespace
