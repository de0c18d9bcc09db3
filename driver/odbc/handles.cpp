// Making, initialising and releasing the handle records, and the worker
// thread a statement starts for asynchronous calls.
#include "odbc.h"
#include "dal.h"
#include "entry.h"
#include "statetransitions.h"

#include <cstring>

// Sets up and releases the records behind the handles, and runs a statement's worker thread. The
// init functions fill records whose memory handle is already set; alloc_desc makes a descriptor
// itself, and init_desc then gives it a role. The worker and the thread that posts to it share the
// job fields of the statement: post_async_job fills them and signals job_posted, async_worker runs
// the routine and signals job_done, and stop_worker ends the thread with a special job id. Here
// thread_clear_semaphore is the signal that lets a waiter go on.
int init_env(Environment* env) {
    env->diag = CreateErrorHeader(env->memory, env);
    env->odbc_version = -1;
    env->connection_count = 0;
    env->lock = tv_lock_create();
    return (env->diag && env->lock) ? 1 : 0;
}

int init_dbc(Connection* dbc) {
    dbc->diag = CreateErrorHeader(dbc->memory, dbc->environment);
    dbc->async_enable = SQL_ASYNC_ENABLE_OFF;
    dbc->enable_auto_ipd = 1;
    dbc->access_mode = SQL_MODE_READ_WRITE;
    dbc->autocommit = SQL_AUTOCOMMIT_ON;
    dbc->connection_timeout = 0;
    dbc->current_catalog = nullptr;
    dbc->login_timeout = 0;
    dbc->metadata_id = 0;
    dbc->odbc_cursors = SQL_CUR_USE_DRIVER;
    dbc->packet_size = 0;
    dbc->quiet_mode = 0;
    dbc->trace = 0;
    dbc->tracefile = nullptr;
    dbc->translate_lib = nullptr;
    dbc->translate_option = 0;
    dbc->txn_isolation = SQL_TXN_READ_UNCOMMITTED;
    dbc->txn_isolation_fixed = 1;
    dbc->attributes = static_cast<con_str*>(tv_mem_alloc(dbc->memory, sizeof(con_str)));
    // A failed allocation does not stop the set-up: the remaining fields are still filled, and the
    // test at the end reports the failure.
    if (dbc->attributes) init_con_str(dbc->attributes);
    dbc->cursors.entries = nullptr;
    dbc->cursors.counter = 0;
    dbc->cursors.mem = dbc->memory;
    dbc->replication_map = nullptr;
    // Each connection carries its own table of services; release_stmt frees a parse context
    // through it.
    fill_driver_services(&dbc->services);
    dbc->relational_opt = dbc->in_expansion = dbc->case_sensitive = dbc->catalog_schema_check = 0;
    dbc->catalog_probe_flags[0] = dbc->catalog_probe_flags[1] = 0;
    dbc->lock = tv_lock_create();
    // On 0 the parts that were made stay in the record; nothing is freed here.
    return (dbc->diag && dbc->attributes && dbc->lock) ? 1 : 0;
}

