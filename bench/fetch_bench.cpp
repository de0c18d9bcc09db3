// Client cost of a full scan through the driver against the physical limit:
// a raw libmongoc cursor that reads each document in one bson_iter pass and
// delivers its values into the same bound buffers, in the same C types, as
// the driver (texts copied, dates split by arithmetic; no work the driver
// skips, none it must do left out). The documents hold every type the
// back-end maps (int32, int64, double, string, date with milliseconds,
// bool, and fields of a nested document). Modes:
//   raw        libmongoc cursor, one bson_iter pass per document
//   bound100   SQLExecDirect + SQLFetch, every column bound, rowset of 100
//   bound1     the same with a rowset of 1
//   static100  bound100 through a static cursor, which keeps every row read
//   getdata1   rowset of 1, every column read with SQLGetData
//   pyodbc     Python's pyodbc, cursor.execute + fetchall (fetch_pyodbc.py)
// Each measurement runs in a process of its own, which measures only its
// scan (after connecting and a short in-process warm-up) by its own CPU time
// (getrusage user + system: the server is another process), wall time and
// peak resident size. Per size: one unmeasured warm-up scan, then `--reps`
// rounds over the modes in rotating order; minimum and median are printed,
// with the medians of each round's driver/raw ratios. All modes must agree
// on the row count and a checksum of the values read, else the exit status
// is 1.
//
//   fetch_bench [--sizes 10000,100000] [--modes raw,bound100,...]
//               [--reps 3] [--timeout SECONDS] [--db NAME] [--keep]
//               [--memory] [--instructions] [--wide] [URI]
//
// --wide reads documents of 100 fields instead (int32s and short strings),
// SELECT a, b of them (two int32s, in the middle and at the end), against a
// raw pass that reads the same two fields and stops at the last: what the
// fields no column reads cost a row. The first hundred documents (the
// driver's sample) hold _id, a and b alone, so the other fields are no
// table's columns, which no projection leaves out: both sides get the same
// bytes. It runs the raw and bound modes only.
// --memory serves the documents from an in-memory server this program
// starts (mem_server.h), so the figures are the client's alone; without it
// they come from the server at URI. --instructions runs each measurement
// under callgrind, counting the measured stretch only, and adds the
// instructions per row and their ratio to raw's (pyodbc is left out).
//
// The v1 test server serves about 5,000 of these documents a second, so the
// defaults take some 7 minutes; a million rows take about 3.5 minutes a scan
// (and 2 to load): `--sizes 1000000 --reps 1` runs them in under half an hour.
// The v2 test server serves some 100,000 a second.
// URI defaults to TV_BENCH_URI, else mongodb://127.0.0.1:27017. Each size is
// loaded into its own collection (wide_N) of the database (fetch_bench_PID,
// dropped at the end unless --keep; an existing wide_N of the right count
// in --db is reused). A measurement running past --timeout (default 900 s)
// is killed and reported. TV_BENCH_PYTHON names the interpreter that has
// pyodbc (default /usr/bin/python3). `make bench` runs it against a fresh
// test server of each kind and against the in-memory one. To profile one mode, load
// with --keep --db NAME, then run `fetch_bench --child MODE URI NAME wide_N`
// under perf or callgrind with ODBCSYSINI/ODBCINI naming a configuration
// whose data source "fetch_bench" has Server and Database = NAME (-v
// prints each child's command line).
#include "bench_common.h"
#include "mem_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>

