// The core every catalog function shares, its asynchronous job, the
// catalog services of the DriverServices table, and the layouts of the
// catalog results: the columns ODBC defines for each function and the
// columns its rows are ordered on.
#include "catalogs.h"
#include "execute.h"
#include "statements.h"
#include "statetransitions.h"
#include "wide.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int32_t NAME = 254; // the width of every name column

constexpr CatalogColumn V(const char* name, int16_t nullable = SQL_NULLABLE) {
    return {name, SQL_VARCHAR, NAME, nullable};
}
constexpr CatalogColumn S(const char* name, int16_t nullable = SQL_NULLABLE) {
    return {name, SQL_SMALLINT, 0, nullable};
}
constexpr CatalogColumn I(const char* name, int16_t nullable = SQL_NULLABLE) {
    return {name, SQL_INTEGER, 0, nullable};
}
constexpr int16_t NN = SQL_NO_NULLS;

constexpr CatalogColumn tables_columns[] = {V("TABLE_CAT"), V("TABLE_SCHEM"), V("TABLE_NAME", NN),
                                            V("TABLE_TYPE", NN), V("REMARKS")};
constexpr int32_t tables_keys[] = {4, 1, 2, 3};

constexpr CatalogColumn columns_columns[] = {
    V("TABLE_CAT"),        V("TABLE_SCHEM"),    V("TABLE_NAME", NN),   V("COLUMN_NAME", NN),
    S("DATA_TYPE", NN),    V("TYPE_NAME", NN),  I("COLUMN_SIZE"),      I("BUFFER_LENGTH"),
    S("DECIMAL_DIGITS"),   S("NUM_PREC_RADIX"), S("NULLABLE", NN),     V("REMARKS"),
    V("COLUMN_DEF"),       S("SQL_DATA_TYPE", NN), S("SQL_DATETIME_SUB"), I("CHAR_OCTET_LENGTH"),
    I("ORDINAL_POSITION", NN), V("IS_NULLABLE")};
constexpr int32_t columns_keys[] = {1, 2, 3, 17};

constexpr CatalogColumn column_privileges_columns[] = {
    V("TABLE_CAT"), V("TABLE_SCHEM"),  V("TABLE_NAME", NN), V("COLUMN_NAME", NN),
    V("GRANTOR"),   V("GRANTEE", NN),  V("PRIVILEGE", NN),  V("IS_GRANTABLE")};
constexpr int32_t column_privileges_keys[] = {1, 2, 3, 4, 7};

constexpr CatalogColumn foreign_keys_columns[] = {
    V("PKTABLE_CAT"),  V("PKTABLE_SCHEM"), V("PKTABLE_NAME", NN), V("PKCOLUMN_NAME", NN), V("FKTABLE_CAT"),
    V("FKTABLE_SCHEM"), V("FKTABLE_NAME", NN), V("FKCOLUMN_NAME", NN), S("KEY_SEQ", NN), S("UPDATE_RULE"),
    S("DELETE_RULE"),  V("FK_NAME"),       V("PK_NAME"),          S("DEFERRABILITY")};
constexpr int32_t foreign_keys_by_foreign_table[] = {5, 6, 7, 9};
constexpr int32_t foreign_keys_by_primary_table[] = {1, 2, 3, 9};

constexpr CatalogColumn primary_keys_columns[] = {V("TABLE_CAT"),       V("TABLE_SCHEM"),  V("TABLE_NAME", NN),
                                                  V("COLUMN_NAME", NN), S("KEY_SEQ", NN), V("PK_NAME", NN)};
constexpr int32_t primary_keys_keys[] = {1, 2, 3, 5};

constexpr CatalogColumn procedures_columns[] = {
    V("PROCEDURE_CAT"),         V("PROCEDURE_SCHEMA"),       V("PROCEDURE_NAME", NN),
    I("NUM_INPUT_PARAMS", NN),  I("NUM_OUTPUT_PARAMS", NN),  I("NUM_RESULT_PARAMS", NN),
    V("REMARKS"),               S("PROCEDURE_TYPE", NN)};
