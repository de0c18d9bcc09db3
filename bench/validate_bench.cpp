// Validation cost of a chain of inner joins: time and peak memory to
// prepare SELECT * FROM t0 JOIN t1 ON ... JOIN t(n-1) ON ... for growing n,
// over an in-memory catalogue (no server), and the ratio of each step to
// the previous one. A cost linear in the number of joins shows as a ratio
// near (n + 4) / n; a doubling per join as 16 for every step of four.
//
// validate_bench [largest n]   (defaults to 24, in steps of 4 from 4)
#include "validate.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t COLUMNS = 4; // k, a, b, c

// Accepts t followed by a number from 0 to 1000 and nothing after it: t12 gives 12, while t12x and
// t1001 are refused. This limits the catalogue to 1001 tables.
bool table_number(const char* name, int* out) {
    if (!name || name[0] != 't') return false;
    char* end = nullptr;
    const long n = std::strtol(name + 1, &end, 10);
    if (*end || n < 0 || n > 1000) return false;
    *out = static_cast<int>(n);
    return true;
}

// Makes up a table for any name that table_number accepts, so the catalogue needs no storage and
// its cost hardly weighs on the measurement. The one key column announced here has to agree with
// pk_info.
int32_t table_info(void*, KDXBackendHandle*, const KDXQualifiedName& name, KDXTableInfo* out) {
    int n = 0;
    if (!table_number(name.table, &n)) return KDX_TABLE_NOT_FOUND;
    std::snprintf(out->catalog, sizeof out->catalog, "db");
    std::snprintf(out->schema, sizeof out->schema, "dbo");
    std::snprintf(out->table, sizeof out->table, "t%d", n);
    out->column_count = COLUMNS;
    out->key_count = 1;
    return KDX_SUCCESS;
}

int32_t column_info(void*, KDXBackendHandle*, const KDXQualifiedName& name, int32_t count, KDXColumnInfo* out,
                    const KDXTableInfo*) {
    int n = 0;
    if (!table_number(name.table, &n)) return KDX_TABLE_NOT_FOUND;
    static const char* const names[COLUMNS] = {"k", "a", "b", "c"};
    // count is the room the caller has in out, so at most that many columns are described.
    for (int32_t i = 0; i < count && i < COLUMNS; ++i) {
        KDXColumnInfo& o = out[i];
        std::snprintf(o.catalog, sizeof o.catalog, "db");
        std::snprintf(o.schema, sizeof o.schema, "dbo");
        std::snprintf(o.table, sizeof o.table, "t%d", n);
        std::snprintf(o.name, sizeof o.name, "%s", names[i]);
        type_info_for_sql_type(&o.type, SQL_INTEGER);
        // Ordinals count from 1, whereas pk_info names the key column by its index from 0.
        o.ordinal = i + 1;
    }
    return KDX_SUCCESS;
}

int32_t pk_info(void*, KDXBackendHandle*, const KDXQualifiedName& name, int32_t, KDXKeyDescription* d, KDXTableInfo*,
                KDXColumnInfo*) {
    int n = 0;
    if (!table_number(name.table, &n)) return KDX_TABLE_NOT_FOUND;
    // Appends to the description at the caller's count; k, column 0, is the whole primary key.
    KDXKeyColumn& key = d->keys[d->count++];
    key.column = 0;
    std::snprintf(key.name, sizeof key.name, "k");
    return KDX_SUCCESS;
}

// Fills one driver's function table. The drivers differ only in their link and in whether they
// know tables: with tables false each lookup answers KDX_TABLE_NOT_FOUND.
void install(KDXDriver* d, const char* link, bool tables) {
    // The views and the information schema know no table.
    auto none_info = [](void*, KDXBackendHandle*, const KDXQualifiedName&, KDXTableInfo*) -> int32_t {
        return KDX_TABLE_NOT_FOUND;
    };
    std::snprintf(d->link, sizeof d->link, "%s", link);
    d->KDXAllocHandle = kdx_err;
    d->KDXFreeHandle = kdx_ok;
    d->KDXConnect = kdx_ok;
    d->KDXDisconnect = kdx_ok;
    // The plus turns the lambda, which captures nothing, into a plain function pointer, so that
    // both branches of the conditional have one type.
    d->KDXGetTableInfo = tables ? table_info : +none_info;
    d->KDXGetColumnInfo = column_info;
    d->KDXTablePKInfo = pk_info;
    d->KDXStartTransaction = kdx_ok;
    d->KDXEndTransaction = kdx_ok;
}

