// ORDER BY through the driver against the same scan sorted by the
// application: SELECT _id, k, s FROM t ORDER BY k, s (an integer key with
// NULLs and many repeats, then a text key) read with a bound rowset,
// against SELECT _id, k, s FROM t read the same way followed by
// std::stable_sort of the rows on (k, s) in memory. Both must deliver the
// _id values in the same order (ties keep the scan's order on both sides).
//
// Each measurement runs in a process of its own (the sort's work_mem_size is
// kept process-wide) and reports its client CPU (user + system; the test
// server is another process), wall time, peak resident size and the bytes
// it wrote (/proc/self/io wchar). The sort's spill is the ORDER BY's bytes
// written less the plain scan's (the requests to the server).
//
//   order_bench [--rows 1000000] [--budgets 1,30] [--reps 1] [--timeout S]
//               [--db NAME] [--keep] [URI]
//
// The test server serves about 5,000 documents a second: a million rows
// take about 3.5 minutes a scan, so the defaults run for some 15 minutes.
// URI defaults to TV_BENCH_URI, else mongodb://127.0.0.1:27017. The rows are
// loaded into order_N of the database (order_bench_PID, dropped at the end
// unless --keep; an existing order_N of the right count in --db is reused).
#include "bench_common.h"

#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>

namespace {

using namespace bench;

constexpr int text_size = 32;
constexpr SQLULEN rowset = 100;
const char* const dsn = "order_bench";

std::string collection_for(long n) { return "order_" + std::to_string(n); }

void make_document(bson_t* doc, long i) {
    // The same documents on every load, whatever the seed of the process.
    std::mt19937_64 random(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull + 1);
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
    if (random() % 100 != 0) BSON_APPEND_INT32(doc, "k", static_cast<int32_t>(random() % 1000) - 500);
    char s[text_size];
    std::snprintf(s, sizeof s, "name-%06u", static_cast<unsigned>(random() % 200000));
    BSON_APPEND_UTF8(doc, "s", s);
}

long long bytes_written() {
    std::ifstream in("/proc/self/io");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("wchar:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(int64_t id) { h = (h ^ static_cast<uint64_t>(id)) * 1099511628211ull; }
};

struct Row {
    std::optional<int32_t> k;
    std::string s;
    int32_t id;
};

// The driver's order: NULL first, then numbers; texts byte by byte as if
// blank-padded (the loaded texts have no trailing blanks, so a plain byte
// comparison is the same).
bool row_less(const Row& a, const Row& b) {
    if (a.k != b.k) return !a.k || (b.k && *a.k < *b.k);
    return a.s < b.s;
}

struct Measure {
    long rows = 0;
    double cpu = 0, wall = 0;
    long peak = 0;
    long long written = 0;
    uint64_t digest = 0;
};

Measure run(const std::string& connection, const std::string& collection, bool order_by, long limit) {
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    check(SQLDriverConnect(dbc, nullptr, sql_text(connection), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "SQLDriverConnect");

    Measure m;
    reset_peak();
    const long long written0 = bytes_written();
    Timer timer;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    SQLULEN fetched = 0;
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_HANDLE_STMT,
          stmt, "SQLSetStmtAttr");
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    std::string sql = "SELECT _id, k, s FROM " + collection;
    if (order_by) sql += " ORDER BY k, s";
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    std::vector<SQLINTEGER> id(rowset), k(rowset);
    std::vector<char> s(rowset * text_size);
    std::vector<SQLLEN> id_ind(rowset), k_ind(rowset), s_ind(rowset);
    check(SQLBindCol(stmt, 1, SQL_C_SLONG, id.data(), 4, id_ind.data()), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    check(SQLBindCol(stmt, 2, SQL_C_SLONG, k.data(), 4, k_ind.data()), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    check(SQLBindCol(stmt, 3, SQL_C_CHAR, s.data(), text_size, s_ind.data()), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    std::vector<Row> rows;
    Digest digest;
    SQLRETURN rc;
    while ((limit <= 0 || m.rows < limit) && (rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        for (SQLULEN i = 0; i < fetched; ++i) {
            if (order_by) {
                digest.add(id[i]);
            } else {
                Row r;
                if (k_ind[i] != SQL_NULL_DATA) r.k = k[i];
                r.s.assign(&s[i * text_size], s_ind[i] == SQL_NULL_DATA ? 0 : static_cast<size_t>(s_ind[i]));
                r.id = id[i];
                rows.push_back(std::move(r));
            }
        }
        m.rows += static_cast<long>(fetched);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (!order_by) {
        std::stable_sort(rows.begin(), rows.end(), row_less);
        for (const Row& r : rows) digest.add(r.id);
    }
    m.cpu = timer.cpu();
    m.wall = timer.wall();
    m.peak = peak_kib();
    m.written = bytes_written() - written0;
    m.digest = digest.h;
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return m;
}

int child_main(const std::string& mode, const std::string& connection, const std::string& collection) {
    const bool order_by = mode == "order";
    run(connection, collection, order_by, 1000); // warm-up: the connection, the schema
    const Measure m = run(connection, collection, order_by, 0);
    std::printf("RESULT %ld %.6f %.6f %ld %lld %llu\n", m.rows, m.cpu, m.wall, m.peak, m.written,
                static_cast<unsigned long long>(m.digest));
    return 0;
}

bool measure(const std::vector<std::string>& args, const std::string& what, unsigned timeout, Measure* out) {
    std::string result;
    if (!run_measurement(what, args, timeout, &result)) return false;
    std::istringstream in(result);
    unsigned long long digest = 0;
    in >> out->rows >> out->cpu >> out->wall >> out->peak >> out->written >> digest;
    out->digest = digest;
    return static_cast<bool>(in);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: order_bench [--rows N] [--budgets MB,...] [--reps R] [--timeout S] [--db NAME] "
                         "[--keep] [URI]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4]);

    long n = 1000000;
    std::vector<int> budgets = {1, 30};
    int reps = 1;
    unsigned timeout = 1800;
    bool keep = false;
    std::string db = "order_bench_" + std::to_string(getpid());
    const char* given_uri = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--rows") {
            n = std::atol(value().c_str());
        } else if (a == "--budgets") {
            budgets.clear();
            std::stringstream in(value());
            for (std::string item; std::getline(in, item, ',');)
                if (std::atoi(item.c_str()) > 0) budgets.push_back(std::atoi(item.c_str()));
        } else if (a == "--reps") {
            reps = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--timeout") {
            timeout = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
        } else if (a == "--db") {
            db = value();
        } else if (a == "--keep") {
            keep = true;
        } else if (a[0] == '-' || given_uri) {
            usage();
        } else {
            given_uri = argv[i];
        }
    }
    if (n <= 0 || budgets.empty()) usage();
    const std::string uri_text = uri_or_default(given_uri);

    mongoc_uri_t* uri = open_uri(uri_text);
    if (!uri) return 2;
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);
    OdbcConfig config;
    config.add_dsn(dsn, {"Server = " + server_address(uri), "Database = " + db});
    const std::string self = self_path();
    if (self.empty()) return 2;

    const std::string collection = collection_for(n);
    double load_seconds = 0;
    if (load_unless_present(client, db, collection, n, make_document, &load_seconds))
        std::printf("loaded %ld documents into %s.%s in %.1f s\n", n, db.c_str(), collection.c_str(), load_seconds);
    std::printf("order_bench: %ld rows, SELECT _id, k, s ... ORDER BY k, s against the scan + std::stable_sort\n", n);
    std::fflush(stdout);

    auto args = [&](const std::string& mode, int budget) -> std::vector<std::string> {
        std::string connection = std::string("DSN=") + dsn;
        if (budget > 0) connection += ";work_mem_size=" + std::to_string(budget);
        return {self, "--child", mode, connection, collection};
    };
    std::vector<double> base_cpu, base_wall;
    Measure base;
    for (int r = 0; r < reps; ++r) {
        Measure m;
        if (!measure(args("scan", 0), "scan + std::stable_sort", timeout, &m)) return 1;
        base_cpu.push_back(m.cpu);
        base_wall.push_back(m.wall);
        base.peak = std::max(base.peak, m.peak);
        base.written = m.written;
        base.digest = m.digest;
        base.rows = m.rows;
    }
    const Spread bc = spread(base_cpu), bw = spread(base_wall);
    std::printf("  %-26s rows %8ld  CPU %8.3f s  wall %8.3f s  peak %8ld KiB  written %11lld bytes\n",
                "scan + std::stable_sort", base.rows, bc.median, bw.median, base.peak, base.written);
    std::fflush(stdout);
    for (int budget : budgets) {
        std::vector<double> cpu, wall;
        Measure last;
        bool failed = false;
        for (int r = 0; r < reps && !failed; ++r) {
            Measure m;
            if (!measure(args("order", budget), "ORDER BY at " + std::to_string(budget) + " MB", timeout, &m)) {
                failed = true;
                break;
            }
            if (m.rows != base.rows || m.digest != base.digest)
                std::printf("  ORDER BY at %d MB delivered %ld rows in another order than the scan's sort\n", budget,
                            m.rows);
            cpu.push_back(m.cpu);
            wall.push_back(m.wall);
            last.peak = std::max(last.peak, m.peak);
            last.written = m.written;
            last.rows = m.rows;
        }
        if (failed) {
            std::printf("  ORDER BY, work_mem_size %4d failed\n", budget);
            continue;
        }
        const Spread c = spread(cpu), w = spread(wall);
        std::printf("  ORDER BY, work_mem_size %4d rows %8ld  CPU %8.3f s  wall %8.3f s  peak %8ld KiB  spill %11lld "
                    "bytes  x scan+sort: CPU %.2f wall %.2f\n",
                    budget, last.rows, c.median, w.median, last.peak, std::max(0LL, last.written - base.written),
                    c.median / bc.median, w.median / bw.median);
        std::fflush(stdout);
    }
    if (!keep) drop_database(client, db);
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    mongoc_cleanup();
    return 0;
}