constexpr int32_t procedures_keys[] = {1, 2, 3};

constexpr CatalogColumn procedure_columns_columns[] = {
    V("PROCEDURE_CAT"),  V("PROCEDURE_SCHEMA"), V("PROCEDURE_NAME", NN), V("COLUMN_NAME", NN),
    S("COLUMN_TYPE", NN), S("DATA_TYPE", NN),   V("TYPE_NAME", NN),      I("COLUMN_SIZE"),
    I("BUFFER_LENGTH"),  S("DECIMAL_DIGITS"),   S("NUM_PREC_RADIX"),     S("NULLABLE", NN),
    V("REMARKS"),        V("COLUMN_DEF"),       S("SQL_DATA_TYPE", NN),  S("SQL_DATETIME_SUB"),
    I("CHAR_OCTET_LENGTH"), I("ORDINAL_POSITION", NN), V("IS_NULLABLE")};
constexpr int32_t procedure_columns_keys[] = {1, 2, 3, 5};

constexpr CatalogColumn special_columns_columns[] = {S("SCOPE"),          V("COLUMN_NAME", NN), S("DATA_TYPE", NN),
                                                     V("TYPE_NAME", NN),  I("COLUMN_SIZE"),     I("BUFFER_LENGTH"),
                                                     S("DECIMAL_DIGITS"), S("PSEUDO_COLUMN")};
constexpr int32_t special_columns_keys[] = {1};

constexpr CatalogColumn statistics_columns[] = {
    V("TABLE_CAT"),  V("TABLE_SCHEM"),     V("TABLE_NAME", NN), S("NON_UNIQUE"),     V("INDEX_QUALIFIER"),
    V("INDEX_NAME"), S("TYPE", NN),        S("ORDINAL_POSITION"), V("COLUMN_NAME"),
    {"ASC_OR_DESC", SQL_CHAR, 1, SQL_NULLABLE}, I("CARDINALITY"), I("PAGES"), V("FILTER_CONDITION")};
constexpr int32_t statistics_keys[] = {4, 7, 5, 6, 8};

constexpr CatalogColumn table_privileges_columns[] = {V("TABLE_CAT"),  V("TABLE_SCHEM"),   V("TABLE_NAME", NN),
                                                      V("GRANTOR"),    V("GRANTEE", NN),   V("PRIVILEGE", NN),
                                                      V("IS_GRANTABLE")};
constexpr int32_t table_privileges_keys[] = {1, 2, 3, 6};

constexpr CatalogColumn type_info_columns[] = {
    V("TYPE_NAME", NN),       S("DATA_TYPE", NN),      I("COLUMN_SIZE"),      V("LITERAL_PREFIX"),
    V("LITERAL_SUFFIX"),      V("CREATE_PARAMS"),      S("NULLABLE", NN),     S("CASE_SENSITIVE", NN),
    S("SEARCHABLE", NN),      S("UNSIGNED_ATTRIBUTE"), S("FIXED_PREC_SCALE", NN), S("AUTO_UNIQUE_VALUE"),
    V("LOCAL_TYPE_NAME"),     S("MINIMUM_SCALE"),      S("MAXIMUM_SCALE"),    S("SQL_DATA_TYPE", NN),
    S("SQL_DATETIME_SUB"),    I("NUM_PREC_RADIX"),     S("INTERVAL_PRECISION")};
constexpr int32_t type_info_keys[] = {2, 12, 1};

struct catalog_layout {
    const CatalogColumn* columns;
    int32_t column_count;
    const int32_t* keys;
    int32_t key_count;
};

template <size_t C, size_t K>
constexpr catalog_layout layout(const CatalogColumn (&columns)[C], const int32_t (&keys)[K]) {
    return {columns, static_cast<int32_t>(C), keys, static_cast<int32_t>(K)};
}

