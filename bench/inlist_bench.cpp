// x IN (literal list): the client CPU of a SELECT whose WHERE is one list of
// L values, against a raw libmongoc find of {x: {$in: [the same values]}}
// that reads the same _id of the same documents, on _id and on another
// integer field, over collections of three sizes. A driver that sends the
// list to the server costs a small multiple of the raw find whatever the
// collection's size; one that reads the collection whole and checks each
// row grows with it (and, checking a row against each value in turn, with
// the list too).
//
//   SELECT _id FROM c_N WHERE _id IN (v1, ..., vL)
//   SELECT _id FROM c_N WHERE k IN (v1, ..., vL)
//
// The values are spread over the collection (every (N / L)th), so that each
// selects one document; the rows and the sum of their _id are checked
// against the raw find's. Each measurement is the median of --reps runs,
// the driver's and the raw find's alternating.
//
// --memory serves the collections from the in-memory server (mem_server.h),
// which finds an $in's documents through an index of the field's values, so
// that the figures are the client's: the v1 test server reads the whole
// collection for each find, and the client's CPU then holds its wake-up from
// a long wait.
//
// --instructions counts, under callgrind (started with --instr-atstart=no),
// the instructions of the driver's last run of the first measurement alone:
// give it one size, one list and one field, e.g.
//   valgrind --tool=callgrind --instr-atstart=no build/bench/inlist_bench
//       --sizes 1000 --lists 1000 --instructions URI
//
//   inlist_bench [--sizes 1000,10000,100000] [--lists 10,100,1000] [--reps 5] [--db NAME] [--keep]
//                [--memory] [--instructions] [URI]
//
// The v1 test server serves about 5,000 documents a second: the defaults
// load some 111,000 documents. Against it, a find by $in reads the whole
// collection; --memory is the form whose figures are the client's.
#include "bench_common.h"
#include "mem_server.h"

namespace {

using namespace bench;

const char* const dsn = "inlist_bench";

[[noreturn]] void usage() {
    std::fprintf(stderr, "inlist_bench [--sizes A,B,...] [--lists A,B,...] [--reps R] [--db NAME] [--keep] "
                         "[--memory] [--instructions] [URI]\n");
    std::exit(2);
}

// k is _id's reflection, so that the two fields select the same documents
// in an order unlike the collection's.
int32_t k_of(long i) { return static_cast<int32_t>(1000000000 - i); }

void make_document(bson_t* doc, long i) {
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
    BSON_APPEND_INT32(doc, "k", k_of(i));
}

struct Rows {
    long count = 0;
    long long sum = 0;
};

Rows driver_rows(SQLHDBC dbc, const std::string& sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    check(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    Rows out;
    for (SQLRETURN rc; SQL_SUCCEEDED(rc = SQLFetch(stmt));) {
        ++out.count;
        out.sum += id;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return out;
}

Rows raw_rows(mongoc_collection_t* c, const char* field, const std::vector<int32_t>& values) {
    bson_t filter = BSON_INITIALIZER, condition, list, opts = BSON_INITIALIZER, projection;
    bson_append_document_begin(&filter, field, -1, &condition);
    bson_append_array_begin(&condition, "$in", -1, &list);
    for (size_t i = 0; i < values.size(); ++i) bson_append_int32(&list, std::to_string(i).c_str(), -1, values[i]);
    bson_append_array_end(&condition, &list);
    bson_append_document_end(&filter, &condition);
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    BSON_APPEND_INT32(&projection, "_id", 1);
    bson_append_document_end(&opts, &projection);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, &opts, nullptr);
    Rows out;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc)) {
        bson_iter_t id;
        if (bson_iter_init_find(&id, doc, "_id")) {
            ++out.count;
            out.sum += bson_iter_as_int64(&id);
        }
    }
    close_cursor(cursor, "the raw find");
    bson_destroy(&opts);
    bson_destroy(&filter);
    return out;
}

