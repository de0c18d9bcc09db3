// What the benchmarks of the driver share: the measures (bench_measure.h),
// a private unixODBC configuration naming this build's driver, ODBC error
// checks, bulk loading through libmongoc and measurements in processes of
// their own.
#pragma once

#include "../tests/live/odbc_config.h"
#include "bench_measure.h"

#include <mongoc/mongoc.h>
#include <sql.h>
#include <sqlext.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc)) return;
    SQLCHAR state[6] = "", message[1024] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
    std::fprintf(stderr, "%s failed: %s %s\n", what, state, message);
    std::exit(2);
}

inline SQLCHAR* sql_text(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

using tv::testing::OdbcConfig;

// An environment and a connection to a data source of the configuration.
struct Odbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    // Connects to the data source dsn; with attributes ("key=value;..."),
    // through SQLDriverConnect with those added to the DSN's own.
    explicit Odbc(const std::string& dsn, const std::string& attributes = std::string()) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        if (attributes.empty()) {
            check(SQLConnect(dbc, sql_text(dsn), SQL_NTS, nullptr, 0, nullptr, 0), SQL_HANDLE_DBC, dbc, "SQLConnect");
            return;
        }
        const std::string connection = "DSN=" + dsn + ";" + attributes;
        check(SQLDriverConnect(dbc, nullptr, sql_text(connection), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    }
    ~Odbc() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Odbc(const Odbc&) = delete;
    Odbc& operator=(const Odbc&) = delete;
};

// Inserts n documents made by make(document, i) in batches of 10,000.
template <class Make>
void bulk_load(mongoc_client_t* client, const std::string& db, const std::string& collection, long n, Make make) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    mongoc_bulk_operation_t* bulk = nullptr;
    long pending = 0;
    for (long i = 0; i < n; ++i) {
        if (!bulk) bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
        bson_t doc = BSON_INITIALIZER;
        make(&doc, i);
        mongoc_bulk_operation_insert(bulk, &doc);
        bson_destroy(&doc);
        if (++pending == 10000 || i + 1 == n) {
            bson_error_t error;
            if (!mongoc_bulk_operation_execute(bulk, nullptr, &error)) {
                std::fprintf(stderr, "insert into %s.%s failed: %s\n", db.c_str(), collection.c_str(), error.message);
                std::exit(2);
            }
            mongoc_bulk_operation_destroy(bulk);
            bulk = nullptr;
            pending = 0;
        }
    }
    if (bulk) mongoc_bulk_operation_destroy(bulk);
    mongoc_collection_destroy(c);
}

// Ends a scan; a cursor that failed stops the benchmark, since its figures
// would describe a partial scan.
inline void close_cursor(mongoc_cursor_t* cursor, const char* what) {
    bson_error_t error;
    if (mongoc_cursor_error(cursor, &error)) {
        std::fprintf(stderr, "%s failed: %s\n", what, error.message);
        std::exit(2);
    }
    mongoc_cursor_destroy(cursor);
}

inline void drop_database(mongoc_client_t* client, const std::string& name) {
    mongoc_database_t* d = mongoc_client_get_database(client, name.c_str());
    mongoc_database_drop_with_opts(d, nullptr, nullptr);
    mongoc_database_destroy(d);
}

// Runs one measurement in a child process, killed by SIGALRM after
// `timeout` seconds (the alarm survives exec). The child prints a line
// "RESULT <figures>"; `result` receives the figures. False on any failure,
// reported on stderr.
inline bool run_measurement(const std::string& what, const std::vector<std::string>& argv, unsigned timeout,
                            std::string* result) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        alarm(timeout);
        execv(args[0], args.data());
        std::perror(args[0]);
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s: killed by signal %d%s\n", what.c_str(), WTERMSIG(status),
                     WTERMSIG(status) == SIGALRM ? " (time-out)" : "");
        return false;
    }
    const size_t at = output.rfind("RESULT ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        std::fprintf(stderr, "%s failed (exit %d): %s\n", what.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     output.c_str());
        return false;
    }
    *result = output.substr(at + 7);
    return true;
}

// Starts libmongoc (quietly) and parses the server's URI; null, reported on
// stderr, where the text is no URI.
inline mongoc_uri_t* open_uri(const std::string& text) {
    mongoc_init();
    mongoc_log_set_handler(nullptr, nullptr);
    bson_error_t error;
    mongoc_uri_t* uri = mongoc_uri_new_with_error(text.c_str(), &error);
    if (!uri) std::fprintf(stderr, "bad URI %s: %s\n", text.c_str(), error.message);
    return uri;
}

// libmongoc started, the server's URI parsed and a client on it, all
// released (libmongoc too) on the way out; false where the text is no URI.
struct RawClient {
    mongoc_uri_t* uri = nullptr;
    mongoc_client_t* client = nullptr;

    explicit RawClient(const std::string& text) : uri(open_uri(text)) {
        if (uri) client = mongoc_client_new_from_uri(uri);
    }
    ~RawClient() {
        if (client) mongoc_client_destroy(client);
        if (uri) mongoc_uri_destroy(uri);
        mongoc_cleanup();
    }
    explicit operator bool() const { return client != nullptr; }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
};

