// ORDER BY through the driver against the physical limit: a raw libmongoc
// find whose rows the application sorts itself. SELECT _id, k, s FROM t
// ORDER BY k (an integer key with NULLs and many repeats), or with --by k,s
// ORDER BY k, s (then a text key), read with a bound rowset, against a find
// of the same documents read in one bson_iter pass into rows followed by
// std::stable_sort on the same key. Both must deliver the _id values in the
// same order (ties keep the collection's order on both sides).
//
// Each measurement runs in a process of its own (the sort's work_mem_size is
// kept process-wide), `--reps` rounds over the modes in rotating order
// (bench_rounds.h), and reports its client CPU (user + system; the server
// is another process), wall time, peak resident size and the bytes it
// wrote (/proc/self/io wchar). The sort's spill is the ORDER BY's bytes
// written less the raw side's (the requests to the server).
//
//   order_bench [--rows 1000000] [--budgets 1,30] [--by k|k,s] [--reps 3] [--timeout S]
//               [--db NAME] [--keep] [--memory] [--instructions] [URI]
//
// --memory and --instructions as for fetch_bench: the rows come from the
// in-memory server (mem_server.h), and callgrind counts the instructions of
// the measured stretch. The v1 test server serves about 5,000 documents a
// second: a million rows take about 3.5 minutes a scan there (the v2
// server's, some ten seconds). URI defaults
// to TV_BENCH_URI, else mongodb://127.0.0.1:27017. The rows are loaded into
// order_N of the database (order_bench_PID, dropped at the end unless
// --keep; an existing order_N of the right count in --db is reused).
#include "bench_rounds.h"

#include <cstring>
#include <optional>
#include <random>

