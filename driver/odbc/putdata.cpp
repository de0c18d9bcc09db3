// SQLPutData: one piece of a data-at-execution parameter.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

// Adds one piece of data to the parameter the statement is waiting on: the state is checked, the
// piece is stored, and the state then records that a piece has arrived.
const char source[] = "putdata";

SQLRETURN put_data_internal(Statement* stmt, SQLPOINTER data, SQLLEN length_or_indicator) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLPUTDATA) < 0) return SQL_ERROR;
    // A refused piece returns before the transition, so only accepted pieces are recorded.
    if (put_data_piece(stmt, data, length_or_indicator) != 0) return SQL_ERROR;
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLPUTDATA, 1);
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER DataPtr, SQLLEN StrLen_or_Ind) {
    auto core = [&](Statement* stmt) -> SQLRETURN {
        return put_data_internal(stmt, DataPtr, StrLen_or_Ind);
    };
    // The cast narrows the length for the trace only; the core gets the full SQLLEN.
    return stmt_entry(ODBC_CALL("SQLPutData", SQL_API_SQLPUTDATA, "( %h, %p, %I )", StatementHandle, DataPtr,
                                static_cast<int32_t>(StrLen_or_Ind)), StatementHandle, core);
}
