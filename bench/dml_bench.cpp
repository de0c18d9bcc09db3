// Data changes through the driver manager against libmongoc bulk
// operations doing the same writes:
//   - INSERT of `--inserts` rows through a prepared statement with a
//     parameter array of 1, 100 and 1,000 rows per SQLExecute, against a
//     bulk insert of the same documents in batches of the same size;
//   - UPDATE and DELETE of `--rows` rows (one searched statement each,
//     whose condition and constant value the server can take whole, so
//     that the driver sends it as one operation), against libmongoc's
//     update_many and delete_many with the same filter, at each size of the
//     list.
// Client CPU (getrusage user + system; the server is another process) and
// wall time: a warm-up round, then `--reps` rounds alternating the sides
// (seven times as many for the INSERT in arrays of 100 and 1,000 rows),
// minimum and median, and the median of the rounds' ratios of the driver
// to the bulk (a round on a busy machine slows both sides of it alike).
// A change the driver checks first for documents of unsampled types is
// also set against the bulk call made after that check (its filter read
// from the back-end's log of a run of the same change): the difference is
// what the driver adds to its requests.
// The first line names the server measured (its buildInfo).
//
//   dml_bench [--inserts 10000] [--rows 10000[,N...]] [--reps 3] [--batch N] [--no-warm-up] [--per-row]
//             [--index] [--unchanged N] [--instructions] [URI]
//
// --batch measures the INSERT with that array size only (for a profile of
// one size). --no-warm-up leaves out the UPDATE and DELETE warm-up round:
// at 10,000 rows the v1 test server's update_many alone takes minutes.
// --per-row gives the UPDATE and DELETE a condition the server cannot take
// whole (k + 0 >= 0), so that the driver reads and writes each row by its key.
// --index gives the changed collection an index on k, as a collection
// changed by a condition on k would have on a server that keeps indexes:
// then the driver's check for documents of unsampled types in k reads the
// index rather than every document (without it the check reads the whole
// collection, about what the change itself reads).
// --unchanged N puts N documents beside the changed ones that the condition
// does not select (k below 0), as in a table changed in part: with --index
// the check then reads only the index's changed part, where without it it
// reads them all.
// --instructions counts, under callgrind, the instructions per row of each
// side's INSERT (one round, each in a process of its own after an unmeasured
// run of the same inserts) and leaves the UPDATE and DELETE out. Each such
// process is `dml_bench --insert-child driver|bulk BATCH N DB URI`, which
// may be run by hand for a profile (the data source "bench" of ODBCINI
// naming DB; the collection's seed is made when missing).
//
// URI defaults to TV_BENCH_URI, else mongodb://127.0.0.1:27017. `make bench`
// runs it against a fresh test server of each kind.
#include "bench_common.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using namespace bench;

// The collections' first document, which the driver samples for its
// columns; it stays while the measured rows come and go.
void make_seed(mongoc_client_t* client, const std::string& db, const char* collection) {
    bulk_load(client, db, collection, 1, [](bson_t* d, long) {
        BSON_APPEND_INT32(d, "_id", -1);
        BSON_APPEND_INT32(d, "k", -1);
        BSON_APPEND_UTF8(d, "s", "seed");
    });
}

// The text of row i ("row 17") into `out`, terminated; its length. Both
// sides of the INSERT make their texts with it, so that the application's
// own work is the same on each and the ratio is the driver's.
constexpr size_t text_size = 24;
int row_text(long i, char* out) {
    std::memcpy(out, "row ", 4);
    const auto end = std::to_chars(out + 4, out + text_size - 1, i).ptr;
    *end = '\0';
    return static_cast<int>(end - out);
}

// An ascending index on one field; says why on failure.
bool create_index(mongoc_client_t* client, const std::string& db, const char* collection, const char* field) {
    const std::string name = std::string(field) + "_1";
    bson_t* command = BCON_NEW("createIndexes", BCON_UTF8(collection), "indexes", "[", "{", "key", "{",
                               BCON_UTF8(field), BCON_INT32(1), "}", "name", BCON_UTF8(name.c_str()), "}", "]");
    mongoc_database_t* d = mongoc_client_get_database(client, db.c_str());
    bson_error_t error;
    const bool made = mongoc_database_write_command_with_opts(d, command, nullptr, nullptr, &error);
    if (!made) std::fprintf(stderr, "index on %s.%s: %s\n", collection, field, error.message);
    mongoc_database_destroy(d);
    bson_destroy(command);
    return made;
}

