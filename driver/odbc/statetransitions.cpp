// The ODBC sequence rules for environments, connections, statements and
// descriptors, with this driver's own states and diagnostics. The
// connection's rules also start and end the back-ends' transactions.
#include "statetransitions.h"

#include "async.h"
#include "dal.h"
#include "execute.h"

#include <array>

namespace {

int refuse(ErrorHeader* diag, const DiagState& state) { return post_error(diag, state); }

int sequence_error(ErrorHeader* diag) { return refuse(diag, diag_state::sequence); }
int no_connection(ErrorHeader* diag) { return refuse(diag, diag_state::no_connection); }
int name_in_use(ErrorHeader* diag) { return refuse(diag, diag_state::connection_name_in_use); }
int cannot_set_now(ErrorHeader* diag) { return refuse(diag, diag_state::attribute_cannot_be_set); }

// A back-end result as the state function's: an error is already posted.
int transaction_result(int kdx) {
    if (kdx == KDX_ERROR) return SQL_ERROR;
    return kdx == KDX_SUCCESS_WITH_INFO ? 1 : 0;
}

int commit(Connection* dbc) {
    dbc->changes_applied = 0;
    return transaction_result(DALEndTransaction(dbc, dbc->dal, SQL_COMMIT));
}

int commit_if_autocommit(Connection* dbc) {
    return dbc->autocommit == SQL_AUTOCOMMIT_ON ? commit(dbc) : 0;
}

// Under the connection-state lock, on a connected connection. The back-ends
// write at once and report no transactions (SQL_TC_NONE): a commit has
// nothing left to do, and a roll-back can only tell the truth. Telling it
// as HYC00, ODBC's answer for a roll-back the data source cannot do, keeps
// an application from going on as if its changes were gone; the
// transaction is over all the same, so the application can disconnect.
int end_transaction(Connection* dbc, int32_t completion, void* engine, ErrorHeader* diag) {
    const bool changes_stay = completion == SQL_ROLLBACK && dbc->changes_applied;
    dbc->changes_applied = 0;
    int rc = transaction_result(DALEndTransaction(engine, dbc->dal, completion));
    dbc->state = dbc->statement_count > 0 ? DBC_STATEMENTS : DBC_CONNECTED;
    if (rc != -1 && changes_stay)
        rc = refuse(diag, diag_state::rollback_after_changes);
    return rc;
}

} // namespace

// ---------------------------------------------------------------------------
// Environment

