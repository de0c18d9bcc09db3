// Rows per second of a SELECT whose restriction keeps 1% of N documents,
// through the engine and through a plain find with the same filter, and the
// number of finds a join of two 1,000-document tables issues.
//
// select_bench [N] [mongodb URI]   (N defaults to 1,000,000; the URI to
// mongodb://127.0.0.1:27017, or TV_BENCH_URI)
#include "dal.h"
#include "evaluate.h"
#include "exec_setup.h"
#include "mg_kdx.h"
#include "statements.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

bson_t* json(const std::string& text) {
    bson_error_t error;
    bson_t* b = bson_new_from_json(reinterpret_cast<const uint8_t*>(text.c_str()), -1, &error);
    if (!b) {
        std::fprintf(stderr, "bad JSON %s: %s\n", text.c_str(), error.message);
        std::exit(2);
    }
    return b;
}

void insert_many(mongoc_client_t* client, const std::string& db, const char* name, long n, long modulus) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), name);
    mongoc_bulk_operation_t* bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
    long pending = 0;
    for (long i = 0; i < n; ++i) {
        bson_t doc = BSON_INITIALIZER;
        BSON_APPEND_INT32(&doc, "_id", static_cast<int32_t>(i));
        BSON_APPEND_INT32(&doc, "k", static_cast<int32_t>(i));
        BSON_APPEND_INT32(&doc, "p", static_cast<int32_t>(i % modulus));
        mongoc_bulk_operation_insert(bulk, &doc);
        bson_destroy(&doc);
        if (++pending == 10000 || i + 1 == n) {
            bson_error_t error;
            if (!mongoc_bulk_operation_execute(bulk, nullptr, &error)) {
                std::fprintf(stderr, "insert failed: %s\n", error.message);
                std::exit(2);
            }
            mongoc_bulk_operation_destroy(bulk);
            bulk = mongoc_collection_create_bulk_operation_with_opts(c, nullptr);
            pending = 0;
        }
    }
    mongoc_bulk_operation_destroy(bulk);
    mongoc_collection_destroy(c);
}

void insert_one(mongoc_client_t* client, const std::string& db, const char* name, const std::string& text) {
    mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), name);
    bson_t* doc = json(text);
    mongoc_collection_insert_one(c, doc, nullptr, nullptr, nullptr);
    bson_destroy(doc);
    mongoc_collection_destroy(c);
}

// A table over a collection with the integer columns _id, k and p.
void describe_table(mongoc_client_t* client, const std::string& db, const std::string& md, const char* name) {
    const std::string key = R"("sql_catalog": ")" + db + R"(", "sql_schema": "dbo", "sql_table": ")" + name + "\", ";
    insert_one(client, md, "tables",
               "{" + key + R"("mongo_name": ")" + name + R"(", "mongo_database": ")" + db +
                   R"(", "type": "TABLE", "virtual_array": false})");
    int index = 1;
    for (const char* column : {"_id", "k", "p"})
        insert_one(client, md, "columns",
                   "{" + key + R"("index": )" + std::to_string(index++) + R"(, "sql_name": ")" + column +
                       R"(", "mongo_name": ")" + column + R"(", "sql_type": 4, "mongo_type": 16, "visible": true})");
}

struct Engine {
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    Statement* statement = nullptr;

