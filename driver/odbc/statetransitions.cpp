// The ODBC sequence rules for environments, connections, statements and
// descriptors: handle allocation and release, connecting, disconnecting and
// ending transactions.
#include "statetransitions.h"
#include "dal.h"

namespace {

int refuse(ErrorHeader* diag, const char* sqlstate, const char* message) {
    SetReturnCode(diag, -1);
    PostError(diag, 2, 0, nullptr, 0, 0, "ISO 9075", sqlstate, "%s", message);
    return -1;
}

int sequence_error(ErrorHeader* diag) { return refuse(diag, "HY010", "Function sequence error"); }
int in_use(ErrorHeader* diag) { return refuse(diag, "08002", "Connection name in use"); }
int no_connection(ErrorHeader* diag) { return refuse(diag, "08003", "Connection does not exist"); }

struct connection_state_lock {
    connection_state_lock() { mutex_entry(TV_LOCK_CONNECTION_STATE); }
    ~connection_state_lock() { mutex_exit(TV_LOCK_CONNECTION_STATE); }
};

} // namespace

int env_state_transition(int phase, Environment* env, int32_t function, int32_t argument) {
    bool apply = phase == STATE_APPLY;
    switch (function) {
    case SQL_API_SQLALLOCHANDLE:
        if (argument == SQL_HANDLE_ENV) {
            if (apply) env->state = 1;
        } else if (argument == SQL_HANDLE_DBC) {
            if (env->odbc_version < 0) return sequence_error(env->diag);
            if (apply) {
                env->connection_count++;
                env->state = 2;
            }
        }
        return 0;
    case SQL_API_SQLFREEHANDLE:
        if (argument == SQL_HANDLE_ENV) {
            if (env->state == 2) return sequence_error(env->diag);
            if (apply) env->state = 0;
        } else if (argument == SQL_HANDLE_DBC && apply && env->state == 2) {
            if (env->connection_count == 1) env->state = 1;
            env->connection_count--;
        }
        return 0;
    case SQL_API_SQLENDTRAN:
    case SQL_API_SQLDATASOURCES:
    case SQL_API_SQLDRIVERS:
        return env->odbc_version < 0 ? sequence_error(env->diag) : 0;
    case SQL_API_SQLGETENVATTR:
        return (env->state == 1 && env->odbc_version < 0) ? sequence_error(env->diag) : 0;
    case SQL_API_SQLSETENVATTR:
        if (env->state == 2) return refuse(env->diag, "HY011", "Attribute cannot be set now");
        if (argument != SQL_ATTR_ODBC_VERSION && env->odbc_version < 0) return sequence_error(env->diag);
        return 0;
    default:
        return 0;
    }
}

int dbc_state_transition(int phase, Connection* dbc, int32_t function, int32_t argument) {
    connection_state_lock lock;
    bool apply = phase == STATE_APPLY;
    switch (function) {
    case SQL_API_SQLALLOCHANDLE:
        if (argument == SQL_HANDLE_DBC) {
            if (env_state_transition(phase, dbc->environment, function, argument) < 0) return -1;
            if (apply) dbc->state = 2;
        } else if (argument == SQL_HANDLE_STMT && apply) {
            if (dbc->state == 4) dbc->state = 5;
            dbc->statement_count++;
        }
        return 0;
    case SQL_API_SQLFREEHANDLE:
        if (argument == SQL_HANDLE_DBC) {
            if (dbc->state != 1 && dbc->state != 2) return sequence_error(dbc->diag);
            if (apply) {
                dbc->state = 0;
                env_state_transition(phase, dbc->environment, function, argument);
            }
        } else if (argument == SQL_HANDLE_STMT && apply) {
            // Transactions and their commit on release come with the data
            // access layer; until then a release only uncounts.
            if ((dbc->state == 5 || dbc->state == 6) && dbc->statement_count == 1) dbc->state = 4;
            if (dbc->statement_count > 0) dbc->statement_count--;
        }
        return 0;
    case SQL_API_SQLDRIVERCONNECT:
        if (dbc->state >= 3) return in_use(dbc->diag);
        if (apply) dbc->state = 4;
        return 0;
    case SQL_API_SQLBROWSECONNECT:
        if (dbc->state >= 4) return in_use(dbc->diag);
        // After a disconnect (state 1) a browse starts afresh, as in state 2.
        if (apply) dbc->state = argument == BROWSE_NEED_DATA ? 3 : argument == BROWSE_CONNECTED ? 4 : 2;
        return 0;
    case SQL_API_SQLDISCONNECT:
        if (dbc->state == 2) return no_connection(dbc->diag);
        if (dbc->state == 6) return refuse(dbc->diag, "25000", "Invalid transaction state");
        if (apply) {
            dbc->state = 1;
            dbc->statement_count = 0;
        }
        return 0;
    case SQL_API_SQLENDTRAN: {
        if (dbc->state < 4) return no_connection(dbc->diag);
        if (!apply) return 0;
        const int ended = DALEndTransaction(dbc, dbc->dal, argument);
        dbc->state = dbc->statement_count > 0 ? 5 : 4;
        if (ended == KDX_ERROR) return -1;
        return ended == KDX_SUCCESS_WITH_INFO ? 1 : 0;
    }
    default:
        return 0;
    }
}

int stmt_state_transition(int phase, Statement* stmt, int32_t function, int32_t a1, int32_t, int32_t, int32_t) {
    bool apply = phase == STATE_APPLY;
    switch (function) {
    case SQL_API_SQLALLOCHANDLE:
        if (a1 == SQL_HANDLE_STMT) {
            if (dbc_state_transition(phase, stmt->connection, function, a1) < 0) return -1;
            if (apply) stmt->state = 1;
        }
        return 0;
    case SQL_API_SQLFREEHANDLE:
        if (stmt->state >= 8) return sequence_error(stmt->diag);
        if (apply) {
            for (Descriptor* d : {stmt->ard, stmt->apd, stmt->ird, stmt->ipd})
                if (d) desc_state_transition(phase, d, function, SQL_HANDLE_STMT);
            dbc_state_transition(phase, stmt->connection, function, SQL_HANDLE_STMT);
            stmt->state = 0;
        }
        return 0;
    default:
        return 0;
    }
}

int desc_state_transition(int phase, Descriptor* desc, int32_t function, int32_t argument) {
    if (phase != STATE_APPLY) return 0;
    if (function == SQL_API_SQLALLOCHANDLE) {
        if (desc->statement) stmt_state_transition(phase, desc->statement, function, SQL_HANDLE_DESC);
        desc->state = desc->implicit ? 1 : 2;
    } else if (function == SQL_API_SQLFREEHANDLE && (argument == SQL_HANDLE_STMT || argument == SQL_HANDLE_DESC)) {
        desc->state = 0;
    }
    return 0;
}
