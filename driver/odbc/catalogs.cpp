// The core every catalog function shares, its asynchronous job and the
// catalog services of the DriverServices table.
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

int prepare_result(Statement* stmt, int32_t function, const CatalogArgs& args) {
    CatalogLayout l;
    if (!catalog_layout(function, args, &l)) return SQL_ERROR;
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
