// What a password leaves behind: a user with a password made at run time
// connects through unixODBC's driver manager, disconnects, and the process's
// own readable memory is searched for the password, as bytes and as UTF-16.
// Every copy found is listed with its mapping and the text around it.
#include <mongoc/mongoc.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "odbc_fixture.h"
#include "test_server.h"

namespace {

using tv::testing::OdbcConfig;
using tv::testing::ServerKind;

// The search keeps the password only masked, so that its own needle is not
// a copy it finds.
constexpr unsigned char mask = 0x5A;
constexpr size_t password_length = 26;

struct Secret {
    unsigned char masked[password_length];
    // The password itself, into `out` (password_length characters and a NUL).
    void reveal(char* out) const {
        for (size_t i = 0; i < password_length; ++i) out[i] = static_cast<char>(masked[i] ^ mask);
        out[password_length] = '\0';
    }
};

// A password nobody wrote down: "Pz" and hex digits from the kernel's
// random source, into `out` (password_length characters, then a NUL), and
// returned masked.
Secret make_password(char* out) {
    unsigned char random[(password_length - 2) / 2];
    EXPECT_EQ(getrandom(random, sizeof random, 0), static_cast<ssize_t>(sizeof random));
    out[0] = 'P';
    out[1] = 'z';
    for (size_t i = 0; i < sizeof random; ++i) {
        out[2 + 2 * i] = "0123456789abcdef"[random[i] >> 4];
        out[3 + 2 * i] = "0123456789abcdef"[random[i] & 0xF];
    }
    out[password_length] = '\0';
    explicit_bzero(random, sizeof random);
    Secret s;
    for (size_t i = 0; i < password_length; ++i) s.masked[i] = static_cast<unsigned char>(out[i]) ^ mask;
    return s;
}

// Creates the user in a child process, so that the command's copies of the
// password (its JSON, the client's buffers) are never in this one.
bool create_user(const tv::testing::TestServer& server, const std::string& user, const char* password) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        std::string json = R"({"createUser": ")" + user + R"(", "pwd": ")" + password + R"(", "roles": []})";
        bson_error_t error{};
        mongoc_client_t* client = mongoc_client_new(server.uri.c_str());
        bson_t* command =
            client ? bson_new_from_json(reinterpret_cast<const uint8_t*>(json.c_str()), -1, &error) : nullptr;
        const bool ok = command && mongoc_client_command_simple(client, "admin", command, nullptr, nullptr, &error);
        if (!ok) std::fprintf(stderr, "createUser: %s\n", error.message);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Copy {
    uintptr_t address;
    std::string mapping; // the mapping's name, or its address range
    bool utf16;
    std::string around; // the text around it, the password shown as <password>
};

std::string printable(const unsigned char* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.';
    return out;
}

// Every copy of the password in the readable mappings of this process,
// read through /proc/self/mem so that a mapping that cannot be read is
// passed over rather than faulting.
std::vector<Copy> find_copies(const Secret& secret) {
    std::vector<Copy> found;
    constexpr size_t chunk = 1 << 20;
    constexpr size_t margin = 2 * password_length + 64; // the widest match and its surroundings
    constexpr uintptr_t max_scanned_mapping = uintptr_t{4} << 30;
    void* mapped = mmap(nullptr, chunk + 2 * margin, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return {{0, "no scan buffer", false, ""}};
    unsigned char* buffer = static_cast<unsigned char*>(mapped);
    const uintptr_t own_start = reinterpret_cast<uintptr_t>(mapped), own_end = own_start + chunk + 2 * margin;
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> lines;
    {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) lines.push_back(line);
    }
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        if (perms.empty() || perms[0] != 'r' || name == "[vvar]" || name == "[vvar_vclock]" || name == "[vsyscall]")
            continue;
        const uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (start < own_end && own_start < end) continue;
        // A sanitizer's shadow memory: terabytes reserved, no heap of ours.
        if (end - start > max_scanned_mapping) continue;
        for (uintptr_t at = start; at < end; at += chunk) {
            // Each chunk is read with `margin` bytes either side, so that a
            // match across a boundary is found once, with its surroundings.
            const uintptr_t from = at > start + margin ? at - margin : start;
            const uintptr_t to = std::min<uintptr_t>(end, at + chunk + margin);
            const ssize_t got = pread(mem, buffer, to - from, static_cast<off_t>(from));
            if (got <= 0) break;
            const size_t n = static_cast<size_t>(got);
            // Candidates by the first character (memchr: fast under the
            // sanitizers too, whose instrumented loops would take minutes
            // over the mappings), each then compared whole.
            const unsigned char first = secret.masked[0] ^ mask;
            for (int utf16 = 0; utf16 < 2; ++utf16) {
                const size_t step = utf16 ? 2 : 1, width = password_length * step;
                for (const void* hit = std::memchr(buffer, first, n); hit;
                     hit = std::memchr(static_cast<const unsigned char*>(hit) + 1, first,
                                       n - (static_cast<const unsigned char*>(hit) + 1 - buffer))) {
                    const size_t i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - buffer);
                    if (i + width > n) break;
                    const uintptr_t address = from + i;
                    if (address < at || address >= at + chunk) continue; // another chunk's match
                    size_t k = 0;
                    while (k < password_length && (buffer[i + k * step] ^ mask) == secret.masked[k] &&
                           (!utf16 || buffer[i + k * step + 1] == 0))
                        ++k;
                    if (k < password_length) continue;
                    const size_t before = std::min<size_t>(i, 24), after = std::min<size_t>(n - i - width, 24);
                    Copy copy{address, name.empty() ? range : name, utf16 != 0,
                              printable(buffer + i - before, before) + "<password>" +
                                  printable(buffer + i + width, after)};
                    found.push_back(copy);
                }
            }
        }
    }
    if (mem >= 0) close(mem);
    explicit_bzero(buffer, chunk + 2 * margin);
    munmap(mapped, chunk + 2 * margin);
    return found;
}