namespace {

using namespace bench;

constexpr int text_size = 64;
constexpr int column_count = 11;
constexpr long warmup_rows = 1000;
// The raw side delivers into a rowset of the bound100 mode's size.
constexpr SQLULEN rowset = 100;
const char* const dsn = "fetch_bench";
const char* const column_list = "_id, a, big, d, e, s, t, dt, flag, n_x, n_y";
const char* const all_modes[] = {"raw", "bound100", "bound1", "getdata1", "pyodbc", "static100"};
// --wide's documents, the columns it reads and the collections that hold them.
constexpr int wide_fields = 100;
const char* const wide_list = "a, b";
const char* const wide_prefix = "fields100_";
constexpr long sample_size = 100; // the driver's default

std::string collection_for(long n, bool wide) { return (wide ? wide_prefix : "wide_") + std::to_string(n); }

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
    // Dates from 1950 to 2050 with milliseconds: before 1970 too, across leap days.
    constexpr int64_t day_ms = 86400000, from_1950 = -631152000000LL;
    BSON_APPEND_DATE_TIME(doc, "dt", from_1950 + static_cast<int64_t>(i) * 7 % 36524 * day_ms +
                                         static_cast<int64_t>(i) * 1001 % day_ms);
    BSON_APPEND_BOOL(doc, "flag", i % 3 == 0);
    bson_t nested;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "n", &nested);
    BSON_APPEND_INT32(&nested, "x", v % 97);
    const char y[] = {'y', static_cast<char>('0' + i % 10), 0};
    BSON_APPEND_UTF8(&nested, "y", y);
    bson_append_document_end(doc, &nested);
}

// _id, then f1 to f98 with `a` in f50's place, then `b`; past the sample,
// every fourth of f1 to f98 a string, the others int32s.
void make_wide_document(bson_t* doc, long i) {
    const int32_t v = static_cast<int32_t>(i);
    BSON_APPEND_INT32(doc, "_id", v);
    for (int f = 1; f < wide_fields - 1; ++f) {
        char key[16];
        std::snprintf(key, sizeof key, "f%d", f);
        if (f == wide_fields / 2) BSON_APPEND_INT32(doc, "a", v % 1000);
        else if (i < sample_size) continue;
        else if (f % 4 == 0) BSON_APPEND_UTF8(doc, key, "some text");
        else BSON_APPEND_INT32(doc, key, v + f);
    }
    BSON_APPEND_INT32(doc, "b", v % 7);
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
           text(r.s, r.s_len) + text(r.t, r.t_len) + text(r.n_y, r.n_y_len) + r.dt.year + r.dt.month + r.dt.day +
           r.dt.hour + r.dt.minute + r.dt.second + r.dt.fraction / 1000000 + r.flag + r.n_x;
}

struct Measure {
    long rows = 0;
    double cpu = 0, wall = 0;
    long peak = 0;
    long long checksum = 0;
};

// Column-wise bound buffers for a rowset.
struct Bound {
    explicit Bound(SQLULEN rows)
        : rows(rows), id(rows), a(rows), n_x(rows), b(rows), big(rows), d(rows), e(rows), dt(rows), flag(rows),
          s(rows * text_size), t(rows * text_size), n_y(rows * text_size), ind(column_count * rows) {}

