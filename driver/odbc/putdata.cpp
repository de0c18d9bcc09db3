// SQLPutData: one piece of a data-at-execution parameter.
#include "statements.h"
#include "execute.h"
#include "statetransitions.h"

namespace {

const char source[] = "putdata";

SQLRETURN put_data_internal(Statement* stmt, SQLPOINTER data, SQLLEN length_or_indicator) {
    if (stmt_state_transition(STATE_CHECK, stmt, SQL_API_SQLPUTDATA) < 0) return SQL_ERROR;
    if (put_data_piece(stmt, data, length_or_indicator) != 0) return SQL_ERROR;
    stmt_state_transition(STATE_APPLY, stmt, SQL_API_SQLPUTDATA, 1);
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER DataPtr, SQLLEN StrLen_or_Ind) {
    TRACE_CALL(source, "SQLPutData( %h, %p, %I )", StatementHandle, DataPtr, static_cast<int32_t>(StrLen_or_Ind));
    stmt_call stmt(StatementHandle);
    if (!stmt) return TRACE_RETURN(source, "SQLPutData", SQL_INVALID_HANDLE);
    return TRACE_RETURN(source, "SQLPutData", put_data_internal(stmt.record, DataPtr, StrLen_or_Ind));
}
