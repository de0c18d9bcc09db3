// SQLAllocHandle and SQLAllocHandleStd.
#include "dal.h"
#include "entry.h"
#include "statetransitions.h"

namespace {

// Makes the driver's four kinds of handle. Both exported functions go through
// alloc_handle_internal, which picks the entry guard for the input handle and runs the matching
// allocator inside it. Memory is nested: an environment lives in its own memory handle, while
// connections and statements are nodes in their parent's memory and own a child handle for their
// contents. A failed allocator therefore has to undo its steps in order, contents before the node
// itself.
const char source[] = "allochandle";

// A null `output` gets a bare error, since there is no environment yet to post a diagnostic on.
SQLRETURN alloc_env(SQLHANDLE* output) {
    if (!output) return SQL_ERROR;
    // Paired with thread_term(1) on the failure exits below; a new early exit after this line
    // needs it as well.
    odbc_thread_init(1);
    tv_mem_trace_init();
    mem_handle* memory = tv_mem_alloc_handle(nullptr);
    // The node is taken from the handle made for it, so releasing that handle also gives back
    // `env`, and no separate free is needed.
    Environment* env = memory ? static_cast<Environment*>(newNode(sizeof(Environment), NODE_ENVIRONMENT, memory)) : nullptr;
    if (!env) {
        if (memory) tv_mem_release_handle(memory);
        thread_term(1);
        *output = SQL_NULL_HENV;
        return SQL_ERROR;
    }
    env->memory = memory;
    env->config = open_registry();
    if (env->config) set_config(env->config, TV_DRIVER_CONFIG_KEY);
    // One exit serves a registry that did not open and a failed init_env. The lock and the
    // registry are reached through `env`, so both must be dealt with before its memory is
    // released.
    if (!env->config || !init_env(env)) {
        tv_lock_retire(env->lock);
        close_registry(env->config);
        tv_mem_release_handle(memory);
        thread_term(1);
        *output = SQL_NULL_HENV;
        return SQL_ERROR;
    }
    *output = env;
    SetupErrorHeader(env->diag, 0);
    return env_state_transition(STATE_APPLY, env, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_ENV) < 0 ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN alloc_dbc(Environment* env, SQLHANDLE* output) {
    if (!output) return post_error(env->diag, diag_state::null_pointer);
    *output = SQL_NULL_HDBC;

    Connection* dbc = static_cast<Connection*>(newNode(sizeof(Connection), NODE_CONNECTION, env->memory));
    mem_handle* memory = dbc ? tv_mem_alloc_handle(env->memory) : nullptr;
    // Captures by reference, so it undoes just what exists when it runs. The lock goes first
    // because it is reached through `dbc`, and `dbc` goes last, back to the environment's memory
    // it came from.
    auto fail = [&](SQLRETURN rc) {
        if (dbc) tv_lock_retire(dbc->lock);
        if (memory) tv_mem_release_handle(memory);
        if (dbc) tv_mem_free(env->memory, dbc);
        return rc;
    };
    // Also covers a failed node: without `dbc` no memory handle was asked for.
    if (!memory) return fail(post_error(env->diag, diag_state::memory));
    dbc->memory = memory;
    dbc->environment = env;

    // This statement is kept on the connection as its template. It comes from the connection's own
    // memory and is not linked into the statement list.
    Statement* templ = static_cast<Statement*>(newNode(sizeof(Statement), NODE_STATEMENT, memory));
    if (!templ) return fail(post_error(env->diag, diag_state::memory));
    templ->connection = dbc;
    templ->environment = env;
    init_stmt(templ, nullptr);
    dbc->template_statement = templ;

    if (!init_dbc(dbc) || DALAllocate(dbc, &dbc->dal) != 0)
        return fail(post_error(env->diag, diag_state::memory));
    if (dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DBC) < 0) {
        // The refusal is posted on the environment.
        return fail(SQL_ERROR);
    }
    *output = dbc;
    return SQL_SUCCESS;
}

} // namespace