// A primary-key table named (present and not empty) orders the foreign
// keys that point at it by the tables they are in; otherwise they are
// ordered by the tables they point at.
bool names_primary_table(const CatalogText& t) {
    if (!t.text) return false;
    return t.length == SQL_NTS ? t.text[0] != '\0' : t.length > 0;
}

bool layout_of(int32_t function, const CatalogArgs& args, catalog_layout* out) {
    switch (function) {
    case SQL_API_SQLTABLES: *out = layout(tables_columns, tables_keys); return true;
    case SQL_API_SQLCOLUMNS: *out = layout(columns_columns, columns_keys); return true;
    case SQL_API_SQLCOLUMNPRIVILEGES: *out = layout(column_privileges_columns, column_privileges_keys); return true;
    case SQL_API_SQLFOREIGNKEYS:
        *out = names_primary_table(args.table) ? layout(foreign_keys_columns, foreign_keys_by_foreign_table)
                                                  : layout(foreign_keys_columns, foreign_keys_by_primary_table);
        return true;
    case SQL_API_SQLPRIMARYKEYS: *out = layout(primary_keys_columns, primary_keys_keys); return true;
    case SQL_API_SQLPROCEDURES: *out = layout(procedures_columns, procedures_keys); return true;
    case SQL_API_SQLPROCEDURECOLUMNS: *out = layout(procedure_columns_columns, procedure_columns_keys); return true;
    case SQL_API_SQLSPECIALCOLUMNS: *out = layout(special_columns_columns, special_columns_keys); return true;
    case SQL_API_SQLSTATISTICS: *out = layout(statistics_columns, statistics_keys); return true;
    case SQL_API_SQLTABLEPRIVILEGES: *out = layout(table_privileges_columns, table_privileges_keys); return true;
    case SQL_API_SQLGETTYPEINFO: *out = layout(type_info_columns, type_info_keys); return true;
    default: return false;
    }
}

int prepare_result(Statement* stmt, int32_t function, const CatalogArgs& args) {
    catalog_layout l;
    if (!layout_of(function, args, &l)) return SQL_ERROR;
    return prepare_catalog_result(stmt, function, l.columns, l.column_count, l.key_count, l.keys);
}

