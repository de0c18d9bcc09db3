// Rows per second of a full scan of N ten-field documents fetched through
// the driver (unixODBC, SQLFetch, ten bound columns, forward-only cursor,
// rowsets of 1 and of 100 rows) against a plain libmongoc cursor converting
// the same fields with bson_iter, and the process's peak resident size
// during each scan.
//
// fetch_bench [N] [mongodb URI]   (N defaults to 1,000,000; the URI to
// mongodb://127.0.0.1:27017, or TV_BENCH_URI)
#include <mongoc/mongoc.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int string_size = 32;
const char* const int_fields[] = {"_id", "a", "b", "c"};
const char* const double_fields[] = {"d", "e", "f"};
const char* const string_fields[] = {"g", "h", "k"};

void load(mongoc_client_t* client, const std::string& db, long n) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), "wide");
    mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
    long pending = 0;
    for (long i = 0; i < n; ++i) {
        bson_t doc = BSON_INITIALIZER;
        int32_t v = static_cast<int32_t>(i);
        BSON_APPEND_INT32(&doc, "_id", v);
        BSON_APPEND_INT32(&doc, "a", v % 1000);
        BSON_APPEND_INT32(&doc, "b", v * 7);
        BSON_APPEND_INT32(&doc, "c", -v);
        BSON_APPEND_DOUBLE(&doc, "d", i * 0.5);
        BSON_APPEND_DOUBLE(&doc, "e", i / 3.0);
        BSON_APPEND_DOUBLE(&doc, "f", 1e6 - i);
        std::string s = "name-" + std::to_string(i);
        BSON_APPEND_UTF8(&doc, "g", s.c_str());
        BSON_APPEND_UTF8(&doc, "h", "constant text value");
        BSON_APPEND_UTF8(&doc, "k", (s + "-k").c_str());
        mongoc_bulk_operation_insert(bulk, &doc);
        bson_destroy(&doc);
        if (++pending == 10000 || i + 1 == n) {
            bson_error_t error;
            if (!mongoc_bulk_operation_execute(bulk, nullptr, &error)) {
                std::fprintf(stderr, "insert failed: %s\n", error.message);
                std::exit(2);
            }
            mongoc_bulk_operation_destroy(bulk);
            bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
            pending = 0;
        }
    }
    mongoc_bulk_operation_destroy(bulk);
    mongoc_collection_destroy(c);
}

// The peak resident size restarts from the current one, so each scan reports
// its own peak rather than the loading's.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct Result {
    long rows;
    double seconds;
    long peak;
    long long checksum; // keeps the conversions from being optimised away
};

Result raw_scan(mongoc_client_t* client, const std::string& db) {
    reset_peak();
    auto start = clock_type::now();
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), "wide");
    bson_t filter = BSON_INITIALIZER;
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
    const bson_t* doc;
    Result r{0, 0, 0, 0};
    int32_t ints[4];
    double doubles[3];
    char strings[3][string_size];
    while (mongoc_cursor_next(cursor, &doc)) {
        bson_iter_t it;
        for (int i = 0; i < 4; ++i)
            ints[i] = bson_iter_init_find(&it, doc, int_fields[i]) ? bson_iter_as_int64(&it) : 0;
        for (int i = 0; i < 3; ++i)
            doubles[i] = bson_iter_init_find(&it, doc, double_fields[i]) ? bson_iter_as_double(&it) : 0;
        for (int i = 0; i < 3; ++i) {
            strings[i][0] = 0;
            if (bson_iter_init_find(&it, doc, string_fields[i]) && BSON_ITER_HOLDS_UTF8(&it)) {
                uint32_t length = 0;
                const char* s = bson_iter_utf8(&it, &length);
                size_t n = std::min<size_t>(length, string_size - 1);
                std::memcpy(strings[i], s, n);
                strings[i][n] = 0;
            }
        }
        r.checksum += ints[0] + ints[3] + static_cast<long long>(doubles[0]) + strings[0][5] + strings[2][0];
        ++r.rows;
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor, &error)) {
        std::fprintf(stderr, "raw scan failed: %s\n", error.message);
        std::exit(2);
    }
    mongoc_cursor_destroy(cursor);
    mongoc_collection_destroy(c);
    r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    r.peak = peak_kib();
    return r;
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc)) return;
    SQLCHAR state[6] = "", message[1024] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
    std::fprintf(stderr, "%s failed: %s %s\n", what, state, message);
    std::exit(2);
}

