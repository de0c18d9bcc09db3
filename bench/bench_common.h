// What the benchmarks of the driver share: the measures (bench_measure.h),
// a private unixODBC configuration naming this build's driver, ODBC error
// checks and bulk loading through libmongoc.
#pragma once

#include "../tests/live/odbc_config.h"
#include "bench_measure.h"

#include <mongoc/mongoc.h>
#include <sql.h>
#include <sqlext.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

    explicit Odbc(const std::string& dsn) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        check(SQLConnect(dbc, sql_text(dsn), SQL_NTS, nullptr, 0, nullptr, 0), SQL_HANDLE_DBC, dbc, "SQLConnect");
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

// The URI from the command line, else TV_BENCH_URI, else the default port.
inline std::string uri_or_default(const char* given) {
    if (given) return given;
    const char* env = std::getenv("TV_BENCH_URI");
    return env ? env : "mongodb://127.0.0.1:27017";
}

} // namespace bench
