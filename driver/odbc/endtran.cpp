// SQLEndTran: a commit or roll-back of a connection's back-ends.
#include "connect.h"
#include "entry.h"
#include "statetransitions.h"

namespace {
const char source[] = "endtran";
}

SQLRETURN end_tran_internal(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
    switch (handle_type) {
    case SQL_HANDLE_ENV:
        // Nothing is held open at the environment level.
        return as_env(handle) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
    case SQL_HANDLE_DBC: {
        dbc_call dbc(handle);
        if (!dbc) return SQL_INVALID_HANDLE;
        if (completion != SQL_COMMIT && completion != SQL_ROLLBACK)
            return post_error(dbc->diag, "HY012", "Invalid attribute/option identifier");
        switch (dbc_state_transition(STATE_APPLY, dbc.record, SQL_API_SQLENDTRAN, completion)) {
        case 0: return SQL_SUCCESS;
        case 1: return SQL_SUCCESS_WITH_INFO;
        default: return SQL_ERROR;
        }
    }
    default:
        return SQL_ERROR;
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
    TRACE_CALL(source, "SQLEndTran( %i, %h, %i )", HandleType, Handle, CompletionType);
    return TRACE_RETURN(source, "SQLEndTran", end_tran_internal(HandleType, Handle, CompletionType));
}
