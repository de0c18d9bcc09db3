// The bounded links of a client (mg_stream.h) against the plain test
// server, when the statement is already stopped as its operation needs a
// new link (the stopped statement's first operation dropped the link the
// client had): the operations end with the statement's own state, and the
// server is not held in the library's cool-down, so the client's next
// operation is served at once.
#include "diag_states.h"
#include "mg_kdx.h"
#include "mg_owned.h"
#include "mg_stream.h"
#include "tvsupp.h"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <chrono>
#include <string>
#include <thread>

#include "fault_proxy.h"
#include "test_server.h"

namespace {

using tv::testing::ServerKind;

bool ping(mongoc_client_t* client, bson_error_t* error) {
    bson_t* command = BCON_NEW("ping", BCON_INT32(1));
    const bool ok = mongoc_client_command_simple(client, "admin", command, nullptr, nullptr, error);
    bson_destroy(command);
    return ok;
}

// A client whose links are bounded by `links`, as the connection makes it.
owned_client bounded_client(const std::string& address, kdx_link_options* links) {
    kdx_link_options_init(links, nullptr);
    const owned_uri uri(mongoc_uri_new(address.c_str()));
    if (!uri) return nullptr;
    mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_RETRYREADS, false);
    owned_client client(mongoc_client_new_from_uri(uri.get()));
    if (!client) return nullptr;
    mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
    kdx_bound_streams(client.get(), links);
    return client;
}

double seconds_since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

TEST(BoundedLinks, AStatementStoppedBeforeItsLinkIsMadeLeavesTheServerServing) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    struct Case {
        const char* name;
        bool cancel; // else a deadline already passed
        const DiagState* state;
    };
    const Case cases[] = {
        {"cancel", true, &diag_state::backend_cancelled},
        {"time-out", false, &diag_state::backend_timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kdx_link_options links;
        const owned_client client = bounded_client(plain.uri, &links);
        ASSERT_NE(client, nullptr);

        tv_timeout statement{};
        tv_timeout_scope scope(&statement);
        bson_error_t error;
        ASSERT_TRUE(ping(client.get(), &error)) << error.message;
        if (c.cancel) statement.cancel_requested.store(1);
        else statement.deadline.store(tv_monotonic_ms() - 10);
        // The first drops the link the client had; the second needs a new one.
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(ping(client.get(), &error)) << "the stopped operation was made";
        EXPECT_EQ(kdx_stream_stop_state(), c.state) << error.message;

        statement.cancel_requested.store(0);
        statement.deadline.store(0);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(ping(client.get(), &error)) << error.message << kdx_unreachable_note(&links);
        EXPECT_LT(seconds_since(begin), 2.0);
        EXPECT_EQ(kdx_unreachable_note(&links), "");
    }
}

// A cancel that comes while a new link waits for the server's answer to
// its check (the link's first request, held up by a stalled proxy, which
// passes it a little later; the library makes the link half a second
// after its last check of the server, before the cancel comes): the link
// is made all the same, the operation ends cancelled, and the client's
// next operation is served at once.
TEST(BoundedLinks, ACancelWhileANewLinkIsCheckedLeavesTheServerServing) {
    TV_REQUIRE_TEST_SERVER(plain, ServerKind::Plain);
    tv::testing::FaultProxy proxy(plain.port);
    ASSERT_TRUE(proxy.started());
    kdx_link_options links;
    const owned_client client = bounded_client("mongodb://127.0.0.1:" + std::to_string(proxy.port()) + "/", &links);
    ASSERT_NE(client, nullptr);
    tv_timeout statement{};
    tv_timeout_scope scope(&statement);
    bson_error_t error;
    ASSERT_TRUE(ping(client.get(), &error)) << error.message;
    // The link goes with a cancelled operation.
    statement.cancel_requested.store(1);
    EXPECT_FALSE(ping(client.get(), &error));
    EXPECT_EQ(kdx_stream_stop_state(), &diag_state::backend_cancelled) << error.message;

    proxy.set_mode(tv::testing::FaultProxy::Mode::stall);
    const int accepted = proxy.accepted();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(650));
        statement.cancel_requested.store(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        proxy.set_mode(tv::testing::FaultProxy::Mode::pass);
    });
    EXPECT_FALSE(ping(client.get(), &error));
    canceller.join();
    EXPECT_GT(proxy.accepted(), accepted) << "no new link was made";
    EXPECT_EQ(kdx_stream_stop_state(), &diag_state::backend_cancelled) << error.message;

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(ping(client.get(), &error)) << error.message << kdx_unreachable_note(&links);
    EXPECT_LT(seconds_since(begin), 2.0);
}

} // namespace

int main(int argc, char** argv) {
    kdx_mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
