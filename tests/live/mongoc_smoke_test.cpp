// Proves that the servers started by the CTest fixtures are real and behave
// the way the driver's live tests rely on: data round-trips on the plain
// server, TLS verification is enforced, and authentication checks passwords.
#include <mongoc/mongoc.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sasl_mechanisms.h"
#include "test_server.h"

namespace {

using tv::testing::ServerKind;

struct ClientDeleter {
    void operator()(mongoc_client_t* c) const { mongoc_client_destroy(c); }
};
struct UriDeleter {
    void operator()(mongoc_uri_t* u) const { mongoc_uri_destroy(u); }
};
struct CollectionDeleter {
    void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
struct DatabaseDeleter {
    void operator()(mongoc_database_t* d) const { mongoc_database_destroy(d); }
};
struct CursorDeleter {
    void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};

using Client = std::unique_ptr<mongoc_client_t, ClientDeleter>;
using Uri = std::unique_ptr<mongoc_uri_t, UriDeleter>;
using Collection = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using Database = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
using Cursor = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// Not a unique_ptr: bson_t's alignment attribute is dropped in template arguments.
class Bson {
public:
    explicit Bson(bson_t* b) : b_(b) {}
    Bson(Bson&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    Bson(const Bson&) = delete;
    Bson& operator=(const Bson&) = delete;
    Bson& operator=(Bson&&) = delete;
    ~Bson() {
        if (b_ != nullptr) bson_destroy(b_);
    }
    const bson_t* get() const { return b_; }

private:
    bson_t* b_;
};

// Owned bson_t on the stack that is always destroyed.
struct Reply {
    bson_t doc = BSON_INITIALIZER;
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { bson_destroy(&doc); }
};

Bson json(const char* text) {
    bson_error_t error;
    bson_t* b = bson_new_from_json(reinterpret_cast<const uint8_t*>(text), -1, &error);
    EXPECT_NE(b, nullptr) << error.message;
    return Bson(b);
}

// A failed connection attempt must give up quickly instead of retrying for
// the default 30 s of server selection.
std::string with_short_timeouts(std::string uri) {
    uri += uri.find('?') == std::string::npos ? "?" : "&";
    uri += "serverSelectionTimeoutMS=5000&connectTimeoutMS=5000";
    return uri;
}

Client make_client(const std::string& uri_text) {
    bson_error_t error;
    Uri uri(mongoc_uri_new_with_error(with_short_timeouts(uri_text).c_str(), &error));
    if (!uri) {
        ADD_FAILURE() << "bad URI " << uri_text << ": " << error.message;
        return nullptr;
    }
    Client client(mongoc_client_new_from_uri_with_error(uri.get(), &error));
    if (!client) {
        ADD_FAILURE() << "cannot create client for " << uri_text << ": " << error.message;
        return nullptr;
    }
    mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
    mongoc_client_set_appname(client.get(), "tv-live-smoke");
    return client;
}

// Runs {ping: 1}; returns the error (code 0 on success).
bson_error_t ping(mongoc_client_t* client) {
    bson_error_t error{};
    Reply reply;
    const Bson cmd = json(R"({"ping": 1})");
    if (mongoc_client_command_simple(client, "admin", cmd.get(), nullptr, &reply.doc, &error)) {
        error = bson_error_t{};
    }
    return error;
}

// Inserts one document, reads it back by filter and drops the collection.
void round_trip(mongoc_client_t* client, const std::string& db) {
    bson_error_t error;
    Collection coll(mongoc_client_get_collection(client, db.c_str(), "smoke"));

    const Bson doc = json(R"({"_id": 7, "name": "alpha", "n": {"$numberLong": "42"}, "tags": ["x", "y"]})");
    ASSERT_TRUE(mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error))
        << error.message;
    // A second, non-matching document makes sure the filter is applied.
    const Bson other = json(R"({"_id": 8, "name": "beta"})");
    ASSERT_TRUE(mongoc_collection_insert_one(coll.get(), other.get(), nullptr, nullptr, &error))
        << error.message;

    const Bson filter = json(R"({"name": "alpha"})");
    Cursor cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), nullptr, nullptr));
    const bson_t* found = nullptr;
    int count = 0;
    bson_iter_t it;
    while (mongoc_cursor_next(cursor.get(), &found)) {
        ++count;
        ASSERT_TRUE(bson_iter_init_find(&it, found, "_id"));
        EXPECT_EQ(bson_iter_as_int64(&it), 7);
        ASSERT_TRUE(bson_iter_init_find(&it, found, "n"));
        EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_INT64);
        EXPECT_EQ(bson_iter_int64(&it), 42);
        ASSERT_TRUE(bson_iter_init_find(&it, found, "tags"));
        EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_ARRAY);
    }
    ASSERT_FALSE(mongoc_cursor_error(cursor.get(), &error)) << error.message;
    EXPECT_EQ(count, 1);

    ASSERT_TRUE(mongoc_collection_drop_with_opts(coll.get(), nullptr, &error)) << error.message;

    Database database(mongoc_client_get_database(client, db.c_str()));
    char** names = mongoc_database_get_collection_names_with_opts(database.get(), nullptr, &error);
    ASSERT_NE(names, nullptr) << error.message;
    bool still_there = false;
    for (char** n = names; *n != nullptr; ++n) {
        still_there = still_there || std::string(*n) == "smoke";
    }
    bson_strfreev(names);
    EXPECT_FALSE(still_there);

    mongoc_database_drop_with_opts(database.get(), nullptr, nullptr);
}

