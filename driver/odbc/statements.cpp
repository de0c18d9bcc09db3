// Compiling a statement's SQL text, dropping it, and the jobs of the
// asynchronous execution and fetch calls.
#include "statements.h"
#include "unicode.h"
#include "execute.h"
#include "exec_pending.h"
#include "sql92parse.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The first statement some applications send, to learn whether the data
// source holds their own catalog table.
constexpr char msysconf_probe_text[] = "SELECT Config, nValue FROM MSysConf";

struct fetch_scroll_job {
    Statement* statement;
    int16_t orientation;
    int64_t offset;
};

struct set_pos_job {
    Statement* statement;
    int32_t row;
    int32_t operation;
    int32_t lock_type;
};

} // namespace

SQLRETURN engine_result(int rc) {
    switch (rc) {
    case 0: return SQL_SUCCESS;
    case 1: return SQL_SUCCESS_WITH_INFO;
    case 100: return SQL_NO_DATA;
    default: return SQL_ERROR;
    }
}

void free_parse(Statement* stmt) {
    free_exec_state(stmt);
    if (stmt->parse_context) parse_context_free(stmt->parse_context);
    if (stmt->parse_memory) tv_mem_release_handle(stmt->parse_memory);
    stmt->parse_context = nullptr;
    stmt->parse_memory = nullptr;
    stmt->plan_root = nullptr;
    stmt->current_plan = nullptr;
    // The result description names the text's columns and computes them
    // from its plan: neither outlives the text.
    clear_result_descriptor(stmt);
}

bool refuse_invalid_text(ErrorHeader* diag, const std::string& text, int32_t native_error) {
    const size_t bad = utf8_invalid_offset(text.data(), text.size());
    if (bad == text.size()) return false;
    SetReturnCode(diag, SQL_ERROR);
    post_diag_native(diag, native_error, diag_state::invalid_utf8,
                     ("the statement text, at byte " + std::to_string(bad + 1)).c_str());
    return true;
}

int compile_text(Statement* stmt, const SQLCHAR* text, SQLINTEGER length, int32_t native_error, bool probe) {
    const char* chars = reinterpret_cast<const char*>(text);
    const std::string copy = length == SQL_NTS ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
    if (probe && copy == msysconf_probe_text) stmt->connection->msysconf_probe = 1;
    // The parser reads up to a NUL: text after one would silently not run,
    // and "... WHERE k = 1\0 OR ..." would run as something else.
    if (copy.find('\0') != std::string::npos) {
        SetReturnCode(stmt->diag, SQL_ERROR);
        post_diag_native(stmt->diag, native_error, diag_state::syntax, "NUL character inside the statement text");
        return SQL_ERROR;
    }
    if (refuse_invalid_text(stmt->diag, copy, native_error)) return SQL_ERROR;
    // Naming the tables asks the server: those waits end at the query
    // time-out as the execution's do.
    stmt->timeout.carry_spent = false;
    call_deadline deadline(stmt, true);
    // The tables are named as the schema stands now, whatever an earlier
    // statement read.
    DALNewStatement(stmt, stmt->connection->dal);

    mem_handle* memory = tv_mem_alloc_handle(stmt->memory);
    ParseContext* context = memory ? parse_context_new(memory) : nullptr;
    if (!context) {
        if (memory) tv_mem_release_handle(memory);
        post_error(stmt->diag, diag_state::memory);
        return SQL_ERROR;
    }
    free_parse(stmt);
    stmt->parse_memory = memory;
    stmt->parse_context = context;

    if (sql_parse(context, copy.c_str(), 0, nullptr, stmt->connection->case_sensitive) != PARSE_OK) {
        SetReturnCode(stmt->diag, SQL_ERROR);
        post_diag_native(stmt->diag, native_error, diag_state::syntax, parse_error_text(context));
        free_parse(stmt);
        return SQL_ERROR;
    }
    if (stmt->connection->services.validate_statements(stmt) != 0) {
        free_parse(stmt);
        return SQL_ERROR;
    }
    int rc = load_first_exec(stmt);
    if (rc == -1) {
        SetReturnCode(stmt->diag, SQL_ERROR);
        free_parse(stmt);
        return SQL_ERROR;
    }
    // A warning of the back-end's while the statement was checked (a table
    // described without all its fields) is the call's too.
    if (rc == 0 && stmt->diag->return_code == SQL_SUCCESS_WITH_INFO) rc = 1;
    return rc;
}

// ---------------------------------------------------------------------------
// Jobs on the worker

void run_exec_direct_job(void* data) {
    Statement* stmt = static_cast<Statement*>(data);
    async_set_result(stmt, engine_result(execute_statement(stmt)));
}

void run_execute_job(void* data) {
    Statement* stmt = static_cast<Statement*>(data);
    async_set_result(stmt, engine_result(execute_statement(stmt)));
}

void run_fetch_job(void* data) {
    Statement* stmt = static_cast<Statement*>(data);
    async_set_result(stmt, engine_result(fetch_row(stmt, SQL_FETCH_NEXT, 0)));
}

void run_fetch_scroll_job(void* data) {
    fetch_scroll_job* job = static_cast<fetch_scroll_job*>(data);
    Statement* stmt = job->statement;
    const int rc = fetch_row(stmt, job->orientation, job->offset);
    std::free(job);
    async_set_result(stmt, engine_result(rc));
}

void run_set_pos_job(void* data) {
    set_pos_job* job = static_cast<set_pos_job*>(data);
    Statement* stmt = job->statement;
    const int rc = rowset_set_position(stmt, job->row, job->operation, job->lock_type);
    std::free(job);
    async_set_result(stmt, engine_result(rc));
}

async_poll_result exec_direct_async(Statement* stmt) {
    return async_start(stmt, SQL_API_SQLEXECDIRECT, stmt, run_exec_direct_job);
}

async_poll_result execute_async(Statement* stmt) {
    return async_start(stmt, SQL_API_SQLEXECUTE, stmt, run_execute_job);
}

async_poll_result fetch_async(Statement* stmt) { return async_start(stmt, SQL_API_SQLFETCH, stmt, run_fetch_job); }

async_poll_result fetch_scroll_async(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset) {
    fetch_scroll_job* job = static_cast<fetch_scroll_job*>(std::malloc(sizeof(fetch_scroll_job)));
    if (!job) return {post_error(stmt->diag, diag_state::memory), true};
    *job = {stmt, orientation, offset};
    async_poll_result r = async_start(stmt, SQL_API_SQLFETCHSCROLL, job, run_fetch_scroll_job);
    // A worker that could not start never saw the job.
    if (r.ended && r.code == SQL_ERROR && !stmt->worker) std::free(job);
    return r;
}

async_poll_result set_pos_async(Statement* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock_type) {
    set_pos_job* job = static_cast<set_pos_job*>(std::malloc(sizeof(set_pos_job)));
    if (!job) return {post_error(stmt->diag, diag_state::memory), true};
    const int32_t position = row > INT32_MAX ? INT32_MAX : static_cast<int32_t>(row);
    *job = {stmt, position, operation, lock_type};
    async_poll_result r = async_start(stmt, SQL_API_SQLSETPOS, job, run_set_pos_job);
    if (r.ended && r.code == SQL_ERROR && !stmt->worker) std::free(job);
    return r;
}