// A run's outcome as ODBC answers it; a warning of the preparation (a
// cursor attribute changed) is the call's too.
SQLRETURN outcome(int rc, bool prepared_warning) {
    if (rc == -1) return SQL_ERROR;
    return rc == 1 || prepared_warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN finish_catalog(Statement* stmt, int32_t function, SQLRETURN result) {
    if (result == SQL_ERROR) {
        free_parse(stmt);
        stmt_state_transition(STATE_APPLY, stmt, function, 0);
        return SQL_ERROR;
    }
    stmt->has_result_set = 1;
    if (stmt_state_transition(STATE_APPLY, stmt, function, 1) < 0) {
        free_parse(stmt);
        return SQL_ERROR;
    }
    return result;
}

// An asynchronous call's job: its own copies of the texts, so that the
// application may reuse its buffers once the first call has returned.
struct catalog_job {
    Statement* statement;
    int32_t function;
    CatalogArgs args;
    std::string copies[CatalogArgs::text_count];
    bool prepared_warning;
};

void run_catalog_job(void* data) {
    std::unique_ptr<catalog_job> job(static_cast<catalog_job*>(data));
    const int rc = exec_catalog_function(job->statement, job->function, &job->args);
    async_set_result(job->statement, outcome(rc, job->prepared_warning));
}

SQLRETURN start_catalog_job(Statement* stmt, int32_t function, const CatalogArgs& args, bool prepared_warning) {
    auto job = std::make_unique<catalog_job>();
    job->statement = stmt;
    job->function = function;
    job->args = args;
    job->prepared_warning = prepared_warning;
    const auto given = args.texts();
    const auto kept = job->args.texts();
    for (size_t i = 0; i < CatalogArgs::text_count; ++i) {
        const CatalogText& t = *given[i];
        if (!t.text) continue;
        job->copies[i] = t.length >= 0 ? std::string(t.text, static_cast<size_t>(t.length)) : std::string(t.text);
        kept[i]->text = job->copies[i].c_str();
    }
    const async_poll_result r = async_start(stmt, function, job.get(), run_catalog_job);
    if (r.ended) return finish_catalog(stmt, function, r.code); // the worker never saw the job
    job.release();
    return r.code;
}

// The catalog services run on a statement their caller has made ready:
// no state to change, the executor's own results.
int run_service(Statement* stmt, int32_t function, const CatalogArgs& args) {
    if (!stmt) return SQL_ERROR;
    if (!stmt->parse_memory && !(stmt->parse_memory = tv_mem_alloc_handle(stmt->memory)))
        return post_error(stmt->diag, diag_state::memory);
    if (prepare_result(stmt, function, args) == -1) return SQL_ERROR;
    return exec_catalog_function(stmt, function, &args);
}

CatalogText given_text(const char* text) { return {text, text ? SQL_NTS : 0}; }

// The table a service's caller names, as texts the service reads to their end.
void given_table(const CatalogArgs& request, CatalogArgs* args) {
    args->catalog = given_text(request.catalog.text);
    args->schema = given_text(request.schema.text);
    args->table = given_text(request.table.text);
}

// Runs SQLTables with the given texts on the internal statement and reads
// `column` of its rows as text until `enough` says so; false when the list
// could not be read at all.
template <typename Enough>
bool read_list(Statement* stmt, const CatalogArgs& args, SQLUSMALLINT column, Enough&& enough) {
    if (catalog_internal(stmt, SQL_API_SQLTABLES, args) == SQL_ERROR) return false;
    int rc;
    while ((rc = fetch_row(stmt, SQL_FETCH_NEXT, 0)) == 0 || rc == 1) {
        char text[512] = "";
        SQLLEN indicator = 0;
        stmt->getdata_column = -1;
        rc = stmt->connection->services.get_column_data(stmt, column, SQL_C_CHAR, 0, text, sizeof text, &indicator,
                                                         &indicator, 2);
        if (rc != 0 && rc != 1) break;
        if (enough(indicator == SQL_NULL_DATA ? std::string() : std::string(text))) break;
    }
    free_exec_state(stmt);
    return true;
}

} // namespace

void discover_current_catalog(Connection* dbc) {
    if (dbc->current_catalog) return;
    std::string first;
    bool read = false;
    SQLHANDLE handle = nullptr;
    const int32_t posted = dbc->diag->record_count;
    if (alloc_stmt(dbc, &handle) == SQL_SUCCESS) {
        Statement* stmt = static_cast<Statement*>(handle);
        // A plain list, read once, whatever the connection's defaults.
        stmt->async_enable = SQL_ASYNC_ENABLE_OFF;
        stmt->max_rows = 0;
        stmt->cursor_type = SQL_CURSOR_FORWARD_ONLY;
        stmt->cursor_scrollable = SQL_NONSCROLLABLE;
        CatalogArgs catalogs{};
        catalogs.catalog = {"%", 1};
        catalogs.schema = catalogs.table = catalogs.types = {"", 0};
        bool named = false;
        read_list(stmt, catalogs, 1, [&](const std::string& value) {
            if (!read) first = value;
            read = true;
            named = !value.empty();
            return named || dbc->catalog_schema_check;
        });
        if (read && !named && !dbc->catalog_schema_check) {
            dbc->catalog_probe_flags[0] = 1;
            CatalogArgs schemas{};
            schemas.schema = {"%", 1};
            schemas.catalog = schemas.table = schemas.types = {"", 0};
            bool schema_named = false;
            read_list(stmt, schemas, 2, [&](const std::string& value) { return schema_named = !value.empty(); });
            if (!schema_named) dbc->catalog_probe_flags[1] = 1;
        }
        free_stmt_handle(stmt);
    }
    // The discovery answers in any case: what it could not do is not the
    // caller's diagnostic.
    if (dbc->diag->record_count != posted) SetupErrorHeader(dbc->diag, 0);
    dbc->current_catalog = string_duplicate(read ? first.c_str() : "CATALOG", dbc->memory);
}

