// GROUP BY through the driver against the physical limit: SELECT g, SUM(v),
// COUNT(*) FROM t GROUP BY g over 10 groups (or --groups N), read with
// bound columns, against a raw libmongoc find (projected to g and v, as the
// driver projects) that reads each document in one bson_iter pass and adds
// it up in a std::unordered_map. Both sides must give the same groups, sums
// and counts (compared in key order, whatever order the driver returns).
// Some documents lack v, which SUM skips and COUNT(*) counts.
//
// Each budget of --budgets (MB of work_mem_size, default 1 and 30) is a mode
// of its own, "group:MB". Rounds, figures and spill as for order_bench
// (bench_rounds.h): each mode
// in a process of its own, `--reps` rounds in rotating order, client CPU,
// wall, peak resident size, bytes written beyond the raw side's, medians of
// paired ratios, instructions under callgrind (--instructions).
//
//   group_bench [--rows 1000000] [--groups 10] [--budgets 1,30] [--reps 3] [--timeout S] [--db NAME]
//               [--keep] [--memory] [--instructions] [URI]
//
// --memory serves the rows from the in-memory server (mem_server.h); else
// they are loaded into group_N of the database (group_bench_PID, dropped at
// the end unless --keep; an existing group_N of the right count in --db is
// reused; its name ends in _gN for --groups N other than 10) at URI, by default TV_BENCH_URI, else mongodb://127.0.0.1:27017.
#include "bench_rounds.h"

#include <map>
#include <unordered_map>

namespace {

using namespace bench;

long groups = 10;
const char* const dsn = "group_bench";

void make_document(bson_t* doc, long i) {
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
    BSON_APPEND_INT32(doc, "g", static_cast<int32_t>(i * 7 % groups));
    if (i % 50 != 7) BSON_APPEND_INT32(doc, "v", static_cast<int32_t>(i * 7919 % 1000) - 300);
    BSON_APPEND_DOUBLE(doc, "x", static_cast<double>(i) * 0.25);
    char s[40];
    std::snprintf(s, sizeof s, "label-%08ld-%.*s", i, static_cast<int>(i % 13), "zzzzzzzzzzzzz");
    BSON_APPEND_UTF8(doc, "s", s);
}

struct Group {
    int64_t sum = 0, count = 0;
};

// The groups in key order, as one digest.
uint64_t digest_of(const std::map<int32_t, Group>& by_key) {
    Digest d;
    for (const auto& [g, group] : by_key) {
        d.add(g);
        d.add(group.sum);
        d.add(group.count);
    }
    return d.h;
}

Figures driver_group(SQLHDBC dbc, const std::string& collection) {
    Figures f;
    Stretch stretch;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    const std::string sql = "SELECT g, SUM(v), COUNT(*) FROM " + collection + " GROUP BY g";
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLINTEGER g = 0;
    SQLBIGINT sum = 0, count = 0;
    SQLLEN g_ind = 0, sum_ind = 0, count_ind = 0;
    check(SQLBindCol(stmt, 1, SQL_C_SLONG, &g, 0, &g_ind), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    check(SQLBindCol(stmt, 2, SQL_C_SBIGINT, &sum, 0, &sum_ind), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    check(SQLBindCol(stmt, 3, SQL_C_SBIGINT, &count, 0, &count_ind), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    std::map<int32_t, Group> by_key;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        by_key[g] = {sum_ind == SQL_NULL_DATA ? 0 : sum, count};
        f.rows += count;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stretch.end(&f);
    f.digest = digest_of(by_key);
    return f;
}

Figures raw_group(mongoc_client_t* client, const std::string& db, const std::string& collection) {
    Figures f;
    Stretch stretch;
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection.c_str());
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER, projection;
    BSON_APPEND_DOCUMENT_BEGIN(&opts, "projection", &projection);
    BSON_APPEND_INT32(&projection, "g", 1);
    BSON_APPEND_INT32(&projection, "v", 1);
    bson_append_document_end(&opts, &projection);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, &filter, &opts, nullptr);
    std::unordered_map<int32_t, Group> groups_seen;
    const bson_t* doc;
    while (mongoc_cursor_next(cursor, &doc)) {
        bson_iter_t it;
        if (!bson_iter_init(&it, doc)) continue;
        int32_t g = 0;
        int64_t v = 0;
        while (bson_iter_next(&it)) {
            const char* key = bson_iter_key(&it);
            if (key[0] == 'g') g = bson_iter_int32(&it);
            else if (key[0] == 'v') v = bson_iter_as_int64(&it);
        }
        Group& group = groups_seen[g];
        group.sum += v;
        ++group.count;
    }
    close_cursor(cursor, "raw find");
    mongoc_collection_destroy(c);
    bson_destroy(&opts);
    // The driver hands the groups back in key order.
    const std::map<int32_t, Group> by_key(groups_seen.begin(), groups_seen.end());
    for (const auto& [g, group] : by_key) f.rows += group.count;
    stretch.end(&f);
    f.digest = digest_of(by_key);
    return f;
}

// mode is "raw", or "group:MB" for GROUP BY with a work_mem_size of MB.
int child_main(const std::string& mode, const std::string& uri_text, const std::string& db,
               const std::string& collection) {
    Figures f;
    if (mode == "raw") {
        const RawClient raw(uri_text);
        if (!raw) return 2;
        raw_group(raw.client, db, collection); // warm-up: the connection, the server's caches
        f = raw_group(raw.client, db, collection);
    } else {
        Odbc odbc(dsn, "work_mem_size=" + mode.substr(mode.find(':') + 1));
        driver_group(odbc.dbc, collection); // warm-up: the connection, the schema
        f = driver_group(odbc.dbc, collection);
    }
    print_result(f);
    return 0;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: group_bench [--rows N] [--groups N] [--budgets MB,...] [--reps R] [--timeout S] "
                         "[--db NAME] [--keep] [--memory] [--instructions] [URI]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") return child_main(argv[2], argv[3], argv[4], argv[5]);
    PairedBench b;
    b.name = dsn;
    b.make = make_document;
    std::vector<long> budgets = {1, 30};
    b.extra = {{"--budgets", [&](const std::string& v) { budgets = positive_list(v); }},
               {"--groups", [](const std::string& v) { groups = at_least_one(v); }}};
    b.collection_tag = [] { return groups == 10 ? std::string() : "_g" + std::to_string(groups); };
    b.usage = usage;
    b.modes = [&] {
        std::vector<std::string> modes = {"raw"};
        for (long budget : budgets) modes.push_back("group:" + std::to_string(budget));
        return modes;
    };
    b.title = [](long rows, const std::string& source) {
        std::printf("group_bench: %ld rows from %s, SELECT g, SUM(v), COUNT(*) ... GROUP BY g (%ld groups; group:MB "
                    "at a work_mem_size of MB) against a raw find + std::unordered_map\n",
                    rows, source.c_str(), groups);
    };
    return paired_main(argc, argv, b);
}