std::string list(const std::vector<Copy>& copies) {
    std::string out;
    for (const Copy& c : copies)
        out +=
            "  " + c.mapping + " " + std::to_string(c.address) + (c.utf16 ? " (UTF-16)" : "") + ": " + c.around + "\n";
    return out.empty() ? "  none\n" : out;
}

class OdbcSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_TEST_SERVER(auth, ServerKind::Auth);
        server = auth;
        user = tv::testing::unique_name("secret");
        char password[password_length + 1];
        secret = make_password(password);
        const bool created = create_user(server, user, password);
        explicit_bzero(password, sizeof password);
        ASSERT_TRUE(created);
        config.add_dsn("secrets", {"Server = " + server.address(), "Database = " + tv::testing::unique_name("db"),
                                   "AUTH_SOURCE = admin"});
    }
    tv::testing::TestServer server;
    std::string user;
    Secret secret{};
    OdbcConfig config;
};

// The calls a case makes, to the driver manager or straight to the driver.
struct Calls {
    decltype(&SQLAllocHandle) alloc_handle;
    decltype(&SQLSetEnvAttr) set_env_attr;
    decltype(&SQLConnect) connect;
    decltype(&SQLDriverConnect) driver_connect;
    decltype(&SQLBrowseConnect) browse_connect;
    decltype(&SQLDisconnect) disconnect;
    decltype(&SQLFreeHandle) free_handle;
    decltype(&SQLGetDiagRec) get_diag_rec;
};

const Calls driver_manager = {&SQLAllocHandle,   &SQLSetEnvAttr, &SQLConnect,    &SQLDriverConnect,
                              &SQLBrowseConnect, &SQLDisconnect, &SQLFreeHandle, &SQLGetDiagRec};

// The driver library's own entry points (the driver manager loaded the same
// file, so this is the same copy of the driver).
Calls driver_itself() {
    void* library = dlopen(TV_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    auto find = [library](auto& entry, const char* name) {
        entry = library ? reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name)) : nullptr;
        EXPECT_NE(entry, nullptr) << name;
    };
    Calls calls{};
    find(calls.alloc_handle, "SQLAllocHandle");
    find(calls.set_env_attr, "SQLSetEnvAttr");
    find(calls.connect, "SQLConnect");
    find(calls.driver_connect, "SQLDriverConnect");
    find(calls.browse_connect, "SQLBrowseConnect");
    find(calls.disconnect, "SQLDisconnect");
    find(calls.free_handle, "SQLFreeHandle");
    find(calls.get_diag_rec, "SQLGetDiagRec");
    return calls;
}

std::string first_diag(const Calls& calls, SQLHDBC dbc) {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(calls.get_diag_rec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length)))
        return "";
    return reinterpret_cast<char*>(state) + std::string(" ") + reinterpret_cast<char*>(text);
}

