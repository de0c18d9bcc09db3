// Client cost of a full scan through the driver against the physical limit:
// a raw libmongoc cursor that reads each document in one bson_iter pass into
// C variables. The documents hold every type the back-end maps (int32,
// int64, double, string, date with milliseconds, bool, and fields of a
// nested document). Modes:
//   raw        libmongoc cursor, one bson_iter pass per document
//   bound100   SQLExecDirect + SQLFetch, every column bound, rowset of 100
//   bound1     the same with a rowset of 1
//   getdata1   rowset of 1, every column read with SQLGetData
//   pyodbc     Python's pyodbc, cursor.execute + fetchall (fetch_pyodbc.py)
// Each measurement runs in a process of its own, which measures only its
// scan (after connecting and a short in-process warm-up) by its own CPU time
// (getrusage user + system: the test server is another process), wall time
// and peak resident size. Per size: one unmeasured warm-up scan, then
// `--reps` rounds over the modes in rotating order; minimum and median are
// printed, with the driver/raw ratios of CPU and wall time. All modes must
// agree on the row count and a checksum of the values read.
//
//   fetch_bench [--sizes 10000,100000] [--modes raw,bound100,...]
//               [--reps 3] [--timeout SECONDS] [--db NAME] [--keep] [URI]
//
// The test server serves about 5,000 of these documents a second, so the
// defaults take some 7 minutes; a million rows take about 3.5 minutes a scan
// (and 2 to load): `--sizes 1000000 --reps 1` runs them in under half an hour.
// URI defaults to TV_BENCH_URI, else mongodb://127.0.0.1:27017. Each size is
// loaded into its own collection (wide_N) of the database (fetch_bench_PID,
// dropped at the end unless --keep; an existing wide_N of the right count
// in --db is reused). A measurement running past --timeout (default 900 s)
// is killed and reported. TV_BENCH_PYTHON names the interpreter that has
// pyodbc (default /usr/bin/python3). `make bench` runs it against a fresh
// test server. To profile one mode, load with --keep --db NAME, then run
// `fetch_bench --child MODE URI NAME wide_N` under perf or callgrind with
// ODBCSYSINI/ODBCINI naming a configuration whose data source "fetch_bench"
// has Server and Database = NAME (-v prints each child's command line).
#include "bench_common.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

namespace {

using namespace bench;

constexpr int text_size = 64;
constexpr int column_count = 11;
constexpr long warmup_rows = 1000;
const char* const dsn = "fetch_bench";
const char* const column_list = "_id, a, big, d, e, s, t, dt, flag, n_x, n_y";
const char* const all_modes[] = {"raw", "bound100", "bound1", "getdata1", "pyodbc"};

std::string collection_for(long n) { return "wide_" + std::to_string(n); }

// Strings vary in length, but the first hundred documents (the driver's
// sample) already hold the longest, so no width decided by the sample cuts
// a later value.
void make_document(bson_t* doc, long i) {
    const int32_t v = static_cast<int32_t>(i);
    char name[text_size];
    std::snprintf(name, sizeof name, "name-%07ld%.*s", i, static_cast<int>(i % 23), "xxxxxxxxxxxxxxxxxxxxxxx");
    BSON_APPEND_INT32(doc, "_id", v);
    BSON_APPEND_INT32(doc, "a", v % 1000);
    BSON_APPEND_INT64(doc, "big", static_cast<int64_t>(i) * 1000003 * 1000);
    BSON_APPEND_DOUBLE(doc, "d", i * 0.5);
    BSON_APPEND_DOUBLE(doc, "e", i / 3.0);
    BSON_APPEND_UTF8(doc, "s", name);
    BSON_APPEND_UTF8(doc, "t", "constant text value");
    BSON_APPEND_DATE_TIME(doc, "dt", 1577836800000LL + static_cast<int64_t>(i) * 1001); // 2020-01-01, with ms
    BSON_APPEND_BOOL(doc, "flag", i % 3 == 0);
    bson_t nested;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "n", &nested);
    BSON_APPEND_INT32(&nested, "x", v % 97);
    const char y[] = {'y', static_cast<char>('0' + i % 10), 0};
    BSON_APPEND_UTF8(&nested, "y", y);
    bson_append_document_end(doc, &nested);
}