// Under the connection's lock, which keeps the statement list and the
// connection's diagnostics to this thread.
SQLRETURN alloc_stmt(Connection* dbc, SQLHANDLE* output) {
    if (!output) return post_error(dbc->diag, diag_state::null_pointer);
    *output = SQL_NULL_HSTMT;

    Statement* stmt = static_cast<Statement*>(newNode(sizeof(Statement), NODE_STATEMENT, dbc->memory));
    mem_handle* memory = stmt ? tv_mem_alloc_handle(dbc->memory) : nullptr;
    if (!memory) {
        if (stmt) tv_mem_free(dbc->memory, stmt);
        return post_error(dbc->diag, diag_state::memory);
    }
    stmt->memory = memory;
    stmt->connection = dbc;
    stmt->environment = dbc->environment;
    init_stmt(stmt, dbc);
    // init_stmt's result is not looked at here; a missing diagnostics header is how its failure is
    // noticed. The statement is not linked yet, so releasing its memory and node is enough.
    if (!stmt->diag) {
        tv_mem_release_handle(memory);
        tv_mem_free(dbc->memory, stmt);
        return post_error(dbc->diag, diag_state::memory);
    }
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_STMT);

    Descriptor** implicit[] = {&stmt->ard, &stmt->apd, &stmt->ird, &stmt->ipd};
    Descriptor** current[] = {&stmt->cur_ard, &stmt->cur_apd, &stmt->cur_ird, &stmt->cur_ipd};
    const int32_t roles[] = {ROLE_ARD, ROLE_APD, ROLE_IRD, ROLE_IPD};
    for (int i = 0; i < 4; ++i) {
        Descriptor* desc = nullptr;
        // The comma runs init_desc before desc_reset, and only the latter's result is tested.
        // `desc` stays null if nothing was allocated, hence the check before it is freed. If the
        // third role fails, i is 2: the loop frees ARD and APD, the next line the unfinished IRD,
        // and IPD was never made.
        if (alloc_desc(dbc, stmt, &desc, 1) != SQL_SUCCESS || (init_desc(desc, roles[i]), desc_reset(desc) != 0)) {
            // Undo what was made; alloc_desc or desc_reset posted on the connection.
            for (int j = 0; j < i; ++j) free_desc(*implicit[j]);
            if (desc) free_desc(desc);
            dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT);
            FreeErrorHeader(stmt->diag);
            tv_mem_release_handle(memory);
            tv_mem_free(dbc->memory, stmt);
            // Adds a memory error only when no step posted a reason, so that a more exact
            // diagnostic is not joined by a general one.
            if (dbc->diag->record_count == 0) post_error(dbc->diag, diag_state::memory);
            return SQL_ERROR;
        }
        *implicit[i] = *current[i] = desc;
    }
    // Linked at the head only once all four descriptors exist, so a walk of the list never meets a
    // half-built statement.
    stmt->next = dbc->statements;
    dbc->statements = stmt;
    *output = stmt;
    return SQL_SUCCESS;
}

namespace {

// Unlike the implicit four, this descriptor is made with no statement and a last argument of 0. It
// starts in the APD role, and the caller sees the handle only after the reset succeeded.
SQLRETURN alloc_explicit_desc(Connection* dbc, SQLHANDLE* output) {
    if (!output) return post_error(dbc->diag, diag_state::null_pointer);
    *output = SQL_NULL_HDESC;
    Descriptor* desc = nullptr;
    SQLRETURN rc = static_cast<SQLRETURN>(alloc_desc(dbc, nullptr, &desc, 0));
    if (rc != SQL_SUCCESS) return rc;
    init_desc(desc, ROLE_APD);
    if (desc_reset(desc) != 0) {
        free_desc(desc);
        return SQL_ERROR;
    }
    *output = desc;
    return SQL_SUCCESS;
}

// The version is set on the environment and again on its diagnostics header, which keeps its own
// copy; the two must agree. `*output` is read only after success, when it is known to hold an
// environment.
SQLRETURN alloc_env_std(SQLHANDLE* output) {
    SQLRETURN rc = alloc_env(output);
    if (SQL_SUCCEEDED(rc)) {
        Environment* env = static_cast<Environment*>(*output);
        env->odbc_version = SQL_OV_ODBC3;
        env->diag->odbc_version = SQL_OV_ODBC3;
    }
    return rc;
}

} // namespace

// The input handle's guard: its lock is held and its diagnostics cleared
// while the new handle is made and linked.
SQLRETURN alloc_handle_internal(const entry_point& call, SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output,
                                bool odbc3) {
    // A new environment has no input handle to lock, hence the unlocked entry. `odbc3` matters for
    // that type alone. An unknown type fails without a diagnostic and leaves `*output` untouched.
    switch (type) {
    case SQL_HANDLE_ENV:
        return unlocked_entry(call, [&] { return odbc3 ? alloc_env_std(output) : alloc_env(output); });
    case SQL_HANDLE_DBC:
        return env_entry(call, input, [&](Environment* env) { return alloc_dbc(env, output); });
    case SQL_HANDLE_STMT:
        return dbc_entry(call, input, [&](Connection* dbc) { return alloc_stmt(dbc, output); });
    case SQL_HANDLE_DESC:
        return dbc_entry(call, input, [&](Connection* dbc) { return alloc_explicit_desc(dbc, output); });
    default:
        return call.leave(SQL_ERROR);
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandlePtr) {
    return alloc_handle_internal(ODBC_CALL("SQLAllocHandle", SQL_API_SQLALLOCHANDLE, "( %i, %h, %p )", HandleType,
                                           InputHandle, static_cast<void*>(OutputHandlePtr)),
                                 HandleType, InputHandle, OutputHandlePtr, false);
}

// Differs from SQLAllocHandle in the function number it reports and in the final true, which makes
// a new environment an ODBC 3 one at once.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLAllocHandleStd(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandlePtr) {
    return alloc_handle_internal(ODBC_CALL("SQLAllocHandleStd", SQL_API_SQLALLOCHANDLESTD, "( %i, %h, %p )",
                                           HandleType, InputHandle, static_cast<void*>(OutputHandlePtr)),
                                 HandleType, InputHandle, OutputHandlePtr, true);
}