    void bind(SQLHSTMT stmt, bool wide) {
        SQLUSMALLINT col = 0;
        auto one = [&](SQLSMALLINT type, void* buffer, SQLLEN size) {
            check(SQLBindCol(stmt, col + 1, type, buffer, size, &ind[col * rows]), SQL_HANDLE_STMT, stmt,
                  "SQLBindCol");
            ++col;
        };
        if (wide) {
            one(SQL_C_SLONG, a.data(), sizeof(SQLINTEGER));
            one(SQL_C_SLONG, b.data(), sizeof(SQLINTEGER));
            return;
        }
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

    // --wide's row: a and b, and whether each was there.
    long long wide_sum(SQLULEN i) const {
        return (ind[i] == SQL_NULL_DATA ? -1 : a[i]) + 1000LL * (ind[rows + i] == SQL_NULL_DATA ? -1 : b[i]);
    }

    long long sum(SQLULEN i, bool wide) const { return wide ? wide_sum(i) : row_sum(row(i)); }

    SQLULEN rows;
    std::vector<SQLINTEGER> id, a, n_x, b;
    std::vector<SQLBIGINT> big;
    std::vector<double> d, e;
    std::vector<SQL_TIMESTAMP_STRUCT> dt;
    std::vector<SQLSCHAR> flag;
    std::vector<char> s, t, n_y;
    std::vector<SQLLEN> ind;
};

// ---------------------------------------------------------------------------
// The raw side: what an application would write by hand to deliver the same
// C values into the same bound buffers, and nothing more. Each document is
// read in one bson_iter pass; every value is converted as the bound C type
// asks (texts copied and terminated, the date split into its parts by
// arithmetic on its milliseconds, as the driver must), with its indicator.

void copy_text(const bson_iter_t* it, char* buffer, SQLLEN* length) {
    if (!BSON_ITER_HOLDS_UTF8(it)) return;
    uint32_t n = 0;
    const char* s = bson_iter_utf8(it, &n);
    const uint32_t kept = std::min<uint32_t>(n, text_size - 1);
    std::memcpy(buffer, s, kept);
    buffer[kept] = 0;
    *length = n;
}

void to_timestamp(int64_t ms, SQL_TIMESTAMP_STRUCT* out) {
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t in_day = seconds - days * 86400;
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    out->year = static_cast<SQLSMALLINT>(yoe + era * 400 + (month <= 2));
    out->month = static_cast<SQLUSMALLINT>(month);
    out->day = static_cast<SQLUSMALLINT>(doy - (153 * mp + 2) / 5 + 1);
    out->hour = static_cast<SQLUSMALLINT>(in_day / 3600);
    out->minute = static_cast<SQLUSMALLINT>(in_day / 60 % 60);
    out->second = static_cast<SQLUSMALLINT>(in_day % 60);
    out->fraction = static_cast<SQLUINTEGER>(ms - seconds * 1000) * 1000000;
}

SQLINTEGER as_int32(const bson_iter_t* it) {
    return BSON_ITER_HOLDS_INT32(it) ? bson_iter_int32(it) : static_cast<SQLINTEGER>(bson_iter_as_int64(it));
}

double as_double(const bson_iter_t* it) {
    return BSON_ITER_HOLDS_DOUBLE(it) ? bson_iter_double(it) : static_cast<double>(bson_iter_as_int64(it));
}

// A column's indicator in the rowset's slot i.
template <class T>
void fixed(T* cells, SQLLEN* ind, SQLULEN i, T value) {
    cells[i] = value;
    *ind = sizeof(T);
}

// --wide's document: the first a and the first b, the pass ending when both are read.
void read_wide(const bson_t* doc, Bound& b, SQLULEN i) {
    const SQLULEN n = b.rows;
    b.ind[i] = b.ind[n + i] = SQL_NULL_DATA;
    bson_iter_t it;
    if (!bson_iter_init(&it, doc)) return;
    bool got_a = false, got_b = false;
    while (!(got_a && got_b) && bson_iter_next(&it)) {
        const char* key = bson_iter_key(&it);
        if (!got_a && std::strcmp(key, "a") == 0) {
            fixed(b.a.data(), &b.ind[i], i, as_int32(&it));
            got_a = true;
        } else if (!got_b && std::strcmp(key, "b") == 0) {
            fixed(b.b.data(), &b.ind[n + i], i, as_int32(&it));
            got_b = true;
        }
    }
}

Measure raw_scan(mongoc_client_t* client, const std::string& db, const std::string& collection, long limit,
                 bool wide) {
    Measure m;
    reset_peak();
    measured_begin();
    Timer timer;
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    if (limit > 0) BSON_APPEND_INT64(&opts, "limit", limit);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, &opts, nullptr);
    const bson_t* doc;
    Bound b(rowset);
    const SQLULEN n = b.rows;
    SQLULEN i = 0;
    auto deliver = [&] {
        for (SQLULEN k = 0; k < i; ++k) m.checksum += b.sum(k, wide);
        m.rows += static_cast<long>(i);
        i = 0;
    };
    while (mongoc_cursor_next(cursor, &doc)) {
        if (wide) {
            read_wide(doc, b, i);
            if (++i == n) deliver();
            continue;
        }
        bson_iter_t it, child;
        if (!bson_iter_init(&it, doc)) continue;
        for (int col = 0; col < column_count; ++col) b.ind[col * n + i] = SQL_NULL_DATA;
        while (bson_iter_next(&it)) {
            const char* key = bson_iter_key(&it);
            switch (key[0]) {
            case '_': fixed(b.id.data(), &b.ind[0 * n + i], i, as_int32(&it)); break;
            case 'a': fixed(b.a.data(), &b.ind[1 * n + i], i, as_int32(&it)); break;
            case 'b': fixed<SQLBIGINT>(b.big.data(), &b.ind[2 * n + i], i, bson_iter_as_int64(&it)); break;
            case 'd':
                if (key[1] == 't') {
                    if (BSON_ITER_HOLDS_DATE_TIME(&it)) {
                        to_timestamp(bson_iter_date_time(&it), &b.dt[i]);
                        b.ind[7 * n + i] = sizeof(SQL_TIMESTAMP_STRUCT);
                    }
                } else {
                    fixed(b.d.data(), &b.ind[3 * n + i], i, as_double(&it));
                }
                break;
            case 'e': fixed(b.e.data(), &b.ind[4 * n + i], i, as_double(&it)); break;
            case 's': copy_text(&it, &b.s[i * text_size], &b.ind[5 * n + i]); break;
            case 't': copy_text(&it, &b.t[i * text_size], &b.ind[6 * n + i]); break;
            case 'f':
                fixed<SQLSCHAR>(b.flag.data(), &b.ind[8 * n + i], i, static_cast<SQLSCHAR>(bson_iter_as_bool(&it)));
                break;
            case 'n':
                if (BSON_ITER_HOLDS_DOCUMENT(&it) && bson_iter_recurse(&it, &child))
                    while (bson_iter_next(&child)) {
                        const char* inner = bson_iter_key(&child);
                        if (inner[0] == 'x') fixed(b.n_x.data(), &b.ind[9 * n + i], i, as_int32(&child));
                        else if (inner[0] == 'y') copy_text(&child, &b.n_y[i * text_size], &b.ind[10 * n + i]);
                    }
                break;
            default: break;
            }
        }
        if (++i == n) deliver();
    }
    deliver();
    close_cursor(cursor, "raw scan");
    mongoc_collection_destroy(c);
    bson_destroy(&opts);
    m.cpu = timer.cpu();
    m.wall = timer.wall();
    measured_end();
    m.peak = peak_kib();
    return m;
}