void make_row(bson_t* d, long i) {
    char text[text_size];
    const int length = row_text(i, text);
    BSON_APPEND_INT32(d, "_id", static_cast<int32_t>(i));
    BSON_APPEND_INT32(d, "k", static_cast<int32_t>(i));
    bson_append_utf8(d, "s", 1, text, length);
}

// Removes the measured rows, keeping the seed.
void clear_rows(mongoc_client_t* client, const std::string& db, const char* collection) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection);
    bson_t* filter = BCON_NEW("_id", "{", "$gte", BCON_INT32(0), "}");
    bson_error_t error;
    if (!mongoc_collection_delete_many(c, filter, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "clearing %s failed: %s\n", collection, error.message);
        std::exit(2);
    }
    bson_destroy(filter);
    mongoc_collection_destroy(c);
}

long count_where(mongoc_client_t* client, const std::string& db, const char* collection, const bson_t* filter) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), collection);
    const int64_t n = mongoc_collection_count_documents(c, filter, nullptr, nullptr, nullptr, nullptr);
    mongoc_collection_destroy(c);
    return static_cast<long>(n);
}

void execute_bulk(mongoc_bulk_operation_t* bulk, const char* what) {
    bson_error_t error;
    if (!mongoc_bulk_operation_execute(bulk, nullptr, &error)) {
        std::fprintf(stderr, "%s failed: %s\n", what, error.message);
        std::exit(2);
    }
    mongoc_bulk_operation_destroy(bulk);
}

// n rows through the driver, `batch` parameter sets per SQLExecute.
void driver_insert(SQLHDBC dbc, long n, long batch) {
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLPrepare(stmt, sql_text("INSERT INTO ins (_id, k, s) VALUES (?, ?, ?)"), SQL_NTS), SQL_HANDLE_STMT, stmt,
          "SQLPrepare");
    std::vector<SQLINTEGER> ids(static_cast<size_t>(batch));
    std::vector<char> texts(static_cast<size_t>(batch) * text_size);
    std::vector<SQLLEN> lengths(static_cast<size_t>(batch), SQL_NTS);
    std::vector<SQLUSMALLINT> statuses(static_cast<size_t>(batch));
    check(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(batch), 0), SQL_HANDLE_STMT, stmt,
          "SQLSetStmtAttr");
    check(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_HANDLE_STMT, stmt,
          "SQLSetStmtAttr");
    check(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr),
          SQL_HANDLE_STMT, stmt, "SQLBindParameter");
    check(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr),
          SQL_HANDLE_STMT, stmt, "SQLBindParameter");
    check(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, text_size - 1, 0, texts.data(), text_size,
                           lengths.data()),
          SQL_HANDLE_STMT, stmt, "SQLBindParameter");
    for (long first = 0; first < n; first += batch) {
        for (long j = 0; j < batch; ++j) {
            ids[static_cast<size_t>(j)] = static_cast<SQLINTEGER>(first + j);
            row_text(first + j, &texts[static_cast<size_t>(j) * text_size]);
        }
        const SQLRETURN rc = SQLExecute(stmt);
        if (rc != SQL_SUCCESS) check(SQL_ERROR, SQL_HANDLE_STMT, stmt, "SQLExecute (a row failed)");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

void raw_insert(mongoc_client_t* client, const std::string& db, long n, long batch) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), "ins");
    for (long first = 0; first < n; first += batch) {
        mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
        for (long i = first; i < first + batch; ++i) {
            bson_t doc = BSON_INITIALIZER;
            make_row(&doc, i);
            mongoc_bulk_operation_insert(bulk, &doc);
            bson_destroy(&doc);
        }
        execute_bulk(bulk, "bulk insert");
    }
    mongoc_collection_destroy(c);
}

