// An explicit join through the driver against a raw libmongoc client that
// reads both collections and joins them in a std::unordered_multimap:
//
//   SELECT s._id, w.v FROM s_N s JOIN w_M w ON w.<c> = s.k
//
// on the inner collection's key (_id) and on a column that is no key (j,
// the same numbers), at N outer rows over M inner rows. Half the outer keys
// find an inner row. Both sides must give the same rows in the same order
// (each outer row in its collection's order, its matches in theirs): the
// figures of a run whose rows differ are not printed, the run fails.
//
// The documents come from the in-memory server (mem_server.h), so the
// figures are the client's: CPU of the measured stretch, its peak resident
// size, and the ratio of the driver's CPU to the raw client's, the median
// over --reps rounds.
//
//   join_bench [--outer 100,1000,10000] [--inner 20000] [--big 1000000]
//              [--big-outer 100] [--reps 1]
//
// --big 0 leaves out the run over the large inner collection.
#include "bench_common.h"
#include "mem_server.h"

#include <unordered_map>

namespace {

using namespace bench;

const char* const dsn = "join_bench";

// Outer keys spread over twice the inner collection's keys: about half find
// their row. The same formula for every size keeps the larger collections'
// first documents those of the smaller ones.
long spread_for_keys = 1;

int32_t outer_key(long i) {
    return static_cast<int32_t>((static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull >> 20) %
                                static_cast<uint64_t>(spread_for_keys));
}

void make_outer(bson_t* doc, long i) {
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
    BSON_APPEND_INT32(doc, "k", outer_key(i));
}

void make_inner(bson_t* doc, long j) {
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(j));
    BSON_APPEND_INT32(doc, "j", static_cast<int32_t>(j));
    BSON_APPEND_INT32(doc, "v", static_cast<int32_t>(j * 7919 % 100000));
    BSON_APPEND_UTF8(doc, "s", "some text beside the joined columns");
}

struct Result {
    long rows = 0;
    uint64_t digest = 1469598103934665603ull;
    double cpu = 0;
    long peak_kib = 0;
    void add(int64_t id, int64_t v) {
        digest = (digest ^ static_cast<uint64_t>(id)) * 1099511628211ull;
        digest = (digest ^ static_cast<uint64_t>(v)) * 1099511628211ull;
        ++rows;
    }
};

Result driver_join(SQLHDBC dbc, const std::string& outer, const std::string& inner, const char* column) {
    reset_peak();
    Result r;
    Timer timer;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    const std::string sql = "SELECT s._id, w.v FROM " + outer + " s JOIN " + inner + " w ON w." + column + " = s.k";
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, sql.c_str());
    SQLINTEGER id = 0, v = 0;
    SQLLEN id_ind = 0, v_ind = 0;
    check(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &id_ind), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    check(SQLBindCol(stmt, 2, SQL_C_SLONG, &v, 0, &v_ind), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        r.add(id, v);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    r.cpu = timer.cpu();
    r.peak_kib = peak_kib();
    return r;
}

// Reads the named int32 fields of every document of a collection.
template <class Row>
void read_collection(mongoc_client_t* client, const std::string& db, const std::string& name,
                     std::initializer_list<const char*> fields, Row row) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), name.c_str());
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER, projection;
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    for (const char* f : fields) BSON_APPEND_INT32(&projection, f, 1);
    bson_append_document_end(&opts, &projection);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, &opts, nullptr);
    const bson_t* doc;
    while (mongoc_cursor_next(cursor, &doc)) {
        int32_t values[3] = {0, 0, 0};
        bson_iter_t it;
        if (!bson_iter_init(&it, doc)) continue;
        while (bson_iter_next(&it)) {
            int k = 0;
            for (const char* f : fields) {
                if (std::strcmp(bson_iter_key(&it), f) == 0) values[k] = bson_iter_int32(&it);
                ++k;
            }
        }
        row(values);
    }
    close_cursor(cursor, "raw find");
    mongoc_collection_destroy(c);
    bson_destroy(&opts);
}