std::string join_chain(int n) {
    std::string sql = "SELECT * FROM t0";
    for (int i = 1; i < n; ++i)
        sql += " JOIN t" + std::to_string(i) + " ON t" + std::to_string(i - 1) + ".k = t" + std::to_string(i) + ".a";
    return sql;
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // This is the high-water mark of the process, which does not fall when memory is released. On
    // Linux it is in KiB.
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 24;
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    // ODBC wants the version declared before a connection is allocated on the environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    Connection* connection = static_cast<Connection*>(dbc);
    Statement* statement = static_cast<Statement*>(stmt);
    DALHandle* dal = connection->dal;
    // The back-end table is filled by hand in place of a real connect. calloc leaves every entry
    // that install does not set at null.
    dal->drivers = static_cast<KDXDriver**>(std::calloc(DAL_BACKEND_COUNT, sizeof(KDXDriver*)));
    dal->count = DAL_BACKEND_COUNT;
    const char* links[DAL_BACKEND_COUNT] = {"$$$VIEWS$$$", "$$$INFO_SCHEMA$$$", ""};
    for (int i = 0; i < DAL_BACKEND_COUNT; ++i) {
        dal->drivers[i] = static_cast<KDXDriver*>(std::calloc(1, sizeof(KDXDriver)));
        // Only the last back-end knows the tables; the two before it, for the views and the
        // information schema, find none.
        install(dal->drivers[i], links[i], i == DAL_BACKEND_COUNT - 1);
    }
    // No SQLConnect runs, so the connection's state is set by hand here, and set again before the
    // handle is freed.
    connection->state = 5;

    std::printf("%8s %12s %14s %12s %14s\n", "tables", "seconds", "peak RSS +KB", "time ratio", "memory ratio");
    double previous_seconds = 0;
    long previous_kb = 0;
    for (int n = 4; n <= largest; n += 4) {
        const std::string sql = join_chain(n);
        const long before = peak_rss_kb();
        const auto start = std::chrono::steady_clock::now();
        // The previous chain's parse memory is released inside the timed stretch, so its cost
        // counts in the following step. The first step has nothing to release.
        if (statement->parse_memory) tv_mem_release_handle(statement->parse_memory);
        statement->parse_memory = tv_mem_alloc_handle(statement->memory);
        // The context is allocated in the new parse memory, so it has to be made anew for each
        // chain. The plan root is cleared too, because it belonged to the previous statement.
        statement->parse_context = parse_context_new(statement->parse_memory);
        statement->plan_root = nullptr;
        SetupErrorHeader(statement->diag, 0);
        // Validation works on the statement just parsed, and the short circuit skips it when the
        // parse fails.
        if (sql_parse(statement->parse_context, sql.c_str(), 0, nullptr, 0) != PARSE_OK ||
            connection->services.validate_statements(statement) != 0) {
            std::fprintf(stderr, "%d tables: not validated\n", n);
            return 2;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Peak growth over the run so far: each chain is larger than the last,
        // so the growth is this chain's.
        const long kb = peak_rss_kb() - before;
        std::printf("%8d %12.4f %14ld", n, seconds, kb);
        // The first step has no predecessor, so it prints a dash for both ratios.
        if (previous_seconds > 0) std::printf(" %12.2f", seconds / previous_seconds);
        else std::printf(" %12s", "-");
        // Guarded apart from the time: a step that fits under the earlier peak grows by 0 KB, and
        // the next one then has nothing to divide by.
        if (previous_kb > 0) std::printf(" %14.2f\n", static_cast<double>(kb) / previous_kb);
        else std::printf(" %14s\n", "-");
        previous_seconds = seconds;
        previous_kb = kb;
    }
    DALClose(dal);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    connection->state = 2;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