SQLLEN driver_change(SQLHDBC dbc, const char* sql) {
    SQLHSTMT stmt;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    check(SQLExecDirect(stmt, sql_text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, sql);
    SQLLEN count = 0;
    SQLRowCount(stmt, &count);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return count;
}

// A copy of a document read with "tv_type_key" for "$type", the keys given
// back at every depth.
void rename_type_keys(const bson_t* from, bson_t* to) {
    bson_iter_t it;
    if (!bson_iter_init(&it, from)) return;
    while (bson_iter_next(&it)) {
        const char* key = std::strcmp(bson_iter_key(&it), "tv_type_key") ? bson_iter_key(&it) : "$type";
        const bool array = BSON_ITER_HOLDS_ARRAY(&it);
        if (array || BSON_ITER_HOLDS_DOCUMENT(&it)) {
            uint32_t length = 0;
            const uint8_t* data = nullptr;
            if (array) bson_iter_array(&it, &length, &data);
            else bson_iter_document(&it, &length, &data);
            bson_t inner, child;
            bson_init_static(&inner, data, length);
            if (array) bson_append_array_begin(to, key, -1, &child);
            else bson_append_document_begin(to, key, -1, &child);
            rename_type_keys(&inner, &child);
            if (array) bson_append_array_end(to, &child);
            else bson_append_document_end(to, &child);
        } else {
            bson_append_value(to, key, -1, bson_iter_value(&it));
        }
    }
}

// The filter of the driver's check, before a change the server makes
// whole, that no document holds in a field the change reads or writes a
// type its column was not sampled with: as the back-end's log shows the
// last one it sent (the form depends on the server, which the driver asks
// which types its $type names). Null where the log shows none.
bson_t* logged_check(const std::filesystem::path& log) {
    std::ifstream in(log);
    const std::string marker = "untrusted anywhere: ";
    std::string line, last;
    while (std::getline(in, line))
        if (const size_t at = line.find(marker); at != std::string::npos) last = line.substr(at + marker.size());
    if (last.empty()) return nullptr;
    // libbson's JSON reader takes a "$type" key for the legacy form of a
    // binary value: the keys are read under another name and given theirs
    // back.
    const std::string type_key = "\"$type\"", stand_in = "\"tv_type_key\"";
    for (size_t at; (at = last.find(type_key)) != std::string::npos;) last.replace(at, type_key.size(), stand_in);
    bson_error_t error;
    bson_t* read = bson_new_from_json(reinterpret_cast<const uint8_t*>(last.c_str()), -1, &error);
    if (!read) {
        std::fprintf(stderr, "the logged check %s is no JSON: %s\n", last.c_str(), error.message);
        return nullptr;
    }
    bson_t* filter = bson_new();
    rename_type_keys(read, filter);
    bson_destroy(read);
    return filter;
}

// The driver's check made by hand: the first document its filter selects,
// which the benchmark's documents never hold.
void raw_check(mongoc_collection_t* c, const bson_t* filter) {
    bson_t* opts = BCON_NEW("projection", "{", "_id", BCON_INT32(1), "}", "batchSize", BCON_INT32(1), "singleBatch",
                            BCON_BOOL(true));
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, opts, nullptr);
    const bson_t* found = nullptr;
    if (mongoc_cursor_next(cursor, &found)) {
        std::fprintf(stderr, "the check found a document of an unsampled type\n");
        std::exit(2);
    }
    close_cursor(cursor, "check");
    bson_destroy(opts);
}

// The same change as one libmongoc call: an update_many or delete_many of
// every document the statement's condition selects; with a check, after
// the driver's check (raw_check), so that the difference to the driver is
// what it adds to its own requests.
void raw_change(mongoc_client_t* client, const std::string& db, bool update, const char* value,
                const bson_t* check_filter) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), "chg");
    if (check_filter) raw_check(c, check_filter);
    bson_t* selector = BCON_NEW("k", "{", "$gte", BCON_INT32(0), "}");
    bson_t* set = BCON_NEW("$set", "{", "s", BCON_UTF8(value), "}");
    bson_error_t error;
    const bool done = update ? mongoc_collection_update_many(c, selector, set, nullptr, nullptr, &error)
                             : mongoc_collection_delete_many(c, selector, nullptr, nullptr, &error);
    if (!done) {
        std::fprintf(stderr, "%s failed: %s\n", update ? "update_many" : "delete_many", error.message);
        std::exit(2);
    }
    bson_destroy(set);
    bson_destroy(selector);
    mongoc_collection_destroy(c);
}