int env_state_transition(int phase, Environment* env, int32_t function, int32_t argument) {
    bool apply = phase == STATE_APPLY;
    switch (function) {
    case SQL_API_SQLALLOCHANDLE:
        if (argument == SQL_HANDLE_ENV) {
            if (apply) env->state = ENV_ALLOCATED;
        } else if (argument == SQL_HANDLE_DBC) {
            if (env->odbc_version < 0) return sequence_error(env->diag);
            if (apply) {
                env->connection_count++;
                env->state = ENV_CONNECTIONS;
            }
        }
        return 0;
    case SQL_API_SQLFREEHANDLE:
        if (argument == SQL_HANDLE_ENV) {
            if (env->state == ENV_CONNECTIONS) return sequence_error(env->diag);
            if (apply) env->state = ENV_FREED;
        } else if (argument == SQL_HANDLE_DBC && apply && env->state == ENV_CONNECTIONS) {
            if (env->connection_count == 1) env->state = ENV_ALLOCATED;
            env->connection_count--;
        }
        return 0;
    case SQL_API_SQLENDTRAN:
    case SQL_API_SQLDATASOURCES:
    case SQL_API_SQLDRIVERS:
        return env->odbc_version < 0 ? sequence_error(env->diag) : 0;
    case SQL_API_SQLGETENVATTR:
        return (env->state == ENV_ALLOCATED && env->odbc_version < 0) ? sequence_error(env->diag) : 0;
    case SQL_API_SQLSETENVATTR:
        if (env->state == ENV_CONNECTIONS) return cannot_set_now(env->diag);
        if (argument != SQL_ATTR_ODBC_VERSION && env->odbc_version < 0) return sequence_error(env->diag);
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Connection

namespace {

bool connected(int32_t state) { return state >= DBC_CONNECTED; }

int dbc_get_connect_attr(Connection* dbc, int32_t attribute) {
    if (dbc->state == DBC_ALLOCATED) {
        bool before_connect = (attribute >= SQL_ATTR_ACCESS_MODE && attribute <= SQL_ATTR_TRACEFILE) ||
                              attribute == SQL_ATTR_ODBC_CURSORS || attribute == 30002;
        return before_connect ? 0 : no_connection(dbc->diag);
    }
    return dbc->state == DBC_NEED_DATA ? sequence_error(dbc->diag) : 0;
}

int dbc_set_connect_attr(bool apply, Connection* dbc, int32_t attribute) {
    switch (dbc->state) {
    case DBC_ALLOCATED:
        if (attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_TRANSLATE_OPTION)
            return no_connection(dbc->diag);
        return 0;
    case DBC_NEED_DATA:
        return sequence_error(dbc->diag);
    case DBC_CONNECTED:
    case DBC_STATEMENTS:
        if (attribute == SQL_ATTR_ODBC_CURSORS) return name_in_use(dbc->diag);
        if (attribute == SQL_ATTR_PACKET_SIZE) return cannot_set_now(dbc->diag);
        return 0;
    case DBC_TRANSACTION:
        if (attribute == SQL_ATTR_ODBC_CURSORS) return name_in_use(dbc->diag);
        if (attribute == SQL_ATTR_TXN_ISOLATION || attribute == SQL_ATTR_PACKET_SIZE)
            return cannot_set_now(dbc->diag);
        if (attribute == SQL_ATTR_AUTOCOMMIT && apply) {
            // Changing autocommit in a transaction commits it, whatever the
            // new value is.
            int rc = commit(dbc);
            dbc->state = DBC_STATEMENTS;
            return rc;
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace

int dbc_state_transition(int phase, Connection* dbc, int32_t function, int32_t argument) {
    numbered_lock_guard lock(TV_LOCK_CONNECTION_STATE);
    bool apply = phase == STATE_APPLY;
    int32_t state = dbc->state;
    switch (function) {
    case SQL_API_SQLALLOCHANDLE:
        if (argument == SQL_HANDLE_DBC) {
            if (env_state_transition(phase, dbc->environment, function, argument) < 0) return SQL_ERROR;
            if (apply) dbc->state = DBC_ALLOCATED;
        } else if (argument == SQL_HANDLE_STMT && apply) {
            if (state == DBC_CONNECTED) dbc->state = DBC_STATEMENTS;
            dbc->statement_count++;
        }
        return 0;

    case SQL_API_SQLFREEHANDLE:
        if (argument == SQL_HANDLE_DBC) {
            if (state != DBC_DISCONNECTED && state != DBC_ALLOCATED) return sequence_error(dbc->diag);
            if (apply) {
                dbc->state = DBC_FREED;
                env_state_transition(phase, dbc->environment, function, argument);
            }
            return 0;
        }
        if (argument == SQL_HANDLE_STMT && apply) {
            int rc = 0;
            bool last = dbc->statement_count == 1;
            if (state == DBC_STATEMENTS && last) {
                dbc->state = DBC_CONNECTED;
            } else if (state == DBC_TRANSACTION) {
                if (last) rc = commit_if_autocommit(dbc);
                dbc->state = last ? DBC_CONNECTED : DBC_STATEMENTS;
            }
            // Counted down in every state, so that the count stays the
            // number of statements however they were allocated.
            if (dbc->statement_count > 0) dbc->statement_count--;
            return rc;
        }
        return 0;

    case SQL_API_SQLDRIVERCONNECT:
        if (state >= DBC_NEED_DATA) return name_in_use(dbc->diag);
        if (apply) dbc->state = DBC_CONNECTED;
        return 0;

    case SQL_API_SQLBROWSECONNECT:
        if (connected(state)) return name_in_use(dbc->diag);
        // A connection disconnected earlier browses as a new one does, so
        // that it can connect again.
        if (apply && state >= DBC_DISCONNECTED)
            dbc->state = argument == 1 ? DBC_NEED_DATA : argument == 0 ? DBC_CONNECTED : DBC_ALLOCATED;
        return 0;

    case SQL_API_SQLDISCONNECT:
        if (state == DBC_ALLOCATED) return no_connection(dbc->diag);
        // Only manual-commit mode leaves a transaction for the application
        // to end; in auto-commit mode every statement ended its own.
        if (state == DBC_TRANSACTION && dbc->autocommit != SQL_AUTOCOMMIT_ON)
            return refuse(dbc->diag, diag_state::transaction_state);
        if (apply) {
            dbc->state = DBC_DISCONNECTED;
            dbc->changes_applied = 0;
            // Disconnecting frees every statement without their own steps.
            dbc->statement_count = 0;
        }
        return 0;

    case SQL_API_SQLENDTRAN:
        if (!connected(state)) return no_connection(dbc->diag);
        return apply ? end_transaction(dbc, argument, dbc, dbc->diag) : 0;

    case SQL_API_SQLCLOSECURSOR:
        if (apply && state == DBC_TRANSACTION) {
            int rc = commit_if_autocommit(dbc);
            dbc->state = DBC_STATEMENTS;
            return rc;
        }
        return 0;

    case SQL_API_SQLPREPARE:
        if (apply && state == DBC_STATEMENTS) {
            int rc = transaction_result(DALStartTransaction(dbc, dbc->dal));
            dbc->state = DBC_TRANSACTION;
            return rc;
        }
        return 0;

    case SQL_API_SQLGETFUNCTIONS:
        return connected(state) ? 0 : sequence_error(dbc->diag);

    case SQL_API_SQLGETINFO:
        if (state == DBC_ALLOCATED && argument != SQL_ODBC_VER && argument != SQL_DRIVER_ODBC_VER)
            return no_connection(dbc->diag);
        if (state == DBC_NEED_DATA) return no_connection(dbc->diag);
        return 0;

    case SQL_API_SQLNATIVESQL:
        return (state == DBC_ALLOCATED || state == DBC_NEED_DATA) ? no_connection(dbc->diag) : 0;

    case SQL_API_SQLGETCONNECTATTR:
        return dbc_get_connect_attr(dbc, argument);

    case SQL_API_SQLSETCONNECTATTR:
        return dbc_set_connect_attr(apply, dbc, argument);

    default:
        return 0;
    }
}

int dbc_end_transaction(Connection* dbc, int32_t completion, Statement* statement) {
    numbered_lock_guard lock(TV_LOCK_CONNECTION_STATE);
    ErrorHeader* diag = statement ? statement->diag : dbc->diag;
    if (!connected(dbc->state)) return no_connection(diag);
    return end_transaction(dbc, completion, dbc, diag);
}

void dbc_note_changes(Connection* dbc) {
    numbered_lock_guard lock(TV_LOCK_CONNECTION_STATE);
    if (dbc->autocommit != SQL_AUTOCOMMIT_ON) dbc->changes_applied = 1;
}

// ---------------------------------------------------------------------------
// Statement

namespace {

// What a call meets in one statement state.
enum cell : uint8_t {
    OK,        // allowed
    SEQ,       // HY010
    CUR,       // 24000
    NCS,       // 07005
    PREP_OK,   // allowed when prepared, else 24000
    PREP_CUR,  // 24000 when prepared, else HY010
    PREP_ATTR, // HY011 when prepared, else HY010
};
using row = std::array<cell, 12>; // states 1 to 12

constexpr row ROW_IDLE = {OK, OK, OK, OK, OK, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ};
// Binding a parameter while a job may be reading the bindings is refused.
constexpr row ROW_BIND_PARAMETER = {OK, OK, OK, OK, OK, OK, OK, OK, OK, OK, SEQ, SEQ};
constexpr row ROW_DESCRIBE = {SEQ, NCS, OK, CUR, OK, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_EXEC_DIRECT = {OK, OK, OK, OK, CUR, CUR, CUR, CUR, CUR, CUR, CUR, CUR};
constexpr row ROW_EXECUTE = {SEQ, OK, OK, PREP_OK, PREP_CUR, PREP_CUR, PREP_CUR, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_FETCH = {SEQ, SEQ, SEQ, CUR, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_EXTENDED_FETCH = {SEQ, SEQ, SEQ, CUR, OK, SEQ, OK, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_CLOSE_CURSOR = {CUR, CUR, CUR, CUR, OK, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_NUM_COLS = {SEQ, OK, OK, OK, OK, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_DESCRIBE_PARAM = {SEQ, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_PREPARE = {OK, OK, OK, OK, CUR, CUR, CUR, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_ROW_COUNT = {SEQ, SEQ, SEQ, OK, OK, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_SET_CURSOR_NAME = {OK, OK, OK, CUR, CUR, CUR, CUR, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_GET_DATA = {SEQ, SEQ, SEQ, CUR, CUR, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_PARAM_DATA = {SEQ, SEQ, SEQ, SEQ, SEQ, SEQ, SEQ, OK, SEQ, OK, SEQ, SEQ};
constexpr row ROW_PUT_DATA = {SEQ, SEQ, SEQ, SEQ, SEQ, SEQ, SEQ, SEQ, OK, OK, SEQ, SEQ};
constexpr row ROW_ROW_NUMBER = {CUR, CUR, CUR, CUR, OK, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ};
constexpr row ROW_SET_ATTR = {OK, OK, OK, OK, OK, OK, OK, PREP_ATTR, PREP_ATTR, PREP_ATTR, PREP_ATTR, PREP_ATTR};
constexpr row ROW_SET_CURSOR_ATTR = {OK, SEQ, SEQ, CUR, CUR, CUR, CUR, PREP_ATTR, PREP_ATTR, PREP_ATTR, PREP_ATTR, PREP_ATTR};
constexpr row ROW_READ_IRD = {SEQ, OK, OK, CUR, OK, OK, OK, SEQ, SEQ, SEQ, SEQ, SEQ};

bool is_catalog_function(int32_t function) {
    switch (function) {
    case SQL_API_SQLCOLUMNS: case SQL_API_SQLGETTYPEINFO: case SQL_API_SQLSPECIALCOLUMNS:
    case SQL_API_SQLSTATISTICS: case SQL_API_SQLTABLES: case SQL_API_SQLCOLUMNPRIVILEGES:
    case SQL_API_SQLFOREIGNKEYS: case SQL_API_SQLPRIMARYKEYS: case SQL_API_SQLPROCEDURECOLUMNS:
    case SQL_API_SQLPROCEDURES: case SQL_API_SQLTABLEPRIVILEGES:
        return true;
    default:
        return false;
    }
}

bool is_cursor_attribute(int32_t attribute) {
    switch (attribute) {
    case SQL_ATTR_CONCURRENCY: case SQL_ATTR_CURSOR_TYPE: case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_USE_BOOKMARKS: case SQL_ATTR_CURSOR_SCROLLABLE: case SQL_ATTR_CURSOR_SENSITIVITY:
        return true;
    default:
        return false;
    }
}

// The row a statement call meets, or none when the call is allowed in
// every state.
const row* statement_row(int32_t function, int32_t a1) {
    if (is_catalog_function(function)) return &ROW_PREPARE;
    switch (function) {
    case SQL_API_SQLBINDCOL: case SQL_API_SQLBINDPARAM: case SQL_API_SQLGETCURSORNAME:
    case SQL_API_SQLFREESTMT: case SQL_API_SQLMORERESULTS:
        return &ROW_IDLE;
    case SQL_API_SQLFREEHANDLE:
        return a1 == SQL_HANDLE_STMT ? &ROW_IDLE : nullptr;
    case SQL_API_SQLBINDPARAMETER: return &ROW_BIND_PARAMETER;
    case SQL_API_SQLCOLATTRIBUTE: case SQL_API_SQLDESCRIBECOL: return &ROW_DESCRIBE;
    case SQL_API_SQLEXECDIRECT: return &ROW_EXEC_DIRECT;
    case SQL_API_SQLEXECUTE: return &ROW_EXECUTE;
    case SQL_API_SQLFETCH: case SQL_API_SQLFETCHSCROLL: return &ROW_FETCH;
    case SQL_API_SQLEXTENDEDFETCH: return &ROW_EXTENDED_FETCH;
    case SQL_API_SQLCLOSECURSOR: return &ROW_CLOSE_CURSOR;
    case SQL_API_SQLNUMRESULTCOLS: case SQL_API_SQLNUMPARAMS: return &ROW_NUM_COLS;
    case SQL_API_SQLDESCRIBEPARAM: return &ROW_DESCRIBE_PARAM;
    case SQL_API_SQLPREPARE: return &ROW_PREPARE;
    case SQL_API_SQLROWCOUNT: return &ROW_ROW_COUNT;
    case SQL_API_SQLSETCURSORNAME: return &ROW_SET_CURSOR_NAME;
    case SQL_API_SQLGETDATA: case SQL_API_SQLSETPOS: return &ROW_GET_DATA;
    case SQL_API_SQLPARAMDATA: return &ROW_PARAM_DATA;
    case SQL_API_SQLPUTDATA: return &ROW_PUT_DATA;
    case SQL_API_SQLGETSTMTATTR: return a1 == SQL_ATTR_ROW_NUMBER ? &ROW_ROW_NUMBER : &ROW_IDLE;
    case SQL_API_SQLSETSTMTATTR: return is_cursor_attribute(a1) ? &ROW_SET_CURSOR_ATTR : &ROW_SET_ATTR;
    default: return nullptr;
    }
}

// Posts a statement's refusal on `diag`. The statement's own header is left
// alone while a job owns it: the call still fails, without a record.
int refuse_statement(Statement* stmt, ErrorHeader* diag, const DiagState& state) {
    if (diag == stmt->diag && async_is_running(stmt)) return SQL_ERROR;
    return refuse(diag, state);
}

int check_cell(Statement* stmt, cell c, ErrorHeader* diag) {
    bool prepared = stmt->prepared != 0;
    switch (c) {
    case OK: return 0;
    case PREP_OK:
        if (prepared) return 0;
        [[fallthrough]];
    case CUR: return refuse_statement(stmt, diag, diag_state::cursor_state);
    case PREP_CUR:
        if (prepared) return refuse_statement(stmt, diag, diag_state::cursor_state);
        [[fallthrough]];
    case SEQ: return refuse_statement(stmt, diag, diag_state::sequence);
    case NCS: return refuse_statement(stmt, diag, diag_state::not_cursor_specification);
    case PREP_ATTR:
        if (prepared) return refuse_statement(stmt, diag, diag_state::attribute_cannot_be_set);
        return refuse_statement(stmt, diag, diag_state::sequence);
    }
    return 0;
}

int check_row(Statement* stmt, const row& r, int32_t state, ErrorHeader* diag) {
    if (state < STMT_ALLOCATED || state > STMT_CANCELLED) return 0;
    return check_cell(stmt, r[state - STMT_ALLOCATED], diag);
}

bool allows(const Statement* stmt, const row& r, int32_t state) {
    const cell c = r[state - STMT_ALLOCATED];
    return c == OK || (c == PREP_OK && stmt->prepared != 0);
}

// The state SQLFreeStmt(SQL_CLOSE) leaves an executed statement in.
int32_t closed_state(const Statement* stmt, int32_t state) {
    if (state == STMT_EXECUTED) return stmt->prepared ? STMT_PREPARED : STMT_ALLOCATED;
    return stmt->prepared ? STMT_PREPARED_RESULT : STMT_ALLOCATED;
}

// After a cancel the driver manager takes the cursor as closed and lets
// through what only a closed statement may do (the next execution): such
// a call, refused here because the cursor is open, closes it first as
// SQLFreeStmt(SQL_CLOSE) does. Calls that need the cursor open keep it: the
// driver manager let them through because it takes the cursor as open (the
// cancelled call's success came after the cancel). Under the lock.
bool close_cancelled_cursor(Statement* stmt, const row& r, int32_t state) {
    if (stmt->cursor_cancelled.load(std::memory_order_relaxed) == 0) return false;
    if (state < STMT_EXECUTED || state > STMT_EXTENDED_FETCHED || allows(stmt, r, state)) return false;
    const int32_t closed = closed_state(stmt, state);
    if (!allows(stmt, r, closed)) return false;
    free_exec_state(stmt);
    store_state(stmt, closed);
    stmt->cursor_cancelled.store(0);
    return true;
}

int32_t prepared_state(const Statement* stmt) { return stmt->has_result_set ? STMT_PREPARED_RESULT : STMT_PREPARED; }
int32_t executed_state(const Statement* stmt) { return stmt->has_result_set ? STMT_CURSOR : STMT_EXECUTED; }

// The state a need-data sequence falls back to when it fails.
int32_t need_data_failed_state(const Statement* stmt) {
    return stmt->need_data_function == SQL_API_SQLEXECUTE ? prepared_state(stmt) : STMT_ALLOCATED;
}

void enter_need_data(Statement* stmt, int32_t function, int32_t state) {
    stmt->need_data_saved_state = state;
    stmt->need_data_function = function;
    store_state(stmt, STMT_NEED_DATA);
}

// The new state of an allowed call; a1 to a4 as for stmt_state_transition.
void apply_statement(Statement* stmt, int32_t function, int32_t state, int32_t a1, int32_t a2, int32_t a3) {
    bool success = a1 != 0;
    if (is_catalog_function(function)) {
        stmt->prepared = 0;
        if (success) store_state(stmt, STMT_CURSOR);
        else if (state <= STMT_EXECUTED) store_state(stmt, STMT_ALLOCATED);
        return;
    }
    switch (function) {
    case SQL_API_SQLCANCEL: {
        // Only a running job is marked cancelled; a poll that has just ended
        // the job wins over a late cancel from another thread.
        int32_t running = STMT_RUNNING;
        std::atomic_ref<int32_t>(stmt->state).compare_exchange_strong(running, STMT_CANCELLED);
        return;
    }
    case SQL_API_SQLEXECDIRECT:
        stmt->prepared = 0;
        if (a2) enter_need_data(stmt, function, state);
        else store_state(stmt, success ? executed_state(stmt) : STMT_ALLOCATED);
        return;
    case SQL_API_SQLEXECUTE:
        if (a2) enter_need_data(stmt, function, state);
        else if (success) store_state(stmt, executed_state(stmt));
        else store_state(stmt, state == STMT_PREPARED_RESULT ? STMT_PREPARED_RESULT : STMT_PREPARED);
        return;
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL:
        if (state == STMT_CURSOR) store_state(stmt, STMT_FETCHED);
        return;
    case SQL_API_SQLEXTENDEDFETCH:
        if (state == STMT_CURSOR) store_state(stmt, STMT_EXTENDED_FETCHED);
        return;
    case SQL_API_SQLFREESTMT:
        if (a1 != SQL_CLOSE) return;
        if (stmt->cursor_cancelled.load(std::memory_order_relaxed) != 0) stmt->cursor_cancelled.store(0);
        if (state >= STMT_EXECUTED && state <= STMT_EXTENDED_FETCHED) store_state(stmt, closed_state(stmt, state));
        return;
    case SQL_API_SQLCLOSECURSOR:
        if (stmt->cursor_cancelled.load(std::memory_order_relaxed) != 0) stmt->cursor_cancelled.store(0);
        store_state(stmt, stmt->prepared ? STMT_PREPARED_RESULT : STMT_ALLOCATED);
        return;
    case SQL_API_SQLPREPARE:
        if (success) {
            stmt->prepared = 1;
            store_state(stmt, prepared_state(stmt));
        } else if (state <= STMT_EXECUTED) {
            store_state(stmt, STMT_ALLOCATED);
        }
        return;
    case SQL_API_SQLPARAMDATA:
        if (!success) store_state(stmt, need_data_failed_state(stmt));
        else store_state(stmt, a2 ? STMT_MUST_PUT : executed_state(stmt));
        return;
    case SQL_API_SQLPUTDATA:
        if (success && state == STMT_MUST_PUT) store_state(stmt, STMT_CAN_PUT);
        return;
    case SQL_API_SQLMORERESULTS:
        // A further statement that returned SQL_NO_DATA without a result
        // set lands in S4 like any other without one.
        if (!success || state < STMT_EXECUTED || state > STMT_EXTENDED_FETCHED) return;
        if (a2) store_state(stmt, stmt->prepared ? STMT_PREPARED : STMT_ALLOCATED);
        else store_state(stmt, a3 ? STMT_CURSOR : STMT_EXECUTED);
        return;
    default:
        return;
    }
}

} // namespace

int dbc_enter_transaction(Connection* connection) {
    return dbc_state_transition(STATE_APPLY, connection, SQL_API_SQLPREPARE, 1);
}

int stmt_state_transition(int phase, Statement* stmt, int32_t function, int32_t a1, int32_t a2, int32_t a3,
                          int32_t) {
    bool apply = phase == STATE_APPLY;
    int32_t state = load_state(stmt);

    if (function == SQL_API_SQLALLOCHANDLE) {
        if (a1 == SQL_HANDLE_STMT) {
            if (dbc_state_transition(phase, stmt->connection, function, a1) < 0) return SQL_ERROR;
            if (apply) store_state(stmt, STMT_ALLOCATED);
        }
        return 0;
    }
    // Closing a cursor makes its connection step even when its own refuses.
    if (function == SQL_API_SQLCLOSECURSOR && apply)
        dbc_state_transition(phase, stmt->connection, function, 0);

    const row* r = statement_row(function, a1);
    if (r) {
        bool count_only = function == SQL_API_SQLCOLATTRIBUTE && state == STMT_PREPARED && a1 == SQL_DESC_COUNT;
        if (!count_only && close_cancelled_cursor(stmt, *r, state)) state = load_state(stmt);
        if (!count_only && check_row(stmt, *r, state, stmt->diag) < 0) return SQL_ERROR;
    }
    if (!apply) return 0;

    if (function == SQL_API_SQLFREEHANDLE) {
        if (a1 != SQL_HANDLE_STMT) return 0;
        for (Descriptor* d : {stmt->ard, stmt->apd, stmt->ird, stmt->ipd})
            if (d) desc_state_transition(phase, d, function, SQL_HANDLE_STMT);
        dbc_state_transition(phase, stmt->connection, function, SQL_HANDLE_STMT);
        store_state(stmt, STMT_FREED);
        return 0;
    }
    apply_statement(stmt, function, state, a1, a2, a3);
    return 0;
}

// ---------------------------------------------------------------------------
// Descriptor

int desc_state_transition(int phase, Descriptor* desc, int32_t function, int32_t argument) {
    bool apply = phase == STATE_APPLY;
    switch (function) {
    case SQL_API_SQLALLOCHANDLE:
        if (apply) {
            if (desc->statement) stmt_state_transition(phase, desc->statement, function, SQL_HANDLE_DESC);
            desc->state = desc->implicit ? DESC_IMPLICIT : DESC_EXPLICIT;
        }
        return 0;
    case SQL_API_SQLFREEHANDLE:
        if (apply && (argument == SQL_HANDLE_STMT || argument == SQL_HANDLE_DESC)) desc->state = DESC_FREED;
        return 0;
    case SQL_API_SQLGETDESCFIELD:
    case SQL_API_SQLGETDESCREC: {
        // Only a statement's own descriptors follow its state; the refusal
        // goes on the descriptor the call was made on.
        Statement* stmt = desc->statement;
        if (!stmt || argument == SQL_DESC_ALLOC_TYPE) return 0;
        const row& r = desc->role == ROLE_IRD ? ROW_READ_IRD : ROW_IDLE;
        return check_row(stmt, r, load_state(stmt), desc->diag);
    }
    case SQL_API_SQLSETDESCFIELD:
    case SQL_API_SQLSETDESCREC:
        if (!desc->statement) return 0;
        return check_row(desc->statement, ROW_IDLE, load_state(desc->statement), desc->diag);
    default:
        return 0;
    }
}
