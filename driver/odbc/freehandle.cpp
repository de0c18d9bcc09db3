// SQLFreeHandle.
#include "entry.h"
#include "statetransitions.h"

namespace {

const char source[] = "freehandle";

// Under the environment's lock, which the guard leaves after this returns:
// the lock is retired here and deleted by that leave.
SQLRETURN free_env(Environment* env) {
    if (env_state_transition(STATE_APPLY, env, SQL_API_SQLFREEHANDLE, SQL_HANDLE_ENV) < 0) return SQL_ERROR;
    tv_lock_retire(env->lock);
    release_env(env);
    mem_handle* memory = env->memory;
    tv_mem_free(memory, env);
    tv_mem_release_handle(memory);
    thread_term(1);
    tv_mem_trace_term();
    return SQL_SUCCESS;
}

// Under the environment's lock and the connection's.
SQLRETURN free_dbc(Connection* dbc) {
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
    tv_lock_retire(dbc->lock);
    tv_mem_free(dbc->memory, dbc->dal);
    dbc->dal = nullptr;
    FreeErrorHeader(dbc->diag);
    dbc->diag = nullptr;
    tv_mem_release_handle(dbc->memory);
    tv_mem_free(env->memory, dbc);
    return SQL_SUCCESS;
}

SQLRETURN free_explicit_desc(Descriptor* desc) {
    if (desc->implicit)
        return post_error(desc->diag, diag_state::implicit_descriptor);
    // A statement using this descriptor goes back to its own.
    for (Statement* s = desc->connection->statements; s; s = s->next) {
        if (s->cur_ard == desc) s->cur_ard = s->ard;
        if (s->cur_apd == desc) s->cur_apd = s->apd;
    }
    desc_state_transition(STATE_APPLY, desc, SQL_API_SQLFREEHANDLE, SQL_HANDLE_DESC);
    desc_release(desc);
    return static_cast<SQLRETURN>(free_desc(desc));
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
// SQLFreeStmt. A statement whose job runs is refused by its state.
SQLRETURN free_stmt_handle(Statement* stmt) {
    if (stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT) < 0) return SQL_ERROR;
    discard_statement(stmt);
    return SQL_SUCCESS;
}

void discard_statement(Statement* stmt) {
    Connection* dbc = stmt->connection;
    // The worker may still be touching the execution state, the
    // descriptors and the statement's memory: it ends first.
    stop_worker(stmt);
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

SQLRETURN free_handle_internal(const entry_point& call, SQLSMALLINT HandleType, SQLHANDLE Handle) {
    switch (HandleType) {
    case SQL_HANDLE_ENV: return env_entry(call, Handle, free_env);
    case SQL_HANDLE_DBC:
        return dbc_entry(call, Handle, free_dbc,
                         ENTRY_FREES_HANDLE | ENTRY_ENVIRONMENT_TOO | ENTRY_REFUSED_DURING_JOBS);
    case SQL_HANDLE_STMT: return stmt_entry(call, Handle, free_stmt_handle, ENTRY_FREES_HANDLE);
    case SQL_HANDLE_DESC: return desc_entry(call, Handle, free_explicit_desc);
    default: return call.leave(SQL_ERROR);
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
    return free_handle_internal(ODBC_CALL("SQLFreeHandle", SQL_API_SQLFREEHANDLE, "( %i, %h )", HandleType, Handle),
                                HandleType, Handle);
}