double median(std::vector<double> v) { return spread(std::move(v)).median; }

} // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes = {1000, 10000, 100000}, lists = {10, 100, 1000};
    int reps = 5;
    bool keep = false, memory = false, instructions = false;
    std::string db = "inlist_bench_" + std::to_string(getpid());
    const char* given_uri = parse_options(argc, argv,
                                          {{"--sizes", [&](const std::string& v) { sizes = positive_list(v); }},
                                           {"--lists", [&](const std::string& v) { lists = positive_list(v); }},
                                           {"--reps", [&](const std::string& v) { reps = at_least_one(v); }},
                                           {"--db", [&](const std::string& v) { db = v; }},
                                           {"--keep", [&](const std::string&) { keep = true; }, false},
                                           {"--memory", [&](const std::string&) { memory = true; }, false},
                                           {"--instructions", [&](const std::string&) { instructions = true; }, false}},
                                          usage);
    if (sizes.empty() || lists.empty() || (memory && given_uri)) usage();
    // The in-memory server forks before libmongoc starts any thread.
    std::unique_ptr<MemServer> server;
    if (memory) {
        std::vector<MemServer::Collection> collections;
        for (long n : sizes) collections.push_back({"c_" + std::to_string(n), n, make_document});
        server = std::make_unique<MemServer>(db, std::move(collections));
    }
    const std::string uri = server ? server->uri() : uri_or_default(given_uri);
    const RawClient raw(uri);
    if (!raw) return 2;
    double seconds = 0;
    for (long n : sizes)
        if (!memory && load_unless_present(raw.client, db, "c_" + std::to_string(n), n, make_document, &seconds))
            std::printf("loaded %ld documents in %.1f s\n", n, seconds);
    OdbcConfig config;
    config.add_dsn(dsn, {"Server = " + server_address(raw.uri), "Database = " + db});
    Odbc odbc(dsn);

    std::printf("inlist_bench: %s, median of %d runs, client CPU\n",
                memory ? "the in-memory server" : (server_name(raw.client) + " at " + uri).c_str(), reps);
    std::printf("%6s %8s %6s %6s %12s %12s %8s\n", "field", "N", "L", "rows", "driver ms", "raw ms", "ratio");
    for (const char* field : {"_id", "k"})
        for (long n : sizes) {
            mongoc_collection_t* c =
                mongoc_client_get_collection(raw.client, db.c_str(), ("c_" + std::to_string(n)).c_str());
            for (long l : lists) {
                if (l > n) continue;
                std::vector<int32_t> values;
                std::string sql = "SELECT _id FROM c_" + std::to_string(n) + " WHERE " + field + " IN (";
                for (long j = 0; j < l; ++j) {
                    const long i = j * (n / l);
                    values.push_back(std::string(field) == "k" ? k_of(i) : static_cast<int32_t>(i));
                    sql += (j ? ", " : "") + std::to_string(values.back());
                }
                sql += ")";
                std::vector<double> driver_ms, raw_ms;
                Rows by_driver, by_raw;
                for (int r = 0; r <= reps; ++r) {
                    const bool counted = instructions && r == reps;
                    if (counted) measured_begin();
                    Timer d;
                    by_driver = driver_rows(odbc.dbc, sql);
                    if (counted) measured_end();
                    const double driver_cpu = d.cpu();
                    Timer w;
                    by_raw = raw_rows(c, field, values);
                    const double raw_cpu = w.cpu();
                    // The first run warms the table's description and the connection.
                    if (r == 0) continue;
                    driver_ms.push_back(driver_cpu * 1e3);
                    raw_ms.push_back(raw_cpu * 1e3);
                }
                if (by_driver.count != by_raw.count || by_driver.sum != by_raw.sum || by_raw.count != l) {
                    std::fprintf(stderr, "%s IN over %ld documents, %ld values: the driver read %ld rows (sum %lld), "
                                 "the raw find %ld (sum %lld)\n", field, n, l, by_driver.count, by_driver.sum,
                                 by_raw.count, by_raw.sum);
                    return 1;
                }
                const double dm = median(driver_ms), rm = median(raw_ms);
                std::printf("%6s %8ld %6ld %6ld %12.3f %12.3f %8.1f\n", field, n, l, by_raw.count, dm, rm,
                            rm > 0 ? dm / rm : 0.0);
                std::fflush(stdout);
                // The count holds the first measurement alone.
                instructions = false;
            }
            mongoc_collection_destroy(c);
        }
    if (!keep && !memory) drop_database(raw.client, db);
    return 0;
}
