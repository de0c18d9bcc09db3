// x IN (SELECT ...) with a subquery that depends on no outer row: the
// client CPU per outer row as the subquery grows. The subquery's rows are
// read once per execution and indexed; each outer row is then one probe,
// so the cost per outer row stays flat however many rows the subquery has
// (a pass over the subquery's rows per outer row grows with them).
//
//   SELECT COUNT(*) FROM o WHERE k IN (SELECT v FROM in_N)
//
// The query runs over the outer collection and over a tenth of it (the
// same first documents): the difference, over the difference in rows, is
// the cost per outer row with the subquery's read and indexing, the same
// in both, taken off. The counts are checked against the ones computed here.
//
//   in_bench [--outer 20000] [--sizes 1,1000,100000] [--db NAME] [--keep] [URI]
//
// The v1 test server serves about 5,000 documents a second: the defaults
// load some 120,000 documents and scan the outer collections once per size.
#include "bench_common.h"

namespace {

using namespace bench;

const char* const dsn = "in_bench";

// Outer keys spread over twice the largest subquery's values, so that about
// half of them match at the largest size.
int32_t outer_key(long i, long spread) {
    return static_cast<int32_t>((static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull >> 20) % static_cast<uint64_t>(spread));
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "in_bench [--outer N] [--sizes A,B,...] [--db NAME] [--keep] [URI]\n");
    std::exit(2);
}

// Runs a query and reads every row's first column; the number of rows, and
// the last value read in *last.
long read_all(SQLHDBC dbc, const std::string& sql, long* last) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, sql.c_str());
    long rows = 0;
    for (SQLRETURN rc; SQL_SUCCEEDED(rc = SQLFetch(stmt));) {
        SQLBIGINT value = 0;
        SQLLEN indicator = 0;
        check(SQLGetData(stmt, 1, SQL_C_SBIGINT, &value, 0, &indicator), SQL_HANDLE_STMT, stmt, "SQLGetData");
        *last = static_cast<long>(value);
        ++rows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    long outer = 20000;
    std::vector<long> sizes = {1, 1000, 100000};
    bool keep = false;
    std::string db = "in_bench_" + std::to_string(getpid());
    const char* given_uri = parse_options(
        argc, argv,
        {{"--outer", [&](const std::string& v) { outer = std::atol(v.c_str()); }},
         {"--sizes", [&](const std::string& v) { sizes = positive_list(v); }},
         {"--db", [&](const std::string& v) { db = v; }},
         {"--keep", [&](const std::string&) { keep = true; }, false}},
        usage);
    if (outer <= 0 || sizes.empty()) usage();
    mongoc_uri_t* uri = open_uri(uri_or_default(given_uri));
    if (!uri) return 2;
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);
    const long spread = 2 * *std::max_element(sizes.begin(), sizes.end());
    double seconds = 0;
    const long tenth = std::max(1L, outer / 10);
    for (const auto& [name, n] : {std::pair<std::string, long>{"o", outer}, {"o_tenth", tenth}})
        if (load_unless_present(client, db, name, n, [&](bson_t* doc, long i) {
                BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
                BSON_APPEND_INT32(doc, "k", outer_key(i, spread));
            }, &seconds))
            std::printf("loaded %ld outer documents into %s in %.1f s\n", n, name.c_str(), seconds);
    for (long n : sizes) {
        // The subquery's values: the even numbers below 2n.
        if (load_unless_present(client, db, "in_" + std::to_string(n), n, [](bson_t* doc, long j) {
                BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(j));
                BSON_APPEND_INT32(doc, "v", static_cast<int32_t>(2 * j));
            }, &seconds))
            std::printf("loaded %ld subquery documents in %.1f s\n", n, seconds);
    }
    OdbcConfig config;
    config.add_dsn(dsn, {"Server = " + server_address(uri), "Database = " + db});
    Odbc odbc(dsn);

    std::printf("in_bench: %s at %s\n%ld outer rows, SELECT COUNT(*) FROM o WHERE k IN (SELECT v FROM in_N)\n",
                server_name(client).c_str(), uri_or_default(given_uri).c_str(), outer);
    std::printf("%10s %10s %12s %12s %14s %8s\n", "N", "matches", "cpu s", "fixed s", "us/outer row", "ratio");
    double previous = 0;
    for (long n : sizes) {
        const std::string inner = "in_" + std::to_string(n);
        auto expected_matches = [&](long rows) {
            long expected = 0;
            for (long i = 0; i < rows; ++i) {
                const int32_t k = outer_key(i, spread);
                if (k % 2 == 0 && k < 2 * n) ++expected;
            }
            return expected;
        };
        double cpu[2] = {0, 0};
        const std::pair<const char*, long> runs[2] = {{"o_tenth", tenth}, {"o", outer}};
        for (int r = 0; r < 2; ++r) {
            long matches = -1;
            Timer probe;
            read_all(odbc.dbc, std::string("SELECT COUNT(*) FROM ") + runs[r].first + " WHERE k IN (SELECT v FROM " +
                                   inner + ")",
                     &matches);
            cpu[r] = probe.cpu();
            if (matches != expected_matches(runs[r].second)) {
                std::fprintf(stderr, "N %ld over %s: %ld matches where %ld were expected\n", n, runs[r].first,
                             matches, expected_matches(runs[r].second));
                return 1;
            }
        }
        const double per_row = std::max(0.0, cpu[1] - cpu[0]) / static_cast<double>(outer - tenth) * 1e6;
        const double fixed = std::max(0.0, cpu[0] - per_row * 1e-6 * static_cast<double>(tenth));
        const long matches = expected_matches(outer);
        if (previous > 0)
            std::printf("%10ld %10ld %12.3f %12.3f %14.2f %8.2f\n", n, matches, cpu[1], fixed, per_row, per_row / previous);
        else std::printf("%10ld %10ld %12.3f %12.3f %14.2f %8s\n", n, matches, cpu[1], fixed, per_row, "-");
        std::fflush(stdout);
        previous = per_row;
    }
    if (!keep) drop_database(client, db);
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    return 0;
}