// One side's INSERT of n rows in arrays of `batch`, run once to warm the
// connection and the driver's view of the collection, then again between
// measured_begin and measured_end (what callgrind counts).
int insert_child(const std::string& side, long batch, long n, const std::string& db, const std::string& uri_text) {
    mongoc_uri_t* uri = open_uri(uri_text);
    if (!uri) return 2;
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);
    bson_t everything = BSON_INITIALIZER;
    if (count_where(client, db, "ins", &everything) == 0) make_seed(client, db, "ins");
    {
        const bool on_driver = side == "driver";
        std::unique_ptr<Odbc> odbc(on_driver ? new Odbc("bench") : nullptr);
        for (int round = 0; round < 2; ++round) {
            clear_rows(client, db, "ins");
            if (round == 1) measured_begin();
            if (on_driver) driver_insert(odbc->dbc, n, batch);
            else raw_insert(client, db, n, batch);
            if (round == 1) measured_end();
        }
    }
    clear_rows(client, db, "ins");
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    mongoc_cleanup();
    std::printf("RESULT done\n");
    return 0;
}

struct Figures {
    std::vector<double> cpu, wall;
};

// An INSERT in arrays of 100 rows and more takes milliseconds of client
// CPU, as much as a busy machine's noise: it runs this many times the
// rounds, which still take well under a second.
constexpr int quick_rounds = 7;

