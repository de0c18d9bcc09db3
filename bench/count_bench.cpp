// COUNT(*) of a whole collection through the driver against libmongoc's
// own count: SELECT COUNT(*) FROM t, read with a bound column, against
// mongoc_collection_count_documents with an empty filter; and, as the form
// the driver answers by reading every document, SELECT COUNT(*) + 0 FROM t
// (not the plain form, so the engine counts the rows it reads). Every mode
// must give the collection's document count.
//
// Rounds, figures and options as for group_bench (bench_rounds.h): each
// mode in a process of its own, `--reps` rounds in rotating order, client
// CPU, wall, peak resident size, medians of paired ratios, instructions
// under callgrind (--instructions). Run it at three sizes (for instance
// --rows 10000, 100000 and 1000000) to see what grows with the collection.
//
//   count_bench [--rows 1000000] [--reps 3] [--timeout S] [--db NAME]
//               [--keep] [--memory] [--instructions] [URI]
//
// --memory serves the rows from the in-memory server (mem_server.h), which
// answers count_documents' pipeline; else they are loaded into count_N of
// the database (count_bench_PID, dropped at the end unless --keep; an
// existing count_N of the right count in --db is reused) at URI, by
// default TV_BENCH_URI, else mongodb://127.0.0.1:27017.
#include "bench_rounds.h"

namespace {

using namespace bench;

const char* const dsn = "count_bench";

void make_document(bson_t* doc, long i) {
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
    BSON_APPEND_INT32(doc, "g", static_cast<int32_t>(i * 7 % 10));
    if (i % 50 != 7) BSON_APPEND_INT32(doc, "v", static_cast<int32_t>(i * 7919 % 1000) - 300);
    char s[40];
    std::snprintf(s, sizeof s, "label-%08ld-%.*s", i, static_cast<int>(i % 13), "zzzzzzzzzzzzz");
    BSON_APPEND_UTF8(doc, "s", s);
}

Figures driver_count(SQLHDBC dbc, const std::string& collection, const char* item) {
    Figures f;
    Stretch stretch;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    const std::string sql = std::string("SELECT ") + item + " FROM " + collection;
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLBIGINT count = 0;
    SQLLEN indicator = 0;
    check(SQLBindCol(stmt, 1, SQL_C_SBIGINT, &count, 0, &indicator), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    check(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "SQLFetch");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stretch.end(&f);
    f.rows = static_cast<long>(count);
    Digest d;
    d.add(count);
    f.digest = d.h;
    return f;
}

Figures raw_count(mongoc_client_t* client, const std::string& db, const std::string& collection) {
    Figures f;
    Stretch stretch;
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    bson_t filter = BSON_INITIALIZER;
    bson_error_t error;
    const int64_t count = mongoc_collection_count_documents(c, &filter, nullptr, nullptr, nullptr, &error);
    if (count < 0) {
        std::fprintf(stderr, "raw count: %s\n", error.message);
        std::exit(1);
    }
    mongoc_collection_destroy(c);
    stretch.end(&f);
    f.rows = static_cast<long>(count);
    Digest d;
    d.add(count);
    f.digest = d.h;
    return f;
}

const char* item_of(const std::string& mode) { return mode == "count(*)" ? "COUNT(*)" : "COUNT(*) + 0"; }

int child_main(const std::string& mode, const std::string& uri_text, const std::string& db,
               const std::string& collection) {
    Figures f;
    if (mode == "raw") {
        const RawClient raw(uri_text);
        if (!raw) return 2;
        raw_count(raw.client, db, collection); // warm-up: the connection, the server's caches
        f = raw_count(raw.client, db, collection);
    } else {
        Odbc odbc(dsn);
        driver_count(odbc.dbc, collection, item_of(mode)); // warm-up: the connection, the schema
        f = driver_count(odbc.dbc, collection, item_of(mode));
    }
    print_result(f);
    return 0;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: count_bench [--rows N] [--reps R] [--timeout S] [--db NAME] [--keep] [--memory] "
                         "[--instructions] [URI]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4], argv[5]);
    PairedBench b;
    b.name = dsn;
    b.make = make_document;
    b.usage = usage;
    b.modes = [] { return std::vector<std::string>{"raw", "count(*)", "count(*)+0"}; };
    b.title = [](long rows, const std::string& source) {
        std::printf("count_bench: %ld rows from %s, SELECT COUNT(*) FROM t (and COUNT(*) + 0, read row by row) "
                    "against a raw count_documents\n",
                    rows, source.c_str());
    };
    return paired_main(argc, argv, b);
}