// One row as the application holds it; strings by pointer and length.
struct Row {
    int64_t id, a, big;
    double d, e;
    const char *s, *t, *n_y;
    long s_len, t_len, n_y_len;
    SQL_TIMESTAMP_STRUCT dt;
    int flag;
    int64_t n_x;
};

// The same sum in every mode (and in fetch_pyodbc.py) shows that each read
// the same values.
long long row_sum(const Row& r) {
    auto text = [](const char* p, long n) { return n + (n > 0 ? static_cast<unsigned char>(p[0]) : 0); };
    return r.id + r.a + r.big % 1000003 + static_cast<long long>(r.d) + static_cast<long long>(r.e) +
           text(r.s, r.s_len) + text(r.t, r.t_len) + text(r.n_y, r.n_y_len) + r.dt.day + r.dt.hour + r.dt.minute +
           r.dt.second + r.dt.fraction / 1000000 + r.flag + r.n_x;
}

struct Measure {
    long rows = 0;
    double cpu = 0, wall = 0;
    long peak = 0;
    long long checksum = 0;
};

// ---------------------------------------------------------------------------
// The raw side

void copy_text(const bson_iter_t* it, char* buffer, long* length) {
    uint32_t n = 0;
    const char* s = BSON_ITER_HOLDS_UTF8(it) ? bson_iter_utf8(it, &n) : "";
    const uint32_t kept = std::min<uint32_t>(n, text_size - 1);
    std::memcpy(buffer, s, kept);
    buffer[kept] = 0;
    *length = n;
}

void to_timestamp(int64_t ms, SQL_TIMESTAMP_STRUCT* out) {
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    out->year = static_cast<SQLSMALLINT>(parts.tm_year + 1900);
    out->month = static_cast<SQLUSMALLINT>(parts.tm_mon + 1);
    out->day = static_cast<SQLUSMALLINT>(parts.tm_mday);
    out->hour = static_cast<SQLUSMALLINT>(parts.tm_hour);
    out->minute = static_cast<SQLUSMALLINT>(parts.tm_min);
    out->second = static_cast<SQLUSMALLINT>(parts.tm_sec);
    out->fraction = static_cast<SQLUINTEGER>(ms - seconds * 1000) * 1000000;
}

Measure raw_scan(mongoc_client_t* client, const std::string& db, const std::string& collection, long limit) {
    Measure m;
    reset_peak();
    Timer timer;
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    if (limit > 0) BSON_APPEND_INT64(&opts, "limit", limit);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, &opts, nullptr);
    const bson_t* doc;
    char s[text_size], t[text_size], n_y[text_size];
    Row r{};
    r.s = s, r.t = t, r.n_y = n_y;
    while (mongoc_cursor_next(cursor, &doc)) {
        bson_iter_t it, child;
        if (!bson_iter_init(&it, doc)) continue;
        while (bson_iter_next(&it)) {
            const char* key = bson_iter_key(&it);
            switch (key[0]) {
            case '_': r.id = bson_iter_as_int64(&it); break;
            case 'a': r.a = bson_iter_as_int64(&it); break;
            case 'b': r.big = bson_iter_as_int64(&it); break;
            case 'd':
                if (key[1] == 't') {
                    if (BSON_ITER_HOLDS_DATE_TIME(&it)) to_timestamp(bson_iter_date_time(&it), &r.dt);
                } else {
                    r.d = BSON_ITER_HOLDS_DOUBLE(&it) ? bson_iter_double(&it) : bson_iter_as_int64(&it);
                }
                break;
            case 'e': r.e = BSON_ITER_HOLDS_DOUBLE(&it) ? bson_iter_double(&it) : bson_iter_as_int64(&it); break;
            case 's': copy_text(&it, s, &r.s_len); break;
            case 't': copy_text(&it, t, &r.t_len); break;
            case 'f': r.flag = bson_iter_as_bool(&it); break;
            case 'n':
                if (BSON_ITER_HOLDS_DOCUMENT(&it) && bson_iter_recurse(&it, &child))
                    while (bson_iter_next(&child)) {
                        const char* inner = bson_iter_key(&child);
                        if (inner[0] == 'x') r.n_x = bson_iter_as_int64(&child);
                        else if (inner[0] == 'y') copy_text(&child, n_y, &r.n_y_len);
                    }
                break;
            default: break;
            }
        }
        m.checksum += row_sum(r);
        ++m.rows;
    }
    close_cursor(cursor, "raw scan");
    mongoc_collection_destroy(c);
    bson_destroy(&opts);
    m.cpu = timer.cpu();
    m.wall = timer.wall();
    m.peak = peak_kib();
    return m;
}