// ---------------------------------------------------------------------------
// The driver side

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
Measure driver_scan(SQLHDBC dbc, const std::string& collection, const std::string& mode, long limit, bool wide) {
    const bool get_data = mode == "getdata1";
    const bool kept = mode == "static100";
    const SQLULEN rows = mode == "bound100" || kept ? rowset : 1;
    Measure m;
    reset_peak();
    measured_begin();
    Timer timer;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_HANDLE_STMT,
          stmt, "SQLSetStmtAttr");
    if (kept)
        check(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    SQLULEN fetched = 0;
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    const std::string sql = std::string("SELECT ") + (wide ? wide_list : column_list) + " FROM " + collection;
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    Bound bound(rows);
    if (!get_data) bound.bind(stmt, wide);
    SQLRETURN rc;
    while ((limit <= 0 || m.rows < limit) && (rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        if (get_data) m.checksum += get_data_row(stmt);
        else
            for (SQLULEN i = 0; i < fetched; ++i) m.checksum += bound.sum(i, wide);
        m.rows += static_cast<long>(fetched);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    m.cpu = timer.cpu();
    m.wall = timer.wall();
    measured_end();
    m.peak = peak_kib();
    return m;
}

// ---------------------------------------------------------------------------
// A measurement's own process

int child_main(const std::string& mode, const std::string& uri_text, const std::string& db,
               const std::string& collection) {
    const bool wide = collection.rfind(wide_prefix, 0) == 0;
    Measure m;
    if (mode == "raw") {
        mongoc_init();
        mongoc_log_set_handler(nullptr, nullptr);
        mongoc_client_t* client = mongoc_client_new(uri_text.c_str());
        if (!client) {
            std::fprintf(stderr, "bad URI %s\n", uri_text.c_str());
            return 2;
        }
        raw_scan(client, db, collection, warmup_rows, wide);
        m = raw_scan(client, db, collection, 0, wide);
        mongoc_client_destroy(client);
        mongoc_cleanup();
    } else {
        Odbc odbc(dsn);
        driver_scan(odbc.dbc, collection, mode, warmup_rows, wide);
        m = driver_scan(odbc.dbc, collection, mode, 0, wide);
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

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: fetch_bench [--sizes N,...] [--modes raw,bound100,bound1,getdata1,pyodbc,static100] [--reps R]\n"
                 "                   [--timeout SECONDS] [--db NAME] [--keep] [--memory] [--instructions] [--wide]\n"
                 "                   [-v] [URI]\n");
    std::exit(2);
}

struct Line {
    std::vector<double> cpu, wall, instructions;
    long peak = 0;
    bool failed = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4], argv[5]);

    std::vector<long> sizes = {10000, 100000};
    // static100 runs when asked for.
    std::vector<std::string> modes(std::begin(all_modes), std::end(all_modes) - 1);
    int reps = 3;
    unsigned timeout = 900;
    bool keep = false, verbose = false, memory = false, instructions = false, wide = false;
    std::string db = "fetch_bench_" + std::to_string(getpid());
    const char* given_uri = parse_options(
        argc, argv,
        {{"--sizes", [&](const std::string& v) { sizes = positive_list(v); }},
         {"--modes",
          [&](const std::string& v) {
              modes.clear();
              std::stringstream in(v);
              for (std::string item; std::getline(in, item, ',');)
                  if (!item.empty()) modes.push_back(item);
          }},
         {"--reps", [&](const std::string& v) { reps = at_least_one(v); }},
         {"--timeout", [&](const std::string& v) { timeout = static_cast<unsigned>(at_least_one(v)); }},
         {"--db", [&](const std::string& v) { db = v; }},
         {"--keep", [&](const std::string&) { keep = true; }, false},
         {"--memory", [&](const std::string&) { memory = true; }, false},
         {"--instructions", [&](const std::string&) { instructions = true; }, false},
         {"--wide", [&](const std::string&) { wide = true; }, false},
         {"-v", [&](const std::string&) { verbose = true; }, false}},
        usage);
    for (const std::string& mode : modes)
        if (std::find(std::begin(all_modes), std::end(all_modes), mode) == std::end(all_modes)) usage();
    // Every ratio is against the raw side, so it always runs. Python is no
    // program callgrind's client requests reach.
    modes.erase(std::remove(modes.begin(), modes.end(), "raw"), modes.end());
    if (instructions || wide) modes.erase(std::remove(modes.begin(), modes.end(), "pyodbc"), modes.end());
    if (wide) modes.erase(std::remove(modes.begin(), modes.end(), "getdata1"), modes.end());
    modes.insert(modes.begin(), "raw");
    if (sizes.empty() || (memory && given_uri)) usage();
    const char* python = std::getenv("TV_BENCH_PYTHON") ? std::getenv("TV_BENCH_PYTHON") : "/usr/bin/python3";

    // The in-memory server forks before libmongoc starts any thread.
    std::unique_ptr<MemServer> server;
    if (memory) {
        std::vector<MemServer::Collection> collections;
        for (const long n : sizes)
            collections.push_back({collection_for(n, wide), n, wide ? make_wide_document : make_document});
        server = std::make_unique<MemServer>(db, collections);
    }
    const std::string uri_text = server ? server->uri() : uri_or_default(given_uri);

    mongoc_uri_t* uri = open_uri(uri_text);
    if (!uri) return 2;
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);

    OdbcConfig config;
    config.add_dsn(dsn, {"Server = " + server_address(uri), "Database = " + db});
    const std::string self = self_path();
    if (self.empty()) return 2;

    const std::string source = memory ? "the in-memory server" : server_name(client) + " at " + uri_text;
    if (wide)
        std::printf("fetch_bench: documents of %d fields (int32 and string), SELECT %s, from %s\n", wide_fields,
                    wide_list, source.c_str());
    else
        std::printf("fetch_bench: %d columns (int32 x2, int64, double x2, string x2, date, bool; nested int32 and "
                    "string), SELECT %s, from %s\n",
                    column_count, column_list, source.c_str());
    std::printf("client CPU = user + system time of the measuring process; per-row figures from the median; "
                "x raw = median of the rounds' paired ratios\n");
    if (instructions) std::printf("instructions counted by callgrind over the measured stretch only\n");
    std::map<long, std::map<std::string, Line>> all;
    bool differed = false;
    for (const long n : sizes) {
        const std::string collection = collection_for(n, wide);
        double load_seconds = 0;
        if (!memory &&
            load_unless_present(client, db, collection, n, wide ? make_wide_document : make_document, &load_seconds))
            std::printf("\nloaded %ld documents into %s.%s in %.1f s\n", n, db.c_str(), collection.c_str(),
                        load_seconds);
        auto child_args = [&](const std::string& mode) -> std::vector<std::string> {
            if (mode == "pyodbc") return {python, TV_BENCH_PYODBC_SCRIPT, dsn, collection, column_list};
            return {self, "--child", mode, uri_text, db, collection};
        };
        const std::string counts = (config.dir / "callgrind.out").string();
        auto measure = [&](const std::string& mode, Measure* m, long long* counted) {
            std::vector<std::string> args = child_args(mode);
            if (counted) args = under_callgrind(args, counts);
            if (verbose) {
                std::string line;
                for (const std::string& a : args) line += " '" + a + "'";
                std::printf("  running ODBCSYSINI=%s ODBCINI=%s/odbc.ini%s\n", config.dir.c_str(), config.dir.c_str(),
                            line.c_str());
                std::fflush(stdout);
            }
            if (!run_child(mode + " at " + std::to_string(n) + " rows", args, timeout, m)) return false;
            if (counted) *counted = callgrind_instructions(counts);
            return true;
        };
        Measure reference;
        std::fflush(stdout);
        if (!measure("raw", &reference, nullptr)) return 1; // warm-up: the server's caches, the page cache
        std::map<std::string, Line>& lines = all[n];
        for (int r = 0; r < reps; ++r)
            for (size_t k = 0; k < modes.size(); ++k) {
                const std::string& mode = modes[(k + r) % modes.size()];
                Line& line = lines[mode];
                if (line.failed) continue;
                Measure m;
                long long counted = -1;
                if (!measure(mode, &m, instructions ? &counted : nullptr)) {
                    line.failed = true;
                    continue;
                }
                if (m.rows != reference.rows || m.checksum != reference.checksum) {
                    std::printf("  %s read %ld rows, checksum %lld; raw read %ld rows, checksum %lld\n", mode.c_str(),
                                m.rows, m.checksum, reference.rows, reference.checksum);
                    differed = true;
                }
                line.cpu.push_back(m.cpu);
                line.wall.push_back(m.wall);
                line.instructions.push_back(static_cast<double>(counted));
                line.peak = std::max(line.peak, m.peak);
            }

        std::printf("\n%ld rows, %d rounds  CPU s (min/median)  us/row  wall s (min/median)  peak RSS KiB  "
                    "CPU x raw  wall x raw%s\n",
                    n, reps, instructions ? "  instr/row  instr x raw" : "");
        const Line& raw = lines["raw"];
        for (const std::string& mode : modes) {
            const Line& line = lines[mode];
            if (line.failed || line.cpu.empty() || raw.failed) {
                std::printf("  %-9s failed\n", mode.c_str());
                continue;
            }
            const Spread cpu = spread(line.cpu), wall = spread(line.wall);
            std::printf("  %-9s %8.3f / %8.3f %7.2f %8.3f / %8.3f %10ld %9.2f %10.2f", mode.c_str(), cpu.min,
                        cpu.median, cpu.median * 1e6 / n, wall.min, wall.median, line.peak,
                        paired_median(line.cpu, raw.cpu), paired_median(line.wall, raw.wall));
            if (instructions)
                std::printf(" %10.0f %12.2f", spread(line.instructions).median / n,
                            paired_median(line.instructions, raw.instructions));
            std::printf("\n");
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

    if (!keep && !memory) drop_database(client, db);
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    mongoc_cleanup();
    bool failed = false;
    for (const auto& [n, lines] : all)
        for (const auto& [mode, line] : lines) failed = failed || line.failed;
    // A mode that read other values, or none, leaves figures that compare nothing.
    return differed || failed ? 1 : 0;
}