// With a connection, the options are copied from its template statement, which must exist by then.
// Without one, fixed defaults apply. The memory, environment and connection fields of the
// statement are read here, so they must be set before the call.
int init_stmt(Statement* stmt, Connection* dbc) {
    if (stmt->memory && stmt->environment) stmt->diag = CreateErrorHeader(stmt->memory, stmt->environment);
    if (dbc) {
        const Statement* t = dbc->template_statement;
        stmt->concurrency = t->concurrency;
        stmt->cursor_scrollable = t->cursor_scrollable;
        stmt->cursor_sensitivity = t->cursor_sensitivity;
        stmt->cursor_type = t->cursor_type;
        stmt->fetch_bookmark_ptr = t->fetch_bookmark_ptr;
        stmt->keyset_size = t->keyset_size;
        stmt->max_length = t->max_length;
        stmt->max_rows = t->max_rows;
        stmt->metadata_id = t->metadata_id;
        stmt->noscan = t->noscan;
        stmt->query_timeout = t->query_timeout;
        stmt->retrieve_data = t->retrieve_data;
        stmt->simulate_cursor = t->simulate_cursor;
        stmt->use_bookmarks = t->use_bookmarks;
        // These two come from the connection itself and not from the template.
        stmt->enable_auto_ipd = dbc->enable_auto_ipd;
        stmt->async_enable = dbc->async_enable;
    } else {
        stmt->concurrency = SQL_CONCUR_READ_ONLY;
        stmt->cursor_scrollable = SQL_NONSCROLLABLE;
        stmt->cursor_sensitivity = SQL_INSENSITIVE;
        stmt->cursor_type = SQL_CURSOR_FORWARD_ONLY;
        stmt->fetch_bookmark_ptr = nullptr;
        stmt->keyset_size = 0;
        stmt->max_length = 0;
        stmt->max_rows = 0;
        stmt->noscan = SQL_NOSCAN_OFF;
        stmt->query_timeout = 0;
        stmt->retrieve_data = SQL_RD_ON;
        stmt->simulate_cursor = 0;
        stmt->use_bookmarks = SQL_UB_OFF;
        // The statement may know its connection even though dbc is null. Three options then follow
        // that connection; with no connection at all they are 1, 0 and 0.
        Connection* owner = stmt->connection;
        stmt->enable_auto_ipd = owner ? owner->enable_auto_ipd : 1;
        stmt->metadata_id = owner ? owner->metadata_id : 0;
        stmt->async_enable = owner ? owner->async_enable : 0;
    }
    stmt->row_number = 0;
    stmt->getdata_column = -1;
    stmt->getdata_direct = 0;
    stmt->cursor.statement = stmt;
    // Depends on the dbc argument alone: with a null dbc there is no cursor list, even if
    // stmt->connection is set.
    stmt->cursor.cursors = dbc ? &dbc->cursors : nullptr;
    stmt->timeout.owner = nullptr;
    stmt->timeout.budget_ms = stmt->timeout.spent_ms = 0;
    stmt->timeout.carry_spent = false;
    stmt->parse_context = nullptr;
    stmt->parse_memory = nullptr;
    stmt->worker = stmt->job_posted = stmt->job_done = nullptr;
    return 1;
}

// The record comes from the connection's memory, while its diagnostics live in a memory handle of
// its own. Failures are posted on the connection, since there is no finished descriptor to carry
// them. The role is left for init_desc.
int alloc_desc(Connection* dbc, Statement* stmt, Descriptor** out, int32_t implicit) {
    SetupErrorHeader(dbc->diag, 0);
    Descriptor* desc = static_cast<Descriptor*>(newNode(sizeof(Descriptor), NODE_DESCRIPTOR, dbc->memory));
    // Each step runs only if the one before it succeeded, so a null diag stands for a failure of
    // any of the three, and the clean-up frees just what was made.
    mem_handle* memory = desc ? tv_mem_alloc_handle(dbc->memory) : nullptr;
    ErrorHeader* diag = memory ? CreateErrorHeader(memory, dbc->environment) : nullptr;
    if (!diag) {
        if (memory) tv_mem_release_handle(memory);
        if (desc) tv_mem_free(dbc->memory, desc);
        return post_error(dbc->diag, diag_state::memory);
    }
    desc->memory = memory;
    desc->environment = dbc->environment;
    desc->connection = dbc;
    desc->statement = stmt;
    desc->diag = diag;
    desc->implicit = implicit;
    *out = desc;
    // Applied last, when the descriptor already has its connection, statement and diagnostics.
    desc_state_transition(STATE_APPLY, desc, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DESC);
    return SQL_SUCCESS;
}

void init_desc(Descriptor* desc, int32_t role) {
    desc->role = role;
    desc->array_size = 1;
    desc->array_status_ptr = nullptr;
    desc->bind_offset_ptr = nullptr;
    desc->bind_type = 0;
    desc->count = 0;
    desc->rows_processed_ptr = nullptr;
    desc->populated = 1;
    desc->rowset_size = 1;
    bool application = role == ROLE_ARD || role == ROLE_APD;
    // Reads implicit, so alloc_desc must have set it. An ARD with implicit 0 becomes
    // SQL_DESC_ALLOC_USER; the same role with implicit 1, or an IRD or IPD, becomes
    // SQL_DESC_ALLOC_AUTO.
    desc->alloc_type = (application && !desc->implicit) ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO;
    // The IRD describes the columns of a result, which are not known yet.
    if (role == ROLE_IRD) desc->populated = 0;
}

int release_env(Environment* env) {
    close_registry(env->config);
    env->config = nullptr;
    FreeErrorHeader(env->diag);
    env->diag = nullptr;
    return 1;
}