// ---------------------------------------------------------------------------
// The driver side

// Column-wise bound buffers for a rowset.
struct Bound {
    explicit Bound(SQLULEN rows)
        : rows(rows), id(rows), a(rows), n_x(rows), big(rows), d(rows), e(rows), dt(rows), flag(rows),
          s(rows * text_size), t(rows * text_size), n_y(rows * text_size), ind(column_count * rows) {}

    void bind(SQLHSTMT stmt) {
        SQLUSMALLINT col = 0;
        auto one = [&](SQLSMALLINT type, void* buffer, SQLLEN size) {
            check(SQLBindCol(stmt, col + 1, type, buffer, size, &ind[col * rows]), SQL_HANDLE_STMT, stmt,
                  "SQLBindCol");
            ++col;
        };
        one(SQL_C_SLONG, id.data(), sizeof(SQLINTEGER));
        one(SQL_C_SLONG, a.data(), sizeof(SQLINTEGER));
        one(SQL_C_SBIGINT, big.data(), sizeof(SQLBIGINT));
        one(SQL_C_DOUBLE, d.data(), sizeof(double));
        one(SQL_C_DOUBLE, e.data(), sizeof(double));
        one(SQL_C_CHAR, s.data(), text_size);
        one(SQL_C_CHAR, t.data(), text_size);
        one(SQL_C_TYPE_TIMESTAMP, dt.data(), sizeof(SQL_TIMESTAMP_STRUCT));
        one(SQL_C_STINYINT, flag.data(), sizeof(SQLSCHAR));
        one(SQL_C_SLONG, n_x.data(), sizeof(SQLINTEGER));
        one(SQL_C_CHAR, n_y.data(), text_size);
    }

    Row row(SQLULEN i) const {
        auto length = [&](int col) { return static_cast<long>(ind[col * rows + i]); };
        return Row{id[i],
                   a[i],
                   big[i],
                   d[i],
                   e[i],
                   &s[i * text_size],
                   &t[i * text_size],
                   &n_y[i * text_size],
                   length(5),
                   length(6),
                   length(10),
                   dt[i],
                   flag[i],
                   n_x[i]};
    }

    SQLULEN rows;
    std::vector<SQLINTEGER> id, a, n_x;
    std::vector<SQLBIGINT> big;
    std::vector<double> d, e;
    std::vector<SQL_TIMESTAMP_STRUCT> dt;
    std::vector<SQLSCHAR> flag;
    std::vector<char> s, t, n_y;
    std::vector<SQLLEN> ind;
};

// One row read column by column with SQLGetData into the application's
// variables.
long long get_data_row(SQLHSTMT stmt) {
    SQLINTEGER id = 0, a = 0, n_x = 0;
    SQLBIGINT big = 0;
    double d = 0, e = 0;
    SQL_TIMESTAMP_STRUCT dt{};
    SQLSCHAR flag = 0;
    char s[text_size], t[text_size], n_y[text_size];
    SQLLEN ind[column_count] = {};
    SQLUSMALLINT col = 0;
    auto get = [&](SQLSMALLINT type, void* buffer, SQLLEN size) {
        check(SQLGetData(stmt, col + 1, type, buffer, size, &ind[col]), SQL_HANDLE_STMT, stmt, "SQLGetData");
        ++col;
    };
    get(SQL_C_SLONG, &id, sizeof id);
    get(SQL_C_SLONG, &a, sizeof a);
    get(SQL_C_SBIGINT, &big, sizeof big);
    get(SQL_C_DOUBLE, &d, sizeof d);
    get(SQL_C_DOUBLE, &e, sizeof e);
    get(SQL_C_CHAR, s, sizeof s);
    get(SQL_C_CHAR, t, sizeof t);
    get(SQL_C_TYPE_TIMESTAMP, &dt, sizeof dt);
    get(SQL_C_STINYINT, &flag, sizeof flag);
    get(SQL_C_SLONG, &n_x, sizeof n_x);
    get(SQL_C_CHAR, n_y, sizeof n_y);
    return row_sum(Row{id, a, big, d, e, s, t, n_y, static_cast<long>(ind[5]), static_cast<long>(ind[6]),
                       static_cast<long>(ind[10]), dt, flag, n_x});
}

