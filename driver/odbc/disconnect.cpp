// SQLDisconnect.
#include "dal.h"
#include "entry.h"
#include "statetransitions.h"

namespace {
const char source[] = "disconnect";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
    TRACE_CALL(source, "SQLDisconnect( %h )", ConnectionHandle);
    dbc_call dbc(ConnectionHandle);
    if (!dbc) return TRACE_RETURN(source, "SQLDisconnect", SQL_INVALID_HANDLE);
    if (dbc_state_transition(STATE_APPLY, dbc.record, SQL_API_SQLDISCONNECT, 0) < 0)
        return TRACE_RETURN(source, "SQLDisconnect", SQL_ERROR);
    while (Statement* statement = dbc->statements) discard_statement(statement);
    DALClose(dbc->dal);
    return TRACE_RETURN(source, "SQLDisconnect", SQL_SUCCESS);
}