// The server a benchmark measures, as its buildInfo names it, so that
// figures from the two test servers cannot be mistaken for each other:
// FerretDB's own version where the reply carries one (ferretdbVersion from
// v1, ferretdb.version from v2), else the version it reports.
inline std::string server_name(mongoc_client_t* client) {
    bson_t* command = BCON_NEW("buildInfo", BCON_INT32(1));
    bson_t reply;
    bson_error_t error;
    std::string name = "a server that does not answer buildInfo";
    if (mongoc_client_command_simple(client, "admin", command, nullptr, &reply, &error)) {
        bson_iter_t top, it;
        auto text = [&](const char* path) {
            return bson_iter_init(&top, &reply) && bson_iter_find_descendant(&top, path, &it) &&
                   BSON_ITER_HOLDS_UTF8(&it);
        };
        if (text("ferretdbVersion") || text("ferretdb.version"))
            name = std::string("FerretDB ") + bson_iter_utf8(&it, nullptr);
        else if (text("version"))
            name = std::string("a server of version ") + bson_iter_utf8(&it, nullptr);
    }
    bson_destroy(&reply);
    bson_destroy(command);
    return name;
}

// "host:port" of the URI's first server, as a data source's Server names it.
inline std::string server_address(const mongoc_uri_t* uri) {
    const mongoc_host_list_t* host = mongoc_uri_get_hosts(uri);
    return std::string(host->host) + ":" + std::to_string(host->port);
}

// This program's own path, for running its measurements as children; empty
// where /proc does not tell.
inline std::string self_path() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length <= 0 ? std::string() : std::string(self, static_cast<size_t>(length));
}

inline long document_count(mongoc_client_t* client, const std::string& db, const std::string& collection) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    bson_t filter = BSON_INITIALIZER;
    const int64_t n = mongoc_collection_count_documents(c, &filter, nullptr, nullptr, nullptr, nullptr);
    mongoc_collection_destroy(c);
    return static_cast<long>(n);
}

// Loads n documents made by make into a fresh collection unless it holds n
// already (kept from an earlier run); true, with the seconds it took, where
// it loaded.
template <class Make>
bool load_unless_present(mongoc_client_t* client, const std::string& db, const std::string& collection, long n,
                         Make make, double* seconds) {
    if (document_count(client, db, collection) == n) return false;
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    mongoc_collection_drop(c, nullptr);
    mongoc_collection_destroy(c);
    Timer load;
    bulk_load(client, db, collection, n, make);
    *seconds = load.wall();
    return true;
}

// The URI from the command line, else TV_BENCH_URI, else the default port.
inline std::string uri_or_default(const char* given) {
    if (given) return given;
    const char* env = std::getenv("TV_BENCH_URI");
    return env ? env : "mongodb://127.0.0.1:27017";
}

// One option of a benchmark's command line: `--name VALUE`, or `--name`
// alone where set takes no value (it is then called with an empty string).
struct Option {
    const char* name;
    std::function<void(const std::string&)> set;
    bool takes_value = true;
};

// Reads the options; the one argument that is no option is the server's
// URI (null where none is given). Anything else calls usage().
inline const char* parse_options(int argc, char** argv, const std::vector<Option>& options, void (*usage)()) {
    const char* uri = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto found =
            std::find_if(options.begin(), options.end(), [&](const Option& o) { return a == o.name; });
        if (found != options.end()) {
            if (!found->takes_value) found->set(std::string());
            else if (i + 1 < argc) found->set(argv[++i]);
            else usage();
        } else if (a[0] == '-' || uri) {
            usage();
        } else {
            uri = argv[i];
        }
    }
    return uri;
}

// A count or a number of seconds from the command line: 1 at least.
inline int at_least_one(const std::string& text) { return std::max(1, std::atoi(text.c_str())); }

// The positive numbers of a comma-separated list.
inline std::vector<long> positive_list(const std::string& text) {
    std::vector<long> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (std::atol(item.c_str()) > 0) out.push_back(std::atol(item.c_str()));
    return out;
}

// The median over rounds of each round's ratio: a round that ran while the
// machine was busy slows both sides of its pair alike.
inline double paired_median(const std::vector<double>& measured, const std::vector<double>& reference) {
    std::vector<double> ratios;
    for (size_t i = 0; i < measured.size() && i < reference.size(); ++i)
        if (reference[i] > 0) ratios.push_back(measured[i] / reference[i]);
    return spread(ratios).median;
}

// The command line that runs a measurement under callgrind, counting only
// what lies between the child's measured_begin() and measured_end().
inline std::vector<std::string> under_callgrind(const std::vector<std::string>& argv, const std::string& out_file) {
#ifndef TV_BENCH_CALLGRIND
    // Without the client requests callgrind would count nothing, or all.
    std::fprintf(stderr, "instruction counts need valgrind's callgrind.h at build time (tools/deps.sh)\n");
    std::exit(2);
#endif
    std::vector<std::string> wrapped = {"/usr/bin/valgrind", "--tool=callgrind", "--quiet",
                                        "--instr-atstart=no", "--callgrind-out-file=" + out_file};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// The instructions callgrind counted (its "totals:" line); -1 where the
// file does not tell. The file is removed, so that a run that writes none
// cannot pass off the one before as its own.
inline long long callgrind_instructions(const std::string& out_file) {
    long long total = -1;
    {
        std::ifstream in(out_file);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("totals:", 0) == 0 || (total < 0 && line.rfind("summary:", 0) == 0))
                total = std::atoll(line.c_str() + line.find(':') + 1);
    }
    std::filesystem::remove(out_file);
    return total;
}

} // namespace bench
