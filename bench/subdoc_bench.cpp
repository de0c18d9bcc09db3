// Rows with a sub-document column, whose JSON text is a long value, through
// the driver against the physical limit, at several sizes of the inner side:
//
//   join:   SELECT o._id, i._id, i.sub FROM outer_10 o JOIN inner_N i
//           ON o.k = i.k, every column read with SQLGetData, against a raw
//           libmongoc read of both collections joined in a
//           std::unordered_map on k;
//   select: SELECT _id, sub FROM inner_N, against a raw find.
//
// Both raw sides write the sub-document's text with bson_as_json, as the
// driver does, and every mode's texts (their bytes, NULL apart) must equal
// its raw side's. Every 89th sub-document is empty, every 97th missing.
// Rounds and figures as for order_bench (bench_rounds.h): each mode in a
// process of its own, client CPU, wall, peak resident size, medians of
// paired ratios, instructions under callgrind (--instructions). The rows
// come from the in-memory server (mem_server.h).
//
//   subdoc_bench [--sizes 1000,10000,100000] [--reps 3] [--timeout S] [--instructions]
#include "bench_rounds.h"

#include <optional>
#include <unordered_map>

namespace {

using namespace bench;

constexpr long outer_rows = 10;
const char* const dsn = "subdoc_bench";

void make_inner(bson_t* doc, long i) {
    BSON_APPEND_INT64(doc, "_id", i);
    BSON_APPEND_INT64(doc, "k", i);
    if (i % 97 == 5) return;
    bson_t sub;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "sub", &sub);
    if (i % 89 != 4) {
        BSON_APPEND_INT64(&sub, "n", i);
        char s[40];
        std::snprintf(s, sizeof s, "label-%08ld", i * 7);
        BSON_APPEND_UTF8(&sub, "s", s);
        BSON_APPEND_DOUBLE(&sub, "x", static_cast<double>(i) * 0.5);
    }
    bson_append_document_end(doc, &sub);
}

// Keys every inner size holds.
void make_outer(bson_t* doc, long i) {
    BSON_APPEND_INT64(doc, "_id", i);
    BSON_APPEND_INT64(doc, "k", i * 97);
}

std::string inner_name(long n) { return "inner_" + std::to_string(n); }
std::string outer_name() { return "outer_" + std::to_string(outer_rows); }

// A text's bytes, or NULL, into the digest.
void add_text(Digest* d, const std::optional<std::string>& text) {
    if (!text) {
        d->add(-1);
        return;
    }
    d->add(static_cast<int64_t>(text->size()));
    for (const unsigned char c : *text) d->add(c);
}

std::optional<std::string> sub_json(const bson_t* doc) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, "sub") || !BSON_ITER_HOLDS_DOCUMENT(&it)) return std::nullopt;
    uint32_t n = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &n, &data);
    bson_t content;
    if (!bson_init_static(&content, data, n)) return std::nullopt;
    size_t length = 0;
    char* json = bson_as_json(&content, &length);
    std::string text(json, length);
    bson_free(json);
    return text;
}

int64_t int_field(const bson_t* doc, const char* name) {
    bson_iter_t it;
    return bson_iter_init_find(&it, doc, name) ? bson_iter_as_int64(&it) : 0;
}

template <class Each>
void scan(mongoc_client_t* client, const std::string& db, const std::string& collection, Each each) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    bson_t filter = BSON_INITIALIZER;
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, nullptr, nullptr);
    const bson_t* doc;
    while (mongoc_cursor_next(cursor, &doc)) each(doc);
    close_cursor(cursor, "raw find");
    mongoc_collection_destroy(c);
}

Figures raw_join(mongoc_client_t* client, const std::string& db, long inner) {
    Figures f;
    Stretch stretch;
    std::unordered_map<int64_t, std::pair<int64_t, std::optional<std::string>>> by_key;
    scan(client, db, inner_name(inner),
         [&](const bson_t* doc) { by_key[int_field(doc, "k")] = {int_field(doc, "_id"), sub_json(doc)}; });
    Digest d;
    scan(client, db, outer_name(), [&](const bson_t* doc) {
        const auto found = by_key.find(int_field(doc, "k"));
        if (found == by_key.end()) return;
        d.add(int_field(doc, "_id"));
        d.add(found->second.first);
        add_text(&d, found->second.second);
        ++f.rows;
    });
    stretch.end(&f);
    f.digest = d.h;
    return f;
}

Figures raw_select(mongoc_client_t* client, const std::string& db, long inner) {
    Figures f;
    Stretch stretch;
    Digest d;
    scan(client, db, inner_name(inner), [&](const bson_t* doc) {
        d.add(int_field(doc, "_id"));
        add_text(&d, sub_json(doc));
        ++f.rows;
    });
    stretch.end(&f);
    f.digest = d.h;
    return f;
}

