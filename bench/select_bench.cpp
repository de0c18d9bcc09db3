// A SELECT whose restriction keeps 1% of N documents, through the driver
// manager (SQLExecDirect, one bound column, SQLFetch with a rowset of 100)
// against a plain find with the same filter and projection, on both ways
// the driver learns a table: by sampling the collection, and from a schema
// database (MD_Server/MD_Database). Client CPU (getrusage user + system; the
// server is another process) and wall time: warm-up, then `--reps` rounds in
// rotating order, minimum and median. The same for INSERT ... SELECT of the
// restriction's rows into another table, against a find and one
// insert_many. Then, with the back-end's log on, the
// finds each statement issues, counting only data finds (the scan's
// queries), not the schema database's reads or the sampling.
//
//   select_bench [--docs N] [--reps 3] [URI]
//
// N defaults to 100,000; URI to TV_BENCH_URI, else mongodb://127.0.0.1:27017.
// `make bench` runs it against a fresh test server of each kind.
#include "bench_common.h"

#include <unistd.h>

#include <cstring>
#include <map>

namespace {

using namespace bench;

const char* const filter_sql = "SELECT k FROM docs WHERE p = 7";
const char* const join_sql = "SELECT j1.k FROM j1, j2 WHERE j1.k = j2.k";
const char* const copy_sql = "INSERT INTO j3 SELECT * FROM docs WHERE p = 7";

void make_document(bson_t* doc, long i, long modulus) {
    BSON_APPEND_INT32(doc, "_id", static_cast<int32_t>(i));
    BSON_APPEND_INT32(doc, "k", static_cast<int32_t>(i));
    BSON_APPEND_INT32(doc, "p", static_cast<int32_t>(i % modulus));
}

void insert_json(mongoc_client_t* client, const std::string& db, const char* collection, const std::string& text) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.c_str()), -1, &error);
    if (!doc) {
        std::fprintf(stderr, "bad JSON %s: %s\n", text.c_str(), error.message);
        std::exit(2);
    }
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection);
    if (!mongoc_collection_insert_one(c, doc, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "insert into %s.%s failed: %s\n", db.c_str(), collection, error.message);
        std::exit(2);
    }
    mongoc_collection_destroy(c);
    bson_destroy(doc);
}

// The schema database's description of a table over a collection with the
// integer columns _id, k and p.
void describe_table(mongoc_client_t* client, const std::string& db, const std::string& md, const char* name) {
    const std::string key = R"("sql_catalog": ")" + db + R"(", "sql_schema": "dbo", "sql_table": ")" + name + "\", ";
    insert_json(client, md, "tables",
                "{" + key + R"("mongo_name": ")" + name + R"(", "mongo_database": ")" + db +
                    R"(", "type": "TABLE", "virtual_array": false})");
    int index = 1;
    for (const char* column : {"_id", "k", "p"})
        insert_json(client, md, "columns",
                    "{" + key + R"("index": )" + std::to_string(index++) + R"(, "sql_name": ")" + column +
                        R"(", "mongo_name": ")" + column + R"(", "sql_type": 4, "mongo_type": 16, "visible": true})");
}

struct Run {
    long rows = 0;
    long long sum = 0;
};

// The statement through the driver, its first column bound, a rowset of 100.
Run driver_run(SQLHDBC dbc, const char* sql) {
    constexpr SQLULEN rowset = 100;
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_HANDLE_STMT,
          stmt, "SQLSetStmtAttr");
    SQLULEN fetched = 0;
    check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLINTEGER k[rowset];
    SQLLEN ind[rowset];
    check(SQLBindCol(stmt, 1, SQL_C_SLONG, k, sizeof k[0], ind), SQL_HANDLE_STMT, stmt, "SQLBindCol");
    Run r;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        for (SQLULEN i = 0; i < fetched; ++i) r.sum += ind[i] == SQL_NULL_DATA ? 0 : k[i];
        r.rows += static_cast<long>(fetched);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return r;
}