// A scan through the driver; stops after `limit` rows when limit > 0.
Measure driver_scan(SQLHDBC dbc, const std::string& collection, const std::string& mode, long limit) {
    const bool get_data = mode == "getdata1";
    const SQLULEN rowset = mode == "bound100" ? 100 : 1;
    Measure m;
    reset_peak();
    Timer timer;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_HANDLE_STMT,
          stmt, "SQLSetStmtAttr");
    SQLULEN fetched = 0;
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    const std::string sql = std::string("SELECT ") + column_list + " FROM " + collection;
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    Bound bound(rowset);
    if (!get_data) bound.bind(stmt);
    SQLRETURN rc;
    while ((limit <= 0 || m.rows < limit) && (rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        if (get_data) m.checksum += get_data_row(stmt);
        else
            for (SQLULEN i = 0; i < fetched; ++i) m.checksum += row_sum(bound.row(i));
        m.rows += static_cast<long>(fetched);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    m.cpu = timer.cpu();
    m.wall = timer.wall();
    m.peak = peak_kib();
    return m;
}

// ---------------------------------------------------------------------------
// A measurement's own process

int child_main(const std::string& mode, const std::string& uri_text, const std::string& db,
               const std::string& collection) {
    Measure m;
    if (mode == "raw") {
        mongoc_init();
        mongoc_log_set_handler(nullptr, nullptr);
        mongoc_client_t* client = mongoc_client_new(uri_text.c_str());
        if (!client) {
            std::fprintf(stderr, "bad URI %s\n", uri_text.c_str());
            return 2;
        }
        raw_scan(client, db, collection, warmup_rows);
        m = raw_scan(client, db, collection, 0);
        mongoc_client_destroy(client);
        mongoc_cleanup();
    } else {
        Odbc odbc(dsn);
        driver_scan(odbc.dbc, collection, mode, warmup_rows);
        m = driver_scan(odbc.dbc, collection, mode, 0);
    }
    std::printf("RESULT %ld %.6f %.6f %ld %lld\n", m.rows, m.cpu, m.wall, m.peak, m.checksum);
    return 0;
}

bool run_child(const std::string& what, const std::vector<std::string>& argv, unsigned timeout, Measure* out) {
    std::string result;
    if (!run_measurement(what, argv, timeout, &result)) return false;
    std::istringstream in(result);
    return static_cast<bool>(in >> out->rows >> out->cpu >> out->wall >> out->peak >> out->checksum);
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: fetch_bench [--sizes N,...] [--modes raw,bound100,bound1,getdata1,pyodbc] [--reps R]\n"
                 "                   [--timeout SECONDS] [--db NAME] [--keep] [-v] [URI]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4], argv[5]);

    std::vector<long> sizes = {10000, 100000};
    std::vector<std::string> modes(std::begin(all_modes), std::end(all_modes));
    int reps = 3;
    unsigned timeout = 900;
    bool keep = false, verbose = false;
    std::string db = "fetch_bench_" + std::to_string(getpid());
    const char* given_uri = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--sizes") {
            sizes.clear();
            for (const std::string& s : split(value()))
                if (std::atol(s.c_str()) > 0) sizes.push_back(std::atol(s.c_str()));
        } else if (a == "--modes") {
            modes = split(value());
        } else if (a == "--reps") {
            reps = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--timeout") {
            timeout = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
        } else if (a == "--db") {
            db = value();
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "-v") {
            verbose = true;
        } else if (a[0] == '-' || given_uri) {
            usage();
        } else {
            given_uri = argv[i];
        }
    }
    for (const std::string& mode : modes)
        if (std::find(std::begin(all_modes), std::end(all_modes), mode) == std::end(all_modes)) usage();
    if (modes.empty() || modes[0] != "raw") {
        // Every ratio is against the raw side, so it always runs, first.
        modes.erase(std::remove(modes.begin(), modes.end(), "raw"), modes.end());
        modes.insert(modes.begin(), "raw");
    }
    const std::string uri_text = uri_or_default(given_uri);
    const char* python = std::getenv("TV_BENCH_PYTHON") ? std::getenv("TV_BENCH_PYTHON") : "/usr/bin/python3";

    mongoc_uri_t* uri = open_uri(uri_text);
    if (!uri) return 2;
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);

    OdbcConfig config;
    config.add_dsn(dsn, {"Server = " + server_address(uri), "Database = " + db});
    const std::string self = self_path();
    if (self.empty()) return 2;

    std::printf("fetch_bench: %d columns (int32 x2, int64, double x2, string x2, date, bool; nested int32 and "
                "string), SELECT %s\n",
                column_count, column_list);
    std::printf("client CPU = user + system time of the measuring process; per-row figures from the median\n");
    struct Line {
        std::vector<double> cpu, wall;
        long peak = 0;
        bool failed = false;
    };
    std::map<long, std::map<std::string, Line>> all;
    for (const long n : sizes) {
        const std::string collection = collection_for(n);
        double load_seconds = 0;
        if (load_unless_present(client, db, collection, n, make_document, &load_seconds))
            std::printf("\nloaded %ld documents into %s.%s in %.1f s\n", n, db.c_str(), collection.c_str(),
                        load_seconds);
        auto child_args = [&](const std::string& mode) -> std::vector<std::string> {
            if (mode == "pyodbc") return {python, TV_BENCH_PYODBC_SCRIPT, dsn, collection, column_list};
            return {self, "--child", mode, uri_text, db, collection};
        };
        auto measure = [&](const std::string& mode, Measure* m) {
            const std::vector<std::string> args = child_args(mode);
            if (verbose) {
                std::string line;
                for (const std::string& a : args) line += " '" + a + "'";
                std::printf("  running ODBCSYSINI=%s ODBCINI=%s/odbc.ini%s\n", config.dir.c_str(), config.dir.c_str(),
                            line.c_str());
                std::fflush(stdout);
            }
            return run_child(mode + " at " + std::to_string(n) + " rows", args, timeout, m);
        };
        Measure reference;
        std::fflush(stdout);
        if (!measure("raw", &reference)) return 1; // warm-up: the server's caches, the page cache
        std::map<std::string, Line>& lines = all[n];
        for (int r = 0; r < reps; ++r)
            for (size_t k = 0; k < modes.size(); ++k) {
                const std::string& mode = modes[(k + r) % modes.size()];
                Line& line = lines[mode];
                if (line.failed) continue;
                Measure m;
                if (!measure(mode, &m)) {
                    line.failed = true;
                    continue;
                }
                if (m.rows != reference.rows || m.checksum != reference.checksum)
                    std::printf("  %s read %ld rows, checksum %lld; raw read %ld rows, checksum %lld\n", mode.c_str(),
                                m.rows, m.checksum, reference.rows, reference.checksum);
                line.cpu.push_back(m.cpu);
                line.wall.push_back(m.wall);
                line.peak = std::max(line.peak, m.peak);
            }

        std::printf("\n%ld rows, %d rounds  CPU s (min/median)  us/row  wall s (min/median)  peak RSS KiB  "
                    "CPU x raw (min/median)  wall x raw (median)\n",
                    n, reps);
        const Spread raw_cpu = spread(lines["raw"].cpu), raw_wall = spread(lines["raw"].wall);
        for (const std::string& mode : modes) {
            const Line& line = lines[mode];
            if (line.failed || line.cpu.empty()) {
                std::printf("  %-9s failed\n", mode.c_str());
                continue;
            }
            const Spread cpu = spread(line.cpu), wall = spread(line.wall);
            std::printf("  %-9s %8.3f / %8.3f %7.2f %8.3f / %8.3f %10ld %8.2f / %5.2f %8.2f\n", mode.c_str(), cpu.min,
                        cpu.median, cpu.median * 1e6 / n, wall.min, wall.median, line.peak, cpu.min / raw_cpu.min,
                        cpu.median / raw_cpu.median, wall.median / raw_wall.median);
        }
        std::fflush(stdout);
    }

    if (all.size() > 1) {
        std::printf("\nsize sweep: client CPU per row in us (median) and peak RSS in KiB, one process each\n  %-9s",
                    "mode");
        for (const auto& [n, lines] : all) std::printf(" %20ld", n);
        std::printf("\n");
        for (const std::string& mode : modes) {
            std::printf("  %-9s", mode.c_str());
            for (auto& [n, lines] : all) {
                const Line& line = lines[mode];
                if (line.failed || line.cpu.empty()) std::printf(" %20s", "failed");
                else std::printf(" %8.2f us %8ld KiB", spread(line.cpu).median * 1e6 / n, line.peak);
            }
            std::printf("\n");
        }
    }

    if (!keep) drop_database(client, db);
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    mongoc_cleanup();
    return 0;
}