SQLRETURN catalog_internal(Statement* stmt, int32_t function, const CatalogArgs& args) {
    if (stmt_state_transition(STATE_CHECK, stmt, function) < 0) return SQL_ERROR;
    // A negative length other than SQL_NTS gives no text to read.
    for (const CatalogText* t : args.texts())
        if (t->text && t->length < 0 && t->length != SQL_NTS)
            return post_error(stmt->diag, diag_state::buffer_length);
    // The names become the server's strings as they are.
    for (const CatalogText* given : args.texts()) {
        const CatalogText& t = *given;
        if (!t.text) continue;
        const size_t n = t.length == SQL_NTS ? std::strlen(t.text) : static_cast<size_t>(t.length);
        if (utf8_invalid_offset(t.text, n) != n) return post_error(stmt->diag, diag_state::invalid_utf8, "a name");
    }
    mem_handle* memory = tv_mem_alloc_handle(stmt->memory);
    if (!memory) return post_error(stmt->diag, diag_state::memory);
    free_parse(stmt);
    stmt->parse_memory = memory;

    const int prepared = prepare_result(stmt, function, args);
    if (prepared == -1) return finish_catalog(stmt, function, SQL_ERROR);
    if (stmt->async_enable == SQL_ASYNC_ENABLE_ON) return start_catalog_job(stmt, function, args, prepared == 1);
    const int rc = exec_catalog_function(stmt, function, &args);
    return finish_catalog(stmt, function, outcome(rc, prepared == 1));
}

SQLRETURN catalog_finish(Statement* stmt, SQLRETURN result) {
    // The job's function is still recorded once its end has been seen.
    return finish_catalog(stmt, async_function_of(stmt), result);
}

wide_catalog_texts::wide_catalog_texts(std::initializer_list<wide_text> texts) {
    size_t i = 0;
    for (const wide_text& w : texts) {
        if (i == 6) break; // no catalog function has more texts
        if (!copies_.add(w.text, w.length)) ok_ = false;
        const utf8_inputs::text& t = copies_[i++];
        *w.into = {reinterpret_cast<const char*>(t.chars), t.length_as<int32_t>()};
    }
}

int service_tables(Statement* stmt, CatalogArgs* request) {
    CatalogArgs args{};
    if (request && request->empty_tables) args.types = {"EMPTY TABLES", 12};
    return run_service(stmt, SQL_API_SQLTABLES, args);
}

int service_column_privileges(Statement* stmt, CatalogArgs* request) {
    CatalogArgs args{};
    if (request) given_table(*request, &args);
    return run_service(stmt, SQL_API_SQLCOLUMNPRIVILEGES, args);
}

int service_columns(Statement* stmt, CatalogArgs*) { return run_service(stmt, SQL_API_SQLCOLUMNS, CatalogArgs{}); }

int service_statistics(Statement* stmt, CatalogArgs* request) {
    CatalogArgs args{};
    if (request) given_table(*request, &args);
    args.unique = SQL_INDEX_ALL;
    args.reserved = SQL_QUICK;
    return run_service(stmt, SQL_API_SQLSTATISTICS, args);
}

int service_table_privileges(Statement* stmt, CatalogArgs*) {
    return run_service(stmt, SQL_API_SQLTABLEPRIVILEGES, CatalogArgs{});
}

int service_views(Statement* stmt, CatalogArgs*) {
    CatalogArgs args{};
    args.types = {"VIEW", 4};
    return run_service(stmt, SQL_API_SQLTABLES, args);
}