Run raw_run(mongoc_client_t* client, const std::string& db) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), "docs");
    bson_t* filter = BCON_NEW("p", BCON_INT32(7));
    bson_t* opts = BCON_NEW("projection", "{", "k", BCON_INT32(1), "}");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, opts, nullptr);
    const bson_t* doc;
    bson_iter_t it;
    Run r;
    while (mongoc_cursor_next(cursor, &doc)) {
        if (bson_iter_init_find(&it, doc, "k")) r.sum += bson_iter_as_int64(&it);
        ++r.rows;
    }
    close_cursor(cursor, "find");
    bson_destroy(opts);
    bson_destroy(filter);
    mongoc_collection_destroy(c);
    return r;
}

// The raw form of copy_sql: the documents found, inserted in one bulk write.
long raw_copy(mongoc_client_t* client, const std::string& db) {
    mongoc_collection_t* from = mongoc_client_get_collection(client, db.c_str(), "docs");
    mongoc_collection_t* to = mongoc_client_get_collection(client, db.c_str(), "j3");
    bson_t* filter = BCON_NEW("p", BCON_INT32(7));
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(from, filter, nullptr, nullptr);
    mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(to, nullptr);
    const bson_t* doc;
    long copied = 0;
    while (mongoc_cursor_next(cursor, &doc)) {
        mongoc_bulk_operation_insert(bulk, doc);
        ++copied;
    }
    close_cursor(cursor, "find");
    bson_error_t error;
    if (copied && !mongoc_bulk_operation_execute(bulk, nullptr, &error))
        std::fprintf(stderr, "bulk insert: %s\n", error.message);
    mongoc_bulk_operation_destroy(bulk);
    bson_destroy(filter);
    mongoc_collection_destroy(to);
    mongoc_collection_destroy(from);
    return copied;
}

// Empties j3 of what a copy wrote (all but its first document, _id -1).
void empty_copy_target(mongoc_client_t* client, const std::string& db) {
    mongoc_collection_t* to = mongoc_client_get_collection(client, db.c_str(), "j3");
    bson_t* selector = BCON_NEW("_id", "{", "$gte", BCON_INT32(0), "}");
    bson_error_t error;
    if (!mongoc_collection_delete_many(to, selector, nullptr, nullptr, &error))
        std::fprintf(stderr, "delete_many: %s\n", error.message);
    bson_destroy(selector);
    mongoc_collection_destroy(to);
}