Result driver_scan(SQLHDBC dbc, SQLULEN rowset) {
    reset_peak();
    auto start = clock_type::now();
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_HANDLE_STMT,
          stmt, "SQLSetStmtAttr");
    SQLULEN fetched = 0;
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    check(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                                  "SELECT _id, a, b, c, d, e, f, g, h, k FROM wide")),
                        SQL_NTS),
          SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    std::vector<SQLINTEGER> ints(4 * rowset);
    std::vector<double> doubles(3 * rowset);
    std::vector<char> strings(3 * rowset * string_size);
    std::vector<SQLLEN> indicators(10 * rowset);
    SQLUSMALLINT col = 1;
    for (int i = 0; i < 4; ++i, ++col)
        check(SQLBindCol(stmt, col, SQL_C_SLONG, &ints[i * rowset], sizeof(SQLINTEGER), &indicators[(col - 1) * rowset]),
              SQL_HANDLE_STMT, stmt, "SQLBindCol");
    for (int i = 0; i < 3; ++i, ++col)
        check(SQLBindCol(stmt, col, SQL_C_DOUBLE, &doubles[i * rowset], sizeof(double), &indicators[(col - 1) * rowset]),
              SQL_HANDLE_STMT, stmt, "SQLBindCol");
    for (int i = 0; i < 3; ++i, ++col)
        check(SQLBindCol(stmt, col, SQL_C_CHAR, &strings[i * rowset * string_size], string_size,
                         &indicators[(col - 1) * rowset]),
              SQL_HANDLE_STMT, stmt, "SQLBindCol");
    Result r{0, 0, 0, 0};
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        for (SQLULEN i = 0; i < fetched; ++i)
            r.checksum += ints[i] + ints[3 * rowset + i] + static_cast<long long>(doubles[i]) +
                          strings[i * string_size + 5] + strings[2 * rowset * string_size + i * string_size];
        r.rows += static_cast<long>(fetched);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    r.peak = peak_kib();
    return r;
}

void print(const char* what, const Result& r, const Result& raw) {
    double rate = r.rows / r.seconds;
    std::printf("%-28s %9ld rows %8.3f s %12.0f rows/s  %6.2fx raw  peak RSS %ld KiB  (checksum %lld)\n", what,
                r.rows, r.seconds, rate, rate / (raw.rows / raw.seconds), r.peak, r.checksum);
}

} // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    const char* env_uri = std::getenv("TV_BENCH_URI");
    const std::string uri_text = argc > 2 ? argv[2] : env_uri ? env_uri : "mongodb://127.0.0.1:27017";
    mongoc_init();
    mongoc_log_set_handler(nullptr, nullptr);
    bson_error_t error;
    mongoc_uri_t* uri = mongoc_uri_new_with_error(uri_text.c_str(), &error);
    if (!uri) {
        std::fprintf(stderr, "bad URI %s: %s\n", uri_text.c_str(), error.message);
        return 2;
    }
    const mongoc_host_list_t* host = mongoc_uri_get_hosts(uri);
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);
    const std::string db = "fetch_bench_" + std::to_string(getpid());
    std::printf("loading %ld documents of 10 fields into %s\n", n, db.c_str());
    load(client, db, n);

    // A private unixODBC configuration naming this build's driver.
    char pattern[] = "/tmp/tvmg_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    std::filesystem::path dir = pattern;
    std::ofstream(dir / "odbcinst.ini") << "[Tervale MongoDB ODBC Driver]\nDriver = " TV_DRIVER_PATH "\n";
    std::ofstream(dir / "odbc.ini") << "[bench]\nDriver = Tervale MongoDB ODBC Driver\nServer = " << host->host
                                    << ":" << host->port << "\nDatabase = " << db << "\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);

    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    check(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("bench")), SQL_NTS, nullptr, 0, nullptr, 0),
          SQL_HANDLE_DBC, dbc, "SQLConnect");

    Result raw = raw_scan(client, db);
    print("libmongoc cursor + bson_iter", raw, raw);
    print("driver, rowset 1", driver_scan(dbc, 1), raw);
    print("driver, rowset 100", driver_scan(dbc, 100), raw);

    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::filesystem::remove_all(dir);
    mongoc_database_t* database = mongoc_client_get_database(client, db.c_str());
    mongoc_database_drop(database, &error);
    mongoc_database_destroy(database);
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    mongoc_cleanup();
    return 0;
}