// Each way of connecting, and connects the server refuses: once the
// connection is closed, and again once its handles are freed, the driver
// has left no copy of the password. Through the driver manager, a
// connection string's password may also stay behind in the two blocks in
// which unixODBC's own parser copied it and which it frees uncleared; the
// driver called without it shows that those copies are not the driver's.
TEST_F(OdbcSecrets, NoCopyOfThePasswordOutlivesTheConnection) {
    const Calls direct = driver_itself();
    ASSERT_FALSE(HasFailure());
    enum Way { CONNECT, DRIVER_CONNECT, BROWSE_CONNECT };
    const struct {
        const char* name;
        const Calls& calls;
        Way way;
        bool refused;         // a password one character off
        size_t others_copies; // at most this many copies the driver manager leaves
    } cases[] = {
        {"SQLConnect", driver_manager, CONNECT, false, 0},
        {"SQLDriverConnect", driver_manager, DRIVER_CONNECT, false, 2},
        {"SQLBrowseConnect", driver_manager, BROWSE_CONNECT, false, 0},
        {"SQLConnect refused", driver_manager, CONNECT, true, 0},
        {"SQLDriverConnect refused", driver_manager, DRIVER_CONNECT, true, 2},
        {"the driver's SQLDriverConnect", direct, DRIVER_CONNECT, false, 0},
        {"the driver's SQLDriverConnect refused", direct, DRIVER_CONNECT, true, 0},
        {"the driver's SQLBrowseConnect", direct, BROWSE_CONNECT, false, 0},
    };
    for (const auto& k : cases) {
        const Calls& calls = k.calls;
        char given[password_length + 1];
        secret.reveal(given);
        if (k.refused) given[password_length - 1] = given[password_length - 1] == 'x' ? 'y' : 'x';
        Secret sought = secret;
        sought.masked[password_length - 1] = static_cast<unsigned char>(given[password_length - 1]) ^ mask;

        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        ASSERT_EQ(calls.alloc_handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS) << k.name;
        ASSERT_EQ(calls.set_env_attr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(calls.alloc_handle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS) << k.name;
        char text[512] = "", out[1024] = "";
        SQLSMALLINT out_length = 0;
        SQLRETURN rc = SQL_ERROR;
        switch (k.way) {
        case CONNECT:
            rc = calls.connect(dbc, tv::testing::sql_text("secrets"), SQL_NTS, tv::testing::sql_text(user), SQL_NTS,
                               reinterpret_cast<SQLCHAR*>(given), SQL_NTS);
            break;
        case DRIVER_CONNECT:
            std::snprintf(text, sizeof text, "DSN=secrets;UID=%s;PWD={%s}", user.c_str(), given);
            rc = calls.driver_connect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text), SQL_NTS,
                                      reinterpret_cast<SQLCHAR*>(out), sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
            break;
        case BROWSE_CONNECT:
            std::snprintf(text, sizeof text, "DSN=secrets");
            rc = calls.browse_connect(dbc, reinterpret_cast<SQLCHAR*>(text), SQL_NTS, reinterpret_cast<SQLCHAR*>(out),
                                      sizeof out, &out_length);
            EXPECT_EQ(rc, SQL_NEED_DATA) << k.name << ": " << first_diag(calls, dbc);
            std::snprintf(text, sizeof text, "UID=%s;PWD={%s};KDX=mongodb", user.c_str(), given);
            rc = calls.browse_connect(dbc, reinterpret_cast<SQLCHAR*>(text), SQL_NTS, reinterpret_cast<SQLCHAR*>(out),
                                      sizeof out, &out_length);
            break;
        }
        // The search finds the copies this process still holds itself.
        EXPECT_FALSE(find_copies(sought).empty()) << k.name;
        explicit_bzero(given, sizeof given);
        explicit_bzero(text, sizeof text);
        explicit_bzero(out, sizeof out);
        if (k.refused) {
            EXPECT_EQ(rc, SQL_ERROR) << k.name;
            EXPECT_EQ(first_diag(calls, dbc).substr(0, 5), "28000") << k.name << ": " << first_diag(calls, dbc);
        } else {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << k.name << ": " << first_diag(calls, dbc);
            EXPECT_EQ(calls.disconnect(dbc), SQL_SUCCESS) << k.name;
        }
        const std::vector<Copy> closed = find_copies(sought);
        EXPECT_FALSE(calls.free_handle(SQL_HANDLE_DBC, dbc) == SQL_ERROR) << k.name;
        EXPECT_FALSE(calls.free_handle(SQL_HANDLE_ENV, env) == SQL_ERROR) << k.name;
        const std::vector<Copy> freed = find_copies(sought);
        std::printf("[ %s ] copies once the connection closed:\n%s[ %s ] copies once its handles were freed:\n%s",
                    k.name, list(closed).c_str(), k.name, list(freed).c_str());
        EXPECT_LE(closed.size(), k.others_copies) << k.name << ":\n" << list(closed);
        EXPECT_LE(freed.size(), k.others_copies) << k.name << ":\n" << list(freed);
    }
}

} // namespace

int main(int argc, char** argv) {
    mongoc_init();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    mongoc_cleanup();
    return rc;
}
