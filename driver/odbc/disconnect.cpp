// SQLDisconnect.
#include "connect.h"
#include "dal.h"
#include "entry.h"
#include "statetransitions.h"

namespace {

const char source[] = "disconnect";

// Under the connection's lock, with no job running on its statements: the
// guard refused the call while one did.
SQLRETURN disconnect_internal(Connection* dbc) {
    if (dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLDISCONNECT, 0) < 0) return SQL_ERROR;
    while (Statement* statement = dbc->statements) discard_statement(statement);
    DALClose(dbc->dal);
    forget_connection_keywords(dbc);
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
    return dbc_entry(ODBC_CALL("SQLDisconnect", SQL_API_SQLDISCONNECT, "( %h )", ConnectionHandle), ConnectionHandle,
                     disconnect_internal, ENTRY_REFUSED_DURING_JOBS);
}