Result raw_join(mongoc_client_t* client, const std::string& db, const std::string& outer, const std::string& inner,
                const char* column) {
    reset_peak();
    Result r;
    Timer timer;
    // Inner rows by key, in their order: equal_range of a multimap gives
    // the later-inserted ones first, so each key keeps a vector.
    std::unordered_map<int32_t, std::vector<int32_t>> by_key;
    read_collection(client, db, inner, {column, "v"}, [&](const int32_t* values) {
        by_key[values[0]].push_back(values[1]);
    });
    read_collection(client, db, outer, {"_id", "k"}, [&](const int32_t* values) {
        const auto found = by_key.find(values[1]);
        if (found == by_key.end()) return;
        for (int32_t v : found->second) r.add(values[0], v);
    });
    r.cpu = timer.cpu();
    r.peak_kib = peak_kib();
    return r;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "join_bench [--outer A,B,...] [--inner M] [--big M] [--big-outer N] [--reps R]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<long> outers = {100, 1000, 10000};
    long inner = 20000, big = 1000000, big_outer = 100;
    int reps = 1;
    parse_options(argc, argv,
                  {{"--outer", [&](const std::string& v) { outers = positive_list(v); }},
                   {"--inner", [&](const std::string& v) { inner = std::atol(v.c_str()); }},
                   {"--big", [&](const std::string& v) { big = std::atol(v.c_str()); }},
                   {"--big-outer", [&](const std::string& v) { big_outer = std::atol(v.c_str()); }},
                   {"--reps", [&](const std::string& v) { reps = at_least_one(v); }}},
                  usage);
    if (outers.empty() || inner <= 0 || big < 0 || big_outer <= 0) usage();
    // Every outer collection draws its keys over twice the smaller inner
    // collection: over the large one the same keys find their rows too.
    spread_for_keys = 2 * inner;
    struct Run {
        long outer, inner;
    };
    std::vector<Run> runs;
    for (long n : outers) runs.push_back({n, inner});
    if (big > 0) runs.push_back({big_outer, big});
    std::vector<MemServer::Collection> collections;
    auto add = [&](const std::string& name, long count, MemServer::Make make) {
        for (const auto& c : collections)
            if (c.name == name) return;
        collections.push_back({name, count, make});
    };
    for (const Run& run : runs) {
        add("s_" + std::to_string(run.outer), run.outer, make_outer);
        add("w_" + std::to_string(run.inner), run.inner, make_inner);
    }
    const std::string db = "join_bench";
    MemServer server(db, collections);
    const RawClient raw(server.uri());
    if (!raw) return 2;
    OdbcConfig config;
    config.add_dsn(dsn, {"Server = " + server_address(raw.uri), "Database = " + db});
    Odbc odbc(dsn);

    std::printf("join_bench: SELECT s._id, w.v FROM s_N s JOIN w_M w ON w.<column> = s.k, in-memory server, "
                "raw side: two finds + std::unordered_map, median of %d\n",
                reps);
    std::printf("%8s %9s %6s %8s %10s %10s %8s %11s %11s\n", "N", "M", "column", "rows", "raw cpu s", "cpu s",
                "ratio", "raw peak KiB", "peak KiB");
    for (const Run& run : runs) {
        const std::string outer = "s_" + std::to_string(run.outer), inner_name = "w_" + std::to_string(run.inner);
        {
            // Outside the measured stretch: the connection's first look at
            // both collections' columns.
            SQLHSTMT stmt;
            check(SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt), SQL_HANDLE_DBC, odbc.dbc, "SQLAllocHandle");
            const std::string sql = "SELECT s._id, w.v FROM " + outer + " s JOIN " + inner_name + " w ON w._id = s.k";
            check(SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, sql.c_str());
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        for (const char* column : {"_id", "j"}) {
            std::vector<double> raw_cpu, cpu, ratios;
            Result a, b;
            for (int i = 0; i < reps; ++i) {
                a = raw_join(raw.client, db, outer, inner_name, column);
                b = driver_join(odbc.dbc, outer, inner_name, column);
                if (a.rows != b.rows || a.digest != b.digest) {
                    std::fprintf(stderr, "%s JOIN %s ON %s: the driver gave %ld rows (digest %llx), raw %ld (%llx)\n",
                                 outer.c_str(), inner_name.c_str(), column, b.rows,
                                 static_cast<unsigned long long>(b.digest), a.rows,
                                 static_cast<unsigned long long>(a.digest));
                    return 1;
                }
                raw_cpu.push_back(a.cpu);
                cpu.push_back(b.cpu);
                ratios.push_back(b.cpu / std::max(a.cpu, 1e-6));
            }
            std::printf("%8ld %9ld %6s %8ld %10.3f %10.3f %8.1f %11ld %11ld\n", run.outer, run.inner, column, a.rows,
                        spread(raw_cpu).median, spread(cpu).median, spread(ratios).median, a.peak_kib, b.peak_kib);
            std::fflush(stdout);
        }
    }
    return 0;
}
