// SQLEndTran: a commit or roll-back of a connection's back-ends.
#include "connect.h"
#include "entry.h"
#include "statetransitions.h"

namespace {

// Ends a transaction according to the kind of handle given. An environment call succeeds without
// reaching its connections, while a connection call runs under that connection's lock and hands
// the completion type to the state transition. Other handle types get SQL_ERROR.
const char source[] = "endtran";

SQLRETURN end_tran_dbc(Connection* dbc, SQLSMALLINT completion) {
    if (completion != SQL_COMMIT && completion != SQL_ROLLBACK)
        return post_error(dbc->diag, diag_state::attribute_identifier);
    // The transition's result becomes the return code: 0 is success, 1 is success with
    // information, and anything else, such as -1, is SQL_ERROR.
    switch (dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLENDTRAN, completion)) {
    case 0: return SQL_SUCCESS;
    case 1: return SQL_SUCCESS_WITH_INFO;
    default: return SQL_ERROR;
    }
}

} // namespace

SQLRETURN end_tran_internal(const entry_point& call, SQLSMALLINT HandleType, SQLHANDLE Handle,
                            SQLSMALLINT CompletionType) {
    switch (HandleType) {
    case SQL_HANDLE_ENV:
        // Nothing is held open at the environment level.
        return env_entry(call, Handle, [](Environment*) { return SQL_SUCCESS; });
    case SQL_HANDLE_DBC:
        // A job's statement is in the transaction being ended.
        return dbc_entry(call, Handle, [&](Connection* dbc) { return end_tran_dbc(dbc, CompletionType); },
                         ENTRY_REFUSED_DURING_JOBS);
    // No guard runs for these types, so the return code is traced but no diagnostic is posted.
    default:
        return call.leave(SQL_ERROR);
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
    return end_tran_internal(
        ODBC_CALL("SQLEndTran", SQL_API_SQLENDTRAN, "( %i, %h, %i )", HandleType, Handle, CompletionType), HandleType,
        Handle, CompletionType);
}