    Engine(const std::string& server, const std::string& db, const std::string& md, const std::string& log) {
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        Connection* connection = static_cast<Connection*>(dbc);
        statement = static_cast<Statement*>(stmt);
        con_str* attributes = static_cast<con_str*>(tv_mem_alloc(connection->memory, sizeof(con_str)));
        init_con_str(attributes);
        std::string text = "SERVER=" + server + ";DATABASE=" + db + ";MD_SERVER=" + server + ";MD_DATABASE=" + md;
        if (!log.empty()) text += ";LOGGING=yes;LOGFILE=" + log;
        parse_connection_string(attributes, connection->memory, text.c_str(), SQL_NTS, 0);
        connection->attributes = attributes;
        if (DALOpen(connection->dal, attributes, nullptr) != KDX_SUCCESS) {
            std::fprintf(stderr, "cannot open the data-access layer\n");
            std::exit(2);
        }
    }
    ~Engine() {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        DALClose(static_cast<Connection*>(dbc)->dal);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    // Rows delivered, each with its first select item read.
    long run(const std::string& sql) {
        if (compile_text(statement, reinterpret_cast<const SQLCHAR*>(sql.c_str()), SQL_NTS, 0, false) == -1) {
            std::fprintf(stderr, "compile failed: %s\n", sql.c_str());
            std::exit(2);
        }
        if (!statement->current_plan) statement->current_plan = ListData(ListFirst(statement->plan_root->plans));
        PlanQuery* query = static_cast<PlanQuery*>(statement->current_plan);
        if (execute_select(statement) == -1) {
            std::fprintf(stderr, "execute failed: %s\n", sql.c_str());
            std::exit(2);
        }
        mem_handle* mem = tv_mem_alloc_handle(statement->memory);
        long rows = 0;
        for (;;) {
            const int rc = next_joined_row(statement, query->exec_node);
            if (rc != 0 && rc != 1) break;
            Value* v = eval_value(query->select_items[0]->column->expr, mem, statement);
            if (v) release_value(mem, v);
            ++rows;
        }
        tv_mem_release_handle(mem);
        free_select_state(query, statement);
        return rows;
    }
};

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    const char* env_uri = std::getenv("TV_BENCH_URI");
    const std::string uri = argc > 2 ? argv[2] : env_uri ? env_uri : "mongodb://127.0.0.1:27017";
    kdx_mongoc_init();
    mongoc_uri_t* parsed = mongoc_uri_new(uri.c_str());
    if (!parsed) {
        std::fprintf(stderr, "bad URI %s\n", uri.c_str());
        return 2;
    }
    const mongoc_host_list_t* host = mongoc_uri_get_hosts(parsed);
    const std::string server = std::string(host->host) + ":" + std::to_string(host->port);
    mongoc_client_t* client = mongoc_client_new_from_uri(parsed);
    const std::string db = "tvbench_" + std::to_string(static_cast<long>(getpid()));
    const std::string md = db + "_md";

    insert_many(client, db, "docs", n, 100);
    describe_table(client, db, md, "docs");
    insert_many(client, db, "j1", 1000, 1000);
    insert_many(client, db, "j2", 1000, 1000);
    describe_table(client, db, md, "j1");
    describe_table(client, db, md, "j2");

    long engine_rows = 0;
    double engine_seconds = 0;
    {
        Engine engine(server, db, md, "");
        const auto start = clock_type::now();
        engine_rows = engine.run("SELECT k FROM docs WHERE p = 7");
        engine_seconds = seconds_since(start);
    }
    long raw_rows = 0;
    double raw_seconds = 0;
    {
        mongoc_collection_t* c = mongoc_client_get_collection(client, db.c_str(), "docs");
        bson_t* filter = json(R"({"p": 7})");
        const auto start = clock_type::now();
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter, nullptr, nullptr);
        const bson_t* doc;
        bson_iter_t it;
        while (mongoc_cursor_next(cursor, &doc)) {
            if (bson_iter_init_find(&it, doc, "k")) (void)bson_iter_int32(&it);
            ++raw_rows;
        }
        raw_seconds = seconds_since(start);
        mongoc_cursor_destroy(cursor);
        bson_destroy(filter);
        mongoc_collection_destroy(c);
    }
    const double engine_rate = engine_rows / engine_seconds;
    const double raw_rate = raw_rows / raw_seconds;
    std::printf("documents: %ld, rows kept: engine %ld, find %ld\n", n, engine_rows, raw_rows);
    std::printf("engine: %.0f rows/s, find: %.0f rows/s, engine/find: %.3f\n", engine_rate, raw_rate,
                engine_rate / raw_rate);

    const std::filesystem::path log = std::filesystem::temp_directory_path() / (db + ".log");
    long join_rows = 0;
    {
        Engine engine(server, db, md, log.string());
        join_rows = engine.run("SELECT j1.k FROM j1, j2 WHERE j1.k = j2.k");
    }
    long finds = 0;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find("DETAIL:\t query: ") != std::string::npos) ++finds;
    }
    std::filesystem::remove(log);
    std::printf("join 1,000 x 1,000: %ld rows, %ld finds\n", join_rows, finds);

    for (const std::string& name : {db, md}) {
        mongoc_database_t* d = mongoc_client_get_database(client, name.c_str());
        mongoc_database_drop_with_opts(d, nullptr, nullptr);
        mongoc_database_destroy(d);
    }
    mongoc_client_destroy(client);
    mongoc_uri_destroy(parsed);
    return 0;
}