// Each row's first columns as integers and its last as text.
Figures driver_rows(SQLHDBC dbc, const std::string& sql, int columns) {
    Figures f;
    Stretch stretch;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    Digest d;
    SQLRETURN rc;
    std::string text;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        for (int c = 1; c < columns; ++c) {
            SQLBIGINT n = 0;
            SQLLEN ind = 0;
            check(SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_SBIGINT, &n, 0, &ind), SQL_HANDLE_STMT, stmt,
                  "SQLGetData");
            d.add(n);
        }
        text.clear();
        bool null = false;
        char piece[4096];
        SQLLEN ind = 0;
        while ((rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(columns), SQL_C_CHAR, piece, sizeof piece, &ind)) !=
               SQL_NO_DATA) {
            check(rc, SQL_HANDLE_STMT, stmt, "SQLGetData");
            if (ind == SQL_NULL_DATA) {
                null = true;
                break;
            }
            text += piece;
            if (rc == SQL_SUCCESS) break;
        }
        add_text(&d, null ? std::nullopt : std::optional<std::string>(text));
        ++f.rows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stretch.end(&f);
    f.digest = d.h;
    return f;
}

std::string join_sql(long inner) {
    return "SELECT o._id, i._id, i.sub FROM " + outer_name() + " o JOIN " + inner_name(inner) + " i ON o.k = i.k";
}

int child_main(const std::string& mode, const std::string& uri_text, const std::string& db, long inner) {
    Figures f;
    if (mode == "raw join" || mode == "raw select") {
        const RawClient raw(uri_text);
        if (!raw) return 2;
        auto run = [&] {
            return mode == "raw join" ? raw_join(raw.client, db, inner) : raw_select(raw.client, db, inner);
        };
        run(); // warm-up: the connection
        f = run();
    } else {
        Odbc odbc(dsn);
        auto run = [&] {
            return mode == "join" ? driver_rows(odbc.dbc, join_sql(inner), 3)
                                  : driver_rows(odbc.dbc, "SELECT _id, sub FROM " + inner_name(inner), 2);
        };
        run(); // warm-up: the connection, the schema
        f = run();
    }
    print_result(f);
    return 0;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: subdoc_bench [--sizes N,N,...] [--reps R] [--timeout S] [--instructions]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child")
        return child_main(argv[2], argv[3], argv[4], std::atol(argv[5]));
    std::vector<long> sizes = {1000, 10000, 100000};
    int reps = 3;
    unsigned timeout = 1800;
    bool instructions = false;
    const std::vector<Option> options = {
        {"--sizes", [&](const std::string& v) { sizes = positive_list(v); }},
        {"--reps", [&](const std::string& v) { reps = at_least_one(v); }},
        {"--timeout", [&](const std::string& v) { timeout = static_cast<unsigned>(at_least_one(v)); }},
        {"--instructions", [&](const std::string&) { instructions = true; }, false}};
    // The rows come from the in-memory server only: no URI is taken.
    if (parse_options(argc, argv, options, usage)) usage();
    if (sizes.empty()) usage();
    const std::string db = std::string(dsn) + "_" + std::to_string(getpid());
    std::vector<MemServer::Collection> collections = {{outer_name(), outer_rows, make_outer}};
    for (const long n : sizes) collections.push_back({inner_name(n), n, make_inner});
    // The in-memory server forks before libmongoc starts any thread.
    MemServer server(db, collections);
    const RawClient raw(server.uri());
    if (!raw) return 2;
    OdbcConfig config;
    config.add_dsn(dsn, {"Server = " + server_address(raw.uri), "Database = " + db});
    const std::string self = self_path();
    if (self.empty()) return 2;

    std::printf("subdoc_bench: a sub-document column from the in-memory server; join: %ld outer rows JOIN N inner "
                "rows ON o.k = i.k against raw reads + std::unordered_map; select: the N inner rows against a raw "
                "find\n%d rounds in rotating order; x = median of the rounds' paired ratios to raw\n",
                outer_rows, reps);
    std::fflush(stdout);
    const std::string counts = instructions ? (config.dir / "callgrind.out").string() : std::string();
    bool failed = false;
    for (const long n : sizes) {
        for (const std::vector<std::string>& modes :
             {std::vector<std::string>{"raw join", "join"}, std::vector<std::string>{"raw select", "select"}}) {
            std::printf("N = %ld, %s\n", n, modes[1].c_str());
            bool differed = false;
            auto args = [&](const std::string& mode) {
                return std::vector<std::string>{self, "--child", mode, server.uri(), db, std::to_string(n)};
            };
            const auto all = run_rounds(modes, reps, args, timeout, counts, &differed);
            print_rounds(modes, all, n, instructions);
            failed = failed || differed;
            for (const auto& [mode, series] : all) failed = failed || series.failed;
        }
    }
    return failed ? 1 : 0;
}