// MongoDB server error code for a command refused to an unauthenticated client.
constexpr uint32_t kUnauthorized = 13;

TEST(MongocSmoke, PlainServerRoundTrip) {
    TV_REQUIRE_TEST_SERVER(server, ServerKind::Plain);
    EXPECT_EQ(server.host, "127.0.0.1");
    EXPECT_GT(server.port, 0);

    Client client = make_client(server.uri);
    ASSERT_TRUE(client);
    const bson_error_t err = ping(client.get());
    ASSERT_EQ(err.code, 0u) << err.message;
    round_trip(client.get(), tv::testing::unique_name("smoke_plain"));
}

TEST(MongocSmoke, TlsServerNeedsTheRightCa) {
    TV_REQUIRE_TEST_SERVER(server, ServerKind::Tls);

    {
        Client client = make_client(server.uri);
        ASSERT_TRUE(client);
        const bson_error_t err = ping(client.get());
        ASSERT_EQ(err.code, 0u) << err.message;
        round_trip(client.get(), tv::testing::unique_name("smoke_tls"));
    }
    {
        const std::string uri = "mongodb://" + server.address() +
                                "/?tls=true&tlsCAFile=" + server.wrong_ca_file.string();
        Client client = make_client(uri);
        ASSERT_TRUE(client);
        const bson_error_t err = ping(client.get());
        EXPECT_EQ(err.domain, MONGOC_ERROR_SERVER_SELECTION) << err.message;
        EXPECT_EQ(err.code, MONGOC_ERROR_SERVER_SELECTION_FAILURE) << err.message;
    }
    {
        // The listener speaks TLS only; a cleartext client must not get a reply.
        const std::string uri = "mongodb://" + server.address() + "/";
        Client client = make_client(uri);
        ASSERT_TRUE(client);
        const bson_error_t err = ping(client.get());
        EXPECT_EQ(err.domain, MONGOC_ERROR_SERVER_SELECTION) << err.message;
        EXPECT_EQ(err.code, MONGOC_ERROR_SERVER_SELECTION_FAILURE) << err.message;
    }
}

TEST(MongocSmoke, AuthServerChecksPasswords) {
    TV_REQUIRE_TEST_SERVER(server, ServerKind::Auth);
    ASSERT_FALSE(server.user.empty());
    ASSERT_FALSE(server.password.empty());

    // Each SCRAM mechanism lets the right password in where the server
    // offers it for the user and is refused where it does not (a server may
    // keep SCRAM-SHA-256 credentials only); SCRAM-SHA-256 every server of
    // ours offers.
    const std::vector<std::string> offered = tv::testing::offered_mechanisms(server.base_uri, "admin." + server.user);
    EXPECT_TRUE(tv::testing::offers(offered, "SCRAM-SHA-256")) << ::testing::PrintToString(offered);
    for (const char* mechanism : {"SCRAM-SHA-256", "SCRAM-SHA-1"}) {
        SCOPED_TRACE(mechanism);
        Client client = make_client(server.uri + "&authMechanism=" + mechanism);
        ASSERT_TRUE(client);
        const bson_error_t err = ping(client.get());
        if (!tv::testing::offers(offered, mechanism)) {
            EXPECT_EQ(err.domain, MONGOC_ERROR_CLIENT) << err.message;
            EXPECT_EQ(err.code, MONGOC_ERROR_CLIENT_AUTHENTICATE) << err.message;
            continue;
        }
        ASSERT_EQ(err.code, 0u) << err.message;
        round_trip(client.get(), tv::testing::unique_name("smoke_auth"));
    }
    {
        // Base URI plus a wrong password for the right user.
        const std::string uri = "mongodb://" + server.user + ":wrong-" + server.password + "@" +
                                server.base_uri.substr(std::string("mongodb://").size());
        Client client = make_client(uri);
        ASSERT_TRUE(client);
        const bson_error_t err = ping(client.get());
        EXPECT_EQ(err.domain, MONGOC_ERROR_CLIENT) << err.message;
        EXPECT_EQ(err.code, MONGOC_ERROR_CLIENT_AUTHENTICATE) << err.message;
    }
    {
        // Without credentials the connection works but data commands are refused.
        Client client = make_client(server.base_uri);
        ASSERT_TRUE(client);
        const bson_error_t err = ping(client.get());
        ASSERT_EQ(err.code, 0u) << err.message;

        bson_error_t error;
        Collection coll(mongoc_client_get_collection(client.get(), "admin", "smoke"));
        const Bson doc = json(R"({"_id": 1})");
        EXPECT_FALSE(mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error));
        EXPECT_EQ(error.domain, MONGOC_ERROR_SERVER) << error.message;
        EXPECT_EQ(error.code, kUnauthorized) << error.message;
    }
}

}  // namespace

int main(int argc, char** argv) {
    mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    mongoc_cleanup();
    return rc;
}
