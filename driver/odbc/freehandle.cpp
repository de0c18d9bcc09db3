// SQLFreeHandle.
#include "entry.h"
#include "statetransitions.h"

namespace {

const char source[] = "freehandle";

SQLRETURN free_env(Environment* env) {
    SetupErrorHeader(env->diag, 0);
    if (env_state_transition(STATE_APPLY, env, SQL_API_SQLFREEHANDLE, SQL_HANDLE_ENV) < 0) return SQL_ERROR;
    release_env(env);
    mem_handle* memory = env->memory;
    tv_mem_free(memory, env);
    tv_mem_release_handle(memory);
    thread_term(1);
    tv_mem_trace_term();
    return SQL_SUCCESS;
}

SQLRETURN free_dbc(Connection* dbc) {
    SetupErrorHeader(dbc->diag, 0);
    if (dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLFREEHANDLE, SQL_HANDLE_DBC) < 0) return SQL_ERROR;
    Environment* env = dbc->environment;
    // Statements still allocated on a connection that never connected are
    // freed properly, so that no worker thread outlives its statement.
    while (Statement* stmt = dbc->statements) {
        if (free_stmt_handle(stmt) != SQL_SUCCESS) {
            release_stmt(stmt);
            dbc->statements = stmt->next;
        }
    }
    tv_mem_free(dbc->memory, dbc->dal);
    dbc->dal = nullptr;
    FreeErrorHeader(dbc->diag);
    dbc->diag = nullptr;
    tv_mem_release_handle(dbc->memory);
    tv_mem_free(env->memory, dbc);
    return SQL_SUCCESS;
}

void unlink_statement(Connection* dbc, Statement* stmt) {
    for (Statement** link = &dbc->statements; *link; link = &(*link)->next) {
        if (*link == stmt) {
            *link = stmt->next;
            return;
        }
    }
}

} // namespace

// Frees a statement and everything it owns. Also the SQL_DROP path of
// SQLFreeStmt.
SQLRETURN free_stmt_handle(Statement* stmt) {
    setup_statement_diag(stmt, 0);
    if (stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT) < 0) return SQL_ERROR;
    discard_statement(stmt);
    return SQL_SUCCESS;
}

void discard_statement(Statement* stmt) {
    Connection* dbc = stmt->connection;
    dbc->services.free_exec_state(stmt);
    desc_release(stmt->apd);
    desc_release(stmt->ipd);
    desc_release(stmt->ard);
    free_desc(stmt->ard);
    free_desc(stmt->apd);
    free_desc(stmt->ird);
    free_desc(stmt->ipd);
    release_stmt(stmt);
    unlink_statement(dbc, stmt);
    tv_mem_release_handle(stmt->memory);
    tv_mem_free(dbc->memory, stmt);
}

SQLRETURN free_handle_internal(SQLSMALLINT type, SQLHANDLE handle) {
    switch (type) {
    case SQL_HANDLE_ENV:
        if (Environment* env = as_env(handle)) return free_env(env);
        return SQL_INVALID_HANDLE;
    case SQL_HANDLE_DBC:
        if (Connection* dbc = as_dbc(handle)) return free_dbc(dbc);
        return SQL_INVALID_HANDLE;
    case SQL_HANDLE_STMT:
        if (Statement* stmt = as_stmt(handle)) return free_stmt_handle(stmt);
        return SQL_INVALID_HANDLE;
    case SQL_HANDLE_DESC:
        if (Descriptor* desc = as_desc(handle)) {
            SetupErrorHeader(desc->diag, 0);
            if (desc->implicit)
                return post_error(desc->diag, "HY017", "Invalid use of a automatically allocated descriptor handle");
            // A statement using this descriptor goes back to its own.
            for (Statement* s = desc->connection->statements; s; s = s->next) {
                if (s->cur_ard == desc) s->cur_ard = s->ard;
                if (s->cur_apd == desc) s->cur_apd = s->apd;
            }
            desc_state_transition(STATE_APPLY, desc, SQL_API_SQLFREEHANDLE, SQL_HANDLE_DESC);
            desc_release(desc);
            return static_cast<SQLRETURN>(free_desc(desc));
        }
        return SQL_INVALID_HANDLE;
    default:
        return SQL_ERROR;
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    TRACE_CALL(source, "SQLFreeHandle( %i, %h )", HandleType, Handle);
    return TRACE_RETURN(source, "SQLFreeHandle", free_handle_internal(HandleType, Handle));
}