void print_pair(const char* what, const Figures& driver, const Figures& raw, const char* side = "bulk") {
    const Spread dc = spread(driver.cpu), dw = spread(driver.wall), rc = spread(raw.cpu), rw = spread(raw.wall);
    std::printf("  %-22s driver CPU %9.1f / %9.1f ms  wall %9.1f / %9.1f ms | %s CPU %8.1f / %8.1f ms  wall "
                "%8.1f / %8.1f ms | CPU x%7.2f  wall x%6.2f\n",
                what, dc.min * 1e3, dc.median * 1e3, dw.min * 1e3, dw.median * 1e3, side, rc.min * 1e3, rc.median * 1e3,
                rw.min * 1e3, rw.median * 1e3, paired_median(driver.cpu, raw.cpu),
                paired_median(driver.wall, raw.wall));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--insert-child") == 0)
        return insert_child(argv[2], std::atol(argv[3]), std::atol(argv[4]), argv[5], argv[6]);
    long inserts = 10000;
    std::vector<long> sizes = {10000};
    int reps = 3;
    long only_batch = 0;
    bool warm_up = true;
    bool per_row = false;
    bool indexed = false;
    long unchanged = 0;
    bool instructions = false;
    const char* given_uri = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // 0 leaves the INSERT measurements out.
        if (a == "--inserts" && i + 1 < argc) inserts = std::max(0L, std::atol(argv[++i]) / 1000 * 1000);
        else if (a == "--rows" && i + 1 < argc) sizes = positive_list(argv[++i]);
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--batch" && i + 1 < argc) only_batch = std::atol(argv[++i]);
        else if (a == "--no-warm-up") warm_up = false;
        else if (a == "--per-row") per_row = true;
        else if (a == "--index") indexed = true;
        else if (a == "--unchanged" && i + 1 < argc) unchanged = std::max(0L, std::atol(argv[++i]));
        else if (a == "--instructions") instructions = true;
        else if (a[0] != '-' && !given_uri) given_uri = argv[i];
        else sizes.clear();
        if (sizes.empty()) {
            std::fprintf(stderr, "usage: dml_bench [--inserts N] [--rows N[,N...]] [--reps R] [--batch N] "
                                 "[--no-warm-up] [--per-row] [--index] [--unchanged N] [--instructions] [URI]\n");
            return 2;
        }
    }
    mongoc_uri_t* uri = open_uri(uri_or_default(given_uri));
    if (!uri) return 2;
    // One update_many of every row may take the test server minutes; the
    // bulk side waits for it however long (the driver sends its changes in
    // pieces that each answer well within its own socket time-out).
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, 3600 * 1000);
    mongoc_client_t* client = mongoc_client_new_from_uri(uri);
    const std::string db = "dml_bench_" + std::to_string(static_cast<long>(getpid()));
    make_seed(client, db, "ins");
    make_seed(client, db, "chg");
    if (indexed && !create_index(client, db, "chg", "k")) return 2;
    // Below the seed's _id, so that clearing the measured rows keeps them.
    bulk_load(client, db, "chg", unchanged, [](bson_t* d, long i) {
        char text[text_size];
        const int length = row_text(i, text);
        BSON_APPEND_INT32(d, "_id", static_cast<int32_t>(-2 - i));
        BSON_APPEND_INT32(d, "k", static_cast<int32_t>(-2 - i));
        bson_append_utf8(d, "s", 1, text, length);
    });

    OdbcConfig config;
    config.add_dsn("bench", {"Server = " + server_address(uri), "Database = " + db});
    const std::filesystem::path log_path = config.dir / "backend.log";
    config.add_dsn("bench_log", {"Server = " + server_address(uri), "Database = " + db, "Logging = yes",
                                 "LogFile = " + log_path.string()});
    Odbc odbc("bench");
    bson_t everything = BSON_INITIALIZER;

    if (instructions) {
        std::printf("dml_bench: %s at %s\nINSERT of %ld rows (_id, k, s), instructions per row counted by "
                    "callgrind\n",
                    server_name(client).c_str(), uri_or_default(given_uri).c_str(), inserts);
        const std::string counts = (config.dir / "callgrind.out").string();
        for (long batch : {1L, 100L, 1000L}) {
            if (only_batch && batch != only_batch) continue;
            long long counted[2] = {-1, -1};
            for (int side = 0; side < 2; ++side) {
                const char* name = side == 0 ? "driver" : "bulk";
                std::string ignored;
                const std::vector<std::string> args =
                    under_callgrind({self_path(), "--insert-child", name, std::to_string(batch),
                                     std::to_string(inserts), db, uri_or_default(given_uri)},
                                    counts);
                if (!run_measurement(std::string(name) + " INSERT", args, 3600, &ignored)) return 2;
                counted[side] = callgrind_instructions(counts);
            }
            std::printf("  %4ld rows per execute: driver %10.0f  bulk %10.0f instr/row  x%.2f\n", batch,
                        static_cast<double>(counted[0]) / static_cast<double>(inserts),
                        static_cast<double>(counted[1]) / static_cast<double>(inserts),
                        counted[1] > 0 ? static_cast<double>(counted[0]) / static_cast<double>(counted[1]) : 0.0);
            std::fflush(stdout);
        }
        drop_database(client, db);
        mongoc_client_destroy(client);
        mongoc_uri_destroy(uri);
        mongoc_cleanup();
        return 0;
    }

    std::printf("dml_bench: %s at %s\n", server_name(client).c_str(), uri_or_default(given_uri).c_str());
    std::printf("min / median of %d rounds after a warm-up (of %d for arrays of 100 rows and more); x = median of "
                "the rounds' driver / bulk ratios\n",
                reps, reps * quick_rounds);
    if (inserts > 0)
        std::printf("INSERT of %ld rows (_id, k, s) through a parameter array, against bulk inserts of the same "
                    "batches\n",
                    inserts);
    for (long batch : {1L, 100L, 1000L}) {
        if (inserts == 0) break;
        if (only_batch && batch != only_batch) continue;
        Figures driver, raw;
        const int rounds = batch >= 100 ? reps * quick_rounds : reps;
        for (int r = -1; r < rounds; ++r) {
            for (int side = 0; side < 2; ++side) {
                const bool on_driver = (side + r) % 2 == 0;
                clear_rows(client, db, "ins");
                Timer timer;
                if (on_driver) driver_insert(odbc.dbc, inserts, batch);
                else raw_insert(client, db, inserts, batch);
                const double cpu = timer.cpu(), wall = timer.wall();
                const long written = count_where(client, db, "ins", &everything) - 1;
                if (written != inserts) {
                    std::fprintf(stderr, "%s wrote %ld rows of %ld\n", on_driver ? "driver" : "bulk", written, inserts);
                    return 2;
                }
                if (r < 0) continue;
                (on_driver ? driver : raw).cpu.push_back(cpu);
                (on_driver ? driver : raw).wall.push_back(wall);
            }
        }
        const std::string what = std::to_string(batch) + " row" + (batch > 1 ? "s" : "") + " per execute";
        print_pair(what.c_str(), driver, raw);
    }

    std::printf("UPDATE and DELETE (WHERE %s%s%s), against one update_many or delete_many with that filter\n",
                per_row ? "k + 0 >= 0, row by row" : "k >= 0", indexed ? ", an index on k" : "",
                unchanged ? (", " + std::to_string(unchanged) + " documents not selected beside them").c_str() : "");
    for (const long rows : sizes) {
        for (bool update : {true, false}) {
            const std::string where = per_row ? " WHERE k + 0 >= 0" : " WHERE k >= 0";
            auto statement = [&](const std::string& value) {
                return update ? "UPDATE chg SET s = '" + value + "'" + where : "DELETE FROM chg" + where;
            };
            // The driver's check, as its log shows it on a run of the same
            // change over the same documents.
            bson_t* check_filter = nullptr;
            if (!per_row) {
                clear_rows(client, db, "chg");
                bulk_load(client, db, "chg", rows, make_row);
                std::filesystem::remove(log_path);
                {
                    Odbc logged("bench_log");
                    driver_change(logged.dbc, statement("logged").c_str());
                }
                check_filter = logged_check(log_path);
            }
            // The driver, the bulk call, and (for a change the driver
            // checks first) the bulk call after the same check, in rotation.
            enum Side { driver_side, bulk_side, checked_side };
            const int sides = check_filter ? 3 : 2;
            Figures figures[3];
            for (int r = warm_up ? -1 : 0; r < reps; ++r) {
                for (int k = 0; k < sides; ++k) {
                    const Side side = static_cast<Side>((k + r + sides) % sides);
                    const bool on_driver = side == driver_side;
                    // Each round writes a value of its own, so that every
                    // document is rewritten, not merely matched.
                    const std::string value = "v" + std::to_string(r + 2) + "dbc"[side];
                    if (!update || (r == (warm_up ? -1 : 0) && k == 0)) {
                        clear_rows(client, db, "chg");
                        bulk_load(client, db, "chg", rows, make_row);
                    }
                    const std::string sql = statement(value);
                    Timer timer;
                    const SQLLEN counted = on_driver ? driver_change(odbc.dbc, sql.c_str()) : rows;
                    if (!on_driver)
                        raw_change(client, db, update, value.c_str(), side == checked_side ? check_filter : nullptr);
                    const double cpu = timer.cpu(), wall = timer.wall();
                    bson_t* changed = update ? BCON_NEW("s", BCON_UTF8(value.c_str()))
                                             : BCON_NEW("k", "{", "$gte", BCON_INT32(0), "}");
                    const long n = count_where(client, db, "chg", changed);
                    bson_destroy(changed);
                    if (counted != rows || n != (update ? rows : 0)) {
                        std::fprintf(stderr, "%s %s: row count %ld, %ld documents %s\n", on_driver ? "driver" : "bulk",
                                     update ? "UPDATE" : "DELETE", static_cast<long>(counted), n,
                                     update ? "hold the new value" : "left");
                        return 2;
                    }
                    if (r < 0) continue;
                    figures[side].cpu.push_back(cpu);
                    figures[side].wall.push_back(wall);
                }
            }
            const std::string what = std::string(update ? "UPDATE" : "DELETE") + " of " + std::to_string(rows);
            print_pair(what.c_str(), figures[driver_side], figures[bulk_side]);
            if (check_filter)
                print_pair("  against check + bulk", figures[driver_side], figures[checked_side], "chk+");
            if (check_filter) bson_destroy(check_filter);
        }
    }

    bson_destroy(&everything);
    drop_database(client, db);
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
    mongoc_cleanup();
    return 0;
}