void stop_worker(Statement* stmt) {
    // Also makes a second call do nothing, as the worker field is cleared at the end.
    if (!stmt->worker) return;
    stmt->job_data = nullptr;
    stmt->job_id = SQL_API_SQLFREESTMT;
    stmt->job_routine = nullptr;
    // The job fields must be complete before this signal, because the worker reads them as soon as
    // it wakes.
    thread_clear_semaphore(stmt->job_posted);
    // Waits for the thread itself and not for job_done: the worker still uses both semaphores
    // until it returns, so they can be closed only afterwards.
    thread_wait_on_semaphore(stmt->worker, -1);
    thread_cleanup(stmt->worker);
    thread_close_semaphore(stmt->job_posted);
    thread_close_semaphore(stmt->job_done);
    stmt->worker = stmt->job_posted = stmt->job_done = nullptr;
}

// Stops the worker (waiting for a job in progress to finish), drops the
// cursor name and the parse, and frees the diagnostics.
int release_stmt(Statement* stmt) {
    // Must come first: a running job may still use the cursor, the parse and the diagnostics
    // released below.
    stop_worker(stmt);
    if (stmt->cursor_name_set) {
        remove_cursor_name(&stmt->cursor, get_cursor_name(&stmt->cursor));
        stmt->cursor_name_set = 0;
    }
    // The context goes before parse_memory, so that it is not freed after memory it may lie in.
    if (stmt->parse_context && stmt->connection) stmt->connection->services.parse_context_free(stmt->parse_context);
    stmt->parse_context = nullptr;
    if (stmt->parse_memory) tv_mem_release_handle(stmt->parse_memory);
    stmt->parse_memory = nullptr;
    FreeErrorHeader(stmt->diag);
    stmt->diag = nullptr;
    return 1;
}

int free_desc(Descriptor* desc) {
    if (!desc || desc->kind != NODE_DESCRIPTOR) return SQL_INVALID_HANDLE;
    // Freeing the header discards its records.
    FreeErrorHeader(desc->diag);
    desc->diag = nullptr;
    // Fetched while the descriptor can still be read. The order is diagnostics, then the handle
    // they were made in, then the record, which belongs to the connection's memory.
    mem_handle* owner_memory = desc->connection->memory;
    tv_mem_release_handle(desc->memory);
    tv_mem_free(owner_memory, desc);
    return SQL_SUCCESS;
}

// A job holds its connection's lock as any call on the connection does; the
// lock is left before the end is signalled, so that the poll that sees the
// end can take it. The stop job takes no lock: the thread that posts it
// holds the lock while it waits for the worker to end.
void async_worker(void* argument) {
    Statement* stmt = static_cast<Statement*>(argument);
    for (;;) {
        thread_wait_on_semaphore(stmt->job_posted, -1);
        if (stmt->job_id == SQL_API_SQLFREESTMT) {
            thread_clear_semaphore(stmt->job_done);
            return;
        }
        // A job without a routine does no work and is simply reported as done.
        if (stmt->job_routine) {
            handle_lock lock(stmt->connection ? stmt->connection->lock : nullptr);
            const job_routine_fn routine = stmt->job_routine;
            void* data = stmt->job_data;
            tv_timeout_scope waits(&stmt->timeout);
            // An exception must not end the process from this thread: it
            // is the job's failure, on the job's diagnostics.
            const SQLRETURN rc = run_core(stmt->diag, [&] {
                // The routine's own outcome is not returned here, so SQL_ERROR below means that
                // run_core caught a failure. In the normal case no result is written, and one the
                // routine has set stands.
                routine(data);
                return SQL_SUCCESS;
            });
            if (rc == SQL_ERROR) async_set_result(stmt, SQL_ERROR);
        }
        thread_clear_semaphore(stmt->job_done);
    }
}

// There is one job slot, so the previous job must have ended and the worker must exist. The data
// pointer is stored as it is, so what it points to must outlive the job. SQL_API_SQLFREESTMT as
// the id would end the worker.
void post_async_job(Statement* stmt, int32_t job_id, void* job_data, job_routine_fn routine) {
    stmt->job_id = job_id;
    stmt->job_data = job_data;
    stmt->job_routine = routine;
    thread_clear_semaphore(stmt->job_posted);
}