void driver_exec(SQLHDBC dbc, const char* sql) {
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// What the back-end's log says a statement did. Each entry is a header line
// naming the source ("[mg_kdx_scan:LINE]") followed by its text.
struct LogCount {
    long data_finds = 0;    // the scan's queries: what the statement asked of the data
    long schema_reads = 0;  // the schema database's queries and commands
    long samplings = 0;     // collections sampled for their columns
    std::string first_find, last_find; // their filters
};

LogCount read_log(const std::filesystem::path& path) {
    LogCount count;
    std::ifstream in(path);
    std::string source, line;
    while (std::getline(in, line)) {
        if (line.rfind("TVMGODBC:", 0) == 0) {
            // The third bracket holds "source:line".
            size_t at = 0;
            for (int i = 0; i < 3 && at != std::string::npos; ++i) at = line.find('[', at + 1);
            source = at == std::string::npos ? "" : line.substr(at + 1, line.find(':', at) - at - 1);
            continue;
        }
        const size_t detail = line.find("DETAIL:\t ");
        if (detail == std::string::npos) continue;
        const std::string text = line.substr(detail + 9);
        if (source == "mg_kdx_scan" && text.rfind("query: ", 0) == 0) {
            if (!count.data_finds++) count.first_find = text.substr(7);
            count.last_find = text.substr(7);
        } else if (source == "md_schema" && (text.rfind("query", 0) == 0 || text.rfind("command", 0) == 0)) {
            ++count.schema_reads;
        } else if (source == "mg_kdx_schema" && text.rfind("sampled ", 0) == 0) {
            ++count.samplings;
        }
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    long n = 100000;
    int reps = 3;
    const char* given_uri = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--docs" && i + 1 < argc) n = std::atol(argv[++i]);
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a[0] != '-' && !given_uri) given_uri = argv[i];
        else {
            std::fprintf(stderr, "usage: select_bench [--docs N] [--reps R] [URI]\n");
            return 2;
        }
    }
    const std::string uri_text = uri_or_default(given_uri);
    mongoc_init();
    mongoc_log_set_handler(nullptr, nullptr);
    mongoc_uri_t* uri = mongoc_uri_new(uri_text.c_str());
    if (!uri) {
        std::fprintf(stderr, "bad URI %s\n", uri_text.c_str());
        return 2;
    }
    const mongoc_host_list_t* host = mongoc_uri_get_hosts(uri);
    const std::string server = std::string(host->host) + ":" + std::to_string(host->port);
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);
    const std::string db = "select_bench_" + std::to_string(static_cast<long>(getpid()));
    const std::string md = db + "_md";

    bulk_load(client, db, "docs", n, [](bson_t* d, long i) { make_document(d, i, 100); });
    bulk_load(client, db, "j1", 1000, [](bson_t* d, long i) { make_document(d, i, 1000); });
    bulk_load(client, db, "j2", 1000, [](bson_t* d, long i) { make_document(d, i, 1000); });
    // The target of the copy holds a document from the start, so that
    // sampling finds its columns.
    insert_json(client, db, "j3", R"({"_id": -1, "k": -1, "p": -1})");
    for (const char* table : {"docs", "j1", "j2", "j3"}) describe_table(client, db, md, table);

    OdbcConfig config;
    const std::vector<std::string> sampling = {"Server = " + server, "Database = " + db};
    std::vector<std::string> schema = sampling;
    schema.insert(schema.end(), {"MD_Server = " + server, "MD_Database = " + md});
    const std::filesystem::path log_path = config.dir / "backend.log";
    const std::vector<std::string> logging = {"Logging = yes", "LogFile = " + log_path.string()};
    config.add_dsn("sampling", sampling);
    config.add_dsn("schema", schema);
    std::vector<std::string> with_log = sampling;
    with_log.insert(with_log.end(), logging.begin(), logging.end());
    config.add_dsn("sampling_log", with_log);
    with_log = schema;
    with_log.insert(with_log.end(), logging.begin(), logging.end());
    config.add_dsn("schema_log", with_log);

    // Rows and sum the documents give: p = 7 keeps every hundredth k.
    long expected_rows = 0;
    long long expected_sum = 0;
    for (long i = 7; i < n; i += 100) ++expected_rows, expected_sum += i;

    std::printf("select_bench: %s at %s\n%s over %ld documents (%ld rows), rowset 100\n", server_name(client).c_str(),
                uri_text.c_str(), filter_sql, n, expected_rows);
    {
        Odbc by_sampling("sampling"), by_schema("schema");
        const std::vector<std::string> sides = {"raw find", "sampling", "schema db"};
        auto run = [&](size_t side) {
            return side == 0 ? raw_run(client, db) : driver_run((side == 1 ? by_sampling : by_schema).dbc, filter_sql);
        };
        std::map<size_t, std::vector<double>> cpu, wall;
        for (size_t side = 0; side < sides.size(); ++side) run(side); // warm-up
        for (int r = 0; r < reps; ++r)
            for (size_t k = 0; k < sides.size(); ++k) {
                const size_t side = (k + r) % sides.size();
                Timer timer;
                const Run result = run(side);
                cpu[side].push_back(timer.cpu());
                wall[side].push_back(timer.wall());
                if (result.rows != expected_rows || result.sum != expected_sum)
                    std::printf("  %s: %ld rows, sum %lld; the documents give %ld rows, sum %lld\n",
                                sides[side].c_str(), result.rows, result.sum, expected_rows, expected_sum);
            }
        std::printf("  %-10s CPU ms (min/median)  wall ms (min/median)  CPU x raw (median)  wall x raw (median)\n",
                    "");
        const Spread raw_cpu = spread(cpu[0]), raw_wall = spread(wall[0]);
        for (size_t side = 0; side < sides.size(); ++side) {
            const Spread c = spread(cpu[side]), w = spread(wall[side]);
            std::printf("  %-10s %8.2f / %8.2f   %8.2f / %8.2f   %8.2f            %8.2f\n", sides[side].c_str(),
                        c.min * 1e3, c.median * 1e3, w.min * 1e3, w.median * 1e3, c.median / raw_cpu.median,
                        w.median / raw_wall.median);
        }
    }

    // INSERT ... SELECT of the restriction's rows: with a schema database
    // each written row once read the target's description again.
    std::printf("\n%s (%ld rows), j3 emptied before each\n", copy_sql, expected_rows);
    {
        Odbc by_sampling("sampling"), by_schema("schema");
        const std::vector<std::string> sides = {"raw copy", "sampling", "schema db"};
        std::map<size_t, std::vector<double>> cpu, wall;
        for (int r = 0; r < reps; ++r)
            for (size_t k = 0; k < sides.size(); ++k) {
                const size_t side = (k + r) % sides.size();
                empty_copy_target(client, db);
                Timer timer;
                if (side == 0) raw_copy(client, db);
                else driver_exec((side == 1 ? by_sampling : by_schema).dbc, copy_sql);
                cpu[side].push_back(timer.cpu());
                wall[side].push_back(timer.wall());
                const long written = document_count(client, db, "j3") - 1;
                if (written != expected_rows)
                    std::printf("  %s: %ld rows written; the documents give %ld\n", sides[side].c_str(), written,
                                expected_rows);
            }
        std::printf("  %-10s CPU ms (min/median)  wall ms (min/median)  CPU x raw (median)  wall x raw (median)\n",
                    "");
        const Spread raw_cpu = spread(cpu[0]), raw_wall = spread(wall[0]);
        for (size_t side = 0; side < sides.size(); ++side) {
            const Spread c = spread(cpu[side]), w = spread(wall[side]);
            std::printf("  %-10s %8.2f / %8.2f   %8.2f / %8.2f   %8.2f            %8.2f\n", sides[side].c_str(),
                        c.min * 1e3, c.median * 1e3, w.min * 1e3, w.median * 1e3, c.median / raw_cpu.median,
                        w.median / raw_wall.median);
        }
        empty_copy_target(client, db);
    }

    // A fresh connection per statement, so the table descriptions are read
    // (or sampled) again and the count shows they are not taken for data finds.
    std::printf("\nfinds per statement (back-end log; data finds only)\n");
    for (const char* sql : {filter_sql, join_sql, copy_sql}) {
        for (const char* dsn : {"sampling_log", "schema_log"}) {
            empty_copy_target(client, db);
            std::filesystem::remove(log_path);
            Run result;
            {
                Odbc odbc(dsn);
                if (sql == copy_sql) driver_exec(odbc.dbc, sql);
                else result = driver_run(odbc.dbc, sql);
            }
            const LogCount count = read_log(log_path);
            std::printf("  %-42s %-12s %6ld rows  %5ld data finds  (not counted: %ld schema-db reads, %ld samplings)\n",
                        sql, dsn, result.rows, count.data_finds, count.schema_reads, count.samplings);
            if (count.data_finds)
                std::printf("  %-55s first find %s, last %s\n", "", count.first_find.c_str(), count.last_find.c_str());
        }
    }

    drop_database(client, db);
    drop_database(client, md);
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    mongoc_cleanup();
    return 0;
}
