// LIKE with a literal prefix that starts with a letter, through the driver,
// against a raw libmongoc find that selects the same documents: SELECT k
// FROM prefix_N WHERE s LIKE 'ab%' read with a bound column, against a find
// with {s: {$regex: "^[Aa][Bb]"}} projected to k; and the same LIKE with
// push-down defeated ((s || '') LIKE 'ab%'), which reads every document, as
// the driver did before the prefix reached the server. s is two letters of
// either case and a number (some 1 in 700 documents start with "ab" in some
// case); every child first makes sure of an index on s, so that a server
// with indexes can serve the prefix from it. Every mode must give the same
// rows (their k summed).
//
// Rounds, figures and options as for group_bench (bench_rounds.h); run it
// at three sizes (--rows) to see what grows with the collection.
//
//   prefix_bench [--rows 1000000] [--reps 3] [--timeout S] [--db NAME]
//                [--keep] [--instructions] [URI]
//
// The rows are loaded into prefix_N of the database (prefix_bench_PID,
// dropped at the end unless --keep; an existing prefix_N of the right count
// in --db is reused) at URI, by default TV_BENCH_URI, else
// mongodb://127.0.0.1:27017. The in-memory server serves no filter.
#include "bench_rounds.h"

namespace {

using namespace bench;

const char* const dsn = "prefix_bench";

void make_document(bson_t* doc, long i) {
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
    BSON_APPEND_INT32(doc, "k", static_cast<int32_t>(i));
    const long x = i * 7919 % 2704; // 52 x 52 two-letter starts
    const char first = static_cast<char>(x / 52 < 26 ? 'a' + x / 52 : 'A' + x / 52 - 26);
    const char second = static_cast<char>(x % 52 < 26 ? 'a' + x % 52 : 'A' + x % 52 - 26);
    char s[32];
    std::snprintf(s, sizeof s, "%c%c-%08ld", first, second, i);
    BSON_APPEND_UTF8(doc, "s", s);
}

void index_s(mongoc_client_t* client, const std::string& db, const std::string& collection) {
    mongoc_database_t* d = mongoc_client_get_database(client, db.c_str());
    bson_t* command = BCON_NEW("createIndexes", BCON_UTF8(collection.c_str()), "indexes", "[", "{", "key", "{", "s",
                               BCON_INT32(1), "}", "name", BCON_UTF8("s_1"), "}", "]");
    bson_error_t error;
    if (!mongoc_database_write_command_with_opts(d, command, nullptr, nullptr, &error))
        std::fprintf(stderr, "createIndexes: %s\n", error.message);
    bson_destroy(command);
    mongoc_database_destroy(d);
}

Figures driver_like(SQLHDBC dbc, const std::string& collection, bool defeated) {
    Figures f;
    Stretch stretch;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    const std::string sql =
        "SELECT k FROM " + collection + " WHERE " + (defeated ? "(s || '')" : "s") + " LIKE 'ab%'";
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLINTEGER k = 0;
    SQLLEN indicator = 0;
    check(SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &indicator), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    int64_t sum = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        sum += k;
        ++f.rows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stretch.end(&f);
    Digest d;
    d.add(sum);
    f.digest = d.h;
    return f;
}

Figures raw_like(mongoc_client_t* client, const std::string& db, const std::string& collection) {
    Figures f;
    Stretch stretch;
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    bson_t* filter = BCON_NEW("s", "{", "$regex", BCON_UTF8("^[Aa][Bb]"), "}");
    bson_t* opts = BCON_NEW("projection", "{", "k", BCON_INT32(1), "}");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, opts, nullptr);
    const bson_t* doc;
    bson_iter_t it;
    int64_t sum = 0;
    while (mongoc_cursor_next(cursor, &doc)) {
        if (bson_iter_init_find(&it, doc, "k")) sum += bson_iter_as_int64(&it);
        ++f.rows;
    }
    close_cursor(cursor, "raw find");
    bson_destroy(opts);
    bson_destroy(filter);
    mongoc_collection_destroy(c);
    stretch.end(&f);
    Digest d;
    d.add(sum);
    f.digest = d.h;
    return f;
}

int child_main(const std::string& mode, const std::string& uri_text, const std::string& db,
               const std::string& collection) {
    Figures f;
    {
        const RawClient raw(uri_text);
        if (!raw) return 2;
        index_s(raw.client, db, collection);
        if (mode == "raw") {
            raw_like(raw.client, db, collection); // warm-up: the connection, the server's caches
            f = raw_like(raw.client, db, collection);
        }
    }
    if (mode != "raw") {
        Odbc odbc(dsn);
        const bool defeated = mode == "like defeated";
        driver_like(odbc.dbc, collection, defeated); // warm-up: the connection, the schema
        f = driver_like(odbc.dbc, collection, defeated);
    }
    print_result(f);
    return 0;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: prefix_bench [--rows N] [--reps R] [--timeout S] [--db NAME] [--keep] [--instructions] [URI]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4], argv[5]);
    PairedBench b;
    b.name = dsn;
    b.make = make_document;
    b.usage = usage;
    b.modes = [] { return std::vector<std::string>{"raw", "like", "like defeated"}; };
    b.title = [](long rows, const std::string& source) {
        std::printf("prefix_bench: %ld rows from %s, SELECT k ... WHERE s LIKE 'ab%%' against a raw find with "
                    "{s: {$regex: \"^[Aa][Bb]\"}} (index on s)\n",
                    rows, source.c_str());
    };
    return paired_main(argc, argv, b);
}
