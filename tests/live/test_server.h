// Access to the MongoDB-compatible servers that CTest starts for live tests
// (see cmake/TestServer.cmake and tools/testserver.sh).
//
// Typical use in a GoogleTest case:
//
//   TEST(Something, Works) {
//       TV_REQUIRE_TEST_SERVER(server, tv::testing::ServerKind::Plain);
//       connect_to(server.uri);
//   }
//
// The server's directory comes from TV_TEST_SERVER_DIR, TV_TEST_SERVER_DIR_TLS
// or TV_TEST_SERVER_DIR_AUTH, else from TV_TEST_SERVER_ROOT/{plain,tls,auth}.
// When the test binary runs outside CTest (none of these set) the case is
// skipped; when one is set but the server's files are unusable the case
// fails, because then the fixture itself is broken.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tv::testing {

enum class ServerKind { Plain, Tls, Auth };

struct TestServer {
    ServerKind kind{};
    std::filesystem::path dir;
    std::string host;      // always 127.0.0.1
    int port = 0;
    std::string uri;       // ready to use; carries the credentials for Auth
    std::string base_uri;  // uri without user:password@

    // FerretDB v2 over PostgreSQL with DocumentDB rather than v1 on SQLite:
    // a server with MongoDB's semantics (secondary indexes, atomic updates,
    // Decimal128, nested arrays, dotted keys). A test branches on it only
    // where a MongoDB server would behave as v2 does and v1 cannot.
    bool v2 = false;

    // host:port, as a data source's Server key takes it.
    std::string address() const { return host + ":" + std::to_string(port); }

    // Auth only.
    std::string user;
    std::string password;

    // Tls only.
    std::filesystem::path ca_file;        // CA that signed the server certificate
    std::filesystem::path wrong_ca_file;  // unrelated CA, verification must fail
    std::filesystem::path client_pem;     // client certificate + key, one file
};

inline constexpr std::string_view env_var_for(ServerKind kind) {
    switch (kind) {
    case ServerKind::Tls: return "TV_TEST_SERVER_DIR_TLS";
    case ServerKind::Auth: return "TV_TEST_SERVER_DIR_AUTH";
    case ServerKind::Plain: break;
    }
    return "TV_TEST_SERVER_DIR";
}

// Subdirectory of TV_TEST_SERVER_ROOT (matches cmake/TestServer.cmake).
inline constexpr std::string_view subdir_for(ServerKind kind) {
    switch (kind) {
    case ServerKind::Tls: return "tls";
    case ServerKind::Auth: return "auth";
    case ServerKind::Plain: break;
    }
    return "plain";
}

namespace detail {

inline std::string read_first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        throw std::runtime_error("test server file missing or empty: " + file.string());
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

}  // namespace detail

// Returns std::nullopt when the environment names no server of this kind.
// Throws std::runtime_error when it does but the server's files are unusable.
inline std::optional<TestServer> find_test_server(ServerKind kind) {
    auto env = [](std::string_view name) -> const char* {
        const char* v = std::getenv(std::string(name).c_str());
        return v != nullptr && *v != '\0' ? v : nullptr;
    };

    TestServer s;
    s.kind = kind;
    if (const char* dir = env(env_var_for(kind))) {
        s.dir = dir;
    } else if (const char* root = env("TV_TEST_SERVER_ROOT")) {
        s.dir = std::filesystem::path(root) / subdir_for(kind);
    } else {
        return std::nullopt;
    }
    s.host = detail::read_first_line(s.dir / "host");
    const std::string port = detail::read_first_line(s.dir / "port");
    try {
        s.port = std::stoi(port);
    } catch (const std::exception&) {
        throw std::runtime_error("bad port '" + port + "' in " + (s.dir / "port").string());
    }
    s.uri = detail::read_first_line(s.dir / "uri");
    s.v2 = std::filesystem::exists(s.dir / "kind") && detail::read_first_line(s.dir / "kind") == "v2";
    s.base_uri = detail::read_first_line(s.dir / "base-uri");
    if (kind == ServerKind::Auth) {
        s.user = detail::read_first_line(s.dir / "user");
        s.password = detail::read_first_line(s.dir / "password");
    }
    if (kind == ServerKind::Tls) {
        s.ca_file = s.dir / "tls" / "ca.pem";
        s.wrong_ca_file = s.dir / "tls" / "wrong-ca.pem";
        s.client_pem = s.dir / "tls" / "client.pem";
        for (const auto& f : {s.ca_file, s.wrong_ca_file}) {
            if (!std::filesystem::exists(f)) {
                throw std::runtime_error("test server TLS file missing: " + f.string());
            }
        }
    }
    return s;
}

// A name no other test process uses at the same time; servers are shared by
// every test of a ctest run, which may run in parallel.
inline std::string unique_name(std::string_view prefix) {
    static std::atomic<unsigned> counter{0};
    return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter.fetch_add(1));
}

}  // namespace tv::testing

// Declares `const tv::testing::TestServer& var` or skips the current test when
// no server of that kind was started for it. Use only in a function returning
// void (a TEST body or a fixture's SetUp()).
#define TV_REQUIRE_TEST_SERVER(var, kind)                                                                              \
    const auto var##_found_ = ::tv::testing::find_test_server(kind);                                                   \
    if (!var##_found_) {                                                                                               \
        GTEST_SKIP() << "no test server: neither " << ::tv::testing::env_var_for(kind)                                 \
                     << " nor TV_TEST_SERVER_ROOT is set; run via ctest";                                              \
    }                                                                                                                  \
    [[maybe_unused]] const ::tv::testing::TestServer& var = *var##_found_