namespace {

using namespace bench;

constexpr int text_size = 32;
constexpr SQLULEN rowset = 100;
const char* const dsn = "order_bench";

void make_document(bson_t* doc, long i) {
    // The same documents on every load, whatever the seed of the process.
    std::mt19937_64 random(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull + 1);
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
    if (random() % 100 != 0) BSON_APPEND_INT32(doc, "k", static_cast<int32_t>(random() % 1000) - 500);
    char s[text_size];
    std::snprintf(s, sizeof s, "name-%06u", static_cast<unsigned>(random() % 200000));
    BSON_APPEND_UTF8(doc, "s", s);
}

struct Row {
    std::optional<int32_t> k;
    std::string s;
    int32_t id;
};

// The driver's order: NULL first, then numbers; texts byte by byte as if
// blank-padded (the loaded texts have no trailing blanks, so a plain byte
// comparison is the same).
bool k_less(const Row& a, const Row& b) { return a.k != b.k && (!a.k || (b.k && *a.k < *b.k)); }

bool row_less(const Row& a, const Row& b) {
    if (a.k != b.k) return k_less(a, b);
    return a.s < b.s;
}

// ORDER BY k alone unless told "k,s": the same key on both sides.
bool by_text_too = false;

Figures driver_order(SQLHDBC dbc, const std::string& collection, long limit) {
    Figures f;
    Stretch stretch;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    SQLULEN fetched = 0;
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_HANDLE_STMT,
          stmt, "SQLSetStmtAttr");
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    const std::string sql = "SELECT _id, k, s FROM " + collection + (by_text_too ? " ORDER BY k, s" : " ORDER BY k");
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    std::vector<SQLINTEGER> id(rowset), k(rowset);
    std::vector<char> s(rowset * text_size);
    std::vector<SQLLEN> id_ind(rowset), k_ind(rowset), s_ind(rowset);
    check(SQLBindCol(stmt, 1, SQL_C_SLONG, id.data(), 4, id_ind.data()), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    check(SQLBindCol(stmt, 2, SQL_C_SLONG, k.data(), 4, k_ind.data()), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    check(SQLBindCol(stmt, 3, SQL_C_CHAR, s.data(), text_size, s_ind.data()), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    Digest digest;
    SQLRETURN rc;
    while ((limit <= 0 || f.rows < limit) && (rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        for (SQLULEN i = 0; i < fetched; ++i) digest.add(id[i]);
        f.rows += static_cast<long>(fetched);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stretch.end(&f);
    f.digest = digest.h;
    return f;
}

// The application's own: a find, each document read in one pass into a
// row, and std::stable_sort.
Figures raw_order(mongoc_client_t* client, const std::string& db, const std::string& collection, long limit) {
    Figures f;
    Stretch stretch;
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    if (limit > 0) BSON_APPEND_INT64(&opts, "limit", limit);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, &opts, nullptr);
    std::vector<Row> rows;
    const bson_t* doc;
    while (mongoc_cursor_next(cursor, &doc)) {
        bson_iter_t it;
        if (!bson_iter_init(&it, doc)) continue;
        Row r{};
        while (bson_iter_next(&it)) {
            const char* key = bson_iter_key(&it);
            if (key[0] == '_') {
                r.id = bson_iter_int32(&it);
            } else if (key[0] == 'k') {
                if (BSON_ITER_HOLDS_INT32(&it)) r.k = bson_iter_int32(&it);
            } else if (key[0] == 's' && BSON_ITER_HOLDS_UTF8(&it)) {
                uint32_t n = 0;
                const char* text = bson_iter_utf8(&it, &n);
                r.s.assign(text, std::min<uint32_t>(n, text_size - 1));
            }
        }
        rows.push_back(std::move(r));
    }
    close_cursor(cursor, "raw find");
    mongoc_collection_destroy(c);
    bson_destroy(&opts);
    if (by_text_too) std::stable_sort(rows.begin(), rows.end(), row_less);
    else std::stable_sort(rows.begin(), rows.end(), k_less);
    Digest digest;
    for (const Row& r : rows) digest.add(r.id);
    f.rows = static_cast<long>(rows.size());
    stretch.end(&f);
    f.digest = digest.h;
    return f;
}

// mode is "raw", or "order:MB" for ORDER BY with a work_mem_size of MB,
// either followed by " k,s" for the two-key order.
int child_main(std::string mode, const std::string& uri_text, const std::string& db,
               const std::string& collection) {
    Figures f;
    if (const size_t blank = mode.find(' '); blank != std::string::npos) {
        by_text_too = mode.substr(blank + 1) == "k,s";
        mode.resize(blank);
    }
    if (mode == "raw") {
        const RawClient raw(uri_text);
        if (!raw) return 2;
        raw_order(raw.client, db, collection, 1000); // warm-up: the connection
        f = raw_order(raw.client, db, collection, 0);
    } else {
        Odbc odbc(dsn, "work_mem_size=" + mode.substr(mode.find(':') + 1));
        driver_order(odbc.dbc, collection, 1000); // warm-up: the connection, the schema
        f = driver_order(odbc.dbc, collection, 0);
    }
    print_result(f);
    return 0;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: order_bench [--rows N] [--budgets MB,...] [--by k|k,s] [--reps R] [--timeout S] "
                         "[--db NAME] [--keep] [--memory] [--instructions] [URI]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4], argv[5]);
    std::vector<long> budgets = {1, 30};
    PairedBench b;
    b.name = dsn;
    b.make = make_document;
    b.extra = {{"--budgets", [&](const std::string& v) { budgets = positive_list(v); }},
               {"--by", [&](const std::string& v) {
                    if (v != "k" && v != "k,s") usage();
                    by_text_too = v == "k,s";
                }}};
    b.usage = usage;
    b.modes = [&] {
        const std::string by = by_text_too ? " k,s" : "";
        std::vector<std::string> modes = {"raw" + by};
        for (long budget : budgets) modes.push_back("order:" + std::to_string(budget) + by);
        return modes;
    };
    b.title = [](long rows, const std::string& source) {
        std::printf("order_bench: %ld rows from %s, SELECT _id, k, s ... ORDER BY %s (order:MB, at a "
                    "work_mem_size of MB) against a raw find + std::stable_sort on the same key\n",
                    rows, source.c_str(), by_text_too ? "k, s" : "k");
    };
    return paired_main(argc, argv, b);
}
